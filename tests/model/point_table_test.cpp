// CPointTable against CCfgRows: the packed terms of an evaluation at one rho
// equal the rows' own terms bit for bit, and CGridPass::SumAt (which packs
// the rows when they fit) equals the sum of the pairs' PairLogLik.
#include "model/point_table.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <sstream>
#include <vector>

#include "common/compensated_sum.hpp"
#include "model/grid_kernels.hpp"
#include "model/grid_pass.hpp"
#include "model/pair_store.hpp"
#include "twolocus/table_text.hpp"

namespace {

/// Depth of the test configurations.
const unsigned kDepth = 4;
/// Grid of 40 values 0 .. 39: wide enough that a large rho reads past what
/// a table packs (CPointTable::kMaxWidth), so SumAt takes both ways.
const unsigned kGrid = 40;

/// A table whose rows differ with the configuration and the grid index;
/// some values are 0, at grid index 0 only or at every index, so that rows
/// hold -inf at their first value and throughout.
C2LocusProbs& s_Probs()
{
    static C2LocusProbs probs = [] {
        std::vector<double> grid;
        for (unsigned k = 0; k < kGrid; ++k)
            grid.push_back(k);
        std::istringstream in(
            tabletext::HudsonText(kDepth, grid, [](unsigned f1, unsigned f2, unsigned i, size_t k) {
                if ((f1 == 1 && f2 == 2 && i == 0) || (f1 == 2 && f2 == 2 && i == 1 && k == 0))
                    return 0.0;
                return 0.01 * (1 + f1 + 2 * f2 + i) * (1 + 0.05 * double(k) * (i + 1));
            }));
        return C2LocusProbs(in);
    }();
    return probs;
}

/// Every complete configuration of depth kDepth and some with missing calls.
std::vector<T2LocusConfig> s_Configs()
{
    std::vector<T2LocusConfig> cfgs;
    for (unsigned a = 0; a <= kDepth; ++a)
        for (unsigned b = 0; a + b <= kDepth; ++b)
            for (unsigned c = 0; a + b + c <= kDepth; ++c)
                cfgs.push_back(Make2LocusConfig(a, b, c, kDepth - a - b - c));
    cfgs.push_back(Make2LocusConfig(1, 1, 0, 0, 1, 0, 0, 1));
    cfgs.push_back(Make2LocusConfig(2, 0, 0, 0, 0, 1, 1, 0));
    cfgs.push_back(Make2LocusConfig(0, 0, 0, 1, 1, 1, 1, 0));
    return cfgs;
}

/// Rhos that read rows at grid index 0, in the first interval, at a grid
/// value, between two values and at the last value.
const double kRhos[] = {0, 0.3, 0.999, 1, 1.5, 2.25, 7.75, 20, 38.5, 39};

/// a and b are the same double (both NaN counts as the same).
bool s_Same(double a, double b)
{
    return std::memcmp(&a, &b, sizeof a) == 0 || (std::isnan(a) && std::isnan(b));
}

struct SRowsFixture : ::testing::Test {
    SRowsFixture() : m_Rows(s_Probs())
    {
        for (const T2LocusConfig& cfg : s_Configs())
            m_Ids.push_back(m_Rows.Resolve(cfg));
        m_Rows.Fill(0.01, 2);
    }
    /// The ids whose rows hold only finite values.
    std::vector<uint32_t> FiniteIds() const
    {
        std::vector<uint32_t> finite;
        std::vector<double> head(CCfgRows::kHeadFields + kGrid);
        for (uint32_t id : m_Ids) {
            m_Rows.PackHead(id, kGrid, head.data());
            if (std::all_of(head.begin() + CCfgRows::kHeadFields, head.end(),
                            [](double v) { return std::isfinite(v); }))
                finite.push_back(id);
        }
        return finite;
    }
    CCfgRows m_Rows;
    std::vector<uint32_t> m_Ids;
};

// Every id's term at every kind of point, weighted, is the rows' own.
TEST_F(SRowsFixture, PackedTermsEqualTheRowsTerms)
{
    std::vector<SRhoPoint> points;
    for (double rho : kRhos)
        points.push_back(m_Rows.Locate(rho));
    ASSERT_TRUE(CPointTable::Fits(m_Rows, {points[0], points[5]}));
    ASSERT_FALSE(CPointTable::Fits(m_Rows, points));
    const size_t n = m_Ids.size();
    std::vector<float> weights(n);
    for (size_t j = 0; j < n; ++j)
        weights[j] = 0.25f * float(j % 7) - 0.75f;
    std::vector<uint16_t> index(n);
    for (size_t j = 0; j < n; ++j)
        index[j] = static_cast<uint16_t>(j);
    size_t infinite = 0;  // terms of -inf compared
    size_t packed = 0;    // points compared
    for (size_t p = 0; p < points.size(); ++p) {
        // A table for this point and the next, as SumAt builds one for all of its points.
        std::vector<SRhoPoint> both{points[p], points[std::min(p + 1, points.size() - 1)]};
        if (!CPointTable::Fits(m_Rows, both))
            both.pop_back();
        if (!CPointTable::Fits(m_Rows, both))
            continue;  // a point beyond what a table packs: SumAt keeps the rows
        const CPointTable table(m_Rows, both, 2);
        ++packed;
        for (size_t len : {size_t(0), size_t(1), size_t(3), n}) {
            std::vector<double> t0(n), f0(n), t1(n), f1(n), t2(n), f2(n);
            const double top0 = m_Rows.PairTerms(m_Ids.data(), weights.data(), len, points[p],
                                                 t0.data(), f0.data());
            const double top1 =
                table.PairTerms(m_Ids.data(), weights.data(), len, points[p], t1.data(), f1.data());
            const double top2 = table.PairTerms(m_Ids.data(), index.data(), weights.data(), len,
                                                points[p], t2.data(), f2.data());
            EXPECT_TRUE(s_Same(top0, top1)) << "rho " << kRhos[p] << " terms " << len;
            EXPECT_TRUE(s_Same(top0, top2)) << "rho " << kRhos[p] << " terms " << len;
            for (size_t j = 0; j < len; ++j) {
                infinite += std::isinf(t0[j]) ? 1 : 0;
                EXPECT_TRUE(s_Same(t0[j], t1[j]) && s_Same(f0[j], f1[j]))
                    << "rho " << kRhos[p] << " id " << m_Ids[j] << ": " << t0[j] << " " << f0[j]
                    << " vs " << t1[j] << " " << f1[j];
                EXPECT_TRUE(s_Same(t0[j], t2[j]) && s_Same(f0[j], f2[j]))
                    << "rho " << kRhos[p] << " id " << m_Ids[j] << " (indexed weights)";
            }
        }
    }
    EXPECT_GT(infinite, 0u);
    EXPECT_GE(packed, 8u);
}

// At points where both kinds of rows are read alike (the first interval,
// or between the same two grid values) the terms take a way of their own
// for lists whose rows are all finite: its terms equal the rows' own bit
// for bit, for lists of one kind or both, and lists with a row that is not
// finite (first, last or alone) fall back to the same terms.
TEST_F(SRowsFixture, AlikeTermsEqualTheRowsTerms)
{
    // The ids by kind and by whether their rows are finite throughout.
    std::vector<uint32_t> complete, partial, notFinite;
    std::vector<double> row(CCfgRows::kHeadFields + m_Rows.GridSize());
    for (uint32_t id : m_Ids) {
        m_Rows.PackHead(id, m_Rows.GridSize(), row.data());
        const bool finite = std::all_of(row.begin() + CCfgRows::kHeadFields, row.end(),
                                        [](double v) { return std::isfinite(v); });
        (!finite ? notFinite : row[0] == 0 ? complete : partial).push_back(id);
    }
    ASSERT_FALSE(complete.empty());
    ASSERT_FALSE(partial.empty());
    ASSERT_FALSE(notFinite.empty());
    std::vector<uint32_t> mixed{complete[0], partial[0], complete.back(), partial.back()};
    std::vector<uint32_t> firstNot = mixed, lastNot = mixed;
    firstNot.insert(firstNot.begin(), notFinite[0]);
    lastNot.push_back(notFinite.back());
    const struct {
        const char* m_Name;
        std::vector<uint32_t> m_Ids;
    } lists[] = {{"complete", complete},
                 {"partial", partial},
                 {"mixed", mixed},
                 {"not finite first", firstNot},
                 {"not finite last", lastNot},
                 {"not finite alone", {notFinite[0]}}};
    // First interval, and between grid values 1-2, 2-3 and 7-8.
    for (double rho : {0.3, 0.999, 1.5, 2.25, 7.75}) {
        const SRhoPoint at = m_Rows.Locate(rho);
        ASSERT_EQ(at.m_Mode[0], at.m_Mode[1]) << "rho " << rho;
        ASSERT_NE(at.m_Mode[0], SRhoPoint::eAt) << "rho " << rho;
        const CPointTable table(m_Rows, {at}, 1);
        for (const auto& list : lists) {
            const size_t n = list.m_Ids.size();
            std::vector<float> weights(n);
            std::vector<uint16_t> index(n);
            for (size_t j = 0; j < n; ++j) {
                weights[j] = 0.375f * float(j % 5) - 0.5f;
                index[j] = static_cast<uint16_t>(j);
            }
            std::vector<double> t0(n), f0(n), t1(n), f1(n), t2(n), f2(n);
            const uint32_t* ids = list.m_Ids.data();
            const double top0 = m_Rows.PairTerms(ids, weights.data(), n, at, t0.data(), f0.data());
            const double top1 = table.PairTerms(ids, weights.data(), n, at, t1.data(), f1.data());
            const double top2 =
                table.PairTerms(ids, index.data(), weights.data(), n, at, t2.data(), f2.data());
            EXPECT_TRUE(s_Same(top0, top1) && s_Same(top0, top2))
                << "rho " << rho << ", " << list.m_Name << ": " << top0 << " vs " << top1 << " "
                << top2;
            for (size_t j = 0; j < n; ++j)
                EXPECT_TRUE(s_Same(t0[j], t1[j]) && s_Same(f0[j], f1[j]) && s_Same(t0[j], t2[j]) &&
                            s_Same(f0[j], f2[j]))
                    << "rho " << rho << ", " << list.m_Name << ", term " << j << ": " << t0[j]
                    << " " << f0[j] << " vs " << t1[j] << " " << f1[j] << " / " << t2[j] << " "
                    << f2[j];
        }
    }
}

/// A chunk of `pairs` pairs at distances 1 .. 3 with lists drawn from `ids`
/// (some empty, some with every id), weights in the chunk's float form.
SPairChunk s_Chunk(const std::vector<uint32_t>& ids, size_t pairs)
{
    SPairChunk chunk;
    chunk.m_ListStart.push_back(0);
    for (size_t l = 0; l < 5; ++l) {
        const size_t len = l == 0 ? 0 : l == 4 ? ids.size() : 2 * l;
        for (size_t j = 0; j < len; ++j)
            chunk.m_Ids.push_back(ids[(7 * l + 3 * j) % ids.size()]);
        chunk.m_ListStart.push_back(static_cast<uint32_t>(chunk.m_Ids.size()));
    }
    for (size_t k = 0; k < pairs; ++k) {
        chunk.m_Dist.push_back(static_cast<uint16_t>(1 + k % 3));
        const uint32_t list = static_cast<uint32_t>((k * 3) % 5);
        chunk.m_List.push_back(list);
        const size_t len = chunk.m_ListStart[list + 1] - chunk.m_ListStart[list];
        for (size_t j = 1; j < len; ++j)
            chunk.m_Weights.push_back(0.5f * float((j + k) % 5) - 1.0f);
    }
    chunk.m_Sites.push_back({10, static_cast<uint32_t>(pairs)});
    chunk.m_SiteBase.push_back(-3.5);
    return chunk;
}

// SumAt, packed or not, with weights as floats or as indices, equals the
// pairs' PairLogLik summed in order, also at rhos where some pairs are -inf.
TEST_F(SRowsFixture, SumAtEqualsThePairsSum)
{
    CPairStore store(2, 1 << 20, "");
    store.Put(0, s_Chunk(m_Ids, 40));
    SPairChunk narrow = s_Chunk(m_Ids, 23);
    narrow.NarrowLists();
    narrow.NarrowWeights();
    ASSERT_FALSE(narrow.m_WeightIdx.empty());
    store.Put(1, std::move(narrow));
    const std::vector<uint32_t> dists = store.Distances();
    const std::vector<uint32_t> slots = CGridPass::DistSlots(dists);
    size_t packed = 0;
    const double rhos[] = {0.0, 0.1, 0.6, 2.0, 12.5};
    for (double rho : rhos) {
        std::vector<SRhoPoint> points;
        for (uint32_t d : dists)
            points.push_back(m_Rows.Locate(rho * d));
        // The pairs one by one.
        std::vector<SCompensatedSum> sums(store.ChunkCount());
        for (size_t c = 0; c < store.ChunkCount(); ++c) {
            SPairChunk scratch;
            const SPairChunk& chunk = store.Get(c, scratch);
            std::vector<float> weights;
            std::vector<double> terms(2 * m_Ids.size() + 2);
            size_t e = 0;
            for (size_t k = 0; k < chunk.PairCount(); ++k) {
                const size_t n = chunk.Count(k);
                const size_t w = SPairChunk::WeightsOf(n);
                sums[c].Add(m_Rows.PairLogLik(chunk.Ids(k), chunk.Weights(e, w, weights), n,
                                              points[slots[chunk.m_Dist[k]]], terms.data()));
                e += w;
            }
            for (double base : chunk.m_SiteBase)
                sums[c].Add(base);
        }
        SCompensatedSum total;
        for (const SCompensatedSum& sum : sums) {
            total.Add(sum.m_Sum);
            total.Add(sum.m_Carry);
        }
        packed += CPointTable::Fits(m_Rows, points) ? 1 : 0;
        const double got = CGridPass::SumAt(store, m_Rows, points, slots, 2);
        EXPECT_TRUE(s_Same(total.Value(), got))
            << "rho " << rho << ": " << total.Value() << " vs " << got << " (packed "
            << CPointTable::Fits(m_Rows, points) << ")";
    }
    // Both ways taken.
    EXPECT_GT(packed, 0u);
    EXPECT_LT(packed, std::size(rhos));
}

// A missing (NaN) value fails the packed sum as it fails the rows' own.
TEST(PointTable, MissingValueFailsTheSum)
{
    std::istringstream in(tabletext::UnrescalableText());
    C2LocusProbs probs(in);
    CCfgRows rows(probs);
    const uint32_t id = rows.Resolve(Make2LocusConfig(0, 0, 3, 0));
    rows.Fill(0.2, 2);
    SPairChunk chunk;
    chunk.m_ListStart = {0, 1};
    chunk.m_Ids = {id};
    chunk.m_List = {0};
    chunk.m_Dist = {1};
    chunk.m_Sites = {{0, 1}};
    chunk.m_SiteBase = {0};
    CPairStore store(1, 1 << 20, "");
    store.Put(0, std::move(chunk));
    const std::vector<SRhoPoint> points{rows.Locate(0.5)};
    ASSERT_TRUE(CPointTable::Fits(rows, points));
    EXPECT_THROW(CGridPass::SumAt(store, rows, points, CGridPass::DistSlots({1}), 1),
                 std::runtime_error);
}

}  // namespace

