// nuvex-spectrum and nuvex-genome through their binaries, on a sample
// simulated at test time: the theta of the curves agrees with -joint-est,
// split windows give the unsplit theta, one contig's rho curves give
// nuvex-combine's row, two contigs give the estimate of their summed curves,
// the sample curves of nuvex -sample-curves give the genome's model-based
// interval, and every error message of the list and the options.
#include <cmath>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "test_util.hpp"

namespace {

// Two contigs of 3000 positions and 80 chromosomes each. The fixed seed makes the sample the same
// in each run, and "-o ." writes into the folder the command runs in, which is the fixture's. The
// tests that fix theta at 0.02 or sample at rho 0.01 take over these values. The string starts
// with a blank because it is appended straight to the quoted path of the binary.
const char* const kSim =
    " -contigs 2 -n 80 -L 3000 -rho 0.01 -theta 0.02 -readlen 50 -insert 150 -insert-sd 10"
    " -max-depth 10 -format sam -seed 5 -o .";

// Cuts a line at its tabs. The tests address the columns by number, so a row must be known to
// exist before it is passed on.
std::vector<std::string> Fields(const std::string& line)
{
    return testutil::Split(line, '\t');
}

// Simulates once for the whole suite, as each test only reads contig1.xml and contig2.xml. The
// folder is shared, so files a test writes stay there for the tests after it: a test should write
// what it needs itself and not reuse a name with other contents.
class CGenomeRun : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // This comes first because Dir() dereferences s_Dir, and each command below runs in that
        // folder.
        s_Dir = std::make_unique<testutil::CTempDir>();
        const testutil::SRunResult sim =
            testutil::RunCommand(std::string("'") + NUVEX_SIM_BINARY + "'" + kSim, Dir());
        ASSERT_EQ(0, sim.status) << sim.err;
        // Each contig becomes a document of its own, named after the contig. Nuvex() builds its
        // input name from the contig in the same way.
        for (const char* contig : {"contig1", "contig2"}) {
            const testutil::SRunResult xml = testutil::RunCommand(
                std::string("'") + NUVEX_BAM2XML_BINARY + "' sample1.sam -c " + contig, Dir());
            ASSERT_EQ(0, xml.status) << xml.err;
            // The temporary stream is destroyed at the end of the statement, which flushes and
            // closes the file before another command reads it.
            std::ofstream(Dir() + "/" + contig + ".xml") << xml.out;
        }
    }
    static void TearDownTestSuite() { s_Dir.reset(); }

    static const std::string& Dir() { return s_Dir->Path(); }
    // Runs a tool inside the shared folder, so file names in args can be relative. The quotes
    // protect blanks in the path of the binary, while args goes to the command line as it is. The
    // text in input reaches the tool's standard input, which nuvex-genome reads as its list when
    // the list is named "-".
    static testutil::SRunResult Tool(const char* binary, const std::string& args,
                                     const std::string& input = "")
    {
        return testutil::RunCommand(std::string("'") + binary + "' " + args, Dir(), input);
    }
    static testutil::SRunResult Spectrum(const std::string& args)
    {
        return Tool(NUVEX_SPECTRUM_BINARY, args);
    }
    static testutil::SRunResult Genome(const std::string& args, const std::string& input = "")
    {
        return Tool(NUVEX_GENOME_BINARY, args, input);
    }
    // Takes the contig's name without ".xml". The lookup table comes from the source tree, not
    // from the shared folder, and is the same for each run, so results of different calls can be
    // compared.
    static testutil::SRunResult Nuvex(const std::string& contig, const std::string& args)
    {
        return testutil::RunNuvex("-i " + contig + ".xml -lk '" +
                                      testutil::SourcePath("example/lk_n20_t0.01.txt") + "' " +
                                      args,
                                  Dir());
    }

    static std::unique_ptr<testutil::CTempDir> s_Dir;
};

std::unique_ptr<testutil::CTempDir> CGenomeRun::s_Dir;

// The tests use these columns by index: 0 theta, 1 theta_low, 3 rho, 4 and 5 its interval, 6 to 8
// the ratio and its interval, 9 pairs, 12 contigs. A column added or moved here shifts those
// numbers too.
const std::string kHeader =
    "theta\ttheta_low\ttheta_high\trho\tci_low\tci_high\trho_per_theta\trpt_low\trpt_high\tpairs\t"
    "sites\tblocks\tcontigs";

