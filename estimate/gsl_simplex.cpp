// Nelder-Mead runs over GSL's nmsimplex minimiser.
#include "estimate/gsl_simplex.hpp"

#include <gsl/gsl_errno.h>
#include <gsl/gsl_multimin.h>

#include <exception>
#include <limits>
#include <memory>

namespace gsl {

void CMultiMin::DF(const gsl_vector* /*x*/, gsl_vector* /*grad*/) {}

void CMultiMin::FDF(const gsl_vector* x, double* f, gsl_vector* grad)
{
    *f = F(x);
    DF(x, grad);  // the default DF does nothing, so calling it is the same as skipping it
}

namespace {

struct SVectorFree {
    void operator()(gsl_vector* v) const { gsl_vector_free(v); }
};
struct SMinimizerFree {
    void operator()(gsl_multimin_fminimizer* m) const { gsl_multimin_fminimizer_free(m); }
};
typedef std::unique_ptr<gsl_vector, SVectorFree> TVector;
typedef std::unique_ptr<gsl_multimin_fminimizer, SMinimizerFree> TMinimizer;

// What GSL's callback gets during a run: the objective, and the exception it
// threw, kept here because an exception must not unwind through GSL's C frames.
struct SGuardedObjective {
    CMultiMin* m_Objective;
    std::exception_ptr m_Error;
};

// Calls the objective; an exception is stored and GSL sees +inf (and, once
// one is stored, every further call returns +inf without evaluating).
double s_GuardedF(const gsl_vector* x, void* params)
{
    auto* guarded = static_cast<SGuardedObjective*>(params);
    if (guarded->m_Error)
        return std::numeric_limits<double>::infinity();
    try {
        return guarded->m_Objective->F(x);
    } catch (...) {
        guarded->m_Error = std::current_exception();
        return std::numeric_limits<double>::infinity();
    }
}

// Rethrows the exception the objective threw inside the last GSL call.
void s_RethrowStored(const SGuardedObjective& guarded)
{
    if (guarded.m_Error)
        std::rethrow_exception(guarded.m_Error);
}

// Turns GSL's error handler off for one scope and puts the previous one back,
// so that GSL failures come back as statuses instead of aborting.
class CErrorHandlerOff {
public:
    CErrorHandlerOff() : m_Previous(gsl_set_error_handler_off()) {}
    ~CErrorHandlerOff() { gsl_set_error_handler(m_Previous); }
    CErrorHandlerOff(const CErrorHandlerOff&) = delete;
    CErrorHandlerOff& operator=(const CErrorHandlerOff&) = delete;

private:
    gsl_error_handler_t* m_Previous;
};

}  // namespace

void CSimplex::Run()
{
    const unsigned int n = GetDim();
    if (n == 0)
        return;

    TVector step(gsl_vector_alloc(n));
    gsl_vector_set_all(step.get(), m_StepSize);

    SGuardedObjective guarded{static_cast<CMultiMin*>(this), nullptr};
    gsl_multimin_function func;
    func.f = &s_GuardedF;
    func.n = n;
    func.params = &guarded;

    TVector start(gsl_vector_alloc(n));
    FillStart(start.get());

    TMinimizer minimizer(gsl_multimin_fminimizer_alloc(gsl_multimin_fminimizer_nmsimplex, n));
    int status;
    {
        CErrorHandlerOff off;
        status = gsl_multimin_fminimizer_set(minimizer.get(), &func, start.get(), step.get());
    }
    s_RethrowStored(guarded);
    if (status != GSL_SUCCESS)
        return;  // the owner keeps its starting values

    for (int iter = 0; iter < kMaxIter; ++iter) {
        {
            // A step that meets non-finite values (rejected trial points) is
            // reported by GSL as an error; the simplex still holds its best
            // vertex, so the search goes on instead of aborting the process.
            CErrorHandlerOff off;
            gsl_multimin_fminimizer_iterate(minimizer.get());
        }
        s_RethrowStored(guarded);
        const double size = gsl_multimin_fminimizer_size(minimizer.get());
        if (gsl_multimin_test_size(size, m_Tolerance) != GSL_CONTINUE)
            break;
    }
    TakeResult(gsl_multimin_fminimizer_x(minimizer.get()));
}

}  // namespace gsl
