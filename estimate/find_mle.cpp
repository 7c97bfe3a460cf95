// The maximum-likelihood search over the simplex.
#include "estimate/find_mle.hpp"

#include <limits>
#include <stdexcept>

#include "common/errors.hpp"
#include "common/nuvex_assert.hpp"

CFindMLE::CFindMLE(CLikelihoodModel& model, const CParams& params,
                   const std::vector<unsigned int>& freeIdx, double tolerance)
    : gsl::CSimplex(tolerance, kStepSize),
      m_Model(model),
      m_Params(params),
      m_LowestTried(params),
      m_HighestTried(params),
      m_FreeIdx(freeIdx)
{
    for (unsigned int idx : m_FreeIdx)
        NUVEX_ASSERT(idx < m_Params.size());
    Run();
}

double CFindMLE::F(const gsl_vector* x)
{
    CParams trial(m_Params);
    for (size_t k = 0; k < m_FreeIdx.size(); ++k)
        trial[m_FreeIdx[k]] = gsl_vector_get(x, k);

    double value;
    try {
        value = -m_Model.LogLikelihood(trial);
    } catch (const CParamDomainError&) {
        // Outside the model's domain: a point the simplex must move away from.
        return std::numeric_limits<double>::infinity();
    }

    for (unsigned int j : m_FreeIdx) {
        if (trial[j] < m_LowestTried[j])
            m_LowestTried[j] = trial[j];
        else if (trial[j] > m_HighestTried[j])
            m_HighestTried[j] = trial[j];
    }
    return value;
}

void CFindMLE::FillStart(gsl_vector* start) const
{
    for (size_t k = 0; k < m_FreeIdx.size(); ++k)
        gsl_vector_set(start, k, m_Params[m_FreeIdx[k]]);
}

void CFindMLE::TakeResult(const gsl_vector* result)
{
    m_HasEstimate = true;
    for (size_t k = 0; k < m_FreeIdx.size(); ++k)
        m_Params[m_FreeIdx[k]] = gsl_vector_get(result, k);
}
