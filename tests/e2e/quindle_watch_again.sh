#!/usr/bin/env bash
# Check Again and Watch this folder in the Quindle window, typed as a user would on a virtual X server.
#
# What the window shows is out of xdotool's reach (the title never changes and the status line cannot be read),
# so what the program did is read from what it leaves behind: the remembered results' database (one row per
# file and kind of check, with the file's size and when it was checked, in seconds), read with the sqlite3 tool
# through a read-only connection, and the window's saved settings.
#
# - Rescan (Alt+R) reuses the remembered results: no checked-at time moves, and the result of a file deleted
#   meanwhile is forgotten (which shows the rescan did run).
# - Check Again (Alt+K) checks every listed file afresh: every checked-at time moves past the moment before the
#   key; from the right-click menu it checks the clicked row's file alone.
# - Watch this folder (Alt+W) is saved as on; then files land as a P2P client and a copy make them: one written in
#   pieces under a temporary name and renamed at the end, one written in pieces under its own name (closed after
#   each piece, the gaps shorter than the 2 s a file must stay unchanged), one copied in. Each gets exactly one
#   row soon after it settles, none while it is written, and the row is of the whole file.
# - The window's rows, read through the clipboard (Copy Path of every row), are the five files in order by name.
# - The window is still there at the end, and Ctrl+W ends the program.
# shellcheck disable=SC2016,SC2034  # wait_for's conditions are quoted: it evaluates them afresh on each try
set -euo pipefail
quindle=$1

source "$(dirname "$0")/../../scripts/x11-helpers.sh"
on_virtual_x_server "$0" "$@"

private_workspace
db=$XDG_CACHE_HOME/quindle/results.sqlite3
settings=$XDG_CONFIG_HOME/Harbrook/Quindle.conf
folder="$work/down loads"
mkdir -p "$folder"
# Every row on show, so that the first row of the table is the first file by name.
printf '[Options]\nDeepScan=false\nProblemsOnly=false\n' > "$settings"

sox -n -r 44100 -c 2 "$work/a.wav" synth 6 sine 440 sine 660 vol 0.5 &
sox -n -r 44100 -c 2 "$work/b.wav" synth 6 sine 330 sine 550 vol 0.5
wait
lame --quiet -b 128 "$work/a.wav" "$work/a.mp3" &
lame --quiet -b 160 "$work/b.wav" "$work/b.mp3"
wait
cp "$work/a.mp3" "$folder/b first.mp3"
cp "$work/b.mp3" "$folder/d second.mp3"
cp "$work/a.mp3" "$folder/gone.mp3"

# Read-only, waiting for a writer; nothing (no database yet) counts as no rows.
query() { sqlite3 -readonly -batch -noheader -cmd '.timeout 5000' "$db" "$1" 2>/dev/null || true; }
# The rows of the file named $1 in the folder: "size|checked at", one a line.
rows_of() { query "SELECT size, checked_at FROM results WHERE CAST(path AS TEXT) = '$folder/$1'"; }
row_count() { query "SELECT count(*) FROM results"; }
checked_at() { rows_of "$1" | cut -d'|' -f2; }
now() { date +%s.%N; }
alive() { kill -0 "$1" 2>/dev/null; }
# Waits up to $2 fifths of a second for the command $1 to succeed.
wait_for() {
  for _ in $(seq 1 "$2"); do
    eval "$1" && return 0
    sleep 0.2
  done
  return 1
}
# Sleeps until the clock's second is past $1, so that a check made from now on is seen to be a new one.
wait_past_second() {
  while [ "$(date +%s)" -le "$1" ]; do sleep 0.1; done
}
key() { xdotool windowraise "$window" windowfocus --sync "$window" key "$1"; }
# A window of the program's other than the main one: the right-click menu, once it has opened.
menu_open() { [ "$(xdotool search --onlyvisible --pid "$scanner" 2>/dev/null | grep -cvx "$window")" -gt 0 ]; }
# Opens the right-click menu on the first row of the table, which lies about 120 pixels down the window and 100
# across (a row is 20 high), and picks an entry by its underlined letter.
first_row_menu() {
  xdotool windowraise "$window" windowfocus --sync "$window" mousemove --window "$window" 100 120 click 3
  wait_for menu_open 25 || fail "no menu opened on a right click on the first row"
  xdotool key "$1"
  wait_for '! menu_open' 25 || fail "the right-click menu stayed open after '$1'"
}

"$quindle" "$folder/" &
scanner=$!
pids=("$scanner")
window=$(wait_window '^Quindle 2\.0$') || fail "no window titled 'Quindle 2.0' appeared"
wait_for '[ "$(row_count)" = 3 ]' 100 || fail "the first scan left $(row_count) results in the store, not 3"
first_b=$(checked_at 'b first.mp3')
first_d=$(checked_at 'd second.mp3')

# Rescan: the remembered results are reused, and the deleted file's is forgotten.
rm "$folder/gone.mp3"
wait_past_second "$(( first_b > first_d ? first_b : first_d ))"
key alt+r
wait_for '[ -z "$(rows_of gone.mp3)" ]' 50 || fail "Rescan (Alt+R) did not run: the deleted file is still remembered"
[ "$(checked_at 'b first.mp3')" = "$first_b" ] && [ "$(checked_at 'd second.mp3')" = "$first_d" ] ||
  fail "Rescan (Alt+R) checked remembered files again"

# Check Again: both files checked afresh.
before=$(date +%s)
key alt+k
wait_for '[ "$(checked_at "b first.mp3")" -ge "$before" ] && [ "$(checked_at "d second.mp3")" -ge "$before" ]' 100 ||
  fail "Check Again (Alt+K) did not check every file afresh"
