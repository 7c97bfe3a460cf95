// Bad input through the real binary: every fault ends the run with its
// message and status 1 in every run mode, never with a number that looks
// like an estimate. The fixtures are made here: a small table by
// nuvex-lktable and hand-written reads.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "test_util.hpp"

namespace {

// Makes one fixture folder for the suite, holding a likelihood table of depth 6, the DTD and a
// small reads file, then spoils one input or option at a time and runs the nuvex binary there.
// ReadsXml and GoodReads build reads as text, while ReplaceLine and AllZeroLogs derive faulty
// tables from the good one. ExpectError is the shared check of status, standard output and
// standard error. The tests share the folder, so lk.txt and reads.xml must stay as set up, and
// each test writes its own faulty files under other names before it runs nuvex.
const std::string kBanner = "Exception in NUVEX:\n\t";
// Common head of the messages for runs left without a site pair; the text after it gives the
// reason.
const std::string kNoPair = "no site pair usable for the estimate: ";

/// The run modes that must agree on every bad input.
const std::vector<std::string> kModes = {"", "-surface", "-surface -gridout", "-joint-est"};

/// A document of one read per chromosome over positions 1 to 60, from the
/// given base strings (60 letters each).
std::string ReadsXml(const std::vector<std::string>& chrs)
{
    // The DOCTYPE names nuvex_r.dtd, so a run needs that file as well as the reads. With no
    // strings the result is still well formed: a Contig holding no Chr.
    std::string xml =
        "<?xml version=\"1.0\"?>\n<!DOCTYPE Contig SYSTEM \"nuvex_r.dtd\">\n<Contig>\n";
    int n = 0;
    for (const std::string& bases : chrs) {
        // The counter is raised before use, so the reads are r1, r2 and so on. The quality string
        // takes its length from the bases, which keeps one quality per base for input of other
        // lengths too.
        xml += "<Chr><Read start=\"1\" acc=\"r" + std::to_string(++n) + "\"><Bases>" + bases +
               "</Bases><Quals>" + std::string(bases.size(), '?') + "</Quals></Read></Chr>\n";
    }
    return xml + "</Contig>\n";
}

/// Four chromosomes with SNPs at positions 11, 31 and 51.
std::string GoodReads()
{
    const std::string ref(60, 'A');
    std::vector<std::string> chrs(4, ref);
    // Indexes are 0-based, so [10] is position 11. Each SNP splits the chromosomes two and two,
    // and each pair of SNPs shows all four allele combinations: positions 11 and 31 read CA, CG,
    // AG and AA down the four chromosomes.
    chrs[0][10] = chrs[1][10] = 'C';
    chrs[1][30] = chrs[2][30] = 'G';
    chrs[0][50] = chrs[2][50] = 'T';
    return ReadsXml(chrs);
}

/// Replaces line `index` (0-based) of `text`.
std::string ReplaceLine(const std::string& text, size_t index, const std::string& line)
{
    std::istringstream in(text);
    std::string out, cur;
    // Each line gets a newline back, even a last one that had none. An index past the end changes
    // no line.
    for (size_t i = 0; std::getline(in, cur); ++i)
        out += (i == index ? line : cur) + "\n";
    return out;
}

/// Every value after ':' set to ln 1.
std::string AllZeroLogs(const std::string& text)
{
    std::istringstream in(text);
    std::string out, line;
    while (std::getline(in, line)) {
        const size_t colon = line.find(':');
        // Only lines with both '#' and ':' carry values to overwrite; the others pass through
        // unchanged.
        if (line.find('#') == std::string::npos || colon == std::string::npos) {
            out += line + "\n";
            continue;
        }
        std::istringstream values(line.substr(colon + 1));
        std::string v;
        out += line.substr(0, colon + 1);
        // Values are read as words and each becomes one 0, so the count per line stays right and
        // the table fails on its probabilities, not on its shape. As ln 1 is 0, each configuration
        // then has probability 1.
        while (values >> v)
            out += " 0";
        out += "\n";
    }
    return out;
}

class BadInput : public ::testing::Test {
protected:
    // Runs once, before the first test. The table comes first because a failed ASSERT returns from
    // here at once, leaving s_Table empty and the reads unwritten.
    static void SetUpTestSuite()
    {
        s_Dir = new testutil::CTempDir;
        // A small complete table: depth 6, grid 0..100, seconds to make.
        const testutil::SRunResult r = testutil::RunCommand(
            std::string("'") + NUVEX_LKTABLE_BINARY +
                "' -n 6 -theta 0.01 -rhomax 100 -npts 21 -reps 20000 -o lk.txt",
            s_Dir->Path());
        ASSERT_EQ(0, r.status) << r.err;
        s_Table = s_Dir->Path() + "/lk.txt";
        s_Dir->CopyDtd();
        s_Dir->Write("reads.xml", GoodReads());
    }
    static void TearDownTestSuite()
    {
        delete s_Dir;
        s_Dir = nullptr;
    }

