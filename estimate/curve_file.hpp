// The block-curve file: the per-block grid curves of one surface pass as
// text, so that region jobs of one contig can run apart and be combined
// exactly (nuvex -curves-out writes it, nuvex-combine reads it).
//
// Layout (tab-separated; numbers at full precision, %.17g):
//   # nuvex block curves                      first line, fixed
//   # format <TAB> 1                          layout version
//   # model, theta, tract_length, pair_settings, table, block_length,
//   # first_sites <TAB> first <TAB> last      (or "none"), grid_points,
//   # grid_rho <TAB> 50 rhos                  one "# key <TAB> value" line each
//   # block_start <TAB> block_end <TAB> pairs <TAB> ll_1 ... ll_50   column names
//   then one line per block holding pairs: its first and last position,
//   the pairs and the 50 log-likelihoods, -inf past grid_points.
// Other lines starting with '#' are comments; unknown keys are ignored.
#pragma once

#include <iosfwd>
#include <string>

#include "estimate/curve_set.hpp"

/// The layout version written and read.
constexpr int kCurveFileFormat = 1;

/// Writes `set` in the layout above. A set covers at most one range of
/// blocks (one surface pass); its first sites are `firstSite`..`lastSite`
/// (`hasSites` false: none).
void WriteCurveFile(std::ostream& out, const SCurveSet& set, bool hasSites, uint32_t firstSite,
                    uint32_t lastSite);

/// Reads a curve file; `name` appears in messages. Throws
/// std::runtime_error "<name>:<line>: <what>" for a malformed line, a block
/// outside the first sites or out of order, and "<name>: ..." for a missing
/// header line or an unknown format version.
SCurveSet ReadCurveFile(std::istream& in, const std::string& name);
