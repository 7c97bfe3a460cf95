// The run driver: from the run settings to the printed result. It reads the
// table and the reads, reporting each bad option value at its stage of the
// run, hands the model its settings, handles the spectrum-distribution file
// and then estimates rho by the simplex or prints the refined likelihood grid.
#include "cli/run_driver.hpp"

#include <algorithm>
#include <fstream>
#include <iostream>
#include <limits>
#include <memory>
#include <optional>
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
#include "common/params.hpp"
#include "data/assembly_xml.hpp"
#include "data/assm_ci.hpp"
#include "estimate/block_bootstrap.hpp"
#include "estimate/find_mle.hpp"
#include "estimate/grid_refine.hpp"
#include "freqspec/freqspec.hpp"
#include "model/depth_filter.hpp"
#include "model/nuvex_model.hpp"
#include "model/pair_walk.hpp"
#include "twolocus/table_check.hpp"

namespace {

const double kStartRho = 0.001;
const double kGrowthRate = 0;
const double kTractLength = 500;  // mean gene-conversion tract length, whole run
const double kThetaTolerance = 1e-05;
const double kRhoTolerance = 1e-4;

// The starting theta: -theta, else the table's. Throws std::runtime_error
// when neither gives one.
double s_StartTheta(const SRunSettings& run, const C2LocusProbs& probs)
{
    if (run.m_Theta)
        return *run.m_Theta;
    if (!probs.HasTheta())
        throw std::runtime_error("The likelihood table '" + run.m_TableName +
                                 "' records no theta: give one with -theta");
    return probs.GetTheta();
}

// The closing count of the pairs dropped as deeper than the table, beside the
// depth warning written when the first one was dropped, and of the pairs
// split into groups.
void s_ReportDepthDrops(const CNUVEXmodel::SDepthDrops& drops, unsigned tableDepth,
                        const SPairWalkParams& walk)
{
    if (drops.m_Split != 0)
        std::cerr << "Note: " << drops.m_Split << " of " << drops.m_Pairs
                  << " site pairs were deeper than " << walk.m_MaxDepth
                  << " chromosomes and were split into " << drops.m_Groups
                  << " groups of at most " << walk.m_GroupSize << "; the deepest pair covers "
                  << drops.m_Deepest << " chromosomes." << std::endl;
    if (drops.m_TooDeep == 0)
        return;
    std::cerr << "Warning: " << drops.m_TooDeep << " of " << drops.m_Pairs
              << " site pairs were dropped as deeper than the likelihood table (" << tableDepth
              << " chromosomes); the deepest pair covers " << drops.m_Deepest
              << " chromosomes." << std::endl;
}

// The positions the abnormal-depth filter left out, when there are any.
void s_ReportDepthFilter(const SDepthFilter& filter, double ratio)
{
    if (filter.m_LeftOut == 0)
        return;
    std::cerr << "Note: " << filter.m_LeftOut << " of " << filter.m_Covered
              << " covered positions hold more than " << ratio
              << " times the window's median depth (" << filter.m_Median
              << " calls) and were left out." << std::endl;
}

std::string s_Format(double x)
{
    std::ostringstream text;
    text << x;
    return text.str();
}

// The neutral spectrum model admits theta up to 1 / a_n for the deepest
// column (n at least 30); a search started above it could never evaluate its
// first point.
void s_RequireSpectrumTheta(double theta, unsigned int depth)
{
    CFSNeutral spectrum;
    spectrum.SetParam(0) = theta;
    spectrum.SetMaxDepth(depth);
    if (!spectrum.HasBadParams())
        return;
    throw std::runtime_error("The theta search of -joint-est cannot start from theta " +
                             s_Format(theta) + ": the neutral spectrum model admits theta up to " +
                             s_Format(spectrum.MaxTheta()) + "; give a smaller -theta");
}

// The settings that decide which pairs a walk keeps, in the form recorded in
// curve files (region jobs combine only when these agree).
std::string s_PairSettings(const SRunSettings& run)
{
    const SModelSettings& settings = run.m_Model;
    std::ostringstream text;
    text.precision(17);
    text << "mindist=" << run.m_MinDist << " small=" << settings.m_SmallProb
         << " maxbad=" << settings.m_MaxBad << " bad-q=" << run.m_BadQ
         << " site-incr=" << settings.m_SiteIncr << " trust-obs=" << (settings.m_TrustObs ? 1 : 0);
    // The deep-data settings only where they differ from the defaults, so
    // that the curve files of ordinary runs stay as they were.
    if (!settings.m_SplitDeep)
        text << " deep-pairs=drop";
    if (settings.m_GroupSize != 0)
        text << " group-size=" << settings.m_GroupSize;
    if (settings.m_MaxDepthRatio != 0)
        text << " max-depth-ratio=" << settings.m_MaxDepthRatio;
    return text.str();
}

// Clears the progress note however the run ends, so that the entry point's
// messages start on a clean line.
struct SClearProgress {
    ~SClearProgress() { CProgress::ForStderr().Clear(); }
};

}  // namespace

