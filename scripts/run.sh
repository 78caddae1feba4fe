#!/usr/bin/env bash
# Installs what is missing, builds Harbrook and starts it, as the user who runs this script. Root's
# rights are asked for (through sudo) only when packages are missing; the build and the program run
# as that user, so Help, Open File and Open List reach the user's own desktop and browser, which
# refuse to start as root. Started with sudo, it installs as root and builds and runs as the user
# who called sudo.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "$(id -u)" -eq 0 ]; then
  scripts/install-deps.sh
  if [ -n "${SUDO_USER:-}" ] && [ "$SUDO_USER" != root ]; then
    exec sudo -u "$SUDO_USER" --preserve-env=DISPLAY,XAUTHORITY,WAYLAND_DISPLAY,XDG_RUNTIME_DIR,DBUS_SESSION_BUS_ADDRESS \
      -H "$PWD/scripts/run.sh" "$@"
  fi
  echo "run.sh: Harbrook runs as root here; web browsers may refuse to open Help and files." >&2
elif [ -n "$(scripts/install-deps.sh --missing)" ]; then
  echo "run.sh: installing the packages Harbrook needs asks for root's rights:" >&2
  sudo scripts/install-deps.sh
fi

cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHARBROOK_BUILD_TESTS=OFF -DHARBROOK_BUILD_BENCH=OFF
cmake --build build/release --target harbrook
exec build/release/src/harbrook "$@"
