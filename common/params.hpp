// The model's parameters, by name, and their printed form.
#pragma once

#include <array>
#include <iosfwd>
#include <string>
#include <tuple>

/// The model's parameters per position. Printed, and written as tsv
/// columns, in the order of kParamColumns: theta, rho, growth rate, tract
/// length.
struct SParams {
    double m_Theta = 0;   ///< theta per position, within [0, 1]
    double m_Rho = 0;     ///< rho per position, not negative
    double m_Growth = 0;  ///< growth rate: carried and printed only, not negative
    double m_Tract = 0;   ///< mean gene-conversion tract length in positions

    bool operator==(const SParams& o) const { return x_Tie() == o.x_Tie(); }
    bool operator!=(const SParams& o) const { return !(*this == o); }
    /// Lexicographic in the printed order (a key of remembered evaluations).
    bool operator<(const SParams& o) const { return x_Tie() < o.x_Tie(); }

private:
    std::tuple<double, double, double, double> x_Tie() const
    {
        return std::tie(m_Theta, m_Rho, m_Growth, m_Tract);
    }
};

/// One parameter of SParams, as a search varies it.
typedef double SParams::*TParamField;

/// A parameter's tsv column name and its field.
struct SParamColumn {
    const char* m_Name;
    TParamField m_Field;
};

/// The parameters in their printed order.
inline constexpr std::array<SParamColumn, 4> kParamColumns = {{
    {"theta", &SParams::m_Theta},
    {"rho", &SParams::m_Rho},
    {"growth_rate", &SParams::m_Growth},
    {"tract_length", &SParams::m_Tract},
}};

/// Writes the four values in the order of kParamColumns, in the stream's
/// current number format, separated by one tab; no newline.
void PrintParams(std::ostream& out, const SParams& params);

/// `x` as a stream writes it by default (6 significant digits), for messages.
std::string FormatNumber(double x);