    /// Runs nuvex in the fixture folder; the message must be the whole
    /// standard error after the banner, with status 1 and no output.
    static void ExpectError(const std::string& name, const std::string& args,
                            const std::string& message, const std::string& input = "")
    {
        // The input text goes to standard input and matters for "-i -"; its default, an empty
        // string, is what the empty-input case relies on.
        const testutil::SRunResult r = testutil::RunNuvex(args, s_Dir->Path(), input);
        EXPECT_EQ(1, r.status) << name << ": " << args << "\n" << r.out << r.err;
        EXPECT_EQ("", r.out) << name << ": " << args;
        EXPECT_EQ(kBanner + message + "\n", r.err) << name << ": " << args;
    }

    static testutil::CTempDir* s_Dir;
    static std::string s_Table;
};

testutil::CTempDir* BadInput::s_Dir = nullptr;
std::string BadInput::s_Table;

TEST_F(BadInput, SameMessageInEveryRunMode)
{
    const std::string table = testutil::ReadFile(s_Table);
    s_Dir->Write("empty.xml", ReadsXml({}));
    s_Dir->Write("one.xml", ReadsXml({std::string(60, 'A')}));
    // Eight chromosomes cover every position, more than the table's 6. The case that uses them
    // asks for -deep-pairs drop, since the default would split such pairs into groups instead of
    // dropping them.
    std::vector<std::string> deep(8, std::string(60, 'A'));
    deep[0][20] = deep[1][20] = 'T';
    s_Dir->Write("deep.xml", ReadsXml(deep));
    s_Dir->Write("theta5.txt", ReplaceLine(table, 1, "1 5"));
    s_Dir->Write("short_grid.txt", ReplaceLine(table, 2, "21 0.001"));
    struct SCase {
        const char* name;
        std::string args;
        std::string message;
    };
    // The numbers in the messages follow from the fixtures. Reads over positions 1 to 60 span 60 -
    // 1 = 59, hence the limit quoted for -mindist 100, and group size 7 is one above the depth of
    // 6. The rho needed at 59 positions, 0.111304, is more than 59 * 0.001 = 0.059, so a change in
    // how rho grows with distance alters that message.
    const std::vector<SCase> cases = {
        {"empty contig", "-i empty.xml -lk lk.txt", kNoPair + "the input holds no reads"},
        {"depth 1", "-i one.xml -lk lk.txt",
         kNoPair + "no position of the window (positions 1 to 60) is covered by reads of two or "
                   "more chromosomes"},
        {"mindist beyond the reads", "-i reads.xml -lk lk.txt -mindist 100",
         kNoPair + "-mindist 100 exceeds the longest stretch one chromosome's reads span in the "
                   "window (59 positions)"},
        {"every pair deeper than the table", "-i deep.xml -lk lk.txt -deep-pairs drop",
         kNoPair + "every candidate pair was dropped (deeper than the table's 6 chromosomes, no "
                   "chromosome seen at both sites, or too many bad calls for -maxbad and -bad-q)"},
        {"group size beyond the table", "-i reads.xml -lk lk.txt -group-size 7",
         "Invalid group size (-group-size 7): it must be at most the table's depth (6 "
         "chromosomes)"},
        {"small inf", "-i reads.xml -lk lk.txt -small inf",
         kNoPair + "-small inf leaves no error pattern of any pair (it must be below 1)"},
        {"theta 0", "-i reads.xml -lk lk.txt -theta 0",
         "Invalid theta (0): it must lie between 0 and 1"},
        {"theta 1", "-i reads.xml -lk lk.txt -theta 1",
         "Invalid theta (1): it must lie between 0 and 1"},
        {"small 0", "-i reads.xml -lk lk.txt -small 0",
         "Invalid probability cut-off (-small 0): it must be at least 1e-10"},
        {"table theta 5", "-i reads.xml -lk theta5.txt",
         "Invalid likelihood table 'theta5.txt': its theta 5 does not lie between 0 and 1"},
        {"grid ending at 0.001", "-i reads.xml -lk short_grid.txt",
         "The likelihood table 'short_grid.txt' covers rho up to 0.001 only: site pairs up to "
         "59 positions apart need 0.111304 at the search's start (rho 0.001 per position)"},
    };
    // Eleven cases in four modes make 44 runs, so a check made in one mode alone shows up here.
    for (const SCase& c : cases)
        for (const std::string& mode : kModes)
            ExpectError(c.name, c.args + " " + mode, c.message);
}

TEST_F(BadInput, TableThatIsNoDistribution)
{
    s_Dir->Write("zero.txt", AllZeroLogs(testutil::ReadFile(s_Table)));
    for (const std::string& mode : kModes) {
        const testutil::SRunResult r =
            testutil::RunNuvex("-i reads.xml -lk zero.txt " + mode, s_Dir->Path());
        EXPECT_EQ(1, r.status) << mode;
        EXPECT_EQ("", r.out) << mode;
        // The sum itself depends on the table, so only the text before and after it is compared;
        // 17 is the length of the tail, newline included.
        const std::string head = kBanner +
                                 "Invalid likelihood table 'zero.txt': the probabilities of the "
                                 "configurations of 6 chromosomes sum to ";
        EXPECT_EQ(head, r.err.substr(0, head.size())) << mode;
        EXPECT_EQ(" at rho 0, not 1\n", r.err.substr(r.err.size() - 17)) << mode << r.err;
    }
}

TEST_F(BadInput, JointEstimateStartsInsideTheSpectrumModel)
{
    // Theta 0.3 lies between 0 and 1, so the general range message does not apply; the tighter
    // limit belongs to the spectrum model that -joint-est searches with.
    ExpectError("theta above the neutral range", "-i reads.xml -lk lk.txt -theta 0.3 -joint-est",
                "The theta search of -joint-est cannot start from theta 0.3: the neutral spectrum "
                "model admits theta up to 0.250314; give a smaller -theta");
}

TEST_F(BadInput, DirectoriesAndEmptyFiles)
{
    const std::string dir = s_Dir->Path() + "/sub";
    std::filesystem::create_directory(dir);
    s_Dir->Write("empty.txt", "");
    const std::vector<std::vector<std::string>> cases = {
        {"-i reads.xml -lk sub", "Cannot open input file 'sub': it is a directory"},
        {"-i sub -lk lk.txt", "Cannot open input file 'sub': it is a directory"},
        {"-i reads.xml -lk lk.txt -fs-load sub", "Cannot open input file 'sub': it is a directory"},
        {"-i reads.xml -lk empty.txt", "Input file 'empty.txt' is empty"},
        {"-i empty.txt -lk lk.txt", "Input file 'empty.txt' is empty"},
        {"-i reads.xml -lk lk.txt -fs-load empty.txt", "Input file 'empty.txt' is empty"},
        {"-i - -lk lk.txt", "The XML input on standard input is empty"},
    };
    for (const auto& c : cases)
        ExpectError(c[0], c[0], c[1]);
}

TEST_F(BadInput, SpectrumFileValues)
{
    const std::vector<std::vector<std::string>> cases = {
        {"negative", "1\t0.5 0.5 \n2\t0.5 -0.5 0.25 \n", "'-0.5' on line 2"},
        {"infinite", "3\tinf \n", "'inf' on line 1"},
        {"not a number", "1\t1 \n\n4\t0.2 nan \n", "'nan' on line 3"},
        {"beyond the double range", "5\t1e999 \n", "'1e999' on line 1"},
    };
    for (const auto& c : cases) {
        s_Dir->Write("fs.txt", c[1]);
        ExpectError(c[0], "-i reads.xml -lk lk.txt -joint-est -fs-load fs.txt",
                    "Invalid likelihood " + c[2] +
                        " of the spectrum-distribution file: it must be a finite number not "
                        "below 0");
    }
}

TEST_F(BadInput, FailedSaveLeavesNoFile)
{
    // A directory under the name: the file is written under a temporary name
    // and cannot be renamed onto it; nothing is left behind.
    const std::string target = s_Dir->Path() + "/saved";
    std::filesystem::create_directory(target);
    ExpectError("rename fails", "-i reads.xml -lk lk.txt -fs-save saved",
                "Error writing output file 'saved': Is a directory");
    size_t entries = 0;
    for (const auto& entry : std::filesystem::directory_iterator(s_Dir->Path()))
        entries += entry.path().filename().string().rfind("saved", 0) == 0;
    EXPECT_EQ(1u, entries);
    EXPECT_TRUE(std::filesystem::is_directory(target));

    // A successful save has the permissions of an ordinary new file.
    const testutil::SRunResult r =
        testutil::RunNuvex("-i reads.xml -lk lk.txt -fs-save fs_ok.txt", s_Dir->Path());
    ASSERT_EQ(0, r.status) << r.err;
    struct stat info;
    ASSERT_EQ(0, ::stat((s_Dir->Path() + "/fs_ok.txt").c_str(), &info));
    // umask can only be read by setting it, so the second call puts the old value back. With a
    // mask of 022 the file must have 0666 & ~022 = 0644; a rename keeps a temporary file's
    // permissions, so tighter ones would show here.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    EXPECT_EQ(0666 & ~mask, info.st_mode & 0777);
    const std::string saved = testutil::ReadFile(s_Dir->Path() + "/fs_ok.txt");
    EXPECT_EQ(60, std::count(saved.begin(), saved.end(), '\n'));
}

TEST_F(BadInput, DtdFoundBesideTheInputAndInTheSourceTree)
{
    // The working folder has no DTD; the input's folder has one, or none
    // (then share/ of the source tree serves).
    testutil::CTempDir work;
    testutil::CTempDir withDtd;
    withDtd.CopyDtd();
    withDtd.Write("reads.xml", GoodReads());
    testutil::CTempDir noDtd;
    noDtd.Write("reads.xml", GoodReads());
    // The table path is absolute because these runs start in another folder. The third run reads
    // standard input, which has no folder of its own to search for the DTD.
    const std::vector<std::string> runs = {
        "-i '" + withDtd.Path() + "/reads.xml' -lk '" + s_Table + "'",
        "-i '" + noDtd.Path() + "/reads.xml' -lk '" + s_Table + "'",
        "-i - -lk '" + s_Table + "'",
    };
    for (const std::string& args : runs) {
        const testutil::SRunResult r = testutil::RunNuvex(args, work.Path(), GoodReads());
        EXPECT_EQ(0, r.status) << args << "\n" << r.err;
        // Exactly one line of output: the default text format prints the estimate without a
        // header.
        EXPECT_EQ(1, std::count(r.out.begin(), r.out.end(), '\n')) << args << "\n" << r.out;
    }
}

}  // namespace
