# Shell helpers for driving the program on a virtual X server; sourced by the end-to-end tests,
# the package check and the screenshot script.

# Waits up to 20 s for a visible window whose title matches the pattern and prints its id.
wait_window() {
  for _ in $(seq 1 100); do
    if id=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n 1) && [ -n "$id" ]; then
      echo "$id"
      return 0
    fi
    sleep 0.2
  done
  return 1
}
