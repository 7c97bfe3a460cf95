// The grid pass and the one-point sum over the stored pairs.
#include "model/grid_pass.hpp"

#include <cmath>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "common/errors.hpp"
#include "common/parallel.hpp"
#include "common/vector_math.hpp"
#include "model/grid_kernels.hpp"
#include "model/pair_store.hpp"
#include "model/point_table.hpp"

namespace {

/// Terms per batch of an evaluation (more when one pair has more): a few
/// tens of KB, so that a batch stays in the fastest caches.
const size_t kBatchTerms = 2048;
/// Pairs ahead whose table entries the one-point sum asks the processor to
/// load: the entries of a long window's ids (tens of MB) are mostly not in
/// cache at first use, and some six pairs (a few dozen terms) cover the
/// wait; on the 100 kb bench window this cuts the terms' time by a tenth.
const size_t kAhead = 6;
/// Most configurations of a pair whose terms the grid pass holds for all
/// points at once (a few hundred KB of scratch).
const size_t kPointsCfgs = 256;
/// Most pairs of a site whose values at a point the grid pass sums through
/// one logarithm of the product of their sums (a mantissa and a binary
/// exponent, so any number of them fits): the product's rounding stays
/// that of a few dozen multiplications.
const size_t kProductPairs = 64;
/// Pairs of a batch of the one-point sum whose sums are multiplied before
/// one logarithm: each sum lies in [2^-120, 2^120], so that the product
/// stays a normal double.
const size_t kGroupPairs = 8;

/// Adds the partial sum `part` to `total`.
void s_AddSum(SCompensatedSum& total, const SCompensatedSum& part)
{
    total.Add(part.m_Sum);
    total.Add(part.m_Carry);
}

}  // namespace

/// Per-thread scratch of the evaluations: a chunk read back from the spill
/// file and the terms of one pair.
struct SPairScratch {
    SPairChunk m_Chunk;
    std::vector<double> m_Terms;
    std::vector<float> m_Weights;  ///< a pair's weights, when its chunk keeps them as indices
    // A batch of the evaluation: linear factors, and per pair its number
    // of terms, its largest term and its value.
    std::vector<double> m_Linear, m_Tops, m_Values;
    std::vector<uint16_t> m_Counts;
    std::vector<uint32_t> m_Starts;  ///< per pair: where its ids start in the chunk
    /// Per group of pairs of a batch (s_AddShifted): the product of their
    /// sums, and the sum of their largest terms.
    std::vector<double> m_Products, m_GroupTops;

    void Reserve(size_t terms, size_t pairs)
    {
        if (m_Terms.size() < terms) {
            m_Terms.resize(terms);
            m_Linear.resize(terms);
        }
        if (m_Tops.size() < pairs) {
            m_Tops.resize(pairs);
            m_Values.resize(pairs);
            m_Counts.resize(pairs);
            m_Starts.resize(pairs);
        }
    }
};

std::vector<uint32_t> CGridPass::DistSlots(const std::vector<uint32_t>& dists)
{
    std::vector<uint32_t> slots(dists.empty() ? 0 : size_t(dists.back()) + 1, 0);
    for (size_t i = 0; i < dists.size(); ++i)
        slots[dists[i]] = static_cast<uint32_t>(i);
    return slots;
}

