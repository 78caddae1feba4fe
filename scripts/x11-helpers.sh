# Shell helpers for driving the program on a virtual X server; sourced by the end-to-end tests,
# the package check and the screenshot script.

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
