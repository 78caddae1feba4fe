#!/usr/bin/env bash
# The remembered results when another program gets in the way, measured on the real program:
#   locked    another connection holds the database in exclusive locking mode (a sqlite3 shell that read it),
#             or sits inside BEGIN EXCLUSIVE (a backup tool): the wall time of a one-file `--check --fresh`, of a
#             30-file `--check --deep --fresh`, and how late a `--watch` reports 5 files that land one by one
#   linked    results.sqlite3, or the cache's quindle folder, is a symbolic link to another program's database or
#             folder: what the link's target looks like after a check
#   seconds   a file system with whole-second times (ext2 with 128-byte inodes, loop-mounted; needs root): a file
#             written, checked and partly overwritten within one second, then checked again (3 rounds that fit
#             in one second)
# Each run is cut off after LIMIT seconds (default 300), and then said to have taken at least that.
#
#   quindle/bench/store_faults.sh [PATH-TO-quindle] [locked|linked|seconds|all]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
quindle=${1:-$here/../../build/release/quindle/quindle}
what=${2:-all}
limit=${LIMIT:-300}
work=$(mktemp -d)
mounted=
trap '[ -n "$mounted" ] && umount "$mounted"; rm -rf "$work"' EXIT
. "$here/common.sh"
need_tools lame sox sqlite3 python3
need_quindle "$quindle"
quindle=$(realpath "$quindle")

make_source 10 "$work/src.wav"
lame --quiet -V 2 "$work/src.wav" "$work/song.mp3"
mkdir -p "$work/music"
for i in $(seq -w 1 30); do cp "$work/song.mp3" "$work/music/song$i.mp3"; done
export XDG_CACHE_HOME=$work/cache

python3 - "$quindle" "$what" "$limit" "$work" <<'PY'
import os, shutil, sqlite3, subprocess, sys, threading, time
quindle, what, limit, work = sys.argv[1], sys.argv[2], float(sys.argv[3]), sys.argv[4]
music = os.path.join(work, "music")
database = os.path.join(work, "cache", "quindle", "results.sqlite3")
files = sorted(os.path.join(music, name) for name in os.listdir(music))

def timed(arguments):
    """Wall seconds of one run (or '>= LIMIT'), its output lines and its stderr."""
    start = time.monotonic()
    try:
        ran = subprocess.run([quindle, *arguments], capture_output=True, timeout=limit)
        seconds = f"{time.monotonic() - start:7.2f} s"
        return seconds, ran.stdout.decode(errors="replace").splitlines(), ran.stderr.decode(errors="replace")
    except subprocess.TimeoutExpired as cut:
        out = (cut.stdout or b"").decode(errors="replace").splitlines()
        return f">= {limit:.0f} s (cut off)", out, (cut.stderr or b"").decode(errors="replace")

def holder(mode):
    """A second connection holding the database the way `mode` says; closed by the caller."""
    connection = sqlite3.connect(database, isolation_level=None, timeout=0)
    if mode == "exclusive locking mode":
        connection.execute("PRAGMA locking_mode=EXCLUSIVE")
        connection.execute("SELECT count(*) FROM results").fetchall()
    else:
        connection.execute("BEGIN EXCLUSIVE")
    return connection

