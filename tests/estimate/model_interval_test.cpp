// The model-based interval's forms, driven by a stand-in for the re-estimation.
#include "estimate/model_interval.hpp"

#include <cmath>
#include <limits>
#include <vector>

#include "test_util.hpp"

namespace {

const std::vector<double> kGrid = {0.001, 0.002, 0.004, 0.008, 0.016, 0.032};

// Re-estimates spread evenly over [0.5 rho, 1.5 rho] by sample number.
double Spread(double rho, uint64_t sample)
{
    return rho * (0.5 + double(sample % 100) / 99.0);
}

}  // namespace

TEST(ModelInterval, PercentilesOfTheSamplesAtTheEstimate)
{
    std::vector<double> asked;
    const SModelInterval ci = ModelInterval(0.01, false, 100, kGrid, [&](double rho, uint64_t s) {
        asked.push_back(rho);
        return Spread(rho, s);
    });
    EXPECT_EQ(eModelPercentile, ci.m_Form);
    EXPECT_STREQ("model", ModelIntervalFormName(ci.m_Form));
    EXPECT_EQ(100u, ci.m_Samples);
    EXPECT_EQ(0u, ci.m_Failed);
    EXPECT_EQ(std::vector<double>(100, 0.01), asked);
    // Nearest ranks 3 and 98 of 100 evenly spread values.
    EXPECT_NEAR(0.01 * (0.5 + 2 / 99.0), ci.m_Ci.m_Low, 1e-15);
    EXPECT_NEAR(0.01 * (0.5 + 97 / 99.0), ci.m_Ci.m_High, 1e-15);
}

TEST(ModelInterval, SamplesWithoutEstimateAreLeftOutAndCounted)
{
    const SModelInterval ci = ModelInterval(0.01, false, 10, kGrid, [](double rho, uint64_t s) {
        return s < 4 ? std::numeric_limits<double>::quiet_NaN() : rho;
    });
    EXPECT_EQ(10u, ci.m_Samples);
    EXPECT_EQ(4u, ci.m_Failed);
    EXPECT_EQ(0.01, ci.m_Ci.m_Low);
    EXPECT_EQ(0.01, ci.m_Ci.m_High);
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
        const SModelInterval ci =
            ModelInterval(c.estimate, c.atLowerEdge, 40, kGrid, [&](double rho, uint64_t s) {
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
    const SModelInterval ci =
        ModelInterval(std::numeric_limits<double>::infinity(), false, 10, kGrid,
                      [](double, uint64_t) -> double { throw std::logic_error("not asked"); });
    EXPECT_EQ(0u, ci.m_Samples);
    EXPECT_TRUE(std::isnan(ci.m_Ci.m_Low));
    EXPECT_TRUE(std::isnan(ci.m_Ci.m_High));
}
