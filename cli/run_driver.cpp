// The run driver: from the filled option table to the printed result. It
// reads the table and the reads, sets the process-wide settings, builds the
// model, handles the spectrum-distribution file and then estimates rho by
// the simplex or prints the refined likelihood grid.
#include "cli/run_driver.hpp"

#include <cmath>
#include <fstream>
#include <iostream>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli/fs_dist_file.hpp"
#include "cli/progress.hpp"
#include "common/parallel.hpp"
#include "common/params.hpp"
#include "common/settings.hpp"
#include "data/assembly_xml.hpp"
#include "data/assm_ci.hpp"
#include "estimate/find_mle.hpp"
#include "estimate/grid_refine.hpp"
#include "model/nuvex_model.hpp"

namespace {

const double kStartRho = 0.001;
const double kGrowthRate = 0;
const double kTractLength = 500;  // mean gene-conversion tract length, whole run
const double kThetaTolerance = 1e-05;
const double kRhoTolerance = 1e-4;
// The bad-call threshold under -trust-obs: above every error probability.
const double kTrustObsThreshold = 1.000001;

const std::string& s_Value(const TOptionMap& options, const std::string& name)
{
    return options.at(name).m_Value;
}

int s_ToInt(const TOptionMap& options, const std::string& name)
{
    int value;
    return ConvertValue(s_Value(options, name), value);
}

// An integer option that must be at least 1.
int s_PositiveInt(const TOptionMap& options, const std::string& name, const std::string& what)
{
    const int value = s_ToInt(options, name);
    if (value < 1)
        throw std::runtime_error("Invalid " + what + " (-" + name + " " +
                                 s_Value(options, name) + "): it must be at least 1");
    return value;
}

ERecombModel s_RecombModel(const std::string& value)
{
    if (value == "gc")
        return eGeneConversion;
    if (value == "crossover")
        return eCrossover;
    throw std::runtime_error("Unknown recombination model parameter (" + value + ")");
}

double s_StartTheta(const TOptionMap& options, const C2LocusProbs& probs)
{
    if (IsGiven(options, "theta")) {
        double theta;
        ConvertValue(s_Value(options, "theta"), theta);
        if (!(theta >= 0 && theta <= 1))
            throw std::runtime_error("Invalid theta (" + s_Value(options, "theta") +
                                     "): it must lie between 0 and 1");
        return theta;
    }
    if (!probs.HasTheta())
        throw std::runtime_error("The likelihood table '" + s_Value(options, "lk") +
                                 "' records no theta: give one with -theta");
    return probs.GetTheta();
}

// Clears the progress note however the run ends, so that the entry point's
// messages start on a clean line.
struct SClearProgress {
    ~SClearProgress() { CProgress::ForStderr().Clear(); }
};

}  // namespace

int RunDriver(const TOptionMap& options)
{
    if (IsGiven(options, "version")) {
        std::cout << "NUVEX Version 2.0.3-r" << "358" << std::endl;
        return 0;
    }
    SClearProgress clearProgress;
    CProgress& progress = CProgress::ForStderr();

    const std::string& lkName = s_Value(options, "lk");
    std::ifstream lk(lkName);
    if (!lk.good())
        throw std::runtime_error("Cannot open input file '" + lkName + "'");

    const ERecombModel recomb = s_RecombModel(s_Value(options, "model"));
    const int minDist = s_PositiveInt(options, "mindist", "minimum distance");

    progress.Note("reading the likelihood table " + lkName);
    std::unique_ptr<CNUVEXmodel> model =
        std::make_unique<CNUVEXmodel>(lk, recomb, static_cast<uint32_t>(minDist));

    SModelSettings settings;
    ConvertValue(s_Value(options, "small"), settings.m_SmallProb);
    settings.m_SiteIncr =
        static_cast<unsigned int>(s_PositiveInt(options, "site-incr", "site increment"));
    settings.m_MaxBad = static_cast<unsigned int>(s_ToInt(options, "maxbad"));
    int badQ = s_ToInt(options, "bad-q");
    settings.m_BadProbThreshold = BadProbThreshold(badQ);
    if (IsGiven(options, "trust-obs")) {
        badQ = 0;
        settings.m_MaxBad = 0;
        settings.m_TrustObs = true;
        settings.m_BadProbThreshold = kTrustObsThreshold;
    }
    settings.m_Threads = IsGiven(options, "threads")
                             ? static_cast<unsigned int>(s_PositiveInt(options, "threads", "number of threads"))
                             : UsableCores();
    const int budgetMB =
        IsGiven(options, "mem-budget") ? s_ToInt(options, "mem-budget") : int(kDefaultMemBudgetMB);
    if (budgetMB < 0)
        throw std::runtime_error("Invalid memory budget (-mem-budget " + s_Value(options, "mem-budget") +
                                 "): it must be at least 0");
    settings.m_MemBudget = uint64_t(budgetMB) << 20;
    model->SetSettings(settings);

    CParams params = {s_StartTheta(options, model->GetProbs()), kStartRho, kGrowthRate,
                      kTractLength};

    const std::string& inName = s_Value(options, "i");
    std::ifstream inFile;
    if (inName != "-") {
        inFile.open(inName);
        if (!inFile.good())
            throw std::runtime_error("Cannot open input file '" + inName + "'");
    }
    std::istream& in = inName == "-" ? std::cin : inFile;

    int stop = -1;
    int start = -1;
    if (IsGiven(options, "stop"))
        stop = s_ToInt(options, "stop");
    if (IsGiven(options, "start"))
        start = s_ToInt(options, "start");

    progress.Note("reading the reads from " + (inName == "-" ? "standard input" : inName));
    LoadAssembly(model->GetAssm(), in);
    auto iter = std::make_unique<CAssm_CI>(model->GetAssm(), start, stop);
    iter->SetCallFilter(badQ, settings.m_MaxBad);
    model->SetCI(std::move(iter));
    if (inFile.is_open())
        inFile.close();

    if (IsGiven(options, "fs-save")) {
        progress.Note("saving the spectrum distributions to " + s_Value(options, "fs-save"));
        SaveFSDist(*model, s_Value(options, "fs-save"));
    }
    if (IsGiven(options, "fs-load")) {
        progress.Note("loading the spectrum distributions from " + s_Value(options, "fs-load"));
        LoadFSDist(*model, s_Value(options, "fs-load"));
    }

    if (IsGiven(options, "joint-est")) {
        model->SetFSModelName("neutral");
        CNotingModel noting(*model, progress, "estimating theta", 0, "theta");
        CFindMLE mle(noting, params, {0}, kThetaTolerance);
        params[0] = mle.GetParams()[0];
    }

    if (IsGiven(options, "surface")) {
        std::vector<SGridRow> rows;
        CNotingModel noting(*model, progress, "computing the likelihood surface", 1, "rho");
        noting.LikelihoodGrid(params, rows);
        progress.Clear();
        RefineGrid(rows, IsGiven(options, "gridout"), std::cout, std::cerr);
    } else {
        model->SetFSModelName("");
        CNotingModel noting(*model, progress, "estimating rho", 1, "rho",
                            "(collecting the site pairs)");
        CFindMLE mle(noting, params, {1}, kRhoTolerance);
        CParams result = mle.GetParams();
        // Still rising at the top of everything tried: no finite estimate.
        if (result[1] == mle.GetHighestTried()[1])
            result[1] = std::numeric_limits<double>::infinity();
        progress.Clear();
        PrintParams(std::cout, result);
        std::cout << '\n';
    }
    return 0;
}
