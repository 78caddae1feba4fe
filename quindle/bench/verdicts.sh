#!/usr/bin/env bash
# Quindle's verdicts beside mp3val's and `mpg123 -t`'s, on honest and damaged files from every MP3 encoder
# Debian has (lame in its modes, ffmpeg's libmp3lame and libshine), made from lossless sources that the tests
# do not use: pieces of openttd-openmsx and planetblupi-music-midi rendered by fluidsynth, speech by espeak-ng,
# and a quiet passage. Prints a Markdown table.
#
#   quindle/bench/verdicts.sh [PATH-TO-quindle]      # default: build/release/quindle/quindle
#
# Needs: lame ffmpeg sox fluidsynth timgm6mb-soundfont espeak-ng oggenc mp3val mpg123 openttd-openmsx
# planetblupi-music-midi (apt-get install them). Set KEEP=1 to keep the files.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
quindle=$(realpath "${1:-$here/../../build/release/quindle/quindle}")
work=$(mktemp -d)
[ -n "${KEEP:-}" ] && echo "files in $work" >&2 || trap 'rm -rf "$work"' EXIT
cd "$work"

for tool in lame ffmpeg sox fluidsynth espeak-ng oggenc mp3val mpg123; do
  command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
done
font=/usr/share/sounds/sf2/TimGM6mb.sf2
band=/usr/share/games/openttd/baseset/openmsx/boogi_marabi_redfarn.mid
orchestra=/usr/share/planetblupi/music/music003.mid
for f in "$font" "$band" "$orchestra"; do [ -f "$f" ] || { echo "missing: $f" >&2; exit 1; }; done

# Sources: 30 s each, lossless.
render() { fluidsynth -ni -g 0.7 -r 44100 -F "$2.raw.wav" "$font" "$1" >/dev/null 2>&1 &&
  sox "$2.raw.wav" -r 44100 -c 2 "$2" trim 5 30 gain -n -1 && rm "$2.raw.wav"; }
render "$band" band.wav
render "$orchestra" orchestra.wav
# Words that do not repeat: espeak-ng says the same sentence with the same samples, which is a loop.
espeak-ng -s 150 -w speech.raw.wav "Welcome to the show. Today we talk about old radios, the long winter, \
  how bread rises, why rivers bend, and what the neighbours planted in spring. Our first guest grew up by \
  the sea and builds small boats by hand; the second keeps bees on a city roof. Later, a listener asks \
  whether cats can find their way home across a whole county, and we read letters about lost keys."
sox speech.raw.wav -r 44100 -c 1 speech.wav trim 0 30
sox orchestra.wav quiet.wav gain -n -40

lame=(lame --quiet --noreplaygain)
ff() { local in=$1 out=$2; shift 2; ffmpeg -nostdin -loglevel error -y -i "$in" "$@" "$out"; }
rows=()
honest() { rows+=("$1|$2|honest"); }
damaged() { rows+=("$1|$2|$3"); }

