// The lazily filled cache of slots: filling, releasing and the miss of an
// unfilled or absent slot.
#include "common/indexed_cache.hpp"

#include "test_util.hpp"

namespace {

TEST(IndexedCache, GetAndSlot)
{
    CIndexedCache<int> cache;
    for (unsigned i = 0; i < 5; ++i)
        cache.Slot(i) = int(i);
    EXPECT_THROW_MSG(cache.Get(7), CMissedCacheError, "missed cache: 7");
    cache.Slot(7) = 70;
    EXPECT_EQ(8u, cache.Size());
    EXPECT_FALSE(cache.IsFilled(5));
    EXPECT_FALSE(cache.IsFilled(6));
    EXPECT_THROW_MSG(cache.Get(6), CMissedCacheError, "missed cache: 6");
    EXPECT_EQ(70, cache.Get(7));
    EXPECT_EQ(3, cache.Get(3));
    cache.Release(7);
    EXPECT_THROW_MSG(cache.Get(7), CMissedCacheError, "missed cache: 7");
}

}  // namespace
