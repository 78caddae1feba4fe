#!/usr/bin/env bash
# The loop check on music like a user's: band and game recordings that the tests do not use, whole (honest) and
# with a stretch of them repeated to about three minutes (looped decoys), through several encoders and modes.
# Prints one line per file and a Markdown table: decoys caught and honest songs flagged, per source package,
# stretch length and encoder mode, for each quindle given (e.g. an older build beside a newer one).
#
#   quindle/bench/loops.sh QUINDLE [QUINDLE...]
#
# Sources, each skipped with a message when its Debian package is absent:
#   fretsonfire-songs-sectoid  band songs in stems (song + guitar), mixed here
#   nexuiz-music               electronic and rock game tracks (in a zip, music.pk3)
#   hyperrogue-music           orchestral and acoustic game tracks
# Needs lame, ffmpeg, sox, shineenc, unzip. Set KEEP=1 to keep the files (their folder is printed), WORK=FOLDER
# to check the files kept by an earlier run again instead of making them, DECOY_SONGS (default 3) for the songs
# of each package that are looped.
set -euo pipefail
[ $# -ge 1 ] || { echo "usage: $0 QUINDLE [QUINDLE...]" >&2; exit 1; }
here=$(cd "$(dirname "$0")" && pwd)
. "$here/common.sh"
need_tools lame ffmpeg sox shineenc unzip
quindles=()
for q in "$@"; do need_quindle "$q"; quindles+=("$(realpath "$q")"); done
export SOX_OPTS=-V1
if [ -n "${WORK:-}" ]; then
  work=$(realpath "$WORK")
else
  work=$(mktemp -d)
  [ -n "${KEEP:-}" ] && echo "files in $work" >&2 || trap 'rm -rf "$work"' EXIT
fi
decoy_songs=${DECOY_SONGS:-3}
mkdir -p "$work/src" "$work/mp3"

# ---- sources: 44.1 kHz stereo WAVs named PACKAGE~SONG.wav ----
if [ -z "${WORK:-}" ]; then
sectoid=/usr/share/games/fretsonfire/data/songs/sectoid
if [ -d "$sectoid" ]; then
  for d in "$sectoid"/*/; do
    name=$(basename "$d" | tr ' ' '_')
    stems=("$d"song.ogg)
    [ -f "$d/guitar.ogg" ] && stems+=("$d/guitar.ogg")
    if [ ${#stems[@]} -gt 1 ]; then sox -m "${stems[@]}" -r 44100 -c 2 "$work/src/sectoid~$name.wav" gain -n -1
    else sox "${stems[0]}" -r 44100 -c 2 "$work/src/sectoid~$name.wav" gain -n -1; fi
  done
else
  echo "skipped: fretsonfire-songs-sectoid is not installed" >&2
fi
nexuiz=/usr/share/games/nexuiz/data/music.pk3
if [ -f "$nexuiz" ]; then
  unzip -q -o "$nexuiz" '*.ogg' -d "$work/nexuiz"
  for f in "$work"/nexuiz/sound/cdtracks/*.ogg; do
    # thunder.ogg is a 10 s sound effect, not a song
    [ "$(soxi -D "$f" | cut -d. -f1)" -ge 30 ] || continue
    sox "$f" -r 44100 -c 2 "$work/src/nexuiz~$(basename "$f" .ogg).wav"
  done
  rm -rf "$work/nexuiz"
else
  echo "skipped: nexuiz-music is not installed" >&2
fi
hyperrogue=/usr/share/hyperrogue/music
if [ -d "$hyperrogue" ]; then
  for f in "$hyperrogue"/*.ogg; do sox "$f" -r 44100 -c 2 "$work/src/hyperrogue~$(basename "$f" .ogg).wav"; done
else
  echo "skipped: hyperrogue-music is not installed" >&2
fi
fi
sources=("$work"/src/*.wav)
[ -f "${sources[0]}" ] || { echo "no source package is installed: nothing to measure" >&2; exit 0; }

# ---- encoders and modes ----
modes=("lame-V2" "lame-b128" "lame-abr160" "lame-V5" "ffmpeg-q4" "ffmpeg-b320" "shine-b192" "lame-b320")
encode() {  # MODE IN.wav OUT.mp3
  case $1 in
    lame-V2) lame --quiet -V 2 "$2" "$3" ;;
    lame-V5) lame --quiet -V 5 "$2" "$3" ;;
    lame-b128) lame --quiet -b 128 "$2" "$3" ;;
    lame-b320) lame --quiet -b 320 "$2" "$3" ;;
    lame-abr160) lame --quiet --abr 160 "$2" "$3" ;;
    ffmpeg-q4) ffmpeg -nostdin -loglevel error -y -i "$2" -c:a libmp3lame -q:a 4 "$3" ;;
    ffmpeg-b320) ffmpeg -nostdin -loglevel error -y -i "$2" -c:a libmp3lame -b:a 320k "$3" ;;
    shine-b192) shineenc -q -b 192 "$2" "$3" >/dev/null ;;
  esac
}

# A decoy: LENGTH seconds from START repeated to about 180 s. Kinds: plain (the same samples again), messy (each
# repeat starts up to 4 ms off, 1.5 dB louder or softer, with 10 ms fades at its ends), intro (15 s of the song,
# then the loop), fade (the loop, fading out over its last 12 s).
make_decoy() {  # IN.wav START LENGTH KIND OUT.wav
  local in=$1 start=$2 length=$3 kind=$4 out=$5 dir
  local count=$(( (180 + length - 1) / length ))
  dir=$(mktemp -d "$work/decoy.XXXX")
  case $kind in
    plain|fade)
      sox "$in" "$dir/loop.wav" trim "$start" "$length" repeat $(( count - 1 ))
      if [ "$kind" = fade ]; then sox "$dir/loop.wav" "$out" fade t 0 -0 12; else mv "$dir/loop.wav" "$out"; fi ;;
    intro)
      sox "$in" "$dir/a.wav" trim 0 15
      sox "$in" "$dir/b.wav" trim "$start" "$length" repeat $(( (165 + length - 1) / length - 1 ))
      sox "$dir/a.wav" "$dir/b.wav" "$out" ;;
    messy)
      local parts=() k
      for k in $(seq 1 "$count"); do
        local jitter gain
        jitter=$(awk -v k="$k" 'BEGIN { srand(k * 7 + 3); printf "%.4f", rand() * 0.004 }')
        gain=$(awk -v k="$k" 'BEGIN { srand(k * 11 + 5); printf "%.2f", rand() * 3 - 1.5 }')
        sox "$in" "$dir/p$k.wav" trim "$(awk -v s="$start" -v j="$jitter" 'BEGIN { print s + j }')" "$length" \
          gain "$gain" fade t 0.01 -0 0.01
        parts+=("$dir/p$k.wav")
      done
      sox "${parts[@]}" "$out" ;;
  esac
  rm -rf "$dir"
}

lengths=(4 6 10 15 25 30)
kinds=(plain messy intro fade)
jobs=()
i=0
declare -A taken
for src in "${sources[@]}"; do
  base=$(basename "$src" .wav)
  package=${base%%~*}
  # Honest: every whole song, at lame -V 2 (the mode a band's song was called a loop in) and one other mode.
  jobs+=("honest|$package|whole|lame-V2|$src|$base.lame-V2.mp3")
  other=${modes[$(( 1 + i % (${#modes[@]} - 1) ))]}
  jobs+=("honest|$package|whole|$other|$src|$base.$other.mp3")
  # Decoys from the first few songs of each package, every stretch length, rotating modes, kinds and starts.
  n=${taken[$package]:-0}
  taken[$package]=$(( n + 1 ))
  if [ "$n" -lt "$decoy_songs" ]; then
    duration=$(soxi -D "$src" | cut -d. -f1)
    for j in "${!lengths[@]}"; do
      len=${lengths[$j]}
      mode=${modes[$(( (i + j) % ${#modes[@]} ))]}
      kind=${kinds[$(( (n + j) % ${#kinds[@]} ))]}
      start=$(( (duration - len) * (j % 3 + 1) / 4 ))
      jobs+=("decoy|$package|${len}s $kind|$mode|$src|$base.loop$len-$kind-at$start.$mode.mp3|$start|$len|$kind")
    done
  fi
  i=$(( i + 1 ))
done

make_one() {
  IFS='|' read -r what package _ mode src out start len kind <<<"$1"
  [ -f "$work/mp3/$out" ] && return
  if [ "$what" = decoy ]; then
    local wav="$work/mp3/$out.wav"
    make_decoy "$src" "$start" "$len" "$kind" "$wav"
    encode "$mode" "$wav" "$work/mp3/$out"
    rm -f "$wav"
  else
    encode "$mode" "$src" "$work/mp3/$out"
  fi
}
export -f make_one make_decoy encode
export work
echo "Making ${#jobs[@]} files in $work/mp3 ..." >&2
printf '%s\n' "${jobs[@]}" | xargs -P 2 -I{} bash -c 'make_one "$1"' _ {}

# ---- checks ----
export XDG_CACHE_HOME="$work/cache"
results=()
for q in "${quindles[@]}"; do
  out="$work/verdicts.$(( ${#results[@]} ))"
  "$q" --check --deep --fresh --jobs 2 "$work/mp3" >"$out" 2>/dev/null || true
  results+=("$out")
done

# A file is flagged when its verdict is FAKE for a loop (a finding that names a repeating stretch).
flagged() {  # VERDICTS FILE-NAME
  grep -F "$2" "$1" | grep -q "stretch repeats" && echo 1 || echo 0
}
echo
echo "Per file (1 = called a loop), one column per quindle:"
for job in "${jobs[@]}"; do
  IFS='|' read -r what package group mode _ out _ <<<"$job"
  line="$what $out"
  for r in "${results[@]}"; do line+=" $(flagged "$r" "$out")"; done
  echo "$line"
done
echo
header="| files | package | stretch | mode |"
rule="|---|---|---|---|"
for q in "${quindles[@]}"; do header+=" called a loop: $q |"; rule+="---|"; done
echo "$header"
echo "$rule"
declare -A count
declare -A hit
keys=()
for job in "${jobs[@]}"; do
  IFS='|' read -r what package group mode _ out _ <<<"$job"
  length=${group%% *}
  key="$what|$package|$length|$mode"
  [ -n "${count[$key]:-}" ] || { keys+=("$key"); count[$key]=0; }
  count[$key]=$(( count[$key] + 1 ))
  for r in "${!results[@]}"; do
    hit[$key.$r]=$(( ${hit[$key.$r]:-0} + $(flagged "${results[$r]}" "$out") ))
  done
done
for key in $(printf '%s\n' "${keys[@]}" | sort -t'|' -k1,1 -k2,2 -k3,3n -k4,4); do
  IFS='|' read -r what package length mode <<<"$key"
  line="| $what | $package | $length | $mode |"
  for r in "${!results[@]}"; do line+=" ${hit[$key.$r]}/${count[$key]} |"; done
  echo "$line"
done
