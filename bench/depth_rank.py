#!/usr/bin/env python3
"""Whether deeper samples estimate worse than depth 10, beyond the noise of
the replicates.

For each label, model, rho and depth of a depth-report results file
(bench/depth.sh), compares the relative errors |est - true| / true of its
replicates with those at depth 10 of the same row by a one-sided rank test
(Mann-Whitney U, by 20,000 random permutations with a fixed seed): p is the
chance that relabelling the runs at random gives a U at least as large as
the observed one, so a small p says the deeper runs err more.

Usage: bench/depth_rank.py [results file]   (default bench/depth-results.tsv)
"""
import random
import statistics
import sys
from collections import defaultdict

PERMUTATIONS = 20000


def u_statistic(deep, base):
    return sum((d > b) + 0.5 * (d == b) for d in deep for b in base)


def p_worse(deep, base, rng):
    observed = u_statistic(deep, base)
    pool = deep + base
    hits = 0
    for _ in range(PERMUTATIONS):
        rng.shuffle(pool)
        hits += u_statistic(pool[:len(deep)], pool[len(deep):]) >= observed
    return hits / PERMUTATIONS


def main():
    path = sys.argv[1] if len(sys.argv) > 1 else "bench/depth-results.tsv"
    errors = defaultdict(list)
    with open(path) as results:
        for line in results:
            f = line.rstrip("\n").split("\t")
            if len(f) < 9 or f[8] in ("", "inf", "NA"):
                continue
            truth = float(f[3])
            errors[(f[0], f[1], f[2], f[3], int(f[4]))].append(abs(float(f[8]) - truth) / truth)
    rng = random.Random(1)
    print("label\tsimulated\tfitted\trho\tdepth\treps\trel_err\trel_err_depth10\tp_worse")
    for key in sorted(errors):
        base = errors.get(key[:4] + (10,))
        if key[4] == 10 or not base:
            continue
        deep = errors[key]
        print("%s\t%s\t%s\t%s\t%d\t%d\t%.3f\t%.3f\t%.3f" % (
            key + (len(deep), statistics.median(deep), statistics.median(base),
                   p_worse(deep, base, rng))))


if __name__ == "__main__":
    main()