// A pair's values at several points at once equal its values one point at a
// time bit for bit: lists of finite rows (read four points at a time where
// the processor can) and lists with a row that is not finite, at points in
// the first interval, between grid values and at grid values.
TEST_F(SRowsFixture, PointsEqualOnePointAtATime)
{
    const std::vector<uint32_t> finite = FiniteIds();
    ASSERT_LT(finite.size(), m_Ids.size());
    const std::vector<std::vector<double>> pointSets = {
        {0.3, 0.999, 1.5, 2.25, 7.75, 38.5},
        {0.3, 1, 20, 39},
        {1.5, 2.25, 20, 38.5, 39},
        std::vector<double>(std::begin(kRhos), std::end(kRhos))};
    for (const std::vector<uint32_t>& ids : {finite, m_Ids}) {
        std::vector<float> weights(ids.size());
        for (size_t j = 0; j < weights.size(); ++j)
            weights[j] = 0.5f * float(j % 5) - 1.25f;
        for (const std::vector<double>& rhos : pointSets) {
            std::vector<SRhoPoint> at;
            for (double rho : rhos)
                at.push_back(m_Rows.Locate(rho));
            const CCfgRows::SPointsLayout layout = CCfgRows::LayoutPoints(at.data(), at.size());
            for (size_t n : {size_t(1), size_t(3), size_t(7), ids.size()}) {
                std::vector<double> out(at.size());
                std::vector<double> scratch(CCfgRows::PointsScratch(n, at.size()));
                m_Rows.PairLogLikPoints(ids.data(), weights.data(), n, layout, out.data(),
                                        scratch.data());
                for (size_t r = 0; r < at.size(); ++r) {
                    const double one =
                        m_Rows.PairLogLik(ids.data(), weights.data(), n, at[r], scratch.data());
                    EXPECT_TRUE(s_Same(one, out[r]))
                        << "rho " << rhos[r] << " of " << at.size() << " points, " << n
                        << " configurations: " << one << " vs " << out[r];
                }
            }
        }
    }
}

