// The simulated read sets: they load, hold the reads they were made with,
// and the column walk sees the depth of every position that the simulator
// recorded.
#include <unistd.h>

#include <fstream>
#include <map>
#include <string>

#include "data/assembly_xml.hpp"
#include "data/assm_ci.hpp"
#include "test_util.hpp"

namespace {

struct SDataSet {
    const char* dir;
    uint32_t length;  // simulated positions 0..length-1
    size_t chrs, reads, bases;
    std::map<size_t, size_t> depthHist;  // depth -> number of positions
};

TEST(SharedDataTest, LoadAndWalk)
{
    const SDataSet sets[] = {
        {"data/tiny", 2000, 30, 60, 6000,
         {{0, 192}, {1, 330}, {2, 471}, {3, 252}, {4, 259}, {5, 294}, {6, 79}, {7, 16}, {8, 83},
          {9, 24}}},
        {"data/medium", 20000, 1000, 2000, 200000,
         {{0, 84},    {1, 20},    {2, 89},    {3, 201},   {4, 478},  {5, 615},  {6, 933},
          {7, 1553},  {8, 2038},  {9, 2411},  {10, 2688}, {11, 2557}, {12, 2307}, {13, 1696},
          {14, 1120}, {15, 577},  {16, 326},  {17, 160},  {18, 81},   {19, 50},   {20, 14},
          {21, 2}}},
    };
    for (const SDataSet& set : sets) {
        NUVEX_REQUIRE_SHARED(std::string(set.dir) + "/reads.xml");
        // The document's DTD is looked up in the working directory.
        char buf[4096];
        ASSERT_NE(getcwd(buf, sizeof buf), nullptr);
        const std::string oldCwd = buf;
        ASSERT_EQ(chdir(testutil::SharedPath(set.dir).c_str()), 0);
        CAssm assm;
        std::ifstream in("reads.xml");
        EXPECT_NO_THROW(LoadAssembly(assm, in)) << set.dir;
        ASSERT_EQ(chdir(oldCwd.c_str()), 0);

        size_t reads = 0, bases = 0;
        for (const auto& chr : assm.m_Chrs)
            for (const CRead& read : chr->m_Reads) {
                ++reads;
                bases += read.m_Bases.size();
            }
        EXPECT_EQ(assm.m_Chrs.size(), set.chrs) << set.dir;
        EXPECT_EQ(reads, set.reads) << set.dir;
        EXPECT_EQ(bases, set.bases) << set.dir;

        // No call may be capped away: depth is the number of calls.
        std::map<size_t, size_t> hist;
        size_t covered = 0;
        CAssm_CI all(assm, -1, -1);
        all.SetCallFilter(20, 1000000);
        for (CAssm_CI ci(all); ci.good(); ++ci) {
            size_t depth = ci.GetColumn().m_Calls.size();
            if (depth > 0) {
                ++hist[depth];
                ++covered;
            }
        }
        hist[0] = set.length - covered;
        EXPECT_EQ(hist, set.depthHist) << set.dir;
    }
}

}  // namespace
