// Configurations, their symmetries and the log-space sums.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <unordered_set>

#include "test_util.hpp"
#include "twolocus/log_math.hpp"
#include "twolocus/two_locus_config.hpp"

namespace {

// Builds small configurations by hand and compares depth, order, printed text, canonical form,
// relabelling count and hash with known answers, then does the same for the log-space sums. The
// eight counts keep a fixed order, four for chromosomes seen at both sites and then a pair for
// each site seen alone, and the expected values rest on it. Minus infinity stands for the
// logarithm of 0.
const double kInf = std::numeric_limits<double>::infinity();
// Sums of a few terms in double precision agree to well below this.
const double kTol = 1e-14;

std::string Print(const T2LocusConfig& cfg)
{
    std::ostringstream out;
    out << cfg;
    return out.str();
}

TEST(TwoLocusConfig, LayoutDepthAndOrder)
{
    static_assert(sizeof(T2LocusConfig) == 8, "eight 8-bit counts and nothing else");
    const T2LocusConfig c = Make2LocusConfig(200, 50, 5, 1, 2, 3, 4, 255);
    EXPECT_EQ(520u, c.N());  // beyond 255: the depth is not an 8-bit sum
    EXPECT_EQ(264u, c.Nmissing());
    EXPECT_EQ(0u, T2LocusConfig().N());
    // Counts compare as unsigned: 200 read as a signed byte would be -56 and sort before 2. The
    // next check shows that the first count decides before the second.
    EXPECT_TRUE(Make2LocusConfig(1, 2, 0, 0) < Make2LocusConfig(1, 200, 0, 0));
    EXPECT_FALSE(Make2LocusConfig(2, 0, 0, 0) < Make2LocusConfig(1, 200, 0, 0));
    EXPECT_EQ(c, c);
    EXPECT_NE(c, Make2LocusConfig(200, 50, 5, 1, 2, 3, 4, 254));
}

TEST(TwoLocusConfig, PrintedForm)
{
    EXPECT_EQ("49.0.1.0.0.0.0.0", Print(Make2LocusConfig(49, 0, 1, 0)));
    EXPECT_EQ("0.255.3.0.1.2.3.4", Print(Make2LocusConfig(0, 255, 3, 0, 1, 2, 3, 4)));
}

TEST(TwoLocusConfig, Canonical)
{
    // Swapping the sites exchanges the second and third counts and, with them, the last two pairs.
    // The larger middle count goes first; on a tie the pairs decide. Their first counts alone do
    // not settle it: (1,2),(0,0) becomes (0,0),(1,2), but (0,3),(2,0) becomes (2,0),(0,3).
    const struct {
        T2LocusConfig in, out;
    } cases[] = {
        {Make2LocusConfig(2, 1, 3, 0), Make2LocusConfig(2, 3, 1, 0)},
        {Make2LocusConfig(2, 3, 1, 0), Make2LocusConfig(2, 3, 1, 0)},
        {Make2LocusConfig(1, 2, 1, 0, 1, 0, 0, 0), Make2LocusConfig(1, 2, 1, 0, 1, 0, 0, 0)},
        {Make2LocusConfig(1, 0, 0, 2, 1, 2, 0, 0), Make2LocusConfig(1, 0, 0, 2, 0, 0, 1, 2)},
        {Make2LocusConfig(0, 0, 1, 0, 0, 0, 0, 0), Make2LocusConfig(0, 1, 0, 0, 0, 0, 0, 0)},
        {Make2LocusConfig(4, 1, 1, 0, 0, 3, 2, 0), Make2LocusConfig(4, 1, 1, 0, 2, 0, 0, 3)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Print(c.out), Print(Canonical(c.in))) << "Canonical of " << c.in;
}

TEST(TwoLocusConfig, RelabelCount)
{
    // The count is 4 divided by the number of relabellings, the identity included, that leave all
    // eight counts unchanged. In the last row, relabelling both sites keeps 1,0,0,1 but turns the
    // pair 1,0 into 0,1, so all four results differ.
    const struct {
        T2LocusConfig cfg;
        unsigned count;
    } cases[] = {
        {Make2LocusConfig(5, 5, 5, 5), 1},
        {Make2LocusConfig(3, 3, 1, 1), 2},
        {Make2LocusConfig(3, 2, 1, 0), 4},
        {Make2LocusConfig(2, 2, 2, 2, 1, 1, 3, 3), 1},
        {Make2LocusConfig(2, 2, 2, 2, 1, 0, 3, 3), 2},  // second-site relabelling is a symmetry
        {Make2LocusConfig(3, 1, 1, 3, 2, 2, 0, 0), 2},  // both-site relabelling
        {Make2LocusConfig(3, 1, 3, 1, 2, 2, 0, 1), 2},  // first-site relabelling
        {Make2LocusConfig(1, 0, 0, 1, 1, 0, 0, 0), 4},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.count, RelabelCount(c.cfg)) << "RelabelCount of " << c.cfg;
}

TEST(TwoLocusConfig, HashIsTheFnvVariant)
{
    // Worked by hand for the first byte: (0x811c9dc5 ^ 1) * 0x01000193, then 0 for the rest.
    uint64_t h = (0x811c9dc5ull ^ 1) * 0x01000193ull;
    // Xoring a zero byte changes nothing, so each remaining byte only multiplies.
    for (int i = 1; i < 8; ++i)
        h = h * 0x01000193ull;
    EXPECT_EQ(size_t(h), S2LocusConfigHash()(Make2LocusConfig(1, 0, 0, 0)));
    // Bytes are sign-extended: 0xff is xored in as all ones.
    uint64_t g = 0x811c9dc5ull;
    g = (g ^ ~0ull) * 0x01000193ull;
    for (int i = 1; i < 8; ++i)
        g = g * 0x01000193ull;
    EXPECT_EQ(size_t(g), S2LocusConfigHash()(Make2LocusConfig(255, 0, 0, 0)));
}

TEST(LogMath, LogAddAndLogOneMinusExp)
{
    const struct {
        double a, b, sum;
    } adds[] = {
        {-kInf, -3.5, -3.5},
        {-3.5, -kInf, -3.5},
        {0, -600, 0},
        {-600, 0, 0},
        {std::log(0.25), std::log(0.5), std::log(0.75)},
        {std::log(0.5), std::log(0.25), std::log(0.75)},
    };
    for (const auto& c : adds)
        EXPECT_NEAR(c.sum, LogAdd(c.a, c.b), kTol) << "LogAdd(" << c.a << ", " << c.b << ")";
    // Subtracting two infinities gives NaN, so this case is compared exactly and not by tolerance.
    EXPECT_EQ(-kInf, LogAdd(-kInf, -kInf));

    const struct {
        double x, result;
    } ones[] = {
        {-kInf, 0},
        {-501, 0},
        {std::log(0.25), std::log(0.75)},
        {-1, std::log(1 - std::exp(-1.0))},
    };
    for (const auto& c : ones)
        EXPECT_NEAR(c.result, LogOneMinusExp(c.x), kTol) << "LogOneMinusExp(" << c.x << ")";
    // An argument this close to 0 already counts as 0: the result is minus infinity, not
    // ln(1e-10), about -23.
    EXPECT_EQ(-kInf, LogOneMinusExp(-1e-10));
    EXPECT_EQ(-kInf, LogOneMinusExp(0));
}

}  // namespace
