// The model-based interval of rho: samples simulated at the estimate on the
// reads' own layout answer "which values of the rate could have produced
// data like these?". Away from the grid's lower end it is a likelihood-ratio
// interval calibrated by the samples: each sample's curve falls from its own
// maximum to the rho it was simulated at by some amount (twice the fall, its
// ratio statistic); the interval holds the rhos at which the observed curve
// falls from its maximum by at most the samples' 95% point of that amount
// (by the rank rule of a Monte Carlo test).
// The calibration is what makes it cover: the composite likelihood's curve is
// too narrow for a chi-square cut, and the estimate's own spread changes with
// rho more than the fall does, so percentiles of re-estimates at the estimate
// miss where the estimate is biased. At or below the lower end, where samples
// simulated at the estimate cannot reach above it, it is found by test
// inversion: from 0 to the smallest grid rho whose samples fall at or below
// the estimate in fewer than 2.5% of cases.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "estimate/block_bootstrap.hpp"

/// How a model-based interval was formed.
enum EModelIntervalForm {
    eModelRatio,     ///< the calibrated likelihood-ratio interval
    eModelInversion  ///< 0 up to a bound found by test inversion over the grid
};

/// The word the result names the form by: "model" or "model-inversion".
const char* ModelIntervalFormName(EModelIntervalForm form);

/// What one simulated sample gives: the rho re-estimated on it, or with
/// `ratio` its ratio statistic at the rho it was simulated at (twice the fall
/// of its grid curve from the curve's maximum there, as CCurveSpline::Ratio
/// measures it); NaN when the sample gave none.
/// `sample` numbers the samples from 0 over the whole interval, so that each
/// draws its own random stream.
typedef std::function<double(double rho, uint64_t sample, bool ratio)> TModelSample;

struct SModelInterval {
    SRhoInterval m_Ci;
    EModelIntervalForm m_Form = eModelRatio;
    uint64_t m_Samples = 0;  ///< samples simulated
    uint64_t m_Failed = 0;   ///< of them, those that gave no estimate
};

/// How many of the re-estimates `rhos` of a probe lie at or below `estimate`.
size_t ModelProbeAtMost(const std::vector<double>& rhos, double estimate);
/// Whether the re-estimates `rhos` of samples simulated at a probed rho
/// accept it in the test inversion: at least 2.5% of them at or below
/// `estimate` (no re-estimate: rejected).
bool ModelProbeAccepts(const std::vector<double>& rhos, double estimate);

/// The cut of the likelihood-ratio interval from the samples' ratio
/// statistics (those that are NaN left out): the k-th smallest of the n,
/// k = ceil(0.95 (n + 1)) and at most n. NaN when none is a number.
double RatioCut(std::vector<double> ratios);

/// The interval of `estimate` from `replicates` samples per simulated rho.
/// `gridRho` holds the grid's rhos in increasing order (at least one) and
/// `observed` the run's log-likelihood at them (leading values; NaN or
/// missing beyond its reach); `atLowerEdge` says the likelihood peaked at
/// the grid's lowest rho. The inversion form is used when the estimate is at
/// most gridRho[0] or `atLowerEdge`; it assumes that larger rho gives larger
/// estimates and probes grid rhos by bisection. Otherwise `replicates`
/// samples at the estimate give the cut of the likelihood-ratio interval on
/// the observed curve (NaN ends when the curve or the samples give no cut).
/// Samples without a value are left out. An estimate that is not finite
/// gives NaN ends without a sample.
SModelInterval ModelInterval(double estimate, bool atLowerEdge, unsigned int replicates,
                             const std::vector<double>& gridRho,
                             const std::vector<double>& observed, const TModelSample& sample);
