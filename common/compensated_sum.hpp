// SCompensatedSum: a sum of many doubles with the rounding error of each
// addition carried along (Neumaier's variant of Kahan summation), so that a
// log-likelihood summed over millions of site pairs keeps its digits however
// the pairs are grouped.
#pragma once

#include <cmath>

struct SCompensatedSum {
    double m_Sum = 0;
    double m_Carry = 0;  ///< the low-order part lost by the additions so far

    /// Adds x. Infinite and NaN terms go into the sum uncompensated.
    void Add(double x)
    {
        const double t = m_Sum + x;
        if (std::isfinite(t)) {
            m_Carry += std::fabs(m_Sum) >= std::fabs(x) ? (m_Sum - t) + x : (x - t) + m_Sum;
        }
        m_Sum = t;
    }
    /// The sum (infinite or NaN when a term was).
    double Value() const { return std::isfinite(m_Sum) ? m_Sum + m_Carry : m_Sum; }
};
