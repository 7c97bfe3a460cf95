// Joint rho and theta of several contigs, with one block bootstrap for both.
#include "estimate/genome_curves.hpp"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>

#include "estimate/curve_file.hpp"
#include "estimate/grid_refine.hpp"

namespace {

// Percentiles of the values that are numbers.
SRhoInterval s_Percentiles(std::vector<double> values)
{
    // NaN has no place in a sorted order, so it must go before Percentiles sorts. Ranks then refer
    // to the remaining values: of 1000 replicates with 20 NaN, n = 980 gives ranks 25 and 956. If
    // nothing remains, both ends are NaN.
    values.erase(
        std::remove_if(values.begin(), values.end(), [](double v) { return std::isnan(v); }),
        values.end());
    return CBlockBootstrap::Percentiles(std::move(values));
}

}  // namespace

// Checks that the contigs can be estimated together, then builds m_Units, the blocks that Estimate
// resamples. The units point at curves inside m_Contigs, so the contigs must not change
// afterwards.
CGenomeCurves::CGenomeCurves(std::vector<SContigCurves> contigs) : m_Contigs(std::move(contigs))
{
    if (m_Contigs.empty())
        throw std::runtime_error("No contigs to combine");
    std::set<std::string> names;
    for (const SContigCurves& c : m_Contigs)
        if (!names.insert(c.m_Name).second)
            throw std::runtime_error("Contig '" + c.m_Name + "' is given twice");

    // The rho curves must agree in everything but the blocks: the check of
    // region sets, on copies without blocks.
    std::vector<SCurveSet> heads;
    std::vector<std::string> headNames;
    const SThetaCurves* firstTheta = nullptr;
    const SContigCurves* firstThetaContig = nullptr;
    for (const SContigCurves& c : m_Contigs) {
        if (c.m_HasRho) {
            SCurveSet head = c.m_Rho;
            // Block indices start afresh on each contig, so block 0 of two contigs is no overlap.
            // Without this clearing, CombineCurveSets would reject them as shared blocks.
            head.m_Covered.clear();
            head.m_Curves.m_Blocks.clear();
            heads.push_back(std::move(head));
            headNames.push_back(c.m_Name);
        }
        if (c.m_HasTheta) {
            if (firstTheta == nullptr) {
                // The first contig with theta curves becomes the reference for all later ones; the
                // grids must be equal value by value.
                firstTheta = &c.m_Theta;
                firstThetaContig = &c;
            } else if (c.m_Theta.m_BlockLen != firstTheta->m_BlockLen ||
                       c.m_Theta.m_GridTheta != firstTheta->m_GridTheta) {
                throw std::runtime_error("The theta curves of '" + c.m_Name +
                                         "' do not match those of '" + firstThetaContig->m_Name +
                                         "': block length or grid differ");
            }
        }
    }
    m_HasRho = !heads.empty();
    m_HasTheta = firstTheta != nullptr;
    if (m_HasRho) {
        // Besides checking the settings, this yields the shortest kept grid, which fits the rho
        // curves of every contig.
        const SCurveSet shared = CombineCurveSets(heads, headNames);
        m_RhoGrid = KeptRho(shared);
        if (m_RhoGrid.empty())
            throw std::runtime_error(
                "the likelihood grid is empty: the likelihood table does "
                "not reach the grid's smallest rho");
        // The theta that the rho curves were computed at stands in for an estimate when there are
        // no theta curves.
        m_RhoTheta = shared.m_Theta;
        m_BlockLen = shared.m_Curves.m_BlockLen;
        // Rho and theta curves are paired by block index below, which makes sense only if an index
        // means the same positions in both.
        if (m_HasTheta && shared.m_Curves.m_BlockLen != firstTheta->m_BlockLen)
            throw std::runtime_error("The rho curves' blocks of " +
                                     std::to_string(shared.m_Curves.m_BlockLen) +
                                     " positions differ from the theta curves' blocks of " +
                                     std::to_string(firstTheta->m_BlockLen));
    }
    if (m_HasTheta) {
        m_ThetaGrid = firstTheta->m_GridTheta;
        m_BlockLen = firstTheta->m_BlockLen;
    }

    // The resampling units: per contig, every block with pairs or sites.
    for (const SContigCurves& c : m_Contigs) {
        // A fresh map per contig keeps equal indices of different contigs apart, while the rho and
        // theta curves of one block meet in one entry. A block with pairs but no sites gets a rho
        // pointer only, and the other way round.
        std::map<uint32_t, SUnit> units;
        if (c.m_HasRho)
            for (const SBlockCurve& b : c.m_Rho.m_Curves.m_Blocks)
                if (b.m_Pairs > 0)
                    units[b.m_Index].m_Rho = &b.m_LogLik;
        if (c.m_HasTheta)
            for (const SThetaBlock& b : c.m_Theta.m_Blocks)
                if (b.m_Sites > 0)
                    units[b.m_Index].m_Theta = &b.m_LogLik;
        // Map order makes the units ascend by block within each contig, so the index drawn for a
        // given seed refers to the same block in each run.
        for (const auto& unit : units)
            m_Units.push_back(unit.second);
    }
}

