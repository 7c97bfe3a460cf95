#!/bin/sh
# Accuracy, interval coverage, pairs used, CPU time and peak memory of nuvex
# against the per-position read depth.
#
# For every depth, recombination model, true rho per position and replicate,
# simulates a sample with `nuvex-sim -depth D` under that model (one read
# pair of 2 x 100 bases per chromosome from fragments of about 400, as in a
# metagenome where every read comes from another cell; q-scores that fall
# along each read; theta 0.01 per position; gene-conversion tracts of mean
# 500 under gc; no depth cap) and runs
# `nuvex -surface -ci 200 -ci-block 1000 -threads 1 -curves-out` on it with
# the n = 50 table, timed by /usr/bin/time. Each run appends one line to the
# results file (so an interrupted report keeps what it has, and a rerun only
# does the runs missing from it); the sample is removed after its runs.
#
# Columns of the results file: label, simulated model, fitted model, true
# rho, depth asked, replicate, positions, mean depth of the sample, estimate,
# interval low and high, pairs used, pairs dropped, CPU s of the run, peak
# memory (KB), CPU s of the simulation. Pairs used are read from a closing
# "pairs used" line of nuvex when it prints one, else as the site pairs its
# closing notes count less those dropped, else summed over the blocks of the
# curve file (no pair split or dropped); pairs dropped from its warning of
# pairs deeper than the table.
#
# The summary prints per label, models, rho and depth: the median estimate,
# the median relative error |est - true| / true (finite estimates), the
# fraction of replicates whose 95% interval covers the truth, the fraction of
# "inf", the median pairs used, the share of pairs dropped, the median CPU s
# per kb and the largest peak memory (MB). It goes to standard output and to
# the summary file.
#
# A full run (7 depths x 2 rhos x 2 models x 10 replicates) takes many CPU
# hours, most of it at the largest depths: pick a subset with DEPTHS, RHOS,
# MODELS and the replicate range, and run the rest later into the same file.
#
# Usage: bench/depth.sh [replicates]      (default REPS, or 10)
#        bench/depth.sh --summary FILE    (summarise a results file)
# Environment:
#   BUILD      build folder (default build)
#   LABEL      first column, to keep runs of two builds in one file (default current)
#   TABLE      likelihood table (default share/tables/lk_n50_t0.01.txt.gz)
#   DEPTHS     mean depths per position (default "5 10 20 50 100 200 500")
#   RHOS       true rho per position (default "0.005 0.02")
#   MODELS     models the data are simulated under (default "crossover gc")
#   FIT        same: fit each sample with its own model (default); both: with each model
#   REPS       last replicate (default 10); REP_FIRST the first one (default 1)
#   LENGTH     positions (default 20000)
#   NUVEX_ARGS extra options of every nuvex run (default none)
#   JOBS       runs at once, one thread each (default 2)
#   RESULTS    results file (default depth-results.tsv in the current folder)
#   SUMMARY    summary file (default: RESULTS with -summary.txt for .tsv)
#   WORK       folder of the simulated samples (default a temporary one)
#   KEEP       1 keeps the samples in WORK after their runs (default 0)
set -eu

here=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$here/build}

# One sample and its runs: simulated model, rho, depth, replicate.
if [ "${1:-}" = --job ]; then
    model=$2 rho=$3 depth=$4 rep=$5
    dir="$WORK/$model.$rho.$depth.$rep"
    fits=$model
    [ "$FIT" = both ] && fits="crossover gc"
    todo=
    for fit in $fits; do
        awk -F '\t' -v l="$LABEL" -v m="$model" -v f="$fit" -v r="$rho" -v d="$depth" -v k="$rep" \
            '$1 == l && $2 == m && $3 == f && $4 == r && $5 == d && $6 == k { found = 1 }
             END { exit !found }' "$RESULTS" || todo="$todo $fit"
    done
    [ -n "$todo" ] || exit 0
    if [ ! -f "$dir/reads.xml" ]; then
        rm -rf "$dir.tmp"
        mkdir -p "$dir.tmp"
        /usr/bin/time -f "%U %S" -o "$dir.tmp/sim.time" "$build/nuvex-sim" -depth "$depth" \
            -L "$LENGTH" -theta 0.01 -rho "$rho" -model "$model" -qdrop 15 -seed "$rep" \
            -o "$dir.tmp" 2>/dev/null || {
            echo "depth.sh: simulation failed: $model $rho $depth $rep" >&2
            exit 1
        }
        rm -rf "$dir"
        mv "$dir.tmp" "$dir"
    fi
    simcpu=$(awk '{ printf "%.2f", $1 + $2 }' "$dir/sim.time")
    meandepth=$(awk -F '\t' 'NR == 2 { print $12 }' "$dir/truth.tsv")
    for fit in $todo; do
        # shellcheck disable=SC2086 # NUVEX_ARGS is a list of options
        out=$(cd "$dir" && /usr/bin/time -f "cpu %U %S %M" "$build/nuvex" -i reads.xml \
            -lk "$TABLE" -model "$fit" -surface -ci 200 -ci-block 1000 -threads 1 \
            -curves-out "curves.$fit" $NUVEX_ARGS 2>&1) || {
            echo "depth.sh: run failed: $LABEL $model $fit $rho $depth $rep" >&2
            echo "$out" | tail -3 >&2
            exit 1
        }
        curvepairs=$(awk -F '\t' '!/^#/ { n += $3 } END { printf "%d", n }' "$dir/curves.$fit")
        echo "$out" | awk -v l="$LABEL" -v m="$model" -v f="$fit" -v r="$rho" -v d="$depth" \
            -v k="$rep" -v len="$LENGTH" -v md="$meandepth" -v cp="$curvepairs" -v sc="$simcpu" '
            function first_count(   i) {
                for (i = 1; i <= NF; i++)
                    if ($i ~ /^[0-9]+$/) return $i
                return ""
            }
            BEGIN { dropped = 0 }
            $1 == "ci95:" { lo = $2; hi = $3; next }
            $1 == "cpu" { cpu = $2 + $3; mem = $4; next }
            # "N of M site pairs were ..." (split or dropped) gives the pairs found.
            / of [0-9]+ site pairs / {
                for (i = 1; i < NF; i++) if ($i == "of") { total = $(i + 1); break }
            }
            /site pairs were dropped/ { dropped = first_count(); next }
            /[Pp]airs/ && / used/ { used = first_count(); next }
            NF == 4 && $1 + 0 > 0 { est = $2 }
            END {
                if (used == "") used = total != "" ? total - dropped : cp
                printf "%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%.2f\t%s\t%s\n", l, m, f,
                    r, d, k, len, md, est, lo, hi, used, dropped, cpu, mem, sc
            }' >> "$RESULTS"
    done
    [ "${KEEP:-0}" = 1 ] || rm -rf "$dir"
    exit 0
