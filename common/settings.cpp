// The error-probability threshold of a q-score threshold.
#include "common/settings.hpp"

#include <cmath>

double BadProbThreshold(int badQ)
{
    return std::pow(10.0, -badQ / 10.0) + 1e-6;
}
