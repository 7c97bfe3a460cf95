// The run driver: from the run settings to the printed result. It reads the
// table and the reads, reporting each bad option value at its stage of the
// run, hands the model its settings, handles the spectrum-distribution file
// and then estimates rho by the simplex or prints the refined likelihood grid.
#include "cli/run_driver.hpp"

#include <algorithm>
#include <cmath>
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
#include "cli/overflow_dump.hpp"
#include "cli/progress.hpp"
#include "cli/result_writer.hpp"
#include "common/gz_input_stream.hpp"
#include "common/input_file.hpp"
#include "common/params.hpp"
#include "data/assembly_xml.hpp"
#include "data/assm_ci.hpp"
#include "data/fs_dist_file.hpp"
#include "estimate/block_bootstrap.hpp"
#include "estimate/curve_spline.hpp"
#include "estimate/find_mle.hpp"
#include "estimate/grid_refine.hpp"
#include "estimate/model_interval.hpp"
#include "estimate/sample_curves.hpp"
#include "freqspec/freqspec.hpp"
#include "model/depth_filter.hpp"
#include "model/nuvex_model.hpp"
#include "model/spectrum_likelihood.hpp"
#include "model/pair_walk.hpp"
#include "sim/layout_sim.hpp"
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
void s_ReportDepthDrops(const SDepthDrops& drops, unsigned tableDepth, const SPairWalkParams& walk)
{
    if (drops.m_Split != 0)
        std::cerr << "Note: " << drops.m_Split << " of " << drops.m_Pairs
                  << " site pairs were deeper than " << walk.m_MaxDepth
                  << " chromosomes and were split into " << drops.m_Groups << " groups of at most "
                  << walk.m_GroupSize << "; the deepest pair covers " << drops.m_Deepest
                  << " chromosomes." << std::endl;
    if (drops.m_TooDeep == 0)
        return;
    std::cerr << "Warning: " << drops.m_TooDeep << " of " << drops.m_Pairs
              << " site pairs were dropped as deeper than the likelihood table (" << tableDepth
              << " chromosomes); the deepest pair covers " << drops.m_Deepest << " chromosomes."
              << std::endl;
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
                             FormatNumber(theta) +
                             ": the neutral spectrum model admits theta up to " +
                             FormatNumber(spectrum.MaxTheta()) + "; give a smaller -theta");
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

// The simplex over parameter `field` from `params`; throws naming the
// parameter (`name`) and the `likelihood` when the search cannot start.
CFindMLE s_Search(CLikelihoodModel& searched, const SParams& params, TParamField field,
                  double tolerance, const std::string& name, const std::string& likelihood)
{
    CFindMLE mle(searched, params, {field}, tolerance);
    if (!mle.HasEstimate())
        throw std::runtime_error("The " + name + " search could not start from " + name + " " +
                                 FormatNumber(params.*field) + ": the " + likelihood +
                                 " is not finite there");
    return mle;
}

// Theta by the spectrum likelihood (-joint-est), searched from params' theta.
double s_SearchTheta(CLikelihoodModel& searched, const SParams& params)
{
    return s_Search(searched, params, &SParams::m_Theta, kThetaTolerance, "theta",
                    "spectrum likelihood")
        .GetParams()
        .m_Theta;
}

// Rho by the simplex over the composite likelihood, searched from params' rho;
// infinity when the likelihood still rises at the top of everything tried.
SParams s_SearchRho(CLikelihoodModel& searched, const SParams& params)
{
    const CFindMLE mle =
        s_Search(searched, params, &SParams::m_Rho, kRhoTolerance, "rho", "composite likelihood");
    SParams result = mle.GetParams();
    if (result.m_Rho == mle.GetHighestTried().m_Rho)
        result.m_Rho = std::numeric_limits<double>::infinity();
    return result;
}

// The log-likelihoods of grid rows in order, padded with NaN to `points`
// values when the rows are fewer.
std::vector<double> s_GridLogLiks(const std::vector<SGridRow>& rows, size_t points = 0)
{
    std::vector<double> values;
    for (const SGridRow& row : rows)
        values.push_back(row.m_LogLik);
    if (values.size() < points)
        values.resize(points, std::numeric_limits<double>::quiet_NaN());
    return values;
}