namespace {

/// The pairs of `chunk` added to `sum` with the terms of `rows`: batches of
/// consecutive pairs, each finished with one call for its exponentials and
/// one for its logarithms; then the pairs' values are added in order, and
/// the pairs' first weights, summed per first site.
void s_AddChunk(const SPairChunk& chunk, const CCfgRows& rows, const std::vector<SRhoPoint>& points,
                const std::vector<uint32_t>& slots, SPairScratch& mine, SCompensatedSum& sum)
{
    size_t e = 0;
    for (size_t k = 0; k < chunk.PairCount();) {
        const size_t first = k;
        size_t terms = 0;
        for (; k < chunk.PairCount() && (k == first || terms + chunk.Count(k) <= kBatchTerms); ++k)
            terms += chunk.Count(k);
        mine.Reserve(terms, k - first);
        size_t at = 0;
        for (size_t i = first; i < k; ++i) {
            const uint16_t n = chunk.Count(i);
            mine.m_Counts[i - first] = n;
            const size_t w = SPairChunk::WeightsOf(n);
            mine.m_Tops[i - first] = rows.PairTerms(
                chunk.Ids(i), chunk.Weights(e, w, mine.m_Weights), n,
                points[slots[chunk.m_Dist[i]]], &mine.m_Terms[at], &mine.m_Linear[at]);
            e += w;
            at += n;
        }
        CCfgRows::PairLogLiks(mine.m_Terms.data(), mine.m_Linear.data(), mine.m_Counts.data(),
                              mine.m_Tops.data(), k - first, mine.m_Values.data());
        for (size_t i = 0; i < k - first; ++i)
            sum.Add(mine.m_Values[i]);
    }
    for (const double base : chunk.m_SiteBase)
        sum.Add(base);
}

/// Adds to `sum` the values of a batch of `pairs` pairs whose terms,
/// shifted by their largest, lie in mine.m_Terms (as ShiftedPairLogLiks
/// takes them): every exponential in one call, each pair's sum; then per
/// group of kGroupPairs consecutive pairs the sum of their largest terms
/// plus the logarithm of the product of their sums (the sum of their
/// logarithms), every logarithm in one call. When some sum lies outside
/// [2^-120, 2^120] (so that a group's product could leave the doubles'
/// range), each pair is added alone, as ShiftedPairLogLiks gives it.
void s_AddShifted(SPairScratch& mine, size_t pairs, SCompensatedSum& sum)
{
    const double* tops = mine.m_Tops.data();
    double* sums = mine.m_Values.data();
    CCfgRows::ShiftedPairSums(mine.m_Terms.data(), mine.m_Linear.data(), mine.m_Counts.data(), tops,
                              pairs, sums);
    bool inRange = true;
    for (size_t i = 0; i < pairs; ++i)
        inRange &= sums[i] >= 0x1p-120 && sums[i] <= 0x1p120;
    if (!inRange) {
        LogInPlace(sums, pairs);
        for (size_t i = 0; i < pairs; ++i)
            sum.Add(sums[i] + tops[i]);
        return;
    }
    std::vector<double>& products = mine.m_Products;
    std::vector<double>& groupTops = mine.m_GroupTops;
    const size_t groups = (pairs + kGroupPairs - 1) / kGroupPairs;
    products.resize(groups);
    groupTops.resize(groups);
    for (size_t g = 0; g < groups; ++g) {
        double p = 1;
        double top = 0;
        for (size_t i = g * kGroupPairs; i < std::min(pairs, (g + 1) * kGroupPairs); ++i) {
            p *= sums[i];
            top += tops[i];
        }
        products[g] = p;
        groupTops[g] = top;
    }
    LogInPlace(products.data(), groups);
    for (size_t g = 0; g < groups; ++g)
        sum.Add(groupTops[g] + products[g]);
}

/// The pairs of `chunk` added to `sum` as the other s_AddChunk does, with
/// the terms of `table`: the pairs' lists and weights read in place.
void s_AddChunk(const SPairChunk& chunk, const CPointTable& table,
                const std::vector<SRhoPoint>& points, const std::vector<uint32_t>& slots,
                SPairScratch& mine, SCompensatedSum& sum)
{
    const size_t pairs = chunk.PairCount();
    const bool indexed = !chunk.m_WeightIdx.empty();
    mine.Reserve(kBatchTerms, kBatchTerms);
    size_t e = 0;
    for (size_t k = 0; k < pairs;) {
        const size_t first = k;
        size_t terms = 0;
        for (; k < pairs && k - first < kBatchTerms; ++k) {
            const uint32_t l = chunk.ListOf(k);
            const uint32_t start = chunk.m_ListStart[l];
            const uint32_t n = chunk.m_ListStart[l + 1] - start;
            if (k != first && terms + n > kBatchTerms)
                break;
            mine.Reserve(terms + n, kBatchTerms);
            mine.m_Counts[k - first] = static_cast<uint16_t>(n);
            mine.m_Starts[k - first] = start;
            terms += n;
        }
        // Each pair's ids from where the count above found them, rather than
        // through its list again: for the terms, and for the prefetch ahead
        // within the batch.
        const uint32_t* chunkIds = chunk.m_Ids.data();
        size_t put = 0;
        for (size_t i = first; i < k; ++i) {
            if (i + kAhead < k) {
                const size_t next = i + kAhead - first;
                table.Prefetch(chunkIds + mine.m_Starts[next], mine.m_Counts[next],
                               points[slots[chunk.m_Dist[first + next]]]);
            } else if (i + kAhead < pairs) {
                const size_t next = i + kAhead;
                table.Prefetch(chunk.Ids(next), chunk.Count(next),
                               points[slots[chunk.m_Dist[next]]]);
            }
            const uint16_t n = mine.m_Counts[i - first];
            const uint32_t* ids = chunkIds + mine.m_Starts[i - first];
            const SRhoPoint& at = points[slots[chunk.m_Dist[i]]];
            double* t = &mine.m_Terms[put];
            double* linear = &mine.m_Linear[put];
            mine.m_Tops[i - first] =
                indexed ? table.PairTerms(ids, chunk.m_WeightIdx.data() + e,
                                          chunk.m_WeightValues.data(), n, at, t, linear)
                        : table.PairTerms(ids, chunk.m_Weights.data() + e, n, at, t, linear);
            // Shifted while the terms are in the nearest cache.
            CCfgRows::ShiftTerms(t, n, mine.m_Tops[i - first]);
            e += SPairChunk::WeightsOf(n);
            put += n;
        }
        s_AddShifted(mine, k - first, sum);
    }
    for (const double base : chunk.m_SiteBase)
        sum.Add(base);
}

}  // namespace

