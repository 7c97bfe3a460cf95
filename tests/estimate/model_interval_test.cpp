// The model-based interval's forms, driven by a stand-in for the re-estimation.
#include "estimate/model_interval.hpp"

#include <cmath>
#include <limits>
#include <vector>

#include "test_util.hpp"

namespace {

const std::vector<double> kGrid = {0.001, 0.002, 0.004, 0.008, 0.016, 0.032};

// 50 rhos a factor 1.15 apart from 0.0005, as the likelihood grid lies.
std::vector<double> Dense()
{
    std::vector<double> rho;
    for (int i = 0; i < 50; ++i)
        rho.push_back(0.0005 * std::pow(1.15, i));
    return rho;
}

// -0.5 (ln rho - ln 0.01)^2 at `grid`: twice the fall from the top is
// (ln rho - ln 0.01)^2.
std::vector<double> Observed(const std::vector<double>& grid = kGrid)
{
    std::vector<double> y;
    for (double r : grid)
        y.push_back(-0.5 * std::pow(std::log(r / 0.01), 2));
    return y;
}

}  // namespace

// Rank ceil(0.95 (n + 1)), at most n.
TEST(ModelInterval, RatioCutIsTheMonteCarloRank)
{
    std::vector<double> ratios;
    for (int i = 100; i >= 1; --i)
        ratios.push_back(i);
    EXPECT_EQ(96, RatioCut(ratios));
    EXPECT_EQ(20,
              RatioCut({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20}));
    EXPECT_EQ(19, RatioCut({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19}));
    EXPECT_EQ(3, RatioCut({3, std::nan(""), 1}));
    EXPECT_TRUE(std::isnan(RatioCut({std::nan("")})));
}

// Away from the lower end the samples at the estimate give their ratio
// statistics, and the interval is where the observed curve falls by at
// most their 95% point; samples without one are left out and counted.
TEST(ModelInterval, RatioIntervalFromTheSamplesAtTheEstimate)
{
    std::vector<double> asked;
    const SModelInterval ci = ModelInterval(0.01, false, 100, Dense(), Observed(Dense()),
                                            [&](double rho, uint64_t s, bool ratio) {
                                                EXPECT_TRUE(ratio);
                                                asked.push_back(rho);
                                                return s < 4 ? std::nan("") : double(s) / 99.0;
                                            });
    EXPECT_EQ(eModelRatio, ci.m_Form);
    EXPECT_STREQ("model", ModelIntervalFormName(ci.m_Form));
    EXPECT_EQ(100u, ci.m_Samples);
    EXPECT_EQ(4u, ci.m_Failed);
    EXPECT_EQ(std::vector<double>(100, 0.01), asked);
    // The cut is rank ceil(0.95 x 97) = 93 of the 96 values 4/99 .. 99/99,
    // i.e. 96/99.
    const double d = std::sqrt(96 / 99.0);
    EXPECT_NEAR(0.01 * std::exp(-d), ci.m_Ci.m_Low, 1e-6);
    EXPECT_NEAR(0.01 * std::exp(d), ci.m_Ci.m_High, 1e-6);
}

// At the grid's lower end the interval runs from 0 to the first grid rho
// whose samples rarely come out at or below the estimate; each grid rho
// probed draws its own samples.
TEST(ModelInterval, InversionAtTheLowerEdge)
{
    struct SCase {
        const char* name;
        double estimate;
        bool atLowerEdge;
        double reach;  // samples at rho come out below the estimate while rho < reach
        double high;
    };
    const std::vector<SCase> cases = {
        {"estimate 0", 0, false, 0.005, 0.008},
        {"peak at the lowest rho", 0.0015, true, 0.003, 0.004},
        {"rejected at the lowest rho", 0, false, 0.0005, 0.001},
        {"never rejected", 0, false, 1, std::numeric_limits<double>::infinity()},
    };
    for (const SCase& c : cases) {
        std::vector<uint64_t> samples;
        const SModelInterval ci = ModelInterval(c.estimate, c.atLowerEdge, 40, kGrid, Observed(),
                                                [&](double rho, uint64_t s, bool ratio) {
                                                    EXPECT_FALSE(ratio);
                                                    samples.push_back(s);
                                                    return rho < c.reach ? c.estimate : 1.0;
                                                });
        EXPECT_EQ(eModelInversion, ci.m_Form) << c.name;
        EXPECT_STREQ("model-inversion", ModelIntervalFormName(ci.m_Form));
        EXPECT_EQ(0, ci.m_Ci.m_Low) << c.name;
        EXPECT_EQ(c.high, ci.m_Ci.m_High) << c.name;
        EXPECT_EQ(samples.size(), ci.m_Samples) << c.name;
        for (size_t i = 1; i < samples.size(); ++i)
            EXPECT_NE(samples[i - 1], samples[i]) << c.name;
        EXPECT_EQ(0u, samples.front() % 40) << c.name;
    }
}

TEST(ModelInterval, NoFiniteEstimateGivesNoInterval)
{
    const SModelInterval ci = ModelInterval(
        std::numeric_limits<double>::infinity(), false, 10, kGrid, Observed(),
        [](double, uint64_t, bool) -> double { throw std::logic_error("not asked"); });
    EXPECT_EQ(0u, ci.m_Samples);
    EXPECT_TRUE(std::isnan(ci.m_Ci.m_Low));
    EXPECT_TRUE(std::isnan(ci.m_Ci.m_High));
}
