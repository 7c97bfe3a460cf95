// A grid curve of log-likelihoods read between its grid rhos: a natural cubic
// spline in ln rho through the leading values that are numbers (GSL's
// cspline). The model-based interval measures with it how far a curve falls
// from its maximum at a given rho (the likelihood-ratio statistic), and where
// the observed curve falls by a given amount.
#pragma once

#include <gsl/gsl_interp.h>

#include <vector>

#include "estimate/block_bootstrap.hpp"

class CCurveSpline {
public:
    /// The spline through rho[i], logLik[i] for the leading i at which
    /// logLik holds a number (rho increasing and positive, the same length as
    /// logLik or longer). Fewer than three such points leave it unusable.
    CCurveSpline(const std::vector<double>& rho, const std::vector<double>& logLik);
    ~CCurveSpline();
    CCurveSpline(const CCurveSpline&) = delete;
    CCurveSpline& operator=(const CCurveSpline&) = delete;

    /// Whether the curve has the three points a spline needs.
    bool Usable() const { return m_Spline != nullptr; }
    /// The spline's greatest value and the rho where it lies: at the best
    /// grid point or at a stationary point on a grid interval next to it.
    /// Requires Usable().
    double Maximum() const { return m_Max; }
    double ArgMax() const;
    /// Twice the fall from the maximum at `rho`: NaN outside the rhos the
    /// spline covers (or when it is unusable).
    double Ratio(double rho) const;
    /// The stretch around the maximum where Ratio stays at most `c`: its ends
    /// are where the spline falls to Maximum() - c / 2, 0 when it stays above
    /// that down to the lowest rho, infinity when it does up to the highest.
    /// NaN ends when unusable.
    SRhoInterval Within(double c) const;

private:
    double x_At(double x) const;
    double x_Crossing(double inside, double outside, double level) const;

    std::vector<double> m_X;  ///< ln rho of the points used
    std::vector<double> m_Y;
    gsl_interp* m_Spline = nullptr;
    gsl_interp_accel* m_Accel = nullptr;
    double m_Max = 0;
    double m_ArgMaxX = 0;  ///< ln rho of the maximum
};
