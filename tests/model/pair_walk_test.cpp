// The site-pair walk: which position pairs are visited (mindist, the maximum
// distance, the site increment, partner intervals, the window stop), and
// which pairs are dropped (no shared chromosome, too deep).
#include "model/pair_walk.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "model/error_patterns.hpp"
#include "model_test_util.hpp"
#include "test_util.hpp"

using modeltest::FillAssm;
using modeltest::MakeCalls;
using modeltest::SChrCalls;
using modeltest::SReadSpec;

namespace {

const char kDepthWarning[] =
    "Warning: data depth exceeds the maximum depth in the likelihood table at least once.\n";

struct SWalkResult {
    std::vector<uint32_t> m_Dists;   // sorted
    std::vector<SSitePair> m_Pairs;  // in walk order
    std::string m_Err;
};

SWalkResult Walk(const CAssm& assm, int start, int stop, const SPairWalkParams& params)
{
    CAssm_CI iter(assm, start, stop);
    SWalkResult result;
    SDepthDrops warned;
    testing::internal::CaptureStderr();
    WalkSitePairs(iter, params, warned, [&](const SSitePair& pair) {
        result.m_Dists.push_back(pair.m_Dist);
        result.m_Pairs.push_back(pair);
    });
    result.m_Err = testing::internal::GetCapturedStderr();
    std::sort(result.m_Dists.begin(), result.m_Dists.end());
    return result;
}

// Every distance of first sites p1 = from, from + incr, ... and second sites
// up to `last`, at least mindist apart.
std::vector<uint32_t> AllDists(uint32_t from, uint32_t last, uint32_t incr, uint32_t minDist)
{
    std::vector<uint32_t> dists;
    for (uint32_t p1 = from; p1 <= last; p1 += incr)
        for (uint32_t p2 = p1 + minDist; p2 <= last; ++p2)
            dists.push_back(p2 - p1);
    std::sort(dists.begin(), dists.end());
    return dists;
}

struct SDistCase {
    const char* m_Name;
    std::vector<std::vector<SReadSpec>> m_Chrs;
    int m_Stop;
    uint32_t m_MinDist;
    unsigned int m_SiteIncr;
    std::vector<uint32_t> m_Dists;
};

TEST(PairWalk, VisitedDistances)
{
    const SDistCase cases[] = {
        {"9 apart never pairs with mindist 10",
         {{{100, "AAAAAAAAAA"}}, {{100, "AAAAAAAAAA"}}},
         -1,
         10,
         1,
         {}},
        {"10 apart pairs with mindist 10",
         {{{100, "AAAAAAAAAAA"}}, {{100, "AAAAAAAAAAA"}}},
         -1,
         10,
         1,
         {10}},
        {"mindist 5",
         {{{100, "AAAAAAAAAAA"}}, {{100, "AAAAAAAAAAA"}}},
         -1,
         5,
         1,
         AllDists(100, 110, 1, 5)},
        {"site-incr 3 steps the first site only",
         {{{100, std::string(26, 'A')}}, {{100, std::string(26, 'A')}}},
         -1,
         10,
         3,
         AllDists(100, 125, 3, 10)},
        // Partner intervals [0, 1] and [39998, 40001]: 40000 apart ends the partner walk.
        {"39999 pairs, 40000 does not",
         {{{0, "AA"}, {39998, "AAAA"}}, {{0, "AA"}, {39998, "AAAA"}}},
         -1,
         10,
         1,
         {39997, 39998, 39998, 39999, 39999}},
        // Positions 111..120 carry one call only (chromosome 1 ends at 110).
        {"single-call positions are no sites",
         {{{100, std::string(21, 'A')}}, {{100, std::string(11, 'A')}}},
         -1,
         10,
         1,
         {10}},
        // The second reads start after the window stop: the partner walk ends there.
        {"partner interval beyond the stop",
         {{{100, "AAAAAA"}, {200, "AAAAA"}}, {{100, "AAAAAA"}, {200, "AAAAA"}}},
         150,
         5,
         1,
         {5}},
    };
    for (const SDistCase& c : cases) {
        CAssm assm;
        FillAssm(assm, c.m_Chrs);
        SPairWalkParams params;
        params.m_MinDist = c.m_MinDist;
        params.m_SiteIncr = c.m_SiteIncr;
        params.m_MaxDepth = 8;
        const SWalkResult result = Walk(assm, -1, c.m_Stop, params);
        EXPECT_EQ(c.m_Dists, result.m_Dists) << c.m_Name;
        EXPECT_EQ("", result.m_Err) << c.m_Name;
    }
}

TEST(PairWalk, SitesSeenByDifferentChromosomesAreDropped)
{
    // Chromosome 0 reaches 110..115 with N bases only: it links the intervals,
    // but the calls at 110..115 come from chromosomes 2 and 3.
    CAssm assm;
    FillAssm(assm, {{{100, "AAAAAA"}, {110, "NNNNNN"}},
                    {{100, "AAAAAA"}},
                    {{110, "ACACAC"}},
                    {{110, "AAAAAA"}}});
    SPairWalkParams params;
    params.m_MaxDepth = 8;
    EXPECT_TRUE(Walk(assm, -1, -1, params).m_Dists.empty());

    // The enumeration itself yields configurations; the walk drops them.
    CAssm_CI it1(assm, 100, -1);
    CAssm_CI it2(it1);
    it2.AdvancePast(110);
    CQualCfg qc(it1.GetColumn().m_Calls, it2.GetColumn().m_Calls);
    ASSERT_TRUE(qc.ApplyFilters(5, BadProbThreshold(20)));
    TWeightedCfgs cfgs;
    EnumerateErrorPatterns(qc, 1e-4, cfgs);
    EXPECT_FALSE(cfgs.empty());
    SSitePair pair;
    EXPECT_EQ(EPairOutcome::eNoShared,
              ComputeSitePair(it1.GetColumn().m_Calls, it2.GetColumn().m_Calls, 10, params, pair));
    EXPECT_EQ(10u, pair.m_Dist);
}

TEST(PairWalk, TrustObsKeepsTheObservedConfiguration)
{
    // Only 102 and 112 have more than one call. Observed with the columns'
    // first calls as allele 0: (e00, e10, e11) = (1, 1, 1), which the
    // standard orientation would relabel.
    CAssm assm;
    FillAssm(assm, {{{100, "AACAAAAAAAAAGAAA"}},
                    {{101, "NA" + std::string(9, 'N') + "GNN"}},
                    {{102, "A" + std::string(9, 'N') + "TNN"}}});
    SPairWalkParams params;
    params.m_MaxDepth = 8;
    params.m_TrustObs = true;
    const SWalkResult trusted = Walk(assm, -1, -1, params);
    ASSERT_EQ(1u, trusted.m_Pairs.size());
    ASSERT_EQ(1u, trusted.m_Pairs[0].m_Cfgs.size());
    EXPECT_EQ("1.0.1.1.0.0.0.0",
              modeltest::CountsText(trusted.m_Pairs[0].m_Cfgs[0].first.m_Counts));
    EXPECT_EQ(0.0, trusted.m_Pairs[0].m_Cfgs[0].second);

    params.m_TrustObs = false;
    const SWalkResult patterns = Walk(assm, -1, -1, params);
    ASSERT_EQ(1u, patterns.m_Pairs.size());
    for (const auto& entry : patterns.m_Pairs[0].m_Cfgs) {
        T2LocusConfig oriented = entry.first;
        StandardOrientation(oriented);
        EXPECT_EQ(modeltest::CountsText(oriented.m_Counts),
                  modeltest::CountsText(entry.first.m_Counts));
    }
}

TEST(PairWalk, TooDeepPairsAreDroppedWithOneWarningPerFlag)
{
    std::vector<std::vector<SReadSpec>> chrs(9, {{100, std::string(11, 'A')}});
    CAssm assm;
    FillAssm(assm, chrs);
    SPairWalkParams params;
    params.m_MaxDepth = 8;
    CAssm_CI iter(assm, -1, -1);
    SDepthDrops warned;
    int kept = 0;
    testing::internal::CaptureStderr();
    WalkSitePairs(iter, params, warned, [&](const SSitePair&) { ++kept; });
    WalkSitePairs(iter, params, warned, [&](const SSitePair&) { ++kept; });
    EXPECT_EQ(kDepthWarning, testing::internal::GetCapturedStderr());
    EXPECT_EQ(0, kept);
    EXPECT_TRUE(warned.m_Warned);
    // Both walks counted their one pair (positions 100 and 110) of 9 chromosomes.
    EXPECT_EQ(2u, warned.m_Pairs);
    EXPECT_EQ(2u, warned.m_TooDeep);
    EXPECT_EQ(9u, warned.m_Deepest);

    params.m_MaxDepth = 9;  // the same pair at the table's depth is kept
    EXPECT_EQ(std::vector<uint32_t>{10}, Walk(assm, -1, -1, params).m_Dists);
}

// 13 chromosomes against groups of at most 4: four groups of 4, 3, 3 and 3
// (dealt in turn), the shared chromosomes spread over all of them, every
// chromosome in exactly one group, the same groups every time.
TEST(PairWalk, DeepPairSplitsIntoBalancedGroups)
{
    std::vector<SChrCalls> chrs;
    for (int i = 0; i < 9; ++i)  // shared: 5 A-A, 4 C-G
        chrs.push_back(i < 5 ? SChrCalls{'A', 30, 'A', 30} : SChrCalls{'C', 30, 'G', 30});
    for (int i = 0; i < 4; ++i)  // first site only
        chrs.push_back(SChrCalls{'A', 30, 'A', -1});
    auto calls = MakeCalls(chrs);
    SPairWalkParams params;
    params.m_TrustObs = true;  // the observed configurations, as counted
    params.m_MaxDepth = 4;
    auto split = [&](uint32_t pos1, uint32_t pos2) {
        std::vector<std::string> groups;
        CWalkLog log;
        const unsigned int kept = SplitDeepPair(
            calls.m_Calls1, calls.m_Calls2, pos1, pos2, params, log, [&](const SSitePair& pair) {
                EXPECT_EQ(pos1, pair.m_Pos);
                EXPECT_EQ(pos2 - pos1, pair.m_Dist);
                ASSERT_EQ(1u, pair.m_Cfgs.size());
                groups.push_back(modeltest::CountsText(pair.m_Cfgs[0].first.m_Counts));
            });
        EXPECT_EQ(groups.size(), kept);
        return groups;
    };
    const std::vector<std::string> groups = split(100, 110);
    ASSERT_EQ(4u, groups.size());
    unsigned int shared = 0, single = 0, sizes[5] = {0, 0, 0, 0, 0};
    for (const std::string& g : groups) {
        std::string text = g;
        std::replace(text.begin(), text.end(), '.', ' ');
        std::istringstream in(text);
        unsigned int c[8];
        for (unsigned int& x : c)
            in >> x;
        const unsigned int pairs = c[0] + c[1] + c[2] + c[3];
        const unsigned int n = pairs + c[4] + c[5] + c[6] + c[7];
        EXPECT_GE(pairs, 2u) << g;  // nine shared chromosomes over four groups
        ASSERT_LE(n, 4u) << g;
        ++sizes[n];
        shared += pairs;
        single += n - pairs;
    }
    EXPECT_EQ(9u, shared);
    EXPECT_EQ(4u, single);
    EXPECT_EQ(1u, sizes[4]);
    EXPECT_EQ(3u, sizes[3]);
    EXPECT_EQ(groups, split(100, 110));
    // Another pair of positions deals another permutation; over a few of
    // them some group counts differ.
    bool differs = false;
    for (uint32_t p2 = 111; p2 < 120 && !differs; ++p2)
        differs = split(100, p2) != groups;
    EXPECT_TRUE(differs);
}

TEST(PairWalk, DeepPairsAreSplitOrDroppedInTheWalk)
{
    std::vector<std::vector<SReadSpec>> chrs(9, {{100, std::string(11, 'A')}});
    CAssm assm;
    FillAssm(assm, chrs);
    SPairWalkParams params;
    params.m_MaxDepth = 4;
    params.m_SplitDeep = true;
    const SWalkResult split = Walk(assm, -1, -1, params);
    EXPECT_EQ("", split.m_Err);
    ASSERT_EQ(3u, split.m_Pairs.size());  // groups of 3, 3 and 3
    for (const auto& pair : split.m_Pairs) {
        EXPECT_EQ(100u, pair.m_Pos);
        EXPECT_EQ(3u, pair.m_Cfgs[0].first.N());
    }
    params.m_SplitDeep = false;
    EXPECT_TRUE(Walk(assm, -1, -1, params).m_Pairs.empty());
}

TEST(PairWalk, MoreThan255ChromosomesInACategoryAreTooDeep)
{
    // 260 in e00 would wrap to 4 in 8 bits and pass any depth check.
    auto calls = MakeCalls(std::vector<SChrCalls>(260, SChrCalls{'A', 30, 'A', 30}));
    SSitePair pair;
    for (bool trust : {false, true}) {
        SPairWalkParams params;
        params.m_TrustObs = trust;
        params.m_MaxDepth = 1000;
        EXPECT_EQ(EPairOutcome::eTooDeep,
                  ComputeSitePair(calls.m_Calls1, calls.m_Calls2, 10, params, pair))
            << "trust " << trust;
        EXPECT_TRUE(pair.m_Cfgs.empty()) << "trust " << trust;
    }
}

TEST(PairWalk, SiteIncrementZeroIsAnError)
{
    CAssm assm;
    FillAssm(assm, {{{100, "AAAA"}}, {{100, "AAAA"}}});
    CAssm_CI iter(assm, -1, -1);
    SPairWalkParams params;
    params.m_SiteIncr = 0;
    SDepthDrops warned;
    EXPECT_THROW_MSG(WalkSitePairs(iter, params, warned, [](const SSitePair&) {}),
                     std::runtime_error, "The site increment (site-incr) must be at least 1");
}

}  // namespace