// The grid pass's gathered form: a pair's largest terms and sums give its
// values, and the product of several pairs' sums gives the sum of their
// values (to rounding); a sum beyond the product's range is refused.
TEST_F(SRowsFixture, GatheredPairsSumTheirValues)
{
    if (!GridKernelsAvailable())
        GTEST_SKIP() << "no four-point kernels on this processor";
    const std::vector<uint32_t> finite = FiniteIds();
    ASSERT_GE(finite.size(), 3u);
    std::vector<SRhoPoint> at;
    for (double rho : {0.3, 0.999, 1.5, 2.25, 7.75, 20.0, 38.5})
        at.push_back(m_Rows.Locate(rho));
    const size_t count = at.size();
    const CCfgRows::SPointsLayout layout = CCfgRows::LayoutPoints(at.data(), count);
    std::vector<float> weights(finite.size());
    for (size_t j = 0; j < weights.size(); ++j)
        weights[j] = 0.5f * float(j % 5) - 1.25f;
    SGridProducts products;
    products.Reset(count);
    std::vector<double> total(count, 0), tops(count), sums(count), out(count);
    for (size_t n = 1; n <= finite.size(); ++n) {
        std::vector<double> scratch(CCfgRows::PointsScratch(n, count));
        ASSERT_TRUE(m_Rows.PairTopsSumsPoints(finite.data(), weights.data(), n, layout, tops.data(),
                                              sums.data(), scratch.data()));
        m_Rows.PairLogLikPoints(finite.data(), weights.data(), n, layout, out.data(),
                                scratch.data());
        for (size_t r = 0; r < count; ++r) {
            EXPECT_NEAR(out[r], tops[r] + std::log(sums[r]), 1e-13 * std::fabs(out[r]));
            total[r] += out[r];
        }
        ASSERT_TRUE(GridAddToProducts(products, tops.data(), sums.data(), count));
    }
    EXPECT_EQ(finite.size(), products.m_Pairs);
    GridTakeProducts(products, out.data(), count);
    EXPECT_EQ(0u, products.m_Pairs);
    for (size_t r = 0; r < count; ++r)
        EXPECT_NEAR(total[r], out[r], 1e-13 * std::fabs(total[r])) << "point " << r;
    // Beyond [2^-1000, 2^1000]: nothing is added.
    sums.assign(count, 1.0);
    sums[count - 1] = 0x1p-1010;
    EXPECT_FALSE(GridAddToProducts(products, tops.data(), sums.data(), count));
    EXPECT_EQ(0u, products.m_Pairs);
}
