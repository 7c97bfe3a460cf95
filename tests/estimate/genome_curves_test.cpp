// The joint estimate of several contigs: rho and theta are the refined maxima
// of the summed curves, one contig without theta curves gets nuvex-combine's
// interval, each replicate's rho/theta comes from the same drawn blocks, and
// contigs computed differently are refused with messages naming them.
#include "estimate/genome_curves.hpp"

#include <cmath>
#include <string>
#include <vector>

#include "estimate/grid_refine.hpp"
#include "test_util.hpp"

namespace {

// A concave curve with its maximum at `top` on the grid `x` (log scale).
std::vector<double> Curve(const std::vector<double>& x, double top, double weight)
{
    std::vector<double> y;
    for (double v : x)
        y.push_back(-weight * std::pow(std::log(v / top), 2));
    return y;
}

std::vector<double> RhoGrid()
{
    std::vector<double> grid;
    for (int i = 0; i < 50; ++i)
        grid.push_back(0.0005 * std::pow(1.2, i));
    return grid;
}

// Contig `name` with `blocks` blocks of 1000 positions from block `first`,
// block b peaking at rho tops[b % size] and theta thetaTops[b % size].
SContigCurves Contig(const std::string& name, uint32_t first, size_t blocks,
                     const std::vector<double>& tops, const std::vector<double>& thetaTops)
{
    SContigCurves c;
    c.m_Name = name;
    c.m_HasRho = true;
    c.m_Rho.m_Model = "crossover";
    c.m_Rho.m_Theta = 0.01;
    c.m_Rho.m_PairSettings = "mindist=10";
    c.m_Rho.m_GridRho = RhoGrid();
    c.m_Rho.m_GridPoints = 50;
    c.m_Rho.m_Curves.m_BlockLen = 1000;
    c.m_Rho.m_Covered = {{first, uint32_t(first + blocks - 1)}};
    c.m_HasTheta = !thetaTops.empty();
    c.m_Theta.m_BlockLen = 1000;
    c.m_Theta.m_GridTheta = ThetaGrid();
    for (size_t b = 0; b < blocks; ++b) {
        const uint32_t index = uint32_t(first + b);
        c.m_Rho.m_Curves.m_Blocks.push_back(
            {index, 100, Curve(c.m_Rho.m_GridRho, tops[b % tops.size()], 3.0)});
        if (c.m_HasTheta)
            c.m_Theta.m_Blocks.push_back(
                {index, 900, Curve(c.m_Theta.m_GridTheta, thetaTops[b % thetaTops.size()], 5.0)});
    }
    return c;
}

TEST(GenomeCurves, EstimatesAreTheMaximaOfTheSummedCurves)
{
    // Two contigs with the same block indices: both count, as blocks of their own.
    const CGenomeCurves genome(
        {Contig("c1", 0, 6, {0.01, 0.02}, {0.005}), Contig("c2", 0, 4, {0.04}, {0.02})});
    const SGenomeEstimate est = genome.Estimate(200, 1, 0);
    std::vector<const std::vector<double>*> rho, theta;
    const SContigCurves a = Contig("c1", 0, 6, {0.01, 0.02}, {0.005});
    const SContigCurves b = Contig("c2", 0, 4, {0.04}, {0.02});
    for (const SContigCurves* c : {&a, &b})
        for (size_t i = 0; i < c->m_Rho.m_Curves.m_Blocks.size(); ++i) {
            rho.push_back(&c->m_Rho.m_Curves.m_Blocks[i].m_LogLik);
            theta.push_back(&c->m_Theta.m_Blocks[i].m_LogLik);
        }
    EXPECT_EQ(RefineCurve(RhoGrid(), SumCurves(rho, 50), nullptr), est.m_Rho);
    EXPECT_EQ(CurvesTheta(ThetaGrid(), theta), est.m_Theta);
    EXPECT_TRUE(est.m_ThetaEstimated);
    EXPECT_EQ(est.m_Rho / est.m_Theta, est.m_RhoPerTheta);
    EXPECT_EQ(1000u, est.m_Pairs);
    EXPECT_EQ(9000u, est.m_Sites);
    EXPECT_EQ(10u, est.m_Blocks);
    EXPECT_EQ(2u, genome.Contigs());
    ASSERT_EQ(200u, est.m_Replicates.size());
    // Each replicate's ratio comes from its own rho and theta.
    std::vector<double> ratios;
    for (const auto& r : est.m_Replicates)
        ratios.push_back(r.first / r.second);
    const SRhoInterval ratio = CBlockBootstrap::Percentiles(ratios);
    EXPECT_EQ(ratio.m_Low, est.m_RatioCi.m_Low);
    EXPECT_EQ(ratio.m_High, est.m_RatioCi.m_High);
    EXPECT_LE(est.m_RhoCi.m_Low, est.m_Rho);
    EXPECT_GE(est.m_RhoCi.m_High, est.m_Rho);
    EXPECT_LT(est.m_ThetaCi.m_Low, est.m_ThetaCi.m_High);
    EXPECT_TRUE(genome.Warnings(200).empty());
    // Another stream draws other blocks.
    EXPECT_NE(est.m_Replicates, genome.Estimate(200, 1, 1).m_Replicates);
}

TEST(GenomeCurves, OneContigWithoutThetaIsNuvexCombine)
{
    const SContigCurves c = Contig("c1", 3, 12, {0.01, 0.03, 0.005}, {});
    const SGenomeEstimate est = CGenomeCurves({c}).Estimate(100, 7, 0);
    TCurveRefs curves = CurvesIn(c.m_Rho, 0, UINT32_MAX);
    CBlockBootstrap bootstrap(7, 0);
    const SRhoInterval want = bootstrap.Interval(KeptRho(c.m_Rho), curves, 100);
    EXPECT_EQ(want.m_Low, est.m_RhoCi.m_Low);
    EXPECT_EQ(want.m_High, est.m_RhoCi.m_High);
    EXPECT_EQ(CurvesRho(c.m_Rho, curves), est.m_Rho);
    // The ratio takes the theta the curves were computed at.
    EXPECT_FALSE(est.m_ThetaEstimated);
    EXPECT_EQ(0.01, est.m_Theta);
    EXPECT_TRUE(std::isnan(est.m_ThetaCi.m_Low));
    EXPECT_EQ(want.m_Low / 0.01, est.m_RatioCi.m_Low);
}

TEST(GenomeCurves, FewBlocksAndLowestRhoWarn)
{
    const CGenomeCurves genome({Contig("c1", 0, 3, {0.0001}, {0.01})});
    const std::vector<std::string> warnings = genome.Warnings(10);
    ASSERT_EQ(2u, warnings.size());
    EXPECT_EQ(LowestRhoWarning(RhoGrid()[0]), warnings[0]);
    EXPECT_EQ(FewBlocksWarning(3, 1000), warnings[1]);
}

TEST(GenomeCurves, ContigsComputedDifferentlyAreRefused)
{
    const SContigCurves a = Contig("c1", 0, 2, {0.01}, {0.01});
    SContigCurves b = Contig("c2", 0, 2, {0.01}, {0.01});
    b.m_Rho.m_Theta = 0.02;
    EXPECT_THROW_MSG(CGenomeCurves({a, b}), std::runtime_error,
                     "'c2' does not match 'c1': theta 0.02, not 0.01");
    b = Contig("c2", 0, 2, {0.01}, {0.01});
    b.m_Theta.m_GridTheta[0] = 2e-5;
    EXPECT_THROW_MSG(
        CGenomeCurves({a, b}), std::runtime_error,
        "The theta curves of 'c2' do not match those of 'c1': block length or grid differ");
    b = Contig("c2", 0, 2, {0.01}, {0.01});
    b.m_HasRho = false;
    b.m_Theta.m_BlockLen = 500;
    b.m_Theta.m_Blocks.clear();
    EXPECT_THROW_MSG(
        CGenomeCurves({a, b}), std::runtime_error,
        "The theta curves of 'c2' do not match those of 'c1': block length or grid differ");
    EXPECT_THROW_MSG(CGenomeCurves({a, a}), std::runtime_error, "Contig 'c1' is given twice");
    EXPECT_THROW_MSG(CGenomeCurves({}), std::runtime_error, "No contigs to combine");
}

}  // namespace