// Estimates theta of contig1 in two independent ways, then once more from two partial files.
TEST_F(CGenomeRun, ThetaAgreesWithJointEstimation)
{
    const testutil::SRunResult spectrum = Spectrum("-i contig1.xml -ci-block 500 -o c1.theta");
    ASSERT_EQ(0, spectrum.status) << spectrum.err;
    const testutil::SRunResult genome = Genome("-", "contig1\tc1.theta\n");
    ASSERT_EQ(0, genome.status) << genome.err;
    const std::vector<std::string> lines = testutil::Lines(genome.out);
    ASSERT_EQ(2u, lines.size());
    EXPECT_EQ(kHeader, lines[0]);
    const std::vector<std::string> row = Fields(lines[1]);
    EXPECT_EQ("NA", row[3]);  // no rho curves
    const testutil::SRunResult joint = Nuvex("contig1", "-joint-est -surface");
    ASSERT_EQ(0, joint.status) << joint.err;
    // The estimate is read from the last line of the output, whose first column is theta.
    const double jointTheta = std::stod(Fields(testutil::Lines(joint.out).back())[0]);
    // The simplex of -joint-est stops within its tolerance; the grid's cubic
    // fit is far finer than the difference this allows.
    EXPECT_NEAR(jointTheta, std::stod(row[0]), 0.01 * jointTheta) << genome.out << joint.out;

    // Two windows split at a block boundary give the same theta.
    ASSERT_EQ(
        0, Spectrum("-i contig1.xml -ci-block 500 -stop 2000 -first-stop 1500 -o a.theta").status);
    // Blocks of 500 end at 500, 1000 and 1500, so -first-stop 1500 closes the third block and this
    // window opens with the fourth. A start inside a block would divide that block between the two
    // files.
    ASSERT_EQ(0, Spectrum("-i contig1.xml -ci-block 500 -start 1501 -o b.theta").status);
    // Both files are listed under the same contig name, so they count as parts of one contig.
    const testutil::SRunResult split = Genome("-", "contig1\ta.theta\ncontig1\tb.theta\n");
    ASSERT_EQ(0, split.status) << split.err;
    // The whole output is compared as text, so the sites, blocks and contigs columns must agree as
    // well as theta.
    EXPECT_EQ(genome.out, split.out);
}

TEST_F(CGenomeRun, OneContigIsNuvexCombineAndTwoAreTheirSum)
{
    for (const char* contig : {"contig1", "contig2"}) {
        const std::string c = contig;
        // Theta is fixed at the simulated value, and the curves are cut into the same blocks of
        // 500 as the theta file written next.
        ASSERT_EQ(0, Nuvex(c, "-surface -model crossover -ci-block 500 -theta 0.02 -curves-out " +
                                  c + ".curves")
                         .status);
        ASSERT_EQ(0, Spectrum("-i " + c + ".xml -ci-block 500 -o " + c + ".theta").status);
    }
    // nuvex-combine resampling the files' own blocks, as nuvex-genome does.
    const testutil::SRunResult combine =
        Tool(NUVEX_COMBINE_BINARY, "-ci 50 -seed 3 -ci-block 500 contig1.curves");
    ASSERT_EQ(0, combine.status) << combine.err;
    const std::vector<std::string> want = Fields(testutil::Lines(combine.out)[1]);
    // The number of replicates and the seed repeat those given to nuvex-combine. The interval ends
    // are compared as text below, which can only hold if both tools resample the same blocks in
    // the same order.
    const testutil::SRunResult one = Genome("-ci 50 -seed 3 -", "contig1\tcontig1.curves\n");
    ASSERT_EQ(0, one.status) << one.err;
    const std::vector<std::string> got = Fields(testutil::Lines(one.out)[1]);
    // theta, rho, ci_low, ci_high, pairs of nuvex-combine.
    EXPECT_EQ((std::vector<std::string>{want[0], want[1], want[2], want[3], want[4]}),
              (std::vector<std::string>{got[0], got[3], got[4], got[5], got[9]}));
    // The list names only rho curves. Their fixed theta fills the first column, but without theta
    // curves there is no interval for it.
    EXPECT_EQ("NA", got[1]);

    // Both contigs, rho and theta: pairs and sites add; the estimates lie
    // between or near the contigs' own.
    const std::string list =
        "contig1\tcontig1.curves\ncontig1\tcontig1.theta\n"
        "contig2\tcontig2.curves\ncontig2\tcontig2.theta\n";
    const testutil::SRunResult both = Genome("-ci 50 -replicates reps.tsv -", list);
    ASSERT_EQ(0, both.status) << both.err;
    const std::vector<std::string> row = Fields(testutil::Lines(both.out)[1]);
    ASSERT_EQ(13u, row.size());
    // Four files are listed under two names, and the column counts the names.
    EXPECT_EQ("2", row[12]);
    const testutil::SRunResult c2 = Genome("-", "contig2\tcontig2.curves\n");
    const uint64_t pairs2 = std::stoull(Fields(testutil::Lines(c2.out)[1])[9]);
    EXPECT_EQ(std::stoull(got[9]) + pairs2, std::stoull(row[9]));
    // Both sides come from printed numbers, so the ratio of the columns can differ from the
    // printed ratio in its last digits. The tolerance is relative to the ratio.
    EXPECT_NEAR(std::stod(row[3]) / std::stod(row[0]), std::stod(row[6]), 1e-5 * std::stod(row[6]));
    EXPECT_LE(std::stod(row[7]), std::stod(row[8]));
    // One header line and one line for each of the 50 replicates.
    EXPECT_EQ(51u, testutil::Lines(testutil::ReadFile(Dir() + "/reps.tsv")).size());
}

