#!/bin/sh
# Times whole runs of nuvex on the medium simulated data set: the default rho
# estimate and the -surface run, each under both recombination models, with
# wall time and peak memory from /usr/bin/time -v. The data were simulated
# with crossovers at rho 0.01 per position (see truth.json beside them).
#
# Usage: bench/run_medium.sh [path/to/nuvex]   (default: build/nuvex)
set -eu

here=$(cd "$(dirname "$0")/.." && pwd)
nuvex=${1:-$here/build/nuvex}
shared=${NUVEX_SHARED:-$here/../shared}
data=$shared/data/medium
table=$shared/tables/lk_full_n50_t0.01.txt

for f in "$nuvex" "$data/reads.xml" "$data/nuvex_r.dtd" "$table"; do
    [ -e "$f" ] || { echo "missing: $f" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$data/nuvex_r.dtd" "$work/"

echo "truth: rho 0.01 per position (crossover), theta 0.01"
printf '%-10s %-8s %-48s %9s %10s\n' model run "result (theta rho growth tract)" "wall (s)" "peak (MB)"
for model in gc crossover; do
    for run in default surface; do
        extra=""
        [ "$run" = surface ] && extra="-surface"
        # shellcheck disable=SC2086
        (cd "$work" && /usr/bin/time -v "$nuvex" -i "$data/reads.xml" -lk "$table" \
            -model "$model" $extra >out.txt 2>err.txt) || {
            echo "run failed: model $model, $run" >&2
            cat "$work/err.txt" >&2
            exit 1
        }
        result=$(tail -n 1 "$work/out.txt" | tr '\t' ' ')
        wall=$(sed -n 's/.*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' "$work/err.txt" |
            awk -F: '{ s = 0; for (i = 1; i <= NF; i++) s = s * 60 + $i; printf "%.2f", s }')
        peak=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$work/err.txt" |
            awk '{ printf "%.1f", $1 / 1024 }')
        printf '%-10s %-8s %-48s %9s %10s\n' "$model" "$run" "$result" "$wall" "$peak"
    done
done
