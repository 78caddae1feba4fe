#!/usr/bin/env bash
# Stops a long Copy Selected Files as a user would, on the real program on a virtual X server: a
# few thousand files marked through the context menu, the command started with a click on its
# button, then a click on the progress window's Cancel button; the same again with Escape. Passes
# when each copy stopped early, every file it made is complete, no temporary or partial file is
# left and no source changed.
set -euo pipefail
harbrook=$1

source "$(dirname "$0")/../../scripts/x11-helpers.sh"
on_virtual_x_server "$0" "$@"

files=3000
work=$(mktemp -d)
pid=
trap '[ -z "$pid" ] || kill "$pid" 2>/dev/null || true; rm -rf "$work"' EXIT
use_private_home "$work"
mkdir -p "$work/downloads" "$work/by cancel" "$work/by escape"

# Each file holds 8 MiB of real data (holes would be skipped, and copied at once), so the batch of
# 24 GiB is still running when the user stops it, a few seconds in. The files are hard links to
# one file: 8 MiB to make, however many there are, while each copy still writes all of it. Perl
# (always there on Debian) makes them in one process; an ln per file would take most of a minute.
head -c 8M /dev/urandom > "$work/track data"
perl -e 'for (1 .. $ARGV[0]) { link($ARGV[1], sprintf("%s/track %04d.mp3", $ARGV[2], $_)) or die "link: $!\n" }' \
  "$files" "$work/track data" "$work/downloads"
sources() { (cd "$work/downloads" && stat -c '%n %s %Y' -- *); }
sources > "$work/sources before"
printf '[Settings]\nDir=%s/downloads/\n' "$work" > "$XDG_CONFIG_HOME/Harbrook/Harbrook.conf"


"$harbrook" &
pid=$!
main=$(wait_window '^ Harbrook$') || fail "the main window titled ' Harbrook' never appeared"
sleep 1

# Select All Files from the file list's context menu: Up from nothing goes to the last item
# (Select No Files), once more to Select All Files.
mark_all_rows() {
  xdotool windowraise "$main" mousemove --window "$main" 290 150 click 3
  sleep 0.7
  xdotool key Up Up Return
  sleep 0.5
}

# Copy Selected Files: its button sits at (24,82) in Frame3 at (40,229) in fMAIN at (4,34) of the
# area below the menu bar; its middle is 56 right and 12 down of that, and the menu bar is about
# 22 high. Then Yes to the question and the target folder typed into the folder chooser.
start_copy_to() {
  xdotool mousemove --window "$main" 124 379 click 1
  question=$(wait_window '^Harbrook$' 50) || fail "Copy Selected Files asked no question"
  xdotool windowfocus --sync "$question" key alt+y
  chooser=$(wait_window 'Select a folder' 50) || fail "no folder chooser after the question"
  sleep 0.5
  xdotool windowfocus --sync "$chooser" type --delay 20 "$1"
  xdotool key Return
  sleep 0.5
  xdotool search --onlyvisible --name 'Select a folder' >/dev/null 2>&1 && xdotool key Return
  progress=$(wait_window '^Copying files$' 100) || fail "no progress window came up"
  # Let a few files arrive first.
  sleep 1
}

# The copy has stopped for good, made only whole files and no temporary ones, and kept the sources.
check_stopped() {
  local target=$1 count
  for _ in $(seq 1 50); do
    xdotool search --onlyvisible --name '^Copying files$' >/dev/null 2>&1 || break
    sleep 0.2
  done
  xdotool search --onlyvisible --name '^Copying files$' >/dev/null 2>&1 && fail "$2 did not stop the copy"
  count=$(find "$target" -mindepth 1 | wc -l)
  sleep 1
  [ "$(find "$target" -mindepth 1 | wc -l)" = "$count" ] || fail "files still arrive after $2"
  [ "$count" -gt 0 ] || fail "nothing was copied before $2"
  [ "$count" -lt "$files" ] || fail "all $files files were copied despite $2"
  [ -z "$(find "$target" -mindepth 1 -name '.*')" ] || fail "$2 left a temporary file: $(ls -A "$target")"
  for copy in "$target"/*; do
    cmp -s "$copy" "$work/downloads/${copy##*/}" || fail "$2 left an incomplete copy: $copy"
  done
  sources | cmp -s - "$work/sources before" || fail "a source changed during the copy stopped by $2"
  echo "$2: stopped after $count of $files files"
}

mark_all_rows
start_copy_to "$work/by cancel"
eval "$(xdotool getwindowgeometry --shell "$progress")"
# Cancel is the only button, at the bottom right, its middle some 50 and 22 pixels in from the corner.
xdotool mousemove --window "$progress" $((WIDTH - 50)) $((HEIGHT - 22)) click 1
check_stopped "$work/by cancel" "a click on Cancel"

# The rescan after the batch took the marks away: mark again.
mark_all_rows
start_copy_to "$work/by escape"
xdotool windowfocus --sync "$progress" key Escape
check_stopped "$work/by escape" "Escape"

kill -0 "$pid" 2>/dev/null || fail "the program ended"
echo "PASS"