// The model's grid rows at `params`, with the surface pass's progress note.
std::vector<SGridRow> s_NotedGrid(CNUVEXmodel& model, const SParams& params, CProgress& progress)
{
    CNotingModel noting(model, progress, "computing the likelihood surface", &SParams::m_Rho,
                        "rho");
    std::vector<SGridRow> rows;
    noting.LikelihoodGrid(params, rows);
    progress.Clear();
    return rows;
}

// The rhos of the 50-point grid, increasing.
std::vector<double> s_GridRhos()
{
    std::vector<double> rhos;
    for (unsigned int i = 0; i < CNUVEXmodel::kGridSize; ++i)
        rhos.push_back(CNUVEXmodel::GridRho(i));
    return rhos;
}

// Samples simulated on the reads' own layout over the window, each put in
// the model in place of the reads (which it takes over) and checked as the
// run checked its reads. Sample i draws from stream i of -seed.
class CLayoutSamples {
public:
    CLayoutSamples(CNUVEXmodel& model, const SRunSettings& run, double theta)
        : m_Model(model),
          m_Run(run),
          m_Layout(std::move(model.GetAssm())),
          m_Sim(m_Layout, model.GetCI().GetStart(),
                std::max(model.GetCI().GetStart(),
                         std::min(model.GetCI().GetStop(), m_Layout.GetStop())))
    {
        m_Opts.m_Theta = theta;
        m_Opts.m_Model = run.m_Recomb == eCrossover ? eRecCrossover : eRecGeneConversion;
        m_Opts.m_TractLength = kTractLength;
    }

    /// Puts sample `sample`, simulated at `rho`, in the model.
    void Put(double rho, uint64_t sample)
    {
        m_Opts.m_Rho = rho;
        CSimRandom rng(m_Run.m_Blocks.m_Seed, sample);
        m_Model.GetAssm() = m_Sim.Draw(m_Opts, rng);
        auto window = std::make_unique<CAssm_CI>(m_Model.GetAssm(), m_Run.m_Start, m_Run.m_Stop);
        window->SetCallFilter(m_Run.m_BadQ, m_Run.m_Model.m_MaxBad);
        m_Model.SetCI(std::move(window));
    }
    /// The run's checks on the sample put last (`start`: the run's starting
    /// parameters); throws their errors.
    void Check(const SParams& start)
    {
        if (m_Run.m_Model.m_MaxDepthRatio > 0)
            MarkOverCovered(m_Model.GetCI(), m_Run.m_Model.m_MaxDepthRatio);
        RequireSitePair(m_Model, m_Run);
        RequireRhoReach(m_Model, start, m_Run.m_MinDist, m_Run.m_TableName);
    }

private:
    CNUVEXmodel& m_Model;
    const SRunSettings& m_Run;
    const CAssm m_Layout;
    const CLayoutSim m_Sim;
    SAncestryOptions m_Opts;
};

// Fails the run when most samples gave no `lacks` (an estimate, a curve),
// else notes those that gave none and what became of them (`fate`).
void s_NoteFailedSamples(uint64_t failed, uint64_t samples, const std::string& firstFailure,
                         const std::string& what, const std::string& lacks, const std::string& fate)
{
    if (failed * 2 > samples)
        throw std::runtime_error("The " + what + " failed: " + std::to_string(failed) + " of " +
                                 std::to_string(samples) + " simulated samples gave no " + lacks +
                                 " (" + firstFailure + ")");
    if (failed > 0)
        std::cerr << "Note: " << failed << " of " << samples << " simulated samples of the " << what
                  << " gave no " << lacks << " and " << fate << " (" << firstFailure << ")."
                  << std::endl;
}

