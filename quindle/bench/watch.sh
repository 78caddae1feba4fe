#!/usr/bin/env bash
# `quindle --watch` measured: the processor time it takes while idle, and how soon a file that lands is reported.
#
#   quindle/bench/watch.sh [PATH-TO-quindle] [FILES] [IDLE-SECONDS]   defaults: build/dev/quindle/quindle, 100, 10
#
# Idle: the watch's user + system time (from /proc/PID/stat) over IDLE-SECONDS with nothing landing; it waits in
# poll() without a timeout, so this should stay at 0 ticks. Latency: FILES files of 30 s (lame -V 2) are written
# one after another, 100 ms apart, each through a temporary name and a rename, and each line is stamped as it
# arrives (then again with all FILES written at once); the latency after settling is (arrival - landing - 2 s), the 2 s being the settling time every file
# must first sit through unchanged. Goal: within 2 s of settling for every file. DEEP=1 watches with --deep.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
quindle=${1:-$here/../../build/dev/quindle/quindle}
files=${2:-100}
idle=${3:-10}
work=$(mktemp -d)
pid=
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; rm -rf "$work"' EXIT
. "$here/common.sh"
need_tools lame sox python3
need_quindle "$quindle"

make_source 30 "$work/src.wav"
lame --quiet -V 2 "$work/src.wav" "$work/song.mp3"
rm "$work/src.wav"
mkdir "$work/downloads"

python3 - "$quindle" "$files" "$idle" "$work" "${DEEP:+--deep}" <<'PY'
import os, statistics, subprocess, sys, threading, time
quindle, files, idle, work, deep = sys.argv[1], int(sys.argv[2]), float(sys.argv[3]), sys.argv[4], sys.argv[5:6]
downloads = os.path.join(work, "downloads")
song = open(os.path.join(work, "song.mp3"), "rb").read()

watch = subprocess.Popen([quindle, "--watch", *[d for d in deep if d], downloads], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
if b"watching" not in watch.stderr.readline():
    sys.exit("the watch did not start")

def ticks():
    with open(f"/proc/{watch.pid}/stat") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])  # utime + stime, in clock ticks

before = ticks()
time.sleep(idle)
idle_ticks = ticks() - before
print(f"idle for {idle:.0f} s: {idle_ticks} clock ticks of processor time "
      f"({idle_ticks / os.sysconf('SC_CLK_TCK') * 1000:.0f} ms)")

arrived = {}
def read_lines():
    for line in watch.stdout:
        now = time.monotonic()
        path = line.decode(errors="replace")[11:].split(" - ")[0].strip()
        arrived.setdefault(path, []).append(now)
reader = threading.Thread(target=read_lines, daemon=True)
reader.start()

def measure(label, spacing):
    """Writes the files `spacing` seconds apart and prints how soon after settling each was reported."""
    landed = {}
    for i in range(files):
        final = os.path.join(downloads, f"{label}{i:03}.mp3")
        with open(final + ".part", "wb") as out:
            out.write(song)
        os.rename(final + ".part", final)
        landed[final] = time.monotonic()
        time.sleep(spacing)
    deadline = time.monotonic() + 60
    while sum(1 for p in landed if p in arrived) < files and time.monotonic() < deadline:
        time.sleep(0.1)
    time.sleep(3)  # a second line of any file would come now
    late = sorted(arrived[p][0] - t - 2.0 for p, t in landed.items() if p in arrived)
    twice = sum(1 for p in landed if len(arrived.get(p, [])) > 1)
    print(f"{label}: {len(late)} of {files} files reported, {twice} more than once")
    if late:
        print(f"  after settling (2 s): median {statistics.median(late) * 1000:.0f} ms, "
              f"90th percentile {late[max(0, int(len(late) * 0.9) - 1)] * 1000:.0f} ms, worst {late[-1] * 1000:.0f} ms "
              f"(from landing: worst {(late[-1] + 2) * 1000:.0f} ms)")

measure("spread", 0.1)   # one file every 100 ms
measure("burst", 0.0)    # all at once: checked together, --jobs at a time
watch.terminate()
watch.wait()
PY