double CGridPass::SumAt(const CPairStore& store, const CCfgRows& cfgRows,
                        const std::vector<SRhoPoint>& points, const std::vector<uint32_t>& slots,
                        unsigned int threads)
{
    // The packed table when it is small enough to pay for itself.
    std::unique_ptr<const CPointTable> table;
    if (CPointTable::Fits(cfgRows, points))
        table = std::make_unique<const CPointTable>(cfgRows, points, threads);
    std::vector<SCompensatedSum> sums(store.ChunkCount());
    std::vector<SPairScratch> scratch(threads);
    ParallelFor(threads, store.ChunkCount(), [&](size_t c, unsigned int t) {
        SPairScratch& mine = scratch[t];
        const SPairChunk& chunk = store.Get(c, mine.m_Chunk);
        SCompensatedSum sum;
        if (table)
            s_AddChunk(chunk, *table, points, slots, mine, sum);
        else
            s_AddChunk(chunk, cfgRows, points, slots, mine, sum);
        sums[c] = sum;
    });
    SCompensatedSum total;
    for (const SCompensatedSum& sum : sums)
        s_AddSum(total, sum);
    return total.Value();
}

std::vector<SRhoPoint> CGridPass::GridPoints(const CCfgRows& cfgRows,
                                             const std::vector<uint32_t>& dists, size_t gridSize,
                                             const std::function<double(size_t, uint32_t)>& pairRho,
                                             size_t& alive)
{
    const size_t nd = dists.size();
    std::vector<SRhoPoint> byRho;
    byRho.reserve(gridSize * nd);
    alive = 0;
    try {
        for (; alive < gridSize; ++alive)
            for (size_t i = 0; i < nd; ++i)
                byRho.push_back(cfgRows.Locate(pairRho(alive, dists[i])));
    } catch (const CRhoBeyondTableError&) {
        // This rho and every larger one lie beyond the table.
    }
    std::vector<SRhoPoint> points(byRho.size());
    for (size_t r = 0; r < alive; ++r)
        for (size_t i = 0; i < nd; ++i)
            points[i * alive + r] = byRho[r * nd + i];
    return points;
}

CGridPass::CGridPass(const CCfgRows& cfgRows, const std::vector<SRhoPoint>& points,
                     const std::vector<uint32_t>& slots, size_t alive, size_t chunks,
                     uint32_t blockLen)
    : m_CfgRows(cfgRows),
      m_Points(points),
      m_Slots(slots),
      m_Alive(alive),
      m_BlockLen(blockLen),
      m_Curves(chunks),
      m_BlockParts(chunks)
{
}

void CGridPass::Run(const CPairStore& store, unsigned int threads)
{
    // Each distance's points laid out once for all its pairs.
    std::vector<CCfgRows::SPointsLayout> layouts(m_Alive == 0 ? 0 : m_Points.size() / m_Alive);
    for (size_t i = 0; i < layouts.size(); ++i)
        layouts[i] = CCfgRows::LayoutPoints(&m_Points[i * m_Alive], m_Alive);
    std::vector<SPairScratch> scratch(threads);
    ParallelFor(threads, store.ChunkCount(), [&](size_t c, unsigned int t) {
        x_AddChunk(c, store.Get(c, scratch[t].m_Chunk), layouts, scratch[t]);
    });
}

