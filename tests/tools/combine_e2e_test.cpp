// The interval, the windows and the region jobs through the real binaries, on
// a small sample simulated at test time (crossovers at rho 0.01, the example
// table): the output shapes, that -ci leaves the result line alone, that the
// interval is reproducible across runs and programs and covers the truth,
// that two regions combined by nuvex-combine give the unsplit -surface
// result, and every new error message.
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "estimate/curve_file.hpp"
#include "test_util.hpp"

namespace {

const double kTrueRho = 0.01;
// Short read pairs keep the runs quick: no pair spans more than ~200 positions.
const char* const kSim =
    " -n 80 -L 3000 -rho 0.01 -theta 0.01 -readlen 50 -insert 150 -insert-sd 10 -max-depth 10"
    " -seed 7 -o .";
const std::string kBlocks = " -model crossover -ci-block 500";
// Region 1 counts the first sites up to 1500 and sees second sites 1000 further.
const std::string kRegion1 = " -surface -start 1 -stop 2500 -first-stop 1500 -curves-out r1.txt";
const std::string kRegion2 = " -surface -start 1501 -ci 0 -curves-out r2.txt";

using testutil::Lines;

std::vector<std::string> Fields(const std::string& line)
{
    return testutil::Split(line, '\t');
}

// Each test case runs as its own process, so every run is made on first use
// by the cases that need it.
class CCombineRun : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_Dir = std::make_unique<testutil::CTempDir>();
        const testutil::SRunResult sim =
            testutil::RunCommand(std::string("'") + NUVEX_SIM_BINARY + "'" + kSim, Dir());
        ASSERT_EQ(0, sim.status) << sim.err;
    }
    static void TearDownTestSuite() { s_Dir.reset(); }

    static const std::string& Dir() { return s_Dir->Path(); }
    static testutil::SRunResult Nuvex(const std::string& args)
    {
        return testutil::RunNuvex(
            "-i reads.xml -lk '" + testutil::SourcePath("example/lk_n20_t0.01.txt") + "' " + args,
            Dir());
    }
    static testutil::SRunResult Combine(const std::string& args)
    {
        return testutil::RunCommand(std::string("'") + NUVEX_COMBINE_BINARY + "' " + args, Dir());
    }
    static const testutil::SRunResult& Plain()
    {
        static const testutil::SRunResult r = Nuvex("-surface" + kBlocks);
        return r;
    }
    static const testutil::SRunResult& Full()
    {
        static const testutil::SRunResult r =
            Nuvex("-surface -ci 50 -windows 1000 -curves-out full.txt" + kBlocks);
        return r;
    }

    static std::unique_ptr<testutil::CTempDir> s_Dir;
};

std::unique_ptr<testutil::CTempDir> CCombineRun::s_Dir;

