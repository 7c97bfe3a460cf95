// The abnormal-depth filter over a window's columns.
#include "model/depth_filter.hpp"

#include <algorithm>
#include <vector>

// Collects the columns that hold calls, takes the median of their depths, then goes over the same
// columns again to set each flag against the limit.
SDepthFilter MarkOverCovered(const CAssm_CI& iter, double ratio)
{
    SDepthFilter result;
    std::vector<CColumn*> columns;
    ForEachStoredPosition(iter, [&columns](CAssm_CI& it) {
        CColumn& col = it.GetColumn();
        if (!col.m_Calls.empty())
            columns.push_back(&col);
    });
    result.m_Covered = columns.size();
    if (columns.empty())
        return result;
    std::vector<uint32_t> depths;
    depths.reserve(columns.size());
    for (const CColumn* col : columns)
        depths.push_back(static_cast<uint32_t>(col->m_Calls.size()));
    // An even count takes the upper middle: depths 3, 5, 8, 40 give 8.
    auto mid = depths.begin() + depths.size() / 2;
    std::nth_element(depths.begin(), mid, depths.end());
    result.m_Median = *mid;
    if (ratio <= 0)
        return result;
    result.m_Limit = ratio * result.m_Median;
    for (CColumn* col : columns) {
        // Strictly more: with median 8 and ratio 3, depth 24 stays and 25 is marked.
        col->m_OverCovered = double(col->m_Calls.size()) > result.m_Limit;
        result.m_LeftOut += col->m_OverCovered ? 1 : 0;
    }
    return result;
}
