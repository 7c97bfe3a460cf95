// The column iterator: window clamping, the forward-only read window, the
// shared column table, and the column build (bad-call cap, reduction to two
// alleles, calls in chromosome order).
#include <string>
#include <vector>

#include "data/assm_ci.hpp"
#include "test_util.hpp"

namespace {

CRead MakeRead(uint32_t start, size_t len, ENuc nuc = eA, uint16_t q = 30)
{
    CRead read;
    read.m_Start = start;
    read.m_Bases.assign(len, nuc);
    read.m_Quals.assign(len, q);
    return read;
}

struct SCall {
    ENuc nuc;
    uint16_t q;
};

const uint32_t kPos = 100;

/// Chromosome i holds a one-base read at i (so its index is i) and a read
/// over kPos that starts at 90 - i: the read index meets the chromosomes in
/// reverse order, the built column must list them in index order.
void BuildAssembly(CAssm& assm, const std::vector<SCall>& calls)
{
    for (size_t i = 0; i < calls.size(); ++i) {
        assm.m_Chrs.emplace_back(new CChr);
        assm.m_Chrs.back()->AddRead(MakeRead(static_cast<uint32_t>(i), 1));
        CRead read = MakeRead(static_cast<uint32_t>(90 - i), 20);
        read.m_Bases[10 + i] = calls[i].nuc;
        read.m_Quals[10 + i] = calls[i].q;
        assm.m_Chrs.back()->AddRead(read);
    }
    assm.SortChrs();
}

std::string Describe(const std::vector<SCall>& calls, int badQ, unsigned maxBad)
{
    std::string text;
    for (const SCall& c : calls)
        text += std::string(1, "ACGTN-"[c.nuc]) + "(q" + std::to_string(c.q) + ") ";
    return text + "bad-q " + std::to_string(badQ) + " maxbad " + std::to_string(maxBad);
}

TEST(ColumnBuildTest, CapReductionAndOrder)
{
    const struct {
        std::vector<SCall> calls;
        int badQ;
        unsigned int maxBad;
        std::vector<uint32_t> chrs;  // chromosome of each call left, in order
        std::vector<ENuc> nucs;
        ESNPStatus status;
    } cases[] = {
        {{{eA, 30}, {eA, 30}, {eC, 30}, {eG, 30}}, 20, 5, {0, 1, 2, 3}, {eA, eA, eC, eC}, eSNP},
        {{{eC, 30}, {eC, 30}, {eT, 30}, {eT, 30}}, 20, 5, {0, 1, 2, 3}, {eC, eC, eG, eG}, eSNP},
        {{{eA, 30}, {eA, 30}, {eA, 30}, {eT, 30}},
         20,
         5,
         {0, 1, 2, 3},
         {eA, eA, eA, eC},
         eSingleton},
        {{{eG, 30}, {eN, 30}, {eGap, 30}, {eG, 30}}, 20, 5, {0, 3}, {eG, eG}, eInvariant},
        {{{eA, 30}, {eN, 30}, {eC, 30}, {eC, 30}, {eGap, 3}},
         20,
         5,
         {0, 2, 3},
         {eG, eC, eC},
         eSingleton},
        {{{eA, 5}, {eC, 10}, {eC, 30}}, 20, 1, {1, 2}, {eC, eC}, eSNP},
        {{{eA, 5}, {eC, 10}, {eA, 30}}, 20, 1, {1, 2}, {eC, eA}, eSingleton},
        {{{eA, 5}, {eC, 10}, {eC, 30}}, 20, 2, {0, 1, 2}, {eG, eC, eC}, eSingleton},
        {{{eA, 0}, {eC, 0}, {eC, 0}}, 0, 0, {0, 1, 2}, {eG, eC, eC}, eSingleton},
        {{{eT, 3}, {eT, 4}, {eG, 5}}, 20, 1, {2}, {eG}, eSNP},
        {{{eT, 19}, {eT, 20}, {eG, 30}}, 20, 0, {1, 2}, {eT, eG}, eSingleton},
    };
    for (const auto& c : cases) {
        CAssm assm;
        BuildAssembly(assm, c.calls);
        CAssm_CI ci(assm, kPos, kPos);
        ci.SetCallFilter(c.badQ, c.maxBad);
        const CColumn& col = ci.GetColumn();
        const std::string what = Describe(c.calls, c.badQ, c.maxBad);
        EXPECT_EQ(col.m_Pos, kPos) << what;
        EXPECT_EQ(col.IsSNP(), c.status) << what;
        std::vector<uint32_t> chrs;
        std::vector<ENuc> nucs;
        for (const SBaseCall& call : col.m_Calls) {
            chrs.push_back(call.m_Chr->m_Index);
            nucs.push_back(call.m_Nuc);
        }
        EXPECT_EQ(chrs, c.chrs) << what;
        EXPECT_EQ(nucs, c.nucs) << what;
    }
}

// A covered column left without calls counts as built: a later visit, here
// through a copy that would keep every call, finds it as it was.
TEST(ColumnBuildTest, AColumnWithoutCallsIsBuiltOnce)
{
    const struct {
        std::vector<SCall> calls;
        int badQ;
        unsigned int maxBad;
    } cases[] = {
        {{{eN, 30}, {eGap, 30}}, 20, 5},
        {{{eA, 5}, {eC, 10}}, 20, 0},
    };
    for (const auto& c : cases) {
        CAssm assm;
        BuildAssembly(assm, c.calls);
        CAssm_CI ci(assm, kPos, kPos);
        ci.SetCallFilter(c.badQ, c.maxBad);
        const std::string what = Describe(c.calls, c.badQ, c.maxBad);
        const CColumn* stored = ci.FindColumn();
        ASSERT_NE(stored, nullptr) << what;
        EXPECT_FALSE(stored->m_Built) << what;
        EXPECT_EQ(&ci.GetColumn(), stored) << what;
        EXPECT_TRUE(stored->m_Built) << what;
        EXPECT_TRUE(stored->m_Calls.empty()) << what;
        const ESNPStatus status = stored->IsSNP();
        CAssm_CI keepAll(ci);
        keepAll.SetCallFilter(0, 100);
        EXPECT_TRUE(keepAll.GetColumn().m_Calls.empty()) << what;
        EXPECT_EQ(keepAll.GetColumn().IsSNP(), status) << what;
    }
}

TEST(ColumnIteratorTest, WindowClamping)
{
    CAssm assm;
    assm.m_Chrs.emplace_back(new CChr);
    assm.m_Chrs[0]->AddRead(MakeRead(100, 201));  // 100..300
    assm.SortChrs();
    const struct {
        int start, stop;
        uint32_t wantStart, wantStop;
    } cases[] = {{-1, -1, 100, 300}, {50, 1000, 100, 300}, {150, 200, 150, 200},
                 {-7, -1, 100, 300}, {300, -1, 300, 300},  {-1, 100, 100, 100}};
    for (const auto& c : cases) {
        CAssm_CI ci(assm, c.start, c.stop);
        EXPECT_EQ(ci.GetStart(), c.wantStart) << c.start << ".." << c.stop;
        EXPECT_EQ(ci.GetStop(), c.wantStop) << c.start << ".." << c.stop;
        EXPECT_EQ(ci.GetPos(), c.wantStart) << c.start << ".." << c.stop;
        EXPECT_TRUE(ci.good());
    }
    EXPECT_THROW_MSG(CAssm_CI(assm, 250, 120), std::runtime_error,
                     "Invalid window: the stop position 120 lies below the start position 250");
    const struct {
        int start, stop;
        const char* window;
    } outside[] = {{-1, -5, "up to position -5"},
                   {400, -1, "from position 400"},
                   {5000, 6000, "positions 5000 to 6000"},
                   {20, 50, "positions 20 to 50"}};
    for (const auto& c : outside)
        EXPECT_THROW_MSG(CAssm_CI(assm, c.start, c.stop), std::runtime_error,
                         std::string("Invalid window: the window (") + c.window +
                             ") lies outside the reads (positions 100 to 300)");

    CAssm empty;
    CAssm_CI none(empty, -1, -1);
    EXPECT_EQ(none.GetStart(), 0u);
    EXPECT_EQ(none.GetStop(), 0u);
    EXPECT_TRUE(none.good());
    EXPECT_TRUE(none.GetColumn().m_Calls.empty());
    EXPECT_EQ(none.GetColumn().IsSNP(), eInvariant);
    EXPECT_THROW_MSG(CAssm_CI(empty, 5, -1), std::runtime_error,
                     "Invalid window: the window (from position 5) lies outside the reads "
                     "(there are none)");
}

TEST(ColumnIteratorTest, ReadWindowMovesForwardOnly)
{
    CAssm assm;
    assm.m_Chrs.emplace_back(new CChr);
    assm.m_Chrs[0]->AddRead(MakeRead(0, 100, eA));   // 0..99
    assm.m_Chrs[0]->AddRead(MakeRead(10, 2, eC));    // 10..11
    assm.m_Chrs[0]->AddRead(MakeRead(50, 101, eA));  // 50..150
    assm.SortChrs();
    CAssm_CI ci(assm, -1, -1);
    EXPECT_EQ(ci.GetPos(), 0u);  // a window starting at 0 starts at 0
    EXPECT_EQ(ci.WinSize(), 1u);
    const struct {
        uint32_t pos;
        size_t winSize;
        std::vector<ENuc> calls;
    } steps[] = {
        {11, 2, {eA, eC}},  // the short read ends here and still counts
        {12, 2, {eA}},      // ended, but behind a read that has not
        {60, 3, {eA, eA}}, {99, 3, {eA, eA}}, {100, 1, {eA}},  // both earlier reads left the window
        {150, 1, {eA}},
    };
    for (const auto& s : steps) {
        while (ci.GetPos() < s.pos)
            ++ci;
        EXPECT_EQ(ci.WinSize(), s.winSize) << "position " << s.pos;
        std::vector<ENuc> calls;
        for (const SBaseCall& call : ci.GetColumn().m_Calls)
            calls.push_back(call.m_Nuc);
        EXPECT_EQ(calls, s.calls) << "position " << s.pos;
    }
    ++ci;
    EXPECT_FALSE(ci.good());
}

TEST(ColumnIteratorTest, CopiesShareTheTableAndMoveAlone)
{
    CAssm assm;
    assm.m_Chrs.emplace_back(new CChr);
    assm.m_Chrs[0]->AddRead(MakeRead(10, 50, eT));
    assm.SortChrs();
    CAssm_CI ci(assm, -1, -1);
    {
        CAssm_CI copy(ci);
        EXPECT_EQ(copy.GetPos(), 10u);
        copy.AdvancePast(30);
        EXPECT_EQ(copy.GetColumn().m_Calls.size(), 1u);
        EXPECT_EQ(ci.GetPos(), 10u);
    }
    // Built by the copy, seen through the original.
    EXPECT_EQ(ci.ColumnAt(30).IsSNP(), eInvariant);
    EXPECT_EQ(ci.ColumnAt(31).IsSNP(), eUnknown);
    ci.AdvancePast(59);
    EXPECT_EQ(&ci.GetColumn(), &ci.ColumnAt(59));
    EXPECT_DEATH(ci.AdvancePast(59),
                 "data/assm_ci\\.cpp:[0-9]+: .*CAssm_CI::AdvancePast"
                 ".*Assertion `m_Pos < pos && pos <= m_Stop'");
    EXPECT_DEATH(CAssm_CI(ci).AdvancePast(60), "Assertion `m_Pos < pos && pos <= m_Stop'");
}

TEST(ColumnIteratorTest, StoreFollowsTheCoveredPositionsNotTheRange)
{
    // Two 10-base reads 100,000,000 positions apart: a store per position of
    // the range would take gigabytes.
    const uint32_t kFar = 100000001;
    CAssm assm;
    for (uint32_t start : {1u, kFar}) {
        assm.m_Chrs.emplace_back(new CChr);
        assm.m_Chrs.back()->AddRead(MakeRead(start, 10, eG));
    }
    assm.m_Chrs[1]->AddRead(MakeRead(kFar + 5, 10, eC));  // overlaps: kFar .. kFar + 14
    assm.SortChrs();
    CAssm_CI ci(assm, -1, -1);
    EXPECT_EQ(ci.GetStop(), kFar + 14);
    EXPECT_EQ(ci.StoredColumns(), 25u);
    CAssm_CI early(ci);
    EXPECT_EQ(ci.NextStoredPos(), 1u);

    // A gap position: no calls, invariant, and nothing added to the store.
    ci.AdvancePast(5000);
    EXPECT_EQ(ci.GetColumn().m_Pos, 5000u);
    EXPECT_EQ(ci.GetColumn().IsSNP(), eInvariant);
    EXPECT_TRUE(ci.GetColumn().m_Calls.empty());
    EXPECT_EQ(ci.StoredColumns(), 25u);
    EXPECT_EQ(ci.NextStoredPos(), kFar);

    // Covered positions on both sides of the gap hold their own columns.
    const struct {
        uint32_t pos;
        std::vector<ENuc> calls;
    } steps[] = {{kFar + 4, {eG}}, {kFar + 5, {eG, eC}}, {kFar + 9, {eG, eC}}, {kFar + 14, {eC}}};
    for (const auto& s : steps) {
        ci.AdvancePast(s.pos);
        std::vector<ENuc> calls;
        for (const SBaseCall& call : ci.GetColumn().m_Calls)
            calls.push_back(call.m_Nuc);
        EXPECT_EQ(calls, s.calls) << "position " << s.pos;
        EXPECT_EQ(&ci.GetColumn(), &ci.ColumnAt(s.pos)) << "position " << s.pos;
    }
    CAssm_CI first(assm, 1, 10);
    EXPECT_EQ(first.GetColumn().m_Calls.size(), 1u);

    // An entry for a gap position (a loaded spectrum vector) is kept, and
    // seen by every copy.
    ci.ColumnAt(777).m_MinorLik = {0.5, 0.5};
    EXPECT_EQ(ci.StoredColumns(), 26u);
    early.AdvancePast(11);
    EXPECT_EQ(early.NextStoredPos(), 777u);
    EXPECT_EQ(ci.NextStoredPos(), uint64_t(kFar) + 14);
    ++ci;
    EXPECT_EQ(ci.NextStoredPos(), uint64_t(kFar) + 15);  // past the stop
    early.AdvancePast(777);
    EXPECT_EQ(early.GetColumn().m_MinorLik, (std::vector<double>{0.5, 0.5}));
    EXPECT_EQ(early.GetColumn().IsSNP(), eInvariant);
    EXPECT_EQ(&early.GetColumn(), &ci.ColumnAt(777));
}

}  // namespace
