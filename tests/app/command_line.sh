#!/usr/bin/env bash
# The command line of the program: --help and --version answer without a display; any other
# argument, or no display to open the window on, ends the program with status 2 and a word on
# stderr, never with a crash.
set -uo pipefail
harbrook=$1

fail() { echo "FAIL: $*" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Runs the program with the environment given before it; leaves its status in $status, its
# output in $work/out and $work/err.
run() {
  env -u DISPLAY -u WAYLAND_DISPLAY HOME="$work" XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work" "$@" \
    >"$work/out" 2>"$work/err"
  status=$?
}

run "$harbrook" --help
[ "$status" = 0 ] || fail "--help ended with $status"
grep -q '^Usage: harbrook' "$work/out" || fail "--help printed no usage"

# Without a display: one line on stderr, status 2.
for arguments in "--anything" "$work" ""; do
  run QT_QPA_PLATFORM=xcb "$harbrook" $arguments
  [ "$status" = 2 ] || fail "'harbrook $arguments' without a display ended with $status: $(cat "$work/err")"
  [ "$(wc -l <"$work/err")" = 1 ] || fail "'harbrook $arguments' without a display said: $(cat "$work/err")"
  grep -q '^harbrook: ' "$work/err" || fail "'harbrook $arguments' said: $(cat "$work/err")"
done

# With a display (here Qt's offscreen one), a folder or an unknown option is refused with the usage.
for argument in "--anything" "$work"; do
  run QT_QPA_PLATFORM=offscreen "$harbrook" "$argument"
  [ "$status" = 2 ] || fail "'harbrook $argument' ended with $status"
  grep -qF "harbrook: unexpected argument '$argument'" "$work/err" || fail "'harbrook $argument' said: $(cat "$work/err")"
  grep -q '^Usage: harbrook' "$work/err" || fail "'harbrook $argument' printed no usage"
done
echo PASS
