// The run driver: from the filled option table to the printed result. It
// reads the table and the reads, sets the process-wide settings, builds the
// model, handles the spectrum-distribution file and then estimates rho by
// the simplex or prints the refined likelihood grid.
#include "cli/run_driver.hpp"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iostream>
#include <limits>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli/block_outputs.hpp"
#include "cli/data_checks.hpp"
#include "cli/fs_dist_file.hpp"
#include "cli/input_file.hpp"
#include "cli/progress.hpp"
#include "cli/result_writer.hpp"
#include "common/gz_input_stream.hpp"
#include "common/parallel.hpp"
#include "common/params.hpp"
#include "common/settings.hpp"
#include "data/assembly_xml.hpp"
#include "data/assm_ci.hpp"
#include "estimate/find_mle.hpp"
#include "estimate/grid_refine.hpp"
#include "freqspec/freqspec.hpp"
#include "model/nuvex_model.hpp"
#include "twolocus/table_check.hpp"

namespace {

const double kStartRho = 0.001;
const double kGrowthRate = 0;
const double kTractLength = 500;  // mean gene-conversion tract length, whole run
const double kThetaTolerance = 1e-05;
const double kRhoTolerance = 1e-4;
// Smallest -small accepted. The error patterns of a pair kept above the
// cut-off grow combinatorially as it falls (400 positions at depth 10: 1.4 s
// at 1e-4, 9 s at 1e-16, no end at 0); below 1e-10 the patterns left out no
// longer change the estimate.
const double kMinSmallProb = 1e-10;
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
        if (!(theta > 0 && theta < 1))
            throw std::runtime_error("Invalid theta (" + s_Value(options, "theta") +
                                     "): it must lie between 0 and 1");
        return theta;
    }
    if (!probs.HasTheta())
        throw std::runtime_error("The likelihood table '" + s_Value(options, "lk") +
                                 "' records no theta: give one with -theta");
    return probs.GetTheta();
}

// The closing count of the pairs dropped as deeper than the table, beside the
// depth warning written when the first one was dropped.
void s_ReportDepthDrops(const CNUVEXmodel::SDepthDrops& drops, unsigned tableDepth)
{
    if (drops.m_TooDeep == 0)
        return;
    std::cerr << "Warning: " << drops.m_TooDeep << " of " << drops.m_Pairs
              << " site pairs were dropped as deeper than the likelihood table (" << tableDepth
              << " chromosomes); the deepest pair covers " << drops.m_Deepest
              << " chromosomes." << std::endl;
}

std::string s_Format(double x)
{
    std::ostringstream text;
    text << x;
    return text.str();
}

// The neutral spectrum model admits theta up to 1 / a_30; a search started
// above it could never evaluate its first point.
void s_RequireSpectrumTheta(double theta)
{
    CFSNeutral spectrum;
    spectrum.SetParam(0) = theta;
    if (!spectrum.HasBadParams())
        return;
    double top = 0;
    for (int i = 1; i <= 30; ++i)
        top += 1.0 / i;
    throw std::runtime_error("The theta search of -joint-est cannot start from theta " +
                             s_Format(theta) + ": the neutral spectrum model admits theta up to " +
                             s_Format(1 / top) + "; give a smaller -theta");
}

