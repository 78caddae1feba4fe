#!/usr/bin/env bash
# Speed of the Quindle scanner against the checkers people use, on the same generated files in one run:
#   structure check:  quindle --check            vs  mp3val
#   full decode:      quindle --check --deep     vs  mpg123 -t   (decodes everything, writes nothing)
# Per-file figures run everything on one core (--jobs 1); a last figure scans the folder on all cores.
# Each timing is the best of several runs with the files already in the page cache.
#
#   quindle/bench/run.sh [PATH-TO-quindle] [FILES] [SECONDS-PER-FILE]
#   defaults: build-quindle/quindle/quindle, 12 files, 180 s each (about 4 MB at lame -V 2)
# The full decode is also timed on 12 short files of 12 s (SHORT_SECONDS), whatever FILES and SECONDS-PER-FILE:
# a file up to 33 s takes another path (one decode at full rate for both the spectrum and the decoy detectors).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
quindle=${1:-$here/../../build-quindle/quindle/quindle}
count=${2:-12}
seconds=${3:-180}
runs=${RUNS:-3}
short_count=12
short_seconds=${SHORT_SECONDS:-12}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

. "$here/common.sh"
need_tools lame sox mp3val mpg123 mp3gain
need_quindle "$quindle"

echo "Making $count files of $seconds s in $work ..."
# Real music when abe-data is there (make_source), otherwise a synthetic mix; two encodings alternate.
make_source "$seconds" "$work/src.wav"
lame --quiet -V 2 "$work/src.wav" "$work/a.mp3"
lame --quiet -b 192 "$work/src.wav" "$work/b.mp3"
lame --quiet -t -V 2 "$work/src.wav" "$work/plain.mp3"  # no Xing/LAME tag: nothing to checksum
rm "$work/src.wav"
make_source "$short_seconds" "$work/short.wav"
lame --quiet -V 2 "$work/short.wav" "$work/short-a.mp3"
lame --quiet -b 192 "$work/short.wav" "$work/short-b.mp3"
rm "$work/short.wav"
mkdir "$work/files"
for i in $(seq 1 "$count"); do
  if (( i % 2 )); then cp "$work/a.mp3" "$work/files/$i.mp3"; else cp "$work/b.mp3" "$work/files/$i.mp3"; fi
