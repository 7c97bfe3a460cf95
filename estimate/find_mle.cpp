// The maximum-likelihood search over the simplex.
#include "estimate/find_mle.hpp"

#include <limits>
#include <stdexcept>

#include "common/errors.hpp"
#include "common/nuvex_assert.hpp"

CFindMLE::CFindMLE(CLikelihoodModel& model, const SParams& params,
                   const std::vector<TParamField>& free, double tolerance)
    : gsl::CSimplex(tolerance, kStepSize),
      m_Model(model),
      m_Params(params),
      m_LowestTried(params),
      m_HighestTried(params),
      m_Free(free)
{
    for (TParamField field : m_Free)
        NUVEX_ASSERT(field != nullptr);
    // The search runs inside the constructor, so the base class reaches the overrides below
    // through this object. All members must be initialised by now.
    Run();
}

double CFindMLE::F(const gsl_vector* x)
{
    // Parameters that are not free keep the values of m_Params.
    SParams trial(m_Params);
    for (size_t k = 0; k < m_Free.size(); ++k)
        trial.*m_Free[k] = gsl_vector_get(x, k);

    double value;
    try {
        // Negated because the simplex minimises.
        value = -m_Model.LogLikelihood(trial);
    } catch (const CParamDomainError&) {
        // Outside the model's domain: a point the simplex must move away from.
        return std::numeric_limits<double>::infinity();
    }

    // Rejected points have returned above, so they do not widen the range. Both bounds start at
    // the same value, so no trial value can lie below the lowest and above the highest at once.
    for (TParamField field : m_Free) {
        if (trial.*field < m_LowestTried.*field)
            m_LowestTried.*field = trial.*field;
        else if (trial.*field > m_HighestTried.*field)
            m_HighestTried.*field = trial.*field;
    }
    return value;
}

void CFindMLE::FillStart(gsl_vector* start) const
{
    // Slot k belongs to m_Free[k]; F and TakeResult rely on the same order.
    for (size_t k = 0; k < m_Free.size(); ++k)
        gsl_vector_set(start, k, m_Params.*m_Free[k]);
}

void CFindMLE::TakeResult(const gsl_vector* result)
{
    // Set nowhere else, so the flag stays false if no result is delivered.
    m_HasEstimate = true;
    for (size_t k = 0; k < m_Free.size(); ++k)
        m_Params.*m_Free[k] = gsl_vector_get(result, k);
}
