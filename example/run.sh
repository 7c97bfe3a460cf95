#!/bin/sh
# Builds nuvex, estimates rho on the example sample with the
# example table (default search and -surface), and prints each estimate next
# to the true value.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo > /dev/null
cmake --build "$root/build" -j2 --target nuvex > /dev/null
cd "$root/example/sample"
truth=$(sed -n 's/^ "rho_per_site": \(.*\),$/\1/p' truth.json)
est=$("$root/build/nuvex" -i reads.xml -lk ../lk_n20_t0.01.txt -model crossover | cut -f2)
echo "rho per position: estimate $est, true $truth"
est=$("$root/build/nuvex" -i reads.xml -lk ../lk_n20_t0.01.txt -model crossover -surface 2> /dev/null | tail -n 1 | cut -f2)
echo "rho per position (-surface): estimate $est, true $truth"
