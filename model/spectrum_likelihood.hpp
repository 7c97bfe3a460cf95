// CSpectrumLikelihood: the frequency-spectrum log-likelihood of the columns
// of the model's window at theta (the neutral spectrum with the error-aware
// site likelihoods), which -joint-est maximises before rho. It reads the
// model's column iterator and settings, which must stay as they are while it
// is used; values are remembered per parameter set.
#pragma once

#include <cstdint>
#include <vector>

#include "model/likelihood_model.hpp"

class CNUVEXmodel;

class CSpectrumLikelihood : public CLikelihoodModel {
public:
    explicit CSpectrumLikelihood(CNUVEXmodel& model) : m_Model(model) {}

    /// The sum over the window's columns (over-covered ones aside) of the
    /// log-likelihood of their calls at params.m_Theta. Throws
    /// CParamDomainError for a negative theta, rho or growth rate, theta
    /// above 1 or a spectrum with bad parameters (empty message).
    double LogLikelihood(const SParams& params) override;
    /// The spectrum has no rho grid: throws std::logic_error.
    void LikelihoodGrid(const SParams& params, std::vector<SGridRow>& rows) override;
    /// Number of log-likelihoods computed so far (remembered ones not counted).
    uint64_t GetEvaluationCount() const { return m_Memo.Computed(); }

private:
    double x_Sum(const SParams& params) const;

    CNUVEXmodel& m_Model;
    CLogLikMemo m_Memo;  ///< log-likelihoods of the parameter sets evaluated
};
