// CCfgRows: every two-locus configuration the collected site pairs use, under
// a compact id, with its row of table values at the grid rhos, each plus the
// configuration's LogOffset (the part of a pair's log weight that depends on
// the configuration alone, added here once instead of per pair). Pairs are
// resolved to ids once, at collection; an evaluation then reads rows by id
// (no hashing) and interpolates them at the pair's recombination parameter,
// with the rules of C2LocusProbs::GetPrObs: complete configurations linearly
// in the logarithm of rho, partial observations linearly in rho, and both
// linearly in the probabilities on the grid interval that starts at 0.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "twolocus/log_math.hpp"
#include "twolocus/two_locus_probs.hpp"

/// Where one recombination parameter falls on the table's rho grid, for the
/// rows of complete configurations ([0]) and of partial observations ([1]).
struct SRhoPoint {
    /// How a row is read at this point.
    enum EMode : uint8_t {
        eAt,       ///< the value at m_Lo
        eBetween,  ///< InterpolateLogs of the values at m_Lo and m_Lo + 1 with m_F
        eFirst     ///< (1 - m_F) p0 + m_F p1 in probabilities, on [grid 0 = 0, grid 1]
    };
    double m_Rho = 0;           ///< the recombination parameter
    uint32_t m_Check = 0;       ///< complete rows must have values at m_Check and m_Check + 1
    double m_F[2] = {0, 0};     ///< fraction of the way to the next grid value
    uint32_t m_Lo[2] = {0, 0};  ///< grid index of the lower value
    EMode m_Mode[2] = {eAt, eAt};
};

/// A row's term at `at`, the row read as kind `kind` (0 complete, 1
/// partial): its value at or between grid values with factor 1, or in the
/// first interval what first(fraction, factor) gives, which sets the linear
/// factor. CCfgRows and the packed rows of one point share it.
template <class TFirst>
inline double RowTerm(const double* row, const SRhoPoint& at, int kind, double& factor,
                      TFirst first)
{
    const uint32_t lo = at.m_Lo[kind];
    factor = 1;
    switch (at.m_Mode[kind]) {
        case SRhoPoint::eAt:
            return row[lo];
        case SRhoPoint::eBetween:
            return InterpolateLogs(row[lo], row[lo + 1], at.m_F[kind]);
        default:
            return first(at.m_F[kind], factor);
    }
}

class CCfgRows {
public:
    /// Rows of configurations of `probs` (which must outlive this object);
    /// Fill builds the table's depths, every const method only reads it.
    explicit CCfgRows(C2LocusProbs& probs);
    CCfgRows(const CCfgRows&) = delete;
    CCfgRows& operator=(const CCfgRows&) = delete;

    /// Id of the configuration `cfg` (any orientation: it is stored in its
    /// canonical form), added when new. Safe to call from several threads.
    uint32_t Resolve(const T2LocusConfig& cfg);
    /// ln of the number of distinct relabellings of `cfg` (the term GetPrObs
    /// adds to a configuration's value).
    static double LogRelabel(const T2LocusConfig& cfg);
    /// ln of the multinomial coefficient of the configuration's counts.
    static double LogMultinomial(const T2LocusConfig& cfg);
    /// The part of a configuration's log weight that depends on it alone:
    /// LogRelabel less LogMultinomial. Rows hold their table values plus
    /// this offset, so that a pair's weights are stored without it (numbers
    /// near 0 for the likely configurations, which a float holds to the
    /// precision the sum needs).
    static double LogOffset(const T2LocusConfig& cfg);
    /// Number of ids handed out.
    uint32_t Size() const;
    /// The canonical configuration of `id`.
    T2LocusConfig Cfg(uint32_t id) const;

    /// Computes the row of every id that has none at theta `theta` on up to
    /// `threads` threads: partial observations once (at the theta of their
    /// first fill, as GetPrObs caches them), complete configurations again
    /// whenever theta changes. Throws the table's errors (CDepthBeyondTableError
    /// for a depth beyond the table); every row is computed afresh after a
    /// failed fill.
    void Fill(double theta, unsigned int threads);
    /// True once every id has a row at `theta`.
    bool IsFilled(double theta) const;

    /// Where the recombination parameter `rho` falls on the grid; throws the
    /// table's CRhoBeyondTableError for a rho beyond its range.
    SRhoPoint Locate(double rho) const;
    /// ln of the sum over the n configurations ids[i] of e^(log weight)
    /// times the row's value at `at` (the table's probability times
    /// e^LogOffset), where the first configuration's log weight is 0 and
    /// configuration i's (i >= 1) is logWeights[i - 1] (a pair's weights
    /// relative to its first, as SPairChunk keeps them); negative infinity
    /// when every term is 0. `scratch` holds 2n doubles. Throws the table's
    /// rescaling error when a value used is missing (NaN). Rows must be filled.
    double PairLogLik(const uint32_t* ids, const float* logWeights, size_t n, const SRhoPoint& at,
                      double* scratch) const;

