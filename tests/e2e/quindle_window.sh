#!/usr/bin/env bash
# The Quindle window on a virtual X server: two starts in the same instant and a third one while the
# window takes in thousands of results and is busy with a long deep check give one process and one
# window; closing that window with Ctrl+W ends the process at once, although the file being checked
# is far from done.
set -euo pipefail
quindle=$1

source "$(dirname "$0")/../../scripts/x11-helpers.sh"
on_virtual_x_server "$0" "$@"

private_workspace
folder="$work/down loads"
mkdir -p "$folder"
printf '[Options]\nDeepScan=true\nProblemsOnly=false\n' > "$XDG_CONFIG_HOME/Harbrook/Quindle.conf"

# Four seconds of audio pasted together 6000 times: a deep check of several seconds.
sox -n -r 22050 -c 1 "$work/tone.wav" synth 4 sine 440
lame --quiet -b 32 "$work/tone.wav" "$work/tone.mp3"
for _ in $(seq 100); do cat "$work/tone.mp3"; done > "$work/hundred.mp3"
for _ in $(seq 60); do cat "$work/hundred.mp3"; done > "$folder/long.mp3"
# Thousands of empty files come back at once (each is found fake at a glance) before the long one.
(cd "$folder" && seq -f 'empty %04g.mp3' 1 5000 | xargs -d '\n' touch)

count_windows() { xdotool search --onlyvisible --name '^Quindle 2\.0$' 2>/dev/null | wc -l; }
alive() { kill -0 "$1" 2>/dev/null; }

# Waits up to $2 fifths of a second for process $1 to end; fails unless it ended with status 0.
ends_well() {
  for _ in $(seq 1 "$2"); do
    alive "$1" || break
    sleep 0.2
  done
  alive "$1" && return 1
  wait "$1"
}

"$quindle" "$folder/" &
first=$!
"$quindle" "$folder/" &
second=$!
pids=("$first" "$second")

window=$(wait_window '^Quindle 2\.0$') || fail "no window titled 'Quindle 2.0' appeared"
for _ in $(seq 1 100); do
  alive "$first" && alive "$second" || break
  sleep 0.2
done
if alive "$first"; then survivor=$first; other=$second; else survivor=$second; other=$first; fi
alive "$survivor" || fail "neither start kept its window"
ends_well "$other" 5 || fail "the second of two starts in the same instant did not end, or ended with an error"
sleep 1
[ "$(count_windows)" = 1 ] || fail "two starts in the same instant gave $(count_windows) windows"

# A start while the window is busy checking reaches it and ends.
"$quindle" "$folder/" &
third=$!
pids+=("$third")
ends_well "$third" 50 || fail "a start while the window was busy did not end, or ended with an error"
[ "$(count_windows)" = 1 ] || fail "a start while the window was busy gave $(count_windows) windows"
alive "$survivor" || fail "the scanner ended before it was closed"

# Ctrl+W closes the window; the long check must not keep the process alive.
# Typed, not sent to the window: it is gone before the keys are let go.
xdotool windowraise "$window" windowfocus --sync "$window" key ctrl+w
for _ in $(seq 1 15); do
  alive "$survivor" || break
  sleep 0.1
done
alive "$survivor" && fail "the process was still running 1.5 s after its window was closed"
echo "PASS"