// The model-based interval: samples simulated at the estimate (or, at the
// grid's lower end, at grid rhos) on the reads' own layout over the window.
// Each is re-estimated as the run estimated rho (the inversion's probes), or
// gives its ratio statistic at the rho it was simulated at from its grid
// curve. `start` is the run's starting parameters, `theta` the theta it
// used, `observed` the run's own log-likelihood at the grid rhos.
SModelInterval s_ModelInterval(CNUVEXmodel& model, const SRunSettings& run, const SParams& start,
                               double theta, double estimate, bool atLowerEdge,
                               const std::vector<double>& observed, CProgress& progress)
{
    CLayoutSamples samples(model, run, theta);
    const unsigned int replicates = run.m_Blocks.m_Replicates;
    const std::vector<double> gridRho = s_GridRhos();
    std::string firstFailure;
    const TModelSample sample = [&](double rho, uint64_t index, bool ratio) {
        progress.Note("model-based interval: sample " + std::to_string(index % replicates + 1) +
                      " of " + std::to_string(replicates) + " at rho " + FormatNumber(rho));
        samples.Put(rho, index);
        try {
            samples.Check(start);
            SParams params = start;
            if (run.m_JointEst) {
                CSpectrumLikelihood spectrum(model);
                params.m_Theta = s_SearchTheta(spectrum, params);
            }
            if (!ratio && !run.m_Surface)
                return s_SearchRho(model, params).m_Rho;
            std::vector<SGridRow> rows;
            model.LikelihoodGrid(params, rows);
            if (!ratio) {
                std::ostringstream ignored;
                return RefineGrid(rows, false, ignored, ignored).m_Rho;
            }
            const double value = CCurveSpline(gridRho, s_GridLogLiks(rows)).Ratio(rho);
            if (std::isnan(value) && firstFailure.empty())
                firstFailure = "its likelihood curve does not reach rho " + FormatNumber(rho);
            return value;
        } catch (const std::runtime_error& e) {
            if (firstFailure.empty())
                firstFailure = e.what();
            return std::numeric_limits<double>::quiet_NaN();
        }
    };
    const SModelInterval ci =
        ModelInterval(estimate, atLowerEdge, replicates, gridRho, observed, sample);
    progress.Clear();
    s_NoteFailedSamples(ci.m_Failed, ci.m_Samples, firstFailure, "model-based interval",
                        "estimate or curve", "were left out");
    return ci;
}

// -sample-curves: the reads' own grid curve and that of each of -ci samples
// simulated at the given rho on the reads' layout, at the run's theta, on
// standard output.
void s_WriteSampleCurves(CNUVEXmodel& model, const SRunSettings& run, const SParams& start,
                         CProgress& progress)
{
    const double rho = *run.m_SampleCurves;
    // An estimate never lies beyond the grid; a sample there would only
    // take long to simulate.
    const double largest = CNUVEXmodel::GridRho(CNUVEXmodel::kGridSize - 1);
    if (rho > largest)
        throw std::runtime_error(
            "Invalid rho of the simulated samples (-sample-curves " + FormatNumber(rho) +
            "): it must be at most the grid's largest rho (" + FormatNumber(largest) + ")");
    const unsigned int count = run.m_Blocks.m_Replicates;
    SSampleCurves curves;
    curves.m_Rho = rho;
    curves.m_Theta = start.m_Theta;
    curves.m_Model = RecombModelName(run.m_Recomb);
    curves.m_GridRho = s_GridRhos();
    // The contig's own curve first: the samples take over the reads.
    curves.m_Observed = s_GridLogLiks(s_NotedGrid(model, start, progress), curves.m_GridRho.size());
    CLayoutSamples samples(model, run, start.m_Theta);
    std::string firstFailure;
    uint64_t failed = 0;
    for (unsigned int sample = 0; sample < count; ++sample) {
        progress.Note("sample curves: sample " + std::to_string(sample + 1) + " of " +
                      std::to_string(count) + " at rho " + FormatNumber(rho));
        std::vector<double> values(curves.m_GridRho.size(),
                                   std::numeric_limits<double>::quiet_NaN());
        samples.Put(rho, sample);
        try {
            samples.Check(start);
            std::vector<SGridRow> rows;
            model.LikelihoodGrid(start, rows);
            values = s_GridLogLiks(rows, values.size());
        } catch (const std::runtime_error& e) {
            if (firstFailure.empty())
                firstFailure = e.what();
            ++failed;
        }
        curves.m_LogLik.push_back(std::move(values));
    }
    progress.Clear();
    s_NoteFailedSamples(failed, count, firstFailure, "sample curves", "curve", "are written as NA");
    WriteSampleCurves(std::cout, curves);
}

