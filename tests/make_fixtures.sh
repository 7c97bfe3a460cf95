#!/bin/sh
# Makes the generated test fixtures with the project's own tools:
#   make_fixtures.sh NUVEX_SIM NUVEX_LKTABLE OUTDIR
# OUTDIR/tables: complete likelihood tables for 8, 20 and 50 chromosomes
# (theta 0.01, 101 rho values up to 100; few genealogies, one thread, so the
# same bits every time); OUTDIR/tiny: 30 simulated chromosomes over 2000
# positions (rho and theta 0.01). Everything is built in a scratch folder and
# moved into place at the end, so OUTDIR is either complete or absent.
# Takes a few seconds.
set -eu
sim=$1
lktable=$2
out=$3
[ -f "$out/done" ] && exit 0
tmp="$out.tmp.$$"
trap 'rm -rf "$tmp"' EXIT INT TERM
rm -rf "$tmp"
mkdir -p "$tmp/tables"
for n in 8 20 50; do
  "$lktable" -n $n -theta 0.01 -rhomax 100 -npts 101 -reps 20000 -seed 1 -threads 1 \
    -o "$tmp/tables/lk_n${n}_t0.01.txt" 2>/dev/null
done
"$sim" -n 30 -L 2000 -rho 0.01 -theta 0.01 -seed 1 -o "$tmp/tiny" >/dev/null 2>&1
touch "$tmp/done"
rm -rf "$out"
mv "$tmp" "$out"
