// Column summaries: the likelihood of each true minor-allele count given the
// calls and their q-scores.
#include "data/column.hpp"

#include <gsl/gsl_sf_gamma.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "common/settings.hpp"

namespace {

/// Once the distribution has risen above 0 and falls to this, the tail is 0.
const double kTailCut = 1e-10;
/// Above this log value a binomial coefficient would overflow a double
/// (log(DBL_MAX) is about 709.8); such counts are divided in log space.
const double kMaxLogChoose = 700.0;

/// x / C(n, k), also for coefficients beyond the double range.
double s_DivideByChoose(double x, unsigned int n, unsigned int k)
{
    const double lnc = gsl_sf_lnchoose(n, k);
    if (lnc < kMaxLogChoose)
        return x / gsl_sf_choose(n, k);
    return x > 0 ? std::exp(std::log(x) - lnc) : 0.0;
}

}  // namespace

void CColumn::ErrCountDist(const std::vector<const SBaseCall*>& group, std::vector<double>& out)
{
    // Poisson-binomial distribution of the number of wrong calls by a dynamic
    // programme over the calls (the same values as summing the product over
    // every subset of each size, up to rounding), then the tail cut: the
    // counts after the distribution fell to kTailCut are 0. The programme
    // costs g^2 whatever the depth, so no count is left out for its cost.
    const unsigned int g = static_cast<unsigned int>(group.size());
    std::vector<double> dist(g + 1, 0.0);
    dist[0] = 1.0;
    for (unsigned int c = 0; c < g; ++c) {
        const double e = QualToErr(group[c]->m_Qual);
        const double ok = 1.0 - e;
        for (unsigned int i = c + 1; i > 0; --i)
            dist[i] = dist[i] * ok + dist[i - 1] * e;
        dist[0] *= ok;
    }

    out.assign(g + 1, 0.0);
    double best = 0.0;
    for (unsigned int i = 0; i <= g; ++i) {
        if (i > 0 && !(out[i - 1] > kTailCut) && best != 0.0)
            continue;
        out[i] = dist[i];
        best = std::max(best, out[i]);
    }
}

void CColumn::BuildMinorLik()
{
    std::vector<const SBaseCall*> groups[4];
    for (const SBaseCall& call : m_Calls)
        if (call.m_Nuc >= eA && call.m_Nuc <= eT)
            groups[call.m_Nuc].push_back(&call);
    unsigned int counts[4];
    for (int nuc = 0; nuc < 4; ++nuc)
        counts[nuc] = static_cast<unsigned int>(groups[nuc].size());
    const int major = MajorNucleotide(counts);
    std::vector<const SBaseCall*> minorGroup;
    for (int step = 1; step < 4; ++step) {
        const auto& g = groups[(major + step) % 4];
        minorGroup.insert(minorGroup.end(), g.begin(), g.end());
    }
    const std::vector<const SBaseCall*>& majorGroup = groups[major];
    const unsigned int m = static_cast<unsigned int>(minorGroup.size());
    const unsigned int big = static_cast<unsigned int>(majorGroup.size());
    const unsigned int n = m + big;

    std::vector<double> a(m + 1, 0.0);
    std::vector<double> b(big + 1, 0.0);
    ErrCountDist(minorGroup, a);
    ErrCountDist(majorGroup, b);

    // k true minor alleles: a wrong minor calls and b wrong major calls with
    // m - a + b = k.
    m_MinorLik.assign(n + 1, 0.0);
    m_MinorLogScale = 0;
    std::vector<double> sums(n + 1, 0.0);
    bool underflow = true;
    for (unsigned int k = 0; k <= n; ++k) {
        double sum = 0.0;
        const unsigned int bFirst = k > m ? k - m : 0;
        const unsigned int bLast = std::min(big, k);
        for (unsigned int j = bFirst; j <= bLast; ++j)
            sum += a[m - k + j] * b[j];
        sums[k] = sum;
        m_MinorLik[k] = s_DivideByChoose(sum, n, k);
        underflow = underflow && !(m_MinorLik[k] > 0);
    }
    // Thousands of calls: every sum / C(n, k) may lie below the double
    // range. Divided by the largest of them instead (in logarithms), the
    // values keep their ratios, which are all the spectrum needs.
    if (!underflow)
        return;
    const double kNone = -std::numeric_limits<double>::infinity();
    double top = kNone;
    for (unsigned int k = 0; k <= n; ++k) {
        sums[k] = sums[k] > 0 ? std::log(sums[k]) - gsl_sf_lnchoose(n, k) : kNone;
        top = std::max(top, sums[k]);
    }
    if (top == kNone)
        return;  // no count is possible at all
    m_MinorLogScale = top;
    for (unsigned int k = 0; k <= n; ++k)
        m_MinorLik[k] = std::exp(sums[k] - top);
}