// Clears the progress note however the run ends, so that the entry point's
// messages start on a clean line.
struct SClearProgress {
    ~SClearProgress() { CProgress::ForStderr().Clear(); }
};

// The table, read and checked, and the run's starting parameters (theta from
// -theta or the table). Bad option values of the stages up to the checked
// table are reported at their points.
std::unique_ptr<CNUVEXmodel> s_LoadTable(const SRunSettings& run, CProgress& progress,
                                         SParams& start)
{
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
    auto model = std::make_unique<CNUVEXmodel>(lk, run.m_Recomb, run.m_MinDist);

    run.Require(eStageTableRead);
    model->SetSettings(run.m_Model);
    start = SParams();
    start.m_Theta = s_StartTheta(run, model->GetProbs());
    start.m_Rho = kStartRho;
    start.m_Growth = kGrowthRate;
    start.m_Tract = kTractLength;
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
    if (run.m_Blocks.m_FirstStop)
        model->SetFirstStop(*run.m_Blocks.m_FirstStop);
    return model;
}

// The reads (-i, "-" for standard input) into the model, with the column
// iterator over the window and the abnormal-depth filter; then the spectrum
// files of -fs-save and -fs-load.
SDepthFilter s_LoadReads(CNUVEXmodel& model, const SRunSettings& run, CProgress& progress)
{
    const std::string& inName = run.m_ReadsName;
    std::ifstream inFile;
    if (inName != "-")
        OpenInputFile(inName, inFile);
    else
        RequireNonEmpty(std::cin, "The XML input on standard input");
    std::istream& in = inName == "-" ? std::cin : inFile;

    run.Require(eStageReadsOpened);
    progress.Note("reading the reads from " + (inName == "-" ? "standard input" : inName));
    LoadAssembly(model.GetAssm(), in, DtdSearchDirs(inName));
    auto window = std::make_unique<CAssm_CI>(model.GetAssm(), run.m_Start, run.m_Stop);
    window->SetCallFilter(run.m_BadQ, run.m_Model.m_MaxBad);
    model.SetCI(std::move(window));
    SDepthFilter depthFilter;
    if (run.m_Model.m_MaxDepthRatio > 0)
        depthFilter = MarkOverCovered(model.GetCI(), run.m_Model.m_MaxDepthRatio);
    if (inFile.is_open())
        inFile.close();

    if (run.m_FsSave) {
        progress.Note("saving the spectrum distributions to " + *run.m_FsSave);
        SaveFSDist(model.GetCI(), *run.m_FsSave);
    }
    if (run.m_FsLoad) {
        progress.Note("loading the spectrum distributions from " + *run.m_FsLoad);
        LoadFSDist(model.GetCI(), *run.m_FsLoad);
    }
    return depthFilter;
}

// What the estimation of one run gives, for the report.
struct SRunResult {
    SParams m_Params;              ///< theta as used or estimated, then rho
    std::vector<SGridRow> m_Rows;  ///< the surface pass's grid (empty without one)
    SCurveSet m_Blocks;            ///< its block curves, when block outputs are wanted
    bool m_HasSites = false;       ///< the window holds first sites
    uint32_t m_FirstSite = 0, m_LastSite = 0;
    bool m_ChosenBlocks = false;  ///< the bootstrap's block length came from the window
    bool m_AtLowerEdge = false;   ///< the grid's likelihood peaks at its lowest rho
    SRhoInterval m_Ci;            ///< with -ci
    std::string m_CiMethod;       ///< "block", "model" or "model-inversion"
    SDepthDrops m_Drops;
};