TEST_F(CCombineRun, IntervalWindowsAndReproducibility)
{
    const testutil::SRunResult& plainRun = Plain();
    const testutil::SRunResult& fullRun = Full();
    ASSERT_EQ(0, plainRun.status) << plainRun.err;
    ASSERT_EQ(0, fullRun.status) << fullRun.err;
    const std::vector<std::string> plain = Lines(plainRun.out);
    const std::vector<std::string> full = Lines(fullRun.out);
    ASSERT_EQ(1u, plain.size());
    // The result line, the interval, the window header and the windows
    // 1-1000, 1001-2000, 2001-3000.
    ASSERT_EQ(6u, full.size()) << fullRun.out;
    EXPECT_EQ(plain[0], full[0]);
    EXPECT_NE(std::string::npos,
              fullRun.err.find("Warning: only 6 blocks of 500 positions hold pairs, so the "
                               "bootstrap interval is coarse; shorter blocks (-ci-block) give "
                               "more\n"))
        << fullRun.err;
    const std::vector<std::string> ci = Fields(full[1]);
    ASSERT_EQ(4u, ci.size()) << full[1];
    EXPECT_EQ("ci95:", ci[0]);
    EXPECT_EQ("block", ci[3]);
    const double low = std::stod(ci[1]), high = std::stod(ci[2]);
    const double rho = std::stod(Fields(full[0])[1]);
    EXPECT_LE(low, rho);
    EXPECT_LE(rho, high);
    // The interval of this sample covers the truth.
    EXPECT_LE(low, kTrueRho) << full[1];
    EXPECT_LE(kTrueRho, high) << full[1];

    EXPECT_EQ("start\tend\tpairs\trho\tci_low\tci_high", full[2]);
    for (size_t w = 0; w < 3; ++w) {
        const std::vector<std::string> row = Fields(full[3 + w]);
        ASSERT_EQ(6u, row.size()) << full[3 + w];
        EXPECT_EQ(std::to_string(1000 * w + 1), row[0]);
        EXPECT_EQ(std::to_string(1000 * w + 1000), row[1]);
        EXPECT_GT(std::stoul(row[2]), 0u);
        EXPECT_LE(std::stod(row[4]), std::stod(row[3])) << full[3 + w];
        EXPECT_LE(std::stod(row[3]), std::stod(row[5])) << full[3 + w];
    }

    // The default run makes the same surface pass after its simplex, and
    // nuvex-combine bootstraps the curve file alike.
    const testutil::SRunResult def = Nuvex("-ci 50" + kBlocks);
    ASSERT_EQ(0, def.status) << def.err;
    const std::vector<std::string> defLines = Lines(def.out);
    ASSERT_EQ(2u, defLines.size()) << def.out;
    EXPECT_EQ(full[1], defLines[1]);
    const testutil::SRunResult again = Combine("-ci 50 -ci-block 500 full.txt");
    ASSERT_EQ(0, again.status) << again.err;
    const std::vector<std::string> row = Fields(Lines(again.out).at(1));
    ASSERT_EQ(6u, row.size());
    EXPECT_EQ(full[1], "ci95:\t" + row[2] + "\t" + row[3] + "\tblock");
    EXPECT_EQ(again.out, Combine("-ci 50 -ci-block 500 full.txt").out);
    EXPECT_EQ(0, Combine("-ci 50 -seed 2 full.txt").status);

    // Without -ci-block the bootstrap's blocks are chosen from the window
    // (3 kb) and the reads' span (read pairs of about 150): 500 positions,
    // the file's own. Longer blocks are made of the file's.
    const testutil::SRunResult chosen = Combine("-ci 50 full.txt");
    ASSERT_EQ(0, chosen.status) << chosen.err;
    EXPECT_NE(std::string::npos,
              chosen.err.find("nuvex-combine: Note: the interval resamples blocks of 500 "
                              "positions, chosen from the window (-ci-block sets it).\n"))
        << chosen.err;
    EXPECT_EQ(again.out, chosen.out);
    const testutil::SRunResult longer = Combine("-ci 50 -ci-block 1000 full.txt");
    ASSERT_EQ(0, longer.status) << longer.err;
    EXPECT_NE(std::string::npos, longer.err.find("only 3 blocks of 1000 positions")) << longer.err;
    EXPECT_EQ(Fields(Lines(again.out).at(1))[1], Fields(Lines(longer.out).at(1))[1]) << "rho";
}

