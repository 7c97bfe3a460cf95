// The command line through the real binary: usage, warnings, banner, status.
#include <string>
#include <vector>

#include "test_util.hpp"

namespace {

// Holds the binary to an exact, byte-for-byte copy of its help text and parse messages. The text
// built here is the shared reference: the table test expects it on standard output when help is
// asked for and at the head of standard error when parsing fails, and the README test compares it
// with the documentation. A new or reworded option therefore has to change in the program, here
// and in the README together. The tests share no other state and can run in any order.
std::string Usage()
{
    // The path comes from the build's NUVEX_BINARY, so the expected text follows the build folder.
    // Options stand in character order, where '-' sorts before letters: -max-depth-ratio precedes
    // -maxbad, and -window-step precedes -windows. Brackets mark optional ones; -i and -lk have
    // none and get a fourth space, which keeps the dashes aligned.
    return std::string("Velmarin (NUVEX) -- now, with recombination\nUsage:\n   ") + NUVEX_BINARY +
           " (see below for parameters)\nWhere\n"
           "   [-bad-q <> ] --> quality scores below this level are considered \"bad\" (default "
           "20)\n"
           "   [-ci <> ] --> bootstrap replicates for a 95% confidence interval of rho (0: none) "
           "(default 0)\n"
           "   [-ci-block <> ] --> block length in positions of the bootstrap, windows and curve "
           "files; a bootstrap alone picks it from the window unless given (default 5000)\n"
           "   [-ci-method <> ] --> block | model: the interval from resampled blocks, or the "
           "likelihood ratio calibrated by samples simulated at the estimate on the reads' own "
           "layout (default block)\n"
           "   [-curves-out <> ] --> write the per-block likelihood curves to this file\n"
           "   [-deep-pairs <> ] --> split | drop: site pairs deeper than the table (or "
           "-group-size) "
           "are split into groups of chromosomes, or dropped (default split)\n"
           "   [-first-stop <> ] --> count only pairs whose first site is at most this position\n"
           "   [-fs-load <> ] --> load o|t f.s. distribution\n"
           "   [-fs-save <> ] --> save o|t f.s. distribution\n"
           "   [-gridout] --> With -surface, print the likelihood at every grid point.\n"
           "   [-group-size <> ] --> chromosomes per group of a split site pair; given, every "
           "deeper pair is split (default: 20, or the table's depth when smaller)\n"
           "   [-help] --> Print this usage and exit (also -h, --help)\n"
           "    -i <>  --> input XML filename\n"
           "   [-joint-est] --> Estimate theta from FS, then use while estimating rho\n"
           "    -lk <>  --> file containing 2-locus likelihoods\n"
           "   [-max-depth-ratio <> ] --> leave out positions deeper than this multiple of the "
           "window's median depth (0: none) (default 0)\n"
           "   [-maxbad <> ] --> max number of \"bad\" bases to allow in a pair (uses threshold "
           "set by -bad-q) (default 5)\n"
           "   [-mem-budget <> ] --> MB of site pairs kept in memory; the rest go to a temporary "
           "file (default 4096)\n"
           "   [-mindist <> ] --> minimum distance between pairs of sites (default 10)\n"
           "   [-model <> ] --> gc | crossover (default gc)\n"
           "   [-out-format <> ] --> text | tsv: tsv adds a header line naming the columns "
           "(default text)\n"
           "   [-sample-curves <> ] --> instead of estimating: simulate -ci samples at this rho "
           "on the reads' layout (as -ci-method model does) and print the reads' own and each "
           "one's log-likelihood at the grid rhos\n"
           "   [-seed <> ] --> random seed of the bootstrap (default 1)\n"
           "   [-site-incr <> ] --> increment to shift when picking sites (default 1)\n"
           "   [-small <> ] --> how small a probability will we still worry about? (default "
           "1e-4)\n"
           "   [-start <> ] --> start position on assembly\n"
           "   [-stop <> ] --> stop position on assembly\n"
           "   [-surface] --> Calc likelihood surface in grid across rho in one pass.\n"
           "   [-theta <> ] --> theta to use when estimating rho\n"
           "   [-threads <> ] --> threads to use (default: every core the process may use)\n"
           "   [-trust-obs] --> Trust observations completely & do not condition on q-scores.\n"
           "   [-version] --> Report program version\n"
           "   [-window-step <> ] --> step between window starts (default the window length)\n"
           "   [-windows <> ] --> estimate rho in windows of this many positions\n";
}

// Ends in a tab because the first message follows directly; further messages in one report bring
// their own newline and tab.
const std::string kBanner = "Exception in NUVEX:\n\t";

// The table below fills these fields by position, so their order matters. The two outputs are
// std::string because many are joined at run time from Usage() and kBanner.
struct SCase {
    const char* name;
    const char* args;
    int status;
    std::string out;
    std::string err;
};

TEST(CommandLine, WholeStandardErrorMatches)
{
    // Parse errors win over -version, which then prints nothing, while help wins even over an
    // unknown option. A word starting with a dash is not taken as a value: "-start -5" yields two
    // messages, one for the missing value and one for '-5'. In "--i x" the unknown option leaves x
    // stray, so the warning appears between usage and banner. Missing -i and -lk are reported only
    // for "-Version", since the other failing cases contain a valid -version.
    const std::vector<SCase> cases = {
        {"no arguments", "", 0, Usage(), ""},
        {"-h", "-h", 0, Usage(), ""},
        {"-help", "-help", 0, Usage(), ""},
        {"--help among other options", "-i x.xml --help -bogus", 0, Usage(), ""},
        {"only version", "-version", 0, "NUVEX Version 2.0.3-r358\n", ""},
        {"--version", "--version", 0, "NUVEX Version 2.0.3-r358\n", ""},
        {"version with missing files", "-version -i nofile.xml -lk nofile.txt", 0,
         "NUVEX Version 2.0.3-r358\n", ""},
        {"unknown option", "-version -bogus", 1, "",
         Usage() + kBanner + "* unknown option '-bogus'\n\n"},
        {"theta last", "-version -theta", 1, "",
         Usage() + kBanner + "* option '-theta' is missing required parameter.\n\n"},
        {"theta before an option", "-theta -version", 1, "",
         Usage() + kBanner + "* option '-theta' is missing required parameter.\n\n"},
        {"model last keeps its default", "-version -model", 0, "NUVEX Version 2.0.3-r358\n", ""},
        {"negative number as value", "-version -start -5", 1, "",
         Usage() + kBanner +
             "* option '-start' is missing required parameter.\n"
             "\t* unknown option '-5'\n\n"},
        {"stray word after a flag", "-version -surface stray", 0, "NUVEX Version 2.0.3-r358\n",
         "Warning:\n\t* unknown argument on command line 'stray'\n\n"},
        {"two dashes", "-version --i x", 1, "",
         "" + Usage() + "Warning:\n\t* unknown argument on command line 'x'\n\n" + kBanner +
             "* unknown option '--i'\n\n"},
        {"lone dash as an option", "-version -", 1, "",
         Usage() + kBanner + "* unknown option '-'\n\n"},
        {"gridout accepted", "-version -gridout", 0, "NUVEX Version 2.0.3-r358\n", ""},
        {"options are case-sensitive", "-Version", 1, "",
         Usage() + kBanner +
             "* unknown option '-Version'\n\t* missing required options: i, lk.\n\n"},
    };
    // EXPECT rather than ASSERT lets the remaining cases run after a mismatch; the case name tells
    // which one failed.
    for (const SCase& c : cases) {
        testutil::SRunResult r = testutil::RunNuvex(c.args);
        EXPECT_EQ(c.status, r.status) << c.name;
        // Checking both streams in full also catches text sent to the wrong one, such as usage on
        // standard output after an error.
        EXPECT_EQ(c.out, r.out) << c.name;
        EXPECT_EQ(c.err, r.err) << c.name;
    }
}

TEST(CommandLine, LoneDashIsTheValueOfInput)
{
    // "-" is accepted as the value of -i; the run itself then starts.
    testutil::SRunResult r = testutil::RunNuvex("-i - -lk missing-table.txt");
    EXPECT_EQ(1, r.status);
    // Status 1 fits a rejected command line as well as a failed run. The absent usage text tells
    // them apart, because parse errors print it first.
    EXPECT_EQ(std::string::npos, r.err.find("Usage:")) << r.err;
}

}  // namespace

