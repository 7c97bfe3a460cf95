#!/bin/sh
# Builds nuvex, estimates rho on the example sample with the
# example table (default search, and -surface with a block-bootstrap interval),
# and prints each estimate next to the true value.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo > /dev/null
cmake --build "$root/build" -j2 --target nuvex > /dev/null
cd "$root/example/sample"
truth=$(sed -n 's/^ "rho_per_site": \(.*\),$/\1/p' truth.json)
est=$("$root/build/nuvex" -i reads.xml -lk ../lk_n20_t0.01.txt -model crossover | cut -f2)
echo "rho per position: estimate $est, true $truth"
# -surface with a block-bootstrap interval: the result line, then "ci95:".
out=$("$root/build/nuvex" -i reads.xml -lk ../lk_n20_t0.01.txt -model crossover -surface \
    -ci 200 -ci-block 1000 2> /dev/null)
est=$(echo "$out" | sed -n 1p | cut -f2)
low=$(echo "$out" | sed -n 's/^ci95:\t//p' | cut -f1)
high=$(echo "$out" | sed -n 's/^ci95:\t//p' | cut -f2)
echo "rho per position (-surface): estimate $est, 95% interval $low-$high (block bootstrap), true $truth"
