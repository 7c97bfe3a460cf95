// The packed rows of one evaluation and its terms.
#include "model/point_table.hpp"

#include <algorithm>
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
        rows.PackHead(static_cast<uint32_t>(id), span, &m_Table[id * m_Width]);
    });
}

inline double CPointTable::x_Term(uint32_t id, const SRhoPoint& at, double& factor) const
{
    // As CCfgRows::x_Term, on the packed entry.
    const double* entry = &m_Table[size_t(id) * m_Width];
    const int kind = entry[0] != 0 ? 1 : 0;
    const double* row = entry + CCfgRows::kHeadFields;
    const uint32_t lo = at.m_Lo[kind];
    factor = 1;
    switch (at.m_Mode[kind]) {
        case SRhoPoint::eAt:
            return row[lo];
        case SRhoPoint::eBetween:
            return InterpolateLogs(row[lo], row[lo + 1], at.m_F[kind]);
        default: {
            const double f = at.m_F[kind];
            factor = (1 - f) * entry[2] + f * entry[3];
            return entry[1];
        }
    }
}

template <class TWeight>
inline double CPointTable::x_PairTerms(const uint32_t* ids, TWeight weight, size_t n,
                                       const SRhoPoint& at, double* t, double* linear) const
{
    if (m_Rows.AnyNaN())
        m_Rows.CheckMissing(ids, n, at);
    if (n == 0)
        return kNegInf;
    t[0] = x_Term(ids[0], at, linear[0]);
    double top = t[0];
    for (size_t j = 1; j < n; ++j) {
        t[j] = weight(j - 1) + x_Term(ids[j], at, linear[j]);
        if (t[j] > top)
            top = t[j];
    }
    return top;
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
