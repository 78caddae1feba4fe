#!/usr/bin/env bash
# Builds the Debian package from a configured build folder (default build/release), checks it with
# lintian (no error, no warning), installs it with apt as a user's machine would, and checks the
# installed program: its files are in place, its desktop entry and AppStream data are valid, the
# quindle command is the very program harbrook carries, and, started the way the desktop menu
# starts it (from another folder, under Xvfb), it opens its window and F1 opens its own help page.
# Removes the package again at the end. Run as root on Debian 12, after scripts/install-deps.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build/release}")

if [ -z "${HARBROOK_PACKAGE_INNER:-}" ]; then
  cmake --build "$build" -j "$(nproc)" --target harbrook harbrook_icon_files harbrook_gzipped_docs
  rm -f "$build"/harbrook_*.deb
  (cd "$build" && cpack -G DEB)
  deb=$(ls "$build"/harbrook_*.deb)
  # What a distribution's archive would say about the package: errors and warnings fail.
  lintian --fail-on error,warning --tag-display-limit 0 "$deb"
  # Manual pages and documents are checked in the package itself: a system may keep them from disk.
  contents=$(dpkg-deb --contents "$deb")
  for file in man/man1/harbrook.1.gz man/man1/quindle.1.gz doc/harbrook/copyright doc/harbrook/changelog.gz; do
    grep -q " \./usr/share/$file\$" <<<"$contents" || { echo "FAIL: the package lacks $file" >&2; exit 1; }
  done
  HARBROOK_CARRIED_SCANNER="$build/src/carried/100"
  export HARBROOK_CARRIED_SCANNER
  # Built as Debian builds its packages (dpkg-buildflags, hardening=+all): fortified, stack-protected, relro
  # and bind-now, position-independent. The window program quindle carries inside itself too. lintian's
  # hardening tags include informational ones, which --fail-on above lets through; none is allowed.
  tags=$(lintian --tag-display-limit 0 -I --show-overrides "$deb" || true)
  if grep -E '^[EWIXP]: .*hardening-' <<<"$tags"; then
    echo "FAIL: lintian finds hardening missing" >&2
    exit 1
  fi
  # Every source was compiled fortified. Debian 12's dpkg-buildflags adds no control-flow protection, so that
  # is not asked for.
  if grep '"command"' "$build/compile_commands.json" | grep -v -e '-D_FORTIFY_SOURCE=2' | grep -q .; then
    echo "FAIL: a source was compiled without -D_FORTIFY_SOURCE=2 (configure an optimised build)" >&2
    exit 1
  fi
  hardening-check --nocfprotection "$HARBROOK_CARRIED_SCANNER" "$build/quindle/embedded/quindle-window" \
    "$build/src/harbrook" ||
    { echo "FAIL: a program of the package lacks a hardening feature" >&2; exit 1; }
  trap 'DEBIAN_FRONTEND=noninteractive apt-get remove -y -qq harbrook >/dev/null 2>&1 || true' EXIT
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$deb"
  HARBROOK_PACKAGE_INNER=1 xvfb-run -a -s "-screen 0 1024x768x24" "$0" "$@"
  echo "PASS: lintian finds nothing to warn about, the programs are hardened; the package installs, starts and finds its help page"
  exit 0
fi

fail() { echo "FAIL: $*" >&2; exit 1; }

desktop_entry=/usr/share/applications/org.example.harbrook.desktop
metainfo=/usr/share/metainfo/org.example.harbrook.metainfo.xml
for file in /usr/bin/harbrook /usr/bin/quindle /usr/share/harbrook/help.html "$desktop_entry" "$metainfo" \
  /usr/share/icons/hicolor/48x48/apps/harbrook.png /usr/share/icons/hicolor/256x256/apps/harbrook.png; do
  dpkg -S "$file" >/dev/null 2>&1 || fail "$file does not belong to the installed package"
  [ -f "$file" ] || fail "$file is missing"
done
desktop-file-validate "$desktop_entry" || fail "the desktop entry is not valid"
appstreamcli validate --no-net "$metainfo" || fail "the AppStream data is not valid"
dpkg -s harbrook | grep -q '^Depends:.*fonts-wine' || fail "the package does not depend on fonts-wine"

# The command line works for users of the package, without a display.
cmp /usr/bin/quindle "$HARBROOK_CARRIED_SCANNER" || fail "/usr/bin/quindle is not the program harbrook carries"
env -u DISPLAY quindle --help | grep -q -- '--check' || fail "quindle --help printed no usage"
[ "$(env -u DISPLAY harbrook --version)" = "Harbrook $(dpkg-query -W -f='${Version}' harbrook)" ] ||
  fail "harbrook --version does not print the package's version"
env -u DISPLAY harbrook --help | grep -q -- '--version' || fail "harbrook --help printed no usage"

work=$(mktemp -d)
pid=
trap 'if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; fi; rm -rf "$work"' EXIT
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config QT_QPA_PLATFORM=xcb
mkdir -p "$XDG_CONFIG_HOME/Harbrook" "$work/downloads" "$work/bin" "$work/elsewhere"
touch "$work/downloads/song.mp3"
printf '[Settings]\nDir=%s/downloads/\n' "$work" >"$XDG_CONFIG_HOME/Harbrook/Harbrook.conf"
# A help page in the current folder must never be the one opened.
echo 'not the help page' >"$work/elsewhere/help.html"

# Stands in for the desktop's default application: records what it was asked to open.
cat >"$work/bin/xdg-open" <<SCRIPT
#!/bin/sh
printf '%s\n' "\$1" >>"$work/opened"
SCRIPT
chmod +x "$work/bin/xdg-open"
export PATH=$work/bin:$PATH

source scripts/x11-helpers.sh

# Started as the menu starts it: the Exec line of the desktop entry, from some other folder.
command=$(sed -n 's/^Exec=//p' "$desktop_entry" | sed 's/ %[a-zA-Z]//g')
(cd "$work/elsewhere" && exec $command) &
pid=$!

main=$(wait_window '^ Harbrook$') || fail "the installed program opened no window titled ' Harbrook'"
sleep 1
xdotool windowfocus --sync "$main" key F1
for _ in $(seq 1 50); do
  [ -s "$work/opened" ] && break
  sleep 0.2
done
[ -s "$work/opened" ] || fail "F1 opened nothing (no 'File Not Found' box is expected either)"
opened=$(head -n 1 "$work/opened")
[ "$opened" = /usr/share/harbrook/help.html ] || fail "F1 opened '$opened' instead of the installed help page"

kill "$pid" 2>/dev/null || true
wait "$pid" 2>/dev/null || true
pid=