// Each contig's samples at the genome's rho (seeded, the same on any number
// of threads), summed by nuvex-genome -sample-curves into the interval.
TEST_F(CGenomeRun, SampleCurvesGiveTheGenomesModelInterval)
{
    std::string list;
    for (const char* contig : {"contig1", "contig2"}) {
        const std::string c = contig;
        // The contigs get different seeds, 11 and 12. The string ends with an open "-threads " so
        // that the same command can be run with one thread and with two.
        const std::string args = "-model crossover -theta 0.02 -sample-curves 0.01 -ci 6 -seed " +
                                 std::string(c == "contig1" ? "11" : "12") + " -threads ";
        const testutil::SRunResult one = Nuvex(c, args + "1");
        ASSERT_EQ(0, one.status) << one.err;
        EXPECT_EQ(one.out, Nuvex(c, args + "2").out);
        const std::vector<std::string> lines = testutil::Lines(one.out);
        // Four "#" lines, the column names, the observed row and six samples make 12 lines, so
        // sample 6 stands at index 11.
        ASSERT_EQ(12u, lines.size()) << one.out;
        EXPECT_EQ("# sample_curves\t2", lines[0]);
        EXPECT_EQ("# rho\t0.01", lines[1]);
        EXPECT_EQ("# theta\t0.02", lines[2]);
        EXPECT_EQ("# model\tcrossover", lines[3]);
        EXPECT_EQ("sample", Fields(lines[4])[0]);
        // One label column and 50 columns of values.
        EXPECT_EQ(51u, Fields(lines[4]).size());
        EXPECT_EQ("observed", Fields(lines[5])[0]);
        EXPECT_EQ("6", Fields(lines[11])[0]);
        std::ofstream(Dir() + "/" + c + ".samples") << one.out;
        list += c + "\t" + c + ".samples\n";
    }
    const testutil::SRunResult genome = Genome("-sample-curves -", list);
    ASSERT_EQ(0, genome.status) << genome.err;
    const std::vector<std::string> lines = testutil::Lines(genome.out);
    ASSERT_EQ(2u, lines.size()) << genome.out;
    EXPECT_EQ("ci_low\tci_high\tci_method\tsamples\tfailed", lines[0]);
    const std::vector<std::string> row = Fields(lines[1]);
    ASSERT_EQ(5u, row.size());
    // Two contigs with six samples each give 6 and not 12, because sample k of one contig is added
    // to sample k of the other.
    EXPECT_EQ((std::vector<std::string>{"model", "6", "0"}),
              (std::vector<std::string>(row.begin() + 2, row.end())));
    EXPECT_LE(0, std::stod(row[0]));
    EXPECT_LE(std::stod(row[0]), std::stod(row[1]));

    // -at-most: whether these samples accept their rho for an estimate at
    // most the given one (a probe of the test inversion): every re-estimate
    // lies below the grid's top, none below its bottom.
    const struct {
        double atMost;
        // The expected samples, failed, at_most and accepted columns. At 0.5, the top of the grid,
        // six of six re-estimates count as at most the value, and at 0.0001 none does.
        const char* row;
    } probes[] = {{0.5, "6\t0\t6\tyes"}, {0.0001, "6\t0\t0\tno"}};
    for (const auto& probe : probes) {
        std::ostringstream args;
        // With 17 significant digits a double survives the way through text unchanged, so the tool
        // gets exactly the value of the table.
        args.precision(17);
        args << "-sample-curves -at-most " << probe.atMost << " -";
        const testutil::SRunResult r = Genome(args.str(), list);
        ASSERT_EQ(0, r.status) << r.err;
        EXPECT_EQ(std::string("samples\tfailed\tat_most\taccepted\n") + probe.row + "\n", r.out);
    }

    const testutil::SRunResult beyond = Nuvex("contig1", "-sample-curves 0.6 -ci 2");
    EXPECT_EQ(1, beyond.status);
    EXPECT_EQ(
        "Exception in NUVEX:\n\tInvalid rho of the simulated samples (-sample-curves 0.6): "
        "it must be at most the grid's largest rho (0.5)\n",
        beyond.err);

    // Curves of another theta cannot be summed with these.
    const testutil::SRunResult other =
        Nuvex("contig2", "-model crossover -theta 0.01 -sample-curves 0.01 -ci 6 -seed 12");
    ASSERT_EQ(0, other.status) << other.err;
    // This file differs from contig2.samples in theta alone: model, rho, number of samples and
    // seed are the same. The refusal below can therefore only come from theta.
    std::ofstream(Dir() + "/other.samples") << other.out;
    const testutil::SRunResult mixed =
        Genome("-sample-curves -", "contig1\tcontig1.samples\ncontig2\tother.samples\n");
    EXPECT_EQ(1, mixed.status);
    EXPECT_EQ("nuvex-genome: The sample curves of contig2 and contig1 differ in their theta",
              testutil::Lines(mixed.err)[0]);
}

