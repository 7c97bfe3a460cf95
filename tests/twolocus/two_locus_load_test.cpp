// Loading of likelihood tables: both layouts, every failure message, the
// McVean relabelling fill and the shared tables.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>

#include "table_text.hpp"
#include "test_util.hpp"
#include "twolocus/two_locus_probs.hpp"

namespace {

using tabletext::HudsonText;
using tabletext::McVeanText;

// Values pass through text with 17 significant digits and a log-factorial shift.
const double kTol = 1e-12;
// Constructing from a stream tries the Hudson layout and then the McVean one. If both fail, this
// line is followed by the two messages in that order.
const std::string kBoth = "Failed to load probs using any known format:\n";
// Also the second half of a combined message whenever the text gives McVean no theta, as with an
// empty stream or a Hudson table.
const std::string kNoTheta = "LoadMcVean: could not find theta in header.";

// The line added when a McVean table lists only doubly segregating configurations.
std::string LacksMonomorphic(const std::string& n, const std::string& theta)
{
    // Starts with a line break because it is appended directly to the "missed cache" message. Both
    // arguments are text, so theta must be spelled as the loader prints it: "3" and "0.01" give
    // the file name lk_n3_t0.01.txt.
    return "\nThe table lacks the configurations in which one site is monomorphic; make a "
           "complete table with nuvex-lktable, e.g. nuvex-lktable -n " +
           n + " -theta " + theta + " -o lk_n" + n + "_t" + theta + ".txt";
}

// `text` without the lines of configurations whose four counts are all at most 1.
std::string WithoutSmallCounts(const std::string& text)
{
    // With three chromosomes this drops exactly the four arrangements of 1, 1, 1, 0, since any
    // other configuration has a count of 2 or 3.
    return testutil::KeepConfigLines(text, [](const unsigned(&c)[4]) {
        return !(c[0] <= 1 && c[1] <= 1 && c[2] <= 1 && c[3] <= 1);
    });
}

double Flat(const T2LocusConfig&, size_t)
{
    return 0.01;
}

/// A complete depth-3 Hudson table on the grid 0, 1.
std::string SmallHudson()
{
    return HudsonText(3, {0, 1}, [](unsigned, unsigned, unsigned, size_t) { return 0.05; });
}

// Turns the outcome into one string, the exception's text or "loaded", so that a table of cases
// can hold failures and successes in the same column.
std::string Construct(const std::string& text)
{
    std::istringstream in(text);
    try {
        C2LocusProbs probs(in);
    } catch (const std::exception& e) {
        return e.what();
    }
    return "loaded";
}

std::string LoadWith(bool hudson, const std::string& text)
{
    // Starts from an object that already holds a complete depth-3 table. Had it been empty to
    // begin with, the depth check after a failed load could not tell whether the old contents were
    // cleared.
    C2LocusProbs probs = [] {
        std::istringstream in(SmallHudson());
        return C2LocusProbs(in);
    }();
    std::istringstream in(text);
    try {
        if (hudson)
            probs.LoadHudson(in);
        else
            probs.LoadMcVean(in);
    } catch (const std::exception& e) {
        EXPECT_EQ(0u, probs.GetMaxDepth()) << "a failed load leaves the object empty";
        return e.what();
    }
    return "loaded";
}

TEST(TableLoad, HudsonMessages)
{
    const std::string good = SmallHudson();
    // In a header such as "0 300 2 0 1" the second number is the chromosome count, the third the
    // size of the rho grid, and the grid follows on the same line; a grid on the next line is an
    // error. Range checks come after the layout has been read, so a text with both kinds of fault
    // reports the layout.
    const struct {
        std::string text, message;
    } cases[] = {
        {"", "LoadHudson: error loading 2-locus probabilities"},
        {"1 3", "LoadHudson: error loading 2-locus probabilities"},
        {"1 3 2", "LoadHudson: error loading 2-locus probabilities"},
        {"1 three 2 0 1\n", "LoadHudson: error loading 2-locus probabilities"},
        {"1 3 2 0.0\nfreq: 0 0\n", "LoadHudson: error reading rho values."},
        {"1 3 2\n0.0 1.0\n", "LoadHudson: error reading rho values."},
        {"1 3 2 0.0 x 1\n", "LoadHudson: error reading rho values."},
        {"1 3 2 0 1\nfreq: 0 0\nrhos 0 1\n",
         "LoadHudson: likelihood file does not conform to Hudson format."},
        {"1 3 2 0 1\n  # comment\n",
         "LoadHudson: likelihood file does not conform to Hudson format."},
        {"1 3 2 0 1\nfreq: 1\n", "LoadHudson: likelihood file does not conform to Hudson format."},
        {"1 3 2 0 1\nfreq: 0 1\nrho: 0 0.1 -0.2\n",
         "LoadHudson: negative probability -0.2 on line 3."},
        // Missing configurations surface in the normalisers.
        {HudsonText(
             3, {0, 1}, [](unsigned, unsigned, unsigned, size_t) { return 0.05; },
             [](unsigned f1, unsigned f2) { return f1 == 0 && f2 == 1; }),
         "missed cache: 2.1.0.0.0.0.0.0"},
        // Checks made once the layout has been read.
        {"0 300 2 0 1\n",
         "LoadHudson: the table's number of chromosomes, 300, is not between 2 and 255."},
        {"0 1 2 0 1\n",
         "LoadHudson: the table's number of chromosomes, 1, is not between 2 and 255."},
        {"0 3 1 0\nfreq: 0 0\nrho: 0 0.1\n",
         "LoadHudson: the rho grid needs at least 2 values; the header gives 1."},
        {"0 3 3 0 2 1\n", "LoadHudson: rho grid value 1 does not follow 2 in ascending order."},
        {"0 3 2 -1 1\n", "LoadHudson: rho grid value -1 is negative."},
        {good.substr(0, good.rfind("rho:")),
         "LoadHudson: configuration 0.0.0.3.0.0.0.0 has 1 of the 2 values of the rho grid."},
        {good, "loaded"},
        // The last grid value may end the header line; text after the K-th value is not read.
        {"0 3 2 0 1 junk\n" + good.substr(good.find('\n') + 1), "loaded"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.message, LoadWith(true, c.text)) << "Hudson text:\n" << c.text;
}

TEST(TableLoad, McVeanMessages)
{
    const std::string head = "3 lines\n1 0.01\n2 100\n";
    const std::string good = McVeanText(3, 0.01, 2, 100, Flat);
    // The four counts are read after the "#", and adding up to the chromosome number is not
    // enough: 2, 2, -1, 0 sums to 3 but is refused for its negative count. A grid size of
    // 4000000000 is refused because the text could not hold that many values.
    const struct {
        std::string text, message;
    } cases[] = {
        {"", kNoTheta},
        {"three\n1 0.01\n2 100\n", kNoTheta},
        {"3\n", kNoTheta},
        {"3\n1\n", kNoTheta},
        {"3\nfreq: 1 0.01\n", kNoTheta},
        {"3\n1 0.01", "Failed to load 2-locus probabilities."},
        {"3\n1 0.01\n2\n", "Failed to load 2-locus probabilities."},
        {"3\n1 0.01\n2 100", "Failed to load 2-locus probabilities."},
        {"3\n1 0.01\n0 100\n",
         "LoadMcVean: the header gives 0 rho grid values; at least 1 is needed."},
        {"3\n1 0.01\n4000000000 100\n",
         "LoadMcVean: the header gives 4000000000 rho grid values, more than the file can hold."},
        {head + "1 # 2 1 0 0 : -1 -2 -3\n",
         "LoadMcVean: line 4 holds 3 likelihood values where the rho grid has 2."},
        {head + "\nType 00 01\n1 # 2 1 0 : -1 -2\n",
         "LoadMcVean: cannot read the four configuration counts on line 6."},
        {head + "1 # 2 1 1 0 : -1 -2\n",
         "LoadMcVean: the configuration counts on line 4 are not 3 chromosomes, as the header "
         "gives."},
        {head + "1 # 2 2 -1 0 : -1 -2\n",
         "LoadMcVean: the configuration counts on line 4 are not 3 chromosomes, as the header "
         "gives."},
        {head + "1 # 1 1 1 0 : -1 -2\n",
         "missed cache: 2.1.0.0.0.0.0.0" + LacksMonomorphic("3", "0.01")},
        // A missing doubly segregating configuration gets no advice.
        {WithoutSmallCounts(good), "missed cache: 1.1.1.0.0.0.0.0"},
        {"300\n1 0.01\n2 100\n",
         "LoadMcVean: the table's number of chromosomes, 300, is not between 2 and 255."},
        {"3\n1 0.01\n2 -100\n",
         "LoadMcVean: rho grid value -100 does not follow 0 in ascending order."},
        {"3\n1 0.01\n2 0\n", "LoadMcVean: rho grid value 0 does not follow 0 in ascending order."},
        {"3\n1 0\n2 100\n", "LoadMcVean: the table's theta 0 is not above 0."},
        {good, "loaded"},
        // A line with "Type" anywhere is skipped, whatever else it holds.
        {good + "Type # 1 1 1 0 : x\n", "loaded"},
        {good + "   \n", "loaded"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.message, LoadWith(false, c.text)) << "McVean text:\n" << c.text;
}

TEST(TableLoad, CombinedMessages)
{
    // The block with no derived allele at the first site and one at the second is left out, which
    // is configuration (2,1,0,0). The layout itself reads through, so the failure comes from the
    // normalisers.
    const std::string hudsonMissing = HudsonText(
        3, {0, 1}, [](unsigned, unsigned, unsigned, size_t) { return 0.05; },
        [](unsigned f1, unsigned f2) { return f1 == 0 && f2 == 1; });
    // The last row gets past both headers. Hudson reads 3, 10 and 1 across the line break and
    // takes 0.01 as its one grid value, then fails on the layout. McVean takes 3 from the first
    // line and ignores the 10, then finds no monomorphic configurations.
    const struct {
        std::string text, message;
    } cases[] = {
        {"", kBoth + "LoadHudson: error loading 2-locus probabilities\n" + kNoTheta},
        {hudsonMissing, kBoth + "missed cache: 2.1.0.0.0.0.0.0\n" + kNoTheta},
        {"1 3 2 0.0\nfreq: 0 0\n", kBoth + "LoadHudson: error reading rho values.\n" + kNoTheta},
        {"3 10\n1 0.01\n2 100\n1 # 1 1 1 0 : -1 -2\n",
         kBoth + "LoadHudson: likelihood file does not conform to Hudson format.\n" +
             "missed cache: 2.1.0.0.0.0.0.0" + LacksMonomorphic("3", "0.01")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.message, Construct(c.text)) << "table text:\n" << c.text;
}

TEST(TableLoad, HudsonHeaderMayRecordTheta)
{
    auto prob = [](unsigned, unsigned, unsigned, size_t) { return 0.01; };
    std::string text = HudsonText(3, {0, 1}, prob);
    const size_t eol = text.find('\n');
    struct SCase {
        const char* tail;  // text after the grid on the header line
        double theta;      // NaN: none recorded
    };
    // The word "theta" must come before the number: " other 5" is ignored, and so is text after
    // the value.
    const SCase cases[] = {
        {"", std::nan("")},
        {" theta 0.01", 0.01},
        {" theta 2e-3 more", 0.002},
        {" other 5", std::nan("")},
    };
    for (const SCase& c : cases) {
        std::istringstream in(text.substr(0, eol) + c.tail + text.substr(eol));
        const C2LocusProbs probs(in);
        EXPECT_EQ(probs.HasTheta(), !std::isnan(c.theta)) << c.tail;
        // NaN compares unequal to everything, itself included, so the rows without a theta must
        // skip the equality check.
        if (!std::isnan(c.theta)) {
            EXPECT_EQ(probs.GetTheta(), c.theta) << c.tail;
        }
    }
    // A recorded theta that is not above 0 fails the load; it is not treated as if none were
    // recorded.
    EXPECT_EQ(LoadWith(true, text.substr(0, eol) + " theta -1" + text.substr(eol)),
              "LoadHudson: the theta after the rho grid is not a number above 0.");
}

TEST(TableLoad, HudsonTable)
{
    // Block f1 = 3, f2 = 4 of n = 5 starts at e11 = 2: its values belong to
    // (0,2,1,2) and then (1,1,0,3).
    auto prob = [](unsigned f1, unsigned f2, unsigned i, size_t k) {
        // Each argument moves its own decimal place, so a value stored under the wrong
        // configuration or grid point shows up. For example prob(3, 4, 1, 2) is 0.004 + 0.0005 +
        // 0.00002 + 0.000002 = 0.004522.
        return 0.001 * (f1 + 1) + 0.0001 * (f2 + 1) + 0.00001 * (i + 1) + 0.000001 * k;
    };
    std::istringstream in(HudsonText(5, {0, 0.5, 2}, prob));
    C2LocusProbs probs(in);
    EXPECT_EQ(5u, probs.GetMaxDepth());
    EXPECT_EQ((std::vector<double>{0, 0.5, 2}), probs.GetRhoValues());
    EXPECT_FALSE(probs.HasTheta());
    const auto& T = probs.DepthProbs(5);
    for (size_t k = 0; k < 3; ++k) {
        // The first-site total is the third count plus the fourth, and the second-site total the
        // second plus the fourth. For (0,2,1,2) that gives 3 and 4, the block's f1 and f2.
        EXPECT_NEAR(std::log(prob(3, 4, 0, k)), T.Find(Make2LocusConfig(0, 2, 1, 2))[k], kTol);
        EXPECT_NEAR(std::log(prob(3, 4, 1, k)), T.Find(Make2LocusConfig(1, 1, 0, 3))[k], kTol);
        // This is the previous configuration with its sites swapped. Its totals are 4 and 3, yet
        // it must return the value from the block f1 = 3, f2 = 4.
        EXPECT_NEAR(std::log(prob(3, 4, 1, k)), T.Find(Make2LocusConfig(1, 0, 1, 3))[k], kTol);
    }
    // A probability of 0 is stored as -inf.
    std::istringstream zero(HudsonText(3, {0, 1}, [](unsigned f1, unsigned f2, unsigned, size_t k) {
        // Zeroes the whole block at the first grid point only, which includes (1,1,0,1), the
        // configuration looked up below.
        return f1 == 1 && f2 == 2 && k == 0 ? 0.0 : 0.1;
    }));
    C2LocusProbs withZero(zero);
    EXPECT_EQ(-std::numeric_limits<double>::infinity(),
              withZero.DepthProbs(3).Find(Make2LocusConfig(1, 1, 0, 1))[0]);
}

TEST(TableLoad, McVeanGridAndRelabellingFill)
{
    // K values are spread evenly from 0 to R: for K = 5 and R = 100 the step is 100 / 4 = 25. K =
    // 1 has no step to compute and still yields two points, 0 and R.
    const struct {
        unsigned K;
        double R;
        std::vector<double> grid;
    } grids[] = {
        {5, 100, {0, 25, 50, 75, 100}},
        {1, 100, {0, 100}},
        {2, 7, {0, 7}},
    };
    for (const auto& g : grids) {
        std::istringstream in(McVeanText(3, 0.01, g.K, g.R, Flat));
        const C2LocusProbs probs(in);
        EXPECT_EQ(g.grid, probs.GetRhoValues()) << "K = " << g.K << ", R = " << g.R;
    }

    // A later line overwrites the configuration and its three relabellings;
    // each stored value is the file value plus ln(3!) - ln(1!) - ln(2!) = ln 3.
    // The line has no "#": its counts are read from its start.
    std::istringstream in(McVeanText(3, 0.01, 2, 10, Flat) + "0 0 1 2 : -4.5 -5.5\n");
    C2LocusProbs probs(in);
    EXPECT_TRUE(probs.HasTheta());
    EXPECT_EQ(0.01, probs.GetTheta());
    // Starting from (0,0,1,2), relabelling the first site exchanges the front and back halves,
    // giving (1,2,0,0). Relabelling the second site swaps within each half, giving (0,0,2,1), and
    // doing both gives (2,1,0,0).
    const T2LocusConfig filled[] = {Make2LocusConfig(0, 0, 1, 2), Make2LocusConfig(1, 2, 0, 0),
                                    Make2LocusConfig(0, 0, 2, 1), Make2LocusConfig(2, 1, 0, 0)};
    for (const auto& cfg : filled) {
        const auto& v = probs.DepthProbs(3).Find(cfg);
        // Fatal on purpose, since the next two checks index the vector.
        ASSERT_EQ(2u, v.size()) << cfg;
        EXPECT_NEAR(-4.5 + std::log(3.0), v[0], kTol) << cfg;
        EXPECT_NEAR(-5.5 + std::log(3.0), v[1], kTol) << cfg;
    }
}

TEST(TableLoad, FailedHudsonAttemptLeavesNothing)
{
    // Read as Hudson, this header claims 10 chromosomes before the layout fails.
    std::string text = McVeanText(3, 0.01, 2, 10, Flat);
    // Only the first line changes. McVean reads its leading 3 and skips the rest, so the table
    // still loads at depth 3.
    text.replace(0, text.find('\n'), "3 10");
    std::istringstream in(text);
    C2LocusProbs probs(in);
    EXPECT_EQ(3u, probs.GetMaxDepth());
    // A depth of 10 left over from the Hudson attempt would let this request past the depth check
    // instead of raising the overflow error.
    EXPECT_THROW_MSG(probs.DepthProbs(10), std::overflow_error,
                     "Error: supplied two-locus probabilities are too low for sequence depth (10)");
}

TEST(TableLoad, DoublySegregatingTableIsIncomplete)
{
    // A generated table cut down to the configurations in which both sites
    // segregate, as some table generators write them.
    const std::string text = testutil::DoublySegregatingOnly(
        testutil::ReadFile(testutil::FixturePath("tables/lk_n8_t0.01.txt")));
    std::istringstream in(text);
    EXPECT_THROW_MSG(C2LocusProbs probs(in), std::runtime_error,
                     kBoth + "LoadHudson: likelihood file does not conform to Hudson format.\n" +
                         "missed cache: 7.1.0.0.0.0.0.0" + LacksMonomorphic("8", "0.01"));
}

TEST(TableLoad, CompleteGeneratedTables)
{
    const struct {
        const char* file;
        unsigned n;
    } tables[] = {
        {"tables/lk_n8_t0.01.txt", 8},
        {"tables/lk_n20_t0.01.txt", 20},
        {"tables/lk_n50_t0.01.txt", 50},
    };
    for (const auto& t : tables) {
        std::ifstream in(testutil::FixturePath(t.file));
        const C2LocusProbs probs(in);
        EXPECT_EQ(t.n, probs.GetMaxDepth()) << t.file;
        EXPECT_TRUE(probs.HasTheta()) << t.file;
        EXPECT_EQ(0.01, probs.GetTheta()) << t.file;
        // 101 points from 0 to 100 mean a step of 1, which is why entry 1 must be 1.0. The size
        // check is fatal because the lines after it index the grid.
        ASSERT_EQ(101u, probs.GetRhoValues().size()) << t.file;
        EXPECT_EQ(100.0, probs.GetRhoValues().back()) << t.file;
        EXPECT_EQ(1.0, probs.GetRhoValues()[1]) << t.file;
    }
}

}  // namespace
