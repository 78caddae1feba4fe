#!/usr/bin/env bash
# The Quindle window's place and its table's columns on a virtual X server, resized as a user would.
#
# - With no size saved the window opens in the middle of the screen; started with the place of Harbrook's window
#   in QUINDLE_OPEN_OVER (as Harbrook starts it), in the middle of that, kept on the screen.
# - Made wider, the window gives the room to File and First reason, shared between them; the other columns keep
#   their widths.
# - The widths, saved on closing (Window/ColumnWidths in the window's settings, one number a column), come back at
#   the next start, with the window's size.
# shellcheck disable=SC2016  # wait_for's conditions are quoted: it evaluates them afresh on each try
set -euo pipefail
quindle=$1

source "$(dirname "$0")/../../scripts/x11-helpers.sh"
on_virtual_x_server "$0" "$@"

private_workspace
settings=$XDG_CONFIG_HOME/Harbrook/Quindle.conf
folder="$work/down loads"
mkdir -p "$folder"
printf '[Options]\nProblemsOnly=false\n' > "$settings"
printf 'not audio at all' > "$folder/Some Artist - A Song With A Rather Long Title (Extended Club Mix).mp3"

alive() { kill -0 "$1" 2>/dev/null; }
wait_for() {
  for _ in $(seq 1 "$2"); do
    eval "$1" && return 0
    sleep 0.2
  done
  return 1
}
# The saved widths, one a line, in the order of the columns: File, Verdict, First reason, Duration, Bitrate, Size.
widths() { sed -n 's/^Window\\ColumnWidths=//p; s/^ColumnWidths=//p' "$settings" | tr -d ' ' | tr ',' '\n'; }
width_of() { widths | sed -n "$1p"; }
# "X Y WIDTH HEIGHT" of the window.
place_of() {
  xdotool getwindowgeometry "$window" |
    awk '/Position:/ { split($2, p, ","); x = p[1]; y = p[2] } /Geometry:/ { split($2, g, "x"); w = g[1]; h = g[2] }
         END { print x, y, w, h }'
}
near() { [ "$1" -ge $(($2 - 2)) ] && [ "$1" -le $(($2 + 2)) ]; }

open_window() {
  "$quindle" "$folder/" &
  scanner=$!
  pids+=("$scanner")
  window=$(wait_window '^Quindle 2\.0$') || fail "no window titled 'Quindle 2.0' appeared"
  sleep 1
}
close_window() {
  xdotool windowraise "$window" windowfocus --sync "$window" key ctrl+w
  wait_for '! alive "$scanner"' 25 || fail "the window did not close on Ctrl+W"
  wait "$scanner" || fail "the scanner ended with an error"
}

# The screen is 1024x768 and the window starts 900x600: in the middle, it is at (62, 84).
open_window
read -r x y w h < <(place_of)
near "$x" $(((1024 - w) / 2)) && near "$y" $(((768 - h) / 2)) ||
  fail "the window opened at ($x, $y) ${w}x$h, not in the middle of the 1024x768 screen"
close_window
mapfile -t before < <(widths)
[ "${#before[@]}" = 6 ] || fail "the column widths were not saved: $(cat "$settings")"

# Over Harbrook's window, whose middle is (450, 450): at (0, 150) for a window of 900x600.
QUINDLE_OPEN_OVER=350,400,200,100 open_window
read -r x y w h < <(place_of)
near "$x" $((450 - w / 2)) && near "$y" $((450 - h / 2)) ||
  fail "the window opened at ($x, $y) ${w}x$h, not over the window named in QUINDLE_OPEN_OVER (middle at 450, 450)"

# 120 pixels wider: File and First reason share them, the others stay.
xdotool windowsize --sync "$window" $((w + 120)) "$h" 2>/dev/null || xdotool windowsize "$window" $((w + 120)) "$h"
sleep 1
close_window
mapfile -t after < <(widths)
echo "widths before: ${before[*]}; after 120 pixels more: ${after[*]}"
grown=$((after[0] + after[2] - before[0] - before[2]))
near "$grown" 120 || fail "File and First reason grew by $grown pixels, not 120: ${before[*]} -> ${after[*]}"
[ "${after[0]}" -gt "${before[0]}" ] && [ "${after[2]}" -gt "${before[2]}" ] ||
  fail "File and First reason did not both grow: ${before[*]} -> ${after[*]}"
for column in 1 3 4 5; do
  [ "${after[$column]}" = "${before[$column]}" ] ||
    fail "column $((column + 1)) changed its width as the window grew: ${before[*]} -> ${after[*]}"
done

# Remembered: the next start shows the same widths and size.
open_window
read -r x y w2 h2 < <(place_of)
[ "$w2" = $((w + 120)) ] && [ "$h2" = "$h" ] || fail "the window came back ${w2}x$h2, not $((w + 120))x$h"
close_window
mapfile -t again < <(widths)
[ "${again[*]}" = "${after[*]}" ] || fail "the column widths were not remembered: ${after[*]} -> ${again[*]}"
echo "PASS"
