// The assembly data model: letters, base lookup, read ordering within a
// chromosome, chromosome start/stop and the cached assembly stop.
#include <string>
#include <vector>

#include "data/assembly.hpp"
#include "test_util.hpp"

namespace {

CRead MakeRead(uint32_t start, size_t len, const std::string& acc = "")
{
    CRead read;
    read.m_Acc = acc;
    read.m_Start = start;
    read.m_Bases.assign(len, eA);
    read.m_Quals.assign(len, 30);
    return read;
}

TEST(AssemblyTest, Letters)
{
    const struct {
        ENuc nuc;
        char letter;
    } cases[] = {{eA, 'A'}, {eC, 'C'}, {eG, 'G'}, {eT, 'T'}, {eN, 'N'}, {eGap, '-'}};
    for (const auto& c : cases)
        EXPECT_EQ(Enum2Ch(c.nuc), c.letter) << "code " << c.nuc;
    // 6 is the first code after eGap. The death tests here match the text that assert prints, so
    // they need a build without NDEBUG.
    EXPECT_DEATH(Enum2Ch(static_cast<ENuc>(6)),
                 "data/assembly\\.cpp:[0-9]+: .*Enum2Ch.*Assertion `false' failed");
}

TEST(AssemblyTest, BaseLookupOutsideTheSpanIsAGap)
{
    CRead read = MakeRead(10, 3);
    read.m_Bases = {eC, eG, eT};
    // The read covers 10 to 12. Positions 0 and 4294967295 guard the unsigned arithmetic: 0 - 10
    // wraps to 4294967286 and must not pass for an offset inside the read.
    const struct {
        uint32_t pos;
        ENuc want;
    } cases[] = {{9, eGap}, {10, eC}, {12, eT}, {13, eGap}, {0, eGap}, {4294967295u, eGap}};
    for (const auto& c : cases)
        EXPECT_EQ(read.GetBase(c.pos), c.want) << "position " << c.pos;
    // GetLast is start + length - 1, so a read without bases ends one before its start: 10 + 0 - 1
    // = 9, and from start 0 it wraps to 4294967295.
    EXPECT_EQ(MakeRead(10, 0).GetLast(), 9u);
    EXPECT_EQ(MakeRead(0, 0).GetLast(), 4294967295u);
}

TEST(AssemblyTest, ReadsMergeInStartOrderWithTiesInInsertionOrder)
{
    CChr chr;
    const struct {
        uint32_t start;
        const char* acc;
    } added[] = {{50, "first50"}, {10, "10"}, {50, "second50"}, {30, "30"}};
    for (const auto& a : added)
        chr.AddRead(MakeRead(a.start, 1, a.acc));
    std::vector<std::string> order;
    for (const CRead& read : chr.m_Reads) {
        order.push_back(read.m_Acc);
        EXPECT_EQ(read.m_Chr, &chr) << read.m_Acc;
    }
    EXPECT_EQ(order, (std::vector<std::string>{"10", "30", "first50", "second50"}));
}

TEST(AssemblyTest, ChromosomeStopIsTheEndOfTheLastStartingRead)
{
    CChr chr;
    chr.AddRead(MakeRead(100, 30));
    // This read starts last but ends first: 110 + 5 - 1 = 114, against 129 for the read before it.
    // GetStop reports 114.
    chr.AddRead(MakeRead(110, 5));
    EXPECT_EQ(chr.GetStart(), 100u);
    EXPECT_EQ(chr.GetStop(), 114u);
    CChr empty;
    EXPECT_DEATH(empty.GetStart(),
                 "data/assembly\\.cpp:[0-9]+: .*CChr::GetStart.*Assertion `!m_Reads.empty\\(\\)'");
    EXPECT_DEATH(empty.GetStop(),
                 "data/assembly\\.cpp:[0-9]+: .*CChr::GetStop.*Assertion `!m_Reads.empty\\(\\)'");
}

TEST(AssemblyTest, AssemblyStartStopAndOrder)
{
    CAssm assm;
    // An assembly without chromosomes answers 0, unlike a chromosome without reads, which asserts.
    EXPECT_EQ(assm.GetStart(), 0u);
    EXPECT_EQ(assm.GetStop(), 0u);

    CAssm full;
    const uint32_t stops[] = {200, 90, 150};
    for (uint32_t stop : stops) {
        full.m_Chrs.emplace_back(new CChr);
        // Ten bases from stop - 9 end exactly at stop, so the stops 200, 90 and 150 give the
        // starts 191, 81 and 141.
        full.m_Chrs.back()->AddRead(MakeRead(stop - 9, 10));
    }
    full.SortChrs();
    EXPECT_EQ(full.GetStart(), 81u);
    EXPECT_EQ(full.GetStop(), 200u);
    EXPECT_EQ(full.m_StopCache, 200);
    // Served from the cache from now on.
    full.m_Chrs[2]->AddRead(MakeRead(500, 10));
    // The read just added reaches 509, yet the answer stays at 200: the first GetStop fixes the
    // value, so reads have to be in place before it is called.
    EXPECT_EQ(full.GetStop(), 200u);
    for (uint32_t i = 0; i < 3; ++i)
        EXPECT_EQ(full.m_Chrs[i]->m_Index, i);
    EXPECT_EQ(full.m_Chrs[0]->GetStop(), 90u);
    EXPECT_EQ(full.m_Chrs[1]->GetStop(), 150u);
}

}  // namespace
