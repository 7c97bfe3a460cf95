// The grid pass's kernels on four points at a time.
#include "model/grid_kernels.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "common/vector_math.hpp"

#if defined(__x86_64__) && defined(__GLIBC__) && !defined(NUVEX_NO_MVEC)
#include <immintrin.h>

// AVX2 without FMA: a product and a sum stay two roundings, as in the scalar code.
#define NUVEX_GRID_AVX2 __attribute__((target("avx2")))

// libmvec's four-lane AVX2 variants, the ones ExpInPlace and LogInPlace use:
// a lane's result depends on its value alone.
extern "C" NUVEX_GRID_AVX2 __m256d _ZGVdN4v_exp(__m256d);
extern "C" NUVEX_GRID_AVX2 __m256d _ZGVdN4v_log(__m256d);

namespace {

const size_t kPad = CCfgRows::kPointsPad;

/// All bits set in the lanes i with r + i < end.
NUVEX_GRID_AVX2 inline __m256d s_Before(size_t r, size_t end)
{
    const __m256d lanes = _mm256_set_pd(3, 2, 1, 0);
    return _mm256_cmp_pd(_mm256_add_pd(_mm256_set1_pd(double(r)), lanes),
                         _mm256_set1_pd(double(end)), _CMP_LT_OQ);
}

/// Points r .. r+3 of out from their sums and largest terms, as the scalar
/// code: ln(sum) + top, or -inf when the top is; lanes from `end` on are
/// left for the next range (their logarithm is of 1).
NUVEX_GRID_AVX2 inline void s_Finish(__m256d sum, __m256d top, size_t r, size_t end, double* out)
{
    const __m256d one = _mm256_set1_pd(1);
    const __m256d none =
        _mm256_cmp_pd(top, _mm256_set1_pd(-std::numeric_limits<double>::infinity()), _CMP_EQ_OQ);
    __m256d x = _mm256_blendv_pd(sum, one, none);
    x = _mm256_blendv_pd(one, x, s_Before(r, end));
    _mm256_storeu_pd(out + r, _mm256_add_pd(_ZGVdN4v_log(x), top));
}

/// s_Finish without the logarithm: the sums (1 where the top is -inf) into
/// sums and the largest terms into tops, at r .. r+3.
NUVEX_GRID_AVX2 inline void s_Split(__m256d sum, __m256d top, size_t r, size_t end, double* tops,
                                    double* sums)
{
    const __m256d one = _mm256_set1_pd(1);
    const __m256d none =
        _mm256_cmp_pd(top, _mm256_set1_pd(-std::numeric_limits<double>::infinity()), _CMP_EQ_OQ);
    __m256d x = _mm256_blendv_pd(sum, one, none);
    x = _mm256_blendv_pd(one, x, s_Before(r, end));
    _mm256_storeu_pd(sums + r, x);
    _mm256_storeu_pd(tops + r, top);
}

/// s_Split into values and split when split is not null, else s_Finish into values.
NUVEX_GRID_AVX2 inline void s_End(__m256d sum, __m256d top, size_t r, size_t end, double* values,
                                  double* split)
{
    if (split != nullptr)
        s_Split(sum, top, r, end, values, split);
    else
        s_Finish(sum, top, r, end, values);
}

/// A first-interval factor at points r .. r+3: (1 - F) e0 + F e1.
NUVEX_GRID_AVX2 inline __m256d s_Factor(const CCfgRows::SPointsLayout& points, const SGridCfg& c,
                                        size_t r)
{
    const __m256d low =
        _mm256_mul_pd(_mm256_loadu_pd(points.m_G[c.m_Kind].data() + r), _mm256_set1_pd(c.m_E0));
    const __m256d high =
        _mm256_mul_pd(_mm256_loadu_pd(points.m_F[c.m_Kind].data() + r), _mm256_set1_pd(c.m_E1));
    return _mm256_add_pd(low, high);
}

/// The pair's values at every point into out; or, with `sums`, their
/// largest terms into out and the sums whose logarithms they add into sums.
NUVEX_GRID_AVX2 void s_PairLogLiks(const SGridCfg* cfgs, size_t n,
                                   const CCfgRows::SPointsLayout& points, size_t shared,
                                   double* scratch, double* out, double* sums)
{
    const size_t count = points.m_Count;
    const size_t skip = shared > 1 ? shared - 1 : 0;
    const size_t own = count - skip;
    // Terms t[j own + q] of configuration j at point q of its own (point 0,
    // then points shared on), their largest per point, the values per point.
    double* t = scratch;
    double* tops = t + n * own + kPad;
    double* values = tops + own + kPad;
    double* split = sums != nullptr ? values + count + kPad : nullptr;  // the sums, with `sums`
    const __m256d negInf = _mm256_set1_pd(-std::numeric_limits<double>::infinity());
    const __m256d zero = _mm256_setzero_pd();
    const __m256d one = _mm256_set1_pd(1);

    // The terms; a row's four vectors may run into the next row, written after it.
    size_t longest = 0;  // the longest first-interval prefix of the pair's kinds
    for (size_t j = 0; j < n; ++j) {
        const SGridCfg& c = cfgs[j];
        const size_t prefix = points.m_Prefix[c.m_Kind];
        longest = std::max(longest, prefix);
        const size_t firsts = prefix == 0 ? 0 : prefix - skip;
        double* tj = t + j * own;
        const double first = c.m_W + c.m_Scale;
        for (size_t q = 0; q < firsts; ++q)
            tj[q] = first;
        const double* f = points.m_F[c.m_Kind].data() + skip;
        const int32_t* pair = points.m_Pair[c.m_Kind].data() + skip;
        const double* on = points.m_On[c.m_Kind].data() + skip;
        const double* row = c.m_Row;
        const __m256d w = _mm256_set1_pd(c.m_W);
        for (size_t q = firsts; q < own; q += 4) {
            // Four pairs of adjacent values, as L and H of each point.
            const __m256d a =
                _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(row + pair[q])),
                                     _mm_loadu_pd(row + pair[q + 2]), 1);
            const __m256d b =
                _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(row + pair[q + 1])),
                                     _mm_loadu_pd(row + pair[q + 3]), 1);
            const __m256d low = _mm256_unpacklo_pd(a, b);
            const __m256d high = _mm256_unpackhi_pd(a, b);
            const __m256d between =
                _mm256_add_pd(low, _mm256_mul_pd(_mm256_sub_pd(high, low), _mm256_loadu_pd(f + q)));
            const __m256d v = _mm256_blendv_pd(between, high, _mm256_loadu_pd(on + q));
            _mm256_storeu_pd(tj + q, _mm256_add_pd(w, v));
        }
    }
    for (size_t q = 0; q < own; q += 4) {
        __m256d top = negInf;
        for (size_t j = 0; j < n; ++j)
            top = _mm256_max_pd(_mm256_loadu_pd(t + j * own + q), top);
        _mm256_storeu_pd(tops + q, top);
    }
    // Shifted by the largest (left as they are when it is -inf); the last
    // vector of a row keeps the next row's lanes.
    for (size_t j = 0; j < n; ++j) {
        double* tj = t + j * own;
        for (size_t q = 0; q < own; q += 4) {
            const __m256d top = _mm256_loadu_pd(tops + q);
            const __m256d v = _mm256_loadu_pd(tj + q);
            const __m256d s =
                _mm256_blendv_pd(_mm256_sub_pd(v, top), v, _mm256_cmp_pd(top, negInf, _CMP_EQ_OQ));
            if (q + 4 <= own)
                _mm256_storeu_pd(tj + q, s);
            else
                _mm256_maskstore_pd(tj + q, _mm256_castpd_si256(s_Before(q, own)), s);
        }
    }
    // The exponentials of all rows at once; the lanes past the last term of 0.
    const size_t terms = n * own;
    for (size_t i = 0; i < terms; i += 4) {
        __m256d s = _mm256_loadu_pd(t + i);
        if (i + 4 > terms)
            s = _mm256_blendv_pd(zero, s, s_Before(i, terms));
        _mm256_storeu_pd(t + i, _ZGVdN4v_exp(s));
    }
    // The sums over the configurations in their order: the shared points
    // with point 0's terms, then the points before the longest prefix with
    // the factors of the rows still in their first interval, then the
    // points with every factor 1. Each range's last vector runs into the next.
    const __m256d top0 = _mm256_set1_pd(tops[0]);
    for (size_t r = 0; r < shared; r += 4) {
        __m256d sum = zero;
        for (size_t j = 0; j < n; ++j)
            sum = _mm256_add_pd(
                sum, _mm256_mul_pd(_mm256_set1_pd(t[j * own]), s_Factor(points, cfgs[j], r)));
        s_End(sum, top0, r, shared, values, split);
    }
    for (size_t r = shared; r < longest; r += 4) {
        __m256d sum = zero;
        for (size_t j = 0; j < n; ++j) {
            const SGridCfg& c = cfgs[j];
            const __m256d f = _mm256_blendv_pd(one, s_Factor(points, c, r),
                                               s_Before(r, points.m_Prefix[c.m_Kind]));
            sum = _mm256_add_pd(sum, _mm256_mul_pd(_mm256_loadu_pd(t + j * own + r - skip), f));
        }
        s_End(sum, _mm256_loadu_pd(tops + r - skip), r, longest, values, split);
    }
    for (size_t r = std::max(shared, longest); r < count; r += 4) {
        __m256d sum = zero;
        for (size_t j = 0; j < n; ++j)
            sum = _mm256_add_pd(sum, _mm256_loadu_pd(t + j * own + r - skip));
        s_End(sum, _mm256_loadu_pd(tops + r - skip), r, count, values, split);
    }
    std::copy_n(values, count, out);
    if (sums != nullptr)
        std::copy_n(split, count, sums);
}

