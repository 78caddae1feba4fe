#!/usr/bin/env bash
# Incomplete downloads from every MP3 encoder Debian has, before and after `quindle --repair`: the verdict before,
# the repair's outcome, the verdict after (remembered, and with --fresh), what mp3val and `mpg123 -t` say of the
# repaired file, and whether its decoded audio is the undamaged file's less what is missing. Sources the tests do
# not use: a piece of openttd-openmsx rendered by fluidsynth. Prints a Markdown table.
#
#   quindle/bench/incomplete.sh [PATH-TO-quindle]      # default: build/release/quindle/quindle
#
# Needs: lame ffmpeg shine sox fluidsynth timgm6mb-soundfont mp3val mpg123 openttd-openmsx. KEEP=1 keeps the files.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
quindle=$(realpath "${1:-$here/../../build/release/quindle/quindle}")
work=$(mktemp -d)
[ -n "${KEEP:-}" ] && echo "files in $work" >&2 || trap 'rm -rf "$work"' EXIT
cd "$work"
export XDG_CACHE_HOME="$work/cache"
font=/usr/share/sounds/sf2/TimGM6mb.sf2
band=/usr/share/games/openttd/baseset/openmsx/boogi_marabi_redfarn.mid
fluidsynth -ni -g 0.7 -r 44100 -F band.raw.wav "$font" "$band" >/dev/null 2>&1
sox band.raw.wav -r 44100 -c 2 band.wav trim 5 30 gain -n -1

lame=(lame --quiet --noreplaygain)
ff() { local in=$1 out=$2; shift 2; ffmpeg -nostdin -loglevel error -y -i "$in" "$@" "$out"; }
"${lame[@]}" -b 128 band.wav cbr.mp3
"${lame[@]}" -V 2 band.wav vbr.mp3
"${lame[@]}" --abr 128 band.wav abr.mp3
"${lame[@]}" -t -b 128 band.wav notag.mp3
ff band.wav ffmpeg.mp3 -c:a libmp3lame -q:a 4
ff band.wav shine.mp3 -c:a libshine -b:a 128k
shineenc -b 128 band.wav shineenc.mp3 >/dev/null  # without ffmpeg's Xing header and tag
size() { stat -c %s "$1"; }
pcm() { mpg123 -q --no-gapless -s "$1" 2>/dev/null; }

# Whether the repaired file decodes to the clean one's samples less what is missing: a prefix of them for a
# missing end; for a missing start, their end, after the first two frames (which lack the data and the
# overlap of the frames before them).
same_audio() {
  python3 - "$1" "$2" "$3" <<'PY'
import subprocess, sys
def pcm(f): return subprocess.run(["mpg123", "-q", "--no-gapless", "-s", f], capture_output=True).stdout
clean, mended, where = pcm(sys.argv[1]), pcm(sys.argv[2]), sys.argv[3]
frame = 1152 * 4
if where == "end":
    ok = len(mended) < len(clean) and clean.startswith(mended)
    print("yes, %.2f s missing" % ((len(clean) - len(mended)) / 4 / 44100) if ok else "NO")
else:
    tail = mended[2 * frame:]
    ok = len(tail) > 0 and clean.endswith(tail)
    print("yes after its first 2 frames, %.2f s missing" % ((len(clean) - len(mended)) / 4 / 44100) if ok else "NO")
PY
}
verdict() { "$quindle" --check "$@" 2>/dev/null | cut -c1-10 | tr -d ' ' || true; }

printf '| encoder | damage | before | repair | after | after --fresh | mp3val | mpg123 -t | audio |\n'
printf '| --- | --- | --- | --- | --- | --- | --- | --- | --- |\n'
for enc in cbr vbr abr ffmpeg shine shineenc notag; do
  # 137 bytes past 70%: at a round fraction a CBR file often ends exactly between frames, which a download that
  # stops at an arbitrary byte rarely does.
  n=$(size $enc.mp3); at70=$(( n * 70 / 100 + 137 ))
  mkdir -p "$enc"
  head -c $at70 $enc.mp3 > "$enc/cut.mp3"
  cp $enc.mp3 "$enc/sparse.mp3"; truncate -s $at70 "$enc/sparse.mp3"; truncate -s $n "$enc/sparse.mp3"
  { head -c $at70 $enc.mp3; head -c $(( n - at70 )) /dev/zero; } > "$enc/zeros.mp3"
  # the header of a frame found by chaining: the first 0xFF.. after 40% whose frame is followed by another
  start=$(python3 - $enc.mp3 <<'PY'
import sys
d = open(sys.argv[1], "rb").read()
rates = [0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320]
def length(i):
    if d[i] != 0xFF or d[i + 1] & 0xFE != 0xFA: return 0
    b = d[i + 2] >> 4
    return 144000 * rates[b] // 44100 + ((d[i + 2] >> 1) & 1) if 0 < b < 15 and d[i + 2] >> 2 & 3 == 0 else 0
i = len(d) * 2 // 5
while not (length(i) and length(i + length(i)) and length(i + length(i) + length(i + length(i)))): i += 1
print(i)
PY
)
  tail -c +$(( start + 1 )) $enc.mp3 > "$enc/start-at.mp3"
  tail -c +$(( start + 151 )) $enc.mp3 > "$enc/start-in.mp3"
  for damage in cut zeros sparse start-at start-in; do
    f="$enc/$damage.mp3"
    before=$(verdict --fresh "$f")
    repair=$("$quindle" --repair "$f" 2>/dev/null | cut -c1-10 | tr -d ' ' || true)
    after=$(verdict "$f"); fresh=$(verdict --fresh "$f")
    m=$(mp3val "$f" 2>&1 | grep -E '^(WARNING|ERROR)' | grep -v 'No supported tags' | head -1 | sed -E 's/^[A-Z]+: "[^"]*"[^:]*: //' || true)
    t=$(mpg123 -t "$f" 2>&1 | grep -E '^(Warning|Note|main: |\[src)' | head -1 || true)
    case $damage in start*) where=start ;; *) where=end ;; esac
    printf '| %s | %s | %s | %s | %s | %s | %s | %s | %s |\n' "$enc" "$damage" "$before" "$repair" "$after" "$fresh" \
      "${m:-OK}" "${t:-OK}" "$(same_audio $enc.mp3 "$f" $where)"
  done
done
