#!/usr/bin/env bash
# Fuzzes the Quindle analyser for a bounded time with libFuzzer under AddressSanitizer and
# UndefinedBehaviorSanitizer. Needs clang (libFuzzer), libmpg123-dev, lame and sox.
#
#   quindle/fuzz/run.sh [SECONDS]      default 120; exits non-zero when an input crashed or hung
#
# The corpus is kept in $QUINDLE_FUZZ_DIR (default: a temporary folder) so a later run can resume.
set -euo pipefail
seconds=${1:-120}
here=$(cd "$(dirname "$0")" && pwd)
core=$here/../core
work=${QUINDLE_FUZZ_DIR:-$(mktemp -d)}
mkdir -p "$work/corpus" "$work/seeds" "$work/artifacts"


echo "Building the fuzz target in $work"
clang++ -std=c++20 -O1 -g -fno-omit-frame-pointer \
  -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$here/.." "$core"/*/*.cpp "$here/fuzz_analyze.cpp" \
  $(pkg-config --cflags --libs libmpg123) -o "$work/fuzz_analyze"

# Seeds: tiny files from the real encoder in the layouts the analyser knows.
if [ -z "$(ls -A "$work/seeds")" ]; then
  (
    cd "$work/seeds"
    sox -n -r 44100 -c 2 s.wav synth 0.4 sine 440 sine 660 2>/dev/null
    lame --quiet -b 32 s.wav cbr.mp3
    lame --quiet -V 6 s.wav vbr.mp3
    lame --quiet -p -b 32 --tt T --ta A --add-id3v2 s.wav crc.mp3
    lame --quiet --resample 22.05 -b 16 s.wav mpeg2.mp3
    lame --quiet --resample 8 -m m -b 8 s.wav mpeg25.mp3
    lame --quiet --freeformat -b 48 s.wav free.mp3
    lame --quiet -t -b 32 s.wav notag.mp3
    if command -v twolame >/dev/null; then twolame --quiet -p -b 64 s.wav layer2.mp2; fi
    rm -f s.wav
  )
fi

# Per input: at most 5 s (a hang), inputs up to 256 KiB, one job per core.
ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1 \
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
"$work/fuzz_analyze" "$work/corpus" "$work/seeds" \
  -dict="$here/mp3.dict" -max_total_time="$seconds" -timeout=5 -max_len=262144 -rss_limit_mb=2048 \
  -artifact_prefix="$work/artifacts/" -print_final_stats=1
