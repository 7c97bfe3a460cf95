// Sums of probabilities in log space. Every probability sum of the table
// code and of the model goes through LogAdd.
#pragma once

#include <cmath>
#include <limits>
#include <vector>

/// ln n! for n = 0 .. 8 * 255 (every total of a configuration's 8-bit
/// counts), from GSL once.
const std::vector<double>& LnFactTable();

/// log(e^a + e^b), with -inf standing for probability 0. Beyond a
/// difference of 500 the smaller term is dropped.
inline double LogAdd(double a, double b)
{
    const double big = std::numeric_limits<double>::max();
    if (std::fabs(a) > big)
        return b;
    if (b > a + 500)
        return b;
    if (std::fabs(b) > big)
        return a;
    if (a > b + 500)
        return a;
    if (b > a)
        return a + std::log(1 + std::exp(b - a));
    return b + std::log(1 + std::exp(a - b));
}

/// log(1 - e^x): 0 for x infinite or below -500, -inf when x is within 1e-9 of 0.
inline double LogOneMinusExp(double x)
{
    if (std::fabs(x) > std::numeric_limits<double>::max())
        return 0;
    if (x + 500 < 0)
        return 0;
    if (std::fabs(0 - x) < 1e-9)
        return -std::numeric_limits<double>::infinity();
    return 0 + std::log(1 - std::exp(x));
}

/// Interpolates between the finite log-probabilities L (fraction 0) and H
/// (fraction 1) linearly in the logarithm.
inline double InterpolateFiniteLogs(double L, double H, double f)
{
    return L + (H - L) * f;
}

/// InterpolateFiniteLogs for any L and H: when either end is a probability
/// of 0 the logarithms cannot be mixed (0 times infinity), so the
/// probabilities themselves are interpolated instead.
inline double InterpolateLogs(double L, double H, double f)
{
    if (std::isfinite(L) && std::isfinite(H))
        return InterpolateFiniteLogs(L, H, f);
    if (L == H)
        return L;
    return std::log(std::exp(L) + (std::exp(H) - std::exp(L)) * f);
}