int RunDriver(const SRunSettings& run)
{
    if (run.m_Version) {
        std::cout << "NUVEX Version 2.0.3-r" << "358" << std::endl;
        return 0;
    }
    run.Require(eStageStart);
    CResultWriter writer(std::cout, run.m_OutFormat);
    SClearProgress clearProgress;
    CProgress& progress = CProgress::ForStderr();

    const std::string& lkName = run.m_TableName;
    {
        // The plain open gives the messages for a missing, directory or empty file.
        std::ifstream probe;
        OpenInputFile(lkName, probe);
    }
    CGzInputStream lk(lkName);  // plain, gzip or bgzip
    if (!lk.good())
        throw std::runtime_error("Cannot open input file '" + lkName + "'");

    run.Require(eStageTableOpened);
    progress.Note("reading the likelihood table " + lkName);
    std::unique_ptr<CNUVEXmodel> model =
        std::make_unique<CNUVEXmodel>(lk, run.m_Recomb, run.m_MinDist);

    run.Require(eStageTableRead);
    model->SetSettings(run.m_Model);

    CParams params = {s_StartTheta(run, model->GetProbs()), kStartRho, kGrowthRate, kTractLength};
    try {
        CheckTable(model->GetProbs());
    } catch (const std::runtime_error& e) {
        throw std::runtime_error("Invalid likelihood table '" + lkName + "': " + e.what());
    }
    const unsigned tableDepth = model->GetProbs().GetMaxDepth();
    if (run.m_Model.m_GroupSize > tableDepth)
        throw std::runtime_error("Invalid group size (-group-size " +
                                 std::to_string(run.m_Model.m_GroupSize) +
                                 "): it must be at most the table's depth (" +
                                 std::to_string(tableDepth) + " chromosomes)");
    run.Require(eStageTableChecked);
    CBlockOutputs blockOutputs(run.m_Blocks);
    const std::optional<uint32_t>& firstStop = run.m_Blocks.m_FirstStop;
    if (firstStop)
        model->SetFirstStop(*firstStop);
    // In tsv form the interval is two more columns of the result row.
    const bool tsv = writer.GetFormat() == CResultWriter::eTsv;
    if (tsv && blockOutputs.HasInterval()) {
        writer.AddColumn("ci_low");
        writer.AddColumn("ci_high");
    }

    const std::string& inName = run.m_ReadsName;
    std::ifstream inFile;
    if (inName != "-")
        OpenInputFile(inName, inFile);
    else
        RequireNonEmpty(std::cin, "The XML input on standard input");
    std::istream& in = inName == "-" ? std::cin : inFile;

    run.Require(eStageReadsOpened);
    progress.Note("reading the reads from " + (inName == "-" ? "standard input" : inName));
    LoadAssembly(model->GetAssm(), in, DtdSearchDirs(inName));
    auto window = std::make_unique<CAssm_CI>(model->GetAssm(), run.m_Start, run.m_Stop);
    window->SetCallFilter(run.m_BadQ, run.m_Model.m_MaxBad);
    model->SetCI(std::move(window));
    SDepthFilter depthFilter;
    if (run.m_Model.m_MaxDepthRatio > 0)
        depthFilter = MarkOverCovered(model->GetCI(), run.m_Model.m_MaxDepthRatio);
    if (inFile.is_open())
        inFile.close();

    if (run.m_FsSave) {
        progress.Note("saving the spectrum distributions to " + *run.m_FsSave);
        SaveFSDist(*model, *run.m_FsSave);
    }
    if (run.m_FsLoad) {
        progress.Note("loading the spectrum distributions from " + *run.m_FsLoad);
        LoadFSDist(*model, *run.m_FsLoad);
    }

    progress.Note("looking for site pairs");
    // A region job may hold no pair at all: its curve file then lists no
    // block, and the combining step judges the contig as a whole.
    if (!blockOutputs.WritesCurves())
        RequireSitePair(*model, run);
    RequireRhoReach(*model, params, run.m_MinDist, lkName);

    if (run.m_JointEst) {
        s_RequireSpectrumTheta(params[0], model->SpectrumDepth());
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
    // Without -ci-block, a bootstrap of the whole window picks its block
    // length from the window; windows and curve files keep the fixed default,
    // which other runs and regions must share.
    // The first sites analysed: the window, up to -first-stop.
    const CAssm_CI& iter = model->GetCI();
    uint32_t lastSite = iter.GetStop();
    if (firstStop)
        lastSite = std::min(lastSite, *firstStop);
    const bool hasSites = lastSite >= iter.GetStart();
    const bool chooseBlocks = blockOutputs.HasInterval() && !run.m_Blocks.m_BlockLenGiven &&
                              run.m_Blocks.m_WindowLen == 0 && !run.m_Blocks.m_CurvesOut &&
                              hasSites;
    if (chooseBlocks)
        blockOutputs.SetBlockLen(
            ChooseBlockLength(uint64_t(lastSite) - iter.GetStart() + 1,
                              MedianChrSpan(model->GetAssm(), iter.GetStart(), iter.GetStop())));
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
    const bool surface = run.m_Surface;
    const bool gridout = run.m_GridOut;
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
    if (blockOutputs.Wanted()) {
        blockSet.m_Model = RecombModelName(run.m_Recomb);
        blockSet.m_Theta = params[0];
        blockSet.m_Tract = params[3];
        blockSet.m_PairSettings = s_PairSettings(run);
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
    std::vector<double> logLiks;
    for (const SGridRow& row : rows)
        logLiks.push_back(row.m_LogLik);
    if (PeaksAtLowestRho(logLiks))
        std::cerr << LowestRhoWarning(rows[0].m_Params[1]) << std::endl;
    if (chooseBlocks)
        std::cerr << "Note: the interval resamples blocks of " << blockOutputs.GetBlockLen()
                  << " positions, chosen from the window (-ci-block sets it)." << std::endl;
    s_ReportDepthFilter(depthFilter, run.m_Model.m_MaxDepthRatio);
    s_ReportDepthDrops(model->GetDepthDrops(surface), tableDepth, model->WalkParams());
    return 0;
}
