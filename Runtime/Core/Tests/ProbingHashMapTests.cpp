#include "Runtime/Core/Containers/ProbingHashMap.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>

namespace
{
TEST(ProbingHashMap, HashesTheLowAndHighWordsApart)
{
    const uint64_t key = (uint64_t(0x12345678u) << 32) | 0x9ABCDEF0u;
    EXPECT_EQ(core::HashInteger32(0x9ABCDEF0u) ^ core::HashInteger32(0x12345678u), ProbingHashKey(key));
    // Swapping the words gives the same hash; the landed integer hash mixes them in order instead.
    EXPECT_EQ(ProbingHashKey(key), ProbingHashKey((key << 32) | (key >> 32)));
    EXPECT_EQ(core::HashInteger32(7u) ^ core::HashInteger32(0u), ProbingHashKey(7u));
}

TEST(ProbingHashMap, StoresReplacesAndErasesAgainstAPlainMap)
{
    ProbingHashMap<int64_t, int> map(-1, -2);
    EXPECT_EQ(0u, map.BucketCount()) << "no buckets before the first insertion";
    std::map<int64_t, int> reference;
    for (int i = 0; i < 1000; ++i)
    {
        const int64_t key = (int64_t(i % 97) << 40) + i * 64; // keys that share low bits
        ASSERT_TRUE(map.Set(key, i));
        reference[key] = i;
        if (i % 3 == 0)
        {
            const int64_t erased = (int64_t((i / 2) % 97) << 40) + (i / 2) * 64;
            EXPECT_EQ(reference.erase(erased) != 0, map.Erase(erased));
        }
    }
    EXPECT_EQ(reference.size(), map.Size());
    for (const auto& entry : reference)
    {
        const int* found = map.Find(entry.first);
        ASSERT_NE(nullptr, found) << entry.first;
        EXPECT_EQ(entry.second, *found);
    }
    size_t visited = 0;
    map.ForEach(
        [&](int64_t key, int value)
        {
            EXPECT_EQ(reference[key], value);
            ++visited;
        });
    EXPECT_EQ(reference.size(), visited);
    EXPECT_EQ(nullptr, map.Find(123456789));
}

TEST(ProbingHashMap, StartsAt64BucketsAndDoublesAtTwoThirds)
{
    ProbingHashMap<int32_t, int> map(-1, -2);
    map.Set(0, 0);
    EXPECT_EQ(64u, map.BucketCount());
    for (int i = 1; i < 42; ++i)
        map.Set(i, i);
    EXPECT_EQ(64u, map.BucketCount()) << "42 of 64 is below two thirds";
    map.Set(42, 42);
    EXPECT_EQ(128u, map.BucketCount());
    map.Clear();
    EXPECT_EQ(0u, map.Size());
    EXPECT_EQ(nullptr, map.Find(3));
}

TEST(ProbingHashMap, MarkerKeysAreRefused)
{
    ProbingHashMap<int32_t, int> map(-1, -2);
    EXPECT_FALSE(map.Set(-1, 5));
    EXPECT_FALSE(map.Set(-2, 5));
    EXPECT_EQ(nullptr, map.Find(-1));
    EXPECT_FALSE(map.Erase(-2));
    EXPECT_EQ(0u, map.Size());
}
} // namespace
