// Per-block theta curves: the curves equal the spectrum log-likelihood that
// -joint-est maximises (on the tiny fixture), an exact file round trip, every
// malformed line with its message, and the combination of regions (shared
// blocks add, shared positions are refused).
#include "freqspec/theta_curves.hpp"

#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "data/assembly.hpp"
#include "data/assembly_xml.hpp"
#include "data/assm_ci.hpp"
#include "freqspec/freqspec.hpp"
#include "freqspec/site_lik.hpp"
#include "test_util.hpp"

namespace {

// Minus infinity is the logarithm of a likelihood of 0 and a valid curve value, unlike NaN, which
// the reader refuses.
const double kInf = std::numeric_limits<double>::infinity();

// Block index b holds positions 100 b + 1 to 100 b + 100, so the entries are 101-200 and 301-400.
// The first is only partly inside the analysed range 150-420, and block 2 has no entry. The values
// are hard to write exactly: a repeating fraction, an infinity, 17 digits and a tiny exponent.
SThetaCurves Sample()
{
    SThetaCurves curves;
    curves.m_BlockLen = 100;
    curves.m_GridTheta = {0.001, 0.01, 0.1};
    curves.m_Positions = {{150, 420}};
    curves.m_Blocks = {{1, 7, {-1.0 / 3, -2.5, -kInf}}, {3, 2, {-12345.678901234567, -2e-300, -1}}};
    return curves;
}

std::string Text(const SThetaCurves& curves)
{
    std::ostringstream out;
    WriteThetaCurves(out, curves);
    return out.str();
}

SThetaCurves Read(const std::string& text)
{
    std::istringstream in(text);
    // The name given here is the one that opens each error message.
    return ReadThetaCurves(in, "t.theta");
}

const char* const kHead =
    "# nuvex theta curves\n# format\t1\n# block_length\t100\n# positions\t150\t420\n"
    "# grid_theta\t0.001\t0.01\t0.10000000000000001\n";

TEST(ThetaCurves, GridSpansTheRangeEvenlyInLog)
{
    const std::vector<double> grid = ThetaGrid();
    ASSERT_EQ(kThetaGridPoints, grid.size());
    // The low end may differ by rounding, while the high end must be exactly the constant.
    EXPECT_DOUBLE_EQ(kThetaGridLow, grid.front());
    EXPECT_EQ(kThetaGridHigh, grid.back());
    // Even spacing in log means a constant ratio between neighbours. The first ratio is the
    // reference, so the loop starts at 2.
    for (size_t i = 2; i < grid.size(); ++i)
        EXPECT_NEAR(grid[i] / grid[i - 1], grid[1] / grid[0], 1e-12) << i;
}

TEST(ThetaCurves, FileRoundTripIsExact)
{
    const SThetaCurves curves = Sample();
    const std::string text = Text(curves);
    // The text is compared as well as the values read back, so a change of the format shows even
    // if writer and reader change together. Indices 1 and 3 become the 1-based, inclusive ranges
    // 101-200 and 301-400.
    EXPECT_EQ(std::string(kHead) +
                  "# block_start\tblock_end\tsites\tll_1\tll_2\tll_3\n"
                  "101\t200\t7\t-0.33333333333333331\t-2.5\t-inf\n"
                  "301\t400\t2\t-12345.678901234567\t-2.0000000000000001e-300\t-1\n",
              text);
    const SThetaCurves back = Read(text);
    EXPECT_EQ(curves.m_BlockLen, back.m_BlockLen);
    EXPECT_EQ(curves.m_GridTheta, back.m_GridTheta);
    EXPECT_EQ(curves.m_Positions, back.m_Positions);
    ASSERT_EQ(2u, back.m_Blocks.size());
    for (size_t b = 0; b < 2; ++b) {
        EXPECT_EQ(curves.m_Blocks[b].m_Index, back.m_Blocks[b].m_Index);
        EXPECT_EQ(curves.m_Blocks[b].m_Sites, back.m_Blocks[b].m_Sites);
        EXPECT_EQ(curves.m_Blocks[b].m_LogLik, back.m_Blocks[b].m_LogLik);
    }
    // The first line alone tells a theta curve file from a block curve file.
    EXPECT_TRUE(IsThetaCurveHeader("# nuvex theta curves"));
    EXPECT_FALSE(IsThetaCurveHeader("# nuvex block curves"));
}

TEST(ThetaCurves, MalformedFilesAreRefusedWithTheirLine)
{
    const std::string head = kHead;
    // Each text has one defect, placed so that reading gets as far as the check meant. Block 1-100
    // has a valid shape but ends before position 150, whereas 101-200 overlaps the range and is
    // accepted; it fails only when it follows 301-400. Messages about the file as a whole carry no
    // line number.
    const struct {
        std::string text;
        std::string message;
    } cases[] = {
        {"# nuvex block curves\n",
         "t.theta: not a theta curve file (the first line is not '# nuvex theta curves')"},
        {"# nuvex theta curves\n# format\t2\n", "t.theta: unknown theta curve format '2'"},
        {"# nuvex theta curves\n# format\t1\n",
         "t.theta: header lines missing (format, block_length, positions, grid_theta)"},
        {"# nuvex theta curves\n# format\t1\n101\t200\t1\t0\n",
         "t.theta:3: a block line before the header lines format, block_length, positions and "
         "grid_theta"},
        {head + "101\t200\t7\t-1\t-2\n", "t.theta:6: expected 6 fields, found 5"},
        {head + "101\t201\t7\t-1\t-2\t-3\n",
         "t.theta:6: block 101-201 is not a block of 100 positions"},
        {head + "1\t100\t7\t-1\t-2\t-3\n",
         "t.theta:6: block 1-100 lies outside the positions analysed"},
        {head + "301\t400\t7\t-1\t-2\t-3\n101\t200\t7\t-1\t-2\t-3\n",
         "t.theta:7: block 101-200 is out of order"},
        {head + "101\t200\tx\t-1\t-2\t-3\n",
         "t.theta:6: 'x' is not a whole number up to 18446744073709551615"},
        {head + "101\t200\t7\t-1\tnan\t-3\n", "t.theta:6: 'nan' is not a number"},
        {"# nuvex theta curves\n# format\t1\n# block_length\t0\n", "t.theta:3: block_length 0"},
        {"# nuvex theta curves\n# grid_theta\t0.1\t0.01\n",
         "t.theta:2: grid thetas must be positive and increasing"},
        {"# nuvex theta curves\n# positions\t400\t150\n",
         "t.theta:2: positions 400-150 are not an ascending range after the previous one"},
    };
    for (const auto& c : cases)
        EXPECT_THROW_MSG(Read(c.text), std::runtime_error, c.message);
}

TEST(ThetaCurves, RegionsCombineExactly)
{
    // Two regions of one contig that meet inside block 2 (positions 201-300).
    SThetaCurves a = Sample();
    a.m_Positions = {{101, 250}};
    a.m_Blocks = {{1, 3, {-1, -2, -3}}, {2, 1, {-0.5, -0.25, -4}}};
    SThetaCurves b = Sample();
    b.m_Positions = {{251, 400}};
    b.m_Blocks = {{2, 2, {-1, -1, -1}}, {3, 5, {-7, -8, -9}}};
    // The regions are passed in reverse, yet positions and blocks must come out ascending. The
    // ranges 101-250 and 251-400 touch but stay separate entries.
    const SThetaCurves all = CombineThetaCurves({b, a}, {"b", "a"});
    EXPECT_EQ((std::vector<std::pair<uint32_t, uint32_t>>{{101, 250}, {251, 400}}),
              all.m_Positions);
    ASSERT_EQ(3u, all.m_Blocks.size());
    EXPECT_EQ(2u, all.m_Blocks[1].m_Index);
    // Block 2 has entries in both regions: 1 + 2 = 3 sites, and curves added point by point, as in
    // -0.5 + -1 = -1.5. Blocks 1 and 3 come from one region each.
    EXPECT_EQ(3u, all.m_Blocks[1].m_Sites);
    EXPECT_EQ((std::vector<double>{-1.5, -1.25, -5}), all.m_Blocks[1].m_LogLik);

    // One position earlier, b also holds 250, the last position of a. Adding the curves would
    // count that column twice.
    b.m_Positions = {{250, 400}};
    EXPECT_THROW_MSG(
        CombineThetaCurves({a, b}, {"a", "b"}), std::runtime_error,
        "Position 250 is analysed by both 'a' and 'b': regions must not share a position");
    // The valid range is restored first, so that the block length is the only mismatch left;
    // likewise the length is restored before the grid is changed.
    b.m_Positions = {{251, 400}};
    b.m_BlockLen = 50;
    EXPECT_THROW_MSG(CombineThetaCurves({a, b}, {"a", "b"}), std::runtime_error,
                     "'b' does not match 'a': block length 50, not 100");
    b.m_BlockLen = 100;
    b.m_GridTheta[2] = 0.2;
    EXPECT_THROW_MSG(CombineThetaCurves({a, b}, {"a", "b"}), std::runtime_error,
                     "'b' does not match 'a': the grid thetas differ");
}

// The curves hold the spectrum log-likelihood of the covered columns, the
// function -joint-est maximises (up to the theta-free terms of positions with
// fewer than two calls), and split windows give the same blocks.
TEST(ThetaCurves, CurvesAreTheSpectrumLikelihood)
{
    CAssm assm;
    std::ifstream in(testutil::FixturePath("tiny/reads.xml"));
    ASSERT_TRUE(in.good());
    LoadAssembly(assm, in, {testutil::FixturePath("tiny")});
    CAssm_CI iter(assm, -1, -1);
    // The iterator covers the whole assembly, and blocks are 500 positions long.
    const SThetaCurves curves = BuildThetaCurves(iter, iter.GetStop(), 500);
    ASSERT_FALSE(curves.m_Blocks.empty());

    const std::vector<double>& grid = curves.m_GridTheta;
    // Three points spread over the grid, since a curve could agree at one theta and be wrong
    // elsewhere.
    for (size_t g : {size_t(10), size_t(40), size_t(60)}) {
        CFSNeutral spectrum;
        spectrum.SetParam(0) = grid[g];
        double direct = 0, summed = 0;
        ForEachStoredPosition(iter, [&](CAssm_CI& it) {
            CColumn& col = it.GetColumn();
            // With one call the spectrum gives 0.5 for either count whatever theta is, so such a
            // column adds a constant that cannot move the maximum. It is left out here to match
            // the curves.
            if (col.m_Calls.size() >= 2)
                direct += SiteLogLik(col, spectrum, false);
        });
        for (const SThetaBlock& b : curves.m_Blocks)
            summed += b.m_LogLik[g];
        // Sums of a few thousand terms in another order.
        EXPECT_NEAR(direct, summed, 1e-9 * std::fabs(direct)) << grid[g];
    }

    // Two windows split at 1000 (a block boundary): the same blocks.
    CAssm_CI first(assm, -1, 1500);
    const SThetaCurves left = BuildThetaCurves(first, 1000, 500);
    CAssm_CI second(assm, 1001, -1);
    const SThetaCurves right = BuildThetaCurves(second, second.GetStop(), 500);
    const SThetaCurves both = CombineThetaCurves({left, right}, {"left", "right"});
    ASSERT_EQ(curves.m_Blocks.size(), both.m_Blocks.size());
    for (size_t b = 0; b < both.m_Blocks.size(); ++b) {
        EXPECT_EQ(curves.m_Blocks[b].m_Sites, both.m_Blocks[b].m_Sites);
        // Exact equality holds because no block is split: 1000 ends block 501-1000, so each block
        // is summed within one window and combining adds nothing to it. A split inside a block
        // could change the rounding.
        EXPECT_EQ(curves.m_Blocks[b].m_LogLik, both.m_Blocks[b].m_LogLik);
    }
    // The pointers refer to vectors inside curves.m_Blocks, so curves must stay alive and
    // unchanged while refs is in use.
    std::vector<const std::vector<double>*> refs;
    for (const SThetaBlock& b : curves.m_Blocks)
        refs.push_back(&b.m_LogLik);
    // Takes the theta that maximises the sum of all blocks. The limits are wide: they check the
    // order of magnitude, not an exact estimate.
    const double theta = CurvesTheta(grid, refs);
    EXPECT_GT(theta, 0.002);
    EXPECT_LT(theta, 0.05);
    // Without curves there is nothing to maximise, and the answer is NaN, not an end of the grid.
    EXPECT_TRUE(std::isnan(CurvesTheta(grid, {})));
}

}  // namespace
