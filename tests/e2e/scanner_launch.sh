#!/usr/bin/env bash
# Harbrook's "Corrupt MP3 Scanner" button on a virtual X server: the first click starts the real
# Quindle window, titled "Quindle 2.0", over Harbrook's window; a second click only brings that window
# forward, so there is still exactly one.
set -euo pipefail
harbrook=$1

source "$(dirname "$0")/../../scripts/x11-helpers.sh"
on_virtual_x_server "$0" "$@"

work=$(mktemp -d)
pid=
scanner=
cleanup() {
  [ -n "$scanner" ] && kill "$scanner" 2>/dev/null || true
  [ -n "$pid" ] && kill "$pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
use_private_home "$work"
mkdir -p "$work/down loads"
printf 'not audio at all' > "$work/down loads/fake.mp3"
printf '[Settings]\nDir=%s/down loads/\n' "$work" > "$XDG_CONFIG_HOME/Harbrook/Harbrook.conf"

count_scanners() { xdotool search --onlyvisible --name '^Quindle 2\.0$' 2>/dev/null | wc -l; }

# The button sits at (317,45) in Frame3 at (40,229) in fMAIN at (4,34) of the area below the menu
# bar; its middle is 75 right and 20 down of that, and the menu bar is about 22 high.
click_scanner_button() {
  xdotool windowraise "$main" windowfocus --sync "$main" mousemove --window "$main" 436 350 click 1
}

# Which of the two windows is higher in the stack (xwininfo lists the top one first).
upper_window() {
  xwininfo -root -children | awk -v a="$(printf '0x%x' "$main")" -v b="$(printf '0x%x' "$quindle")" \
    '$1 == a || $1 == b {print $1; exit}'
}

"$harbrook" &
pid=$!

main=$(wait_window '^ Harbrook$') || fail "the main window titled ' Harbrook' never appeared"
# Away from the middle of the screen, where the scanner would open anyway.
xdotool windowmove --sync "$main" 443 256 2>/dev/null || xdotool windowmove "$main" 443 256
sleep 1
click_scanner_button
quindle=$(wait_window '^Quindle 2\.0$') || fail "the button opened no window titled 'Quindle 2.0'"
scanner=$(xdotool getwindowpid "$quindle" 2>/dev/null || true)
[ -x "$XDG_DATA_HOME/Harbrook/Harbrook/quindle" ] || fail "the scanner was not written to the data folder"

# The scanner opens over Harbrook's window: its middle on Harbrook's, kept on the 1024x768 screen.
geometry() {
  xdotool getwindowgeometry "$1" |
    awk '/Position:/ { split($2, p, ","); x = p[1]; y = p[2] } /Geometry:/ { split($2, g, "x"); w = g[1]; h = g[2] }
         END { print x, y, w, h }'
}
clamp() { if [ "$1" -lt "$2" ]; then echo "$2"; elif [ "$1" -gt "$3" ]; then echo "$3"; else echo "$1"; fi; }
read -r hx hy hw hh < <(geometry "$main")
read -r qx qy qw qh < <(geometry "$quindle")
ex=$(clamp $((hx + hw / 2 - qw / 2)) 0 $((1024 - qw)))
ey=$(clamp $((hy + hh / 2 - qh / 2)) 0 $((768 - qh)))
echo "Harbrook's window at ($hx, $hy) ${hw}x$hh; the scanner's at ($qx, $qy) ${qw}x$qh"
[ $((qx - ex)) -ge -2 ] && [ $((qx - ex)) -le 2 ] && [ $((qy - ey)) -ge -2 ] && [ $((qy - ey)) -le 2 ] ||
  fail "the scanner opened at ($qx, $qy) ${qw}x$qh, not over Harbrook's window at ($hx, $hy) ${hw}x$hh"
sleep 1

# Harbrook comes up over the scanner for the click; the scanner must then come forward again.
click_scanner_button
# A loaded machine may take a while to pass the request on, so the outcome is polled for.
for _ in $(seq 1 50); do
  [ "$(upper_window)" = "$(printf '0x%x' "$quindle")" ] && break
  sleep 0.2
done
sleep 1
[ "$(count_scanners)" = 1 ] || fail "a second click opened another scanner window ($(count_scanners) now)"
[ "$(upper_window)" = "$(printf '0x%x' "$quindle")" ] || fail "the second click did not bring the scanner forward"
kill -0 "$pid" 2>/dev/null || fail "Harbrook ended"
echo "PASS"