/// SCompensatedSum::Add of x's four lanes into the four sums at p (sum and
/// carry after each other).
NUVEX_GRID_AVX2 inline void s_Add4(double* p, __m256d x)
{
    const __m256d a = _mm256_loadu_pd(p);
    const __m256d b = _mm256_loadu_pd(p + 4);
    // Lanes in the order 0 2 1 3, as the unpacking gives them.
    const __m256d sum = _mm256_unpacklo_pd(a, b);
    const __m256d carry = _mm256_unpackhi_pd(a, b);
    x = _mm256_permute4x64_pd(x, _MM_SHUFFLE(3, 1, 2, 0));
    const __m256d abs = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7fffffffffffffffLL));
    const __m256d t = _mm256_add_pd(sum, x);
    const __m256d finite = _mm256_cmp_pd(
        _mm256_and_pd(t, abs), _mm256_set1_pd(std::numeric_limits<double>::max()), _CMP_LE_OQ);
    const __m256d bigger =
        _mm256_cmp_pd(_mm256_and_pd(sum, abs), _mm256_and_pd(x, abs), _CMP_GE_OQ);
    const __m256d lost = _mm256_blendv_pd(_mm256_add_pd(_mm256_sub_pd(x, t), sum),
                                          _mm256_add_pd(_mm256_sub_pd(sum, t), x), bigger);
    const __m256d kept = _mm256_blendv_pd(carry, _mm256_add_pd(carry, lost), finite);
    _mm256_storeu_pd(p, _mm256_unpacklo_pd(t, kept));
    _mm256_storeu_pd(p + 4, _mm256_unpackhi_pd(t, kept));
}

