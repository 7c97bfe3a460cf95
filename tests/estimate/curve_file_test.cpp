// Block-curve files and their combination: an exact round trip, every
// malformed line with its message, and the checks that keep region jobs of
// different settings or overlapping blocks from being summed.
#include "estimate/curve_file.hpp"

#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "estimate/curve_set.hpp"
#include "test_util.hpp"

namespace {

// The tests share one small curve set whose expected text and sums can be worked out by hand: the
// writer turns it into text and the reader turns that back. The malformed cases mostly edit this
// good text in one place, and the mismatch cases change one field of a copied set, so that a
// message has a single cause. Merging, combining and block-length choice work on sets in memory,
// without the text format. Blocks count from 0 and positions from 1, so with length 100 block b
// spans b*100+1 to (b+1)*100.
const double kInf = std::numeric_limits<double>::infinity();

// Three grid points, two kept; blocks of 100 over first sites 150..420.
SCurveSet Sample()
{
    SCurveSet set;
    set.m_Model = "gc";
    set.m_Theta = 0.01;
    set.m_Tract = 500;
    set.m_PairSettings = "mindist=10 small=0.0001";
    set.m_Table = "lk.txt";
    // A third has no finite binary or decimal form, so it tests whether the writer prints enough
    // digits to restore the same double.
    set.m_GridRho = {0.1, 0.2, 1.0 / 3};
    // The curves below hold two values for three grid rhos; the writer fills the third column with
    // -inf.
    set.m_GridPoints = 2;
    set.m_Curves.m_BlockLen = 100;
    // Positions 150 and 420 fall in blocks (150-1)/100 = 1 and (420-1)/100 = 4. This must agree
    // with the default range of Text, or the round trip of the coverage fails.
    set.m_Covered = {{1, 4}};
    // Blocks 2 and 4 are covered but have no curve, so coverage and curves can be told apart. The
    // values strain the number format: minus infinity, many digits and a tiny magnitude.
    set.m_Curves.m_Blocks = {{1, 7, {-1.0 / 3, -kInf}}, {3, 2, {-12345.678901234567, -2e-300}}};
    return set;
}

std::string Text(const SCurveSet& set, uint32_t first = 150, uint32_t last = 420)
{
    std::ostringstream out;
    // The range written comes from first and last, not from m_Covered; `true` says that there are
    // first sites at all.
    WriteCurveFile(out, set, true, first, last);
    return out.str();
}

SCurveSet Read(const std::string& text, const std::string& name = "f.txt")
{
    std::istringstream in(text);
    return ReadCurveFile(in, name);
}

std::string Replace(std::string text, const std::string& from, const std::string& to)
{
    const size_t at = text.find(from);
    // A missing `from` is a non-fatal failure, and the text then comes back unedited, because
    // replacing at npos would throw std::out_of_range.
    EXPECT_NE(std::string::npos, at) << from;
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

TEST(CurveFile, Layout)
{
    // The headings number the whole grid, ll_1 to ll_3, though two points are kept. Sample records
    // no read span, and the layout then has no such line.
    EXPECT_EQ(
        "# nuvex block curves\n"
        "# format\t1\n"
        "# model\tgc\n"
        "# theta\t0.01\n"
        "# tract_length\t500\n"
        "# pair_settings\tmindist=10 small=0.0001\n"
        "# table\tlk.txt\n"
        "# block_length\t100\n"
        "# first_sites\t150\t420\n"
        "# grid_points\t2\n"
        "# grid_rho\t0.10000000000000001\t0.20000000000000001\t0.33333333333333331\n"
        "# block_start\tblock_end\tpairs\tll_1\tll_2\tll_3\n"
        "101\t200\t7\t-0.33333333333333331\t-inf\t-inf\n"
        "301\t400\t2\t-12345.678901234567\t-2.0000000000000001e-300\t-inf\n",
        Text(Sample()));
}

TEST(CurveFile, RoundTripIsExact)
{
    const SCurveSet in = Sample();
    const SCurveSet out = Read(Text(in));
    EXPECT_EQ(in.m_Model, out.m_Model);
    // Doubles are compared without a tolerance: 17 significant digits identify a double, so a
    // difference here means that the file lost precision.
    EXPECT_EQ(in.m_Theta, out.m_Theta);
    EXPECT_EQ(in.m_Tract, out.m_Tract);
    EXPECT_EQ(in.m_PairSettings, out.m_PairSettings);
    EXPECT_EQ(in.m_Table, out.m_Table);
    EXPECT_EQ(in.m_GridRho, out.m_GridRho);
    EXPECT_EQ(in.m_GridPoints, out.m_GridPoints);
    EXPECT_EQ(in.m_Curves.m_BlockLen, out.m_Curves.m_BlockLen);
    EXPECT_EQ(in.m_Covered, out.m_Covered);
    ASSERT_EQ(in.m_Curves.m_Blocks.size(), out.m_Curves.m_Blocks.size());
    for (size_t b = 0; b < in.m_Curves.m_Blocks.size(); ++b) {
        EXPECT_EQ(in.m_Curves.m_Blocks[b].m_Index, out.m_Curves.m_Blocks[b].m_Index);
        EXPECT_EQ(in.m_Curves.m_Blocks[b].m_Pairs, out.m_Curves.m_Blocks[b].m_Pairs);
        // Equal vectors also have equal lengths, so this checks that the reader drops the -inf
        // filling of the third column.
        EXPECT_EQ(in.m_Curves.m_Blocks[b].m_LogLik, out.m_Curves.m_Blocks[b].m_LogLik);
    }
    // No first sites: no blocks covered.
    std::ostringstream none;
    // The copy still has m_Covered = {{1, 4}}; passing false must win over it, giving "none" in
    // the file and no coverage on reading.
    SCurveSet empty = Sample();
    empty.m_Curves.m_Blocks.clear();
    WriteCurveFile(none, empty, false, 0, 0);
    EXPECT_NE(std::string::npos, none.str().find("# first_sites\tnone\n"));
    EXPECT_TRUE(Read(none.str()).m_Covered.empty());
    // The reads' span, when recorded, comes back; files without it read as 0.
    SCurveSet spanned = Sample();
    spanned.m_ReadSpan = 412;
    const std::string spannedText = Text(spanned);
    EXPECT_NE(std::string::npos, spannedText.find("# block_length\t100\n# read_span\t412\n"));
    EXPECT_EQ(412u, Read(spannedText).m_ReadSpan);
    EXPECT_EQ(0u, out.m_ReadSpan);
}

// Longer blocks sum the curves and pairs of the blocks they hold.
TEST(CurveSet, MergeBlocksSumsWholeBlocks)
{
    SCurveSet set = Sample();
    // At length 200, block i goes into block i/2: 1..4 becomes 0..2 and 6 becomes 3. The two
    // ranges then touch and must come back as one, 0..3.
    set.m_Covered = {{1, 4}, {6, 6}};
    set.m_Curves.m_Blocks = {
        {1, 7, {-1, -2}}, {2, 1, {-0.5, -kInf}}, {3, 2, {-4, -8}}, {6, 3, {-1, -1}}};
    const SCurveSet merged = MergeBlocks(set, 200);
    EXPECT_EQ(200u, merged.m_Curves.m_BlockLen);
    EXPECT_EQ((std::vector<std::pair<uint32_t, uint32_t>>{{0, 3}}), merged.m_Covered);
    // Merged block 2 would hold old blocks 4 and 5, which have no curves, so it is covered without
    // getting an entry.
    ASSERT_EQ(3u, merged.m_Curves.m_Blocks.size());
    const SBlockCurve& b0 = merged.m_Curves.m_Blocks[0];
    EXPECT_EQ(0u, b0.m_Index);
    EXPECT_EQ(7u, b0.m_Pairs);
    EXPECT_EQ((std::vector<double>{-1, -2}), b0.m_LogLik);
    const SBlockCurve& b1 = merged.m_Curves.m_Blocks[1];
    EXPECT_EQ(1u, b1.m_Index);
    EXPECT_EQ(3u, b1.m_Pairs);
    // Old blocks 2 and 3 add up point by point: -0.5 + -4 = -4.5, while -inf + -8 stays -inf, so a
    // point impossible in one part is impossible in the whole.
    EXPECT_EQ((std::vector<double>{-4.5, -kInf}), b1.m_LogLik);
    EXPECT_EQ(3u, merged.m_Curves.m_Blocks[2].m_Index);
    const SCurveSet same = MergeBlocks(set, 100);
    EXPECT_EQ(set.m_Curves.m_Blocks.size(), same.m_Curves.m_Blocks.size());
}

// The rule of the bootstrap's block length on a set: the covered blocks
// make the window, the reads' span the floor, the set's blocks the unit.
TEST(CurveSet, ChosenBlockLengthIsAMultipleOfTheFiles)
{
    struct SCase {
        uint32_t blockLen;
        uint32_t lastBlock;  // covered blocks 0 .. lastBlock
        uint32_t span;
        uint32_t want;
    };
    // In the first case the window is 20 * 250 = 5000 and a sixteenth of it 312.5, below twice the
    // span, 800; rounding 800 up to whole blocks of 250 gives 1000.
    const std::vector<SCase> cases = {
        {250, 19, 400, 1000},    // 5 kb: twice the span, rounded to 250
        {250, 79, 400, 1250},    // 20 kb: a sixteenth
        {250, 399, 400, 5000},   // 100 kb: the cap
        {250, 3999, 400, 5000},  // 1 Mb
        {500, 39, 0, 1500},      // 20 kb, no span recorded: 1250 up to whole blocks
        {5000, 3, 400, 5000},    // files' blocks longer than the choice
    };
    for (const SCase& c : cases) {
        SCurveSet set = Sample();
        set.m_Curves.m_BlockLen = c.blockLen;
        set.m_Covered = {{0, c.lastBlock}};
        set.m_ReadSpan = c.span;
        EXPECT_EQ(c.want, ChooseSetBlockLength(set)) << c.blockLen << " " << c.lastBlock;
    }
}

TEST(CurveFile, MalformedFilesNameFileAndLine)
{
    const std::string good = Text(Sample());
    const std::string row1 = "101\t200\t7\t-0.33333333333333331\t-inf\t-inf\n";
    const struct {
        std::string text;
        std::string message;
    } cases[] = {
        {"", "f.txt: empty file, not a block curve file"},
        {"theta\trho\n",
         "f.txt: not a block curve file (the first line is not '# nuvex block "
         "curves')"},
        {Replace(good, "# format\t1", "# format\t2"),
         "f.txt: curve file format 2 is not supported (this program reads format 1)"},
        {Replace(good, "# model\tgc\n", ""), "f.txt: missing header line '# model'"},
        {Replace(good, "# theta\t0.01", "# theta\tlow"), "f.txt:13: 'low' is not a number"},
        {Replace(good, "# grid_points\t2", "# grid_points\t4"),
         "f.txt:13: '4' is not a whole number up to 3"},
        {Replace(good, "# first_sites\t150\t420", "# first_sites\t150"),
         "f.txt: header line '# first_sites' needs two positions or 'none'"},
        {Replace(good, row1, "101\t200\t7\t-1\t-inf\n"), "f.txt:13: expected 6 fields, found 5"},
        {Replace(good, row1, "101\t200\tx\t-1\t-inf\t-inf\n"),
         "f.txt:13: 'x' is not a whole number up to 18446744073709551615"},
        {Replace(good, row1, "101\t200\t7\t-1\tlow\t-inf\n"), "f.txt:13: 'low' is not a number"},
        {Replace(good, row1, "102\t201\t7\t-1\t-1\t-inf\n"),
         "f.txt:13: block 102-201 is not a block of 100 positions starting after a multiple of "
         "100"},
        {Replace(good, row1, "1\t100\t7\t-1\t-1\t-inf\n"),
         "f.txt:13: block 1-100 lies outside the first sites"},
        {Replace(good, row1, "301\t400\t7\t-1\t-1\t-inf\n"),
         "f.txt:14: block 301-400 is out of order or repeated"},
    };
    for (const auto& c : cases)
        EXPECT_THROW_MSG(Read(c.text), std::runtime_error, c.message);
}

TEST(CurveSet, CombineSumsRegionsAndChecksThem)
{
    // Two regions of the sample: blocks 1-2 and 3-4.
    SCurveSet left = Sample();
    left.m_Covered = {{1, 2}};
    left.m_Curves.m_Blocks.resize(1);
    SCurveSet right = Sample();
    right.m_Covered = {{3, 4}};
    // A shorter kept grid is not a mismatch: the result keeps the points that both regions have,
    // min(2, 1) = 1.
    right.m_GridPoints = 1;
    right.m_Curves.m_Blocks.erase(right.m_Curves.m_Blocks.begin());
    // The regions go in backwards to show that the result is ordered by block and not by input.
    // Names pair with sets by position.
    const SCurveSet all = CombineCurveSets({right, left}, {"r", "l"});
    EXPECT_EQ((std::vector<std::pair<uint32_t, uint32_t>>{{1, 4}}), all.m_Covered);
    EXPECT_EQ(1u, all.m_GridPoints);  // the shorter grid
    ASSERT_EQ(2u, all.m_Curves.m_Blocks.size());
    EXPECT_EQ(1u, all.m_Curves.m_Blocks[0].m_Index);
    EXPECT_EQ(3u, all.m_Curves.m_Blocks[1].m_Index);
    // The block bounds are inclusive: 0..2 takes only block 1 with its 7 pairs, and 2..3 reaches
    // block 3.
    EXPECT_EQ(9u, PairsIn(all, 0, UINT32_MAX));
    EXPECT_EQ(7u, PairsIn(all, 0, 2));
    EXPECT_EQ(1u, CurvesIn(all, 2, 3).size());

    // The changes start from `right`, which combines with `left` as it stands, so the changed
    // field alone causes the error. The lambdas must capture nothing to convert to this function
    // pointer.
    const auto changed = [&](void (*change)(SCurveSet&)) {
        SCurveSet other = right;
        change(other);
        return other;
    };
    const struct {
        SCurveSet other;
        std::string message;
    } cases[] = {
        {changed([](SCurveSet& s) { s.m_Model = "crossover"; }),
         "'r' does not match 'l': model crossover, not gc"},
        {changed([](SCurveSet& s) { s.m_Theta = 0.02; }),
         "'r' does not match 'l': theta 0.02, not 0.01"},
        {changed([](SCurveSet& s) { s.m_Tract = 400; }),
         "'r' does not match 'l': tract length 400, not 500"},
        {changed([](SCurveSet& s) { s.m_PairSettings = "mindist=5"; }),
         "'r' does not match 'l': pair settings mindist=5, not mindist=10 small=0.0001"},
        {changed([](SCurveSet& s) { s.m_Curves.m_BlockLen = 200; }),
         "'r' does not match 'l': block length 200, not 100"},
        {changed([](SCurveSet& s) { s.m_GridRho[1] = 0.25; }),
         "'r' does not match 'l': the grid rhos differ"},
        {changed([](SCurveSet& s) {
             s.m_Covered = {{0, 1}};
         }),
         "Block 101-200 is covered by both 'l' and 'r': regions must not share a block"},
        {changed([](SCurveSet& s) {
             // Block 2 has no curve in either set, yet sharing it is an error: overlap is judged
             // by coverage, not by the curves present.
             s.m_Covered = {{2, 9}};
         }),
         "Block 201-300 is covered by both 'l' and 'r': regions must not share a block"},
    };
    for (const auto& c : cases)
        EXPECT_THROW_MSG(CombineCurveSets({left, c.other}, {"l", "r"}), std::runtime_error,
                         c.message);
    EXPECT_THROW_MSG(CombineCurveSets({}, {}), std::runtime_error, "No curve files to combine");
}

}  // namespace
