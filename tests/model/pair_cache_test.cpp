// CBinFile and CPairCache: record layout, round trips through buffers of
// every size, and the failures of short reads and writes.
#include "model/pair_cache.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "test_util.hpp"

namespace {

// Pairs are built with fixed contents, written through a buffer of chosen capacity, and read back
// after StartReading, which ends the writing phase. Comparison is on bits, not values. The failure
// tests pick the capacity so that it decides when the buffer is written out: inside Write, or only
// at destruction.
typedef CNUVEXmodel::SSNPPair TPair;

// Entry i gets the counts 200 + 8i to 207 + 8i, so five entries end at 239; from the eighth entry
// on, the cast would wrap past 255.
TPair MakePair(uint32_t dist, size_t entries, double firstWeight)
{
    TPair pair;
    pair.m_Dist = dist;
    for (size_t i = 0; i < entries; ++i) {
        T2LocusConfig cfg;
        for (int c = 0; c < 8; ++c)
            cfg.m_Counts[c] = static_cast<uint8_t>(i * 8 + c + 200);  // bytes above 127 too
        pair.m_Cfgs.emplace_back(cfg, i == 0 ? firstWeight : -0.5 * static_cast<double>(i));
    }
    return pair;
}

// Weights are compared with memcmp because == would accept 0.0 for -0.0 and so miss a lost sign
// bit.
bool SameBits(const TPair& a, const TPair& b)
{
    if (a.m_Dist != b.m_Dist || a.m_Cfgs.size() != b.m_Cfgs.size())
        return false;
    for (size_t i = 0; i < a.m_Cfgs.size(); ++i) {
        if (std::memcmp(a.m_Cfgs[i].first.m_Counts, b.m_Cfgs[i].first.m_Counts, 8) != 0 ||
            std::memcmp(&a.m_Cfgs[i].second, &b.m_Cfgs[i].second, 8) != 0)
            return false;
    }
    return true;
}

// Leaves the file position at the end, and counts only what has reached the stream, so buffered
// records must be written out first.
long FileSize(FILE* file)
{
    std::fseek(file, 0, SEEK_END);
    return std::ftell(file);
}

TEST(PairCache, RecordTakesSixPlusSixteenBytesPerEntry)
{
    for (size_t entries : {0u, 1u, 3u}) {
        FILE* file = std::tmpfile();
        ASSERT_NE(nullptr, file);
        {
            CBinFile bin(file, 1000);
            WriteBinary(bin, MakePair(7, entries, -1.0));
            // The capacity of 1000 exceeds even the largest record here, 6 + 16 * 3 = 54 bytes, so
            // the bytes may still be in the buffer until this call.
            bin.StartReading();
        }
        EXPECT_EQ(static_cast<long>(6 + 16 * entries), FileSize(file)) << entries << " entries";
        std::fclose(file);
    }
}

TEST(PairCache, RoundTripBitForBitWithRecordsStraddlingTheBuffer)
{
    const double inf = std::numeric_limits<double>::infinity();
    // The distance 4000000000 does not fit a signed 32-bit integer, and the pair without entries
    // is a head of 6 bytes alone. The four records take 22, 54, 6 and 86 bytes.
    const std::vector<TPair> pairs = {MakePair(10, 1, -inf), MakePair(39999, 3, -1e-300),
                                      MakePair(1, 0, 0), MakePair(4000000000u, 5, -0.0)};
    // Capacities below, at and around one record: heads and entries straddle the end.
    for (uint64_t capacity : {1u, 5u, 7u, 22u, 23u, 100u, 100000u}) {
        CPairCache cache(capacity);
        for (const TPair& pair : pairs)
            cache.Append(pair);
        EXPECT_EQ(pairs.size(), cache.GetRecordCount());
        for (int pass = 0; pass < 2; ++pass) {  // every evaluation re-reads from the start
            cache.StartReading();
            for (const TPair& pair : pairs) {
                const TPair* read = cache.Next();
                ASSERT_NE(nullptr, read) << "capacity " << capacity;
                EXPECT_TRUE(SameBits(pair, *read)) << "capacity " << capacity << " dist " << pair.m_Dist;
            }
            EXPECT_EQ(nullptr, cache.Next()) << "capacity " << capacity;
        }
    }
}

TEST(PairCache, EmptyCacheReadsNoRecord)
{
    CPairCache cache(64);
    cache.StartReading();
    EXPECT_EQ(nullptr, cache.Next());
    EXPECT_EQ(0u, cache.GetRecordCount());
}

TEST(PairCache, ShortReadIsCrunched)
{
    FILE* file = std::tmpfile();
    ASSERT_NE(nullptr, file);
    // Three bytes exceed the capacity of 2, so the read has to refill the buffer before it runs
    // out at 3 of 4.
    CBinFile bin(file, 2);
    const char bytes[3] = {1, 2, 3};
    bin.Write(bytes, 3);
    bin.StartReading();
    char dest[4];
    testing::internal::CaptureStderr();
    EXPECT_THROW_MSG(bin.Read(dest, 4), std::runtime_error, "::read crunched");
    EXPECT_EQ("Error: read read 3 instead of 4\n", testing::internal::GetCapturedStderr());
    std::fclose(file);
}

TEST(PairCache, ShortWriteIsCrunched)
{
    testutil::CTempDir dir;
    FILE* file = std::fopen(dir.Write("ro", "").c_str(), "rb");  // writes fail
    ASSERT_NE(nullptr, file);
    // Six bytes overfill the buffer of 4, so the failure comes inside Write and the message names
    // the 4 buffered bytes.
    CBinFile bin(file, 4);
    const char bytes[6] = {1, 2, 3, 4, 5, 6};
    testing::internal::CaptureStderr();
    EXPECT_THROW_MSG(bin.Write(bytes, 6), std::runtime_error, "::write crunched");
    EXPECT_EQ("Error: x_WriteBuffer wrote 0 instead of 4\n", testing::internal::GetCapturedStderr());
    std::fclose(file);
}

TEST(PairCache, FailedWriteOnDestructionIsReportedNotThrown)
{
    testutil::CTempDir dir;
    FILE* file = std::fopen(dir.Write("ro", "").c_str(), "rb");
    ASSERT_NE(nullptr, file);
    testing::internal::CaptureStderr();
    {
        // The record of 6 + 16 bytes fits the buffer, so Append succeeds and the first write
        // attempt is the destructor's. An exception leaving it would normally terminate the
        // program.
        CPairCache cache(file, 1000);
        cache.Append(MakePair(12, 1, -2.0));
    }  // pending 22 bytes cannot be written
    EXPECT_EQ("Error: x_WriteBuffer wrote 0 instead of 22\n", testing::internal::GetCapturedStderr());
}

TEST(PairCache, TooManyEntriesForOneRecordIsAnError)
{
    CPairCache cache(1000);
    TPair big;
    big.m_Dist = 15;
    // One entry more than a 16-bit count can hold: 65536 would wrap to 0.
    big.m_Cfgs.resize(kMaxRecordEntries + 1);
    EXPECT_THROW_MSG(cache.Append(big), std::runtime_error,
                     "Site pair at distance 15 has 65536 configurations; a pair cache record "
                     "holds at most 65535");
    EXPECT_EQ(0u, cache.GetRecordCount());
    cache.Append(MakePair(11, 1, -1.0));  // nothing partial was written before
    cache.StartReading();
    const TPair* read = cache.Next();
    ASSERT_NE(nullptr, read);
    // Bytes left over from the rejected pair would be read first, giving something other than 11.
    EXPECT_EQ(11u, read->m_Dist);
}

}  // namespace