// Splits the units into the two lists of curves, skipping absent ones, so the lists can differ in
// length.
void CGenomeCurves::x_Curves(TCurveRefs& rho, TCurveRefs& theta) const
{
    for (const SUnit& u : m_Units) {
        if (u.m_Rho)
            rho.push_back(u.m_Rho);
        if (u.m_Theta)
            theta.push_back(u.m_Theta);
    }
}

// Computes the estimates from all units once, then repeats the calculation on resampled units for
// the intervals. The bootstrap object is local, so equal arguments give equal results on repeated
// calls.
SGenomeEstimate CGenomeCurves::Estimate(unsigned int replicates, uint32_t seed,
                                        uint64_t stream) const
{
    SGenomeEstimate est;
    TCurveRefs rhoCurves, thetaCurves;
    x_Curves(rhoCurves, thetaCurves);
    for (const SContigCurves& c : m_Contigs) {
        // The full index range takes in every block of the contig.
        if (c.m_HasRho)
            est.m_Pairs += PairsIn(c.m_Rho, 0, UINT32_MAX);
        if (c.m_HasTheta)
            for (const SThetaBlock& b : c.m_Theta.m_Blocks)
                est.m_Sites += b.m_Sites;
    }
    est.m_Blocks = m_Units.size();
    if (!rhoCurves.empty())
        est.m_Rho = RefineCurve(m_RhoGrid, SumCurves(rhoCurves, m_RhoGrid.size()), nullptr);
    est.m_ThetaEstimated = m_HasTheta;
    // Without theta curves, theta is the fixed value the rho curves were computed at, and
    // m_ThetaEstimated tells the caller so.
    est.m_Theta = m_HasTheta ? CurvesTheta(m_ThetaGrid, thetaCurves) : m_RhoTheta;
    est.m_RhoPerTheta = est.m_Rho / est.m_Theta;
    // The point estimates are complete here; the intervals keep their default values when there is
    // nothing to resample.
    if (replicates == 0 || m_Units.empty())
        return est;

    CBlockBootstrap bootstrap(seed, stream);
    std::vector<double> rhos, thetas, ratios;
    TCurveRefs drawnRho, drawnTheta;
    for (unsigned int r = 0; r < replicates; ++r) {
        drawnRho.clear();
        drawnTheta.clear();
        // Each replicate draws as many units as exist, with replacement. With three units the
        // draws might be 2, 0, 2: unit 2 counts twice and unit 1 is left out.
        for (size_t i = 0; i < m_Units.size(); ++i) {
            // One draw picks the rho and the theta curve of the same block together, so variation
            // they share carries over into the ratio. Separate draws would treat them as
            // independent.
            const SUnit& u = m_Units[bootstrap.DrawIndex(m_Units.size())];
            if (u.m_Rho)
                drawnRho.push_back(u.m_Rho);
            if (u.m_Theta)
                drawnTheta.push_back(u.m_Theta);
        }
        // A replicate may draw only units without a rho curve. Its rho is then NaN, and so is its
        // ratio; s_Percentiles drops both.
        const double rho =
            drawnRho.empty() || !m_HasRho
                ? std::nan("")
                : RefineCurve(m_RhoGrid, SumCurves(drawnRho, m_RhoGrid.size()), nullptr);
        const double theta = m_HasTheta ? CurvesTheta(m_ThetaGrid, drawnTheta) : m_RhoTheta;
        rhos.push_back(rho);
        thetas.push_back(theta);
        // The ratio is formed per replicate, since dividing the ends of the two separate intervals
        // would ignore that they vary together.
        ratios.push_back(rho / theta);
        // Stored in drawing order and including NaN values, so entry r is replicate r.
        est.m_Replicates.emplace_back(rho, theta);
    }
    if (m_HasRho)
        est.m_RhoCi = s_Percentiles(rhos);
    // A fixed theta has no spread, so its interval is left at the default. The ratio interval
    // needs only rho and then reflects the spread of rho alone.
    if (m_HasTheta)
        est.m_ThetaCi = s_Percentiles(thetas);
    if (m_HasRho)
        est.m_RatioCi = s_Percentiles(ratios);
    return est;
}

