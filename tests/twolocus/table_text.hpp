// Small likelihood tables written as text for the table tests: a Hudson
// table from a probability function of (f1, f2, value index, grid index),
// and a McVean table from a probability function of (configuration, grid
// index).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "twolocus/two_locus_config.hpp"

namespace tabletext {

inline std::string Num(double x)
{
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.17g", x);
    return buf;
}

/// Hudson text for n chromosomes on `grid`: one "freq:" block per pair of
/// allele counts f1 <= f2 (each configuration listed once), one "rho:" line
/// per grid value. prob(f1, f2, i, k) is the i-th value of the k-th line;
/// skip(f1, f2) leaves a block out.
inline std::string HudsonText(
    unsigned n, const std::vector<double>& grid,
    const std::function<double(unsigned, unsigned, unsigned, size_t)>& prob,
    const std::function<bool(unsigned, unsigned)>& skip = nullptr)
{
    std::string text = "0 " + std::to_string(n) + " " + std::to_string(grid.size());
    for (double g : grid)
        text += " " + Num(g);
    text += "\n";
    for (unsigned f1 = 0; f1 <= n; ++f1) {
        for (unsigned f2 = f1; f2 <= n; ++f2) {
            if (skip && skip(f1, f2))
                continue;
            text += "freq: " + std::to_string(f1) + " " + std::to_string(f2) + "\n";
            const unsigned lo = f1 + f2 > n ? f1 + f2 - n : 0;
            for (size_t k = 0; k < grid.size(); ++k) {
                text += "rho: " + Num(grid[k]);
                for (unsigned e = lo; e <= f1; ++e)
                    text += " " + Num(prob(f1, f2, e - lo, k));
                text += "\n";
            }
        }
    }
    return text;
}

/// McVean text for n chromosomes, theta and the grid of K values up to R:
/// one line for every configuration except the four with both sites
/// monomorphic, holding ln prob(cfg, k) less the log multinomial
/// coefficient. prob must not change under site swaps and relabellings.
inline std::string McVeanText(unsigned n, double theta, unsigned K, double R,
                              const std::function<double(const T2LocusConfig&, size_t)>& prob)
{
    const size_t G = K == 1 ? 2 : K;
    std::string text = std::to_string(n) + " lines\n1 " + Num(theta) + "\n" + std::to_string(K) +
                       " " + Num(R) + "\n\n";
    unsigned line = 0;
    for (unsigned c0 = 0; c0 <= n; ++c0)
        for (unsigned c1 = 0; c0 + c1 <= n; ++c1)
            for (unsigned c2 = 0; c0 + c1 + c2 <= n; ++c2) {
                const unsigned c3 = n - c0 - c1 - c2;
                if (std::max({c0, c1, c2, c3}) == n)
                    continue;
                const T2LocusConfig cfg = Make2LocusConfig(c0, c1, c2, c3);
                const double multi = std::lgamma(n + 1.0) - std::lgamma(c0 + 1.0) -
                                     std::lgamma(c1 + 1.0) - std::lgamma(c2 + 1.0) -
                                     std::lgamma(c3 + 1.0);
                text += std::to_string(++line) + " # " + std::to_string(c0) + " " +
                        std::to_string(c1) + " " + std::to_string(c2) + " " + std::to_string(c3) +
                        " :";
                for (size_t k = 0; k < G; ++k)
                    text += " " + Num(std::log(prob(cfg, k)) - multi);
                text += "\n";
            }
    return text;
}

/// Number of sites (0, 1 or 2) that segregate in the complete configuration c of depth n.
inline int Segregating(const T2LocusConfig& c, unsigned n)
{
    const unsigned a = unsigned(c[e10]) + c[e11];
    const unsigned b = unsigned(c[e01]) + c[e11];
    return int(a != 0 && a != n) + int(b != 0 && b != n);
}

/// A McVean table of 3 chromosomes at theta 0.01 (5 values up to rho 100)
/// whose segregating configurations hold so much of the probability that
/// rescaling it to theta 0.2 leaves nothing for the monomorphic ones: the
/// rows it gives are missing (NaN) there.
inline std::string UnrescalableText()
{
    const unsigned n = 3;
    return McVeanText(n, 0.01, 5, 100, [n](const T2LocusConfig& c, size_t k) {
        return Segregating(c, n) == 1 ? 0.02 : 0.001 * (1 + 0.1 * double(k));
    });
}

}  // namespace tabletext