again_b=$(checked_at 'b first.mp3')
again_d=$(checked_at 'd second.mp3')

# From the right-click menu, on the first row: that file alone.
wait_past_second "$(( again_b > again_d ? again_b : again_d ))"
before=$(date +%s)
first_row_menu k  # Check Again
wait_for '[ "$(checked_at "b first.mp3")" -ge "$before" ]' 100 ||
  fail "Check Again from the right-click menu did not check the file of the row clicked"
sleep 0.5
[ "$(checked_at 'd second.mp3')" = "$again_d" ] || fail "Check Again from the right-click menu checked another row"

# Watch this folder, by its underlined letter; the option is saved as soon as it is ticked.
grep -q '^WatchFolder=true' "$settings" && fail "the folder was watched before the option was ticked"
key alt+w
wait_for 'grep -q "^WatchFolder=true" "$settings"' 25 || fail "Alt+W did not tick Watch this folder"
sleep 0.3  # the watch is set up on a worker; a file that lands meanwhile is taken as landed all the same

# Written a piece at a time, each piece appended and the file closed again, the gaps well under 2 s.
write_slowly() {  # SOURCE TARGET [NAME TO RENAME IT TO AT THE END]
  local pieces
  pieces=$work/pieces/$(basename "$2")
  split -n 6 "$1" "$pieces.piece-"
  for piece in "$pieces".piece-*; do
    cat "$piece" >> "$2"
    rm "$piece"
    sleep 0.6
  done
  if [ -n "${3:-}" ]; then mv "$2" "$3"; fi
}
# The pieces are made outside the folder: only the files a client would write land there.
mkdir "$work/pieces"
renamed="c landed slowly.mp3"
in_place="e written in place.mp3"
copied="a copied in.mp3"
write_slowly "$work/b.mp3" "$folder/$renamed.part" "$folder/$renamed" &
renamer=$!
write_slowly "$work/a.mp3" "$folder/$in_place" &
writer=$!
pids+=("$renamer" "$writer")
cp "$work/b.mp3" "$folder/$copied"
copied_at=$(now)

# While the two are being written, the one under its own name must get no row; the copied one gets its row.
copied_seen=
while alive "$writer" || alive "$renamer"; do
  [ -z "$(rows_of "$in_place")" ] || fail "'$in_place' was checked while it was being written"
  [ -z "$copied_seen" ] && [ -n "$(rows_of "$copied")" ] && copied_seen=$(now)
  sleep 0.1
done
wait "$writer" "$renamer"
settled_at=$(now)  # the last piece and the rename are done
if [ -z "$copied_seen" ]; then
  wait_for '[ -n "$(rows_of "$copied")" ]' 50 || fail "the copied-in file got no row within 10 s"
  copied_seen=$(now)
fi
wait_for '[ -n "$(rows_of "$renamed")" ] && [ -n "$(rows_of "$in_place")" ]' 50 ||
  fail "the files written slowly got no row within 10 s of their last write"
landed_at=$(now)
seconds() { awk -v from="$1" -v to="$2" 'BEGIN { printf "%.1f", to - from }'; }
echo "rows seen: the copied-in file's $(seconds "$copied_at" "$copied_seen") s after the copy, the files" \
  "written slowly $(seconds "$settled_at" "$landed_at") s after their last write and the rename"

# One row each, of the whole file; no row for the temporary name.
for name in "$copied" "$renamed" "$in_place"; do
  [ "$(rows_of "$name" | wc -l)" = 1 ] || fail "'$name' has $(rows_of "$name" | wc -l) rows"
  size=$(stat -c %s "$folder/$name")
  [ "$(rows_of "$name" | cut -d'|' -f1)" = "$size" ] || fail "'$name' was checked at another size than its $size bytes"
done
[ "$(row_count)" = 5 ] || fail "the store holds $(row_count) results, not 5: $(query 'SELECT CAST(path AS TEXT) FROM results')"

landed_rows=$(for name in "$copied" "$renamed" "$in_place"; do rows_of "$name"; done)
landed_rows_at=$(now)

# The window's own rows: every row ticked (Check All Shown), then Copy Path from the right-click menu on the first
# gives the paths of the ticked rows on show in the table's order, landed files in their places by name.
if command -v xclip > /dev/null; then
  key alt+a
  sleep 0.3
  first_row_menu c  # Copy Path
  expected=$(printf '%s\n' "$copied" "b first.mp3" "$renamed" "d second.mp3" "$in_place" | sed "s|^|$folder/|")
  wait_for '[ "$(xclip -o -selection clipboard 2>/dev/null)" = "$expected" ]' 25 ||
    fail "the window's rows are not the five files in order by name: $(xclip -o -selection clipboard 2>&1)"
else
  echo "xclip is missing: the window's rows are not read (scripts/install-deps.sh installs it)"
fi

# Landed once, checked once: a while later nothing was checked again.
sleep "$(awk -v since="$landed_rows_at" -v now="$(now)" 'BEGIN { left = 2.5 - (now - since); print (left > 0 ? left : 0) }')"
[ "$(for name in "$copied" "$renamed" "$in_place"; do rows_of "$name"; done)" = "$landed_rows" ] ||
  fail "a landed file was checked more than once"

alive "$scanner" || fail "the scanner ended before it was closed"
# Typed, not sent to the window: it is gone before the keys are let go.
xdotool windowraise "$window" windowfocus --sync "$window" key ctrl+w
wait_for '! alive "$scanner"' 25 || fail "the process was still running 5 s after its window was closed"
wait "$scanner" || fail "the scanner ended with an error"
echo "PASS"