    /// The terms of one pair at `at` for PairLogLiks: t[j] (logarithm) and
    /// linear[j] (factor) for its n configurations; returns the largest t.
    double PairTerms(const uint32_t* ids, const float* logWeights, size_t n, const SRhoPoint& at,
                     double* t, double* linear) const;
    /// The log-likelihoods of `pairs` pairs whose terms (from PairTerms) lie
    /// one after the other in t and linear, pair k with counts[k] terms and
    /// largest term tops[k]: out[k] is PairLogLik's value. `t` is overwritten.
    static void PairLogLiks(double* t, const double* linear, const uint16_t* counts,
                            const double* tops, size_t pairs, double* out);
    /// One pair's n terms less their largest, `top` (all -inf when it is).
    static void ShiftTerms(double* t, size_t n, double top)
    {
        if (top == -std::numeric_limits<double>::infinity())
            std::fill_n(t, n, top);
        else
            for (size_t j = 0; j < n; ++j)
                t[j] -= top;
    }
    /// PairLogLiks of terms already shifted by their pair's largest term
    /// (t[j] - tops[k], or -inf for all of a pair whose largest is -inf).
    static void ShiftedPairLogLiks(double* t, const double* linear, const uint16_t* counts,
                                   const double* tops, size_t pairs, double* out);
    /// ShiftedPairLogLiks before its logarithms: out[k] is the sum whose
    /// logarithm pair k's value adds to tops[k] (1 where that is -inf).
    static void ShiftedPairSums(double* t, const double* linear, const uint16_t* counts,
                                const double* tops, size_t pairs, double* out);
    /// How PairLogLikPoints reads the points of one pair distance, the same
    /// for every pair at it.
    struct SPointsLayout {
        const SRhoPoint* m_At = nullptr;  ///< the points
        size_t m_Count = 0;               ///< number of points
        /// Per kind (complete, partial rows): leading points read in the first interval.
        size_t m_Prefix[2] = {0, 0};
        /// Per kind: every later point lies between two grid values.
        bool m_Between[2] = {true, true};
        /// Per kind: every later point lies between two grid values or at one
        /// past the first.
        bool m_Linear[2] = {true, true};
        /// Per kind, by point and padded by kPointsPad (with 0, 1, 0 and 0), read
        /// four points at a time: m_F, 1 - m_F, the grid index of the first of
        /// the two adjacent values read (m_Lo, or m_Lo - 1 at a grid value),
        /// and -1 at a grid value (where the second of the two is the value).
        std::vector<double> m_F[2], m_G[2];
        std::vector<int32_t> m_Pair[2];
        std::vector<double> m_On[2];
    };
    /// Points PairLogLikPoints may read past the last one.
    static constexpr size_t kPointsPad = 4;
    /// The layout of the `count` points at[0..count-1] (which must outlive it).
    static SPointsLayout LayoutPoints(const SRhoPoint* at, size_t count);
    /// Doubles of scratch PairLogLikPoints needs for n configurations at `count` points.
    static size_t PointsScratch(size_t n, size_t count)
    {
        return (2 * n + 3) * (count + kPointsPad);
    }
    /// PairLogLik of one pair at the points of `points`, into
    /// out[0..count-1]: the same values, with each configuration's row read
    /// once for all points rather than once per point. `scratch` holds
    /// PointsScratch(n, count) doubles.
    void PairLogLikPoints(const uint32_t* ids, const float* logWeights, size_t n,
                          const SPointsLayout& points, double* out, double* scratch) const;
    /// PairLogLikPoints in two parts, tops[r] + ln(sums[r]) (GridPairTopsSums),
    /// for a pair the four-point kernels take; for any other pair returns
    /// false with the values themselves in tops (sums untouched).
    bool PairTopsSumsPoints(const uint32_t* ids, const float* logWeights, size_t n,
                            const SPointsLayout& points, double* tops, double* sums,
                            double* scratch) const;