NUVEX_GRID_AVX2 void s_AddPoints(SCompensatedSum* sums, SCompensatedSum* parts, const double* x,
                                 size_t count)
{
    static_assert(sizeof(SCompensatedSum) == 2 * sizeof(double), "a sum and its carry");
    size_t r = 0;
    for (; r + 4 <= count; r += 4) {
        const __m256d v = _mm256_loadu_pd(x + r);
        s_Add4(reinterpret_cast<double*>(sums + r), v);
        if (parts != nullptr)
            s_Add4(reinterpret_cast<double*>(parts + r), v);
    }
    for (; r < count; ++r) {
        sums[r].Add(x[r]);
        if (parts != nullptr)
            parts[r].Add(x[r]);
    }
}

/// m *= x lane by lane, kept in [1, 2) with its binary exponent added to
/// e (as a double); x must be positive and normal, and so is every product.
NUVEX_GRID_AVX2 inline void s_Multiply(double* m, double* e, __m256d x)
{
    const __m256i bits = _mm256_castpd_si256(_mm256_mul_pd(_mm256_loadu_pd(m), x));
    const __m256i mantissa = _mm256_set1_epi64x(0x000fffffffffffffLL);
    const __m256i oneBits = _mm256_set1_epi64x(0x3ff0000000000000LL);
    _mm256_storeu_pd(
        m, _mm256_castsi256_pd(_mm256_or_si256(_mm256_and_si256(bits, mantissa), oneBits)));
    // The biased exponent as a double: its bits below those of 2^52, less 2^52.
    const __m256d two52 = _mm256_set1_pd(4503599627370496.0);
    const __m256d biased =
        _mm256_sub_pd(_mm256_castsi256_pd(
                          _mm256_or_si256(_mm256_srli_epi64(bits, 52), _mm256_castpd_si256(two52))),
                      two52);
    _mm256_storeu_pd(
        e, _mm256_add_pd(_mm256_loadu_pd(e), _mm256_sub_pd(biased, _mm256_set1_pd(1023))));
}

