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

/// Pair p of MakeChunk: its configurations' ids and stored weights.
std::vector<std::pair<uint32_t, float>> MadeCfgs(uint32_t seed, size_t p)
{
    const float inf = std::numeric_limits<float>::infinity();
    const size_t n = p % 4;  // a pair without configurations too
    std::vector<std::pair<uint32_t, float>> cfgs;
    for (size_t j = 0; j < n; ++j) {
        const float weights[4] = {-inf, -0.0f, -1e-40f, -0.5f * seed - j};
        cfgs.emplace_back(seed * 1000 + static_cast<uint32_t>(j), weights[(p + j) % 4]);
    }
    return cfgs;
}

/// A chunk of `pairs` pairs, three to a first site; pairs of the same
/// number of configurations share their list of ids.
SPairChunk MakeChunk(uint32_t seed, size_t pairs, CChunkBuilder& builder)
{
    for (size_t p = 0; p < pairs; ++p) {
        const auto cfgs = MadeCfgs(seed, p);
        builder.AddPair(seed * 100 + static_cast<uint32_t>(p - p % 3),
                        static_cast<uint16_t>(seed + 10 + p), static_cast<uint16_t>(cfgs.size()));
        for (const auto& cfg : cfgs)
            builder.AddCfg(cfg.first, cfg.second);
    }
    return builder.Take();
}

SPairChunk MakeChunk(uint32_t seed, size_t pairs)
{
    CChunkBuilder builder;
    return MakeChunk(seed, pairs, builder);
}

/// Pair by pair: distance, ids and the bits of the weights.
bool SameBits(const SPairChunk& a, const SPairChunk& b)
{
    if (a.m_Sites != b.m_Sites || a.m_SiteBase != b.m_SiteBase || a.m_Dist != b.m_Dist ||
        a.CfgCount() != b.CfgCount() || a.WeightTotal() != b.WeightTotal())
        return false;
    std::vector<float> scratchA, scratchB;
    size_t e = 0;
    for (size_t k = 0; k < a.PairCount(); ++k) {
        if (a.Count(k) != b.Count(k) || !std::equal(a.Ids(k), a.Ids(k) + a.Count(k), b.Ids(k)))
            return false;
        const size_t w = a.WeightCount(k);
        if (w > 0 && std::memcmp(a.Weights(e, w, scratchA), b.Weights(e, w, scratchB),
                                 w * sizeof(float)) != 0)
            return false;
        e += w;
    }
    return true;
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
    const uint64_t oneChunk = MakeChunk(0, 5).Bytes();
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
                EXPECT_TRUE(
                    SameBits(MakeChunk(static_cast<uint32_t>(i), sizes[i]), store.Get(i, scratch)))
                    << "budget " << c.m_Budget << " chunk " << i;
        }
        EXPECT_EQ(5u + 17 + 1, store.PairCount());
        const std::vector<uint32_t> dists = store.Distances();
        EXPECT_EQ(10u, dists.front());
        EXPECT_EQ(2u + 10 + 16, dists.back());
    }
}

TEST(PairStore, BuilderKeepsEachDistinctListOnce)
{
    // Lists equal to an earlier pair's are named, not copied; the same ids
    // in another order, a prefix and the empty list are lists of their own.
    const std::vector<std::vector<uint32_t>> lists = {{4, 7, 9}, {}, {4, 7, 9}, {9, 7, 4},
                                                      {4, 7},    {}, {9, 7, 4}, {4, 7, 9}};
    CChunkBuilder builder;
    float weight = 0;
    for (const auto& list : lists) {
        builder.AddPair(5, 12, static_cast<uint16_t>(list.size()));
        for (uint32_t id : list)
            builder.AddCfg(id, weight -= 0.25f);
    }
    const SPairChunk chunk = builder.Take();
    ASSERT_EQ(lists.size(), chunk.PairCount());
    EXPECT_EQ(5u, chunk.m_ListStart.size());  // four distinct lists
    EXPECT_EQ(3u + 3 + 2, chunk.m_Ids.size());
    std::vector<uint32_t> named;
    for (size_t k = 0; k < chunk.PairCount(); ++k)
        named.push_back(chunk.ListOf(k));
    EXPECT_EQ(std::vector<uint32_t>({0, 1, 0, 2, 3, 1, 2, 0}), named);
    EXPECT_TRUE(chunk.m_List.empty());  // few lists: 16 bits each
    for (size_t k = 0; k < lists.size(); ++k)
        EXPECT_EQ(lists[k], std::vector<uint32_t>(chunk.Ids(k), chunk.Ids(k) + chunk.Count(k)));
    EXPECT_EQ(17u, chunk.CfgCount());
    // Each pair's first weight goes to its site's sum, the others are kept
    // relative to it: the last pair's -3.75, -4, -4.25.
    ASSERT_EQ(17u - 6, chunk.WeightTotal());
    std::vector<float> scratch;
    EXPECT_EQ(-0.5f, chunk.Weights(17 - 6 - 2, 2, scratch)[1]);
    EXPECT_EQ(std::vector<double>({-0.25 - 1 - 1.75 - 2.5 - 3 - 3.75}), chunk.m_SiteBase);
}

