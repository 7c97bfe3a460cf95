#!/bin/sh
# Times the whole-metagenome workflow on a simulated set of 10 contigs of
# 50 kb (one sample, indexed BAM) at --cores 1 and --cores 2. Prints the
# run's wall and CPU time (snakemake and everything it ran), the wall and CPU
# time of its estimate and combine jobs (their benchmark lines, written by the
# jobs from the accounts of the programs they ran), and the engine's overhead:
# per job, the wall time of the --cores 1 run less its jobs' own (listing,
# planning, gathering and plotting count as overhead), and in all, the run's
# CPU time less its jobs', as a share of the run's.
#
# Usage: bench/workflow.sh [BUILD_DIR] [CONTIG_LENGTH]
#   (defaults: build, 50000; the data need nuvex-sim, the run nuvex,
#    nuvex-bam2xml, nuvex-combine, nuvex-spectrum and nuvex-genome from BUILD_DIR)
set -eu

here=$(cd "$(dirname "$0")/.." && pwd)
bin=$(cd "${1:-$here/build}" && pwd)
length=${2:-50000}
table=$here/example/lk_n20_t0.01.txt
command -v snakemake >/dev/null || { echo "snakemake is not installed" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
trap 'exit 1' INT TERM

# Low theta keeps the number of site pairs (the work) moderate; nuvex rescales
# the theta 0.01 table to it.
"$bin/nuvex-sim" -contigs 10 -L "$length" -n 200 -pairs 2 -theta 0.002 -rho 0.01 \
    -max-depth 8 -samples 1 -seed 11 -format bam -o "$work/set" 2>/dev/null
echo "data: 10 contigs x $length positions, one sample; mean depth $(awk 'NR > 1 { s += $12; n++ } END { printf "%.1f", s / n }' "$work/set/truth.tsv")"

for cores in 1 2; do
    out=$work/out$cores
    start=$(date +%s.%N)
    (cd "$work" && /usr/bin/time -o "$work/time$cores" -f '%U %S' \
        snakemake -s "$here/workflow/Snakefile" --cores "$cores" --quiet \
        --config bams="$work/set/sample1.bam" table="$table" outdir="$out" bindir="$bin" \
                 nuvex_args="-theta 0.002" ci=100 min_depth=1 >"$work/log$cores" 2>&1) ||
        { cat "$work/log$cores" >&2; exit 1; }
    end=$(date +%s.%N)
    wall=$(awk -v a="$start" -v b="$end" 'BEGIN { print b - a }')
    run_cpu=$(awk '{ print $1 + $2 }' "$work/time$cores")
    jobs=$(find "$out/benchmarks" -name '*.tsv' | wc -l)
    busy=$(find "$out/benchmarks" -name '*.tsv' -exec awk 'NR == 2 { print $1 }' {} \; |
           awk '{ s += $1 } END { print s }')
    cpu=$(find "$out/benchmarks" -name '*.tsv' -exec awk 'NR == 2 { print $NF }' {} \; |
          awk '{ s += $1 } END { print s }')
    # Estimate and combine jobs, plus listing, plan, dtd, gather and plot.
    total=$((jobs + 5))
    printf 'cores %s: wall %.1f s, CPU %.1f s; jobs %d, their own wall time %.1f s and CPU time %.1f s' \
        "$cores" "$wall" "$run_cpu" "$total" "$busy" "$cpu"
    printf '; engine CPU overhead %.1f%%' "$(awk -v r="$run_cpu" -v c="$cpu" 'BEGIN { print 100 * (r - c) / r }')"
    if [ "$cores" = 1 ]; then
        printf ', %.2f s of wall time per job' "$(awk -v w="$wall" -v b="$busy" -v n="$total" 'BEGIN { print (w - b) / n }')"
    fi
    echo
done
awk -F'\t' 'NR > 1 { print "  " $2 ": rho " $10 " [" $11 ", " $12 "], " $6 " pairs, theta " $7 ", " $16 }' "$work/out2/rho.tsv"
