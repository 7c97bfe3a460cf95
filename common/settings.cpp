// Definitions and start-up values of the process-wide settings.
#include "common/settings.hpp"

#include <cmath>

double BadProbThreshold(int badQ)
{
    return std::pow(10.0, -badQ / 10.0) + 1e-6;
}

double g_SmallProb = 0;
unsigned int g_SiteIncr = 0;
int g_BadQ = 20;
unsigned int g_MaxBad = 5;
double g_BadProbThreshold = BadProbThreshold(20);
