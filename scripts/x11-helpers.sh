# Shell helpers for driving the program on a virtual X server; sourced by the end-to-end tests,
# the package check and the screenshot script.

# Runs the calling script again, whole, on a virtual X server of its own, unless it already runs on one;
# call it as `on_virtual_x_server "$0" "$@"` before anything else.
on_virtual_x_server() {
  [ -n "${HARBROOK_E2E_INNER:-}" ] && return 0
  export HARBROOK_E2E_INNER=1
  exec xvfb-run -a -s "-screen 0 1024x768x24" "$@"
}

# Waits for a visible window whose title matches the pattern and prints its id; the second
# argument is how many fifths of a second to wait (default 100, that is 20 s).
wait_window() {
  for _ in $(seq 1 "${2:-100}"); do
    if id=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n 1) && [ -n "$id" ]; then
      echo "$id"
      return 0
    fi
    sleep 0.2
  done
  return 1
}

# A home, settings, cache, data and socket folder of its own below the folder $1, for a test that starts the
# programs: no scanner of the user's or of another test can answer it, and nothing of theirs is touched.
use_private_home() {
  export HOME=$1/home XDG_CONFIG_HOME=$1/home/.config XDG_DATA_HOME=$1/home/.local/share
  export XDG_RUNTIME_DIR=$1/run QT_QPA_PLATFORM=xcb
  # where Quindle remembers its results
  export XDG_CACHE_HOME=$1/home/.cache
  mkdir -p "$XDG_CONFIG_HOME/Harbrook" "$XDG_RUNTIME_DIR"
  chmod 700 "$XDG_RUNTIME_DIR"
}

# A temporary folder $work with a private home in it (use_private_home), removed at the end; the processes whose
# ids the test adds to the array `pids` are killed then.
private_workspace() {
  work=$(mktemp -d)
  pids=()
  trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$work"' EXIT
  use_private_home "$work"
}

fail() { echo "FAIL: $*" >&2; exit 1; }
