// The spectrum log-likelihood of a window's columns.
#include "model/spectrum_likelihood.hpp"

#include <cmath>
#include <stdexcept>

#include "common/errors.hpp"
#include "data/assm_ci.hpp"
#include "freqspec/freqspec.hpp"
#include "freqspec/site_lik.hpp"
#include "model/nuvex_model.hpp"

double CSpectrumLikelihood::LogLikelihood(const SParams& params)
{
    CNUVEXmodel::CheckParams(params);
    return m_Memo.Get(params, [&] { return x_Sum(params); });
}

void CSpectrumLikelihood::LikelihoodGrid(const SParams&, std::vector<SGridRow>&)
{
    throw std::logic_error("The spectrum likelihood has no rho grid");
}

double CSpectrumLikelihood::x_Sum(const SParams& params) const
{
    CFSNeutral spectrum;
    spectrum.SetParam(0) = params.m_Theta;
    spectrum.SetMaxDepth(m_Model.SpectrumDepth());
    if (spectrum.HasBadParams())
        throw CParamDomainError("");
    CAssm_CI it(m_Model.GetCI());
    // Positions no read covers have no calls: each adds the same term, so a
    // gap between reads costs one multiplication, not one step per position.
    CColumn empty;
    const double gapTerm = std::log(SiteLik(empty, spectrum, m_Model.GetSettings().m_TrustObs));
    double sum = 0;
    while (it.good()) {
        const uint64_t next = it.NextStoredPos();
        if (next > it.GetPos()) {
            sum += double(next - it.GetPos()) * gapTerm;
            if (next > it.GetStop())
                break;
            it.AdvancePast(static_cast<uint32_t>(next));
        }
        CColumn& col = it.GetColumn();
        if (!col.m_OverCovered)
            sum += SiteLogLik(col, spectrum, m_Model.GetSettings().m_TrustObs);
        if (it.GetPos() == it.GetStop())
            break;
        ++it;
    }
    return sum;
}
