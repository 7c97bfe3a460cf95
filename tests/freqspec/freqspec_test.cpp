// The folded neutral spectrum: values, the bound on theta, the cache that a
// parameter write empties, and the checks on its arguments.
#include <algorithm>
#include <memory>
#include <string>

#include "freqspec/freqspec.hpp"
#include "test_util.hpp"

namespace {

/// Sums of a handful of terms: only rounding separates the two sides.
const double kTol = 1e-14;

TEST(NeutralSpectrumTest, FoldedValues)
{
    // For 0 < k < n the value is theta * (1/k + 1/(n - k)) / 2, and k = 0 and k = n share the rest
    // equally. With theta 0.01 and n = 5, k = 1 gives 0.01 * 1.25 / 2 = 0.00625. With theta 0 only
    // the two ends keep any probability, 0.5 each.
    const struct {
        double theta;
        int k, n;
        double want;
    } cases[] = {
        {0.01, 0, 1, 0.5},
        {0.01, 1, 1, 0.5},
        {0.0, 0, 7, 0.5},
        {0.0, 7, 7, 0.5},
        {0.0, 3, 7, 0.0},
        {0.01, 0, 5, (1 - 0.01 * testutil::Harmonic(5)) / 2},
        {0.01, 5, 5, (1 - 0.01 * testutil::Harmonic(5)) / 2},
        {0.01, 1, 5, 0.01 * (1.0 / 1 + 1.0 / 4) / 2},
        {0.2, 2, 4, 0.2 * (1.0 / 2 + 1.0 / 2) / 2},
        {0.0, 0, 0, 0.5},
    };
    for (const auto& c : cases) {
        CFSNeutral spectrum;
        // SetParam hands back a reference, and the assignment writes theta through it.
        spectrum.SetParam(0) = c.theta;
        EXPECT_NEAR(spectrum(c.k, c.n), c.want, kTol)
            << "theta " << c.theta << ", k " << c.k << ", n " << c.n;
        // Served again from the cache.
        EXPECT_EQ(spectrum(c.k, c.n), spectrum(c.k, c.n));
    }
    CFSNeutral spectrum;
    EXPECT_EQ(spectrum.GetName(), "Neutral");
    EXPECT_EQ(spectrum.GetParam(0), 0.01);
    for (int n = 1; n <= 40; ++n) {
        double sum = 0;
        // Summing over k = 0 to n counts both folded halves, so the total must be 1 at each depth.
        for (int k = 0; k <= n; ++k)
            sum += spectrum(k, n);
        EXPECT_NEAR(sum, 1.0, kTol) << "n " << n;
    }
}

TEST(NeutralSpectrumTest, ThetaBound)
{
    // The sum of 1/i for i = 1 to 30, about 3.995, which puts the largest theta near 0.2503. The
    // cases step just below and just above it, and 0.2504 is already too large.
    double h30 = testutil::Harmonic(31);
    const struct {
        double theta;
        bool bad;
    } cases[] = {{-1e-9, true},
                 {0.0, false},
                 {0.1, false},
                 {1 / h30 * (1 - 1e-9), false},
                 {1 / h30 * (1 + 1e-9), true},
                 {0.2504, true}};
    for (const auto& c : cases) {
        CFSNeutral spectrum;
        spectrum.SetParam(0) = c.theta;
        EXPECT_EQ(spectrum.HasBadParams(), c.bad) << "theta " << c.theta;
    }
}

// Beyond 31 calls the bound follows the deepest column, so that the
// probability of no minor allele, 1 - theta a_n, never turns negative.
TEST(NeutralSpectrumTest, ThetaBoundAtDepth)
{
    const struct {
        unsigned int depth;
        double theta;
        // At depth 200 the sum is about 5.87 and the bound about 0.1703, so 0.17 passes and 0.18
        // does not. Theta 0.25 is accepted at depth 31 but not at 200.
        bool bad;
    } cases[] = {{31, 0.25, false}, {200, 0.25, true}, {200, 0.17, false}, {200, 0.18, true}};
    for (const auto& c : cases) {
        CFSNeutral spectrum;
        spectrum.SetParam(0) = c.theta;
        spectrum.SetMaxDepth(c.depth);
        EXPECT_EQ(spectrum.HasBadParams(), c.bad) << "depth " << c.depth << ", theta " << c.theta;
        // Depths below 31 do not raise the bound: 31 is the least depth it is computed for.
        EXPECT_NEAR(spectrum.MaxTheta(), 1 / testutil::Harmonic(std::max(c.depth, 31u)), kTol);
        if (!c.bad) {
            EXPECT_GE(spectrum(0, int(c.depth)), 0.0) << "depth " << c.depth;
        }
    }
}

TEST(NeutralSpectrumTest, ParameterWriteEmptiesTheCache)
{
    CFSNeutral spectrum;
    // This call fills the cache with 0.01 * (1 + 1/3) / 2, about 0.0067. If the write below left
    // it in place, the next call would return this old value instead of about 0.067.
    const double before = spectrum(1, 4);
    // Cloned after the cache is filled and before the write, so it shows that the copy shares
    // neither parameters nor cached values with the original.
    std::unique_ptr<CFreqSpectrum> clone(spectrum.Clone());
    spectrum.SetParam(0) = 0.1;
    EXPECT_NEAR(spectrum(1, 4), 0.1 * (1.0 + 1.0 / 3) / 2, kTol);
    EXPECT_EQ((*clone)(1, 4), before);
    EXPECT_EQ(clone->GetParam(0), 0.01);
    // Growing the list: new entries are 0.
    spectrum.SetParam(2) = 5;
    EXPECT_EQ(spectrum.GetParam(1), 0.0);
    EXPECT_EQ(spectrum.GetParam(2), 5.0);
}

TEST(NeutralSpectrumDeathTest, ArgumentChecks)
{
    // The expected texts are those of assert, so these checks need a build without NDEBUG. The
    // default spectrum has one parameter, which makes index 1 the first invalid one.
    CFSNeutral spectrum;
    EXPECT_DEATH(spectrum.GetParam(1),
                 "freqspec/freqspec\\.cpp:[0-9]+: "
                 "double CFreqSpectrum::GetParam\\(unsigned int\\) const: "
                 "Assertion `n < m_Params.size\\(\\)' failed");
    EXPECT_DEATH(spectrum(3, 2),
                 "freqspec/freqspec\\.cpp:[0-9]+: "
                 "double CFreqSpectrum::operator\\(\\)\\(int, int\\) const: "
                 "Assertion `numMinor < depth' failed");
    EXPECT_DEATH(spectrum(-1, 2), "Assertion `numMinor >= 0' failed");
}

}  // namespace
