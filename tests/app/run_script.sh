#!/usr/bin/env bash
# scripts/run.sh started by an ordinary user: it asks for root's rights through sudo only to install
# missing packages, and builds and starts Harbrook as that user. The package tools, sudo, cmake and
# the program are stand-ins that note who ran them; started as root, the test runs the script as
# the unprivileged user harbrook-test.
set -euo pipefail
scripts=$1

fail() { echo "FAIL: $*" >&2; exit 1; }
work=$(mktemp -d /tmp/harbrook-run-script.XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/checkout/scripts" "$work/checkout/build/release/src" "$work/bin" "$work/log"
cp "$scripts/run.sh" "$scripts/install-deps.sh" "$work/checkout/scripts/"

# Each stand-in notes its name, the user it ran as and its arguments.
stand_in() {
  printf '#!/bin/sh\necho "%s $(id -un) $*" >> "%s/log/calls"\n%s\n' "$1" "$work" "${2:-}" > "$3"
  chmod +x "$3"
}
stand_in dpkg-query "" "$work/bin/dpkg-query"  # answers nothing: every package is missing
stand_in apt-get "" "$work/bin/apt-get"
stand_in sudo "" "$work/bin/sudo"              # grants nothing, so nothing it was asked runs as root
stand_in cmake "" "$work/bin/cmake"
stand_in harbrook "" "$work/checkout/build/release/src/harbrook"
chmod -R a+rwX "$work"

user=$(id -un)
as_user=()
if [ "$(id -u)" = 0 ]; then
  id -u harbrook-test >/dev/null 2>&1 || fail "the user harbrook-test does not exist; scripts/test.sh creates it"
  user=harbrook-test
  as_user=(setpriv --reuid=harbrook-test --regid=harbrook-test --init-groups)
fi
(cd /tmp && "${as_user[@]}" env PATH="$work/bin:$PATH" HOME="$work" "$work/checkout/scripts/run.sh" --from-test) ||
  fail "run.sh failed: $(cat "$work/log/calls" 2>/dev/null)"

calls=$(cat "$work/log/calls")
grep -qx "sudo $user scripts/install-deps.sh" <<<"$calls" || fail "run.sh did not ask sudo to install: $calls"
grep -q "^apt-get " <<<"$calls" && fail "run.sh ran apt-get itself, without root: $calls"
grep -qx "cmake $user --build build/release --target harbrook" <<<"$calls" || fail "run.sh did not build as $user: $calls"
grep -qx "harbrook $user --from-test" <<<"$calls" || fail "run.sh did not start Harbrook as $user: $calls"
echo PASS
