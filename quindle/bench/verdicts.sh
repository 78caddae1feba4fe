#!/usr/bin/env bash
# Quindle's verdicts beside mp3val's and `mpg123 -t`'s, on honest and damaged files from every MP3 encoder
# Debian has (lame in its modes, ffmpeg's libmp3lame and libshine), made from lossless sources that the tests
# do not use: pieces of openttd-openmsx and planetblupi-music-midi rendered by fluidsynth, speech by espeak-ng,
# and a quiet passage. Prints a Markdown table.
#
#   quindle/bench/verdicts.sh [PATH-TO-quindle]      # default: build/release/quindle/quindle
#
# Needs: lame ffmpeg sox fluidsynth timgm6mb-soundfont espeak-ng oggenc mp3val mpg123 openttd-openmsx
# planetblupi-music-midi id3v2 eyed3 python3-mutagen (apt-get install them). Set KEEP=1 to keep the files.
#
# A second table follows for tags at the end in every order and covers of 1 to 10 MB: the verdict before,
# what `quindle --repair` did, the verdict after, and whether the file came out byte for byte as it was before
# the junk (every tag kept).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
quindle=$(realpath "${1:-$here/../../build/release/quindle/quindle}")
work=$(mktemp -d)
[ -n "${KEEP:-}" ] && echo "files in $work" >&2 || trap 'rm -rf "$work"' EXIT
cd "$work"

for tool in lame ffmpeg sox fluidsynth espeak-ng oggenc mp3val mpg123 id3v2 eyeD3; do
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

# ---- tags at the end in the orders tools leave them, and large covers ----
# Debian's own python3, which has python3-mutagen; mutagen appends its APEv2 tag (with header) after an ID3v1 tag.
ape() { /usr/bin/python3 -c 'import sys; from mutagen.apev2 import APEv2; t = APEv2(); t["Title"] = "Song"; t["Artist"] = "Band"; t.save(sys.argv[1])' "$1"; }
lyrics3v2() { local body="LYRICSBEGININD0000211EAL00010Some words"; printf '%s%06dLYRICS200' "$body" ${#body}; }
tagrows=()
tagged() { honest "$1" "$2"; tagrows+=("$1|$2|"); }
cp lame-v2.mp3 tags-v1-ape.mp3; id3v2 -1 -t Title -a Band tags-v1-ape.mp3; ape tags-v1-ape.mp3
tagged tags-v1-ape.mp3 "lame -V 2, ID3v1 (id3v2 -1), then APEv2 (mutagen)"
cp ff-b128.mp3 tags-ape-v1.mp3; ape tags-ape-v1.mp3; id3v2 -1 -t Title -a Band tags-ape-v1.mp3
tagged tags-ape-v1.mp3 "ffmpeg 128, APEv2 (mutagen), then ID3v1 (id3v2 -1)"
cp shine-b128.mp3 tags-lyr.mp3; id3v2 -1 -t Title tags-lyr.mp3
{ head -c -128 tags-lyr.mp3; lyrics3v2; tail -c 128 tags-lyr.mp3; } > tags-lyr-v1.mp3; ape tags-lyr-v1.mp3; rm tags-lyr.mp3
tagged tags-lyr-v1.mp3 "libshine 128, Lyrics3v2, ID3v1, then APEv2"
cp lame-abr128.mp3 tags-v2-v1-ape.mp3; id3v2 -t Title -a Band tags-v2-v1-ape.mp3; ape tags-v2-v1-ape.mp3
tagged tags-v2-v1-ape.mp3 "lame ABR 128, ID3v2 and ID3v1 (id3v2), then APEv2 (mutagen)"
for f in tags-v1-ape tags-ape-v1 tags-lyr-v1; do
  { cat $f.mp3; head -c 700 /dev/urandom; } > $f-junk.mp3; damaged $f-junk.mp3 "$f.mp3 and 700 random bytes" "junk after the tags"
  tagrows+=("$f-junk.mp3|$f.mp3 and 700 random bytes|$f.mp3")
done
# Pictures of random pixels (they hardly compress), made by ffmpeg and put in by eyeD3 as the front cover.
picture() { ffmpeg -nostdin -loglevel error -y -f lavfi -i "nullsrc=s=$2x$2,geq=r='random(1)*255':g='random(2)*255':b='random(3)*255'" \
  -frames:v 1 "${@:3}" "$1"; }
picture cover1.png 830 -pix_fmt rgb24; picture cover10.png 2600 -pix_fmt rgb24
picture cover4.jpg 2310 -q:v 1 -pix_fmt yuvj444p; picture cover2.jpg 1650 -q:v 1 -pix_fmt yuvj444p
for c in cover1.png cover2.jpg cover4.jpg cover10.png; do
  for src in lame-v2 shine-b128; do
    out="$src-${c%.*}.mp3"; cp $src.mp3 "$out"; eyeD3 -Q --add-image "$c:FRONT_COVER" "$out" >/dev/null 2>&1
    tagged "$out" "$src.mp3 (30 s) with a $(( $(stat -c %s $c) / 1000 )) KB ${c##*.} cover (eyeD3)"
  done
done
out=lame-v2-cover4-junk.mp3; { cat lame-v2-cover4.mp3; head -c 500 /dev/urandom; } > $out
damaged $out "lame-v2-cover4.mp3 and 500 random bytes" "junk after the audio"; tagrows+=("$out|lame-v2-cover4.mp3 and 500 random bytes|lame-v2-cover4.mp3")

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

# Tags and covers through --repair: a file with junk must come out as it was before the junk, byte for byte; an
# honest one must be left alone.
verdict() { { "$quindle" --check --deep --fresh "$1" || true; } | cut -c1-10 | tr -d ' '; }
printf '\n| file | made with | verdict before | --repair | verdict after | every tag byte for byte |\n| --- | --- | --- | --- | --- | --- |\n'
for row in "${tagrows[@]}"; do
  IFS='|' read -r file how clean <<<"$row"
  before=$(verdict "$file"); cp "$file" "r-$file"
  outcome=$({ "$quindle" --repair "r-$file" || true; } | cut -c1-10 | tr -d ' ')
  after=$(verdict "r-$file")
  if cmp -s "r-$file" "${clean:-$file}"; then same=yes; else same=NO; fi
  printf '| %s | %s | %s | %s | %s | %s |\n' "$file" "$how" "$before" "$outcome" "$after" "$same"
done