done
files=("$work"/files/*.mp3)
mkdir "$work/plain"
for i in $(seq 1 "$count"); do cp "$work/plain.mp3" "$work/plain/$i.mp3"; done
plain=("$work"/plain/*.mp3)
# Volume changed by a gain tool that keeps no undo record: the MusicCRC fails and the search for the shift runs.
mkdir "$work/gain"
cp "$work/a.mp3" "$work/gain.mp3" && mp3gain -q -s s -g 3 -c "$work/gain.mp3" >/dev/null 2>&1
for i in $(seq 1 "$count"); do cp "$work/gain.mp3" "$work/gain/$i.mp3"; done
gain=("$work"/gain/*.mp3)
# The structure check takes a few milliseconds a file, below the timer's 10 ms steps: go over the list ten times.
repeat10() { local list=("$@"); for _ in 1 2 3 4 5 6 7 8 9 10; do printf '%s\n' "${list[@]}"; done; }
mapfile -t files10 < <(repeat10 "${files[@]}")
mapfile -t plain10 < <(repeat10 "${plain[@]}")
mapfile -t gain10 < <(repeat10 "${gain[@]}")
mkdir "$work/short"
for i in $(seq 1 "$short_count"); do
  if (( i % 2 )); then cp "$work/short-a.mp3" "$work/short/$i.mp3"; else cp "$work/short-b.mp3" "$work/short/$i.mp3"; fi
done
# A short file decodes in about 10 ms, the timer's step: go over the list ten times.
mapfile -t short10 < <(repeat10 "$work"/short/*.mp3)
bytes=$(cat "${files[@]}" | wc -c)

# Best processor time (user + system) of $runs runs of a command, in seconds. Processor time rather than
# wall-clock time, so that other work on a shared machine does not blur the comparison.
best() {
  local best_time=
  for _ in $(seq 1 "$runs"); do
    local t
    /usr/bin/time -f "%U %S" -o "$work/time" "$@" >/dev/null 2>&1 || true
    t=$(tail -1 "$work/time" | awk '{print $1 + $2}')
    if [ -z "$best_time" ] || (( $(echo "$t < $best_time" | bc -l) )); then best_time=$t; fi
  done
  echo "$best_time"
}
# Best wall-clock time, for the folder scan that is meant to use every core.
best_wall() {
  local best_time=
  for _ in $(seq 1 "$runs"); do
    local start end t
    start=$(date +%s.%N)
    "$@" >/dev/null 2>&1 || true
    end=$(date +%s.%N)
    t=$(echo "$end - $start" | bc -l)
    if [ -z "$best_time" ] || (( $(echo "$t < $best_time" | bc -l) )); then best_time=$t; fi
  done
  echo "$best_time"
}
ratio() { echo "scale=2; $1 / $2" | bc -l; }
per_file_ms() { echo "scale=1; $1 * 1000 / $count" | bc -l; }

# Every run checks every file: without --fresh, the runs after the first would take the remembered results.
fresh=()
if "$quindle" --help 2>/dev/null | grep -q -- '--fresh'; then fresh=(--fresh); fi
q=("$quindle" "${fresh[@]}")

cat "${files[@]}" >/dev/null  # warm the page cache
echo "Files: $count x $(( bytes / count / 1024 )) KB, $seconds s of audio each"
echo

per_check_ms() { echo "scale=2; $1 * 1000 / ($count * 10)" | bc -l; }
q_struct=$(best "${q[@]}" --check --jobs 1 "${files10[@]}")
mp3val_t=$(best mp3val "${files10[@]}")
q_plain=$(best "${q[@]}" --check --jobs 1 "${plain10[@]}")
mp3val_plain=$(best mp3val "${plain10[@]}")
echo "Structure check, one core, per file:"
echo "  with a LAME tag (quindle reads every byte for the MusicCRC):"
printf "    quindle --check   %8s ms\n" "$(per_check_ms "$q_struct")"
printf "    mp3val            %8s ms\n" "$(per_check_ms "$mp3val_t")"
echo "    quindle / mp3val = $(ratio "$q_struct" "$mp3val_t")   (goal: at most 1.00)"
echo "  without one (header to header only, like mp3val):"
printf "    quindle --check   %8s ms\n" "$(per_check_ms "$q_plain")"
printf "    mp3val            %8s ms\n" "$(per_check_ms "$mp3val_plain")"
echo "    quindle / mp3val = $(ratio "$q_plain" "$mp3val_plain")   (goal: at most 1.00)"
q_gain=$(best "${q[@]}" --check --jobs 1 "${gain10[@]}")
mp3val_gain=$(best mp3val "${gain10[@]}")
echo "  volume changed by mp3gain without an undo record (MusicCRC fails, the gain shift is searched):"
printf "    quindle --check   %8s ms\n" "$(per_check_ms "$q_gain")"
printf "    mp3val            %8s ms\n" "$(per_check_ms "$mp3val_gain")"
echo "    quindle / mp3val = $(ratio "$q_gain" "$mp3val_gain")"
echo

q_deep=$(best "${q[@]}" --check --deep --jobs 1 "${files[@]}")
mpg_t=$(best mpg123 -q -t "${files[@]}")
echo "Full decode, one core, per file:"
printf "  quindle --deep    %8s ms\n" "$(per_file_ms "$q_deep")"
printf "  mpg123 -t         %8s ms\n" "$(per_file_ms "$mpg_t")"
echo "  quindle --deep / mpg123 -t = $(ratio "$q_deep" "$mpg_t")   (goal: at most 1.50)"
q_short=$(best "${q[@]}" --check --deep --jobs 1 "${short10[@]}")
mpg_short=$(best mpg123 -q -t "${short10[@]}")
echo "Full decode of short files ($short_count x $short_seconds s), one core, per file:"
printf "  quindle --deep    %8s ms\n" "$(echo "scale=1; $q_short * 1000 / ($short_count * 10)" | bc -l)"
printf "  mpg123 -t         %8s ms\n" "$(echo "scale=1; $mpg_short * 1000 / ($short_count * 10)" | bc -l)"
echo "  quindle --deep / mpg123 -t = $(ratio "$q_short" "$mpg_short")   (goal: at most 1.50)"
echo

q_one_wall=$(best_wall "${q[@]}" --check --deep --jobs 1 "$work/files")
q_folder=$(best_wall "${q[@]}" --check --deep "$work/files")
echo "Folder with --deep, wall clock: one core $(printf '%.2f' "$q_one_wall") s, all $(nproc) cores $(printf '%.2f' "$q_folder") s"
echo "  speed-up $(ratio "$q_one_wall" "$q_folder")x"
echo

# Memory: what the program allocates must not grow with the file (memory map, streamed decoding). The peak
# resident size also counts the mapped file's pages, which belong to the page cache, so the anonymous part
# (RssAnon) is sampled while the program runs.
cat "${files[@]}" > "$work/long.mp3"
cp "${files[0]}" "$work/one.mp3"
peak_anon() {
  "$@" >/dev/null 2>&1 &
  local pid=$! peak=0 kb
  while kill -0 "$pid" 2>/dev/null; do
    kb=$(awk '/^RssAnon:/ {print $2}' "/proc/$pid/status" 2>/dev/null || echo 0)
    [ -n "$kb" ] && (( kb > peak )) && peak=$kb
    sleep 0.005
  done
  wait "$pid" || true
  echo "$peak"
}
echo "Peak anonymous memory (KB), one file ($(( $(wc -c < "$work/one.mp3") / 1024 )) KB) vs $count of them joined ($(( $(wc -c < "$work/long.mp3") / 1024 )) KB):"
echo "  structure: $(peak_anon "${q[@]}" --check "$work/one.mp3") vs $(peak_anon "${q[@]}" --check "$work/long.mp3")"
echo "  --deep:    $(peak_anon "${q[@]}" --check --deep "$work/one.mp3") vs $(peak_anon "${q[@]}" --check --deep "$work/long.mp3")"
