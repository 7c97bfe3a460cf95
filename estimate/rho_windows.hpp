// Rho along the contig: windows of a fixed length moved by a fixed step over
// the analysed first sites, each estimated from the block curves inside it
// (a pair belongs to the window of its first site), so that one surface
// pass serves every window. Windows are aligned on absolute positions like
// the blocks: window j covers j*step+1 .. j*step+length.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <vector>

#include "estimate/curve_set.hpp"

/// One window's row.
struct SWindowRow {
    uint64_t m_Start = 0;  ///< first position
    uint64_t m_End = 0;    ///< last position
    uint64_t m_Pairs = 0;  ///< pairs with their first site in the window
    double m_Rho = 0;      ///< refined rho; NaN without pairs
    SRhoInterval m_Ci;     ///< bootstrap interval over the window's blocks
};

/// The windows of `length` positions every `step` positions that meet the
/// blocks covered by `set`, in order. With `replicates` > 0 each window's
/// interval resamples its blocks (engine streams seeded by `seed` and the
/// window's start). Throws std::runtime_error when `length` or `step` is 0
/// or not a multiple of the block length.
std::vector<SWindowRow> RhoWindows(const SCurveSet& set, uint32_t length, uint32_t step,
                                   unsigned int replicates, uint32_t seed);

/// The header "start end pairs rho" (with `withCi` also "ci_low ci_high")
/// and one tab-separated line per row; numbers in the stream's format,
/// "NA" for a missing rho or interval.
void WriteWindowTable(std::ostream& out, const std::vector<SWindowRow>& rows, bool withCi);
