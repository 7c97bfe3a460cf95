#!/bin/sh
# Accuracy of the genome estimate against single contigs, on simulated
# genomes with known truth: per replicate one genome of CONTIGS contigs of
# LENGTH positions (rho 0.01, theta 0.01, read pairs of 2 x 100 over
# fragments of 400, q-scores falling along the read) under MODEL. Theta is
# estimated first over the genome (nuvex-spectrum, nuvex-genome), the contigs
# run at it (nuvex -surface -curves-out), and nuvex-genome sums them; the
# first SINGLE contigs are also estimated alone, at their own theta, as a
# contig in no genome is. Prints one line per estimate:
#   model replicate what theta rho ci_low ci_high
# with what = genome, or contigK for a single contig. With MODEL_SAMPLES=R
# also the genome's model-based interval: R samples per contig at the
# genome's estimate (nuvex -sample-curves, a seed per contig), summed by
# nuvex-genome -sample-curves, as a row genome-model (its rho the genome's).
# With TRUE_THETA=1 also the genome estimated at the simulated theta (0.01)
# instead of the estimated one, as a row genome-true-theta (theta 0.01): what
# the estimate and its interval are without theta's own error.
#
#   BIN=build REPLICATES=10 CONTIGS=10 LENGTH=50000 sh tools/genome/accuracy.sh crossover
#
# THREADS sets nuvex's -threads (default: all cores), so that replicates can
# run side by side (FIRST picks the first replicate's seed).
set -eu
MODEL=${1:-crossover}
BIN=${BIN:-build}
REPLICATES=${REPLICATES:-10}
FIRST=${FIRST:-1}          # seed of the first replicate
CONTIGS=${CONTIGS:-10}
LENGTH=${LENGTH:-50000}
SINGLE=${SINGLE:-3}
CI=${CI:-100}
BLOCK=${BLOCK:-2500}
THREADS=${THREADS:+-threads $THREADS}
# Chromosomes for a depth of about 10 (one pair of 2 x 100 per chromosome).
N=$((LENGTH / 20))
TABLE=${TABLE:-$(cd "$(dirname "$0")/../.." && pwd)/example/lk_n20_t0.01.txt}
SIM_THETA=0.01  # theta of the simulated genomes (TRUE_THETA runs at it)
BIN=$(cd "$BIN" && pwd)
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

row() {  # model replicate what, then nuvex-genome's row on standard input
    awk -v m="$1" -v r="$2" -v w="$3" 'NR == 2 { print m, r, w, $1, $4, $5, $6 }' OFS='\t'
}

# Contig $2 of sample folder $1 at theta $3, into the curve file $1/$4.
run_contig() {
    (cd "$1" && "$BIN/nuvex" -i "sample1.contig$2.xml" -lk "$TABLE" -surface \
        -model "$MODEL" $THREADS -ci-block "$BLOCK" -theta "$3" -curves-out "$4" > /dev/null)
}

# Every contig of sample folder $1 at theta $2: curve files $3<contig>.curves,
# listed in file $4.
run_contigs() {
    for c in $(seq 1 "$CONTIGS"); do
        run_contig "$1" "$c" "$2" "$3$c.curves"
        printf 'contig%s\t%s\n' "$c" "$1/$3$c.curves" >> "$4"
    done
}

for rep in $(seq "$FIRST" $((FIRST + REPLICATES - 1))); do
    dir="$WORK/r$rep"
    "$BIN/nuvex-sim" -contigs "$CONTIGS" -L "$LENGTH" -n "$N" -rho 0.01 -theta "$SIM_THETA" \
        -model "$MODEL" -max-depth 10 -qdrop 15 -seed "$rep" -o "$dir" > /dev/null
    : > "$dir/theta.list"
    for c in $(seq 1 "$CONTIGS"); do
        "$BIN/nuvex-spectrum" -i "$dir/sample1.contig$c.xml" -ci-block "$BLOCK" \
            -o "$dir/c$c.theta"
        printf 'contig%s\t%s\n' "$c" "$dir/c$c.theta" >> "$dir/theta.list"
    done
    theta=$("$BIN/nuvex-genome" "$dir/theta.list" | awk 'NR == 2 { print $1 }')
    cp "$dir/theta.list" "$dir/genome.list"
    run_contigs "$dir" "$theta" c "$dir/genome.list"
    "$BIN/nuvex-genome" -ci "$CI" "$dir/genome.list" 2> /dev/null > "$dir/genome.row"
    row "$MODEL" "$rep" genome < "$dir/genome.row"
    if [ "${TRUE_THETA:-0}" = 1 ]; then
        : > "$dir/true.list"
        run_contigs "$dir" "$SIM_THETA" t "$dir/true.list"
        "$BIN/nuvex-genome" -ci "$CI" "$dir/true.list" 2> /dev/null |
            row "$MODEL" "$rep" genome-true-theta
    fi
    if [ -n "${MODEL_SAMPLES:-}" ]; then
        rho=$(awk 'NR == 2 { print $4 }' "$dir/genome.row")
        : > "$dir/samples.list"
        for c in $(seq 1 "$CONTIGS"); do
            (cd "$dir" && "$BIN/nuvex" -i "sample1.contig$c.xml" -lk "$TABLE" -model "$MODEL" \
                $THREADS -theta "$theta" -sample-curves "$rho" -ci "$MODEL_SAMPLES" \
                -seed $((rep * 1000 + c)) > "c$c.samples")
            printf 'contig%s\t%s\n' "$c" "$dir/c$c.samples" >> "$dir/samples.list"
        done
        "$BIN/nuvex-genome" -sample-curves "$dir/samples.list" 2> /dev/null |
            awk -v m="$MODEL" -v r="$rep" -v t="$theta" -v e="$rho" \
                'NR == 2 { print m, r, "genome-model", t, e, $1, $2 }' OFS='\t'
    fi
    for c in $(seq 1 "$SINGLE"); do
        own=$(printf 'contig%s\t%s\n' "$c" "$dir/c$c.theta" | "$BIN/nuvex-genome" - |
              awk 'NR == 2 { print $1 }')
        run_contig "$dir" "$c" "$own" "s$c.curves"
        printf 'contig%s\t%s\ncontig%s\t%s\n' "$c" "$dir/s$c.curves" "$c" "$dir/c$c.theta" |
            "$BIN/nuvex-genome" -ci "$CI" - 2> /dev/null | row "$MODEL" "$rep" "contig$c"
    done
    rm -rf "$dir"
done
