// CQualCfg: the merge into categories, the observation order and the
// bad-base filter.
#include "model/qual_cfg.hpp"

#include <gtest/gtest.h>

#include "model_test_util.hpp"

using modeltest::CountsText;
using modeltest::MakeCalls;
using modeltest::SChrCalls;

namespace {

// Builds small two-site samples, given per chromosome as a letter and q-score at site 1 and at
// site 2 (a blank with -1 is no call), and checks what CQualCfg makes of them. The constructor
// merges the two call lists into category counts and a sorted list of observations, in which the
// two bases of one chromosome point at each other as mates. ApplyFilters then drops bad bases, and
// counts, mates and indices have to follow. The filter cases use this constant as their threshold,
// just above 0.01, the error of q-score 20.
const double kBadProb = 0.010001;  // the threshold of bad-q 20

TEST(QualCfg, MergeGivesOneCategoryPerChromosome)
{
    // Allele 0 is the first call's nucleotide at each site (A at site 1, C at site 2).
    auto calls = MakeCalls({{'A', 30, 'C', 30},    // e00
                            {'C', 30, 'A', 30},    // e11
                            {'A', 30, 'A', 30},    // e01
                            {'C', 30, 'C', 30},    // e10
                            {'A', 30, ' ', -1},    // e0x
                            {' ', -1, 'A', 30},    // ex1
                            {'C', 30, ' ', -1},    // e1x
                            {' ', -1, 'C', 30}});  // ex0
    CQualCfg qc(calls.m_Calls1, calls.m_Calls2);
    EXPECT_EQ("1.1.1.1.1.1.1.1", CountsText(qc.GetCfg().m_Counts));
    // Four chromosomes called at both sites give two observations each and four called at one site
    // give one: 4 * 2 + 4 = 12.
    ASSERT_EQ(12u, qc.GetObs().size());
    for (const SQualChr* obs : qc.GetObs()) {
        if (obs->m_Mate == nullptr) {
            // Relies on the enumerators of the single-site categories starting at e0x, after the
            // four pair categories.
            EXPECT_GE(obs->m_Cat, e0x);
            EXPECT_EQ(obs->m_AtSite1, obs->m_Cat == e0x || obs->m_Cat == e1x);
            continue;
        }
        EXPECT_EQ(obs, obs->m_Mate->m_Mate);
        EXPECT_EQ(obs->m_Cat, obs->m_Mate->m_Cat);
        EXPECT_NE(obs->m_AtSite1, obs->m_Mate->m_AtSite1);
    }
}

TEST(QualCfg, SortsMostLikelyWrongFirstSingleBeforePair)
{
    // q 10 twice in chromosome 0 (pair e00) and once in chromosome 1 (e1x):
    // the single-site one sorts first; q 30 (ex0) comes last.
    auto calls = MakeCalls({{'A', 10, 'A', 10}, {'C', 10, ' ', -1}, {' ', -1, 'A', 30}});
    CQualCfg qc(calls.m_Calls1, calls.m_Calls2);
    const auto& obs = qc.GetObs();
    ASSERT_EQ(4u, obs.size());
    const E2LocusCat cats[] = {e1x, e00, e00, ex0};
    for (size_t i = 0; i < obs.size(); ++i) {
        EXPECT_EQ(cats[i], obs[i]->m_Cat) << "position " << i;
        EXPECT_EQ(i, obs[i]->m_Index);
    }
    // The error is 10^(-q/10), so q 10 gives 0.1 and q 30 gives 0.001.
    EXPECT_DOUBLE_EQ(0.1, obs[0]->m_Err);
    EXPECT_DOUBLE_EQ(0.001, obs[3]->m_Err);
}

TEST(QualCfg, IsOverfullCountsBeyondEightBits)
{
    // Equal chromosomes share the category e00, so its count is 256, one above the largest value
    // of eight bits; without the last one it is 255, which still fits.
    std::vector<SChrCalls> chrs(256, SChrCalls{'A', 30, 'A', 30});
    auto calls = MakeCalls(chrs);
    CQualCfg qc(calls.m_Calls1, calls.m_Calls2);
    EXPECT_TRUE(qc.IsOverfull());
    EXPECT_EQ(256u, qc.GetChrCount());
    chrs.pop_back();
    auto fewer = MakeCalls(chrs);
    EXPECT_FALSE(CQualCfg(fewer.m_Calls1, fewer.m_Calls2).IsOverfull());
}

// One call of ApplyFilters. The counts in m_Cfg stand in the order e00, e01, e10, e11, e0x, e1x,
// ex0, ex1.
struct SFilterCase {
    const char* m_Name;
    std::vector<SChrCalls> m_Chrs;
    unsigned int m_MaxBad;
    bool m_Result;
    const char* m_Cfg;  // counts after the call
    size_t m_ObsLeft;   // observations after the call
    const char* m_Err;  // standard error
};

TEST(QualCfg, ApplyFilters)
{
    // Alleles keep the numbers they got in the merge: in the second case site 1 loses its first A,
    // yet the lone A of the last chromosome still counts as e0x. A refused call, as with three bad
    // and maxbad 1, leaves counts and observations as they were.
    const SFilterCase cases[] = {
        {"all good, maxbad 0",
         {{'A', 30, 'A', 30}, {'C', 30, 'C', 30}, {'A', 30, 'C', 30}},
         0,
         true,
         "1.1.0.1.0.0.0.0",
         6,
         ""},
        {"maxbad 0 drops the bad base, its mate turns single",
         {{'A', 10, 'A', 30}, {'C', 30, 'C', 30}, {'A', 30, 'C', 30}, {'A', 30, ' ', -1}},
         0,
         true,
         "0.1.0.1.1.0.1.0",
         6,
         ""},
        {"fewer observations than maxbad, all bad",
         {{'A', 10, 'A', 10}, {'C', 10, 'C', 10}},
         5,
         true,
         "1.0.0.1.0.0.0.0",
         4,
         ""},
        {"exactly maxbad bad",
         {{'A', 10, 'A', 10}, {'C', 10, 'C', 10}, {'A', 10, ' ', -1}},
         5,
         true,
         "1.0.0.1.1.0.0.0",
         5,
         ""},
        // The two worst (q 2 with a mate, q 3 single) go; chromosome 0 keeps its site-2 base.
        {"seven bad, maxbad 5",
         {{'A', 2, 'A', 15},
          {'C', 3, ' ', -1},
          {'A', 10, 'C', 11},
          {' ', -1, 'A', 12},
          {'C', 13, ' ', -1}},
         5,
         true,
         "0.1.0.0.0.1.2.0",
         5,
         ""},
        {"three bad, maxbad 1",
         {{'A', 10, ' ', -1}, {'C', 11, ' ', -1}, {' ', -1, 'A', 12}},
         1,
         false,
         "0.0.0.0.1.1.1.0",
         3,
         "not redeemable 1\n"},
        {"one chromosome left at site 1",
         {{'A', 10, 'A', 30}, {'C', 30, 'C', 30}, {' ', -1, 'A', 30}, {' ', -1, 'C', 30}},
         0,
         false,
         "0.0.0.1.0.0.2.1",
         5,
         ""},
    };
    for (const SFilterCase& c : cases) {
        auto calls = MakeCalls(c.m_Chrs);
        CQualCfg qc(calls.m_Calls1, calls.m_Calls2);
        testing::internal::CaptureStderr();
        const bool result = qc.ApplyFilters(c.m_MaxBad, kBadProb);
        // Ends the capture before the next case starts one; gtest allows a single stderr capture
        // at a time.
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(c.m_Result, result) << c.m_Name;
        EXPECT_EQ(c.m_Cfg, CountsText(qc.GetCfg().m_Counts)) << c.m_Name;
        EXPECT_EQ(c.m_ObsLeft, qc.GetObs().size()) << c.m_Name;
        EXPECT_EQ(c.m_Err, err) << c.m_Name;
        // Dropping bases must not leave holes in the numbering: m_Index again equals the place in
        // the list.
        for (size_t i = 0; i < qc.GetObs().size(); ++i)
            EXPECT_EQ(i, qc.GetObs()[i]->m_Index) << c.m_Name;
    }
}

}  // namespace