void CGridPass::x_AddChunk(size_t c, const SPairChunk& chunk,
                           const std::vector<CCfgRows::SPointsLayout>& layouts,
                           SPairScratch& scratch)
{
    const bool vector = GridKernelsAvailable();
    std::vector<double> lls(m_Alive), sums(m_Alive), gathered(m_Alive);
    std::vector<SCompensatedSum> curve(m_Alive);
    std::vector<SPartial>& parts = m_BlockParts[c];
    SCompensatedSum* partSums = nullptr;
    const auto add = [&](const double* x) {
        if (vector) {
            GridAddPoints(curve.data(), partSums, x, m_Alive);
            return;
        }
        for (size_t r = 0; r < m_Alive; ++r) {
            curve[r].Add(x[r]);
            if (partSums != nullptr)
                partSums[r].Add(x[r]);
        }
    };
    // The pairs the four-point kernels take are gathered a few at a time,
    // one logarithm of the product of their sums per point.
    SGridProducts products;
    products.Reset(m_Alive);
    const auto flush = [&] {
        if (products.m_Pairs == 0)
            return;
        GridTakeProducts(products, gathered.data(), m_Alive);
        add(gathered.data());
    };
    size_t e = 0;
    size_t k = 0;
    for (size_t s = 0; s < chunk.m_Sites.size(); ++s) {
        const auto& site = chunk.m_Sites[s];
        SPartial* part = nullptr;
        if (m_BlockLen != 0) {
            part = &x_Part(parts, site.first);
            part->m_Pairs += site.second;
        }
        partSums = part != nullptr ? part->m_Sums.data() : nullptr;
        for (const size_t end = k + site.second; k < end; ++k) {
            bool split = false;
            e += x_PairLogLiks(chunk, k, e, layouts, scratch, lls.data(),
                               vector ? sums.data() : nullptr, split);
            if (!split) {
                add(lls.data());
            } else if (GridAddToProducts(products, lls.data(), sums.data(), m_Alive)) {
                if (products.m_Pairs == kProductPairs)
                    flush();
            } else {
                // A sum beyond the products' range: its own logarithms.
                for (size_t r = 0; r < m_Alive; ++r)
                    lls[r] += std::log(sums[r]);
                add(lls.data());
            }
        }
        flush();
        // The site's first weights, the same at every point.
        const double base = chunk.m_SiteBase[s];
        for (size_t r = 0; r < m_Alive; ++r) {
            curve[r].Add(base);
            if (part != nullptr)
                part->m_Sums[r].Add(base);
        }
    }
    m_Curves[c] = std::move(curve);
}

CGridPass::SPartial& CGridPass::x_Part(std::vector<SPartial>& parts, uint32_t pos) const
{
    const uint32_t index = BlockIndex(pos, m_BlockLen);
    if (parts.empty() || parts.back().m_Index != index) {
        parts.emplace_back();
        parts.back().m_Index = index;
        parts.back().m_Sums.resize(m_Alive);
    }
    return parts.back();
}

inline size_t CGridPass::x_PairLogLiks(const SPairChunk& chunk, size_t k, size_t e,
                                       const std::vector<CCfgRows::SPointsLayout>& layouts,
                                       SPairScratch& scratch, double* lls, double* sums,
                                       bool& split) const
{
    split = false;
    const size_t n = chunk.Count(k);
    const size_t w = SPairChunk::WeightsOf(n);
    if (m_Alive == 0)
        return w;  // no live point: nothing to add
    const size_t slot = m_Slots[chunk.m_Dist[k]];
    const SRhoPoint* at = &m_Points[slot * m_Alive];
    const uint32_t* ids = chunk.Ids(k);
    const float* weights = chunk.Weights(e, w, scratch.m_Weights);
    std::vector<double>& terms = scratch.m_Terms;
    if (n <= kPointsCfgs) {
        const size_t need = CCfgRows::PointsScratch(n, m_Alive);
        if (terms.size() < need)
            terms.resize(need);
        if (sums != nullptr)
            split = m_CfgRows.PairTopsSumsPoints(ids, weights, n, layouts[slot], lls, sums,
                                                 terms.data());
        else
            m_CfgRows.PairLogLikPoints(ids, weights, n, layouts[slot], lls, terms.data());
        return w;
    }
    // Too many terms to hold for every point: one point at a time.
    if (terms.size() < 2 * n)
        terms.resize(2 * n);
    for (size_t r = 0; r < m_Alive; ++r)
        lls[r] = m_CfgRows.PairLogLik(ids, weights, n, at[r], terms.data());
    return w;
}

void CGridPass::AddTotals(SGridRow* rows) const
{
    for (size_t r = 0; r < m_Alive; ++r) {
        SCompensatedSum total;
        for (const std::vector<SCompensatedSum>& curve : m_Curves)
            s_AddSum(total, curve[r]);
        rows[r].m_LogLik += total.Value();
    }
}

void CGridPass::AppendBlocks(SBlockCurves& blocks)
{
    std::vector<SPartial> merged;
    for (std::vector<SPartial>& parts : m_BlockParts) {
        for (SPartial& part : parts) {
            if (!merged.empty() && merged.back().m_Index == part.m_Index) {
                merged.back().m_Pairs += part.m_Pairs;
                for (size_t r = 0; r < m_Alive; ++r)
                    s_AddSum(merged.back().m_Sums[r], part.m_Sums[r]);
            } else {
                merged.push_back(std::move(part));
            }
        }
    }
    for (const SPartial& part : merged) {
        SBlockCurve curve;
        curve.m_Index = part.m_Index;
        curve.m_Pairs = part.m_Pairs;
        for (const SCompensatedSum& sum : part.m_Sums)
            curve.m_LogLik.push_back(sum.Value());
        blocks.m_Blocks.push_back(std::move(curve));
    }
}