NUVEX_GRID_AVX2 bool s_AddToProducts(SGridProducts& p, const double* tops, const double* sums,
                                     size_t count)
{
    // Only sums within [2^-1000, 2^1000], whose products stay normal.
    const __m256d low = _mm256_set1_pd(0x1p-1000);
    const __m256d high = _mm256_set1_pd(0x1p1000);
    size_t r = 0;
    for (; r + 4 <= count; r += 4) {
        const __m256d x = _mm256_loadu_pd(sums + r);
        const __m256d in =
            _mm256_and_pd(_mm256_cmp_pd(x, low, _CMP_GE_OQ), _mm256_cmp_pd(x, high, _CMP_LE_OQ));
        if (_mm256_movemask_pd(in) != 0xf)
            return false;
    }
    for (; r < count; ++r)
        if (!(sums[r] >= 0x1p-1000 && sums[r] <= 0x1p1000))
            return false;
    for (r = 0; r + 4 <= count; r += 4) {
        _mm256_storeu_pd(&p.m_Top[r],
                         _mm256_add_pd(_mm256_loadu_pd(&p.m_Top[r]), _mm256_loadu_pd(tops + r)));
        s_Multiply(&p.m_Mant[r], &p.m_Exp[r], _mm256_loadu_pd(sums + r));
    }
    for (; r < count; ++r) {
        p.m_Top[r] += tops[r];
        int ex;
        p.m_Mant[r] = 2 * std::frexp(p.m_Mant[r] * sums[r], &ex);
        p.m_Exp[r] += ex - 1;
    }
    ++p.m_Pairs;
    return true;
}

NUVEX_GRID_AVX2 void s_TakeProducts(SGridProducts& p, double* out, size_t count)
{
    size_t r = 0;
    const __m256d ln2 = _mm256_set1_pd(0.6931471805599453094);
    for (; r + 4 <= count; r += 4) {
        const __m256d logs = _mm256_add_pd(_ZGVdN4v_log(_mm256_loadu_pd(&p.m_Mant[r])),
                                           _mm256_mul_pd(_mm256_loadu_pd(&p.m_Exp[r]), ln2));
        _mm256_storeu_pd(out + r, _mm256_add_pd(_mm256_loadu_pd(&p.m_Top[r]), logs));
    }
    if (r < count) {
        alignas(32) double lanes[4] = {1, 1, 1, 1};
        for (size_t i = r; i < count; ++i)
            lanes[i - r] = p.m_Mant[i];
        _mm256_store_pd(lanes, _ZGVdN4v_log(_mm256_load_pd(lanes)));
        for (size_t i = r; i < count; ++i)
            out[i] = p.m_Top[i] + (lanes[i - r] + p.m_Exp[i] * 0.6931471805599453094);
    }
    p.Reset(count);
}

}  // namespace

bool GridKernelsAvailable()
{
    return HasVectorMath();
}

void GridPairLogLiks(const SGridCfg* cfgs, size_t n, const CCfgRows::SPointsLayout& points,
                     size_t shared, double* scratch, double* out)
{
    s_PairLogLiks(cfgs, n, points, shared, scratch, out, nullptr);
}

void GridPairTopsSums(const SGridCfg* cfgs, size_t n, const CCfgRows::SPointsLayout& points,
                      size_t shared, double* scratch, double* tops, double* sums)
{
    s_PairLogLiks(cfgs, n, points, shared, scratch, tops, sums);
}

bool GridAddToProducts(SGridProducts& products, const double* tops, const double* sums,
                       size_t count)
{
    return s_AddToProducts(products, tops, sums, count);
}

void GridTakeProducts(SGridProducts& products, double* out, size_t count)
{
    s_TakeProducts(products, out, count);
}

void GridAddPoints(SCompensatedSum* sums, SCompensatedSum* parts, const double* x, size_t count)
{
    s_AddPoints(sums, parts, x, count);
}

#else

bool GridKernelsAvailable()
{
    return false;
}

void GridPairLogLiks(const SGridCfg*, size_t, const CCfgRows::SPointsLayout&, size_t, double*,
                     double*)
{
}

void GridAddPoints(SCompensatedSum*, SCompensatedSum*, const double*, size_t) {}

void GridPairTopsSums(const SGridCfg*, size_t, const CCfgRows::SPointsLayout&, size_t, double*,
                      double*, double*)
{
}

bool GridAddToProducts(SGridProducts&, const double*, const double*, size_t)
{
    return false;
}

void GridTakeProducts(SGridProducts&, double*, size_t) {}

#endif
