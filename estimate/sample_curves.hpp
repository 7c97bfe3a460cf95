// Sample curves: the log-likelihood at the grid rhos of samples simulated at
// one rho on a contig's own read layout (nuvex -sample-curves), beside the
// contig's own curve. The model-based interval of a genome sums the contigs'
// own curves and sample i's curves over the genome's contigs (the curves
// add, as the contigs' composite likelihoods do); each summed sample gives
// its ratio statistic at the rho it was simulated at, and the interval holds
// the rhos where the summed own curve falls by at most their 95% point (as
// ModelInterval forms it): for a genome of one contig, the interval of nuvex
// -ci-method model on it. The refined maximum of each sum is sample i's
// re-estimate, for the test inversion at the grid's lower end.
//
// File: header lines "# sample_curves 2", "# rho R", "# theta T", "# model
// M"; a line "sample" followed by the grid rhos; a line "observed" with the
// contig's own log-likelihood at each grid rho; then one line per sample,
// numbered from 1, with its log-likelihood at each grid rho. Values at full
// precision, "NA" where there is none (beyond the reach of the pairs, or a
// sample that gave no estimate). Fields are written tab-separated and read
// as any white space, as in the other curve files.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "estimate/block_bootstrap.hpp"

/// The sample curves of one contig.
struct SSampleCurves {
    double m_Rho = 0;    ///< the rho the samples were simulated at
    double m_Theta = 0;  ///< their theta, also that of the curves
    std::string m_Model;
    std::vector<double> m_GridRho;  ///< increasing
    /// The contig's own log-likelihood at each grid rho (NaN where none).
    std::vector<double> m_Observed;
    /// Per sample: its log-likelihood at each grid rho (m_GridRho.size()
    /// values), NaN where it has none.
    std::vector<std::vector<double>> m_LogLik;
};

/// Writes `curves` in the file format above.
void WriteSampleCurves(std::ostream& out, const SSampleCurves& curves);
/// Reads that format; `name` names the file in the messages. Throws
/// std::runtime_error "<name>:<line>: <what>" for a line that cannot be read,
/// and "<name>: ..." for a missing header line or no sample.
SSampleCurves ReadSampleCurves(std::istream& in, const std::string& name);

/// A model-based interval from summed sample curves.
struct SSampleInterval {
    SRhoInterval m_Ci;                ///< NaN ends when no sample gave an estimate
    uint64_t m_Samples = 0;           ///< samples
    uint64_t m_Failed = 0;            ///< of them, those without an estimate
    uint64_t m_NoRatio = 0;           ///< and those with one but no ratio statistic
    std::vector<double> m_Estimates;  ///< the others' re-estimates, in sample order
};

/// The interval of the contigs' summed curves (names[i] names contigs[i] in
/// messages). Each sum is taken over the leading grid rhos at which every
/// contig has a value; a sample with no such rho gives no estimate, and one
/// whose sum does not reach the simulated rho no ratio statistic. NaN ends
/// when no cut or no usable own curve is left.
/// Throws std::runtime_error when there is no contig, or when the contigs'
/// rho, theta, model, grid or number of samples differ.
SSampleInterval SampleCurvesInterval(const std::vector<SSampleCurves>& contigs,
                                     const std::vector<std::string>& names);
