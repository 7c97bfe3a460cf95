// The abnormal-depth filter: positions covered far above the window's
// typical depth (collapsed repeats, multi-copy genes, mixed strains) are
// marked so that neither the site pairs nor the spectrum use them.
#pragma once

#include <cstdint>

#include "data/assm_ci.hpp"

/// What the filter found in a window.
struct SDepthFilter {
    uint64_t m_Covered = 0;  ///< positions with at least one call
    uint32_t m_Median = 0;   ///< median number of calls of those positions
    double m_Limit = 0;      ///< positions with more calls than this are left out
    uint64_t m_LeftOut = 0;  ///< positions left out
};

/// Builds every stored column of the window of `iter`, finds the median
/// number of calls over the positions with at least one call, and marks
/// the columns holding more than `ratio` times that many calls as
/// over-covered (CColumn::m_OverCovered). `ratio` 0 marks nothing (the
/// median is still reported). Run before any walk over the window.
SDepthFilter MarkOverCovered(const CAssm_CI& iter, double ratio);