TEST(PairStore, FewDistinctWeightsAreKeptAsIndicesBitForBit)
{
    // Weights relative to the pair's first: 0 and -0 differ in their bits
    // and stay apart; repeats share a value; a denormal keeps its bits.
    const double rel[] = {0.0, -0.0, -0.25, -0.25, -1e-40, 0.0, -0.0};
    CChunkBuilder builder;
    builder.AddPair(1, 10, 1 + std::size(rel));
    builder.AddCfg(0, 0.0);
    for (size_t j = 0; j < std::size(rel); ++j)
        builder.AddCfg(static_cast<uint32_t>(j + 1), rel[j]);
    builder.AddPair(1, 11, 3);
    for (uint32_t j = 0; j < 3; ++j)
        builder.AddCfg(j, 1.0 - 0.25 * j);  // relative: -0.25, -0.5
    const SPairChunk chunk = builder.Take();
    EXPECT_TRUE(chunk.m_Weights.empty());
    EXPECT_EQ(5u, chunk.m_WeightValues.size());
    ASSERT_EQ(std::size(rel) + 2, chunk.WeightTotal());
    std::vector<float> want;
    for (const double r : rel)
        want.push_back(static_cast<float>(r - 0.0));
    want.insert(want.end(), {-0.25f, -0.5f});
    std::vector<float> scratch;
    const float* first = chunk.Weights(0, std::size(rel), scratch);
    EXPECT_EQ(0, std::memcmp(want.data(), first, std::size(rel) * sizeof(float)));
    const float* second = chunk.Weights(std::size(rel), 2, scratch);
    EXPECT_EQ(0, std::memcmp(want.data() + std::size(rel), second, 2 * sizeof(float)));
}

TEST(PairStore, ManyListsComeBackBitForBitAndTheBuilderStartsAfresh)
{
    // 70000 distinct lists (the builder's table grows), in memory and
    // spilled; then the same builder makes a small chunk as a new one does.
    testutil::CTempDir dir;
    CChunkBuilder builder;
    for (uint32_t p = 0; p < 70000; ++p) {
        builder.AddPair(1, 10, 2);
        builder.AddCfg(3 * p, -1.0f * p);
        builder.AddCfg(p % 7, -0.5f);
    }
    const SPairChunk many = builder.Take();
    EXPECT_EQ(70001u, many.m_ListStart.size());
    EXPECT_EQ(70000u, many.m_List.size());     // too many lists for 16 bits
    EXPECT_EQ(70000u, many.m_Weights.size());  // too many distinct weights: floats
    for (const uint64_t budget : {uint64_t(0), uint64_t(1) << 30}) {
        CPairStore store(1, budget, dir.Path());
        store.Put(0, SPairChunk(many));
        SPairChunk scratch;
        EXPECT_TRUE(SameBits(many, store.Get(0, scratch))) << "budget " << budget;
    }
    const SPairChunk again = MakeChunk(2, 9, builder);
    EXPECT_TRUE(SameBits(MakeChunk(2, 9), again));
    EXPECT_EQ(MakeChunk(2, 9).m_Ids, again.m_Ids);
    EXPECT_EQ(4u + 1, again.m_ListStart.size());  // lists of 0 to 3 configurations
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
