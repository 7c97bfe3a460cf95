// Read spans: the stretch of positions a read covers, cut to a window, and
// the merge of such stretches into disjoint runs. The column iterator, the
// data checks and the pair walk all ask which positions some read covers.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "data/assembly.hpp"

/// Positions [first, second], both inclusive.
typedef std::pair<uint64_t, uint64_t> TSpan;

/// The positions of `read` within [first, last] into `span`; false when the
/// read has no bases or covers none of them. The read's end is computed in
/// 64 bits, so a read running past the end of the coordinate line is cut at
/// `last` rather than wrapped.
bool ClipReadSpan(const CRead& read, uint64_t first, uint64_t last, TSpan& span);

/// Sorts `spans` by start and merges those that overlap or touch (a run
/// ending at p and one starting at p + 1 become one), in place: afterwards
/// they are ascending, disjoint and not adjacent.
void MergeSpans(std::vector<TSpan>& spans);
