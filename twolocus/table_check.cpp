// The table checks: the theta, the total probability at each grid rho and
// the absence of NaN values.
#include "twolocus/table_check.hpp"

#include <cmath>
#include <sstream>
#include <stdexcept>
#include <string>

#include "common/params.hpp"
#include "twolocus/log_math.hpp"

namespace {

}  // namespace

void CheckTable(const C2LocusProbs& probs)
{
    if (probs.HasTheta() && !(probs.GetTheta() > 0 && probs.GetTheta() < 1))
        throw std::runtime_error("its theta " + FormatNumber(probs.GetTheta()) +
                                 " does not lie between 0 and 1");

    const unsigned n = probs.GetMaxDepth();
    const std::vector<double>& grid = probs.GetRhoValues();
    const TDepthProbs& T = probs.LoadedDepthProbs();
    // The normalisers hold the mass of every configuration except the four
    // with both sites monomorphic; those four are added from the table.
    const T2LocusConfig mono[4] = {Make2LocusConfig(n, 0, 0, 0), Make2LocusConfig(0, 0, n, 0),
                                   Make2LocusConfig(0, n, 0, 0), Make2LocusConfig(0, 0, 0, n)};
    for (size_t k = 0; k < grid.size(); ++k) {
        double total = std::exp(LogAdd(T.m_LogMassOther[k], T.m_LogMassOneAbsent[k]));
        for (const T2LocusConfig& cfg : mono) {
            const TDepthProbs::TValues* v = T.TryFind(cfg);
            if (v != nullptr && k < v->size() && !std::isnan((*v)[k]))
                total += std::exp((*v)[k]);
        }
        if (!(std::fabs(total - 1) <= kTableSumTolerance))
            throw std::runtime_error("the probabilities of the configurations of " +
                                     std::to_string(n) + " chromosomes sum to " +
                                     FormatNumber(total) + " at rho " + FormatNumber(grid[k]) +
                                     ", not 1");
    }
    for (const auto& entry : T.Map()) {
        for (size_t k = 0; k < entry.second.size(); ++k) {
            if (std::isnan(entry.second[k])) {
                std::ostringstream msg;
                msg << "configuration " << entry.first
                    << " has a value that is not a number at rho "
                    << (k < grid.size() ? grid[k] : NAN);
                throw std::runtime_error(msg.str());
            }
        }
    }
}
