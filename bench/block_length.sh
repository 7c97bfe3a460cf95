#!/bin/sh
# Coverage of the bootstrap interval against the block length.
#
# For every model, true rho and replicate, takes the sample of
# bench/accuracy.sh (simulated if missing), runs one `nuvex -surface` pass
# with the shortest block length and `-curves-out`, then sums consecutive
# blocks of that file into each longer block length and bootstraps the
# merged curves with `nuvex-combine -ci 200 -ci-block B` (the length given,
# not the one combine would choose). A merged block holds exactly
# the pairs whose first site lies in it, so each interval is the one a run
# with `-ci-block B` would print, for one surface pass per sample. Each
# (sample, block length) appends one line to the results file; the summary
# prints per model, rho and block length the fraction of intervals that hold
# the truth and their median width relative to the truth.
#
# Usage: bench/block_length.sh [replicates]      (default 20)
#        bench/block_length.sh --summary FILE    (summarise a results file)
# Environment:
#   BUILD    build folder (default build)
#   TABLE    likelihood table (default share/tables/lk_n20_t0.01.txt.gz)
#   MODELS   (default "crossover gc")
#   RHOS     (default "0.001 0.005 0.01")
#   BLOCKS   block lengths, each a multiple of the first (default "250 500 1000 2000 4000")
#   LENGTH, CHRS   as in bench/accuracy.sh
#   JOBS     samples at once, one thread each (default 2)
#   RESULTS  results file (default block-length-results.tsv in the current folder)
#   WORK     folder of the simulated samples (default a temporary one)
set -eu

here=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$here/build}
blocks=${BLOCKS:-"250 500 1000 2000 4000"}

# One sample: model, rho, replicate.
if [ "${1:-}" = --job ]; then
    model=$2 rho=$3 rep=$4
    dir="$WORK/$model.$rho.$rep"
    "$here/bench/accuracy.sh" --sample "$dir" "$model" "$rho" "$rep"
    base=${blocks%% *}
    (cd "$dir" && "$build/nuvex" -i reads.xml -lk "$TABLE" -model "$model" -surface \
        -ci-block "$base" -curves-out "curves.$base" -threads 1 >/dev/null 2>&1) || {
        echo "block_length.sh: run failed: $model $rho $rep" >&2
        exit 1
    }
    for b in $blocks; do
        # Blocks of b positions from position 1, as nuvex lays them out.
        awk -F '\t' -v OFS='\t' -v b="$b" '
            /^# block_length\t/ { print "# block_length", b; next }
            /^#/ { print; next }
            {
                s = int(($1 - 1) / b) * b + 1
                if (s != cur) { flush(); cur = s; n = 0 }
                n += $3
                # -inf (past the grid points kept) stays -inf; sums at full precision.
                for (i = 4; i <= NF; i++)
                    ll[i] = ($i == "-inf" || (seen && ll[i] == "-inf")) ? "-inf" : \
                        sprintf("%.17g", (seen ? ll[i] : 0) + $i)
                seen = 1; last = NF
            }
            function flush(   i, line) {
                if (!seen) return
                # A block spans its full length, also the last one past the window.
                line = cur OFS cur + b - 1 OFS n
                for (i = 4; i <= last; i++) line = line OFS ll[i]
                print line
                seen = 0
            }
            END { flush() }' "$dir/curves.$base" > "$dir/curves.merged.$b"
        "$build/nuvex-combine" -ci 200 -ci-block "$b" "$dir/curves.merged.$b" | awk -F '\t' -v OFS='\t' \
            -v m="$model" -v r="$rho" -v k="$rep" -v b="$b" \
            'NR == 2 { print m, r, k, b, $2, $3, $4, $6 }' >> "$RESULTS"
        rm -f "$dir/curves.merged.$b"
    done
    exit 0
fi

summarise() {
    printf '%-10s %-9s %-6s %-5s %-9s %-18s %s\n' model true_rho block reps coverage \
        median_width/true median_blocks
    sort -k1,1 -k2,2g -k4,4n "$1" | awk -F '\t' '
        function median(a, m,   i, j, t) {
            for (i = 2; i <= m; i++)
                for (j = i; j > 1 && a[j - 1] > a[j]; j--) { t = a[j]; a[j] = a[j - 1]; a[j - 1] = t }
            return m % 2 ? a[(m + 1) / 2] : (a[m / 2] + a[m / 2 + 1]) / 2
        }
        function flush() {
            if (key == "") return
            printf "%-10s %-9s %-6s %-5d %-9.2f %-18.3g %g\n", mod, truth, blk, n, cov / n,
                median(width, n), median(nb, n)
        }
        {
            k = $1 " " $2 " " $4
            if (k != key) { flush(); key = k; mod = $1; truth = $2; blk = $4; n = 0; cov = 0 }
            n++
            if ($6 != "NA" && $6 + 0 <= truth + 0 && ($7 == "inf" || $7 + 0 >= truth + 0)) cov++
            width[n] = ($7 == "inf" ? 1e9 : ($7 - $6) / truth)
            nb[n] = $8
        }
        END { flush() }'
}

if [ "${1:-}" = --summary ]; then
    summarise "$2"
    exit 0
fi

reps=${1:-20}
export BUILD="$build" BLOCKS="$blocks"
export TABLE="${TABLE:-$here/share/tables/lk_n20_t0.01.txt.gz}"
case $TABLE in /*) ;; *) TABLE=$(pwd)/$TABLE ;; esac
models=${MODELS:-"crossover gc"}
rhos=${RHOS:-"0.001 0.005 0.01"}
. "$here/bench/sample_lib.sh"
results_file "$(pwd)/block-length-results.tsv"
need_built block_length.sh nuvex nuvex-sim nuvex-combine
use_work_dir

rep=1
while [ "$rep" -le "$reps" ]; do
    for model in $models; do
        for rho in $rhos; do
            if ! awk -F '\t' -v m="$model" -v r="$rho" -v k="$rep" \
                '$1 == m && $2 == r && $3 == k { found = 1 } END { exit !found }' "$RESULTS"; then
                echo "$model $rho $rep"
            fi
        done
    done
    rep=$((rep + 1))
done | xargs -P "${JOBS:-2}" -L 1 "$0" --job

summarise "$RESULTS"
