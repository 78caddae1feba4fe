#!/usr/bin/env bash
# Takes the README's screenshots on a virtual X server: the main window on a small sample download
# folder, and the About window opened from Help > About. Writes docs/main-window.png and
# docs/about-window.png. Usage: scripts/screenshots.sh [path to the harbrook program]
set -euo pipefail
cd "$(dirname "$0")/.."
harbrook=$(realpath "${1:-build/release/src/harbrook}")
docs=$(realpath docs)

if ! command -v import >/dev/null 2>&1; then
  # ImageMagick's import takes the pictures; only this script needs it.
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends imagemagick
fi

if [ -z "${HARBROOK_SHOTS_INNER:-}" ]; then
  export HARBROOK_SHOTS_INNER=1
  exec xvfb-run -a -s "-screen 0 1024x768x24" "$0" "$harbrook"
fi

work=$(mktemp -d)
pid=
trap 'if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; fi; rm -rf "$work"' EXIT
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config QT_QPA_PLATFORM=xcb
mkdir -p "$XDG_CONFIG_HOME/Harbrook" "$work/Downloads"
printf '[Settings]\nDir=%s/Downloads/\n' "$work" >"$XDG_CONFIG_HOME/Harbrook/Harbrook.conf"
for name in "Blue Harbour - Morning Tide.mp3" "Blue Harbour - Lighthouse (Live at the Old Pier, Extended Festival Version 2004).mp3" \
  "Brookside Trio - 01 - Stepping Stones.mp3" "Brookside Trio - 02 - Mill Race.mp3" \
  "Brookside Trio - 03 - Under the Willow Bridge.mp3" "Cover Art.jpg" "Field Recordings - Rain on the Estuary.ogg" \
  "Kestrel Lane - Paper Boats.mp3" "Kestrel Lane - Paper Boats (Acoustic).mp3" "README.txt" \
  "The Quayside Band - Harbour Lights.mp3" "Tide Tables.pdf" "incomplete download.dat"; do
  head -c $((RANDOM * 40)) /dev/zero >"$work/Downloads/$name"
done

source scripts/x11-helpers.sh

"$harbrook" &
pid=$!
main=$(wait_window '^ Harbrook$') || { echo "no main window" >&2; exit 1; }
sleep 1.5
import -window "$main" "$docs/main-window.png"

xdotool windowfocus --sync "$main" key alt+h
sleep 0.5
xdotool key a
about=$(wait_window '^About$') || { echo "Help > About opened no window" >&2; exit 1; }
sleep 1
import -window "$about" "$docs/about-window.png"
echo "written: $docs/main-window.png $docs/about-window.png"
