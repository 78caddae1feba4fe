#!/usr/bin/env bash
# Installs what is missing, builds Harbrook and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHARBROOK_BUILD_TESTS=OFF -DHARBROOK_BUILD_BENCH=OFF
cmake --build build/release --target harbrook
exec build/release/src/harbrook "$@"
