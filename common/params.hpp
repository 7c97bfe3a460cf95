// The model's parameter vector and its printed form.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

/// Parameter vector: [0] theta per position (within [0, 1]), [1] rho per
/// position, [2] growth rate (carried and printed only, must not be
/// negative), [3] mean gene-conversion tract length in positions.
typedef std::vector<double> CParams;

/// Writes the values in the stream's current number format separated by one
/// tab; nothing for an empty vector, no newline.
void PrintParams(std::ostream& out, const CParams& params);

/// `x` as a stream writes it by default (6 significant digits), for messages.
std::string FormatNumber(double x);
