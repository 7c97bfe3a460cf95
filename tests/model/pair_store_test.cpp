// CPairStore and CSpillFile: chunks come back bit for bit from memory and from
// the spill file, the memory budget decides which chunks spill, the spill
// file is made in $TMPDIR, and a full device gives its message.
#include "model/pair_store.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "model/chunk_builder.hpp"
#include "model/spill_file.hpp"
#include "test_util.hpp"

namespace {

SPairChunk MakeChunk(uint32_t seed, size_t pairs)
{
    const double inf = std::numeric_limits<double>::infinity();
    SPairChunk chunk;
    for (size_t p = 0; p < pairs; ++p) {
        const uint16_t n = static_cast<uint16_t>(p % 4);  // a pair without configurations too
        if (p % 3 == 0)
            chunk.m_Sites.emplace_back(seed * 100 + static_cast<uint32_t>(p), 0);
        ++chunk.m_Sites.back().second;
        chunk.m_Dist.push_back(static_cast<uint16_t>(seed + 10 + p));
        chunk.m_Count.push_back(n);
        for (uint16_t j = 0; j < n; ++j) {
            chunk.m_Ids.push_back(seed * 1000 + j);
            const double weights[4] = {-inf, -0.0, -1e-300, -0.5 * seed - j};
            chunk.m_Weights.push_back(weights[(p + j) % 4]);
        }
    }
    return chunk;
}

/// Every configuration's id, whichever form the chunk holds them in.
std::vector<uint32_t> AllIds(const SPairChunk& chunk)
{
    std::vector<uint32_t> ids(chunk.CfgCount());
    if (!ids.empty())
        std::copy_n(chunk.Ids(0, ids.size(), ids.data()), ids.size(), ids.begin());
    return ids;
}

bool SameBits(const SPairChunk& a, const SPairChunk& b)
{
    return a.m_Sites == b.m_Sites && a.m_Dist == b.m_Dist && a.m_Count == b.m_Count &&
           AllIds(a) == AllIds(b) &&
           a.m_Weights.size() == b.m_Weights.size() &&
           (a.m_Weights.empty() ||  // memcmp must not see the null data() of an empty vector
            std::memcmp(a.m_Weights.data(), b.m_Weights.data(),
                        a.m_Weights.size() * sizeof(double)) == 0);
}

/// Sets an environment variable for one scope.
class CEnvGuard {
public:
    CEnvGuard(const char* name, const std::string& value) : m_Name(name)
    {
        if (const char* old = std::getenv(name)) {
            m_Had = true;
            m_Old = old;
        }
        setenv(name, value.c_str(), 1);
    }
    ~CEnvGuard()
    {
        if (m_Had)
            setenv(m_Name, m_Old.c_str(), 1);
        else
            unsetenv(m_Name);
    }

private:
    const char* m_Name;
    bool m_Had = false;
    std::string m_Old;
};

TEST(PairStore, ChunksComeBackBitForBitInMemoryAndSpilled)
{
    testutil::CTempDir dir;
    const size_t sizes[] = {5, 0, 17, 1};
    SPairChunk first = MakeChunk(1, 5);
    first.Compact();
    const uint64_t oneChunk = first.Bytes();
    // Budgets: everything spilled, the first chunk kept, everything kept.
    const struct {
        uint64_t m_Budget;
        size_t m_Spilled;
    } cases[] = {{0, 3}, {oneChunk, 2}, {1u << 20, 0}};
    for (const auto& c : cases) {
        CPairStore store(4, c.m_Budget, dir.Path());
        for (size_t i = 0; i < 4; ++i)
            store.Put(i, MakeChunk(static_cast<uint32_t>(i), sizes[i]));
        EXPECT_EQ(c.m_Spilled, store.SpilledChunks()) << "budget " << c.m_Budget;
        EXPECT_LE(store.MemoryBytes(), c.m_Budget) << "budget " << c.m_Budget;
        SPairChunk scratch;
        for (int pass = 0; pass < 2; ++pass) {  // every evaluation reads the chunks again
            for (size_t i = 0; i < 4; ++i)
                EXPECT_TRUE(SameBits(MakeChunk(static_cast<uint32_t>(i), sizes[i]),
                                     store.Get(i, scratch)))
                    << "budget " << c.m_Budget << " chunk " << i;
        }
        EXPECT_EQ(5u + 17 + 1, store.PairCount());
        const std::vector<uint32_t> dists = store.Distances();
        EXPECT_EQ(10u, dists.front());
        EXPECT_EQ(2u + 10 + 16, dists.back());
    }
}

TEST(PairStore, ChunkWithMoreIdsThanSixteenBitsKeepsThemWhole)
{
    testutil::CTempDir dir;
    SPairChunk chunk;
    chunk.m_Sites.emplace_back(1, 70000);
    for (uint32_t p = 0; p < 70000; ++p) {
        chunk.m_Dist.push_back(10);
        chunk.m_Count.push_back(1);
        chunk.m_Ids.push_back(3 * p);  // 70000 distinct ids
        chunk.m_Weights.push_back(-1.0 * p);
    }
    SPairChunk few = MakeChunk(2, 9);
    few.Compact();
    EXPECT_EQ(12u, few.CfgCount());
    EXPECT_EQ(3u, few.m_IdTable.size());  // a chunk of few ids is made compact
    EXPECT_TRUE(few.m_Ids.empty());
    for (const uint64_t budget : {uint64_t(0), uint64_t(1) << 30}) {
        CPairStore store(1, budget, dir.Path());
        store.Put(0, SPairChunk(chunk));
        SPairChunk scratch;
        EXPECT_TRUE(SameBits(chunk, store.Get(0, scratch))) << "budget " << budget;
    }
}

TEST(PairStore, BuilderWritesChunksAsBuiltByHandInBothIdForms)
{
    // A chunk of 70000 distinct ids (wide), then one of few (compact again):
    // each equals the hand-built chunk, whichever form it holds.
    const SPairChunk wide = [] {
        SPairChunk c;
        c.m_Sites.emplace_back(1, 70000);
        for (uint32_t p = 0; p < 70000; ++p) {
            c.m_Dist.push_back(10);
            c.m_Count.push_back(1);
            c.m_Ids.push_back(3 * p);
            c.m_Weights.push_back(-1.0 * p);
        }
        return c;
    }();
    CChunkBuilder builder;
    for (const SPairChunk* want : {&wide, &wide}) {
        for (uint32_t p = 0; p < 70000; ++p) {
            builder.AddPair(1, 10, 1);
            builder.AddCfg(3 * p, -1.0 * p);
        }
        const SPairChunk got = builder.Take();
        EXPECT_TRUE(got.m_IdTable.empty());
        EXPECT_TRUE(SameBits(*want, got));
    }
    const SPairChunk few = MakeChunk(2, 9);
    size_t e = 0;
    for (size_t p = 0, s = 0, left = few.m_Sites[0].second; p < few.PairCount(); ++p) {
        if (left == 0)
            left = few.m_Sites[++s].second;
        --left;
        builder.AddPair(few.m_Sites[s].first, few.m_Dist[p], few.m_Count[p]);
        for (uint16_t j = 0; j < few.m_Count[p]; ++j, ++e)
            builder.AddCfg(few.m_Ids[e], few.m_Weights[e]);
    }
    const SPairChunk got = builder.Take();
    EXPECT_EQ(3u, got.m_IdTable.size());
    EXPECT_TRUE(got.m_Ids.empty());
    EXPECT_TRUE(SameBits(few, got));
    EXPECT_EQ(few.m_Sites, got.m_Sites);
}

TEST(PairStore, SpillFileIsMadeInTmpdir)
{
    testutil::CTempDir dir;
    const std::string missing = dir.Path() + "/no/such/dir";
    CEnvGuard tmpdir("TMPDIR", missing);
    EXPECT_EQ(missing, CSpillFile::TempDir());
    CPairStore store(1, 0, "");
    EXPECT_THROW_MSG(store.Put(0, MakeChunk(1, 3)), std::runtime_error,
                     "Cannot create the temporary file of the pair cache in " + missing +
                         ": No such file or directory");

    CEnvGuard there("TMPDIR", dir.Path());
    CSpillFile file;
    EXPECT_EQ(dir.Path(), file.Dir());
    const char bytes[5] = {1, 2, 3, 4, 5};
    EXPECT_EQ(0u, file.Append(bytes, 5, 5));
    EXPECT_EQ(5u, file.Append(bytes, 3, 8));
    char back[8];
    file.Read(0, back, 8);
    EXPECT_EQ(0, std::memcmp(back + 5, bytes, 3));
    EXPECT_THROW_MSG(file.Read(4, back, 8), std::runtime_error,
                     "Cannot read the pair cache in " + dir.Path() + ": file too short");
}

TEST(PairStore, FullDeviceNamesTheDirectoryAndTheSpaceNeeded)
{
    const int fd = ::open("/dev/full", O_RDWR);
    if (fd < 0)
        GTEST_SKIP() << "no /dev/full";
    CSpillFile file(fd, "/scratch");
    const std::vector<char> block(1000);
    EXPECT_THROW_MSG(file.Append(block.data(), block.size(), 3u << 20), std::runtime_error,
                     "no space left on device while writing the pair cache in /scratch "
                     "(need about 3 MB)");
}

}  // namespace
