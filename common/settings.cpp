// q-scores as error probabilities.
#include "common/settings.hpp"

#include <array>
#include <cmath>

namespace {

// q-scores of real data stay far below 256; a table spares the pow call for
// each of the many calls that every site pair converts. Filled at start-up,
// so that reading it needs no initialisation check.
std::array<double, 256> s_MakeErrTable()
{
    std::array<double, 256> t{};
    for (unsigned q = 0; q < t.size(); ++q)
        t[q] = std::pow(10.0, -static_cast<double>(q) / 10.0);
    return t;
}
const std::array<double, 256> s_ErrTable = s_MakeErrTable();

}  // namespace

double QualToErr(uint16_t q)
{
    if (q < 256)
        return s_ErrTable[q];
    return std::pow(10.0, -static_cast<double>(q) / 10.0);
}

double BadProbThreshold(int badQ)
{
    return std::pow(10.0, -badQ / 10.0) + 1e-6;
}
