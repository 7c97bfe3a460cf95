// The packed rows of one evaluation and its terms.
#include "model/point_table.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "common/nuvex_assert.hpp"
#include "common/parallel.hpp"
#include "twolocus/log_math.hpp"

namespace {

const double kNegInf = -std::numeric_limits<double>::infinity();
/// Ids per work item of the packing: each is a short copy.
const size_t kIdsPerItem = 4096;

/// Row values an evaluation at `points` reads: up to the largest upper
/// grid index of an interval, and the grid index of a value read at one.
size_t s_Span(const CCfgRows& rows, const std::vector<SRhoPoint>& points)
{
    size_t span = 0;
    for (const SRhoPoint& at : points)
        for (int kind = 0; kind < 2; ++kind)
            span = std::max<size_t>(span, size_t(at.m_Lo[kind]) + 2);
    return std::min(span, rows.GridSize());
}

}  // namespace

bool CPointTable::Fits(const CCfgRows& rows, const std::vector<SRhoPoint>& points)
{
    return CCfgRows::kHeadFields + s_Span(rows, points) <= kMaxWidth;
}

CPointTable::CPointTable(const CCfgRows& rows, const std::vector<SRhoPoint>& points,
                         unsigned int threads)
    : m_Rows(rows)
{
    NUVEX_ASSERT(Fits(rows, points));
    const size_t span = s_Span(rows, points);
    m_Width = CCfgRows::kHeadFields + span;
    const uint32_t ids = rows.Size();
    m_Table.resize(size_t(ids) * m_Width);
    ParallelForBatches(threads, ids, kIdsPerItem, [&](size_t id) {
        double* entry = &m_Table[id * m_Width];
        rows.PackHead(static_cast<uint32_t>(id), span, entry);
        int flags = entry[0] != 0 ? fPartial : 0;
        if (!std::all_of(entry + CCfgRows::kHeadFields, entry + m_Width,
                         [](double v) { return std::isfinite(v); }))
            flags |= fNotFinite;
        entry[0] = flags;
    });
}

inline double CPointTable::x_Term(uint32_t id, const SRhoPoint& at, double& factor) const
{
    // As CCfgRows::x_Term, on the packed entry.
    const double* entry = &m_Table[size_t(id) * m_Width];
    return RowTerm(entry + CCfgRows::kHeadFields, at, static_cast<int>(entry[0]) & fPartial,
                   factor, [entry](double f, double& linear) {
                       linear = (1 - f) * entry[2] + f * entry[3];
                       return entry[1];
                   });
}

template <class TWeight>
inline double CPointTable::x_PairTerms(const uint32_t* ids, TWeight weight, size_t n,
                                       const SRhoPoint& at, double* t, double* linear) const
{
    if (m_Rows.AnyNaN())
        m_Rows.CheckMissing(ids, n, at);
    if (n == 0)
        return kNegInf;
    // Most pairs lie at points where both kinds of rows are read the same
    // way: their terms need no branch on the row.
    const SRhoPoint::EMode mode = at.m_Mode[0];
    if (mode == at.m_Mode[1]) {
        if (mode == SRhoPoint::eFirst && at.m_F[0] == at.m_F[1])
            return x_FirstTerms(ids, weight, n, at.m_F[0], t, linear);
        double top;
        if (mode == SRhoPoint::eBetween && at.m_Lo[0] == at.m_Lo[1] &&
            x_BetweenTerms(ids, weight, n, at, t, linear, top))
            return top;
    }
    t[0] = x_Term(ids[0], at, linear[0]);
    double top = t[0];
    for (size_t j = 1; j < n; ++j) {
        t[j] = weight(j - 1) + x_Term(ids[j], at, linear[j]);
        if (t[j] > top)
            top = t[j];
    }
    return top;
}

template <class TWeight>
inline double CPointTable::x_FirstTerms(const uint32_t* ids, TWeight weight, size_t n, double f,
                                        double* t, double* linear) const
{
    // As x_Term's first interval, the same operations in the same order.
    // Each term is kept in a register for the largest, not read back (t
    // and linear may overlap for all the compiler knows).
    const double* entry = &m_Table[size_t(ids[0]) * m_Width];
    t[0] = entry[1];
    linear[0] = (1 - f) * entry[2] + f * entry[3];
    double top = entry[1];
    for (size_t j = 1; j < n; ++j) {
        entry = &m_Table[size_t(ids[j]) * m_Width];
        const double term = weight(j - 1) + entry[1];
        t[j] = term;
        linear[j] = (1 - f) * entry[2] + f * entry[3];
        top = term > top ? term : top;
    }
    return top;
}

template <class TWeight>
inline bool CPointTable::x_BetweenTerms(const uint32_t* ids, TWeight weight, size_t n,
                                        const SRhoPoint& at, double* t, double* linear,
                                        double& top) const
{
    // As x_Term between two values, which for finite values is the plain
    // interpolation; the fraction by the row's kind. The largest as in
    // x_FirstTerms.
    const double* row = &m_Table[CCfgRows::kHeadFields + at.m_Lo[0]];
    const double f[2] = {at.m_F[0], at.m_F[1]};
    size_t base = size_t(ids[0]) * m_Width;
    int flags = static_cast<int>(m_Table[base]);
    double term = InterpolateFiniteLogs(row[base], row[base + 1], f[flags & fPartial]);
    t[0] = term;
    linear[0] = 1;
    double best = term;
    for (size_t j = 1; j < n; ++j) {
        base = size_t(ids[j]) * m_Width;
        const int bits = static_cast<int>(m_Table[base]);
        flags |= bits;
        term = weight(j - 1) + InterpolateFiniteLogs(row[base], row[base + 1], f[bits & fPartial]);
        t[j] = term;
        linear[j] = 1;
        best = term > best ? term : best;
    }
    top = best;
    return (flags & fNotFinite) == 0;
}

double CPointTable::PairTerms(const uint32_t* ids, const float* logWeights, size_t n,
                              const SRhoPoint& at, double* t, double* linear) const
{
    return x_PairTerms(
        ids, [logWeights](size_t i) { return logWeights[i]; }, n, at, t, linear);
}

double CPointTable::PairTerms(const uint32_t* ids, const uint16_t* weightIdx, const float* values,
                              size_t n, const SRhoPoint& at, double* t, double* linear) const
{
    return x_PairTerms(
        ids, [weightIdx, values](size_t i) { return values[weightIdx[i]]; }, n, at, t, linear);
}