# ---- honest files ----
for b in 8 16 32 48 64 96 128 192 256 320; do "${lame[@]}" -b $b band.wav "lame-b$b.mp3"; honest "lame-b$b.mp3" "lame CBR $b"; done
for v in 0 2 4 5 7 9; do "${lame[@]}" -V $v band.wav "lame-v$v.mp3"; honest "lame-v$v.mp3" "lame -V $v"; done
for v in 0 5 9; do "${lame[@]}" -V $v orchestra.wav "lame-orch-v$v.mp3"; honest "lame-orch-v$v.mp3" "lame -V $v (orchestra)"; done
for a in 64 128 192; do "${lame[@]}" --abr $a band.wav "lame-abr$a.mp3"; honest "lame-abr$a.mp3" "lame ABR $a"; done
for b in 32 40 48 64; do "${lame[@]}" -m m -b $b speech.wav "lame-speech-m$b.mp3"; honest "lame-speech-m$b.mp3" "lame mono $b (speech)"; done
for b in 32 48; do "${lame[@]}" -t -m m -b $b speech.wav "lame-speech-t$b.mp3"; honest "lame-speech-t$b.mp3" "lame -t mono $b (speech)"; done
"${lame[@]}" -m m -V 9 speech.wav lame-speech-v9.mp3; honest lame-speech-v9.mp3 "lame mono -V 9 (speech)"
"${lame[@]}" -t -b 128 band.wav lame-t128.mp3; honest lame-t128.mp3 "lame -t CBR 128"
"${lame[@]}" --resample 22.05 -b 64 band.wav lame-mpeg2.mp3; honest lame-mpeg2.mp3 "lame MPEG-2 22.05 kHz 64"
"${lame[@]}" --resample 11.025 -m m -b 24 speech.wav lame-mpeg25.mp3; honest lame-mpeg25.mp3 "lame MPEG-2.5 11 kHz mono 24"
"${lame[@]}" -V 2 quiet.wav lame-quiet-v2.mp3; honest lame-quiet-v2.mp3 "lame -V 2 (quiet, -40 dB)"
for b in 32 64 128 192 320; do ff band.wav "ff-b$b.mp3" -c:a libmp3lame -b:a ${b}k; honest "ff-b$b.mp3" "ffmpeg libmp3lame $b"; done
for q in 0 4 9; do ff band.wav "ff-q$q.mp3" -c:a libmp3lame -q:a $q; honest "ff-q$q.mp3" "ffmpeg libmp3lame -q:a $q"; done
for b in 32 48 64; do ff speech.wav "ff-speech-m$b.mp3" -c:a libmp3lame -b:a ${b}k; honest "ff-speech-m$b.mp3" "ffmpeg mono $b (speech)"; done
ff speech.wav ff-speech-q9.mp3 -c:a libmp3lame -q:a 9; honest ff-speech-q9.mp3 "ffmpeg mono -q:a 9 (speech)"
ff band.wav ff-22k.mp3 -ar 22050 -c:a libmp3lame -b:a 64k; honest ff-22k.mp3 "ffmpeg 22.05 kHz 64"
ff speech.wav ff-speech-22k.mp3 -ar 22050 -c:a libmp3lame -b:a 32k; honest ff-speech-22k.mp3 "ffmpeg 22.05 kHz mono 32 (speech)"
for b in 64 128 192 320; do ff band.wav "shine-b$b.mp3" -c:a libshine -b:a ${b}k; honest "shine-b$b.mp3" "libshine $b"; done
ff speech.wav shine-speech-m64.mp3 -c:a libshine -b:a 64k; honest shine-speech-m64.mp3 "libshine mono 64 (speech)"

# ---- damaged and fake files ----
size() { stat -c %s "$1"; }
head -c $(( $(size lame-v0.mp3) * 2 / 3 )) lame-v0.mp3 > cut.mp3
damaged cut.mp3 "lame -V 0, cut at two thirds" "incomplete download"
# Audio missing at an edge only (INCOMPLETE): cut ends with and without the encoder's record, zero-filled and
# sparse tails (a download into a file made at full size), and streams cut at the start at and inside a frame.
cut_at() { head -c $(( $(size "$1") * $2 / 100 )) "$1" > "$3"; }
zero_tail() { cp "$1" "$3"; truncate -s $(( $(size "$1") * $2 / 100 )) "$3"; truncate -s "$(size "$1")" "$3"; }
for src in lame-b128 lame-v2 lame-abr128 ff-q4 shine-b128 lame-t128; do
  cut_at "$src.mp3" 70 "$src-cut70.mp3"; damaged "$src-cut70.mp3" "$src, cut at 70%" "end missing"
  zero_tail "$src.mp3" 70 "$src-sparse70.mp3"; damaged "$src-sparse70.mp3" "$src, a hole from 70% to its end" "end missing"
  cp "$src-sparse70.mp3" "$src-zeros70.mp3"
  dd if=/dev/zero of="$src-zeros70.mp3" bs=1 seek=$(( $(size "$src.mp3") * 70 / 100 )) \
    count=$(( $(size "$src.mp3") - $(size "$src.mp3") * 70 / 100 )) conv=notrunc status=none
  damaged "$src-zeros70.mp3" "$src, zeros from 70% to its end" "end missing"
