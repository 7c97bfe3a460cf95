// CPointTable: the part of every configuration row that one evaluation of
// the composite likelihood at one rho reads, packed per id. At one rho a
// pair's point depends on its distance alone, and the distances of the
// stored pairs reach only the first grid intervals, so an evaluation reads
// each row's first few values and its first-interval form. CCfgRows keeps
// these in three arrays and full rows of GridSize() values, so that a term
// touches several cache lines far apart; here they lie together, a few
// lines per id, and the terms come out the same as CCfgRows::PairTerms.
// Where both kinds of rows are read alike (nearly every pair at a given rho
// is in the first interval or between the same two grid values) a pair's
// terms skip the per-row switch of the general way.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "model/cfg_rows.hpp"

class CPointTable {
public:
    /// Most doubles per id (head and values): beyond this the table would
    /// approach the rows' own size and save little, so Fits says no.
    static constexpr size_t kMaxWidth = 32;

    /// True when a table for `points` holds at most kMaxWidth doubles per id.
    static bool Fits(const CCfgRows& rows, const std::vector<SRhoPoint>& points);
    /// The table of the filled rows of `rows` (which must outlive it) for
    /// terms at `points`, built on up to `threads` threads; Fits must hold.
    CPointTable(const CCfgRows& rows, const std::vector<SRhoPoint>& points, unsigned int threads);

    /// CCfgRows::PairTerms of the pair (the same values and checks) at
    /// `at`, one of the points the table was built for.
    double PairTerms(const uint32_t* ids, const float* logWeights, size_t n, const SRhoPoint& at,
                     double* t, double* linear) const;
    /// PairTerms with the log weights given as indices into `values`
    /// (logWeights[i] is values[weightIdx[i]]), as SPairChunk keeps them.
    double PairTerms(const uint32_t* ids, const uint16_t* weightIdx, const float* values, size_t n,
                     const SRhoPoint& at, double* t, double* linear) const;
    /// Asks the processor to load what the terms of ids[0..n-1] at `at`
    /// read, ahead of them: a hint, which changes no value.
    void Prefetch(const uint32_t* ids, size_t n, const SRhoPoint& at) const
    {
        const size_t value = std::min(CCfgRows::kHeadFields + at.m_Lo[1] + 1, m_Width - 1);
        for (size_t j = 0; j < n; ++j) {
            const double* entry = &m_Table[size_t(ids[j]) * m_Width];
            __builtin_prefetch(entry);
            __builtin_prefetch(entry + value);
        }
    }

private:
    /// Bits of an entry's first field: the row's kind (0 complete, 1
    /// partial), and a mark for a row with a value in the table that is not
    /// finite (which the plain interpolation between two values cannot take).
    enum EFlags { fPartial = 1, fNotFinite = 2 };

    /// The term of `id` at `at`: returns its logarithm, sets its linear factor.
    double x_Term(uint32_t id, const SRhoPoint& at, double& factor) const;
    /// x_PairTerms at a point where every row is read in its first interval
    /// at the same fraction: terms without a branch on the row.
    template <class TWeight>
    double x_FirstTerms(const uint32_t* ids, TWeight weight, size_t n, double f, double* t,
                        double* linear) const;
    /// x_PairTerms at a point where every row is read between grid values
    /// lo and lo + 1: terms without a branch on the row; false (t and
    /// linear undefined) when some row of the pair is not finite.
    template <class TWeight>
    bool x_BetweenTerms(const uint32_t* ids, TWeight weight, size_t n, const SRhoPoint& at,
                        double* t, double* linear, double& top) const;
    /// PairTerms with log weight j (j >= 1) from weight(j - 1).
    template <class TWeight>
    double x_PairTerms(const uint32_t* ids, TWeight weight, size_t n, const SRhoPoint& at,
                       double* t, double* linear) const;

    const CCfgRows& m_Rows;
    size_t m_Width;  ///< doubles per id
    std::vector<double> m_Table;
};
