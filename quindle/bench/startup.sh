#!/usr/bin/env bash
# What one quindle command costs as a whole process (start, libraries, check, exit) against mp3val on the same
# 30-second file: processor time (user + system) of each finished process, the two run in turn (A B A B ...), the
# ratio taken pair by pair and its median quoted, so that a machine whose speed drifts still compares fairly.
#
#   quindle/bench/startup.sh [PATH-TO-quindle] [PAIRS]      defaults: build/dev/quindle/quindle, 15 pairs
# Goal: --check, --check --json and --repair at most 1.5 times mp3val's processor time (--restore --list for
# comparison: it checks the quarantined file, as --check does).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
quindle=${1:-$here/../../build/dev/quindle/quindle}
pairs=${2:-15}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. "$here/common.sh"
need_tools lame sox mp3val python3
need_quindle "$quindle"

# Real music when abe-data is there, otherwise a synthetic mix; 30 s at lame -V 2 (about 700 KB).
make_source 30 "$work/src.wav"
lame --quiet -V 2 "$work/src.wav" "$work/song.mp3"
rm "$work/src.wav"
# A folder whose Quarantine folder holds the song's damaged original (junk in front), for --restore --list.
mkdir "$work/restore"
{ printf 'junk before the audio'; cat "$work/song.mp3"; } > "$work/restore/song.mp3"
"$quindle" --repair "$work/restore/song.mp3" >/dev/null || { echo "the repair for --restore did not work"; exit 1; }

python3 - "$quindle" "$pairs" "$work/song.mp3" "$work" <<'PY'
import os, statistics, subprocess, sys
quindle, pairs, song, work = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]

def cpu(command):
    """User + system seconds of one finished process, from the kernel's own accounting."""
    with open(os.devnull, "wb") as null:
        process = subprocess.Popen(command, stdout=null, stderr=null)
        _, _, usage = os.wait4(process.pid, 0)
    return usage.ru_utime + usage.ru_stime

def libraries(command):
    env = dict(os.environ, LD_DEBUG="libs")
    out = subprocess.run(command, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE).stderr.decode()
    return len({line.split("calling init: ")[1] for line in out.splitlines() if "calling init: " in line})

peer = ["mp3val", song]
cases = [("--check", [quindle, "--check", song]),
         ("--check --json", [quindle, "--check", "--json", song]),
         ("--repair (nothing to mend)", [quindle, "--repair", song]),
         ("--restore --list", [quindle, "--restore", "--list", os.path.join(work, "restore")])]
print(f"one {os.path.getsize(song) // 1024} KB file of 30 s; {pairs} pairs, quindle and mp3val in turn")
print(f"libraries loaded: mp3val {libraries(peer)}, quindle --check {libraries(cases[0][1])}")
print(f"{'command':28} {'quindle ms':>10} {'mp3val ms':>10} {'ratio (median of pairs)':>24}")
for name, command in cases:
    cpu(command), cpu(peer)  # warm-up
    ours, theirs = [], []
    for _ in range(pairs):
        ours.append(cpu(command))
        theirs.append(cpu(peer))
    ratios = [a / b for a, b in zip(ours, theirs) if b > 0]
    print(f"{name:28} {statistics.median(ours) * 1000:10.1f} {statistics.median(theirs) * 1000:10.1f} "
          f"{statistics.median(ratios):13.2f} (min {min(ratios):.2f}, max {max(ratios):.2f})")
picture = os.path.join(work, "song.png")
times = sorted(cpu([quindle, "--spectrogram", song, picture]) for _ in range(5))
print(f"--spectrogram (runs the window program, Qt's GUI libraries): median {times[2] * 1000:.1f} ms of 5")
PY
