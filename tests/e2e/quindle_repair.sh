#!/usr/bin/env bash
# Repair in the Quindle window, typed as a user would on a virtual X server: Check All Shown (Alt+A), then
# Repair (Alt+I). A file with junk in front of its audio is mended in place of the original, which goes to the
# Quarantine folder byte for byte; an empty file is refused with a message and left as it was. Then a file
# with junk after its audio is mended from the right-click menu.
set -euo pipefail
quindle=$1

source "$(dirname "$0")/../../scripts/x11-helpers.sh"
on_virtual_x_server "$0" "$@"

work=$(mktemp -d)
scanner=
cleanup() {
  [ -n "$scanner" ] && kill "$scanner" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
use_private_home "$work"
folder="$work/down loads"
mkdir -p "$folder"
printf '[Options]\nDeepScan=false\nProblemsOnly=true\n' > "$XDG_CONFIG_HOME/Harbrook/Quindle.conf"

sox -n -r 44100 -c 2 "$work/tone.wav" synth 12 sine 440 sine 660 vol 0.5
lame --quiet -b 128 "$work/tone.wav" "$work/whole.mp3"
head -c 300 /dev/urandom | tr '\377' '\0' > "$work/junk"  # no 0xFF byte: nothing in it looks like a frame
cat "$work/junk" "$work/whole.mp3" > "$folder/junk in front.mp3"
cp "$folder/junk in front.mp3" "$work/original.mp3"
: > "$folder/empty.mp3"

"$quindle" "$folder/" &
scanner=$!
window=$(wait_window '^Quindle 2\.0$') || fail "no window titled 'Quindle 2.0' appeared"
sleep 2  # two small files: the scan is long over

xdotool windowraise "$window" windowfocus --sync "$window" key alt+a
sleep 0.5
xdotool windowfocus --sync "$window" key alt+i

# The empty file is refused with a message box of the same title; the repair is done by then.
for _ in $(seq 1 50); do
  [ "$(xdotool search --onlyvisible --name '^Quindle 2\.0$' | wc -l)" -ge 2 ] && break
  sleep 0.2
done
[ "$(xdotool search --onlyvisible --name '^Quindle 2\.0$' | wc -l)" -ge 2 ] || fail "no message named the refused file"

cmp -s "$folder/junk in front.mp3" "$work/whole.mp3" || fail "the repaired file is not the audio without the junk"
cmp -s "$folder/Quarantine/junk in front.mp3" "$work/original.mp3" || fail "the original is not in Quarantine unchanged"
[ -f "$folder/empty.mp3" ] && [ ! -s "$folder/empty.mp3" ] || fail "the refused empty file was changed"
[ ! -e "$folder/Quarantine/empty.mp3" ] || fail "the refused empty file was moved"
leftovers=$(find "$folder" -name '.quindle-repair*' | wc -l)
[ "$leftovers" = 0 ] || fail "a temporary file was left behind"

kill -0 "$scanner" 2>/dev/null || fail "the scanner ended"

# The same through the right-click menu: a file with junk after its audio, alone on show after a rescan.
xdotool key Return  # closes the message about the empty file
rm "$folder/empty.mp3"
cat "$work/whole.mp3" "$work/junk" > "$folder/junk after.mp3"
cp "$folder/junk after.mp3" "$work/original after.mp3"
xdotool windowfocus --sync "$window" key alt+r
sleep 2
# The first row of the table lies about 120 pixels down the window and 100 across (a row is 20 high).
xdotool mousemove --window "$window" 100 120 click 3
sleep 0.5
xdotool key r  # Repair, by its underlined letter
for _ in $(seq 1 50); do
  cmp -s "$folder/junk after.mp3" "$work/whole.mp3" && break
  sleep 0.2
done
cmp -s "$folder/junk after.mp3" "$work/whole.mp3" || fail "Repair from the right-click menu did not mend the file"
cmp -s "$folder/Quarantine/junk after.mp3" "$work/original after.mp3" || fail "the second original is not in Quarantine"
echo "PASS"