fi

summarise() {
    printf '%-8s %-9s %-9s %-6s %-5s %-4s %-10s %-8s %-8s %-5s %-10s %-8s %-9s %s\n' label \
        simulated fitted rho depth reps median_est rel_err coverage inf pairs_used dropped \
        cpu_s/kb peak_MB
    sort -t "$(printf '\t')" -k1,1 -k2,2 -k3,3 -k4,4g -k5,5g "$1" | awk -F '\t' '
        function median(a, m,   i, j, t) {
            for (i = 2; i <= m; i++)
                for (j = i; j > 1 && a[j - 1] > a[j]; j--) { t = a[j]; a[j] = a[j - 1]; a[j - 1] = t }
            return m % 2 ? a[(m + 1) / 2] : (a[m / 2] + a[m / 2 + 1]) / 2
        }
        function flush(   total, e, r) {
            if (key == "") return
            total = n + inf
            e = n > 0 ? sprintf("%.4g", median(est, n)) : "-"
            r = n > 0 ? sprintf("%.3f", median(rel, n)) : "-"
            printf "%-8s %-9s %-9s %-6s %-5s %-4d %-10s %-8s %-8.2f %-5.2f %-10d %-8.3f %-9.2f %.0f\n",
                lab, sim, fit, truth, dep, total, e, r, cov / total, inf / total,
                median(used, total), (drop + usum > 0 ? drop / (drop + usum) : 0),
                median(cpu, total), peak / 1024
        }
        {
            k = $1 " " $2 " " $3 " " $4 " " $5
            if (k != key) {
                flush(); key = k; lab = $1; sim = $2; fit = $3; truth = $4; dep = $5
                n = 0; inf = 0; cov = 0; drop = 0; usum = 0; peak = 0; m = 0
            }
            m++
            used[m] = $12; usum += $12; drop += $13
            cpu[m] = $14 / ($7 / 1000)
            if ($15 > peak) peak = $15
            if ($10 != "" && $10 != "NA" && $10 + 0 <= truth + 0 && ($11 == "inf" || $11 + 0 >= truth + 0)) cov++
            if ($9 == "inf") { inf++; next }
            est[++n] = $9
            rel[n] = ($9 > truth ? $9 - truth : truth - $9) / truth
        }
        END { flush() }'
}

if [ "${1:-}" = --summary ]; then
    summarise "$2"
    exit 0
fi

reps=${1:-${REPS:-10}}
first=${REP_FIRST:-1}
export BUILD="$build" LENGTH="${LENGTH:-20000}" LABEL="${LABEL:-current}" FIT="${FIT:-same}"
export NUVEX_ARGS="${NUVEX_ARGS:-}"
TABLE=${TABLE:-$here/share/tables/lk_n50_t0.01.txt.gz}
case $TABLE in /*) ;; *) TABLE=$(pwd)/$TABLE ;; esac
export TABLE
case $FIT in same | both) ;; *) echo "depth.sh: FIT must be same or both" >&2; exit 1 ;; esac
depths=${DEPTHS:-"5 10 20 50 100 200 500"}
rhos=${RHOS:-"0.005 0.02"}
models=${MODELS:-"crossover gc"}
. "$here/bench/sample_lib.sh"
results_file "$(pwd)/depth-results.tsv"
summary=${SUMMARY:-${RESULTS%.tsv}-summary.txt}
need_built depth.sh nuvex nuvex-sim
use_work_dir

# Replicates outermost, so that an early stop leaves every depth, model and
# rho with as many replicates as the others; a job skips the runs already in
# the results.
rep=$first
while [ "$rep" -le "$reps" ]; do
    for depth in $depths; do
        for model in $models; do
            for rho in $rhos; do
                echo "$model $rho $depth $rep"
            done
        done
    done
    rep=$((rep + 1))
done | xargs -P "${JOBS:-2}" -L 1 "$0" --job

summarise "$RESULTS" | tee "$summary"
