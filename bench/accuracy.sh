#!/bin/sh
# Accuracy of the rho estimate on simulated data with known truth.
#
# For each true rho per position, simulates replicate datasets with
# nuvex-sim (crossover recombination, theta 0.01 per position), runs nuvex's default estimate and its
# -surface estimate with the crossover model, and prints one row per method
# and rho: the median estimate, the median relative error |est - true| / true
# (over the finite estimates) and the fraction of "inf" results.
#
# A pair's depth counts the chromosomes seen at either site, so the depth of
# a position is capped at half the table's depth: every pair is then covered.
#
# Usage: bench/accuracy.sh [replicates]      (default 5)
# Environment: BUILD (build folder, default build), TABLE (default the
# example table), RHOS (default "0.001 0.005 0.02 0.05"), SIMOPTS (extra
# nuvex-sim options), KEEP=1 keeps the work folder.
set -eu

here=$(cd "$(dirname "$0")/.." && pwd)
reps=${1:-5}
build=${BUILD:-$here/build}
table=${TABLE:-$here/example/lk_n20_t0.01.txt}
rhos=${RHOS:-"0.001 0.005 0.02 0.05"}
depth=$(head -n 1 "$table" | awk '{print $1}')
simopts=${SIMOPTS:-"-n 160 -L 4000 -theta 0.01 -max-depth $((depth / 2))"}

for exe in nuvex nuvex-sim; do
    [ -x "$build/$exe" ] || { echo "accuracy.sh: $build/$exe not built" >&2; exit 1; }
done
case $table in /*) ;; *) table=$(pwd)/$table ;; esac

work=$(mktemp -d)
[ "${KEEP:-0}" = 1 ] || trap 'rm -rf "$work"' EXIT

# Prints "median_estimate median_relative_error inf_fraction" for a file of
# estimates (one per line) and the true value.
summarise() {
    awk -v truth="$2" '
        $1 == "inf" { inf++; next }
        { est[++n] = $1; rel[n] = ($1 > truth ? $1 - truth : truth - $1) / truth }
        function median(a, m,   i, j, t) {
            for (i = 2; i <= m; i++)
                for (j = i; j > 1 && a[j - 1] > a[j]; j--) { t = a[j]; a[j] = a[j - 1]; a[j - 1] = t }
            return m % 2 ? a[(m + 1) / 2] : (a[m / 2] + a[m / 2 + 1]) / 2
        }
        END {
            total = n + inf
            if (n == 0) { printf "%s %s %.2f\n", "-", "-", inf / total; exit }
            printf "%.4g %.3f %.2f\n", median(est, n), median(rel, n), inf / total
        }' "$1"
}

printf '%-8s %-9s %-13s %-13s %-6s %s\n' method true_rho median_est median_rel_err inf reps
for rho in $rhos; do
    : > "$work/default.$rho"
    : > "$work/surface.$rho"
    rep=1
    while [ "$rep" -le "$reps" ]; do
        dir="$work/$rho.$rep"
        # shellcheck disable=SC2086
        "$build/nuvex-sim" $simopts -rho "$rho" -seed "$rep" -o "$dir" 2>/dev/null
        (cd "$dir" && "$build/nuvex" -i reads.xml -lk "$table" -model crossover 2>/dev/null) |
            awk 'NF >= 2 { print $2 }' >> "$work/default.$rho"
        (cd "$dir" && "$build/nuvex" -i reads.xml -lk "$table" -model crossover -surface 2>/dev/null) |
            awk 'NF >= 2 { v = $2 } END { print v }' >> "$work/surface.$rho"
        rep=$((rep + 1))
    done
    for method in default surface; do
        set -- $(summarise "$work/$method.$rho" "$rho")
        printf '%-8s %-9s %-13s %-13s %-6s %s\n' "$method" "$rho" "$1" "$2" "$3" \
            "$(wc -l < "$work/$method.$rho" | tr -d ' ')"
    done
done
