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
#include <stdexcept>

#include "common/nuvex_assert.hpp"

namespace {

const size_t kRhoIdx = 1;
const size_t kCoeffs = 4;  // cubic: c0 + c1 rho + c2 rho^2 + c3 rho^3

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

double CubicMaximum(const std::vector<SGridRow>& rows, size_t first)
{
    NUVEX_ASSERT(first + kCubicWindow <= rows.size(), "nuvex_r");
    SGslFit fit;
    for (size_t r = 0; r < kCubicWindow; ++r) {
        const SGridRow& row = rows[first + r];
        for (size_t j = 0; j < kCoeffs; ++j)
            gsl_matrix_set(fit.m_Design, r, j, std::pow(row.m_Params[kRhoIdx], double(j)));
        gsl_vector_set(fit.m_Obs, r, row.m_LogLik);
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
    const double curvature = 2 * c2 + 6 * c3 * x1;
    double x = (curvature < 0) ? x1 : x2;
    return (x > 0) ? x : 0.0;  // also turns a non-number into 0
}

CParams RefineGrid(const std::vector<SGridRow>& rows, bool gridout, std::ostream& out,
                   std::ostream& err)
{
    if (rows.empty())
        throw std::runtime_error(
            "The likelihood grid is empty: the likelihood table does not reach the grid's "
            "smallest rho.");

    size_t best = 0;
    for (size_t i = 0; i < rows.size(); ++i) {
        if (rows[i].m_LogLik > rows[best].m_LogLik)
            best = i;
        if (gridout) {
            out << "ll: " << std::fixed << std::setprecision(5) << rows[i].m_LogLik << '\t';
            out.unsetf(std::ios::floatfield);
            PrintParams(out, rows[i].m_Params);
            out << '\n';
        }
    }

    CParams result = rows[best].m_Params;
    const size_t last = rows.size() - 1;
    if (best == last) {
        result[kRhoIdx] = std::numeric_limits<double>::infinity();
    } else if (rows.size() < kCubicWindow) {
        err << "Warning: only " << rows.size()
            << " grid points, too few for the cubic fit; using gridded MLE instead" << std::endl;
    } else {
        size_t first = best >= 3 ? best - 3 : 0;
        first = std::min(first, rows.size() - kCubicWindow);
        const double x = CubicMaximum(rows, first);
        const double lower = best > 0 ? rows[best - 1].m_Params[kRhoIdx] : 0;
        const double upper = rows[best + 1].m_Params[kRhoIdx];
        if ((best > 0 && lower > x) || upper < x || std::isnan(x)) {
            err << "Warning: cubic mle (" << x << ") is outside the grid bounds ("
                << rows[best > 0 ? best - 1 : 0].m_Params[kRhoIdx] << '\t' << upper
                << " (probably means the likelihood surface is not completely smooth around "
                   "the MLE); using gridded MLE instead"
                << std::endl;
        } else {
            result[kRhoIdx] = x;
        }
    }
    PrintParams(out, result);
    out << '\n';
    return result;
}