TEST_F(CCombineRun, RegionsCombineToTheUnsplitResult)
{
    const testutil::SRunResult region1 = Nuvex(kRegion1 + kBlocks);
    const testutil::SRunResult region2 = Nuvex(kRegion2 + kBlocks);
    ASSERT_EQ(0, region1.status) << region1.err;
    ASSERT_EQ(0, region2.status) << region2.err;
    EXPECT_EQ(1u, Lines(region2.out).size()) << "-ci 0 prints nothing more";
    ASSERT_EQ(0, Full().status) << Full().err;
    const std::vector<std::string> full = Lines(Full().out);
    ASSERT_EQ(6u, full.size());

    const testutil::SRunResult combined = Combine("-ci 50 -ci-block 500 r2.txt r1.txt");
    ASSERT_EQ(0, combined.status) << combined.err;
    const std::vector<std::string> lines = Lines(combined.out);
    ASSERT_EQ(2u, lines.size()) << combined.out;
    EXPECT_EQ("theta\trho\tci_low\tci_high\tpairs\tblocks", lines[0]);
    const std::vector<std::string> row = Fields(lines[1]);
    const std::vector<std::string> unsplit = Fields(full[0]);  // the -surface result line
    ASSERT_EQ(6u, row.size());
    EXPECT_EQ(unsplit[0], row[0]);  // theta
    EXPECT_EQ(unsplit[1], row[1]);  // rho, as -surface prints it
    EXPECT_EQ(full[1], "ci95:\t" + row[2] + "\t" + row[3] + "\tblock");
    const testutil::SRunResult whole = Combine("full.txt");
    ASSERT_EQ(0, whole.status) << whole.err;
    const std::vector<std::string> wholeRow = Fields(Lines(whole.out).at(1));
    EXPECT_EQ("NA", wholeRow[2]);
    EXPECT_EQ("NA", wholeRow[3]);
    EXPECT_EQ(wholeRow[4], row[4]);  // every pair counted once
    EXPECT_EQ("6", row[5]);

    // The window table of the regions is the unsplit run's.
    const testutil::SRunResult windows = Combine("-ci 50 -windows 1000 r1.txt r2.txt");
    ASSERT_EQ(0, windows.status) << windows.err;
    EXPECT_EQ(std::vector<std::string>(full.begin() + 2, full.end()), Lines(windows.out));
}

// Split pairs too: their groups depend only on the data and the two
// positions, so the regions still add up to the unsplit run.
TEST_F(CCombineRun, RegionsWithSplitPairsCombineToTheUnsplitResult)
{
    const std::string split = " -group-size 3";
    ASSERT_EQ(0, Nuvex("-surface -curves-out sfull.txt" + split + kBlocks).status);
    for (const std::string& region : {kRegion1, kRegion2}) {
        std::string args = region;
        args.replace(args.find(" -curves-out r"), 14, " -curves-out s");
        const testutil::SRunResult r = Nuvex(args + split + kBlocks);
        ASSERT_EQ(0, r.status) << r.err;
        EXPECT_NE(std::string::npos, r.err.find("were split into")) << r.err;
    }
    const testutil::SRunResult regions = Combine("s1.txt s2.txt");
    const testutil::SRunResult whole = Combine("sfull.txt");
    ASSERT_EQ(0, regions.status) << regions.err;
    ASSERT_EQ(0, whole.status) << whole.err;
    EXPECT_EQ(Lines(whole.out), Lines(regions.out));
    // Curves of another group size do not combine with these.
    ASSERT_EQ(0, Nuvex(kRegion2 + kBlocks).status);
    EXPECT_EQ(1, Combine("s1.txt r2.txt").status);
}

// A sample without recombination: the combined curve peaks at the grid's
// lowest rho, and nuvex-combine says so as nuvex does.
TEST(CCombineEdge, PeakAtTheLowestGridRhoIsFlagged)
{
    testutil::CTempDir dir;
    const testutil::SRunResult sim =
        testutil::RunCommand(std::string("'") + NUVEX_SIM_BINARY +
                                 "' -n 60 -L 1500 -rho 0 -theta 0.01 -max-depth 10 -seed 1 -o .",
                             dir.Path());
    ASSERT_EQ(0, sim.status) << sim.err;
    const testutil::SRunResult run =
        testutil::RunNuvex("-i reads.xml -lk '" + testutil::SourcePath("example/lk_n20_t0.01.txt") +
                               "' -surface -model crossover -ci-block 500 -curves-out c.txt",
                           dir.Path());
    ASSERT_EQ(0, run.status) << run.err;
    const testutil::SRunResult combined =
        testutil::RunCommand(std::string("'") + NUVEX_COMBINE_BINARY + "' c.txt", dir.Path());
    ASSERT_EQ(0, combined.status) << combined.err;
    EXPECT_EQ(
        "nuvex-combine: Warning: the likelihood is highest at the grid's lowest rho "
        "(0.000455941) and still rising towards it: rho lies at or below that value, so "
        "read the estimate and its interval as upper bounds.\n",
        combined.err);
}

