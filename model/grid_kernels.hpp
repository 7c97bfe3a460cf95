// The inner loops of the grid pass on four points at a time (AVX2, with
// libmvec's exponentials and logarithms), for processors that have them:
// one pair's log-likelihoods at the points of its distance, and the
// compensated adds of a pair's values into the curves. Every value is
// computed with the same operations in the same order as the scalar code,
// only for four points at once, so that the results are the same bits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/compensated_sum.hpp"
#include "model/cfg_rows.hpp"

/// One configuration of a pair as GridPairLogLiks reads it.
struct SGridCfg {
    const double* m_Row = nullptr;  ///< its row of values
    double m_W = 0;                 ///< its log weight
    double m_Scale = 0;             ///< first interval: the row's scale
    double m_E0 = 0;                ///< first interval: factor at grid value 0
    double m_E1 = 0;                ///< first interval: factor at grid value 1
    int m_Kind = 0;                 ///< 0 complete, 1 partial
};

/// True when the processor runs the kernels below (AVX2 and FMA, as libmvec's
/// variants need, and the library at hand).
bool GridKernelsAvailable();

/// The log-likelihoods of a pair of n >= 1 configurations `cfgs` at the
/// points of `points` into out[0 .. count-1], as CCfgRows::PairLogLikPoints
/// gives them, when every row is finite and every point past a kind's first
/// interval lies between two grid values or at one (L + (H - L) F with H = L
/// and F = 0 gives L); the leading `shared` points (at most every kind's
/// prefix) share point 0's terms. `scratch` holds
/// CCfgRows::PointsScratch(n, count) doubles. Only when GridKernelsAvailable().
void GridPairLogLiks(const SGridCfg* cfgs, size_t n, const CCfgRows::SPointsLayout& points,
                     size_t shared, double* scratch, double* out);

/// sums[r].Add(x[r]) for r < count; and parts[r].Add(x[r]) too when parts
/// is not null. Only when GridKernelsAvailable().
void GridAddPoints(SCompensatedSum* sums, SCompensatedSum* parts, const double* x, size_t count);

/// GridPairLogLiks in two parts: the largest terms into tops and the sums
/// whose logarithms they add into sums (1 where the top is -inf), so that
/// out[r] = tops[r] + ln(sums[r]). `scratch` holds
/// CCfgRows::PointsScratch(n, count) doubles. Only when GridKernelsAvailable().
void GridPairTopsSums(const SGridCfg* cfgs, size_t n, const CCfgRows::SPointsLayout& points,
                      size_t shared, double* scratch, double* tops, double* sums);

/// The values of several pairs at each point, summed as the sum of their
/// largest terms plus one logarithm of the product of their sums (the
/// logarithm of a product is the sum of the logarithms): the product kept
/// as a mantissa in [1, 2) and a binary exponent, so that it cannot overflow.
struct SGridProducts {
    std::vector<double> m_Top, m_Mant, m_Exp;
    size_t m_Pairs = 0;  ///< pairs in the products
    /// Empty products at `count` points.
    void Reset(size_t count)
    {
        m_Top.assign(count, 0);
        m_Mant.assign(count, 1);
        m_Exp.assign(count, 0);
        m_Pairs = 0;
    }
};

/// Adds a pair's tops and sums (from GridPairTopsSums) at `count` points to
/// `products`; false, adding nothing, when some sum lies outside
/// [2^-1000, 2^1000]. Only when GridKernelsAvailable().
bool GridAddToProducts(SGridProducts& products, const double* tops, const double* sums,
                       size_t count);
/// out[r]: the summed values of the pairs in `products` at point r; then
/// empties them. Only when GridKernelsAvailable().
void GridTakeProducts(SGridProducts& products, double* out, size_t count);
