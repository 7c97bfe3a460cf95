// The likelihood grid over rho: optional printing of every grid point and the
// refinement of the best point by the maximum of a cubic polynomial fitted by
// least squares to the seven grid points around it.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "common/params.hpp"
#include "model/likelihood_model.hpp"

/// Number of grid points the cubic is fitted to.
constexpr unsigned int kCubicWindow = 7;

/// Maximum of the cubic fitted to `window` (rows of increasing rho, at least
/// kCubicWindow; the first kCubicWindow are used): the stationary point with
/// negative curvature when there is one, else the other, raised to 0
/// (a non-number gives 0).
double CubicMaximum(const std::vector<SGridRow>& rows, size_t first);

/// The refined maximum of a grid curve: `rho` (increasing) and `logLik`
/// (the same length) as RefineGrid refines it - the first greatest point,
/// infinity when that is the last point, the gridded rho with fewer than
/// kCubicWindow points or when the cubic's maximum falls outside the
/// neighbouring grid interval, else the cubic's maximum. The fallbacks write
/// their warning to `err` when it is not null. Throws std::runtime_error
/// for an empty grid.
double RefineCurve(const std::vector<double>& rho, const std::vector<double>& logLik,
                   std::ostream* err);

/// True when the first of `logLik` (by increasing rho) is its greatest (the
/// first greatest, as RefineGrid takes it) and a later value exists: the
/// likelihood is still rising towards the grid's lowest rho, so rho may lie
/// anywhere at or below it and a refined value there is a bound, not a point
/// estimate.
bool PeaksAtLowestRho(const std::vector<double>& logLik);
/// The warning for such a curve whose lowest rho is `lowestRho`.
std::string LowestRhoWarning(double lowestRho);

/// Walks `rows` (increasing rho) and picks the first row of greatest
/// log-likelihood. With `gridout`, writes one "ll: " line per row to `out`
/// and leaves `out` at precision 5. Refines the best rho by the cubic fit
/// (a warning on `err` and the gridded rho when the maximum falls outside
/// the neighbouring grid interval); the last row gives rho infinity; with
/// fewer than kCubicWindow rows the gridded best is kept, with a warning.
/// Writes the resulting parameter line to `out` and returns it.
/// Throws std::runtime_error for an empty grid.
SParams RefineGrid(const std::vector<SGridRow>& rows, bool gridout, std::ostream& out,
                   std::ostream& err);

/// RefineGrid's result without its lines: the first greatest row's
/// parameters with rho refined (warnings on `err`). Throws
/// std::runtime_error for an empty grid.
SParams RefinedGridResult(const std::vector<SGridRow>& rows, std::ostream& err);
/// RefineGrid's lines for `rows` and their `result`: with `gridout` one
/// "ll: " line per row (leaving `out` at precision 5), then the result line.
void WriteRefinedGrid(std::ostream& out, const std::vector<SGridRow>& rows, bool gridout,
                      const SParams& result);
