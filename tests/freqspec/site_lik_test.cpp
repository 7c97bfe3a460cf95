// The spectrum likelihood of a column: from its minor-count likelihoods
// (built or loaded) or from its observed calls, and its logarithm with the
// column's scale added back.
#include <cmath>
#include <vector>

#include "data/column.hpp"
#include "freqspec/freqspec.hpp"
#include "freqspec/site_lik.hpp"
#include "test_util.hpp"

namespace {

/// Different summation orders of the same positive terms.
const double kRoundingTol = 1e-12;

/// Calls on no chromosome (the likelihood does not look at it).
SBaseCall Call(ENuc nuc, uint16_t qual)
{
    return SBaseCall{nullptr, nuc, qual};
}

TEST(SiteLikTest, BothModes)
{
    CFSNeutral spectrum;
    spectrum.SetParam(0) = 0.02;
    const struct {
        const char* what;
        std::vector<SBaseCall> calls;
        std::vector<double> loaded;  // m_MinorLik as if read from a file
        bool trustObs;
        double want;
    } cases[] = {
        {"trusted invariant", {Call(eT, 30), Call(eT, 3), Call(eT, 40)}, {}, true, spectrum(0, 3)},
        {"trusted A A C", {Call(eA, 30), Call(eA, 30), Call(eC, 30)}, {}, true, spectrum(1, 3)},
        {"built",
         {Call(eA, 20), Call(eC, 30)},
         {},
         false,
         0.00099 * spectrum(0, 2) + 0.49451 * spectrum(1, 2) + 0.00999 * spectrum(2, 2)},
        {"loaded vector sets n",
         {Call(eA, 20), Call(eC, 30), Call(eC, 30), Call(eA, 9)},
         {0.2, 0.3, 0.5},
         false,
         0.2 * spectrum(0, 2) + 0.3 * spectrum(1, 2) + 0.5 * spectrum(2, 2)},
    };
    for (const auto& c : cases) {
        CColumn col;
        col.m_Calls = c.calls;
        col.m_MinorLik = c.loaded;
        EXPECT_NEAR(SiteLik(col, spectrum, c.trustObs), c.want, kRoundingTol) << c.what;
    }
}

TEST(SiteLikTest, LogLikAddsTheColumnScaleBack)
{
    // 3000 calls, half of them minor: the minor-count likelihoods are scaled
    // (see column_test), and the log-likelihood adds the factor back.
    CColumn col;
    for (int i = 0; i < 3000; ++i)
        col.m_Calls.push_back(Call(i % 2 == 0 ? eC : eA, 30));
    CFSNeutral spectrum;
    spectrum.SetParam(0) = 0.01;
    const double logLik = SiteLogLik(col, spectrum, false);
    EXPECT_TRUE(std::isfinite(logLik));
    EXPECT_NEAR(std::log(SiteLik(col, spectrum, false)) + col.m_MinorLogScale, logLik, 1e-9);

    // An ordinary column keeps its values as they are.
    CColumn small;
    small.m_Calls = {Call(eA, 20), Call(eC, 30)};
    EXPECT_EQ(0.0, SiteLogLik(small, spectrum, false) - std::log(SiteLik(small, spectrum, false)));
    EXPECT_EQ(0.0, small.m_MinorLogScale);
}

}  // namespace
