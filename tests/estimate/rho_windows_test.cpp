// Rho along the contig on synthetic block curves: which windows appear,
// which blocks each sums, windows without pairs, overlapping steps, the
// interval per window, the table's text and the block-multiple rule.
#include "estimate/rho_windows.hpp"

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "test_util.hpp"

namespace {

// The slope is 3 * scale * (x - 1) * (x - m), so the curve climbs to m and then falls until x = 1.
// The grid ends at 0.5, so m is its only peak there. A larger scale makes the peak sharper and
// gives the block more weight in a window's sum.
std::vector<double> Curve(double m, double scale)
{
    std::vector<double> ll;
    for (unsigned i = 0; i < 50; ++i) {
        // Same formula as m_GridRho in Set(), running from about 0.00046 at i = 0 to 0.5 at i =
        // 49. The two must change together, or the curves no longer belong to their grid.
        const double x = 0.5 * std::exp(-7.0) * std::exp(i / 7.0);
        ll.push_back(scale * (x * x * x - 1.5 * (m + 1) * x * x + 3 * m * x));  // maximum at m
    }
    return ll;
}

// Blocks of 100 covering 201..1000 (indices 2..9); pairs in blocks 2, 3, 4 and 8.
SCurveSet Set()
{
    SCurveSet set;
    set.m_Model = "gc";
    for (unsigned i = 0; i < 50; ++i)
        set.m_GridRho.push_back(0.5 * std::exp(-7.0) * std::exp(i / 7.0));
    set.m_GridPoints = 50;
    set.m_Curves.m_BlockLen = 100;
    // Blocks 5, 6, 7 and 9 are covered but have no entry in m_Blocks: that is how a covered
    // stretch without pairs looks.
    set.m_Covered = {{2, 9}};
    set.m_Curves.m_Blocks = {{2, 10, Curve(0.01, 1e4)},
                             {3, 20, Curve(0.02, 1e4)},
                             {4, 5, Curve(0.005, 1e3)},
                             {8, 1, Curve(0.05, 1e3)}};
    return set;
}

TEST(RhoWindows, WindowsSumTheirBlocks)
{
    const SCurveSet set = Set();
    const std::vector<SWindowRow> rows = RhoWindows(set, 300, 200, 0, 1);
    // Windows 1-300, 201-500, 401-700, 601-900, 801-1100 meet 201..1000.
    const struct {
        uint64_t start, end, pairs;
        uint32_t first, last;  // blocks summed
    } expected[] = {
        {1, 300, 10, 0, 2},  {201, 500, 35, 2, 4},  {401, 700, 5, 4, 6},
        {601, 900, 1, 6, 8}, {801, 1100, 1, 8, 10},
    };
    ASSERT_EQ(std::size(expected), rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(expected[i].start, rows[i].m_Start) << i;
        EXPECT_EQ(expected[i].end, rows[i].m_End) << i;
        EXPECT_EQ(expected[i].pairs, rows[i].m_Pairs) << i;
        // Overlapping windows each count a shared block in full: block 4 adds its 5 pairs to
        // 201-500 (10 + 20 + 5 = 35) and to 401-700.
        EXPECT_EQ(CurvesRho(set, CurvesIn(set, expected[i].first, expected[i].last)), rows[i].m_Rho)
            << i;
        // With 0 replicates rho is still estimated, but its interval stays NaN.
        EXPECT_TRUE(std::isnan(rows[i].m_Ci.m_Low)) << i;
    }
    // A window without pairs has no estimate.
    const std::vector<SWindowRow> gaps = RhoWindows(set, 200, 200, 0, 1);
    ASSERT_EQ(4u, gaps.size());  // from 201-400
    // Row 2 is window 601-800, made of blocks 6 and 7. It keeps its row although it has nothing to
    // sum.
    EXPECT_EQ(0u, gaps[2].m_Pairs);
    EXPECT_TRUE(std::isnan(gaps[2].m_Rho));
}

TEST(RhoWindows, IntervalPerWindowAndTable)
{
    const SCurveSet set = Set();
    // Window 1-500 resamples blocks 2, 3 and 4, whose different peaks give the interval its width;
    // window 501-1000 has only block 8.
    const std::vector<SWindowRow> rows = RhoWindows(set, 500, 500, 100, 3);
    ASSERT_EQ(2u, rows.size());
    // One block with pairs: every replicate is that block.
    EXPECT_EQ(rows[1].m_Rho, rows[1].m_Ci.m_Low);
    EXPECT_EQ(rows[1].m_Rho, rows[1].m_Ci.m_High);
    EXPECT_LE(rows[0].m_Ci.m_Low, rows[0].m_Rho);
    EXPECT_GE(rows[0].m_Ci.m_High, rows[0].m_Rho);
    EXPECT_LT(rows[0].m_Ci.m_Low, rows[0].m_Ci.m_High);

    std::vector<SWindowRow> table = rows;
    // Fixed values make the expected text independent of the estimation; NaN must print as NA.
    table[0].m_Rho = 0.0123;
    table[0].m_Ci = {0.001, 0.5};
    table[1].m_Rho = std::nan("");
    table[1].m_Ci = SRhoInterval();
    table[1].m_Pairs = 0;
    std::ostringstream with, without;
    WriteWindowTable(with, table, true);
    WriteWindowTable(without, table, false);
    EXPECT_EQ(
        "start\tend\tpairs\trho\tci_low\tci_high\n"
        "1\t500\t35\t0.0123\t0.001\t0.5\n"
        "501\t1000\t0\tNA\tNA\tNA\n",
        with.str());
    EXPECT_EQ("start\tend\tpairs\trho\n1\t500\t35\t0.0123\n501\t1000\t0\tNA\n", without.str());
}

TEST(RhoWindows, LengthAndStepAreWholeBlocks)
{
    const SCurveSet set = Set();
    const struct {
        uint32_t length, step;
    } bad[] = {{150, 100}, {100, 50}, {0, 100}};
    for (const auto& c : bad)
        EXPECT_THROW_MSG(RhoWindows(set, c.length, c.step, 0, 1), std::runtime_error,
                         "Windows of " + std::to_string(c.length) + " positions every " +
                             std::to_string(c.step) +
                             " do not consist of whole blocks of 100 positions: the window "
                             "length and step must be multiples of the block length");
    SCurveSet empty = Set();
    empty.m_Covered.clear();
    empty.m_Curves.m_Blocks.clear();
    EXPECT_TRUE(RhoWindows(empty, 100, 100, 0, 1).empty());
}

}  // namespace
