// The spectrum-distribution file on a small hand-made assembly.
#include <sstream>
#include <string>
#include <vector>

#include "data/assm_ci.hpp"
#include "data/fs_dist_file.hpp"
#include "test_util.hpp"

namespace {

// Two chromosomes, each with one read over positions 100 to 104.
void FillAssembly(CAssm& assm)
{
    // Each string becomes a chromosome of its own. The two reads differ only at their third base,
    // so position 102 holds a G and a C while the other columns hold two equal calls.
    for (const char* bases : {"ACGTA", "ACCTA"}) {
        auto chr = std::make_unique<CChr>();
        CRead read;
        read.m_Start = 100;
        for (const char* b = bases; *b; ++b) {
            // Any letter other than A, C or G is taken as T.
            read.m_Bases.push_back(*b == 'A' ? eA : *b == 'C' ? eC : *b == 'G' ? eG : eT);
            read.m_Quals.push_back(30);
        }
        chr->AddRead(read);
        assm.m_Chrs.push_back(std::move(chr));
    }
    assm.SortChrs();
}

using testutil::Lines;

TEST(FSDistFile, SavesOneLinePerWindowPosition)
{
    CAssm assm;
    FillAssembly(assm);
    // The window is one position narrower than the reads at both ends, so covered positions 100
    // and 104 must not be written.
    CAssm_CI iter(assm, 101, 103);
    std::ostringstream out;
    SaveFSDist(iter, out);
    const std::vector<std::string> lines = Lines(out.str());
    ASSERT_EQ(3u, lines.size());
    for (size_t i = 0; i < lines.size(); ++i) {
        // The tab is part of the prefix, so a longer number that merely starts with the same
        // digits does not match.
        const std::string pos = std::to_string(101 + i) + "\t";
        EXPECT_EQ(pos, lines[i].substr(0, pos.size())) << lines[i];
        EXPECT_EQ(' ', lines[i].back()) << lines[i];
        // Two calls give three values; the columns keep what was computed.
        EXPECT_EQ(3u, iter.ColumnAt(uint32_t(101 + i)).m_MinorLik.size());
    }
    EXPECT_EQ('\n', out.str().back());
}

TEST(FSDistFile, LoadReplacesOnceThenAppends)
{
    struct SCase {
        const char* name;
        std::string file;
        std::vector<std::vector<double>> expect;  // positions 101, 102, 103
    };
    // A 9 in the expected values marks a column the file left alone. In the second case the first
    // line for 102 drops the 9 and the next one appends, giving 1 2 3.
    const std::vector<SCase> cases = {
        {"replaces held values", "101\t0.5 0.25 \n", {{0.5, 0.25}, {9}, {9}}},
        {"same position twice appends", "102\t1 2 \n102\t3 \n", {{9}, {1, 2, 3}, {9}}},
        {"last line without newline", "101\t1 \n103\t4 5", {{1}, {9}, {4, 5}}},
        {"outside the window", "100\t1 \n104\t2 \n", {{9}, {9}, {9}}},
        {"unreadable position", "x\t1 \n\n", {{9}, {9}, {9}}},
        {"text stops the values", "103\t1 2 x 3 \n", {{9}, {9}, {1, 2}}},
        {"position only keeps the column", "101\t\n101\t7 \n", {{7}, {9}, {9}}},
    };
    for (const SCase& c : cases) {
        // Built anew for each case, so values loaded by one case cannot reach the next.
        CAssm assm;
        FillAssembly(assm);
        CAssm_CI iter(assm, 101, 103);
        for (uint32_t pos = 101; pos <= 103; ++pos)
            iter.ColumnAt(pos).m_MinorLik = {9};  // stands for computed values
        std::istringstream in(c.file);
        LoadFSDist(iter, in);
        for (uint32_t pos = 101; pos <= 103; ++pos)
            EXPECT_EQ(c.expect[pos - 101], iter.ColumnAt(pos).m_MinorLik)
                << c.name << ", position " << pos;
    }
}

TEST(FSDistFile, SaveThenLoadRoundsToSixDigits)
{
    CAssm assm;
    FillAssembly(assm);
    CAssm_CI iter(assm, 100, 104);
    std::ostringstream out;
    SaveFSDist(iter, out);
    std::vector<std::vector<double>> before;
    // Copied before loading, because LoadFSDist overwrites the columns of this same iterator.
    for (uint32_t pos = 100; pos <= 104; ++pos)
        before.push_back(iter.ColumnAt(pos).m_MinorLik);
    std::istringstream in(out.str());
    LoadFSDist(iter, in);
    // Printed with 6 significant digits.
    const double kRel = 5e-6;
    for (uint32_t pos = 100; pos <= 104; ++pos) {
        const std::vector<double>& got = iter.ColumnAt(pos).m_MinorLik;
        // Loaded values must replace the held ones, not follow them, or the size would double. The
        // loop below also relies on equal sizes.
        ASSERT_EQ(before[pos - 100].size(), got.size()) << "position " << pos;
        // The bound scales with the value: 0.49451234 is printed as 0.494512, off by 3.4e-7 where
        // about 2.5e-6 is allowed. The tiny addend keeps the bound above zero when the value is 0.
        for (size_t k = 0; k < got.size(); ++k)
            EXPECT_NEAR(before[pos - 100][k], got[k], kRel * before[pos - 100][k] + 1e-300);
    }
}

}  // namespace
