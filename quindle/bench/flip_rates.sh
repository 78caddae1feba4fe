#!/bin/bash
# Detection rates of the main-data check for random bit flips in the main data of tagless, CRC-less MP3 files,
# per MPEG version and encoder, with the share and detection rate of each kind of bit (see flip_rates.cpp).
#   quindle/bench/flip_rates.sh SEED TRIALS1 TRIALS8 FILE...
# File names tell the version and encoder as NAME-m1-ENC.mp3, NAME-m2-ENC.mp3, NAME-m25-ENC.mp3 (ENC: cbr128,
# v2, shine128, ...). A file the check already flags without flips is listed as ALARM (a false alarm).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
core=$here/../core/mpeg
includes=()
for room in "$here"/../core/*/; do includes+=(-I"$room"); done
tool=${TMPDIR:-/tmp}/quindle-flip-rates
g++ -std=c++20 -O2 "${includes[@]}" -o "$tool" "$here/flip_rates.cpp" "$core/GranuleCheck.cpp" "$core/Layer3Huffman.cpp" \
    "$core/Layer3HuffmanData.cpp" "$core/Layer3SideInfo.cpp" "$core/MpegHeader.cpp"
seed=$1 t1=$2 t8=$3
shift 3
out=$(mktemp)
trap 'rm -f "$out"' EXIT
"$tool" "$seed" "$t1" "$t8" "$@" >"$out"
python3 - "$out" <<'PY'
import collections, re, sys
kinds = ['scalefac', 'bigcode', 'bigsign', 'linbits', 'c1code', 'c1sign', 'unused']
tot = collections.defaultdict(collections.Counter)
for line in open(sys.argv[1]):
    f = line.rstrip('\n').split('\t')
    name = f[0]
    ver = 'MPEG-2.5' if '-m25-' in name else 'MPEG-2' if '-m2-' in name else 'MPEG-1'
    enc = re.sub(r'\d+$', '', name.rsplit('-', 1)[-1].split('.')[0])
    if 'ALARM' in f[1]:
        print('ALARM', name, f[2])
        continue
    for x in f[3:]:
        m = re.match(r'(\w+) (\d+)/(\d+)', x.strip())
        if m:
            for k in (ver, ver + ' ' + enc):
                tot[k][m[1] + '_d'] += int(m[2])
                tot[k][m[1] + '_n'] += int(m[3])
for v in sorted(tot):
    c = tot[v]
    row = [f'{v:16}']
    for k in ('flip1', 'flip8'):
        row.append(f"{k} {c[k+'_d']}/{c[k+'_n']} {100*c[k+'_d']/max(1,c[k+'_n']):.1f}%")
    n = sum(c[k + '_n'] for k in kinds)
    for k in kinds:
        row.append(f"{k} {100*c[k+'_n']/max(1,n):.0f}% (caught {100*c[k+'_d']/max(1,c[k+'_n']):.0f}%)")
    print('  '.join(row))
PY
