// The curves of several contigs taken together: a genome (the contigs of one
// bin), or one contig. Each contig brings its rho curves (the block curves of
// its region jobs, combined) and its theta curves (the per-block spectrum
// log-likelihoods); the genome's composite likelihood is their sum, exact as
// the curves add. Rho and theta are the refined maxima of the summed curves.
//
// The interval resamples the genome's blocks - every (contig, block) that
// holds pairs or spectrum sites - with replacement, and each replicate gives
// both a rho and a theta from the same drawn blocks, so that rho/theta gets
// its interval from the same draws. The rho curves stay those computed at the
// run's theta: the ratio's interval holds the variation of both sums, not a
// new rho fit at each replicate's theta. Without theta curves the blocks with
// pairs are resampled exactly as nuvex-combine resamples them, and the
// ratio's theta is the one the rho curves were computed at.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "estimate/block_bootstrap.hpp"
#include "estimate/curve_set.hpp"
#include "freqspec/theta_curves.hpp"

/// One contig's curves; either part may be missing.
struct SContigCurves {
    std::string m_Name;
    bool m_HasRho = false;
    SCurveSet m_Rho;  ///< combined over the contig's regions
    bool m_HasTheta = false;
    SThetaCurves m_Theta;  ///< combined over the contig's regions
};

/// The estimate of a set of contigs; NaN for what cannot be computed.
struct SGenomeEstimate {
    double m_Theta =
        std::numeric_limits<double>::quiet_NaN();  ///< estimated, or the rho curves' theta
    bool m_ThetaEstimated = false;                 ///< m_Theta comes from theta curves
    double m_Rho = std::numeric_limits<double>::quiet_NaN();
    double m_RhoPerTheta = std::numeric_limits<double>::quiet_NaN();
    SRhoInterval m_ThetaCi, m_RhoCi, m_RatioCi;
    uint64_t m_Pairs = 0;  ///< site pairs of the rho curves
    uint64_t m_Sites = 0;  ///< columns of the theta curves
    size_t m_Blocks = 0;   ///< blocks resampled
    /// Per replicate, in drawing order: its rho and theta (NaN rho when no
    /// drawn block held pairs).
    std::vector<std::pair<double, double>> m_Replicates;
};

class CGenomeCurves {
public:
    /// Takes the contigs' curves. Throws std::runtime_error naming the
    /// contigs when their rho curves were computed differently (model,
    /// theta, tract length, pair settings, block length, grid), when their
    /// theta curves differ in block length or grid, when the rho and theta
    /// block lengths differ, when a name is repeated or when there is no
    /// contig.
    explicit CGenomeCurves(std::vector<SContigCurves> contigs);
    /// The resampling units point into the object's own curves: no copies.
    CGenomeCurves(const CGenomeCurves&) = delete;
    CGenomeCurves& operator=(const CGenomeCurves&) = delete;

    /// Rho, theta, rho/theta and, with `replicates` > 0, their 95% intervals
    /// (percentiles as CBlockBootstrap::Percentiles; the draws are those of
    /// CBlockBootstrap(seed, stream)).
    SGenomeEstimate Estimate(unsigned int replicates, uint32_t seed, uint64_t stream) const;

    /// The contigs taken.
    size_t Contigs() const { return m_Contigs.size(); }

    /// The warnings of the estimate: rho's or theta's summed likelihood
    /// highest at its grid's lowest point, or too few blocks for an interval
    /// with `replicates` > 0 (as nuvex-combine words them); one line each.
    std::vector<std::string> Warnings(unsigned int replicates) const;

private:
    /// One resampling unit: a contig's block, with its rho curve and theta
    /// curve where it has them.
    struct SUnit {
        const std::vector<double>* m_Rho = nullptr;
        const std::vector<double>* m_Theta = nullptr;
    };

    /// Appends the rho and the theta curves of every unit, in unit order.
    void x_Curves(TCurveRefs& rho, TCurveRefs& theta) const;

    std::vector<SContigCurves> m_Contigs;
    std::vector<double> m_RhoGrid;  ///< the kept grid rhos shared by all contigs
    std::vector<double> m_ThetaGrid;
    double m_RhoTheta = std::numeric_limits<double>::quiet_NaN();  ///< theta of the rho curves
    uint32_t m_BlockLen = 0;  ///< positions per block, shared by all curves
    bool m_HasRho = false;
    bool m_HasTheta = false;
    std::vector<SUnit> m_Units;
};

/// Reads the curve files of `contigs` (rho curve files of -curves-out and
/// theta curve files of nuvex-spectrum, told apart by their first line;
/// `files[i]` belongs to `contigs[i]`), combining each contig's regions.
/// Throws std::runtime_error "cannot open '<file>'" and the readers' and
/// combiners' errors.
std::vector<SContigCurves> ReadContigCurves(const std::vector<std::string>& contigs,
                                            const std::vector<std::string>& files);
