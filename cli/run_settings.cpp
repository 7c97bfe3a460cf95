// Conversion and checking of the run's options, in the order the run uses
// them, so that the first bad value is the one a user has always been shown.
#include "cli/run_settings.hpp"

#include <sstream>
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

const std::string& s_Text(const TOptionMap& options, const std::string& name)
{
    return options.at(name).m_Value;
}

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
    if (value < min)
        throw std::runtime_error("Invalid " + what + " (-" + name + " " + s_Text(options, name) +
                                 "): it must be at least " + std::to_string(min));
    return value;
}

std::optional<std::string> s_OptionalText(const TOptionMap& options, const std::string& name)
{
    if (!IsGiven(options, name))
        return std::nullopt;
    return s_Text(options, name);
}

ERecombModel s_RecombModel(const std::string& value)
{
    if (value == "gc")
        return eGeneConversion;
    if (value == "crossover")
        return eCrossover;
    throw std::runtime_error("Unknown recombination model parameter (" + value + ")");
}

// -small ... -mem-budget and -theta.
void s_ReadModelSettings(const TOptionMap& options, SRunSettings& run)
{
    SModelSettings& model = run.m_Model;
    ConvertValue(s_Text(options, "small"), model.m_SmallProb);
    if (!(model.m_SmallProb >= kMinSmallProb)) {
        std::ostringstream least;
        least << kMinSmallProb;
        throw std::runtime_error("Invalid probability cut-off (-small " + s_Text(options, "small") +
                                 "): it must be at least " + least.str());
    }
    model.m_SiteIncr = static_cast<unsigned int>(s_IntAtLeast(options, "site-incr", 1, "site increment"));
    model.m_MaxBad = static_cast<unsigned int>(s_Int(options, "maxbad"));
    run.m_BadQ = s_Int(options, "bad-q");
    model.m_BadProbThreshold = BadProbThreshold(run.m_BadQ);
    if (IsGiven(options, "trust-obs")) {
        run.m_BadQ = 0;
        model.m_MaxBad = 0;
        model.m_TrustObs = true;
        model.m_BadProbThreshold = kTrustObsThreshold;
    }
    model.m_Threads = IsGiven(options, "threads")
                          ? static_cast<unsigned int>(
                                s_IntAtLeast(options, "threads", 1, "number of threads"))
                          : UsableCores();
    const int budgetMB = IsGiven(options, "mem-budget")
                             ? s_IntAtLeast(options, "mem-budget", 0, "memory budget")
                             : int(kDefaultMemBudgetMB);
    model.m_MemBudget = uint64_t(budgetMB) << 20;
    const std::string& deep = s_Text(options, "deep-pairs");
    if (deep != "split" && deep != "drop")
        throw std::runtime_error("Invalid -deep-pairs " + deep + ": it must be split or drop");
    model.m_SplitDeep = deep == "split";
    if (IsGiven(options, "group-size"))
        model.m_GroupSize =
            static_cast<unsigned int>(s_IntAtLeast(options, "group-size", 2, "group size"));
    ConvertValue(s_Text(options, "max-depth-ratio"), model.m_MaxDepthRatio);
    if (!(model.m_MaxDepthRatio == 0 || model.m_MaxDepthRatio >= 1))
        throw std::runtime_error("Invalid depth ratio (-max-depth-ratio " +
                                 s_Text(options, "max-depth-ratio") +
                                 "): it must be 0 (no limit) or at least 1");
    if (IsGiven(options, "theta")) {
        double theta;
        ConvertValue(s_Text(options, "theta"), theta);
        if (!(theta > 0 && theta < 1))
            throw std::runtime_error("Invalid theta (" + s_Text(options, "theta") +
                                     "): it must lie between 0 and 1");
        run.m_Theta = theta;
    }
}