// Rho by the run's method (the simplex, or the refined grid of -surface),
// with the surface pass's block curves when an interval, windows or a curve
// file want them; then the interval of -ci. `params` holds the theta used.
SRunResult s_EstimateRho(CNUVEXmodel& model, const SRunSettings& run, CBlockOutputs& blockOutputs,
                         const SParams& start, const SParams& params, CProgress& progress)
{
    SRunResult res;
    // Without -ci-block, a bootstrap of the whole window picks its block
    // length from the window; windows and curve files keep the fixed default,
    // which other runs and regions must share.
    // The first sites analysed: the window, up to -first-stop.
    const CAssm_CI& iter = model.GetCI();
    res.m_FirstSite = iter.GetStart();
    res.m_LastSite = iter.GetStop();
    if (run.m_Blocks.m_FirstStop)
        res.m_LastSite = std::min(res.m_LastSite, *run.m_Blocks.m_FirstStop);
    res.m_HasSites = res.m_LastSite >= res.m_FirstSite;
    res.m_ChosenBlocks = blockOutputs.HasInterval() && !run.m_Blocks.m_BlockLenGiven &&
                         run.m_Blocks.m_WindowLen == 0 && !run.m_Blocks.m_CurvesOut &&
                         res.m_HasSites;
    // The median stretch one chromosome's reads span: for the chosen block
    // length and the curve file.
    const uint32_t readSpan = res.m_ChosenBlocks || blockOutputs.Wanted()
                                  ? MedianChrSpan(model.GetAssm(), iter.GetStart(), iter.GetStop())
                                  : 0;
    if (res.m_ChosenBlocks)
        blockOutputs.SetBlockLen(
            ChooseBlockLength(uint64_t(res.m_LastSite) - res.m_FirstSite + 1, readSpan));
    SCurveSet& blockSet = res.m_Blocks;
    blockSet.m_Curves.m_BlockLen = blockOutputs.GetBlockLen();
    const auto surfacePass = [&] {
        if (blockOutputs.Wanted()) {
            progress.Note("computing the likelihood surface and its block curves in one pass");
            model.LikelihoodGridBlocks(params, res.m_Rows, blockSet.m_Curves);
            progress.Clear();
        } else {
            res.m_Rows = s_NotedGrid(model, params, progress);
        }
    };
    if (run.m_Surface) {
        surfacePass();
        res.m_Params = RefinedGridResult(res.m_Rows, std::cerr);
    } else {
        CNotingModel noting(model, progress, "estimating rho", &SParams::m_Rho, "rho",
                            "(collecting the site pairs)");
        res.m_Params = s_SearchRho(noting, params);
        progress.Clear();
        if (blockOutputs.Wanted())
            surfacePass();
    }
    if (blockOutputs.Wanted()) {
        blockSet.m_Model = RecombModelName(run.m_Recomb);
        blockSet.m_Theta = params.m_Theta;
        blockSet.m_Tract = params.m_Tract;
        blockSet.m_PairSettings = s_PairSettings(run);
        blockSet.m_Table = run.m_TableName;
        blockSet.m_ReadSpan = readSpan;
        blockSet.m_GridRho = s_GridRhos();
        blockSet.m_GridPoints = res.m_Rows.size();
        if (res.m_HasSites)
            blockSet.m_Covered.emplace_back(
                BlockIndex(res.m_FirstSite, blockSet.m_Curves.m_BlockLen),
                BlockIndex(res.m_LastSite, blockSet.m_Curves.m_BlockLen));
    }
    const std::vector<double> logLiks = s_GridLogLiks(res.m_Rows);
    res.m_AtLowerEdge = PeaksAtLowestRho(logLiks);
    // The model-based interval replaces the model's reads with simulated
    // samples: what the run's own data gave is kept first.
    res.m_Drops = model.GetDepthDrops(run.m_Surface);
    res.m_CiMethod = "block";
    if (run.m_Blocks.m_Replicates > 0 && run.m_Blocks.m_Method == eCiModel) {
        // The observed curve the interval is read from: the surface pass's,
        // or a grid pass made for it.
        const SModelInterval interval = s_ModelInterval(
            model, run, start, params.m_Theta, res.m_Params.m_Rho, res.m_AtLowerEdge,
            logLiks.empty() ? s_GridLogLiks(s_NotedGrid(model, params, progress)) : logLiks,
            progress);
        res.m_Ci = interval.m_Ci;
        res.m_CiMethod = ModelIntervalFormName(interval.m_Form);
    } else if (blockOutputs.HasInterval()) {
        res.m_Ci = blockOutputs.Interval(blockSet, std::cerr);
    }
    return res;
}

