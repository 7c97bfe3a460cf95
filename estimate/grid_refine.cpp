// Grid walk, "ll: " lines and the cubic refinement of the best grid point.
#include "estimate/grid_refine.hpp"

#include <gsl/gsl_errno.h>
#include <gsl/gsl_matrix.h>
#include <gsl/gsl_multifit.h>
#include <gsl/gsl_vector.h>

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <limits>
#include <ostream>
#include <sstream>
#include <stdexcept>

#include "common/nuvex_assert.hpp"

namespace {

// Turns a log-likelihood curve sampled at increasing rho into one refined rho. RefineCurve finds
// the highest grid point, passes a seven-point window around it to s_CubicMaximum, and keeps the
// cubic's maximum only when it lies between the neighbouring grid points. RefinedGridResult
// applies this to parameter rows, and RefineGrid adds the printed lines.
const size_t kCoeffs = 4;  // cubic: c0 + c1 rho + c2 rho^2 + c3 rho^3

// Owns the GSL buffers of one fit, so every return from s_CubicMaximum frees them. Copying is
// deleted because two owners would free the same pointers.
struct SGslFit {
    gsl_vector* m_Coeffs = gsl_vector_alloc(kCoeffs);
    gsl_matrix* m_Design = gsl_matrix_alloc(kCubicWindow, kCoeffs);
    gsl_vector* m_Obs = gsl_vector_alloc(kCubicWindow);
    gsl_matrix* m_Cov = gsl_matrix_alloc(kCoeffs, kCoeffs);
    gsl_multifit_linear_workspace* m_Work = gsl_multifit_linear_alloc(kCubicWindow, kCoeffs);

    SGslFit() = default;
    SGslFit(const SGslFit&) = delete;
    SGslFit& operator=(const SGslFit&) = delete;
    ~SGslFit()
    {
        gsl_multifit_linear_free(m_Work);
        gsl_matrix_free(m_Cov);
        gsl_vector_free(m_Obs);
        gsl_matrix_free(m_Design);
        gsl_vector_free(m_Coeffs);
    }
};

}  // namespace

namespace {

// Maximum of the cubic fitted to the kCubicWindow points from `first`.
double s_CubicMaximum(const double* rho, const double* logLik)
{
    SGslFit fit;
    for (size_t r = 0; r < kCubicWindow; ++r) {
        // Row r holds 1, rho, rho^2, rho^3; a rho of 0 gives 1, 0, 0, 0, as pow(0, 0) is 1.
        for (size_t j = 0; j < kCoeffs; ++j)
            gsl_matrix_set(fit.m_Design, r, j, std::pow(rho[r], double(j)));
        gsl_vector_set(fit.m_Obs, r, logLik[r]);
    }
    double chisq = 0;
    int status;
    {
        // A degenerate fit (non-finite log-likelihoods) must not abort the
        // process; its coefficients then make the maximum unusable, which
        // the bounds check turns into the gridded estimate.
        gsl_error_handler_t* previous = gsl_set_error_handler_off();
        status = gsl_multifit_linear(fit.m_Design, fit.m_Obs, fit.m_Coeffs, fit.m_Cov, &chisq,
                                     fit.m_Work);
        gsl_set_error_handler(previous);
    }
    // RefineCurve's isnan test turns this into the gridded rho.
    if (status != GSL_SUCCESS)
        return std::numeric_limits<double>::quiet_NaN();

    const double c1 = gsl_vector_get(fit.m_Coeffs, 1);
    const double c2 = gsl_vector_get(fit.m_Coeffs, 2);
    const double c3 = gsl_vector_get(fit.m_Coeffs, 3);

    // Stationary points of the cubic: roots of c1 + 2 c2 x + 3 c3 x^2.
    const double d = 4 * c2 * c2 - 12 * c1 * c3;
    const double s = std::sqrt(d);  // not a number when d < 0
    const double x1 = (-2 * c2 + s) / (6 * c3);
    const double x2 = (-2 * c2 - s) / (6 * c3);
    // The second derivative tells maximum from minimum. With c1 = 9, c2 = -6, c3 = 1: d = 36, s =
    // 6, x1 = 3, x2 = 1; the curvature at 3 is +6, a minimum, so x2 = 1 is taken.
    const double curvature = 2 * c2 + 6 * c3 * x1;
    double x = (curvature < 0) ? x1 : x2;
    return (x > 0) ? x : 0.0;  // also turns a non-number into 0
}

}  // namespace

// Returns the fit's value without RefineCurve's neighbour check, so it may lie outside the window,
// or be NaN when GSL reports a failure.
double CubicMaximum(const std::vector<SGridRow>& rows, size_t first)
{
    NUVEX_ASSERT(first + kCubicWindow <= rows.size());
    double rho[kCubicWindow];
    double logLik[kCubicWindow];
    for (size_t r = 0; r < kCubicWindow; ++r) {
        rho[r] = rows[first + r].m_Params.m_Rho;
        logLik[r] = rows[first + r].m_LogLik;
    }
    return s_CubicMaximum(rho, logLik);
}

