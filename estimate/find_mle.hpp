// CFindMLE: maximum-likelihood values of a chosen subset of the parameters,
// the others held fixed, found by minimising the negative log-likelihood with
// the Nelder-Mead simplex. Keeps, per parameter, the smallest and largest
// value at which the likelihood was evaluated.
#pragma once

#include <vector>

#include "common/params.hpp"
#include "estimate/gsl_simplex.hpp"
#include "model/likelihood_model.hpp"

class CFindMLE : private gsl::CSimplex {
public:
    /// Initial simplex step of every free parameter.
    static constexpr double kStepSize = 0.01;

    /// Runs the search from `params`, varying the parameters `free` (in that
    /// order) until the simplex is smaller than `tolerance`. A
    /// CParamDomainError of the model rejects the trial point; any other
    /// exception passes through. `model` is borrowed and must outlive the object.
    CFindMLE(CLikelihoodModel& model, const SParams& params, const std::vector<TParamField>& free,
             double tolerance);

    /// The estimate (the starting values when the simplex could not start).
    const SParams& GetParams() const { return m_Params; }
    /// Per parameter, the smallest value at which the likelihood was evaluated.
    const SParams& GetLowestTried() const { return m_LowestTried; }
    /// Per parameter, the largest value at which the likelihood was evaluated.
    const SParams& GetHighestTried() const { return m_HighestTried; }
    /// False when the simplex could not start (the likelihood not finite at a
    /// first vertex): GetParams() then holds the starting values, no estimate.
    bool HasEstimate() const { return m_HasEstimate; }

private:
    double F(const gsl_vector* x) override;
    unsigned int GetDim() const override { return static_cast<unsigned int>(m_Free.size()); }
    void FillStart(gsl_vector* start) const override;
    void TakeResult(const gsl_vector* result) override;

    CLikelihoodModel& m_Model;
    SParams m_Params;
    SParams m_LowestTried;
    SParams m_HighestTried;
    std::vector<TParamField> m_Free;
    bool m_HasEstimate = false;
};
