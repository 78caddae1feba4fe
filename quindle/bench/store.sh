#!/usr/bin/env bash
# What the remembered results save and cost, side by side in one run on one tree of FILES real copies of a few
# short encoded files (copies, not hard links: every file has its own inode, as songs have):
#   without store  quindle --check --deep --recursive, the store unusable (what a scan cost before it existed)
#   first run      the same with an empty store: every file checked and remembered
#   second run     the same again over the unchanged tree: every result remembered
#   --fresh        the same, checking everything again (and remembering it again)
#   find walk      find TREE -name '*.mp3' -printf '%i %s %T@ %C@\n' (a bare stat walk of the tree)
# Then the database's size, and its size grown to 100,000 entries (synthetic paths, the reports of this run).
# Each figure is the best of RUNS runs with the files in the page cache.
#
#   quindle/bench/store.sh [PATH-TO-quindle] [FILES] [SECONDS-PER-FILE]
#   defaults: build/dev/quindle/quindle, 5000 files, 2 s each
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
quindle=${1:-$here/../../build/dev/quindle/quindle}
count=${2:-5000}
seconds=${3:-2}
runs=${RUNS:-3}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

. "$here/common.sh"
need_tools lame sox sqlite3
need_quindle "$quindle"

echo "Making $count files of $seconds s in $work/tree ..."
make_source "$seconds" "$work/src.wav"
lame --quiet -V 2 "$work/src.wav" "$work/a.mp3"
lame --quiet -b 128 "$work/src.wav" "$work/b.mp3"
lame --quiet --abr 96 "$work/src.wav" "$work/c.mp3"
head -c 20000 "$work/b.mp3" >"$work/d.mp3"  # a cut-off one: a finding to remember too
sources=("$work/a.mp3" "$work/b.mp3" "$work/c.mp3" "$work/d.mp3")
for ((i = 0; i < count; i++)); do
  folder=$work/tree/artist$((i / 500))/album$((i / 20))
  mkdir -p "$folder"
  cp --reflink=never "${sources[i % 4]}" "$folder/track$i.mp3"
done

# Best wall time and best processor time (user + system) of RUNS runs of a command, in seconds: "WALL CPU".
# PREPARE runs untimed before each. On a shared machine the processor time is the steadier of the two.
best() {  # PREPARE COMMAND...
  local prepare=$1 best_wall= best_cpu=
  shift
  for ((r = 0; r < runs; r++)); do
    eval "$prepare"
    local TIMEFORMAT='%R %U %S'
    { time "$@" >/dev/null 2>&1; } 2>"$work/time" || true
    read -r wall user system <"$work/time"
    best_wall=$(awk -v t="$wall" -v b="$best_wall" 'BEGIN { if (b != "" && b < t) t = b; printf "%.3f", t }')
    best_cpu=$(awk -v t="$(awk -v u="$user" -v s="$system" 'BEGIN { print u + s }')" -v b="$best_cpu" \
      'BEGIN { if (b != "" && b < t) t = b; printf "%.3f", t }')
  done
  echo "$best_wall $best_cpu"
}

cache=$work/cache
check=("$quindle" --check --deep --recursive "$work/tree")
find "$work/tree" -name '*.mp3' -printf '%i %s %T@ %C@\n' >/dev/null  # the tree into the page cache
echo "Timing (best of $runs) ..."
without=$(XDG_CACHE_HOME=/dev/null/none best ":" "${check[@]}")
export XDG_CACHE_HOME=$cache
first=$(best "rm -rf '$cache'" "${check[@]}")
second=$(best ":" "${check[@]}")
fresh=$(best ":" "${check[@]}" --fresh)
walk=$(best ":" find "$work/tree" -name '*.mp3' -printf '%i %s %T@ %C@\n')
db=$cache/quindle/results.sqlite3
rows=$(sqlite3 "$db" 'SELECT count(*) FROM results')

printf '\n%-16s %10s %10s\n' "$count files" "wall s" "cpu s"
for row in "without store:$without" "first run:$first" "second run:$second" "--fresh:$fresh" "find walk:$walk"; do
  read -r w c <<<"${row#*:}"
  printf '%-16s %10s %10s\n' "${row%%:*}" "$w" "$c"
done
read -r ww wc <<<"$without"
read -r fw fc <<<"$first"
read -r sw sc <<<"$second"
read -r kw kc <<<"$walk"
awk -v ww="$ww" -v wc="$wc" -v fw="$fw" -v fc="$fc" -v sw="$sw" -v kw="$kw" 'BEGIN {
  printf "first run / without store: %.3f wall, %.3f cpu (at most 1.05)\n", fw / ww, fc / wc
  printf "second run / first run:    1/%.0f wall (at most 1/50)\n", fw / sw
  printf "second run / find walk:    %.2f wall (at most 5)\n", sw / kw }'

# 100,000 entries: the reports of this run under synthetic paths of a music collection.
cp "$db" "$work/grown.sqlite3"
sqlite3 "$work/grown.sqlite3" "
  WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100000 - $rows)
  INSERT INTO results SELECT
    CAST(printf('/home/someone/Music/Some Artist %04d/Their Album Name %05d/%02d - A Song Title Of Some Length.mp3',
                i / 200, i / 12, i % 12 + 1) AS BLOB),
    kind, device, inode + i, size, mtime_ns, ctime_ns, engine, checked_at, report
  FROM n JOIN (SELECT * FROM results LIMIT 1 OFFSET 0) ON 1;
  VACUUM;"
printf '\ndatabase: %s entries, %s bytes; grown to %s entries: %s bytes\n' "$rows" "$(stat -c %s "$db")" \
  "$(sqlite3 "$work/grown.sqlite3" 'SELECT count(*) FROM results')" "$(stat -c %s "$work/grown.sqlite3")"
