// The folded frequency spectrum with its (n, k) cache, and the neutral model.
#include "freqspec/freqspec.hpp"

#include "common/nuvex_assert.hpp"

namespace {

/// Harmonic number of max(30, n - 1): the bound on theta is taken at sample
/// size 30, or at the deepest column where that is deeper.
double s_HarmonicBound(unsigned int n)
{
    const unsigned int top = n > 31 ? n - 1 : 30;
    double h = 0.0;
    for (unsigned int i = 1; i <= top; ++i)
        h += 1.0 / i;
    return h;
}

}  // namespace

double CFreqSpectrum::GetParam(unsigned int n) const
{
    NUVEX_ASSERT(n < m_Params.size());
    return m_Params[n].m_Value;
}

double& CFreqSpectrum::SetParam(unsigned int i)
{
    if (i >= m_Params.size())
        m_Params.resize(static_cast<size_t>(i) + 1);
    m_Cache.Clear();
    m_Params[i].m_Set = true;
    return m_Params[i].m_Value;
}

double CFreqSpectrum::operator()(int numMinor, int depth) const
{
    NUVEX_ASSERT(numMinor >= 0);
    const unsigned int k = static_cast<unsigned int>(numMinor);
    const unsigned int n = static_cast<unsigned int>(depth);
    // A slot that is not filled yet is a cache miss: compute it below.
    if (m_Cache.IsFilled(n) && m_Cache.Get(n).IsFilled(k))
        return m_Cache.Get(n).Get(k);

    double p;
    if (numMinor == depth) {
        p = 0.5 * RawProb(0, depth);
    } else {
        NUVEX_ASSERT(numMinor < depth);
        if (numMinor == 0)
            p = 0.5 * RawProb(0, depth);
        else
            p = 0.5 * (RawProb(numMinor, depth) + RawProb(depth - numMinor, depth));
    }
    m_Cache.Slot(n).Slot(k) = p;
    return p;
}

CFSNeutral::CFSNeutral()
{
    SetParam(0) = 0.01;
}

bool CFSNeutral::HasBadParams() const
{
    const double theta = GetParam(0);
    return theta < 0 || s_HarmonicBound(m_MaxDepth) * theta > 1;
}

double CFSNeutral::MaxTheta() const
{
    return 1 / s_HarmonicBound(m_MaxDepth);
}

double CFSNeutral::RawProb(int k, int n) const
{
    const double theta = GetParam(0);
    if (k != 0)
        return theta / k;
    double an = 0.0;
    for (int i = 1; i < n; ++i)
        an += 1.0 / i;
    return 1.0 - theta * an;
}