std::vector<std::string> CGenomeCurves::Warnings(unsigned int replicates) const
{
    std::vector<std::string> warnings;
    TCurveRefs rhoCurves, thetaCurves;
    x_Curves(rhoCurves, thetaCurves);
    // The test looks at the summed curve of all units, the same sum that Estimate refines, not at
    // single blocks.
    if (!rhoCurves.empty() && PeaksAtLowestRho(SumCurves(rhoCurves, m_RhoGrid.size())))
        warnings.push_back(LowestRhoWarning(m_RhoGrid[0]));
    // The check takes only curve values and no grid, so it serves the theta curves as well.
    if (!thetaCurves.empty() && PeaksAtLowestRho(SumCurves(thetaCurves, m_ThetaGrid.size()))) {
        std::ostringstream text;
        text << "Warning: the spectrum likelihood is highest at the grid's lowest theta ("
             << m_ThetaGrid[0] << "): theta lies at or below it";
        warnings.push_back(text.str());
    }
    // Too few blocks matter only to the interval, so this warning is skipped when no replicates
    // are asked for.
    if (replicates > 0) {
        const std::string warning = FewBlocksWarning(m_Units.size(), m_BlockLen);
        if (!warning.empty())
            warnings.push_back(warning);
    }
    return warnings;
}

namespace {

// The region sets of one contig with their file names, read in list order.
template <class TSet>
struct SRegionSets {
    // Entry i of m_Names names entry i of m_Sets; the combining functions use this pairing in
    // their messages.
    std::vector<TSet> m_Sets;
    std::vector<std::string> m_Names;
};

}  // namespace

// `contigs[i]` is the contig of `files[i]`, so there must be a contig for each file. Files of one
// contig may be scattered through the list.
std::vector<SContigCurves> ReadContigCurves(const std::vector<std::string>& contigs,
                                            const std::vector<std::string>& files)
{
    // Per contig, in order of first appearance: its rho and theta files.
    std::vector<std::string> order;
    std::map<std::string, SRegionSets<SCurveSet>> rho;
    std::map<std::string, SRegionSets<SThetaCurves>> theta;
    for (size_t i = 0; i < files.size(); ++i) {
        const std::string& name = files[i];
        std::ifstream in(name);
        if (!in.good())
            throw std::runtime_error("cannot open '" + name + "'");
        // This must come before the lookups below, which create the entry. As both maps gain an
        // entry for each file, testing `rho` alone also covers contigs with only theta files.
        if (!rho.count(contigs[i]))
            order.push_back(contigs[i]);
        SRegionSets<SCurveSet>& rhoSets = rho[contigs[i]];
        SRegionSets<SThetaCurves>& thetaSets = theta[contigs[i]];
        std::string first;
        std::getline(in, first);
        // Reading the first line of an empty file, or of one without a line break, sets stream
        // flags; they are cleared before rewinding. The reader chosen below needs the first line
        // again.
        in.clear();
        in.seekg(0);
        // Whatever is not a theta file goes to ReadCurveFile, which names the file if its first
        // line is wrong.
        if (IsThetaCurveHeader(first)) {
            thetaSets.m_Sets.push_back(ReadThetaCurves(in, name));
            thetaSets.m_Names.push_back(name);
        } else {
            rhoSets.m_Sets.push_back(ReadCurveFile(in, name));
            rhoSets.m_Names.push_back(name);
        }
    }
    std::vector<SContigCurves> out;
    // Follows the list order, because the maps would give the contigs sorted by name.
    for (const std::string& contig : order) {
        SContigCurves c;
        c.m_Name = contig;
        const SRegionSets<SCurveSet>& rhoSets = rho[contig];
        const SRegionSets<SThetaCurves>& thetaSets = theta[contig];
        c.m_HasRho = !rhoSets.m_Sets.empty();
        // The regions of one contig are joined here, so shared blocks are refused per contig and
        // the message gives file names.
        if (c.m_HasRho)
            c.m_Rho = CombineCurveSets(rhoSets.m_Sets, rhoSets.m_Names);
        c.m_HasTheta = !thetaSets.m_Sets.empty();
        if (c.m_HasTheta)
            c.m_Theta = CombineThetaCurves(thetaSets.m_Sets, thetaSets.m_Names);
        out.push_back(std::move(c));
    }
    return out;
}
