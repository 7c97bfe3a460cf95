// The model-based interval of rho.
#include "estimate/model_interval.hpp"

#include <cmath>
#include <limits>

#include "common/nuvex_assert.hpp"

namespace {

// Share of a probe's samples at or below the estimate that still accepts its rho.
const double kTail = 0.025;

}  // namespace

const char* ModelIntervalFormName(EModelIntervalForm form)
{
    return form == eModelInversion ? "model-inversion" : "model";
}

size_t ModelProbeAtMost(const std::vector<double>& rhos, double estimate)
{
    size_t below = 0;
    for (double value : rhos)
        below += value <= estimate;
    return below;
}

bool ModelProbeAccepts(const std::vector<double>& rhos, double estimate)
{
    return !rhos.empty() && double(ModelProbeAtMost(rhos, estimate)) >= kTail * double(rhos.size());
}

SModelInterval ModelInterval(double estimate, bool atLowerEdge, unsigned int replicates,
                             const std::vector<double>& gridRho, const TReestimate& reestimate)
{
    NUVEX_ASSERT(!gridRho.empty());
    SModelInterval out;
    if (!std::isfinite(estimate) || replicates == 0)
        return out;

    // The re-estimates of one probe: samples probe * replicates onwards.
    auto probe = [&](double rho, uint64_t index) {
        std::vector<double> rhos;
        for (unsigned int r = 0; r < replicates; ++r) {
            const double value = reestimate(rho, index * replicates + r);
            ++out.m_Samples;
            if (std::isnan(value))
                ++out.m_Failed;
            else
                rhos.push_back(value);
        }
        return rhos;
    };

    if (!(estimate <= gridRho[0] || atLowerEdge)) {
        out.m_Ci = CBlockBootstrap::Percentiles(probe(estimate, 0));
        return out;
    }

    // Grid rho i is accepted when at least kTail of its samples fall at or
    // below the estimate. Probe i draws its samples from probe index i + 1.
    out.m_Form = eModelInversion;
    auto accepted = [&](size_t i) { return ModelProbeAccepts(probe(gridRho[i], i + 1), estimate); };
    out.m_Ci.m_Low = 0;
    if (!accepted(0)) {
        out.m_Ci.m_High = gridRho[0];
        return out;
    }
    // Accepted at `lo`, rejected at `hi` (past the grid: nothing rejected).
    size_t lo = 0, hi = gridRho.size();
    while (hi - lo > 1) {
        const size_t mid = lo + (hi - lo) / 2;
        if (accepted(mid))
            lo = mid;
        else
            hi = mid;
    }
    out.m_Ci.m_High = hi < gridRho.size() ? gridRho[hi] : std::numeric_limits<double>::infinity();
    return out;
}
