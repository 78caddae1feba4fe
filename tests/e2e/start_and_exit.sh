#!/usr/bin/env bash
# Starts the real program on a virtual X server as a user would: a fresh home with a remembered
# folder, then File > Load New Folder (Ctrl+N) to pick another one, then File > Exit (Alt+F, E),
# answering Yes to the offer to remember the new folder. Passes when the program ends and the new folder is remembered.
set -euo pipefail
harbrook=$1

source "$(dirname "$0")/../../scripts/x11-helpers.sh"
on_virtual_x_server "$0" "$@"

work=$(mktemp -d)
trap 'kill "$pid" 2>/dev/null || true; rm -rf "$work"' EXIT
use_private_home "$work"
mkdir -p "$work/first folder" "$work/second folder"
touch "$work/first folder/one.mp3" "$work/second folder/two.mp3"
printf '[Settings]\nDir=%s/first folder/\n' "$work" > "$XDG_CONFIG_HOME/Harbrook/Harbrook.conf"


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

# File > Exit from the keyboard: one Alt+F must open the File menu (the "Open &File" button shares
# the access key and must not take it), then the item's access key.
visible_windows() { xdotool search --onlyvisible --pid "$pid" 2>/dev/null | sort; }
before=$(visible_windows)
xdotool windowfocus --sync "$main" key alt+f
menu=
for _ in $(seq 1 50); do
  menu=$(comm -13 <(echo "$before") <(visible_windows) | head -n 1)
  [ -n "$menu" ] && break
  sleep 0.2
done
[ -n "$menu" ] || fail "one Alt+F did not open the File menu"
xdotool key e
question=$(wait_window '^Harbrook$') || true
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
