#!/bin/sh
# Do deep simulated samples estimate like shallow ones? For each seed,
# simulates a sample at depth DEEP with `nuvex-sim -depth` and keeps every
# K-th of its chromosomes (K = DEEP / SHALLOW: a random subset, as the
# chromosomes are placed at random), and simulates another at depth SHALLOW
# with the same seed; both are run with `nuvex -surface` (crossover, the
# n = 50 table). If the simulation of many chromosomes were off, the thinned
# deep samples would estimate otherwise than the shallow ones. Prints per
# seed: seed, estimate of the thinned deep sample, estimate of the shallow
# one; then the median of each and how many exceed 1.5 times the truth.
#
# Usage: bench/depth_thinned.sh [first seed] [last seed]   (default 11 40)
# Environment: BUILD (default build), DEEP (200), SHALLOW (10), LENGTH
#   (10000), RHO (0.02), TABLE (share/tables/lk_n50_t0.01.txt.gz).
set -eu

here=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$here/build}
deep=${DEEP:-200}
shallow=${SHALLOW:-10}
length=${LENGTH:-10000}
rho=${RHO:-0.02}
table=${TABLE:-$here/share/tables/lk_n50_t0.01.txt.gz}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# thin IN OUT K: the XML input IN with every K-th chromosome (the first, the
# K+1-th, ...) kept.
thin() {
    awk -v k="$3" '
        /^ <Chr>/ { keep = (n++ % k == 0) }
        /^ <Chr>/ || /^  / || /^ <\/Chr>/ { if (keep) print; next }
        { print }' "$1" > "$2"
}

estimate() {  # folder, input file
    (cd "$1" && "$build/nuvex" -i "$2" -lk "$table" -model crossover -surface -threads 1 \
        2> /dev/null | awk 'NF == 4 { print $2 }')
}

for seed in $(seq "${1:-11}" "${2:-40}"); do
    sim() {
        "$build/nuvex-sim" -depth "$1" -L "$length" -theta 0.01 -rho "$rho" -model crossover \
            -qdrop 15 -seed "$seed" -o "$2" > /dev/null 2>&1
    }
    sim "$deep" "$work/deep"
    thin "$work/deep/reads.xml" "$work/deep/thin.xml" $((deep / shallow))
    sim "$shallow" "$work/shallow"
    echo "$seed $(estimate "$work/deep" thin.xml) $(estimate "$work/shallow" reads.xml)"
    rm -rf "$work/deep" "$work/shallow"
done | tee "$work/out"
sort -k2,2g "$work/out" | awk '{ a[NR] = $2 } END { printf "median thinned %s", a[int((NR + 1) / 2)] }'
sort -k3,3g "$work/out" | awk '{ a[NR] = $3 } END { printf ", shallow %s\n", a[int((NR + 1) / 2)] }'
awk -v t="$rho" '$2 > 1.5 * t { a++ } $3 > 1.5 * t { b++ }
    END { printf "above 1.5 x truth: thinned %d, shallow %d of %d\n", a, b, NR }' "$work/out"