    /// Doubles before the row values in PackHead's output.
    static constexpr size_t kHeadFields = 4;
    /// Grid size: values per row.
    size_t GridSize() const { return m_K; }
    /// What x_Term reads of row `id` at points whose grid indices stay below
    /// `span` (at most GridSize()), into out[0 .. kHeadFields + span - 1]: its
    /// kind (0 complete, 1 partial), its first-interval scale and the two
    /// factors of that interval, then row values 0 .. span-1. Rows must be filled.
    void PackHead(uint32_t id, size_t span, double* out) const;
    /// True when some filled row holds a NaN, so that terms must be checked.
    bool AnyNaN() const { return m_AnyNaN; }
    /// Throws PairLogLik's error when a value the terms of ids[0..n-1] at
    /// `at` need is missing (NaN).
    void CheckMissing(const uint32_t* ids, size_t n, const SRhoPoint& at) const;

private:
    /// First-interval form of a row: s = max(v0, v1), e0 = e^(v0 - s), e1 = e^(v1 - s).
    struct SFirst {
        double m_Scale;
        double m_E0;
        double m_E1;
    };

    /// How PairLogLikPoints lays out one pair's terms. The leading points at
    /// which every row of the pair is read in its first interval share the
    /// terms, the largest term and the exponentials of point 0: there a
    /// term's logarithm is the row's scale at every rho and only its linear
    /// factor moves.
    struct SPointsPlan {
        size_t m_Count = 0;  ///< points
        size_t m_Prefix[2] = {
            0,
            0};  ///< per kind (complete, partial rows): leading points read in the first interval
        bool m_Between[2] = {true,
                             true};  ///< per kind: every later point lies between two grid values
        size_t m_Shared = 0;         ///< leading points that share point 0's terms
        size_t m_Skip = 0;           ///< points without terms of their own (m_Shared - 1, or 0)
        size_t m_Own = 0;            ///< points with terms of their own: 0, then m_Shared on
        /// Which of the points with terms of their own point r reads.
        size_t Own(size_t r) const { return r < m_Shared ? 0 : r - m_Skip; }
    };

    /// The plan of the pair (ids[0..n-1]) at the points of `points`.
    SPointsPlan x_PlanPoints(const uint32_t* ids, size_t n, const SPointsLayout& points) const;
    /// PairLogLikPoints on four points at a time, for a pair whose rows are
    /// all finite and read between or at grid values after their first interval;
    /// returns false, having done nothing, for any other pair.
    /// With `sums`, the values in two parts as PairTopsSumsPoints gives them.
    bool x_FastPoints(const uint32_t* ids, const float* logWeights, size_t n,
                      const SPointsLayout& points, const SPointsPlan& plan, double* out,
                      double* scratch, double* sums) const;
    /// PairLogLikPoints into out, or with `sums` PairTopsSumsPoints (true
    /// when the values came in two parts).
    bool x_PointsValues(const uint32_t* ids, const float* logWeights, size_t n,
                        const SPointsLayout& points, double* out, double* sums,
                        double* scratch) const;
    /// The terms of configuration j of n (row `id`, log weight w) at every
    /// point into t and f, laid out as PairLogLikPoints describes.
    void x_PointTerms(uint32_t id, float w, size_t j, size_t n, const SRhoPoint* at,
                      const SPointsPlan& plan, double* t, double* f) const;
    /// The pair's log-likelihood at every point from its terms (t is
    /// overwritten; tops holds plan.m_Own doubles).
    static void x_SumPoints(size_t n, const SPointsPlan& plan, double* t, const double* f,
                            double* tops, double* out);
    /// The term of `id` at `at`: returns its logarithm, sets its linear factor.
    double x_Term(uint32_t id, const SRhoPoint& at, double& factor) const;
    void x_FillRow(uint32_t id, const C2LocusProbs::CDepthView& view,
                   const C2LocusProbs::SLinearDepth* linear,
                   const C2LocusProbs::CCompletions* lists);
    [[noreturn]] void x_ThrowMissing(uint32_t id) const;

    C2LocusProbs& m_Probs;
    size_t m_K;  ///< grid size

    mutable std::mutex m_Lock;  ///< guards m_Ids and m_Cfgs during collection
    std::unordered_map<uint64_t, uint32_t> m_Ids;
    std::vector<T2LocusConfig> m_Cfgs;

    std::vector<double> m_Values;     ///< K values per id
    std::vector<uint8_t> m_Complete;  ///< 1 for a complete configuration
    std::vector<uint8_t> m_HasNaN;    ///< 1 when the row holds a NaN
    std::vector<uint8_t> m_Finite;    ///< 1 when every value of the row is finite
    std::vector<SFirst> m_First;
    uint32_t m_Filled = 0;  ///< ids below this have rows
    double m_Theta = 0;     ///< theta of the complete rows
    bool m_AnyNaN = false;
};
