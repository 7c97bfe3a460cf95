#!/bin/sh
# Accuracy of the rho estimate and coverage of its bootstrap interval on
# simulated data with known truth.
#
# For every table, recombination model, true rho per position and replicate,
# simulates a sample with nuvex-sim under that model (read pairs of 2 x 100
# bases from fragments of about 400, q-scores that fall along each read,
# theta 0.01 per position, gene-conversion tracts of mean 500 under gc) and
# runs `nuvex -surface -ci 200` with the same model. Each run appends one line
# to the results file (so an interrupted report keeps what it has); the
# summary then prints per table, model and rho: the median estimate, the
# median relative error |est - true| / true (finite estimates), the fraction
# of replicates whose 95% interval covers the truth and the fraction of "inf".
#
# A pair's depth counts the chromosomes seen at either site, so a position's
# depth is capped at half the table's depth (10 for n = 20 tables): every
# pair is then covered. The bootstrap uses blocks of 1000 positions, 20
# blocks on the default 20 kb, longer than any read pair.
#
# Usage: bench/accuracy.sh [replicates]      (default 20)
#        bench/accuracy.sh --summary FILE    (summarise a results file)
#        bench/accuracy.sh --sample DIR MODEL RHO REP   (simulate one sample)
# Environment:
#   BUILD    build folder (default build)
#   TABLES   "label=path ..." (default: before = the example's n = 20 table on
#            a uniform grid of spacing 1, after = share/tables/lk_n20_t0.01.txt.gz)
#   MODELS   (default "crossover gc")
#   RHOS     (default "0.001 0.005 0.01 0.02 0.05")
#   LENGTH   positions (default 20000); CHRS sampled chromosomes (default 1300)
#   CI_ARGS  the interval's options (default "-ci 200 -ci-block 1000"; the
#            model-based interval: "-ci 20 -ci-method model")
#   REP_FIRST first replicate (default 1), so that two runs of the script
#            can share the replicates out
#   JOBS     runs at once, one thread each (default 2)
#   RESULTS  results file (default accuracy-results.tsv in the current folder;
#            runs already in it are not repeated)
#   WORK     folder of the simulated samples (default a temporary one)
set -eu

here=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$here/build}

# The sample of a model, rho and replicate in folder DIR, simulated unless
# it is there (bench/block_length.sh uses the same samples).
if [ "${1:-}" = --sample ]; then
    dir=$2 model=$3 rho=$4 rep=$5
    if [ ! -f "$dir/reads.xml" ]; then
        mkdir -p "$dir.tmp"
        "$build/nuvex-sim" -n "${CHRS:-1300}" -L "${LENGTH:-20000}" -theta 0.01 -rho "$rho" \
            -model "$model" -max-depth 10 -qdrop 15 -seed "$rep" -o "$dir.tmp" 2>/dev/null
        rm -rf "$dir"
        mv "$dir.tmp" "$dir"
    fi
    exit 0
fi

# One run: table label and path, model, rho, replicate.
if [ "${1:-}" = --job ]; then
    label=$2 table=$3 model=$4 rho=$5 rep=$6
    dir="$WORK/$model.$rho.$rep"
    "$0" --sample "$dir" "$model" "$rho" "$rep"
    out=$(cd "$dir" && /usr/bin/time -f "cpu %U %S" "$build/nuvex" -i reads.xml -lk "$table" \
        -model "$model" -surface ${CI_ARGS:--ci 200 -ci-block 1000} -threads 1 2>&1) || {
        echo "accuracy.sh: run failed: $label $model $rho $rep" >&2
        exit 1
    }
    echo "$out" | awk -v l="$label" -v m="$model" -v r="$rho" -v k="$rep" '
        $1 == "ci95:" { lo = $2; hi = $3; next }
        $1 == "cpu" { cpu = $2 + $3; next }
        NF == 4 && $1 + 0 > 0 { est = $2 }
        END { printf "%s\t%s\t%s\t%s\t%s\t%s\t%s\t%.2f\n", l, m, r, k, est, lo, hi, cpu }' \
        >> "$RESULTS"
    exit 0
fi

summarise() {
    printf '%-7s %-10s %-9s %-5s %-11s %-15s %-9s %-5s %s\n' table model true_rho reps \
        median_est median_rel_err coverage inf cpu_s
    sort -k1,1 -k2,2 -k3,3g "$1" | awk -F '\t' '
        function median(a, m,   i, j, t) {
            for (i = 2; i <= m; i++)
                for (j = i; j > 1 && a[j - 1] > a[j]; j--) { t = a[j]; a[j] = a[j - 1]; a[j - 1] = t }
            return m % 2 ? a[(m + 1) / 2] : (a[m / 2] + a[m / 2 + 1]) / 2
        }
        function flush(   total) {
            if (key == "") return
            total = n + inf
            if (n > 0)
                printf "%-7s %-10s %-9s %-5d %-11.4g %-15.3f %-9.2f %-5.2f %.1f\n", tab, mod, truth,
                    total, median(est, n), median(rel, n), cov / total, inf / total, cpu / total
            else
                printf "%-7s %-10s %-9s %-5d %-11s %-15s %-9.2f %-5.2f %.1f\n", tab, mod, truth,
                    total, "-", "-", cov / total, inf / total, cpu / total
        }
        {
            k = $1 " " $2 " " $3
            if (k != key) { flush(); key = k; tab = $1; mod = $2; truth = $3; n = 0; inf = 0; cov = 0; cpu = 0 }
            cpu += $8
            if ($6 != "" && $6 + 0 <= truth + 0 && ($7 == "inf" || $7 + 0 >= truth + 0)) cov++
            if ($5 == "inf") { inf++; next }
            est[++n] = $5
            rel[n] = ($5 > truth ? $5 - truth : truth - $5) / truth
        }
        END { flush() }'
}

if [ "${1:-}" = --summary ]; then
    summarise "$2"
    exit 0
fi

reps=${1:-20}
export BUILD="$build"
export LENGTH="${LENGTH:-20000}" CHRS="${CHRS:-1300}"
tables=${TABLES:-"after=$here/share/tables/lk_n20_t0.01.txt.gz before=$here/example/lk_n20_t0.01.txt"}
models=${MODELS:-"crossover gc"}
rhos=${RHOS:-"0.001 0.005 0.01 0.02 0.05"}
. "$here/bench/sample_lib.sh"
results_file "$(pwd)/accuracy-results.tsv"
need_built accuracy.sh nuvex nuvex-sim
use_work_dir

# Every run not yet in the results: tables in the order given, then
# replicates, so that an early stop leaves every rho and model with as many
# replicates as the others.
for entry in $tables; do
    label=${entry%%=*}
    table=${entry#*=}
    case $table in /*) ;; *) table=$(pwd)/$table ;; esac
    rep=${REP_FIRST:-1}
    while [ "$rep" -le "$reps" ]; do
        for model in $models; do
            for rho in $rhos; do
                if ! awk -F '\t' -v l="$label" -v m="$model" -v r="$rho" -v k="$rep" \
                    '$1 == l && $2 == m && $3 == r && $4 == k { found = 1 } END { exit !found }' \
                    "$RESULTS"; then
                    echo "$label $table $model $rho $rep"
                fi
            done
        done
        rep=$((rep + 1))
    done
done | xargs -P "${JOBS:-2}" -L 1 "$0" --job

summarise "$RESULTS"
