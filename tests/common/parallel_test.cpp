// ParallelFor: every item runs once, each thread takes its items in
// increasing order, and a failure rethrows the lowest failing item's error
// for every number of threads.
#include "common/parallel.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

TEST(ParallelFor, RunsEveryItemOnceInIncreasingOrderPerThread)
{
    for (unsigned int threads : {0u, 1u, 2u, 4u}) {
        const size_t items = 200;
        std::vector<int> runs(items, 0);
        std::vector<std::vector<size_t>> byThread(4);
        std::mutex lock;
        ParallelFor(threads, items, [&](size_t i, unsigned int t) {
            std::lock_guard<std::mutex> hold(lock);
            // A failed ASSERT_LT returns from the lambda alone, which keeps a bad index away from
            // byThread[t], sized for the largest thread count, 4. With threads = 0 the limit is
            // max(1, 0) = 1, so thread index 0 is still valid.
            ASSERT_LT(t, std::max(1u, threads));
            ++runs[i];
            byThread[t].push_back(i);
        });
        for (size_t i = 0; i < items; ++i)
            EXPECT_EQ(1, runs[i]) << "item " << i << ", " << threads << " threads";
        for (const auto& seen : byThread)
            EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end())) << threads << " threads";
    }
}

TEST(ParallelFor, BatchesCoverEveryIndexOnce)
{
    // The counts sit around the size 64 passed below: none, a single index, exactly 64, and 130 =
    // 64 + 64 + 2, which leaves a short remainder.
    for (const size_t count : {size_t(0), size_t(1), size_t(64), size_t(130)}) {
        std::vector<int> runs(count, 0);
        std::mutex lock;
        ParallelForBatches(2, count, 64, [&](size_t i) {
            std::lock_guard<std::mutex> hold(lock);
            // at() throws on an index past count, where [] would write outside the vector.
            ++runs.at(i);
        });
        EXPECT_EQ(std::vector<int>(count, 1), runs) << count << " indices";
    }
}

TEST(ParallelFor, RethrowsTheLowestFailingItem)
{
    for (unsigned int threads : {1u, 2u, 4u}) {
        try {
            // Items 37 and 38 are neighbours, so with several threads both may throw; 37 must win
            // even when 38 or 90 fails first.
            ParallelFor(threads, 100, [](size_t i, unsigned int) {
                if (i == 37 || i == 38 || i == 90)
                    throw std::runtime_error("item " + std::to_string(i));
            });
            ADD_FAILURE() << "no exception, " << threads << " threads";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ("item 37", e.what()) << threads << " threads";
        }
    }
}

}  // namespace