// The result on standard output: in text form the result line (with
// -surface -gridout the grid's "ll: " lines before it) and the "ci95:" line;
// in tsv form one table. Then the curve file and the window table.
void s_Report(const SRunSettings& run, const SRunResult& res, CBlockOutputs& blockOutputs)
{
    CResultWriter writer(std::cout, run.m_OutFormat);
    const bool interval = run.m_Blocks.m_Replicates > 0;
    if (writer.GetFormat() == CResultWriter::eTsv) {
        // The interval is three more columns of the result row.
        std::vector<double> extra;
        std::vector<std::string> texts;
        if (interval) {
            writer.AddColumn("ci_low");
            writer.AddColumn("ci_high");
            writer.AddTextColumn("ci_method");
            extra = {res.m_Ci.m_Low, res.m_Ci.m_High};
            texts = {res.m_CiMethod};
        }
        writer.WriteResult(res.m_Params, extra, run.m_GridOut ? &res.m_Rows : nullptr, texts);
    } else {
        if (run.m_Surface)
            WriteRefinedGrid(std::cout, res.m_Rows, run.m_GridOut, res.m_Params);
        else
            writer.WriteResult(res.m_Params);
        if (interval)
            WriteCiLine(std::cout, res.m_Ci, res.m_CiMethod);
    }
    if (blockOutputs.Wanted())
        blockOutputs.Write(res.m_Blocks, res.m_HasSites, res.m_FirstSite, res.m_LastSite, std::cout,
                           std::cerr, false);
}

// The closing notes and warnings on standard error.
void s_ReportNotes(const SRunSettings& run, const SRunResult& res, const SDepthFilter& filter,
                   const CBlockOutputs& blockOutputs, CNUVEXmodel& model)
{
    if (res.m_AtLowerEdge)
        std::cerr << LowestRhoWarning(res.m_Rows[0].m_Params.m_Rho) << std::endl;
    if (res.m_ChosenBlocks)
        std::cerr << "Note: the interval resamples blocks of " << blockOutputs.GetBlockLen()
                  << " positions, chosen from the window (-ci-block sets it)." << std::endl;
    s_ReportDepthFilter(filter, run.m_Model.m_MaxDepthRatio);
    s_ReportDepthDrops(res.m_Drops, model.GetProbs().GetMaxDepth(), model.WalkParams());
}

}  // namespace

int RunDriver(const SRunSettings& run)
{
    if (run.m_Version) {
        std::cout << "NUVEX Version " NUVEX_VERSION "-r" NUVEX_REVISION << std::endl;
        return 0;
    }
    run.Require(eStageStart);
    SClearProgress clearProgress;
    CProgress& progress = CProgress::ForStderr();

    SParams params;
    const std::unique_ptr<CNUVEXmodel> model = s_LoadTable(run, progress, params);
    const SParams start = params;
    CBlockOutputs blockOutputs(run.m_Blocks);  // creates the curve file
    const SDepthFilter depthFilter = s_LoadReads(*model, run, progress);

    progress.Note("looking for site pairs");
    // A region job may hold no pair at all: its curve file then lists no
    // block, and the combining step judges the contig as a whole.
    if (!blockOutputs.WritesCurves())
        RequireSitePair(*model, run);
    RequireRhoReach(*model, params, run.m_MinDist, run.m_TableName);

    if (run.m_SampleCurves) {
        s_WriteSampleCurves(*model, run, params, progress);
        return 0;
    }
    if (run.m_JointEst) {
        s_RequireSpectrumTheta(params.m_Theta, model->SpectrumDepth());
        CSpectrumLikelihood spectrum(*model);
        CNotingModel noting(spectrum, progress, "estimating theta", &SParams::m_Theta, "theta");
        params.m_Theta = s_SearchTheta(noting, params);
    }
    // A pair deeper than the table could reach it only when added by hand;
    // the reads are then left behind for a look at it.
    const SRunResult res = DumpOnTableOverflow(model->GetAssm(), [&] {
        return s_EstimateRho(*model, run, blockOutputs, start, params, progress);
    });
    s_Report(run, res, blockOutputs);
    s_ReportNotes(run, res, depthFilter, blockOutputs, *model);
    return 0;
}
