#!/usr/bin/env bash
# Installs what is missing, builds Harbrook twice (optimised, and with AddressSanitizer and
# UndefinedBehaviorSanitizer), with warnings as errors, and runs the whole test suite on both builds.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

# Root ignores file permissions, so the tests of read-only files run as this unprivileged user.
if [ "$(id -u)" = 0 ] && ! id -u harbrook-test >/dev/null 2>&1; then
  useradd --system --user-group --no-create-home --shell /usr/sbin/nologin harbrook-test
fi

export QT_QPA_PLATFORM=offscreen
jobs=$(nproc)

cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHARBROOK_WERROR=ON
cmake --build build/release -j "$jobs"
ctest --test-dir build/release --output-on-failure -j "$jobs"

cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DHARBROOK_SANITIZE=ON -DHARBROOK_BUILD_BENCH=OFF \
  -DHARBROOK_WERROR=ON
cmake --build build/asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=0 ctest --test-dir build/asan --output-on-failure -j "$jobs"

# The MP3 analyser must survive any input: a bounded libFuzzer run under ASan+UBSan.
quindle/fuzz/run.sh 100

# The Debian package: built from the optimised build, installed with apt, started under Xvfb.
scripts/package-test.sh build/release
