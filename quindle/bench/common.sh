# What the benchmark scripts share; sourced, not run.

# Ends the script unless every named tool is on PATH.
need_tools() {  # TOOL...
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null || { echo "missing: $tool (scripts/install-deps.sh installs it)"; exit 1; }
  done
}

# Ends the script unless the quindle program to measure is there.
need_quindle() {  # PATH-TO-quindle
  [ -x "$1" ] || { echo "missing: $1 (build the quindle target first)"; exit 1; }
}

# A stereo 44.1 kHz WAV of SECONDS: real music when abe-data is installed (looped to length), otherwise a
# synthetic mix of plucked notes and pink noise.
make_source() {  # SECONDS OUT.wav
  local music=/usr/share/games/abe/sounds/intro.ogg
  if [ -f "$music" ]; then
    sox "$music" -r 44100 -c 2 "$2" repeat $(( $1 / 80 + 1 )) trim 0 "$1"
  else
    sox -n -r 44100 -c 2 "$2" synth "$1" pluck C3 pluck E4 pinknoise tremolo 3 40 vol 0.4
  fi
}
