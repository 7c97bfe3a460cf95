// The model-based interval of rho.
#include "estimate/model_interval.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "common/nuvex_assert.hpp"
#include "estimate/curve_spline.hpp"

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

double RatioCut(std::vector<double> ratios)
{
    ratios.erase(
        std::remove_if(ratios.begin(), ratios.end(), [](double r) { return std::isnan(r); }),
        ratios.end());
    if (ratios.empty())
        return std::numeric_limits<double>::quiet_NaN();
    std::sort(ratios.begin(), ratios.end());
    // Rank k = ceil(0.95 (n + 1)), at most n: the observed statistic, drawn
    // like the n samples', falls at or below the k-th of them with
    // probability k / (n + 1), at least 95% (the rank rule of a Monte Carlo
    // test; the nearest rank of 0.95 n would give 19 / 21 for n = 20). In
    // integers so that no rounding moves it.
    const uint64_t n = ratios.size();
    return ratios[std::min<uint64_t>((n * 95 + 95 + 99) / 100, n) - 1];
}

SModelInterval ModelInterval(double estimate, bool atLowerEdge, unsigned int replicates,
                             const std::vector<double>& gridRho,
                             const std::vector<double>& observed, const TModelSample& sample)
{
    NUVEX_ASSERT(!gridRho.empty());
    SModelInterval out;
    if (!std::isfinite(estimate) || replicates == 0)
        return out;

    // The values of one probe: samples probe * replicates onwards.
    auto probe = [&](double rho, uint64_t index, bool ratio) {
        std::vector<double> values;
        for (unsigned int r = 0; r < replicates; ++r) {
            const double value = sample(rho, index * replicates + r, ratio);
            ++out.m_Samples;
            if (std::isnan(value))
                ++out.m_Failed;
            else
                values.push_back(value);
        }
        return values;
    };

    if (!(estimate <= gridRho[0] || atLowerEdge)) {
        const CCurveSpline curve(gridRho, observed);
        if (curve.Usable())
            out.m_Ci = curve.Within(RatioCut(probe(estimate, 0, true)));
        return out;
    }

    // Grid rho i is accepted when at least kTail of its samples fall at or
    // below the estimate. Probe i draws its samples from probe index i + 1.
    out.m_Form = eModelInversion;
    auto accepted = [&](size_t i) {
        return ModelProbeAccepts(probe(gridRho[i], i + 1, false), estimate);
    };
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
