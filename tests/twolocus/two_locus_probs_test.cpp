// Probabilities served by the table: normalisers, down-sampling, rho
// interpolation, theta rescaling, observation conditioning, and the
// invariant that every depth of a complete table sums to 1.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <memory>
#include <sstream>

#include "table_text.hpp"
#include "test_util.hpp"
#include "twolocus/log_math.hpp"
#include "twolocus/two_locus_probs.hpp"

namespace {

using tabletext::HudsonText;
using tabletext::McVeanText;
using tabletext::Segregating;

const double kInf = std::numeric_limits<double>::infinity();
// Values pass through 17-digit text and a handful of log-space operations.
const double kTol = 1e-12;
// A depth's probabilities are summed over up to ~23,000 configurations and
// built by a few hundred log-space additions each.
const double kSumTol = 1e-9;

std::unique_ptr<C2LocusProbs> Load(const std::string& text)
{
    std::istringstream in(text);
    return std::make_unique<C2LocusProbs>(in);
}

/// Depth-3 Hudson table on `grid` whose every configuration has probability p.
std::unique_ptr<C2LocusProbs> FlatHudson(double p, const std::vector<double>& grid = {0, 1})
{
    return Load(HudsonText(3, grid, [p](unsigned, unsigned, unsigned, size_t) { return p; }));
}

/// A McVean table in which each configuration with one segregating site has
/// probability 0.02 and each with two 0.001.
std::unique_ptr<C2LocusProbs> SmallMcVean(unsigned n, double theta = 0.01)
{
    return Load(McVeanText(n, theta, 5, 100, [n](const T2LocusConfig& c, size_t k) {
        return Segregating(c, n) == 1 ? 0.02 : 0.001 * (1 + 0.1 * double(k));
    }));
}

/// Sum of the probabilities of all complete configurations of depth d at
/// each grid rho.
std::vector<double> DepthSums(C2LocusProbs& probs, unsigned d, double theta)
{
    const auto& grid = probs.GetRhoValues();
    std::vector<double> sums(grid.size(), 0.0);
    for (unsigned c0 = 0; c0 <= d; ++c0)
        for (unsigned c1 = 0; c0 + c1 <= d; ++c1)
            for (unsigned c2 = 0; c0 + c1 + c2 <= d; ++c2) {
                const T2LocusConfig cfg = Make2LocusConfig(c0, c1, c2, d - c0 - c1 - c2);
                for (size_t k = 0; k < grid.size(); ++k)
                    sums[k] += std::exp(probs.GetPrComplete({theta, grid[k]}, cfg));
            }
    return sums;
}

void ExpectDepthSumsToOne(C2LocusProbs& probs, unsigned d, double theta, const std::string& what)
{
    const std::vector<double> sums = DepthSums(probs, d, theta);
    for (size_t k = 0; k < sums.size(); ++k)
        ASSERT_NEAR(1.0, sums[k], kSumTol) << what << ": depth " << d << ", theta " << theta
                                           << ", rho " << probs.GetRhoValues()[k];
}

TEST(TableProbs, NormalisersOfEqualProbabilities)
{
    // Eight configurations with one monomorphic site, eight with both
    // segregating (counting site swaps), every one at probability p.
    const double p = 0.03;
    const auto probs = FlatHudson(p);
    const auto& T = probs->DepthProbs(3);
    EXPECT_EQ(1.5, T.m_Harmonic);
    for (size_t k = 0; k < 2; ++k) {
        EXPECT_NEAR(std::log(8 * p), T.m_LogMassOneAbsent[k], kTol);
        EXPECT_NEAR(std::log(8 * p), T.m_LogMassOther[k], kTol);
    }
    EXPECT_EQ(1.0, probs->DepthProbs(2).m_Harmonic);
}

TEST(TableProbs, Downsampling)
{
    const double p = 0.03;
    const auto probs = FlatHudson(p);
    const auto& T2 = probs->DepthProbs(2);
    // (1,0,1,0) comes from (2,0,1,0), (1,1,1,0), (1,0,2,0), (1,0,1,1) with weights 2/3, 1/3, 2/3, 1/3.
    for (size_t k = 0; k < 2; ++k)
        EXPECT_NEAR(std::log(2 * p), T2.Find(Make2LocusConfig(1, 0, 1, 0))[k], kTol);
    EXPECT_EQ(&probs->DepthProbs(3), &probs->DepthProbs(3));
    EXPECT_THROW_MSG(probs->DepthProbs(4), std::overflow_error,
                     "Error: supplied two-locus probabilities are too low for sequence depth (4)");
    EXPECT_THROW_MSG(probs->GetPrComplete({0.01, 0.5}, Make2LocusConfig(3, 0, 1, 0)),
                     std::overflow_error,
                     "Error: supplied two-locus probabilities are too low for sequence depth (4)");
}

TEST(TableProbs, RhoIndex)
{
    const auto probs = SmallMcVean(3);  // grid 0, 25, 50, 75, 100
    const struct {
        double rho;
        unsigned index;
    } cases[] = {{-1, 0}, {0, 0},    {10, 0},  {25, 1},  {30, 1}, {74.9, 2},
                 {75, 3}, {99.9, 3}, {100, 4}, {120, 4}, {150, 4}};
    for (const auto& c : cases)
        EXPECT_EQ(c.index, probs->RhoIndexCached(c.rho)) << "rho " << c.rho;
    EXPECT_THROW_MSG(probs->RhoIndexCached(200), std::range_error,
                     "Rho value (200) greater than tabulated range");
    EXPECT_THROW_MSG(probs->RhoIndexCached(150.5), std::range_error,
                     "Rho value (150.5) greater than tabulated range");
}

TEST(TableProbs, RhoInterpolation)
{
    // Block f1 = 1, f2 = 2 of depth 3: its second value is (1,1,0,1).
    const T2LocusConfig cfg = Make2LocusConfig(1, 1, 0, 1);
    struct SCase {
        std::vector<double> grid, values;  // values of cfg at the grid points
        double rho, expected;
    };
    const SCase cases[] = {
        // Linear in the probability when the first grid value is 0 and its probability is 0.
        {{0, 0.5, 2}, {0, 0.2, 0.3}, 0.25, std::log(0.1)},
        // Linear in ln rho away from 0.
        {{0, 1, 4}, {0.05, 0.1, 0.4}, 2, std::log(0.2)},
        // From a grid value of 0 the probabilities are interpolated whatever
        // they are: a tiny floor instead of 0 gives (almost) the same result,
        // where mixing logarithms would give ln(1e-32 * 0.2) / 2.
        {{0, 0.5, 2}, {0.1, 0.3, 0.3}, 0.25, std::log(0.2)},
        {{0, 0.5, 2}, {1e-32, 0.2, 0.3}, 0.25, std::log(0.1)},
        // Exactly at grid values and at or beyond the end.
        {{0, 1, 4}, {0.05, 0.1, 0.4}, 1, std::log(0.1)},
        {{0, 1, 4}, {0.05, 0.1, 0.4}, 0, std::log(0.05)},
        {{0, 1, 4}, {0.05, 0.1, 0.4}, 4, std::log(0.4)},
        {{0, 1, 4}, {0.05, 0.1, 0.4}, 6, std::log(0.4)},
        // A probability of 0 at a grid value: that value there, and the
        // probabilities interpolated on the way to the next one.
        {{0, 1, 4}, {0.05, 0, 0.4}, 1, -kInf},
        {{0, 1, 4}, {0.05, 0, 0.4}, 2, std::log(0.2)},
        {{0, 1, 4}, {0.05, 0.4, 0}, 2, std::log(0.2)},
        // Below a grid starting above 0: extrapolated in ln rho; at or below 0
        // the value at the first grid point.
        {{0.5, 1, 4}, {0.1, 0.2, 0.3}, 0.25, 2 * std::log(0.1) - std::log(0.2)},
        {{0.5, 1, 4}, {0.1, 0.2, 0.3}, 0, std::log(0.1)},
        {{0.5, 1, 4}, {0.1, 0.2, 0.3}, -1, std::log(0.1)},
    };
    for (const SCase& c : cases) {
        const auto probs =
            Load(HudsonText(3, c.grid, [&c](unsigned f1, unsigned f2, unsigned i, size_t k) {
                return f1 == 1 && f2 == 2 && i == 1 ? c.values[k] : 0.05;
            }));
        // A Hudson table is never rescaled, whatever theta is asked for.
        for (double theta : {0.01, 0.2}) {
            const double got = probs->GetPrComplete({theta, c.rho}, cfg);
            if (std::isinf(c.expected))
                EXPECT_EQ(c.expected, got) << "rho " << c.rho << ", grid starting " << c.grid[1];
            else
                EXPECT_NEAR(c.expected, got, kTol)
                    << "rho " << c.rho << ", grid point 1 at " << c.grid[1];
        }
    }
}

TEST(TableProbs, ThetaRescaling)
{
    const double theta = 0.01;
    const auto probs = SmallMcVean(3, theta);
    const T2LocusConfig seg = Make2LocusConfig(1, 1, 0, 1);
    const double h = probs->DepthProbs(3).m_Harmonic;
    const double s = 1 - std::exp(-theta * h);
    const double twiceS = -std::log(1 - 2 * s) / h;  // the theta at which u = 2s
    for (double rho : {0.0, 25.0, 40.0, 100.0}) {
        const double atTable = probs->GetPrComplete({theta, rho}, seg);
        EXPECT_NEAR(atTable + std::log(4.0), probs->GetPrComplete({twiceS, rho}, seg), kTol)
            << "rho " << rho;
    }
    // Every depth sums to 1 at the table's theta and at other thetas.
    for (unsigned d : {3u, 2u})
        for (double t : {theta, 3 * theta, 0.3 * theta})
            ExpectDepthSumsToOne(*probs, d, t, "small McVean table");

    // Far from the table's theta nothing is left for the both-monomorphic
    // configurations: an error, not NaN.
    const std::string farMessage =
        "Cannot rescale the two-locus probabilities from the table's theta 0.01 to theta 0.2 at "
        "depth 3: nothing is left for the configurations with both sites monomorphic (theta too "
        "far from the table's)";
    EXPECT_THROW_MSG(probs->GetPrComplete({0.2, 30}, Make2LocusConfig(0, 0, 3, 0)),
                     std::runtime_error, farMessage);
    EXPECT_THROW_MSG(probs->GetPrObs({0.2, 30}, Make2LocusConfig(2, 0, 0, 0, 1, 0, 0, 0)),
                     std::runtime_error, farMessage);
    EXPECT_TRUE(std::isfinite(probs->GetPrComplete({0.2, 30}, seg)));
    EXPECT_EQ(0u, probs->ObsCacheSize());
}

TEST(TableProbs, ObservationConditioning)
{
    const auto probs = SmallMcVean(6);
    const double theta = probs->GetTheta();
    // e00 1, e11 1, one chromosome seen as 0 at the first site only.
    const T2LocusConfig obs = Make2LocusConfig(1, 0, 0, 1, 1, 0, 0, 0);
    const T2LocusConfig c1 = Make2LocusConfig(1, 1, 0, 1), c2 = Make2LocusConfig(2, 0, 0, 1);
    EXPECT_NEAR(std::log(1.0 / 3), probs->PrObsCondCmp(obs, c1), kTol);
    EXPECT_NEAR(std::log(2.0 / 3), probs->PrObsCondCmp(obs, c2), kTol);
    EXPECT_EQ(-kInf, probs->PrObsCondCmp(obs, Make2LocusConfig(2, 1, 0, 0)));
    EXPECT_EQ(-kInf, probs->PrObsCondCmp(obs, Make2LocusConfig(1, 0, 1, 1)));

    const auto& grid = probs->GetRhoValues();
    std::vector<double> V;
    for (double rho : grid) {
        const double expected = std::log(std::exp(probs->GetPrComplete({theta, rho}, c1)) / 3 +
                                         2 * std::exp(probs->GetPrComplete({theta, rho}, c2)) / 3);
        // RelabelCount of the observation is 4.
        V.push_back(probs->GetPrObs({theta, rho}, obs) - std::log(4.0));
        EXPECT_NEAR(expected, V.back(), kTol) << "rho " << rho;
    }
    EXPECT_EQ(1u, probs->ObsCacheSize());
    // Between grid values: linear in rho on the logarithms; the site swap
    // shares the cached vector.
    const T2LocusConfig swapped = Make2LocusConfig(1, 0, 0, 1, 0, 0, 1, 0);
    EXPECT_NEAR(V[1] + 0.4 * (V[2] - V[1]), probs->GetPrObs({theta, 35}, swapped) - std::log(4.0),
                kTol);
    // On the interval that starts at rho 0, linear in the probabilities.
    EXPECT_NEAR(std::log(0.6 * std::exp(V[0]) + 0.4 * std::exp(V[1])),
                probs->GetPrObs({theta, 10}, obs) - std::log(4.0), kTol);
    EXPECT_EQ(1u, probs->ObsCacheSize());
    EXPECT_THROW_MSG(probs->GetPrObs({theta, 200}, obs), std::range_error,
                     "Rho value (200) greater than tabulated range");

    // Complete observations are answered directly and are not cached.
    const struct {
        T2LocusConfig cfg;
        double logRelabel;
    } complete[] = {
        {Make2LocusConfig(1, 1, 1, 1), 0},
        {Make2LocusConfig(2, 2, 1, 1), std::log(2.0)},
        {Make2LocusConfig(3, 2, 1, 0), std::log(4.0)},
    };
    for (const auto& c : complete)
        EXPECT_NEAR(probs->GetPrComplete({theta, 30}, c.cfg) + c.logRelabel,
                    probs->GetPrObs({theta, 30}, c.cfg), kTol)
            << c.cfg;
    EXPECT_EQ(1u, probs->ObsCacheSize());

    // An observation deeper than the table fails without caching anything.
    EXPECT_THROW_MSG(probs->GetPrObs({theta, 30}, Make2LocusConfig(2, 2, 2, 0, 1, 0, 0, 0)),
                     std::overflow_error,
                     "Error: supplied two-locus probabilities are too low for sequence depth (7)");
    EXPECT_EQ(1u, probs->ObsCacheSize());
}

// Observations of several depths that share their partial counts read one
// completion list; their rows are those made without the lists, bit for bit.
TEST(TableProbs, SharedCompletionListsGiveTheSameRows)
{
    std::ifstream in(testutil::FixturePath("tables/lk_n20_t0.01.txt"));
    C2LocusProbs probs(in);
    const double theta = 2 * probs.GetTheta();  // rescaled
    const T2LocusConfig observations[] = {
        Make2LocusConfig(5, 2, 1, 3, 2, 1, 3, 1), Make2LocusConfig(9, 0, 2, 2, 2, 1, 3, 1),
        Make2LocusConfig(3, 1, 1, 1, 0, 4, 0, 2), Make2LocusConfig(1, 0, 0, 1, 1, 0, 0, 0)};
    C2LocusProbs::CCompletions lists;
    for (const T2LocusConfig& obs : observations)
        lists.Add(obs);
    const size_t K = probs.GetRhoValues().size();
    for (const T2LocusConfig& obs : observations) {
        const C2LocusProbs::CDepthView view = probs.PrepareDepth(obs.N(), theta);
        const C2LocusProbs::SLinearDepth linear = view.Linear();
        std::vector<double> own(K), shared(K), logSpace(K);
        view.PartialRow(obs, own.data(), &linear);
        view.PartialRow(obs, shared.data(), &linear, &lists);
        view.PartialRow(obs, logSpace.data());
        for (size_t k = 0; k < K; ++k) {
            EXPECT_EQ(own[k], shared[k]) << obs << ", grid index " << k;
            EXPECT_NEAR(logSpace[k], shared[k], kTol) << obs << ", grid index " << k;
        }
    }
}

TEST(TableProbs, GeneratedTablesSumToOneAtEveryDepth)
{
    const struct {
        const char* file;
        std::vector<unsigned> depths;  // the table's own first, then down-sampled ones
    } tables[] = {
        {"tables/lk_n8_t0.01.txt", {8, 7, 5, 3, 2}},
        {"tables/lk_n20_t0.01.txt", {20, 13, 2}},
        {"tables/lk_n50_t0.01.txt", {50, 47}},
    };
    for (const auto& t : tables) {
        std::ifstream in(testutil::FixturePath(t.file));
        C2LocusProbs probs(in);
        for (unsigned d : t.depths)
            for (double theta : {probs.GetTheta(), 3 * probs.GetTheta()})
                ExpectDepthSumsToOne(probs, d, theta, t.file);
    }
}

}  // namespace
