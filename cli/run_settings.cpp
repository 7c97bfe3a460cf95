// Conversion and checking of the run's options, in the order the run uses
// them, so that the first bad value is the one a user has always been shown.
#include "cli/run_settings.hpp"

#include <cmath>
#include <sstream>
#include <string>
#include <vector>
#include <stdexcept>

#include "common/parallel.hpp"

namespace {

// Smallest -small accepted. The error patterns of a pair kept above the
// cut-off grow combinatorially as it falls (400 positions at depth 10: 1.4 s
// at 1e-4, 9 s at 1e-16, no end at 0); below 1e-10 the patterns left out no
// longer change the estimate.
const double kMinSmallProb = 1e-10;
// The bad-call threshold under -trust-obs: above every error probability.
const double kTrustObsThreshold = 1.000001;

// The map must hold an entry for the option even when the user left it out, since at() throws
// std::out_of_range on an unknown name. The reference points into the map, so it is good for as
// long as the map and that entry live.
const std::string& s_Text(const TOptionMap& options, const std::string& name)
{
    return options.at(name).m_Value;
}

// The type of the local picks the conversion: int here, double in s_ReadTheta and
// s_ReadSampleCurves. No range is checked at this point; callers that need a lower bound go
// through s_IntAtLeast.
int s_Int(const TOptionMap& options, const std::string& name)
{
    int value;
    return ConvertValue(s_Text(options, name), value);
}

// An integer option that must be at least `min`; `what` names it in the message.
int s_IntAtLeast(const TOptionMap& options, const std::string& name, int min,
                 const std::string& what)
{
    const int value = s_Int(options, name);
    // The bound itself is accepted. The message quotes the option's text as typed, not the
    // converted number: -threads 0 gives "Invalid number of threads (-threads 0): it must be at
    // least 1".
    if (value < min)
        throw std::runtime_error("Invalid " + what + " (-" + name + " " + s_Text(options, name) +
                                 "): it must be at least " + std::to_string(min));
    return value;
}

// Keeps "not given" apart from any text the user could type, so a file name option needs no
// reserved value. The result is a copy and does not depend on the map.
std::optional<std::string> s_OptionalText(const TOptionMap& options, const std::string& name)
{
    if (!IsGiven(options, name))
        return std::nullopt;
    return s_Text(options, name);
}

// The match is exact and case-sensitive, so "GC" is rejected like any other unknown word.
// RecombModelName turns the result back into the same words, and the two must change together.
ERecombModel s_RecombModel(const std::string& value)
{
    if (value == "gc")
        return eGeneConversion;
    if (value == "crossover")
        return eCrossover;
    throw std::runtime_error("Unknown recombination model parameter (" + value + ")");
}

// kSpecs stores a bare pointer from c_str() of this string, so it has to be a namespace-scope
// object that outlives the table. It also has to stay above kSpecs, because objects in one source
// file are initialized in order of definition.
const std::string kDefaultMemBudgetText = std::to_string(kDefaultMemBudgetMB);

// Readers of the options, each writing its fields of the run settings and
// checking its value; the table below calls them in its order.

void s_ReadTrustObs(const TOptionMap& options, SRunSettings& run)
{
    // -trust-obs overrides -maxbad and -bad-q, read before it.
    if (!IsGiven(options, "trust-obs"))
        return;
    // Replaces what s_ReadBadQ and the -maxbad row stored. Those rows have already run, so a
    // malformed -bad-q still ends the reading with an error even when -trust-obs is given. Moving
    // this row above them would let their defaults, 20 and 5, overwrite these values.
    run.m_BadQ = 0;
    run.m_Model.m_MaxBad = 0;
    run.m_Model.m_TrustObs = true;
    run.m_Model.m_BadProbThreshold = kTrustObsThreshold;
}

void s_ReadSmall(const TOptionMap& options, SRunSettings& run)
{
    ConvertValue(s_Text(options, "small"), run.m_Model.m_SmallProb);
    // Written as a negated >= so that NaN, for which every comparison is false, is rejected along
    // with values that are too small. The limit itself passes.
    if (!(run.m_Model.m_SmallProb >= kMinSmallProb)) {
        // A stream prints the limit as 1e-10; std::to_string has six fixed decimals and would show
        // it as 0.000000.
        std::ostringstream least;
        least << kMinSmallProb;
        throw std::runtime_error("Invalid probability cut-off (-small " + s_Text(options, "small") +
                                 "): it must be at least " + least.str());
    }
}

void s_ReadBadQ(const TOptionMap& options, SRunSettings& run)
{
    run.m_BadQ = s_Int(options, "bad-q");
    // The threshold is derived from the quality just stored, so the two fields describe the same
    // cut-off. Code that changes one must change the other, as s_ReadTrustObs does.
    run.m_Model.m_BadProbThreshold = BadProbThreshold(run.m_BadQ);
}

void s_ReadThreads(const TOptionMap& options, SRunSettings& run)
{
    // The option has no default text in the table, so its value is converted only when given;
    // otherwise the count comes from UsableCores(). The check for at least 1 comes before the
    // cast, which would turn a negative number into a huge unsigned one.
    run.m_Model.m_Threads =
        IsGiven(options, "threads")
            ? static_cast<unsigned int>(s_IntAtLeast(options, "threads", 1, "number of threads"))
            : UsableCores();
}

void s_ReadMemBudget(const TOptionMap& options, SRunSettings& run)
{
    // Zero is a legal budget. When the option is absent the constant is used directly, and the
    // table's default text is made from that same constant, so the usage and the behaviour agree.
    const int budgetMB = IsGiven(options, "mem-budget")
                             ? s_IntAtLeast(options, "mem-budget", 0, "memory budget")
                             : int(kDefaultMemBudgetMB);
    // Megabytes become bytes by a shift of 20 bits. Widening to 64 bits must come first: 4096 MB
    // is 4294967296 bytes, one more than 32 bits can hold.
    run.m_Model.m_MemBudget = uint64_t(budgetMB) << 20;
}

void s_ReadDeepPairs(const TOptionMap& options, SRunSettings& run)
{
    const std::string& deep = s_Text(options, "deep-pairs");
    // Both accepted words are checked before the flag is set; without this a typo would silently
    // count as "drop", since the flag only tests for "split".
    if (deep != "split" && deep != "drop")
        throw std::runtime_error("Invalid -deep-pairs " + deep + ": it must be split or drop");
    run.m_Model.m_SplitDeep = deep == "split";
}

void s_ReadMaxDepthRatio(const TOptionMap& options, SRunSettings& run)
{
    ConvertValue(s_Text(options, "max-depth-ratio"), run.m_Model.m_MaxDepthRatio);
    // Zero is the "no limit" value, and a real ratio starts at 1. So 0 and 1.5 pass while 0.5 and
    // -2 fail, and NaN fails too because both comparisons are false for it.
    if (!(run.m_Model.m_MaxDepthRatio == 0 || run.m_Model.m_MaxDepthRatio >= 1))
        throw std::runtime_error("Invalid depth ratio (-max-depth-ratio " +
                                 s_Text(options, "max-depth-ratio") +
                                 "): it must be 0 (no limit) or at least 1");
}

void s_ReadTheta(const TOptionMap& options, SRunSettings& run)
{
    // Without -theta the field keeps its initial state, which lets later code tell "not given"
    // from a value.
    if (!IsGiven(options, "theta"))
        return;
    double theta;
    ConvertValue(s_Text(options, "theta"), theta);
    // Both ends are excluded, so 0 and 1 are errors, and the negated form rejects NaN as well. The
    // field is assigned after the check, so a rejected number never reaches the settings.
    if (!(theta > 0 && theta < 1))
        throw std::runtime_error("Invalid theta (" + s_Text(options, "theta") +
                                 "): it must lie between 0 and 1");
    run.m_Theta = theta;
}

void s_ReadCiMethod(const TOptionMap& options, SRunSettings& run)
{
    SBlockSettings& blocks = run.m_Blocks;
    const std::string method = s_Text(options, "ci-method");
    if (method != "block" && method != "model")
        throw std::runtime_error("Unknown interval method (-ci-method " + method +
                                 "): expected block or model");
    blocks.m_Method = method == "model" ? eCiModel : eCiBlock;
    // Relies on the -ci row having been read already. Its default is 0, so asking for the model
    // method without -ci ends here.
    if (blocks.m_Method == eCiModel && blocks.m_Replicates == 0)
        throw std::runtime_error("-ci-method model needs -ci (the number of simulated samples)");
    // Asks the option map rather than m_WindowLen, because the -windows row comes later in the
    // table and the field is not filled in yet.
    if (blocks.m_Method == eCiModel && IsGiven(options, "windows"))
        throw std::runtime_error(
            "-ci-method model gives the interval of the whole window; the "
            "window table's intervals come from the block bootstrap: use "
            "-ci-method block with -windows");
}

// -sample-curves: after -ci, -joint-est, -windows and -curves-out.
void s_ReadSampleCurves(const TOptionMap& options, SRunSettings& run)
{
    if (!IsGiven(options, "sample-curves"))
        return;
    const std::string text = s_Text(options, "sample-curves");
    double rho;
    ConvertValue(text, rho);
    // The finiteness test is needed besides the sign test, since infinity is greater than 0. NaN
    // fails the first comparison.
    if (!(rho > 0 && std::isfinite(rho)))
        throw std::runtime_error("Invalid rho of the simulated samples (-sample-curves " + text +
                                 "): it must be a positive number");
    // This check and the two after it look at fields set by other readers, so this row must stay
    // below theirs. Moved up, it would see their initial values and let conflicting options
    // through.
    if (run.m_Blocks.m_Replicates == 0)
        throw std::runtime_error("-sample-curves needs -ci (the number of simulated samples)");
    if (run.m_JointEst)
        throw std::runtime_error(
            "-sample-curves simulates at the theta of -theta (or the table's): -joint-est does "
            "not apply");
    // A window length above zero means -windows was given, since s_ReadWindows accepts no length
    // below 1 and sets it in no other case.
    if (run.m_Blocks.m_WindowLen > 0 || run.m_Blocks.m_CurvesOut)
        throw std::runtime_error(
            "-sample-curves writes only the samples' curves: -windows and -curves-out do not "
            "apply");
    run.m_SampleCurves = rho;
}

void s_ReadCiBlock(const TOptionMap& options, SRunSettings& run)
{
    // Runs whether or not the option was given, taking the default 5000 if not. The minimum of 1
    // also protects s_ReadWindows, which divides by this length.
    run.m_Blocks.m_BlockLen = s_IntAtLeast(options, "ci-block", 1, "block length");
    // Recorded separately because the number cannot tell a typed 5000 from the default 5000, and
    // the block length may be picked from the window only in the second case.
    run.m_Blocks.m_BlockLenGiven = options.at("ci-block").m_OnCommandLine;
}

// -windows and -window-step.
void s_ReadWindows(const TOptionMap& options, SRunSettings& run)
{
    // Handles two options in one reader because their checks depend on each other; the
    // -window-step row therefore has no reader of its own. It needs m_BlockLen, so the -ci-block
    // row must come first.
    SBlockSettings& blocks = run.m_Blocks;
    if (IsGiven(options, "windows")) {
        blocks.m_WindowLen = s_IntAtLeast(options, "windows", 1, "window length");
        // With no step given, the windows lie end to end without overlap. A smaller step makes
        // them overlap, a larger one leaves gaps.
        blocks.m_WindowStep = IsGiven(options, "window-step")
                                  ? s_IntAtLeast(options, "window-step", 1, "window step")
                                  : blocks.m_WindowLen;
        // Window edges have to fall on block edges. With blocks of 5000, a length of 20000 and a
        // step of 10000 pass, while a step of 7500 leaves a remainder of 2500 and is refused.
        if (blocks.m_WindowLen % blocks.m_BlockLen != 0 ||
            blocks.m_WindowStep % blocks.m_BlockLen != 0)
            throw std::runtime_error(
                "Invalid windows (-windows " + std::to_string(blocks.m_WindowLen) +
                ", -window-step " + std::to_string(blocks.m_WindowStep) +
                "): the length and the step must be multiples of the block length (-ci-block " +
                std::to_string(blocks.m_BlockLen) + ")");
    } else if (IsGiven(options, "window-step")) {
        // A step alone would otherwise have no effect, so it is reported instead of being ignored.
        throw std::runtime_error("-window-step needs -windows");
    }
}

// Readers that set one field from one option, written inline in the table.
#define NUVEX_READ(body) [](const TOptionMap& options, SRunSettings& run) { body; }

// Every option of nuvex, in the order the run reads and checks them: the
// options that cannot be wrong first (so that -version and the flags hold
// whatever else is bad), then by the stage of the run that uses them. The
// usage lists them by name.
const std::vector<SOptionSpec> kSpecs = {
    {"version", nullptr, eOptFlag, eStageStart, "Report program version",
     NUVEX_READ(run.m_Version = IsGiven(options, "version")), true},
    {"help", nullptr, eOptFlag, eStageStart, "Print this usage and exit (also -h, --help)", nullptr,
     true},
    {"fs-save", nullptr, eOptValue, eStageStart, "save o|t f.s. distribution",
     NUVEX_READ(run.m_FsSave = s_OptionalText(options, "fs-save"))},
    {"fs-load", nullptr, eOptValue, eStageStart, "load o|t f.s. distribution",
     NUVEX_READ(run.m_FsLoad = s_OptionalText(options, "fs-load"))},
    {"joint-est", nullptr, eOptFlag, eStageStart,
     "Estimate theta from FS, then use while estimating rho",
     NUVEX_READ(run.m_JointEst = IsGiven(options, "joint-est"))},
    {"surface", nullptr, eOptFlag, eStageStart,
     "Calc likelihood surface in grid across rho in one pass.",
     NUVEX_READ(run.m_Surface = IsGiven(options, "surface"))},
    {"gridout", nullptr, eOptFlag, eStageStart,
     "With -surface, print the likelihood at every grid point.",
     NUVEX_READ(run.m_GridOut = run.m_Surface && IsGiven(options, "gridout"))},
    {"out-format", "text", eOptValue, eStageStart,
     "text | tsv: tsv adds a header line naming the columns",
     NUVEX_READ(run.m_OutFormat = CResultWriter::ParseFormat(s_Text(options, "out-format")))},
    {"lk", nullptr, eOptRequired, eStageStart, "file containing 2-locus likelihoods",
     NUVEX_READ(run.m_TableName = s_Text(options, "lk"))},
    {"i", nullptr, eOptRequired, eStageStart, "input XML filename",
     NUVEX_READ(run.m_ReadsName = s_Text(options, "i"))},
    {"model", "gc", eOptValue, eStageTableOpened, "gc | crossover",
     NUVEX_READ(run.m_Recomb = s_RecombModel(s_Text(options, "model")))},
    {"mindist", "10", eOptValue, eStageTableOpened, "minimum distance between pairs of sites",
     NUVEX_READ(run.m_MinDist = static_cast<uint32_t>(
                    s_IntAtLeast(options, "mindist", 1, "minimum distance")))},
    {"small", "1e-4", eOptValue, eStageTableRead,
     "how small a probability will we still worry about?", s_ReadSmall},
    {"site-incr", "1", eOptValue, eStageTableRead, "increment to shift when picking sites",
     NUVEX_READ(run.m_Model.m_SiteIncr = static_cast<unsigned int>(
                    s_IntAtLeast(options, "site-incr", 1, "site increment")))},
    {"maxbad", "5", eOptValue, eStageTableRead,
     "max number of \"bad\" bases to allow in a pair (uses threshold set by -bad-q)",
     NUVEX_READ(run.m_Model.m_MaxBad = static_cast<unsigned int>(s_Int(options, "maxbad")))},
    {"bad-q", "20", eOptValue, eStageTableRead,
     "quality scores below this level are considered \"bad\"", s_ReadBadQ},
    {"trust-obs", nullptr, eOptFlag, eStageTableRead,
     "Trust observations completely & do not condition on q-scores.", s_ReadTrustObs},
    {"threads", nullptr, eOptEngine, eStageTableRead,
     "threads to use (default: every core the process may use)", s_ReadThreads},
    {"mem-budget", kDefaultMemBudgetText.c_str(), eOptEngine, eStageTableRead,
     "MB of site pairs kept in memory; the rest go to a temporary file", s_ReadMemBudget},
    // Deep data: pairs beyond the table's depth, over-covered positions.
    {"deep-pairs", "split", eOptValue, eStageTableRead,
     "split | drop: site pairs deeper than the table (or -group-size) are split into groups "
     "of chromosomes, or dropped",
     s_ReadDeepPairs},
    {"group-size", nullptr, eOptValue, eStageTableRead,
     "chromosomes per group of a split site pair; given, every deeper pair is split (default: "
     "20, or the table's depth when smaller)",
     NUVEX_READ(
         if (IsGiven(options, "group-size")) run.m_Model.m_GroupSize =
             static_cast<unsigned int>(s_IntAtLeast(options, "group-size", 2, "group size")))},
    {"max-depth-ratio", "0", eOptValue, eStageTableRead,
     "leave out positions deeper than this multiple of the window's median depth (0: none)",
     s_ReadMaxDepthRatio},
    {"theta", nullptr, eOptValue, eStageTableRead, "theta to use when estimating rho", s_ReadTheta},
    // Uncertainty and region jobs: the per-block curves of the surface pass.
    {"ci", "0", eOptValue, eStageTableChecked,
     "bootstrap replicates for a 95% confidence interval of rho (0: none)",
     NUVEX_READ(run.m_Blocks.m_Replicates =
                    s_IntAtLeast(options, "ci", 0, "number of bootstrap replicates"))},
    {"ci-method", "block", eOptValue, eStageTableChecked,
     "block | model: the interval from resampled blocks, or the likelihood ratio calibrated "
     "by samples simulated at the estimate on the reads' own layout",
     s_ReadCiMethod},
    {"ci-block", "5000", eOptValue, eStageTableChecked,
     "block length in positions of the bootstrap, windows and curve files; a bootstrap alone "
     "picks it from the window unless given",
     s_ReadCiBlock},
    {"seed", "1", eOptValue, eStageTableChecked, "random seed of the bootstrap",
     NUVEX_READ(run.m_Blocks.m_Seed = s_IntAtLeast(options, "seed", 0, "seed"))},
    {"windows", nullptr, eOptValue, eStageTableChecked,
     "estimate rho in windows of this many positions", s_ReadWindows},
    {"window-step", nullptr, eOptValue, eStageTableChecked,
     "step between window starts (default the window length)", nullptr},
    {"first-stop", nullptr, eOptValue, eStageTableChecked,
     "count only pairs whose first site is at most this position",
     NUVEX_READ(if (IsGiven(options, "first-stop")) run.m_Blocks.m_FirstStop =
                    s_IntAtLeast(options, "first-stop", 0, "first-site stop"))},
    {"curves-out", nullptr, eOptValue, eStageTableChecked,
     "write the per-block likelihood curves to this file",
     NUVEX_READ(run.m_Blocks.m_CurvesOut = s_OptionalText(options, "curves-out"))},
    {"sample-curves", nullptr, eOptValue, eStageTableChecked,
     "instead of estimating: simulate -ci samples at this rho on the reads' layout (as "
     "-ci-method model does) and print the reads' own and each one's log-likelihood at the "
     "grid rhos",
     s_ReadSampleCurves},
    // -stop is read before -start.
    {"stop", nullptr, eOptValue, eStageReadsOpened, "stop position on assembly",
     NUVEX_READ(if (IsGiven(options, "stop")) run.m_Stop = s_Int(options, "stop"))},
    {"start", nullptr, eOptValue, eStageReadsOpened, "start position on assembly",
     NUVEX_READ(if (IsGiven(options, "start")) run.m_Start = s_Int(options, "start"))},
};

#undef NUVEX_READ

}  // namespace

