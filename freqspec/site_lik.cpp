// The spectrum likelihood of one column, from its minor-count likelihoods
// or, trusting the calls, from its observed minor count.
#include "freqspec/site_lik.hpp"

#include <algorithm>
#include <cmath>

#include "data/column.hpp"
#include "freqspec/freqspec.hpp"

// Weighs a column's minor-count likelihoods by the folded spectrum, or looks the spectrum up at
// the observed count; SiteLogLik calls SiteLik before it reads m_MinorLogScale, because that call
// may first have to build the vector the scale belongs to.
double SiteLogLik(CColumn& col, const CFreqSpectrum& spectrum, bool trustObs)
{
    const double lik = SiteLik(col, spectrum, trustObs);
    return std::log(lik) + (trustObs ? 0.0 : col.m_MinorLogScale);
}

double SiteLik(CColumn& col, const CFreqSpectrum& spectrum, bool trustObs)
{
    if (trustObs) {
        unsigned int counts[4] = {0, 0, 0, 0};
        for (const SBaseCall& call : col.m_Calls)
            if (call.m_Nuc >= eA && call.m_Nuc <= eT)
                ++counts[call.m_Nuc];
        const unsigned int n = counts[0] + counts[1] + counts[2] + counts[3];
        // The minor count is all calls but those of the commonest base: 7 A, 2 C and 1 G give
        // spectrum(3, 10).
        const unsigned int top = *std::max_element(counts, counts + 4);
        return spectrum(static_cast<int>(n - top), static_cast<int>(n));
    }
    if (col.m_MinorLik.empty())
        col.BuildMinorLik();
    const int n = static_cast<int>(col.m_MinorLik.size()) - 1;
    double sum = 0.0;
    for (int k = 0; k <= n; ++k)
        sum += col.m_MinorLik[static_cast<size_t>(k)] * spectrum(k, n);
    return sum;
}
