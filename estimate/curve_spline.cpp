// The natural cubic spline of a grid curve in ln rho.
#include "estimate/curve_spline.hpp"

#include <cmath>
#include <limits>

#include "common/nuvex_assert.hpp"

namespace {

// Sub-intervals scanned for a change of sign of the slope on each grid
// interval next to the best point, and the bisection steps that follow;
// 60 halvings of a grid step leave far less than a rounding of the values.
const int kScan = 32;
const int kHalvings = 60;

}  // namespace

CCurveSpline::CCurveSpline(const std::vector<double>& rho, const std::vector<double>& logLik)
{
    NUVEX_ASSERT(rho.size() >= logLik.size());
    for (size_t i = 0; i < logLik.size() && std::isfinite(logLik[i]); ++i) {
        NUVEX_ASSERT(rho[i] > 0 && (i == 0 || rho[i] > rho[i - 1]));
        m_X.push_back(std::log(rho[i]));
        m_Y.push_back(logLik[i]);
    }
    if (m_X.size() < gsl_interp_type_min_size(gsl_interp_cspline))
        return;
    m_Spline = gsl_interp_alloc(gsl_interp_cspline, m_X.size());
    m_Accel = gsl_interp_accel_alloc();
    gsl_interp_init(m_Spline, m_X.data(), m_Y.data(), m_X.size());

    // The best grid point, then a stationary maximum on either interval
    // next to it where the slope turns from rising to falling.
    size_t best = 0;
    for (size_t i = 1; i < m_Y.size(); ++i)
        if (m_Y[i] > m_Y[best])
            best = i;
    m_Max = m_Y[best];
    m_ArgMaxX = m_X[best];
    const auto slope = [this](double x) {
        return gsl_interp_eval_deriv(m_Spline, m_X.data(), m_Y.data(), x, m_Accel);
    };
    for (size_t lo = best > 0 ? best - 1 : 0; lo <= best && lo + 1 < m_X.size(); ++lo) {
        const double step = (m_X[lo + 1] - m_X[lo]) / kScan;
        for (int k = 0; k < kScan; ++k) {
            double a = m_X[lo] + k * step;
            double b = k + 1 == kScan ? m_X[lo + 1] : a + step;
            if (!(slope(a) > 0 && slope(b) < 0))
                continue;
            for (int h = 0; h < kHalvings; ++h) {
                const double mid = 0.5 * (a + b);
                (slope(mid) > 0 ? a : b) = mid;
            }
            const double x = 0.5 * (a + b);
            const double value = x_At(x);
            if (value > m_Max) {
                m_Max = value;
                m_ArgMaxX = x;
            }
        }
    }
}

CCurveSpline::~CCurveSpline()
{
    if (m_Spline != nullptr)
        gsl_interp_free(m_Spline);
    if (m_Accel != nullptr)
        gsl_interp_accel_free(m_Accel);
}

double CCurveSpline::ArgMax() const
{
    NUVEX_ASSERT(Usable());
    return std::exp(m_ArgMaxX);
}

double CCurveSpline::x_At(double x) const
{
    return gsl_interp_eval(m_Spline, m_X.data(), m_Y.data(), x, m_Accel);
}

double CCurveSpline::Ratio(double rho) const
{
    if (!Usable() || !(rho > 0))
        return std::numeric_limits<double>::quiet_NaN();
    const double x = std::log(rho);
    if (x < m_X.front() || x > m_X.back())
        return std::numeric_limits<double>::quiet_NaN();
    return 2 * (m_Max - x_At(x));
}

// Where the spline meets `level` between `inside` (at or above it) and
// `outside` (below it), by bisection in ln rho.
double CCurveSpline::x_Crossing(double inside, double outside, double level) const
{
    for (int h = 0; h < kHalvings; ++h) {
        const double mid = 0.5 * (inside + outside);
        (x_At(mid) >= level ? inside : outside) = mid;
    }
    return std::exp(0.5 * (inside + outside));
}

SRhoInterval CCurveSpline::Within(double c) const
{
    SRhoInterval out;
    if (!Usable() || !(c >= 0))
        return out;
    const double level = m_Max - 0.5 * c;
    // Grid points below and above the maximum, walked outwards to the first
    // one under the level; the crossing lies between it and the point before.
    size_t above = 0;
    while (above < m_X.size() && m_X[above] <= m_ArgMaxX)
        ++above;
    out.m_Low = 0;
    double inside = m_ArgMaxX;
    for (size_t i = above; i-- > 0;) {
        if (m_Y[i] < level) {
            out.m_Low = x_Crossing(inside, m_X[i], level);
            break;
        }
        inside = m_X[i];
    }
    out.m_High = std::numeric_limits<double>::infinity();
    inside = m_ArgMaxX;
    for (size_t i = above; i < m_X.size(); ++i) {
        if (m_Y[i] < level) {
            out.m_High = x_Crossing(inside, m_X[i], level);
            break;
        }
        inside = m_X[i];
    }
    return out;
}
