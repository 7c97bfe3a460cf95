#!/bin/sh
# Monte Carlo error and speed of nuvex-lktable.
#
# Error: tables of n = 8 (theta 0.01, even grid of 101 rhos up to 100, the
# grid of the peer table) at REPS genealogies, compared entry by entry with
# the exact peer table ../shared/tables/lk_n8_t0.01.txt and with a reference
# of REF_REPS genealogies made here with another seed. Printed: the median
# and the 95th percentile of |d ln P| over the entries above e^-60 in both
# tables.
# Speed: the time for SPEED_REPS genealogies at n = 20, 50 and 100 on the
# fine grid with THREADS threads (wall clock and CPU).
#
# Usage: bench/lktable_error.sh [build folder]   (default: build)
# Environment: REPS (default "200000 2000000"), REF_REPS (default 20000000),
# SPEED_REPS (default 100000), THREADS (default 2), KEEP=1 keeps the work folder.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
exe=$build/nuvex-lktable
peer=$root/../shared/tables/lk_n8_t0.01.txt
[ -x "$exe" ] || { echo "build nuvex-lktable first: $exe" >&2; exit 1; }
REPS=${REPS:-"200000 2000000"}
REF_REPS=${REF_REPS:-20000000}
SPEED_REPS=${SPEED_REPS:-100000}
THREADS=${THREADS:-2}
work=$(mktemp -d)
trap '[ "${KEEP:-0}" = 1 ] || rm -rf "$work"' EXIT INT TERM

compare() {
    python3 - "$1" "$2" <<'EOF'
import sys
def load(path):
    # McVean layout: "... # c00 c01 c10 c11 : x_1 .. x_K"; a configuration's
    # orbit (relabellings, site swap) keys it whichever image a table lists.
    table = {}
    for line in open(path):
        if '#' not in line or ':' not in line:
            continue
        c = [int(v) for v in line.split('#', 1)[1].split(':', 1)[0].split()]
        x = [float(v) for v in line.split(':', 1)[1].split()]
        ims = []
        for a in ([c[0], c[1], c[2], c[3]], [c[2], c[3], c[0], c[1]],
                  [c[1], c[0], c[3], c[2]], [c[3], c[2], c[1], c[0]]):
            ims += [tuple(a), (a[0], a[2], a[1], a[3])]
        table[min(ims)] = x
    return table
a, b = load(sys.argv[1]), load(sys.argv[2])
d = sorted(abs(x - y) for k, xs in b.items() if k in a
           for x, y in zip(a[k], xs) if x > -60 and y > -60)
print("median %.4f  p95 %.4f  (%d entries)" % (d[len(d) // 2], d[len(d) * 95 // 100], len(d)))
EOF
}

run() {  # n reps seed grid-options output
    /usr/bin/time -f "%e %U" -o "$work/time" "$exe" -n "$1" -theta 0.01 -reps "$2" -seed "$3" \
        -threads "$THREADS" $4 -o "$5" 2> /dev/null
    cat "$work/time"
}

echo "reference: n 8, $REF_REPS genealogies, seed 99"
run 8 "$REF_REPS" 99 "" "$work/ref.txt" > /dev/null
for reps in $REPS; do
    run 8 "$reps" 1 "" "$work/n8_$reps.txt" > /dev/null
    if [ -f "$peer" ]; then
        echo "n 8, $reps genealogies, against the peer table: $(compare "$work/n8_$reps.txt" "$peer")"
    fi
    echo "n 8, $reps genealogies, against the reference:  $(compare "$work/n8_$reps.txt" "$work/ref.txt")"
done
if [ -f "$peer" ]; then
    echo "reference against the peer table:             $(compare "$work/ref.txt" "$peer")"
fi

for n in 20 50 100; do
    set -- $(run "$n" "$SPEED_REPS" 1 "-grid fine" "$work/speed.txt")
    echo "n $n, fine grid, $SPEED_REPS genealogies, $THREADS threads: $1 s wall, $2 s CPU"
done
