// Cutting read spans to a window and merging them into runs.
#include "data/read_spans.hpp"

#include <algorithm>

// Cuts a read to an inclusive window and folds such spans into disjoint runs, with ends held in 64
// bits.
bool ClipReadSpan(const CRead& read, uint64_t first, uint64_t last, TSpan& span)
{
    if (read.m_Bases.empty())
        return false;
    span.first = std::max<uint64_t>(read.m_Start, first);
    span.second = std::min<uint64_t>(uint64_t(read.m_Start) + read.m_Bases.size() - 1, last);
    return span.first <= span.second;
}

void MergeSpans(std::vector<TSpan>& spans)
{
    std::sort(spans.begin(), spans.end());
    size_t kept = 0;
    for (const TSpan& span : spans) {
        // The + 1 joins touching spans: (3, 5) and (6, 9) become (3, 9). The max keeps a run from
        // shrinking when a later span lies inside it.
        if (kept > 0 && span.first <= spans[kept - 1].second + 1)
            spans[kept - 1].second = std::max(spans[kept - 1].second, span.second);
        else
            spans[kept++] = span;
    }
    spans.resize(kept);
}
