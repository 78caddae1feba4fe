#!/usr/bin/env bash
# The file list's keys and double-click on the real program on a virtual X server, as a user
# presses them: Enter and a double-click open the file under the cursor, F2 renames it, Delete
# deletes it after its question, Shift+F10 and the Menu key open the context menu at the cursor
# row, and Space ticks a row only when it is not part of a name typed to jump to a row.
set -euo pipefail
harbrook=$1

source "$(dirname "$0")/../../scripts/x11-helpers.sh"
on_virtual_x_server "$0" "$@"

private_workspace
folder=$work/downloads
mkdir -p "$folder" "$work/bin"
for name in "Alpha.txt" "Bravo.txt" "Read Only Notes.txt" "Zulu.txt"; do echo "$name" > "$folder/$name"; done
printf '[Settings]\nDir=%s/\n' "$folder" > "$XDG_CONFIG_HOME/Harbrook/Harbrook.conf"
# The desktop's opener, standing in: it notes what it was asked to open.
opened=$work/opened
printf '#!/bin/sh\nprintf "%%s\\n" "$1" >> "%s"\n' "$opened" > "$work/bin/xdg-open"
chmod +x "$work/bin/xdg-open"
export PATH="$work/bin:$PATH"

"$harbrook" &
pids+=($!)
pid=$!
main=$(wait_window '^ Harbrook$') || fail "the main window titled ' Harbrook' never appeared"
sleep 1

# The first row of the list: the list sits at (25,65) below the menu bar (about 16 high), its rows
# about 15 high; x 150 is on the name, well right of the check box.
first_row() { xdotool windowfocus --sync "$main" mousemove --window "$main" 150 89 "$@"; sleep 0.5; }
keys() { xdotool windowfocus --sync "$main" key --delay 150 "$@"; sleep 0.7; }
last_opened() { [ -f "$opened" ] && tail -n 1 "$opened"; }
expect_opened() {
  for _ in $(seq 1 25); do [ "$(last_opened)" = "$folder/$1" ] && return 0; sleep 0.2; done
  fail "$2 did not open $1 (last opened: $(last_opened))"
}
# Answers the question box now showing with the key given.
answer() {
  local box
  box=$(wait_window '^Harbrook$' 50) || fail "$2 asked nothing"
  xdotool windowfocus --sync "$box" key "$1"
  sleep 0.7
}
new_window() {
  local before=$1 window
  for _ in $(seq 1 25); do
    window=$(comm -13 <(echo "$before") <(xdotool search --onlyvisible --pid "$pid" 2>/dev/null | sort) | head -n 1)
    [ -n "$window" ] && echo "$window" && return 0
    sleep 0.2
  done
  return 1
}

# Enter and a double-click open the file under the cursor.
first_row click 1
keys Return
expect_opened "Alpha.txt" "Enter"
keys Down
first_row click --repeat 2 --delay 80 1
expect_opened "Alpha.txt" "a double-click on the first row"
keys Down Return
expect_opened "Bravo.txt" "Enter on the second row"

# The context menu from the keyboard, at the cursor row: its first item is Open.
for menu_key in shift+F10 Menu; do
  keys Home Down
  before=$(xdotool search --onlyvisible --pid "$pid" 2>/dev/null | sort)
  keys "$menu_key"
  new_window "$before" >/dev/null || fail "$menu_key opened no context menu"
  keys Down Return
  expect_opened "Bravo.txt" "Open from the menu of $menu_key"
done

# Typing a name to jump to it, a space included, ticks nothing: Delete Selected Files then finds
# nothing marked and deletes nothing.
keys Home
xdotool windowfocus --sync "$main" type --delay 60 "Read Only"
sleep 0.5
keys Return
expect_opened "Read Only Notes.txt" "typing the name and Enter"
keys alt+d
answer alt+y "Delete Selected Files"
answer Return "Delete Selected Files with nothing marked"
[ -f "$folder/Read Only Notes.txt" ] || fail "Space in a typed name ticked the row, and the file was deleted"

# Outside a typed name, Space ticks the cursor row.
sleep 1
keys Home space
keys alt+d
answer alt+y "Delete Selected Files"
sleep 1
[ ! -f "$folder/Alpha.txt" ] || fail "Space did not tick the cursor row"

# F2 renames the file under the cursor.
first_row click 1
keys F2
rename=$(wait_window '^Rename File$' 50) || fail "F2 showed no Rename File box"
xdotool windowfocus --sync "$rename" key ctrl+a type "Renamed.txt"
xdotool key Return
sleep 1
[ -f "$folder/Renamed.txt" ] && [ ! -f "$folder/Bravo.txt" ] || fail "F2 did not rename Bravo.txt: $(ls "$folder")"

# Delete asks first; No keeps the file, Yes deletes it.
first_row click 1
keys End
keys Delete
answer Return "Delete"
[ -f "$folder/Zulu.txt" ] || fail "Delete's default answer deleted the file"
keys Delete
answer alt+y "Delete"
[ ! -f "$folder/Zulu.txt" ] || fail "Delete and Yes did not delete the file under the cursor"
echo PASS
