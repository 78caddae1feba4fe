#!/usr/bin/env bash
# What the remembered results save and cost, side by side in one run on one tree of FILES real copies of a few
# short encoded files (copies, not hard links: every file has its own inode, as songs have):
#   without store  quindle --check --deep --recursive, the store unusable (what a scan cost before it existed)
#   first run      the same with an empty store: every file checked and remembered
#   second run     the same again over the unchanged tree: every result remembered
#   --fresh        the same, checking everything again (and remembering it again)
#   find walk      find TREE -name '*.mp3' -printf '%i %s %T@ %C@\n' (a bare stat walk of the tree)
# Then the database's size, and its size grown to 100,000 entries (synthetic paths, the reports of this run).
# Each figure is the median of RUNS rounds (default 5) with the files in the page cache; in each round every
# variant runs once, one after the other, and the ratios are taken within the round.
#
#   quindle/bench/store.sh [PATH-TO-quindle] [FILES] [SECONDS-PER-FILE]
#   defaults: build/dev/quindle/quindle, 5000 files, 2 s each
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
quindle=${1:-$here/../../build/dev/quindle/quindle}
count=${2:-5000}
seconds=${3:-2}
runs=${RUNS:-5}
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

# One timed run of a command: "WALL CPU" in seconds (CPU is user + system).
timed() {
  local TIMEFORMAT='%R %U %S'
  { time "$@" >/dev/null 2>&1; } 2>"$work/time" || true
  awk '{ printf "%.3f %.3f\n", $1, $2 + $3 }' "$work/time"
}

# The median of the numbers on standard input.
median() { sort -g | awk '{ v[NR] = $1 } END { m = int((NR + 1) / 2); printf "%.3f\n", (NR % 2) ? v[m] : (v[m] + v[m + 1]) / 2 }'; }

cache=$work/cache
check=("$quindle" --check --deep --recursive "$work/tree")
find "$work/tree" -name '*.mp3' -printf '%i %s %T@ %C@\n' >/dev/null  # the tree into the page cache
# The variants take turns within each round, so that a load that comes and goes on a shared machine falls on
# all of them alike; each ratio is taken within a round, and the median of the rounds is quoted.
echo "Timing ($runs rounds, each variant once per round) ..."
: >"$work/rounds"
for ((r = 0; r < runs; r++)); do
  without=$(XDG_CACHE_HOME=/dev/null/none timed "${check[@]}")
  rm -rf "$cache"
  first=$(XDG_CACHE_HOME=$cache timed "${check[@]}")
  second=$(XDG_CACHE_HOME=$cache timed "${check[@]}")
  fresh=$(XDG_CACHE_HOME=$cache timed "${check[@]}" --fresh)
  walk=$(timed find "$work/tree" -name '*.mp3' -printf '%i %s %T@ %C@\n')
  echo "$without $first $second $fresh $walk" >>"$work/rounds"
done
db=$cache/quindle/results.sqlite3
rows=$(sqlite3 "$db" 'SELECT count(*) FROM results')

column_median() { awk "{ print $1 }" "$work/rounds" | median; }
printf '\n%-16s %10s %10s   (medians of %s rounds)\n' "$count files" "wall s" "cpu s" "$runs"
n=1
for name in "without store" "first run" "second run" "--fresh" "find walk"; do
  printf '%-16s %10s %10s\n' "$name" "$(column_median "\$$n")" "$(column_median "\$$((n + 1))")"
  n=$((n + 2))
done
printf 'first run / without store: %s wall, %s cpu (at most 1.05)\n' \
  "$(column_median '$3 / $1')" "$(column_median '$4 / $2')"
printf '  each round:              %s\n' "$(awk '{ printf "%.3f ", $3 / $1 }' "$work/rounds")"
printf '%s\n' "--fresh / without store:   $(column_median '$7 / $1') wall, $(column_median '$8 / $2') cpu"
printf 'second run / first run:    1/%.0f wall (at most 1/50)\n' "$(column_median '$3 / $5')"
printf 'second run / find walk:    %.2f wall (at most 5)\n' "$(column_median '$5 / $9')"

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