def watch_latency(count=5):
    folder = os.path.join(work, "landing")
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    watch = subprocess.Popen([quindle, "--watch", folder], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if b"watching" not in watch.stderr.readline():
        watch.kill()
        return "the watch did not start"
    arrived = {}
    def read():
        for line in watch.stdout:
            arrived.setdefault(line.decode(errors="replace")[11:].split(" - ")[0].strip(), time.monotonic())
    threading.Thread(target=read, daemon=True).start()
    landed = {}
    song = open(os.path.join(work, "song.mp3"), "rb").read()
    for i in range(count):
        final = os.path.join(folder, f"landed{i}.mp3")
        with open(final + ".part", "wb") as out:
            out.write(song)
        os.rename(final + ".part", final)
        landed[final] = time.monotonic()
        time.sleep(1)
    deadline = time.monotonic() + limit
    while len([p for p in landed if p in arrived]) < count and time.monotonic() < deadline:
        time.sleep(0.2)
    watch.terminate()
    try:
        watch.wait(timeout=limit)
    except subprocess.TimeoutExpired:
        watch.kill()
    late = sorted(arrived[p] - t for p, t in landed.items() if p in arrived)
    if not late:
        return f"none of {count} reported within {limit:.0f} s"
    return (f"{len(late)} of {count} reported; from landing (2 s of settling included): "
            f"best {late[0]:.1f} s, worst {late[-1]:.1f} s")

if what in ("locked", "all"):
    subprocess.run([quindle, "--check", files[0]], capture_output=True)  # the database exists
    for mode in ("exclusive locking mode", "BEGIN EXCLUSIVE"):
        print(f"\n-- the store held in {mode} by another connection")
        held = holder(mode)
        for label, arguments in (("one file, --check --fresh", ["--check", "--fresh", files[0]]),
                                 ("30 files, --check --deep --fresh", ["--check", "--deep", "--fresh", music])):
            seconds, out, err = timed(arguments)
            print(f"{label:34} {seconds}, {len(out)} result lines; stderr: {err.strip() or '(nothing)'}")
        print(f"{'--watch, 5 files 1 s apart':34} {watch_latency()}")
        held.close()

def describe(path):
    if not os.path.exists(path):
        return "absent"
    if os.path.isdir(path):
        return "folder holding " + (", ".join(sorted(os.listdir(path))) or "nothing")
    with open(path, "rb") as f:
        header = f.read(20)
    tables = ""
    if header.startswith(b"SQLite format 3"):
        db = sqlite3.connect(f"file:{path}?mode=ro", uri=True)
        tables = ", tables " + ",".join(r[0] for r in db.execute("SELECT name FROM sqlite_master WHERE type='table'"))
        db.close()
        tables += ", WAL" if header[18] == 2 else ", rollback journal"
    return f"{os.path.getsize(path)} bytes{tables}"

if what in ("linked", "all"):
    print("\n-- links in the cache")
    other = os.path.join(work, "other")
    for case in ("results.sqlite3 is a link to another program's database",
                 "the quindle cache folder is a link to another folder"):
        shutil.rmtree(os.path.join(work, "cache"), ignore_errors=True)
        shutil.rmtree(other, ignore_errors=True)
        os.makedirs(other)
        target = os.path.join(other, "theirs.db")
        theirs = sqlite3.connect(target)
        theirs.execute("CREATE TABLE notes(text)")
        theirs.commit()
        theirs.close()
        os.makedirs(os.path.join(work, "cache"))
        if case.startswith("results"):
            os.makedirs(os.path.dirname(database))
            os.symlink(target, database)
            looked = target
        else:
            os.symlink(other, os.path.dirname(database))
            looked = other
        before = describe(looked)
        seconds, out, err = timed(["--check", files[0]])
        print(f"{case}:\n  target before: {before}\n  target after:  {describe(looked)}"
              f"\n  stderr: {err.strip() or '(nothing)'}")
PY

if [ "$what" = seconds ] || [ "$what" = all ]; then
  echo
  echo "-- a file system with whole-second times (ext2, 128-byte inodes)"
  if [ "$(id -u)" != 0 ] || ! command -v mkfs.ext2 >/dev/null; then
    echo "skipped: mounting a file system needs root and mkfs.ext2"
    exit 0
  fi
  truncate -s 32M "$work/ext2.img"
  mkfs.ext2 -q -F -I 128 "$work/ext2.img" 2>/dev/null
  mkdir "$work/mnt"
  if ! mount -o loop "$work/ext2.img" "$work/mnt" 2>"$work/mount.err"; then
    echo "skipped: the image cannot be mounted here ($(cat "$work/mount.err"))"
    exit 0
  fi
  mounted=$work/mnt
  # Rounds whose steps spill into the next second prove nothing (the times differ): up to 12 are tried for 3
  # that fit in one.
  for round in $(seq 1 12); do
    [ "$(grep -c '^round' "$work/rounds" 2>/dev/null)" -ge 3 ] && break
    # Written, checked and partly overwritten (the same size: a torrent's piece) within one second; the second
    # check must not take the first verdict.
    python3 - "$quindle" "$work" "$round" <<'PY'
import subprocess, sys, time
quindle, work, round = sys.argv[1:4]
target = f"{work}/mnt/song{round}.mp3"
whole = open(f"{work}/song.mp3", "rb").read()
while time.time() % 1 > 0.2:  # early in a second, so that all three steps fit in it
    time.sleep(0.01)
second = int(time.time())
open(target, "wb").write(whole)
first = subprocess.run([quindle, "--check", target], capture_output=True).stdout.decode().strip()
with open(target, "r+b") as out:
    out.seek(len(whole) // 3)
    out.write(bytes(len(whole) // 3))
same = int(time.time()) == second
again = subprocess.run([quindle, "--check", target], capture_output=True).stdout.decode().strip()
fresh = subprocess.run([quindle, "--check", "--fresh", target], capture_output=True).stdout.decode().strip()
if same:
    print(f"round {round}:\n  first:  {first}\n  again:  {again}\n  fresh:  {fresh}")
PY
  done >"$work/rounds"
  cat "$work/rounds"
  echo "($(grep -c '^round' "$work/rounds") rounds fitted in one second)"
fi