// -ci ... -curves-out.
void s_ReadBlockSettings(const TOptionMap& options, SBlockSettings& blocks)
{
    blocks.m_Replicates = s_IntAtLeast(options, "ci", 0, "number of bootstrap replicates");
    const std::string method = s_Text(options, "ci-method");
    if (method != "block" && method != "model")
        throw std::runtime_error("Unknown interval method (-ci-method " + method +
                                 "): expected block or model");
    blocks.m_Method = method == "model" ? eCiModel : eCiBlock;
    if (blocks.m_Method == eCiModel && blocks.m_Replicates == 0)
        throw std::runtime_error("-ci-method model needs -ci (the number of simulated samples)");
    if (blocks.m_Method == eCiModel && IsGiven(options, "windows"))
        throw std::runtime_error("-ci-method model gives the interval of the whole window; the "
                                 "window table's intervals come from the block bootstrap: use "
                                 "-ci-method block with -windows");
    blocks.m_BlockLen = s_IntAtLeast(options, "ci-block", 1, "block length");
    blocks.m_BlockLenGiven = options.at("ci-block").m_OnCommandLine;
    blocks.m_Seed = s_IntAtLeast(options, "seed", 0, "seed");
    if (IsGiven(options, "windows")) {
        blocks.m_WindowLen = s_IntAtLeast(options, "windows", 1, "window length");
        blocks.m_WindowStep = IsGiven(options, "window-step")
                                  ? s_IntAtLeast(options, "window-step", 1, "window step")
                                  : blocks.m_WindowLen;
        if (blocks.m_WindowLen % blocks.m_BlockLen != 0 ||
            blocks.m_WindowStep % blocks.m_BlockLen != 0)
            throw std::runtime_error(
                "Invalid windows (-windows " + std::to_string(blocks.m_WindowLen) +
                ", -window-step " + std::to_string(blocks.m_WindowStep) +
                "): the length and the step must be multiples of the block length (-ci-block " +
                std::to_string(blocks.m_BlockLen) + ")");
    } else if (IsGiven(options, "window-step")) {
        throw std::runtime_error("-window-step needs -windows");
    }
    if (IsGiven(options, "first-stop"))
        blocks.m_FirstStop = s_IntAtLeast(options, "first-stop", 0, "first-site stop");
    blocks.m_CurvesOut = s_OptionalText(options, "curves-out");
}

}  // namespace

void SRunSettings::Require(ERunStage stage) const
{
    if (m_Error && m_ErrorStage <= stage)
        std::rethrow_exception(m_Error);
}

SRunSettings ReadRunSettings(const TOptionMap& options)
{
    SRunSettings run;
    run.m_Version = IsGiven(options, "version");
    run.m_FsSave = s_OptionalText(options, "fs-save");
    run.m_FsLoad = s_OptionalText(options, "fs-load");
    run.m_JointEst = IsGiven(options, "joint-est");
    run.m_Surface = IsGiven(options, "surface");
    run.m_GridOut = run.m_Surface && IsGiven(options, "gridout");
    ERunStage stage = eStageStart;
    try {
        run.m_OutFormat = CResultWriter::ParseFormat(s_Text(options, "out-format"));
        run.m_TableName = s_Text(options, "lk");
        run.m_ReadsName = s_Text(options, "i");
        stage = eStageTableOpened;
        run.m_Recomb = s_RecombModel(s_Text(options, "model"));
        run.m_MinDist = static_cast<uint32_t>(s_IntAtLeast(options, "mindist", 1, "minimum distance"));
        stage = eStageTableRead;
        s_ReadModelSettings(options, run);
        stage = eStageTableChecked;
        s_ReadBlockSettings(options, run.m_Blocks);
        stage = eStageReadsOpened;
        if (IsGiven(options, "stop"))
            run.m_Stop = s_Int(options, "stop");
        if (IsGiven(options, "start"))
            run.m_Start = s_Int(options, "start");
    } catch (...) {
        run.m_Error = std::current_exception();
        run.m_ErrorStage = stage;
    }
    return run;
}

const char* RecombModelName(ERecombModel recomb)
{
    return recomb == eCrossover ? "crossover" : "gc";
}
