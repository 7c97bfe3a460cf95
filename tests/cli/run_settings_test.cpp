// Conversion of the parsed command line into the run settings, in process:
// the defaults of the option table, given values, and each bad value with its
// exact message and the stage of the run that reports it.
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli/options.hpp"
#include "cli/run_settings.hpp"
#include "common/parallel.hpp"
#include "test_util.hpp"

namespace {

/// The settings of "nuvex -i r.xml -lk t.txt <args>" (arguments split at
/// spaces).
SRunSettings Read(const std::string& args)
{
    // The first word stands where a program name does in argv. The two file names must match those
    // in Defaults(), or every comparison of settings fails.
    std::vector<std::string> words = {"nuvex", "-i", "r.xml", "-lk", "t.txt"};
    std::istringstream in(args);
    // Extraction skips runs of white space, so an empty string adds no words. Quotes have no
    // special meaning here, so a test value cannot contain a space.
    for (std::string w; in >> w;)
        words.push_back(w);
    // These pointers refer to the characters held by the strings in words. They are collected only
    // once words is complete, since a later push_back could move the strings and leave the
    // pointers dangling.
    std::vector<const char*> argv;
    for (const std::string& w : words)
        argv.push_back(w.c_str());
    // The engine options join the table before parsing, so that the parser sees the full set. The
    // table is built anew on each call, and no value given in one case carries over into the next.
    TOptionMap options = BuildOptionTable();
    AddEngineOptions(options);
    ParseCommandLine(static_cast<int>(argv.size()), argv.data(), options, kUsageBanner);
    return ReadRunSettings(options);
}

/// Every setting on one line, for comparisons that show what differs.
std::string Describe(const SRunSettings& r)
{
    // Absent optional values print as -1 or "none", which keeps a given 0 distinct from no value:
    // -first-stop 0 prints 0. The stored error and its stage are left out, so tests check those
    // separately. Doubles print with the stream's default six significant digits, and values that
    // agree that far compare equal. A new setting has to be added here before the tests can notice
    // a difference in it.
    const SModelSettings& m = r.m_Model;
    const SBlockSettings& b = r.m_Blocks;
    std::ostringstream text;
    text << "version=" << r.m_Version << " format=" << r.m_OutFormat << " lk=" << r.m_TableName
         << " i=" << r.m_ReadsName << " model=" << r.m_Recomb << " mindist=" << r.m_MinDist
         << " small=" << m.m_SmallProb << " site-incr=" << m.m_SiteIncr << " maxbad=" << m.m_MaxBad
         << " bad-prob=" << m.m_BadProbThreshold << " trust-obs=" << m.m_TrustObs
         << " threads=" << m.m_Threads << " budget=" << m.m_MemBudget << " tempdir=" << m.m_TempDir
         << " bad-q=" << r.m_BadQ << " split-deep=" << m.m_SplitDeep
         << " group-size=" << m.m_GroupSize << " depth-ratio=" << m.m_MaxDepthRatio
         << " theta=" << r.m_Theta.value_or(-1) << " ci=" << b.m_Replicates
         << " ci-method=" << b.m_Method << " ci-block=" << b.m_BlockLen
         << " given=" << b.m_BlockLenGiven << " seed=" << b.m_Seed << " windows=" << b.m_WindowLen
         << " window-step=" << b.m_WindowStep
         << " first-stop=" << (b.m_FirstStop ? std::to_string(*b.m_FirstStop) : "none")
         << " curves-out=" << b.m_CurvesOut.value_or("none") << " start=" << r.m_Start
         << " stop=" << r.m_Stop << " fs-save=" << r.m_FsSave.value_or("none")
         << " fs-load=" << r.m_FsLoad.value_or("none") << " joint-est=" << r.m_JointEst
         << " surface=" << r.m_Surface << " gridout=" << r.m_GridOut
         << " sample-curves=" << r.m_SampleCurves.value_or(-1);
    return text.str();
}

/// The settings of a run that gives -i and -lk alone.
SRunSettings Defaults()
{
    // Starting from a default-constructed object makes the empty-argument case compare the option
    // table's defaults with the member defaults of the structure. A default changed in one place
    // alone makes the two disagree.
    SRunSettings r;
    r.m_TableName = "t.txt";
    r.m_ReadsName = "r.xml";
    // The default thread count depends on the machine, so it is computed here instead of being
    // written as a number.
    r.m_Model.m_Threads = UsableCores();
    return r;
}

TEST(ReadRunSettings, DefaultsAndGivenValues)
{
    // A case states only what its arguments change. The other settings are still compared with
    // their defaults, so an option that disturbs an unrelated field fails too.
    struct SCase {
        std::string args;
        std::function<void(SRunSettings&)> change;  ///< applied to Defaults()
    };
    const std::vector<SCase> cases = {
        {"", [](SRunSettings&) {}},
        {"-version -out-format tsv -model crossover -mindist 25",
         [](SRunSettings& r) {
             r.m_Version = true;
             r.m_OutFormat = CResultWriter::eTsv;
             r.m_Recomb = eCrossover;
             r.m_MinDist = 25;
         }},
        {"-small 1e-10 -site-incr 3 -maxbad 2 -bad-q 30 -threads 3 -mem-budget 0 -theta 0.02",
         [](SRunSettings& r) {
             r.m_Model.m_SmallProb = 1e-10;
             r.m_Model.m_SiteIncr = 3;
             r.m_Model.m_MaxBad = 2;
             r.m_BadQ = 30;
             // One option sets two fields: the quality as given and the probability threshold
             // derived from it. Both must change together.
             r.m_Model.m_BadProbThreshold = BadProbThreshold(30);
             r.m_Model.m_Threads = 3;
             // Zero is accepted as a memory budget and is kept as given, unlike -threads, where 0
             // is an error.
             r.m_Model.m_MemBudget = 0;
             r.m_Theta = 0.02;
         }},
        {"-deep-pairs drop -group-size 12 -max-depth-ratio 2.5",
         [](SRunSettings& r) {
             r.m_Model.m_SplitDeep = false;
             r.m_Model.m_GroupSize = 12;
             r.m_Model.m_MaxDepthRatio = 2.5;
         }},
        // -trust-obs overrides -maxbad and -bad-q.
        {"-maxbad 2 -bad-q 30 -trust-obs",
         [](SRunSettings& r) {
             r.m_Model.m_MaxBad = 0;
             r.m_BadQ = 0;
             r.m_Model.m_TrustObs = true;
             // The threshold lies just above 1, a value that no probability can reach.
             r.m_Model.m_BadProbThreshold = 1.000001;
         }},
        {"-ci 100 -ci-block 500 -seed 7 -windows 1000 -first-stop 0 -curves-out c.txt",
         [](SRunSettings& r) {
             r.m_Blocks.m_Replicates = 100;
             r.m_Blocks.m_BlockLen = 500;
             r.m_Blocks.m_BlockLenGiven = true;
             r.m_Blocks.m_Seed = 7;
             r.m_Blocks.m_WindowLen = 1000;
             // Without -window-step the step equals the window length, so windows of 1000 also
             // advance by 1000. Both are twice the block length of 500, as the check on multiples
             // requires.
             r.m_Blocks.m_WindowStep = 1000;
             r.m_Blocks.m_FirstStop = 0;
             r.m_Blocks.m_CurvesOut = "c.txt";
         }},
        {"-ci 20 -ci-method model -surface",
         [](SRunSettings& r) {
             r.m_Blocks.m_Replicates = 20;
             r.m_Blocks.m_Method = eCiModel;
             r.m_Surface = true;
         }},
        {"-ci 5 -sample-curves 0.02 -seed 4",
         [](SRunSettings& r) {
             r.m_Blocks.m_Replicates = 5;
             r.m_Blocks.m_Seed = 4;
             r.m_SampleCurves = 0.02;
         }},
        {"-windows 10000 -window-step 5000 -start 5 -stop 9 -fs-save a -fs-load b -joint-est",
         [](SRunSettings& r) {
             // No block length is given, so the default of 5000 applies: the length is two blocks
             // and the step one. The step is smaller than the length, so neighbouring windows
             // overlap by 5000.
             r.m_Blocks.m_WindowLen = 10000;
             r.m_Blocks.m_WindowStep = 5000;
             r.m_Start = 5;
             r.m_Stop = 9;
             r.m_FsSave = "a";
             r.m_FsLoad = "b";
             r.m_JointEst = true;
         }},
        // -gridout counts only with -surface.
        {"-gridout", [](SRunSettings&) {}},
        {"-surface -gridout",
         [](SRunSettings& r) {
             r.m_Surface = true;
             r.m_GridOut = true;
         }},
    };
    for (const SCase& c : cases) {
        const SRunSettings got = Read(c.args);
        // Built afresh for each case, because the change is applied in place and must not reach
        // later cases.
        SRunSettings expected = Defaults();
        c.change(expected);
        EXPECT_EQ(Describe(expected), Describe(got)) << "args '" << c.args << "'";
        EXPECT_FALSE(got.m_Error) << "args '" << c.args << "'";
        // This is the latest stage that the error cases use, so passing it shows that no earlier
        // stage holds an error either.
        EXPECT_NO_THROW(got.Require(eStageReadsOpened)) << "args '" << c.args << "'";
    }
}

TEST(ReadRunSettings, FirstBadValueWaitsForItsStage)
{
    // A bad value does not make the reading throw. Its message is kept with a stage, and Require
    // throws once the run gets that far, so an earlier problem such as an unopened table can be
    // reported first.
    struct SCase {
        std::string args;
        ERunStage stage;
        std::string message;
    };
    // It begins with the quote that closes the bad value: 'x followed by this text gives "Error
    // converting 'x': expected a whole number".
    const std::string notWhole = "': expected a whole number";
    // Cases with two bad values pin down the order of reading, since only the first is kept:
    // "-maxbad x -bad-q y" must name x. Others sit at a limit: -small 1e-11 fails where 1e-10
    // passes in the test above, and -theta 1 is refused because the range excludes its ends. For
    // "-windows 1500" the step also becomes 1500, and neither is a multiple of the default block
    // length 5000.
    const std::vector<SCase> cases = {
        {"-out-format csv -small 0", eStageStart,
         "Unknown output format (csv): expected text or tsv"},
        {"-model hotspot -mindist 0", eStageTableOpened,
         "Unknown recombination model parameter (hotspot)"},
        {"-mindist 0", eStageTableOpened,
         "Invalid minimum distance (-mindist 0): it must be at least 1"},
        {"-small 1e-11 -site-incr 0", eStageTableRead,
         "Invalid probability cut-off (-small 1e-11): it must be at least 1e-10"},
        {"-small tiny", eStageTableRead, "Error converting 'tiny': expected a number"},
        {"-site-incr 0", eStageTableRead,
         "Invalid site increment (-site-incr 0): it must be at least 1"},
        {"-maxbad x -bad-q y", eStageTableRead, "Error converting 'x" + notWhole},
        {"-threads 0 -mem-budget x", eStageTableRead,
         "Invalid number of threads (-threads 0): it must be at least 1"},
        {"-mem-budget x -theta 2", eStageTableRead, "Error converting 'x" + notWhole},
        {"-deep-pairs keep -group-size 1", eStageTableRead,
         "Invalid -deep-pairs keep: it must be split or drop"},
        {"-group-size 1 -max-depth-ratio 0.5", eStageTableRead,
         "Invalid group size (-group-size 1): it must be at least 2"},
        {"-max-depth-ratio 0.5 -theta 2", eStageTableRead,
         "Invalid depth ratio (-max-depth-ratio 0.5): it must be 0 (no limit) or at least 1"},
        {"-theta 1 -ci x", eStageTableRead, "Invalid theta (1): it must lie between 0 and 1"},
        {"-ci x -ci-block 0", eStageTableChecked, "Error converting 'x" + notWhole},
        {"-ci 5 -ci-method boot", eStageTableChecked,
         "Unknown interval method (-ci-method boot): expected block or model"},
        {"-ci-method model", eStageTableChecked,
         "-ci-method model needs -ci (the number of simulated samples)"},
        {"-ci 5 -ci-method model -windows 5000", eStageTableChecked,
         "-ci-method model gives the interval of the whole window; the window table's intervals "
         "come from the block bootstrap: use -ci-method block with -windows"},
        {"-ci-block 0", eStageTableChecked,
         "Invalid block length (-ci-block 0): it must be at least 1"},
        {"-ci 5 -sample-curves 0", eStageTableChecked,
         "Invalid rho of the simulated samples (-sample-curves 0): it must be a positive number"},
        {"-ci 5 -sample-curves inf", eStageTableChecked,
         "Invalid rho of the simulated samples (-sample-curves inf): it must be a positive "
         "number"},
        {"-sample-curves 0.01", eStageTableChecked,
         "-sample-curves needs -ci (the number of simulated samples)"},
        {"-ci 5 -joint-est -sample-curves 0.01", eStageTableChecked,
         "-sample-curves simulates at the theta of -theta (or the table's): -joint-est does not "
         "apply"},
        {"-ci 5 -curves-out c.txt -sample-curves 0.01", eStageTableChecked,
         "-sample-curves writes only the samples' curves: -windows and -curves-out do not apply"},
        {"-windows 0", eStageTableChecked,
         "Invalid window length (-windows 0): it must be at least 1"},
        {"-windows 1000 -window-step 0", eStageTableChecked,
         "Invalid window step (-window-step 0): it must be at least 1"},
        {"-windows 1500", eStageTableChecked,
         "Invalid windows (-windows 1500, -window-step 1500): the length and the step must be "
         "multiples of the block length (-ci-block 5000)"},
        {"-window-step 300 -first-stop x", eStageTableChecked, "-window-step needs -windows"},
        {"-first-stop x -stop y", eStageTableChecked, "Error converting 'x" + notWhole},
        // -stop is read before -start.
        {"-start x -stop y", eStageReadsOpened, "Error converting 'y" + notWhole},
    };
    for (const SCase& c : cases) {
        // Reading must return normally even for a bad value; an exception here would end the test
        // before the stage could be compared.
        const SRunSettings got = Read(c.args);
        EXPECT_EQ(c.stage, got.m_ErrorStage) << "args '" << c.args << "'";
        // The stage just before must still pass, which shows that the error is not raised too
        // early. Subtracting 1 relies on the stages being numbered consecutively in run order, and
        // the first one is skipped because it has no predecessor.
        if (c.stage > eStageStart) {
            EXPECT_NO_THROW(got.Require(static_cast<ERunStage>(c.stage - 1)))
                << "args '" << c.args << "'";
        }
        EXPECT_THROW_MSG(got.Require(c.stage), std::runtime_error, c.message);
        // The error stays in force after its own stage: asking again at the latest one must throw
        // the same message, even though the call above has already thrown it.
        EXPECT_THROW_MSG(got.Require(eStageReadsOpened), std::runtime_error, c.message);
    }
}

}  // namespace