// The settings that decide which pairs a walk keeps, in the form recorded in
// curve files (region jobs combine only when these agree).
std::string s_PairSettings(uint32_t minDist, const SModelSettings& settings, int badQ)
{
    std::ostringstream text;
    text.precision(17);
    text << "mindist=" << minDist << " small=" << settings.m_SmallProb
         << " maxbad=" << settings.m_MaxBad << " bad-q=" << badQ
         << " site-incr=" << settings.m_SiteIncr << " trust-obs=" << (settings.m_TrustObs ? 1 : 0);
    return text.str();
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
    CResultWriter writer(std::cout, CResultWriter::ParseFormat(s_Value(options, "out-format")));
    SClearProgress clearProgress;
    CProgress& progress = CProgress::ForStderr();

    const std::string& lkName = s_Value(options, "lk");
    {
        // The plain open gives the messages for a missing, directory or empty file.
        std::ifstream probe;
        OpenInputFile(lkName, probe);
    }
    CGzInputStream lk(lkName);  // plain, gzip or bgzip
    if (!lk.good())
        throw std::runtime_error("Cannot open input file '" + lkName + "'");

    const ERecombModel recomb = s_RecombModel(s_Value(options, "model"));
    const int minDist = s_PositiveInt(options, "mindist", "minimum distance");

    progress.Note("reading the likelihood table " + lkName);
    std::unique_ptr<CNUVEXmodel> model =
        std::make_unique<CNUVEXmodel>(lk, recomb, static_cast<uint32_t>(minDist));

    SModelSettings settings;
    ConvertValue(s_Value(options, "small"), settings.m_SmallProb);
    if (!(settings.m_SmallProb >= kMinSmallProb))
        throw std::runtime_error("Invalid probability cut-off (-small " + s_Value(options, "small") +
                                 "): it must be at least " + s_Format(kMinSmallProb));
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
    try {
        CheckTable(model->GetProbs());
    } catch (const std::runtime_error& e) {
        throw std::runtime_error("Invalid likelihood table '" + lkName + "': " + e.what());
    }
    CBlockOutputs blockOutputs(options);
    if (blockOutputs.HasFirstStop())
        model->SetFirstStop(blockOutputs.GetFirstStop());
    // In tsv form the interval is two more columns of the result row.
    const bool tsv = writer.GetFormat() == CResultWriter::eTsv;
    if (tsv && blockOutputs.HasInterval()) {
        writer.AddColumn("ci_low");
        writer.AddColumn("ci_high");
    }

    const std::string& inName = s_Value(options, "i");
    std::ifstream inFile;
    if (inName != "-")
        OpenInputFile(inName, inFile);
    else
        RequireNonEmpty(std::cin, "The XML input on standard input");
    std::istream& in = inName == "-" ? std::cin : inFile;

    int stop = -1;
    int start = -1;
    if (IsGiven(options, "stop"))
        stop = s_ToInt(options, "stop");
    if (IsGiven(options, "start"))
        start = s_ToInt(options, "start");

    progress.Note("reading the reads from " + (inName == "-" ? "standard input" : inName));
    LoadAssembly(model->GetAssm(), in, DtdSearchDirs(inName));
    auto window = std::make_unique<CAssm_CI>(model->GetAssm(), start, stop);
    window->SetCallFilter(badQ, settings.m_MaxBad);
    model->SetCI(std::move(window));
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

    SDataCheckSettings checks;
    checks.m_MinDist = static_cast<uint32_t>(minDist);
    checks.m_SiteIncr = settings.m_SiteIncr;
    checks.m_TrustObs = IsGiven(options, "trust-obs");
    checks.m_SmallProb = settings.m_SmallProb;
    progress.Note("looking for site pairs");
    if (blockOutputs.HasFirstStop())
        checks.m_FirstStop = blockOutputs.GetFirstStop();
    // A region job may hold no pair at all: its curve file then lists no
    // block, and the combining step judges the contig as a whole.
    if (!blockOutputs.WritesCurves())
        RequireSitePair(*model, checks);
    RequireRhoReach(*model, params, checks.m_MinDist, lkName);

    if (IsGiven(options, "joint-est")) {
        s_RequireSpectrumTheta(params[0]);
        model->SetFSModelName("neutral");
        CNotingModel noting(*model, progress, "estimating theta", 0, "theta");
        CFindMLE mle(noting, params, {0}, kThetaTolerance);
        if (!mle.HasEstimate())
            throw std::runtime_error("The theta search could not start from theta " +
                                     s_Format(params[0]) +
                                     ": the spectrum likelihood is not finite there");
        params[0] = mle.GetParams()[0];
    }

    // Block curves of the surface pass, for the interval, the windows and the
    // curve file; the default run makes one extra pass for them.
    SCurveSet blockSet;
    blockSet.m_Curves.m_BlockLen = blockOutputs.GetBlockLen();
    std::vector<SGridRow> rows;
    const auto surfacePass = [&] {
        if (blockOutputs.Wanted()) {
            progress.Note("computing the likelihood surface and its block curves in one pass");
            model->LikelihoodGridBlocks(params, rows, blockSet.m_Curves);
        } else {
            CNotingModel noting(*model, progress, "computing the likelihood surface", 1, "rho");
            noting.LikelihoodGrid(params, rows);
        }
        progress.Clear();
    };
    const bool surface = IsGiven(options, "surface");
    const bool gridout = surface && IsGiven(options, "gridout");
    CParams result;
    if (surface) {
        surfacePass();
        if (!tsv) {
            result = RefineGrid(rows, gridout, std::cout, std::cerr);
        } else {
            std::ostringstream textLines;  // the text form, replaced by the table
            result = RefineGrid(rows, false, textLines, std::cerr);
        }
    } else {
        model->SetFSModelName("");
        CNotingModel noting(*model, progress, "estimating rho", 1, "rho",
                            "(collecting the site pairs)");
        CFindMLE mle(noting, params, {1}, kRhoTolerance);
        if (!mle.HasEstimate())
            throw std::runtime_error("The rho search could not start from rho " +
                                     s_Format(params[1]) +
                                     ": the composite likelihood is not finite there");
        result = mle.GetParams();
        // Still rising at the top of everything tried: no finite estimate.
        if (result[1] == mle.GetHighestTried()[1])
            result[1] = std::numeric_limits<double>::infinity();
        progress.Clear();
        if (!tsv)
            writer.WriteResult(result);
        if (blockOutputs.Wanted())
            surfacePass();
    }
    // The first sites analysed: the window, up to -first-stop.
    const CAssm_CI& iter = model->GetCI();
    uint32_t lastSite = iter.GetStop();
    if (blockOutputs.HasFirstStop())
        lastSite = std::min(lastSite, blockOutputs.GetFirstStop());
    const bool hasSites = lastSite >= iter.GetStart();
    if (blockOutputs.Wanted()) {
        blockSet.m_Model = s_Value(options, "model");
        blockSet.m_Theta = params[0];
        blockSet.m_Tract = params[3];
        blockSet.m_PairSettings =
            s_PairSettings(static_cast<uint32_t>(minDist), settings, badQ);
        blockSet.m_Table = lkName;
        for (unsigned int i = 0; i < CNUVEXmodel::kGridSize; ++i)
            blockSet.m_GridRho.push_back(CNUVEXmodel::GridRho(i));
        blockSet.m_GridPoints = rows.size();
        if (hasSites)
            blockSet.m_Covered.emplace_back(BlockIndex(iter.GetStart(), blockSet.m_Curves.m_BlockLen),
                                            BlockIndex(lastSite, blockSet.m_Curves.m_BlockLen));
    }
    if (tsv) {
        std::vector<double> extra;
        if (blockOutputs.HasInterval()) {
            const SRhoInterval ci = blockOutputs.Interval(blockSet, std::cerr);
            extra = {ci.m_Low, ci.m_High};
        }
        writer.WriteResult(result, extra, gridout ? &rows : nullptr);
    }
    if (blockOutputs.Wanted())
        blockOutputs.Write(blockSet, hasSites, iter.GetStart(), lastSite, std::cout, std::cerr, !tsv);
    s_ReportDepthDrops(model->GetDepthDrops(surface), model->GetProbs().GetMaxDepth());
    return 0;
}