TEST_F(CGenomeRun, Errors)
{
    // Each row fails for one reason. contig1.xml exists, so it is opened and then refused for its
    // first line, while missing.curves must never be created by another test.
    const struct {
        std::string args;
        std::string input;
        std::string message;
    } cases[] = {
        {"-", "contig1 c1.theta\n",
         "nuvex-genome: standard input:1: expected contig<TAB>file, found 'contig1 c1.theta'"},
        {"-", "# nothing\n", "nuvex-genome: standard input: no curve files listed"},
        {"-", "contig1\tmissing.curves\n", "nuvex-genome: cannot open 'missing.curves'"},
        {"-", "contig1\tcontig1.xml\n",
         "nuvex-genome: contig1.xml: not a block curve file (the first line is not '# nuvex block "
         "curves')"},
        {"-ci x -", "", "nuvex-genome: bad value 'x' for -ci"},
        {"", "", "nuvex-genome: no list of curve files given"},
        {"a b", "", "nuvex-genome: more than one list given ('a' and 'b')"},
        {"-at-most 0.01 -", "", "nuvex-genome: -at-most needs -sample-curves"},
        {"-sample-curves -at-most -1 -", "",
         "nuvex-genome: bad value '-1' for -at-most (at least 0)"},
    };
    for (const auto& c : cases) {
        const testutil::SRunResult r = Genome(c.args, c.input);
        EXPECT_EQ(1, r.status) << c.args;
        // Only the first line of the error output is compared. The rows with "-" and an empty
        // input expect the message about the option and not "no curve files listed", so options
        // must be checked before the list is read.
        EXPECT_EQ(c.message, testutil::Lines(r.err)[0]) << c.args;
    }
    // Apart from the last two rows, the input is the valid contig1.xml, which leaves the option as
    // the only thing to complain about.
    const struct {
        std::string args;
        std::string message;
    } spectrum[] = {
        {"-ci-block 0 -i contig1.xml", "nuvex-spectrum: bad value '0' for -ci-block (at least 1)"},
        {"-max-depth-ratio 0.5 -i contig1.xml",
         "nuvex-spectrum: bad value '0.5' for -max-depth-ratio (0 or at least 1)"},
        {"-start 0 -i contig1.xml", "nuvex-spectrum: bad value '0' for -start (a position from 1)"},
        {"-ci-block 500", "nuvex-spectrum: no input given (-i FILE)"},
        {"-i missing.xml", "nuvex-spectrum: Cannot open input file 'missing.xml'"},
    };
    for (const auto& c : spectrum) {
        const testutil::SRunResult r = Spectrum(c.args);
        EXPECT_EQ(1, r.status) << c.args;
        EXPECT_EQ(c.message, testutil::Lines(r.err)[0]) << c.args;
    }
}

}  // namespace
