#!/usr/bin/env bash
# Runs a test program as the unprivileged user "harbrook-test" when started as root, since root
# ignores file permissions and the permission tests would prove nothing. Started by any other
# user it runs the program as that user. A missing test user is an error, never a silent skip.
set -euo pipefail
program=$1
shift
if [ "$(id -u)" != 0 ]; then
  exec "$program" "$@"
fi
if ! id -u harbrook-test >/dev/null 2>&1; then
  echo "as-test-user: the user harbrook-test does not exist; scripts/test.sh creates it" >&2
  exit 1
fi
# The checkout may sit below a folder the test user cannot enter (/root), so run a copy.
work=$(mktemp -d /tmp/harbrook-unprivileged.XXXXXX)
trap 'rm -rf "$work"' EXIT
cp "$program" "$work/"
chmod -R a+rX "$work"
cd /tmp
HOME=$work setpriv --reuid=harbrook-test --regid=harbrook-test --init-groups "$work/$(basename "$program")" "$@"