double RefineCurve(const std::vector<double>& rho, const std::vector<double>& logLik,
                   std::ostream* err)
{
    NUVEX_ASSERT(rho.size() == logLik.size());
    if (rho.empty())
        throw std::runtime_error(
            "The likelihood grid is empty: the likelihood table does not reach the grid's "
            "smallest rho.");
    size_t best = 0;
    // The strict comparison keeps the first of equal maxima: -10, -8, -8 gives index 1.
    for (size_t i = 1; i < logLik.size(); ++i) {
        if (logLik[i] > logLik[best])
            best = i;
    }
    const size_t last = rho.size() - 1;
    // Must precede the size check and the read of rho[best + 1]: a one-point grid also ends here,
    // and afterwards a right neighbour exists.
    if (best == last)
        return std::numeric_limits<double>::infinity();
    if (rho.size() < kCubicWindow) {
        if (err)
            *err << "Warning: only " << rho.size()
                 << " grid points, too few for the cubic fit; using gridded MLE instead"
                 << std::endl;
        return rho[best];
    }
    // Three points either side where possible, shifted inwards at the ends. With 20 points, best
    // 10 gives 7 to 13, best 1 gives 0 to 6, and best 18 gives 13 to 19. The size check above
    // keeps the unsigned subtraction from wrapping.
    size_t first = best >= 3 ? best - 3 : 0;
    first = std::min(first, rho.size() - kCubicWindow);
    const double x = s_CubicMaximum(&rho[first], &logLik[first]);
    // With the best point first, the interval reaches down to 0, so a maximum raised to 0 is
    // accepted there.
    const double lower = best > 0 ? rho[best - 1] : 0;
    const double upper = rho[best + 1];
    // NaN fails both comparisons, hence the separate test.
    if ((best > 0 && lower > x) || upper < x || std::isnan(x)) {
        if (err)
            *err << "Warning: cubic mle (" << x << ") is outside the grid bounds ("
                 << rho[best > 0 ? best - 1 : 0] << '\t' << upper
                 << " (probably means the likelihood surface is not completely smooth around "
                    "the MLE); using gridded MLE instead"
                 << std::endl;
        return rho[best];
    }
    return x;
}

bool PeaksAtLowestRho(const std::vector<double>& logLik)
{
    if (logLik.size() < 2)
        return false;
    // Ties with the first value still count as a peak there, so a flat curve gives true.
    for (size_t i = 1; i < logLik.size(); ++i) {
        if (logLik[i] > logLik[0])
            return false;
    }
    return true;
}

std::string LowestRhoWarning(double lowestRho)
{
    std::ostringstream text;
    text << "Warning: the likelihood is highest at the grid's lowest rho (" << lowestRho
         << ") and still rising towards it: rho lies at or below that value, so read the "
            "estimate and its interval as upper bounds.";
    return text.str();
}

SParams RefinedGridResult(const std::vector<SGridRow>& rows, std::ostream& err)
{
    std::vector<double> rho(rows.size());
    std::vector<double> logLik(rows.size());
    size_t best = 0;
    for (size_t i = 0; i < rows.size(); ++i) {
        rho[i] = rows[i].m_Params.m_Rho;
        logLik[i] = rows[i].m_LogLik;
        if (rows[i].m_LogLik > rows[best].m_LogLik)
            best = i;
    }
    // Throws on an empty grid before rows[best] is read. RefineCurve returns only rho, so the loop
    // above repeats its strict comparison to find the row supplying the other parameters.
    const double refined = RefineCurve(rho, logLik, &err);
    SParams result = rows[best].m_Params;
    result.m_Rho = refined;
    return result;
}

void WriteRefinedGrid(std::ostream& out, const std::vector<SGridRow>& rows, bool gridout,
                      const SParams& result)
{
    for (size_t i = 0; gridout && i < rows.size(); ++i) {
        out << "ll: " << std::fixed << std::setprecision(5) << rows[i].m_LogLik << '\t';
        // Drops fixed notation but not the precision, so fixed applies to the log-likelihood
        // alone.
        out.unsetf(std::ios::floatfield);
        PrintParams(out, rows[i].m_Params);
        out << '\n';
    }
    PrintParams(out, result);
    out << '\n';
}

SParams RefineGrid(const std::vector<SGridRow>& rows, bool gridout, std::ostream& out,
                   std::ostream& err)
{
    // Refining first means an empty grid throws before anything reaches `out`.
    const SParams result = RefinedGridResult(rows, err);
    WriteRefinedGrid(out, rows, gridout, result);
    return result;
}
