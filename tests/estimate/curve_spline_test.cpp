// The spline of a grid curve: its maximum, the ratio statistic and the
// stretch within a cut, on curves whose answers are known.
#include "estimate/curve_spline.hpp"

#include <cmath>
#include <limits>
#include <vector>

#include "test_util.hpp"

namespace {

// 50 rhos a factor 1.15 apart from 0.0005, as the likelihood grid lies.
std::vector<double> Grid()
{
    std::vector<double> rho;
    for (int i = 0; i < 50; ++i)
        rho.push_back(0.0005 * std::pow(1.15, i));
    return rho;
}

// -a (ln rho - ln top)^2 at every grid rho.
std::vector<double> Parabola(const std::vector<double>& rho, double a, double top)
{
    std::vector<double> y;
    for (double r : rho)
        y.push_back(-a * std::pow(std::log(r / top), 2) - 1000);
    return y;
}

const double kNaN = std::numeric_limits<double>::quiet_NaN();

}  // namespace

TEST(CurveSpline, ParabolaInLnRho)
{
    const std::vector<double> rho = Grid();
    const double a = 40, top = 0.0123;  // the top lies between grid rhos
    const CCurveSpline curve(rho, Parabola(rho, a, top));
    ASSERT_TRUE(curve.Usable());
    EXPECT_NEAR(-1000, curve.Maximum(), 1e-4);
    EXPECT_NEAR(top, curve.ArgMax(), 1e-6);
    EXPECT_NEAR(2 * a * std::pow(std::log(2.0), 2), curve.Ratio(2 * top), 1e-3);
    EXPECT_NEAR(0, curve.Ratio(top), 1e-4);
    // Ratio c is reached at ln rho = ln top -+ sqrt(c / 2a).
    const double c = 20, d = std::sqrt(c / (2 * a));
    const SRhoInterval in = curve.Within(c);
    EXPECT_NEAR(top * std::exp(-d), in.m_Low, 1e-6);
    EXPECT_NEAR(top * std::exp(d), in.m_High, 1e-6);
    // Beyond the rhos it covers there is no ratio.
    EXPECT_TRUE(std::isnan(curve.Ratio(rho.front() / 2)));
    EXPECT_TRUE(std::isnan(curve.Ratio(rho.back() * 2)));
    EXPECT_TRUE(std::isnan(curve.Ratio(0)));
}

TEST(CurveSpline, EndsOpenWhereTheCurveStaysAboveTheCut)
{
    const std::vector<double> rho = Grid();
    // Peaks near the lowest rho and falls slowly: 0 below; peaks past the
    // top: infinity above.
    const CCurveSpline low(rho, Parabola(rho, 1, rho[1]));
    EXPECT_EQ(0, low.Within(1).m_Low);
    EXPECT_TRUE(std::isfinite(low.Within(1).m_High));
    const CCurveSpline high(rho, Parabola(rho, 1, rho.back() * 3));
    EXPECT_GT(high.Within(1).m_Low, 0);
    EXPECT_EQ(std::numeric_limits<double>::infinity(), high.Within(1).m_High);
    EXPECT_NEAR(rho.back(), high.ArgMax(), 1e-12);
}

TEST(CurveSpline, UsesTheLeadingNumbers)
{
    const std::vector<double> rho = Grid();
    std::vector<double> y = Parabola(rho, 40, 0.002);
    y[20] = kNaN;  // the grid stopped there: later values are not read
    y[30] = 1e9;
    const CCurveSpline curve(rho, y);
    EXPECT_NEAR(-1000, curve.Maximum(), 1e-3);
    EXPECT_TRUE(std::isnan(curve.Ratio(rho[25])));
    EXPECT_EQ(std::numeric_limits<double>::infinity(), curve.Within(1e6).m_High);

    const CCurveSpline tooShort(rho, {-3, -2});
    EXPECT_FALSE(tooShort.Usable());
    EXPECT_TRUE(std::isnan(tooShort.Ratio(rho[0])));
    EXPECT_TRUE(std::isnan(tooShort.Within(1).m_Low));
}