// Hands out the table itself, not a copy, and it lives until the program ends. It must not be
// called while another source file's globals are being initialized, as the table may not be built
// by then.
const std::vector<SOptionSpec>& OptionSpecs()
{
    return kSpecs;
}

// Throws the stored error once the run reaches the stage where the bad option matters. With a bad
// -theta, recorded under eStageTableRead, a call for an earlier stage returns normally and a call
// for that stage or a later one throws. The comparison needs the stage values to increase in the
// order of the run. The error stays stored, so a later call throws it again.
void SRunSettings::Require(ERunStage stage) const
{
    if (m_Error && m_ErrorStage <= stage)
        std::rethrow_exception(m_Error);
}

// An error from a reader is stored in the result, not thrown, so the caller must call Require for
// a stage before relying on that stage's fields. Reading stops at the first failure, and options
// further down keep their initial values. The rows must therefore stay grouped by rising stage: a
// late-stage row placed too early could fail, leave earlier-stage fields unread, and still let
// Require pass for them.
SRunSettings ReadRunSettings(const TOptionMap& options)
{
    SRunSettings run;
    ERunStage stage = eStageStart;
    try {
        for (const SOptionSpec& spec : kSpecs) {
            // Set before the reader is called, so that the handler below knows which stage the
            // failing option belongs to.
            stage = spec.m_Stage;
            // Rows without a reader, -help and -window-step, are skipped.
            if (spec.m_Read)
                spec.m_Read(options, run);
        }
    } catch (...) {
        // Holds the original exception with its type and message, ready to be rethrown by Require.
        // The stage beside it has a meaning only when this pointer is set.
        run.m_Error = std::current_exception();
        run.m_ErrorStage = stage;
    }
    return run;
}

// The inverse of s_RecombModel: the names are the words -model accepts. Any value other than
// eCrossover gives "gc", so a new model needs its own case here. The pointers are to string
// literals and must not be freed.
const char* RecombModelName(ERecombModel recomb)
{
    return recomb == eCrossover ? "crossover" : "gc";
}
