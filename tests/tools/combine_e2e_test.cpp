// The interval, the windows and the region jobs through the real binaries, on
// a small sample simulated at test time (crossovers at rho 0.01, the example
// table): the output shapes, that -ci leaves the result line alone, that the
// interval is reproducible across runs and programs and covers the truth,
// that two regions combined by nuvex-combine give the unsplit -surface
// result, and every new error message.
#include <memory>
#include <string>
#include <vector>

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

class CCombineRun : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_Dir = std::make_unique<testutil::CTempDir>();
        const testutil::SRunResult sim =
            testutil::RunCommand(std::string("'") + NUVEX_SIM_BINARY + "'" + kSim, Dir());
        ASSERT_EQ(0, sim.status) << sim.err;
        s_Plain = Nuvex("-surface" + kBlocks);
        s_Full = Nuvex("-surface -ci 50 -windows 1000 -curves-out full.txt" + kBlocks);
        s_Default = Nuvex("-ci 50" + kBlocks);
        s_Region1 = Nuvex(kRegion1 + kBlocks);
        s_Region2 = Nuvex(kRegion2 + kBlocks);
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

    static std::unique_ptr<testutil::CTempDir> s_Dir;
    static testutil::SRunResult s_Plain, s_Full, s_Default, s_Region1, s_Region2;
};

std::unique_ptr<testutil::CTempDir> CCombineRun::s_Dir;
testutil::SRunResult CCombineRun::s_Plain, CCombineRun::s_Full, CCombineRun::s_Default,
    CCombineRun::s_Region1, CCombineRun::s_Region2;

TEST_F(CCombineRun, IntervalAndWindowShapes)
{
    ASSERT_EQ(0, s_Plain.status) << s_Plain.err;
    ASSERT_EQ(0, s_Full.status) << s_Full.err;
    const std::vector<std::string> plain = Lines(s_Plain.out);
    const std::vector<std::string> full = Lines(s_Full.out);
    ASSERT_EQ(1u, plain.size());
    // The result line, the interval, the window header and the windows
    // 1-1000, 1001-2000, 2001-3000.
    ASSERT_EQ(6u, full.size()) << s_Full.out;
    EXPECT_EQ(plain[0], full[0]);
    const std::vector<std::string> ci = Fields(full[1]);
    ASSERT_EQ(3u, ci.size()) << full[1];
    EXPECT_EQ("ci95:", ci[0]);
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
}

TEST_F(CCombineRun, IntervalIsReproducibleAcrossRunsAndPrograms)
{
    ASSERT_EQ(0, s_Default.status) << s_Default.err;
    ASSERT_EQ(0, s_Full.status) << s_Full.err;
    const std::vector<std::string> def = Lines(s_Default.out);
    ASSERT_EQ(2u, def.size()) << s_Default.out;
    const std::string ci = Lines(s_Full.out)[1];
    // The default run makes the same surface pass after its simplex.
    EXPECT_EQ(ci, def[1]);

    const testutil::SRunResult again = Combine("-ci 50 full.txt");
    ASSERT_EQ(0, again.status) << again.err;
    const std::vector<std::string> row = Fields(Lines(again.out).at(1));
    ASSERT_EQ(6u, row.size());
    EXPECT_EQ(ci, "ci95:\t" + row[2] + "\t" + row[3]);
    const testutil::SRunResult otherSeed = Combine("-ci 50 -seed 2 full.txt");
    ASSERT_EQ(0, otherSeed.status) << otherSeed.err;
    EXPECT_EQ(again.out, Combine("-ci 50 full.txt").out);
}

TEST_F(CCombineRun, RegionsCombineToTheUnsplitResult)
{
    ASSERT_EQ(0, s_Region1.status) << s_Region1.err;
    ASSERT_EQ(0, s_Region2.status) << s_Region2.err;
    EXPECT_EQ(1u, Lines(s_Region2.out).size()) << "-ci 0 prints nothing more";

    const testutil::SRunResult combined = Combine("-ci 50 r2.txt r1.txt");
    ASSERT_EQ(0, combined.status) << combined.err;
    const std::vector<std::string> lines = Lines(combined.out);
    ASSERT_EQ(2u, lines.size()) << combined.out;
    EXPECT_EQ("theta\trho\tci_low\tci_high\tpairs\tblocks", lines[0]);
    const std::vector<std::string> row = Fields(lines[1]);
    const std::vector<std::string> unsplit = Fields(Lines(s_Plain.out).at(0));
    ASSERT_EQ(6u, row.size());
    EXPECT_EQ(unsplit[0], row[0]);  // theta
    EXPECT_EQ(unsplit[1], row[1]);  // rho, as -surface prints it
    EXPECT_EQ(Lines(s_Full.out).at(1), "ci95:\t" + row[2] + "\t" + row[3]);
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
    const std::vector<std::string> full = Lines(s_Full.out);
    EXPECT_EQ(std::vector<std::string>(full.begin() + 2, full.end()), Lines(windows.out));
}

TEST_F(CCombineRun, CombineCommandLine)
{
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
        {"-ci x r1.txt", "nuvex-combine: bad value 'x' for -ci"},
        {"-windows 0 r1.txt", "nuvex-combine: bad value '0' for -windows (at least 1)"},
        {"-window-step 500 r1.txt", "nuvex-combine: -window-step needs -windows"},
        {"-bogus 1 r1.txt", "nuvex-combine: unknown option '-bogus'"},
        {"nope.txt", "nuvex-combine: cannot open 'nope.txt'"},
        {"reads.xml", "nuvex-combine: reads.xml: not a block curve file (the first line is not "
                      "'# nuvex block curves')"},
        {"r1.txt full.txt", "nuvex-combine: Block 1-500 is covered by both 'r1.txt' and "
                            "'full.txt': regions must not share a block"},
        {"-windows 700 r1.txt",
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
