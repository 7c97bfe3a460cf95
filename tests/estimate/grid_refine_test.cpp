// Grid walk, "ll: " lines and cubic refinement on synthetic grids.
#include <gsl/gsl_multifit.h>

#include <cmath>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "estimate/grid_refine.hpp"
#include "test_util.hpp"

namespace {

// Synthetic likelihoods with a known peak are laid over a geometric rho grid, and the refinement
// must find that peak or fall back in the expected way. SetCubic gives data that the seven-row
// cubic fit reproduces, while AddHiddenBump moves the best row without moving the fit, which
// forces the two to disagree. Tests then compare the returned parameters with the text on the
// output stream and the warnings on the error stream.
const double kInf = std::numeric_limits<double>::infinity();
// Exact cubic data refit by least squares: only rounding separates the fitted
// maximum from the true one.
const double kFitRelTol = 1e-6;

double GridRho(size_t i)
{
    // The grid runs from about 0.000456 at i = 0 to 0.5 at i = 49, each rho e^(1/7), about 1.15
    // times, the one before.
    return 0.5 * std::exp(-7.0) * std::exp(i / 7.0);
}

std::vector<SGridRow> Grid(size_t n)
{
    // The log-likelihoods are left for each test to fill in.
    std::vector<SGridRow> rows(n);
    for (size_t i = 0; i < n; ++i)
        rows[i].m_Params = {0.01, GridRho(i), 0, 500};
    return rows;
}

// ll = k (x^3 - 1.5 (m + n) x^2 + 3 m n x): stationary at m and n, a maximum
// at m when k > 0 and m < n.
void SetCubic(std::vector<SGridRow>& rows, double m, double n, double k)
{
    for (SGridRow& row : rows) {
        const double x = row.m_Params.m_Rho;
        // The derivative is 3k(x - m)(x - n), which is zero at m and n. With n = 2, far above the
        // grid's top of 0.5, m is the only peak that can matter.
        row.m_LogLik = k * (x * x * x - 1.5 * (m + n) * x * x + 3 * m * n * x);
    }
}

// Raises row b by alpha times the part of the unit vector at b that no cubic
// over the 7-row window at `first` explains: the fitted cubic stays the same
// while row b becomes the best for a large alpha.
void AddHiddenBump(std::vector<SGridRow>& rows, size_t first, size_t b, double alpha)
{
    gsl_matrix* design = gsl_matrix_alloc(7, 4);
    // calloc matters here: the vector must be zero except for the one entry set below.
    gsl_vector* obs = gsl_vector_calloc(7);
    gsl_vector* coef = gsl_vector_alloc(4);
    gsl_matrix* cov = gsl_matrix_alloc(4, 4);
    gsl_multifit_linear_workspace* work = gsl_multifit_linear_alloc(7, 4);
    for (size_t r = 0; r < 7; ++r)
        for (size_t j = 0; j < 4; ++j)
            gsl_matrix_set(design, r, j, std::pow(rows[first + r].m_Params.m_Rho, double(j)));
    // b must lie within first .. first + 6, since the index counts from the window's start.
    gsl_vector_set(obs, b - first, 1.0);
    double chisq;
    // GSL demands cov and chisq as outputs; only the coefficients are used.
    gsl_multifit_linear(design, obs, coef, cov, &chisq, work);
    for (size_t r = 0; r < 7; ++r) {
        double fitted = 0;
        for (size_t j = 0; j < 4; ++j)
            fitted += gsl_matrix_get(design, r, j) * gsl_vector_get(coef, j);
        // What is added is the residual of a least-squares fit, whose own cubic fit is zero. As
        // fitting is linear, the window's coefficients do not change, apart from rounding.
        rows[first + r].m_LogLik += alpha * (gsl_vector_get(obs, r) - fitted);
    }
    gsl_multifit_linear_free(work);
    gsl_matrix_free(cov);
    gsl_vector_free(coef);
    gsl_vector_free(obs);
    gsl_matrix_free(design);
}

std::string Line(const SParams& p, int precision = 6)
{
    // Precision 6 is a stream's default, so Line matches what RefineGrid prints when it writes no
    // grid lines.
    std::ostringstream s;
    s.precision(precision);
    PrintParams(s, p);
    s << '\n';
    return s.str();
}

std::string OutOfBounds(double x, double lo, double hi)
{
    std::ostringstream s;
    s << "Warning: cubic mle (" << x << ") is outside the grid bounds (" << lo << '\t' << hi
      << " (probably means the likelihood surface is not completely smooth around the MLE); "
         "using gridded MLE instead\n";
    return s.str();
}

TEST(GridRefine, RefinesTheBestRow)
{
    // At 30% of the way from row 0 to row 1 the peak is closer to row 0, which therefore stays the
    // best row.
    const double mid0 = GridRho(0) + 0.3 * (GridRho(1) - GridRho(0));
    struct SCase {
        const char* name;
        double m;       // the cubic's maximum
        double expect;  // the refined rho
    };
    // Rows 47 and 48 are the edge cases of a 50-row grid: seven rows centred on them would run
    // past row 49, so the fit needs a shifted window.
    const std::vector<SCase> cases = {
        {"best at index 0", mid0, mid0},
        {"maximum below 0 is raised to 0", -0.0002, 0.0},
        {"interior", 0.5 * (GridRho(20) + GridRho(21)), 0.5 * (GridRho(20) + GridRho(21))},
        {"two before last", GridRho(47) + 0.1 * (GridRho(48) - GridRho(47)),
         GridRho(47) + 0.1 * (GridRho(48) - GridRho(47))},
        {"one before last", GridRho(48) + 0.1 * (GridRho(49) - GridRho(48)),
         GridRho(48) + 0.1 * (GridRho(49) - GridRho(48))},
    };
    for (const SCase& c : cases) {
        std::vector<SGridRow> rows = Grid(50);
        SetCubic(rows, c.m, 2.0, 1e3);
        std::ostringstream out, err;
        const SParams got = RefineGrid(rows, false, out, err);
        // The tolerance scales with the grid's top rho: 1e-6 * 0.5 = 5e-7.
        EXPECT_NEAR(c.expect, got.m_Rho, kFitRelTol * GridRho(49)) << c.name;
        EXPECT_EQ(Line(got), out.str()) << c.name;
        EXPECT_EQ("", err.str()) << c.name;
        EXPECT_EQ(0.01, got.m_Theta) << c.name;
        EXPECT_EQ(500, got.m_Tract) << c.name;
    }
}

TEST(GridRefine, FallsBackOrReportsInfinity)
{
    struct SCase {
        const char* name;
        size_t n;
        std::function<void(std::vector<SGridRow>&)> shape;
        double expectRho;
        bool warned;
    };
    // A best last row gives infinity, even on a short grid. Otherwise fewer than seven rows cannot
    // carry the fit, and the gridded rho is kept with a warning. An expectRho of -1 asks only for
    // a finite rho within the grid.
    const std::vector<SCase> cases = {
        {"rising: best is last", 50, [](auto& r) { SetCubic(r, 5.0, 6.0, 1.0); }, kInf, false},
        {"single row", 1, [](auto& r) { r[0].m_LogLik = -3; }, kInf, false},
        {"short, best last", 6, [](auto& r) { SetCubic(r, 5.0, 6.0, 1.0); }, kInf, false},
        {"short, best in the middle", 3,
         [](auto& r) {
             r[0].m_LogLik = -2;
             r[1].m_LogLik = -1;
             r[2].m_LogLik = -2;
         },
         GridRho(1), true},
        {"short, best first", 6, [](auto& r) { SetCubic(r, -1.0, 2.0, 1.0); }, GridRho(0), true},
        {"tie at the top stays before the last row", 50,
         [](auto& r) {
             SetCubic(r, 5.0, 6.0, 1.0);
             // Rows 48 and 49 are now equal; the first of them counts as best, so the result must
             // not be infinity.
             r[49].m_LogLik = r[48].m_LogLik;
         },
         -1, false},
        {"no stationary point, best at 0", 50,
         [](auto& r) {
             for (SGridRow& row : r) {
                 const double x = row.m_Params.m_Rho;
                 // The slope, -(3x^2 + 0.01), is negative everywhere, so row 0 is best and the
                 // estimate goes to 0 without a warning.
                 row.m_LogLik = -(x * x * x + 0.01 * x);
             }
         },
         0.0, false},
    };
    for (const SCase& c : cases) {
        std::vector<SGridRow> rows = Grid(c.n);
        c.shape(rows);
        std::ostringstream out, err;
        const SParams got = RefineGrid(rows, false, out, err);
        if (c.expectRho >= 0)
            EXPECT_EQ(c.expectRho, got.m_Rho) << c.name;
        else
            EXPECT_TRUE(std::isfinite(got.m_Rho) && got.m_Rho <= GridRho(49))
                << c.name << ": " << got.m_Rho;
        EXPECT_EQ(Line(got), out.str()) << c.name;
        EXPECT_EQ(c.warned, !err.str().empty()) << c.name << ": " << err.str();
    }
}

TEST(GridRefine, OutOfBoundsMaximumKeepsGriddedRho)
{
    struct SCase {
        const char* name;
        size_t best;
        std::function<void(std::vector<SGridRow>&)> cubic;
    };
    // The last two cubics peak at rows 30 and 28, outside the neighbours of the best row, 9..11
    // and 29..31.
    const std::vector<SCase> cases = {
        {"no stationary point", 10,
         [](auto& r) {
             for (SGridRow& row : r) {
                 const double x = row.m_Params.m_Rho;
                 row.m_LogLik = -(x * x * x + 0.01 * x);
             }
         }},
        {"maximum far above", 10, [](auto& r) { SetCubic(r, GridRho(30), 2.0, 1e3); }},
        {"maximum far below", 30, [](auto& r) { SetCubic(r, GridRho(28), 2.0, 1e3); }},
    };
    for (const SCase& c : cases) {
        std::vector<SGridRow> rows = Grid(50);
        c.cubic(rows);
        AddHiddenBump(rows, c.best - 3, c.best, 1e3);
        // The maximum is taken after the bump from the window centred on the best row, so that the
        // warning can be checked with the number it prints.
        const double x = CubicMaximum(rows, c.best - 3);
        std::ostringstream out, err;
        const SParams got = RefineGrid(rows, false, out, err);
        EXPECT_EQ(GridRho(c.best), got.m_Rho) << c.name;
        EXPECT_EQ(OutOfBounds(x, GridRho(c.best - 1), GridRho(c.best + 1)), err.str()) << c.name;
    }
}

TEST(GridRefine, GridLinesAndPrecision)
{
    // Two rows are too few for a fit, so the final line repeats row 0, the better one.
    std::vector<SGridRow> rows = Grid(2);
    rows[0].m_LogLik = -1.5;
    rows[1].m_LogLik = -1234.567891;
    std::ostringstream out, err;
    RefineGrid(rows, true, out, err);
    EXPECT_EQ(
        "ll: -1.50000\t0.01\t0.00045594\t0\t500\n"
        "ll: -1234.56789\t0.01\t0.00052596\t0\t500\n"
        "0.01\t0.00045594\t0\t500\n",
        out.str());
    // Printing grid lines leaves the stream at precision 5 but not in fixed notation. The final
    // line depends on this: it shows 0.00045594, against 0.000455941 below.
    EXPECT_EQ(5, out.precision());
    EXPECT_EQ(0, out.flags() & std::ios::floatfield);

    // A fresh stream is needed, because the precision set on `out` would carry over.
    std::ostringstream plain, err2;
    RefineGrid(rows, false, plain, err2);
    EXPECT_EQ("0.01\t0.000455941\t0\t500\n", plain.str());
}

TEST(GridRefine, PeakAtTheLowestRhoIsFlagged)
{
    // The peak must be the first of at least two rows; a tie goes to the earliest row, so a flat
    // curve counts as peaking at the lowest rho.
    const struct {
        const char* what;
        std::vector<double> logLik;
        bool atLowest;
    } cases[] = {
        {"falling from the first row", {-1, -2, -3, -4}, true},
        {"flat: the first greatest row is the first", {-2, -2, -2}, true},
        {"rising", {-4, -3, -2, -1}, false},
        {"peak inside", {-3, -1, -2, -5}, false},
        {"one row: nothing to compare", {-1}, false},
        {"no rows", {}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.atLowest, PeaksAtLowestRho(c.logLik)) << c.what;
    }
    // This text has no newline at its end, unlike the out-of-bounds warning.
    EXPECT_EQ(
        "Warning: the likelihood is highest at the grid's lowest rho (0.000455941) and "
        "still rising towards it: rho lies at or below that value, so read the estimate "
        "and its interval as upper bounds.",
        LowestRhoWarning(GridRho(0)));
}

TEST(GridRefine, EmptyGridIsAnError)
{
    std::ostringstream out, err;
    EXPECT_THROW_MSG(RefineGrid({}, true, out, err), std::runtime_error,
                     "The likelihood grid is empty: the likelihood table does not reach the "
                     "grid's smallest rho.");
    // The error has to come before anything is printed, even with grid lines asked for.
    EXPECT_EQ("", out.str());
}

}  // namespace
