// The abstract likelihood model that the estimation maximises and the grid
// scans, and one row of the likelihood grid.
#pragma once

#include <vector>

#include "common/params.hpp"

/// One grid point: a parameter vector and its log-likelihood.
struct SGridRow {
    CParams m_Params;
    double m_LogLik = 0;
};

class CLikelihoodModel {
public:
    virtual ~CLikelihoodModel() = default;
    /// Log-likelihood at `params`; throws std::range_error for parameters
    /// outside the model's domain.
    virtual double LogLikelihood(const CParams& params) = 0;
    /// Appends the model's grid rows (increasing rho) for `params` to `rows`.
    virtual void LikelihoodGrid(const CParams& params, std::vector<SGridRow>& rows) = 0;
};
