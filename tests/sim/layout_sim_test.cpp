// Samples drawn on a given read layout.
#include "sim/layout_sim.hpp"

#include <string>
#include <vector>

#include "test_util.hpp"

namespace {

CRead Read(uint32_t start, size_t len, uint16_t qual, ENuc base = eA)
{
    CRead read;
    read.m_Acc = "r" + std::to_string(start);
    read.m_Start = start;
    read.m_Bases.assign(len, base);
    read.m_Quals.assign(len, qual);
    return read;
}

// Chromosome 0: a read at 100-149 of q-score 60 with an N at 110;
// chromosome 1: a read at 120-169 of q-score 0 (always read wrongly);
// chromosome 2: a read at 500-519, off the line 100-199.
CAssm Layout()
{
    CAssm assm;
    for (const CRead& read : {Read(100, 50, 60), Read(120, 50, 0), Read(500, 20, 60, eC)}) {
        assm.m_Chrs.push_back(std::make_unique<CChr>());
        assm.m_Chrs.back()->AddRead(read);
    }
    assm.m_Chrs[0]->m_Reads[0].m_Bases[10] = eN;
    assm.SortChrs();
    return assm;
}

std::string Bases(const CRead& read)
{
    std::string text;
    for (ENuc nuc : read.m_Bases)
        text += Enum2Ch(nuc);
    return text;
}

}  // namespace

TEST(LayoutSim, KeepsTheLayoutAndDrawsTheBasesOnTheLine)
{
    const CAssm layout = Layout();
    const CLayoutSim sim(layout, 100, 199);
    EXPECT_EQ(2u, sim.SampleSize());
    SAncestryOptions opts;
    opts.m_Theta = 0;  // one sequence for every chromosome
    CSimRandom rng(7, 0);
    const CAssm drawn = sim.Draw(opts, rng);
    ASSERT_EQ(3u, drawn.m_Chrs.size());
    for (size_t c = 0; c < 3; ++c) {
        const CRead& from = layout.m_Chrs[c]->m_Reads[0];
        const CRead& read = drawn.m_Chrs[c]->m_Reads[0];
        EXPECT_EQ(from.m_Acc, read.m_Acc);
        EXPECT_EQ(from.m_Start, read.m_Start);
        EXPECT_EQ(from.m_Quals, read.m_Quals);
        ASSERT_EQ(from.m_Bases.size(), read.m_Bases.size());
        EXPECT_EQ(drawn.m_Chrs[c].get(), read.m_Chr);
        EXPECT_EQ(c, drawn.m_Chrs[c]->m_Index);
    }
    const CRead& good = drawn.m_Chrs[0]->m_Reads[0];
    const CRead& bad = drawn.m_Chrs[1]->m_Reads[0];
    EXPECT_EQ(eN, good.m_Bases[10]);
    EXPECT_NE(Bases(layout.m_Chrs[0]->m_Reads[0]), Bases(good)) << "bases drawn anew";
    // Where both reads lie, the q-score 0 read shows another base than the true one.
    for (uint32_t pos = 120; pos < 150; ++pos)
        EXPECT_NE(good.GetBase(pos), bad.GetBase(pos)) << pos;
    EXPECT_EQ(std::string(20, 'C'), Bases(drawn.m_Chrs[2]->m_Reads[0])) << "off the line: kept";

    // The same stream draws the same sample; another stream another one.
    CSimRandom again(7, 0), other(7, 1);
    EXPECT_EQ(Bases(good), Bases(sim.Draw(opts, again).m_Chrs[0]->m_Reads[0]));
    EXPECT_NE(Bases(good), Bases(sim.Draw(opts, other).m_Chrs[0]->m_Reads[0]));
}