done
# The start cut off: from the 200th frame's header (found by its sync word after 40%), and 150 bytes into it.
for src in lame-b128 lame-t128 ff-q4; do
  at=$(python3 -c 'import sys; d=open(sys.argv[1],"rb").read(); print(d.index(b"\xff\xfb", len(d)*2//5))' "$src.mp3")
  tail -c +$(( at + 1 )) "$src.mp3" > "$src-start-at.mp3"; damaged "$src-start-at.mp3" "$src, start cut at a frame" "start missing"
  tail -c +$(( at + 151 )) "$src.mp3" > "$src-start-in.mp3"; damaged "$src-start-in.mp3" "$src, start cut inside a frame" "start missing"
done
cp ff-b128.mp3 flipped.mp3; printf '\x55\xAA\x55\xAA' | dd of=flipped.mp3 bs=1 seek=$(( $(size ff-b128.mp3) / 2 )) conv=notrunc status=none
damaged flipped.mp3 "ffmpeg 128, 4 bytes changed" "bit errors"
{ head -c 200000 lame-b192.mp3; head -c 3000 /dev/urandom; tail -c +200001 lame-b192.mp3; } > junk.mp3
damaged junk.mp3 "lame 192, 3000 random bytes inserted" "garbage between frames"
"${lame[@]}" --decode lame-b128.mp3 d128.wav; "${lame[@]}" -b 320 d128.wav t128-320.mp3
damaged t128-320.mp3 "lame 128 -> lame 320" "transcode"
ff d128.wav t128-ffv0.mp3 -c:a libmp3lame -q:a 0; damaged t128-ffv0.mp3 "lame 128 -> ffmpeg -q:a 0" "transcode"
"${lame[@]}" -V 0 d128.wav t128-v0.mp3; damaged t128-v0.mp3 "lame 128 -> lame -V 0" "transcode"
"${lame[@]}" --decode lame-b96.mp3 d96.wav; "${lame[@]}" --resample 44.1 -b 320 d96.wav t96-320.mp3
damaged t96-320.mp3 "lame 96 (32 kHz) -> lame 320" "transcode"
"${lame[@]}" --decode lame-v7.mp3 dv7.wav; "${lame[@]}" --resample 44.1 -V 0 dv7.wav tv7-v0.mp3
damaged tv7-v0.mp3 "lame -V 7 (32 kHz) -> lame -V 0" "transcode"
oggenc -Q -q 2 band.wav -o q2.ogg && sox q2.ogg dq2.wav && "${lame[@]}" --abr 256 dq2.wav tq2-abr.mp3
damaged tq2-abr.mp3 "Ogg q2 -> lame ABR 256" "transcode"
ff shine-b128.mp3 tshine-320.mp3 -c:a libmp3lame -b:a 320k; damaged tshine-320.mp3 "libshine 128 -> ffmpeg 320" "transcode"
sox orchestra.wav loop.wav trim 10 6 repeat 14 && "${lame[@]}" -V 2 loop.wav loop.mp3
damaged loop.mp3 "6 s of the orchestra looped 15 times, lame -V 2" "loop"

printf '| file | made with | truth | Quindle --deep | mp3val | mpg123 -t |\n| --- | --- | --- | --- | --- | --- |\n'
for row in "${rows[@]}"; do
  IFS='|' read -r file how truth <<<"$row"
  q=$({ "$quindle" --check --deep --json "$file" || true; } | python3 -c '
import json, sys
r = json.loads(sys.stdin.readline())
kinds = sorted({f["kind"] for f in r["findings"] if f["severity"] != "info"})
print(r["verdict"] + (" (" + ", ".join(kinds) + ")" if kinds else ""))')
  m=$(mp3val "$file" 2>&1 | grep -E '^(WARNING|ERROR)' | grep -v 'No supported tags in the file' | sed -E 's/^(WARNING|ERROR): "[^"]*"( \(offset 0x[0-9a-f]+\))?: //' |
      sort -u | head -2 | paste -sd ';' || true)
  # mpg123 exits 0 whatever it meets; what it found is in its warnings, notes and errors.
  t=$(mpg123 -t "$file" 2>&1 | grep -E '^(Warning|Note|main: |\[src)' | grep -v 'Trying to resync' |
      sed -E 's/^\[[^]]*\] //; s/^main: \[[^]]*\] //' | head -2 | paste -sd ';' || true)
  printf '| %s | %s | %s | %s | %s | %s |\n' "$file" "$how" "$truth" "$q" "${m:-OK}" "${t:-OK}"
done