// The README's usage block is what `nuvex -h` prints (program name "nuvex").
TEST(CommandLine, ReadmeShowsTheUsage)
{
    const std::string readme = testutil::ReadFile(testutil::SourcePath("README.md"));
    // The newlines on both sides make the heading match as a whole line, so "### Usage" or "##
    // Usage notes" is not found.
    const size_t section = readme.find("\n## Usage\n");
    ASSERT_NE(std::string::npos, section);
    const size_t open = readme.find("```\n", section);
    // The fence is four characters with its newline; starting past it keeps the search from
    // finding the opening fence again.
    const size_t close = readme.find("```\n", open + 4);
    ASSERT_NE(std::string::npos, close);
    std::string usage = Usage();
    // Usage() contains the path as built, while the README shows the bare name. Only the first
    // occurrence is replaced, which is the one in the "Usage:" line.
    usage.replace(usage.find(NUVEX_BINARY), std::string(NUVEX_BINARY).size(), "nuvex");
    // With open at 100 and close at 150, this takes the 46 characters from 104 to 149, including
    // the newline before the closing fence, which matches the one ending Usage().
    EXPECT_EQ(usage, readme.substr(open + 4, close - open - 4));
    const testutil::SRunResult help = testutil::RunNuvex("-h");
    // Ties the README to the real program: both are compared with the same Usage(), differing only
    // in the program name.
    EXPECT_EQ(Usage(), help.out);
}
