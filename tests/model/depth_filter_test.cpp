// The abnormal-depth filter: the median over covered positions, the positions
// left out, and the pairs and spectrum terms they no longer give.
#include "model/depth_filter.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "model/pair_walk.hpp"
#include "model_test_util.hpp"

using modeltest::FillAssm;
using modeltest::SReadSpec;

namespace {

// Three chromosomes over positions 100-139, twelve more over 120-129 only:
// 30 positions of depth 3 and 10 of depth 15.
std::vector<std::vector<SReadSpec>> OneOverCoveredStretch()
{
    std::vector<std::vector<SReadSpec>> chrs(3, {{100, std::string(40, 'A')}});
    for (int i = 0; i < 12; ++i)
        chrs.push_back({{120, std::string(10, 'A')}});
    return chrs;
}

TEST(DepthFilter, LeavesOutPositionsAboveTheRatioTimesTheMedian)
{
    const struct {
        double m_Ratio;
        uint64_t m_LeftOut;
    } cases[] = {{0, 0}, {3, 10}, {5, 0}, {4.9, 10}};
    for (const auto& c : cases) {
        CAssm assm;
        FillAssm(assm, OneOverCoveredStretch());
        CAssm_CI iter(assm, -1, -1);
        const SDepthFilter f = MarkOverCovered(iter, c.m_Ratio);
        EXPECT_EQ(40u, f.m_Covered) << c.m_Ratio;
        EXPECT_EQ(3u, f.m_Median) << c.m_Ratio;
        EXPECT_EQ(c.m_LeftOut, f.m_LeftOut) << c.m_Ratio;
        CAssm_CI it(iter);
        it.AdvancePast(125);
        EXPECT_EQ(c.m_LeftOut != 0, it.GetColumn().m_OverCovered) << c.m_Ratio;

        // No pair has a site in 120-129 once they are left out.
        SPairWalkParams params;
        params.m_MaxDepth = 20;
        SDepthDrops drops;
        bool touches = false;
        uint64_t pairs = 0;
        WalkSitePairs(iter, params, drops, [&](const SSitePair& pair) {
            ++pairs;
            const uint32_t p2 = pair.m_Pos + pair.m_Dist;
            touches =
                touches || (pair.m_Pos >= 120 && pair.m_Pos <= 129) || (p2 >= 120 && p2 <= 129);
        });
        EXPECT_GT(pairs, 0u) << c.m_Ratio;
        EXPECT_EQ(c.m_LeftOut == 0, touches) << c.m_Ratio;
    }
}

}  // namespace
