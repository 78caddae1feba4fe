#!/usr/bin/env bash
# Starts the real program on a virtual X server as a user would: a fresh home with a remembered
# folder, then File > Load New Folder to pick another one, then File > Exit, answering Yes to the
# offer to remember the new folder. Passes when the program ends and the new folder is remembered.
set -euo pipefail
harbrook=$1

if [ -z "${HARBROOK_E2E_INNER:-}" ]; then
  export HARBROOK_E2E_INNER=1
  exec xvfb-run -a -s "-screen 0 1024x768x24" "$0" "$@"
fi

work=$(mktemp -d)
trap 'kill "$pid" 2>/dev/null || true; rm -rf "$work"' EXIT
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config QT_QPA_PLATFORM=xcb
mkdir -p "$XDG_CONFIG_HOME/Harbrook" "$work/first folder" "$work/second folder"
touch "$work/first folder/one.mp3" "$work/second folder/two.mp3"
printf '[Settings]\nDir=%s/first folder/\n' "$work" > "$XDG_CONFIG_HOME/Harbrook/Harbrook.conf"

fail() { echo "FAIL: $*" >&2; exit 1; }

source "$(dirname "$0")/../../scripts/x11-helpers.sh"

"$harbrook" &
pid=$!

main=$(wait_window '^ Harbrook$') || fail "the main window titled ' Harbrook' never appeared"
sleep 1
xdotool windowfocus --sync "$main" key ctrl+n
chooser=$(wait_window 'Select a folder to load') || fail "Ctrl+N showed no folder chooser"
sleep 0.5
xdotool windowfocus --sync "$chooser" type --delay 20 "$work/second folder"
xdotool key Return
sleep 1
xdotool search --onlyvisible --name 'Select a folder to load' >/dev/null 2>&1 && xdotool key Return && sleep 1

# File > Exit, with the mouse on the menu bar and the item's access key. A loaded machine may not
# have the menu open yet when the key arrives, so the gesture is repeated until the question shows.
question=
for _ in 1 2 3; do
  xdotool mousemove --window "$main" 15 8 click 1
  sleep 0.5
  xdotool key e
  if question=$(wait_window '^Harbrook$' 25); then break; fi
done
[ -n "$question" ] || fail "no question was asked at exit"
xdotool windowfocus --sync "$question" key Return

for _ in $(seq 1 50); do
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.2
done
kill -0 "$pid" 2>/dev/null && fail "the program did not end after the exit question"
wait "$pid" || fail "the program ended with an error"

grep -qF "Dir=$work/second folder/" "$XDG_CONFIG_HOME/Harbrook/Harbrook.conf" ||
  fail "the new folder was not remembered: $(cat "$XDG_CONFIG_HOME/Harbrook/Harbrook.conf")"
echo "PASS"
