// The block bootstrap on synthetic block curves with known answers: identical
// blocks give a zero-width interval at the summed curve's estimate, two
// distinct blocks give the extremes of their three possible resamples; the
// index draw, the seeding and the percentile ranks.
#include "estimate/block_bootstrap.hpp"

#include <cmath>
#include <limits>
#include <vector>

#include "estimate/grid_refine.hpp"
#include "test_util.hpp"

namespace {

const size_t kPoints = 50;

std::vector<double> Grid()
{
    std::vector<double> rho(kPoints);
    for (size_t i = 0; i < kPoints; ++i)
        rho[i] = 0.5 * std::exp(-7.0) * std::exp(i / 7.0);
    return rho;
}

// A cubic with its maximum at rho m and its minimum at 1, beyond the grid.
std::vector<double> Curve(double m, double scale)
{
    std::vector<double> ll;
    for (double x : Grid())
        ll.push_back(scale * (x * x * x - 1.5 * (m + 1) * x * x + 3 * m * x));
    return ll;
}

TEST(BlockBootstrap, IdenticalBlocksGiveAZeroWidthIntervalAtTheEstimate)
{
    const std::vector<double> rho = Grid();
    const std::vector<double> block = Curve(0.013, 1e4);
    const TCurveRefs curves(5, &block);
    const double estimate = RefineCurve(rho, SumCurves(curves, rho.size()), nullptr);
    ASSERT_TRUE(std::isfinite(estimate));
    ASSERT_GT(estimate, 0.0);
    CBlockBootstrap bootstrap(1, 0);
    const SRhoInterval ci = bootstrap.Interval(rho, curves, 200);
    EXPECT_EQ(estimate, ci.m_Low);
    EXPECT_EQ(estimate, ci.m_High);
}

TEST(BlockBootstrap, TwoBlocksGiveTheExtremesOfTheirResamples)
{
    const std::vector<double> rho = Grid();
    const std::vector<double> a = Curve(0.004, 2e4);
    const std::vector<double> b = Curve(0.03, 1e3);
    const double aa = RefineCurve(rho, SumCurves({&a, &a}, kPoints), nullptr);
    const double ab = RefineCurve(rho, SumCurves({&a, &b}, kPoints), nullptr);
    const double bb = RefineCurve(rho, SumCurves({&b, &b}, kPoints), nullptr);
    ASSERT_LT(aa, ab);
    ASSERT_LT(ab, bb);
    for (uint32_t seed : {1u, 2u, 77u}) {
        CBlockBootstrap bootstrap(seed, 0);
        const std::vector<double> reps = bootstrap.ReplicateRhos(rho, {&a, &b}, 200);
        ASSERT_EQ(200u, reps.size());
        size_t middle = 0;
        for (double r : reps) {
            EXPECT_TRUE(r == aa || r == ab || r == bb) << r;
            middle += r == ab;
        }
        // AB is drawn with probability 1/2.
        EXPECT_NEAR(100.0, double(middle), 25.0) << "seed " << seed;
        const SRhoInterval ci = CBlockBootstrap::Percentiles(reps);
        EXPECT_EQ(aa, ci.m_Low) << "seed " << seed;
        EXPECT_EQ(bb, ci.m_High) << "seed " << seed;
    }
}

TEST(BlockBootstrap, NothingToResampleGivesNoInterval)
{
    CBlockBootstrap bootstrap(1, 0);
    const SRhoInterval ci = bootstrap.Interval(Grid(), {}, 100);
    EXPECT_TRUE(std::isnan(ci.m_Low));
    EXPECT_TRUE(std::isnan(ci.m_High));
}

TEST(BlockBootstrap, DrawsAreUniformAndReproducible)
{
    CBlockBootstrap one(5, 0);
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(0u, one.DrawIndex(1));

    const uint64_t n = 3;
    const int draws = 30000;
    std::vector<int> counts(n, 0);
    CBlockBootstrap first(5, 0);
    CBlockBootstrap same(5, 0);
    CBlockBootstrap otherStream(5, 1);
    CBlockBootstrap otherSeed(6, 0);
    int sameStream = 0, sameSeed = 0;
    for (int i = 0; i < draws; ++i) {
        const uint64_t k = first.DrawIndex(n);
        ASSERT_LT(k, n);
        ++counts[k];
        EXPECT_EQ(k, same.DrawIndex(n));
        sameStream += k == otherStream.DrawIndex(n);
        sameSeed += k == otherSeed.DrawIndex(n);
    }
    // Binomial(30000, 1/3): sd 82; 500 is six sd.
    for (uint64_t k = 0; k < n; ++k)
        EXPECT_NEAR(draws / 3.0, counts[k], 500.0) << "index " << k;
    // Independent sequences agree a third of the time.
    EXPECT_NEAR(draws / 3.0, sameStream, 500.0);
    EXPECT_NEAR(draws / 3.0, sameSeed, 500.0);
}

TEST(BlockBootstrap, FewBlocksAreWarnedOf)
{
    EXPECT_EQ("", FewBlocksWarning(0, 5000));
    EXPECT_EQ(
        "Warning: only 9 blocks of 5000 positions hold pairs, so the bootstrap interval "
        "is coarse; shorter blocks (-ci-block) give more",
        FewBlocksWarning(9, 5000));
    EXPECT_EQ("", FewBlocksWarning(kFewBlocks, 5000));
}

TEST(BlockBootstrap, NearestRankPercentiles)
{
    const double kInf = std::numeric_limits<double>::infinity();
    const auto ramp = [](int n) {
        std::vector<double> v;
        for (int i = n; i >= 1; --i)  // unsorted on purpose
            v.push_back(i);
        return v;
    };
    const struct {
        std::vector<double> values;
        double low, high;
    } cases[] = {
        {{7}, 7, 7},       {ramp(10), 1, 10},   {ramp(40), 1, 39},
        {ramp(41), 2, 40}, {ramp(200), 5, 195}, {{kInf, 3, 1, 2}, 1, kInf},
    };
    for (const auto& c : cases) {
        const SRhoInterval ci = CBlockBootstrap::Percentiles(c.values);
        EXPECT_EQ(c.low, ci.m_Low) << c.values.size() << " values";
        EXPECT_EQ(c.high, ci.m_High) << c.values.size() << " values";
    }
    EXPECT_TRUE(std::isnan(CBlockBootstrap::Percentiles({}).m_Low));
}

// About 16 blocks, at least twice the reads' span (and 500), at most 5000,
// in steps of 250.
TEST(BlockLength, ChosenFromTheWindow)
{
    const struct {
        uint64_t window;
        uint32_t span;
        uint32_t want;
    } cases[] = {
        {5000, 400, 1000},     // 5 kb: the span sets the floor
        {20000, 400, 1250},    // 20 kb: 16 blocks
        {100000, 400, 5000},   // 100 kb: the cap (20 blocks)
        {1000000, 400, 5000},  // 1 Mb: the cap (200 blocks)
        {20000, 1000, 2000},   // long fragments: twice their span
        {5000, 0, 500},        // no reads: the smallest block
        {50000, 400, 3250},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.want, ChooseBlockLength(c.window, c.span)) << c.window << " " << c.span;
}

}  // namespace
