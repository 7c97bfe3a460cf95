// The program's class layer over the GSL multidimensional minimiser:
// gsl::CMultiMin is what an objective implements, gsl::CSimplex runs GSL's
// Nelder-Mead simplex (gsl_multimin_fminimizer_nmsimplex) on it.
#pragma once

#include <gsl/gsl_vector.h>

namespace gsl {

/// An objective for the minimiser: its value at a point of the free
/// variables, and how those variables are taken from and given back to the
/// owner's parameters.
class CMultiMin {
public:
    virtual ~CMultiMin() = default;
    /// Objective value (to be minimised) at `x`, a vector of GetDim() values.
    virtual double F(const gsl_vector* x) = 0;
    /// Gradient at `x` into `grad`; the default computes nothing.
    virtual void DF(const gsl_vector* x, gsl_vector* grad);
    /// Stores F(x) in `*f`, then calls DF (a no-op unless overridden).
    virtual void FDF(const gsl_vector* x, double* f, gsl_vector* grad);
    /// Number of free variables.
    virtual unsigned int GetDim() const = 0;
    /// Writes the starting point into `start` (length GetDim()).
    virtual void FillStart(gsl_vector* start) const = 0;
    /// Copies the final point `result` back into the owner's parameters.
    virtual void TakeResult(const gsl_vector* result) = 0;
};

/// Nelder-Mead simplex minimisation (GSL's first nmsimplex) of the objective
/// that a derived class implements. Still abstract.
class CSimplex : private CMultiMin {
public:
    /// Most iterations one Run performs.
    static constexpr int kMaxIter = 300;

    /// `tolerance`: simplex size at which the search stops; `stepSize`:
    /// initial step of every free variable.
    CSimplex(double tolerance, double stepSize) : m_Tolerance(tolerance), m_StepSize(stepSize) {}

    /// Minimises F from FillStart over GetDim() variables and hands the final
    /// point to TakeResult. Does nothing for 0 variables. When the simplex
    /// cannot be set up (F not finite at a first vertex), returns without
    /// calling TakeResult. Call only on a fully constructed object.
    void Run();

private:
    double m_Tolerance;
    double m_StepSize;
};

}  // namespace gsl
