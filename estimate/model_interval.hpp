// The model-based interval of rho: samples simulated at the estimate on the
// reads' own layout are re-estimated, and the interval answers "which values
// of the rate could have produced data like these?". Away from the grid's
// lower end it is the 2.5% and 97.5% percentiles of the re-estimates; at or
// below the lower end, where samples simulated at the estimate cannot reach
// above it, it is found by test inversion: from 0 to the smallest grid rho
// whose samples fall at or below the estimate in fewer than 2.5% of cases.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "estimate/block_bootstrap.hpp"

/// How a model-based interval was formed.
enum EModelIntervalForm {
    eModelPercentile,  ///< percentiles of the re-estimates at the estimate
    eModelInversion    ///< 0 up to a bound found by test inversion over the grid
};

/// The word the result names the form by: "model" or "model-inversion".
const char* ModelIntervalFormName(EModelIntervalForm form);

/// The rho re-estimated on simulated sample `sample` (numbered from 0 over
/// the whole interval, so each sample draws its own random stream) simulated
/// at `rho`; NaN when the sample gave no estimate.
typedef std::function<double(double rho, uint64_t sample)> TReestimate;

struct SModelInterval {
    SRhoInterval m_Ci;
    EModelIntervalForm m_Form = eModelPercentile;
    uint64_t m_Samples = 0;  ///< samples simulated
    uint64_t m_Failed = 0;   ///< of them, those that gave no estimate
};

/// How many of the re-estimates `rhos` of a probe lie at or below `estimate`.
size_t ModelProbeAtMost(const std::vector<double>& rhos, double estimate);
/// Whether the re-estimates `rhos` of samples simulated at a probed rho
/// accept it in the test inversion: at least 2.5% of them at or below
/// `estimate` (no re-estimate: rejected).
bool ModelProbeAccepts(const std::vector<double>& rhos, double estimate);

/// The interval of `estimate` from `replicates` samples per simulated rho.
/// `gridRho` holds the grid's rhos in increasing order (at least one);
/// `atLowerEdge` says the likelihood peaked at the grid's lowest rho. The
/// inversion form is used when the estimate is at most gridRho[0] or
/// `atLowerEdge`; it assumes that larger rho gives larger estimates and
/// probes grid rhos by bisection. Samples without an estimate are left out.
/// An estimate that is not finite gives NaN ends without a sample.
SModelInterval ModelInterval(double estimate, bool atLowerEdge, unsigned int replicates,
                             const std::vector<double>& gridRho, const TReestimate& reestimate);
