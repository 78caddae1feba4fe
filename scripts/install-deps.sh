#!/usr/bin/env bash
# Installs, as root on Debian 12, every package that building, running and testing Harbrook needs.
# Packages already present are left alone, so a second run is quick. With --missing it only lists,
# one a line, the packages still to install, and needs no root.
set -euo pipefail

packages=(
  # build
  build-essential cmake ninja-build pkg-config clang
  qt6-base-dev qt6-base-dev-tools libgl-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  # the Quindle scanner: decoding, and tools that make its test files
  libmpg123-dev lame sox mpg123 mp3val id3v2 twolame mp3gain
  # the Quindle scanner: real music (abe-data) and speech (sound-theme-freedesktop) that its tests re-encode
  abe-data sound-theme-freedesktop
  # the Quindle scanner: dance music with a steady beat (tecnoballz-data's modules, rendered by xmp)
  tecnoballz-data xmp
  # the Quindle scanner: a recorded soundtrack with a steady beat (asc-music)
  asc-music
  # the Quindle scanner: rock songs recorded by a band (drascula-music), looped sample for sample in the loop tests
  drascula-music
  # the Quindle scanner: the remembered results' database (libsqlite3), and the sqlite3 tool its benchmark uses
  libsqlite3-dev sqlite3
  # the Quindle scanner: ffmpeg (libmp3lame and libshine), whose MP3s the tests check too
  ffmpeg
  # the Quindle scanner: lossless music rendered from MIDI, and a lossy encoder, for the transcode tests
  fluidsynth timgm6mb-soundfont vorbis-tools
  # the Quindle scanner: speech for the transcode tests' honest files
  espeak-ng
  # the Quindle scanner: tag writers of other projects (APEv2 by mutagen, covers by eyeD3) for verdicts.sh
  python3-mutagen eyed3
  # tests: a virtual X server and a way to drive it, fonts, an XML parser
  xvfb xauth xdotool x11-utils fonts-dejavu-core libxml2-utils
  # tests: reads the clipboard, where the Quindle window's Copy Path puts the paths of its rows
  xclip
  # the font the windows are laid out for (a Tahoma work-alike)
  fonts-wine
  # the Quindle scanner: its tests read from the system calls that a quarantine flushes its record first
  strace
  # the Quindle scanner: quindle/bench/startup.sh reads each process's exact processor time (os.wait4)
  python3
  # opening files with the default application
  xdg-utils
  # packaging: the Debian package's tools, the checks of its desktop entry, AppStream data and policy
  dpkg-dev desktop-file-utils appstream lintian
  # packaging: hardening-check, which scripts/package-test.sh runs on the packaged programs
  devscripts
)

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done

if [ "${1:-}" = --missing ]; then
  ((${#missing[@]})) && printf '%s\n' "${missing[@]}"
  exit 0
fi

if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