// Two small curve files with blocks of 500: a.txt covers 1-1000, b.txt 501-1500.
void WriteCurveFiles(const std::string& dir)
{
    SCurveSet set;
    set.m_Model = "gc";
    set.m_Theta = 0.01;
    set.m_Tract = 500;
    set.m_PairSettings = "mindist=10";
    for (int i = 0; i < 50; ++i)
        set.m_GridRho.push_back(0.001 * (i + 1));
    set.m_GridPoints = 50;
    set.m_Curves.m_BlockLen = 500;
    set.m_Curves.m_Blocks = {{0, 3, std::vector<double>(50, -1.0)}};
    for (const auto& file : {std::make_pair("a.txt", 1u), std::make_pair("b.txt", 501u)}) {
        std::ofstream out(dir + "/" + file.first);
        WriteCurveFile(out, set, true, file.second, file.second + 999);
        set.m_Curves.m_Blocks[0].m_Index = 1;
    }
}

TEST_F(CCombineRun, CombineCommandLine)
{
    WriteCurveFiles(Dir());
    const testutil::SRunResult help = Combine("--help");
    EXPECT_EQ(0, help.status);
    EXPECT_EQ(0u, help.out.find("Usage: nuvex-combine [options] FILE...\n"));
    EXPECT_EQ("", help.err);
    const testutil::SRunResult version = Combine("--version");
    EXPECT_EQ(0, version.status);
    EXPECT_EQ(0u, version.out.find("nuvex-combine (NUVEX) "));

    const struct {
        std::string args;
        std::string message;  // first line of standard error
    } errors[] = {
        {"", "nuvex-combine: no curve files given"},
        {"-ci x a.txt", "nuvex-combine: bad value 'x' for -ci"},
        {"-windows 0 a.txt", "nuvex-combine: bad value '0' for -windows (at least 1)"},
        {"-window-step 500 a.txt", "nuvex-combine: -window-step needs -windows"},
        {"-ci 5 -ci-block 700 a.txt",
         "nuvex-combine: -ci-block 700 is not a multiple of the files' block length (500)"},
        {"-ci-block 1000 -windows 1000 a.txt",
         "nuvex-combine: -ci-block is for the whole interval; windows resample the files' "
         "blocks"},
        {"-bogus 1 a.txt", "nuvex-combine: unknown option '-bogus'"},
        {"nope.txt", "nuvex-combine: cannot open 'nope.txt'"},
        {"reads.xml",
         "nuvex-combine: reads.xml: not a block curve file (the first line is not "
         "'# nuvex block curves')"},
        {"a.txt b.txt",
         "nuvex-combine: Block 501-1000 is covered by both 'a.txt' and "
         "'b.txt': regions must not share a block"},
        {"-windows 700 a.txt",
         "nuvex-combine: Windows of 700 positions every 700 do not consist of whole blocks of "
         "500 positions: the window length and step must be multiples of the block length"},
    };
    for (const auto& e : errors) {
        const testutil::SRunResult r = Combine(e.args);
        EXPECT_EQ(1, r.status) << e.args;
        EXPECT_EQ(e.message, Lines(r.err).at(0)) << e.args;
        EXPECT_EQ("", r.out) << e.args;
    }
}

TEST_F(CCombineRun, NuvexOptionErrors)
{
    const struct {
        std::string args;
        std::string message;
    } errors[] = {
        {"-ci x", "Error converting 'x': expected a whole number"},
        {"-ci-block 0", "Invalid block length (-ci-block 0): it must be at least 1"},
        {"-windows 1500 -ci-block 1000",
         "Invalid windows (-windows 1500, -window-step 1500): the length and the step must be "
         "multiples of the block length (-ci-block 1000)"},
        {"-windows 2000 -window-step 500 -ci-block 1000",
         "Invalid windows (-windows 2000, -window-step 500): the length and the step must be "
         "multiples of the block length (-ci-block 1000)"},
        {"-window-step 1000", "-window-step needs -windows"},
        {"-curves-out no/such/dir/c.txt", "Cannot open output file 'no/such/dir/c.txt'"},
    };
    for (const auto& e : errors) {
        const testutil::SRunResult r = Nuvex(e.args);
        EXPECT_EQ(1, r.status) << e.args;
        EXPECT_EQ("Exception in NUVEX:\n\t" + e.message + "\n", r.err) << e.args;
        EXPECT_EQ("", r.out) << e.args;
    }
}

}  // namespace
