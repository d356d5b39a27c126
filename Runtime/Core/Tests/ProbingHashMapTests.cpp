/*
 * Checks ProbingHashMap against std::map and against exact bucket counts under two growth rules.
 * The first two constructor arguments are marker keys, for empty and for deleted buckets, and
 * neither can be stored. An erased key leaves a deleted marker so that later probes go on past it;
 * a rebuild during insertion drops such markers. The rules differ in when buckets are first
 * allocated and at what load the table doubles, and the half-load one also shrinks.
 */
#include "Runtime/Core/Containers/ProbingHashMap.h"

#include <gtest/gtest.h>

#include <algorithm>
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

void StoreReplaceAndEraseAgainstAPlainMap(ProbingHashMapGrowth growth)
{
    ProbingHashMap<int64_t, int> map(-1, -2, kMemHashMap, growth);
    std::map<int64_t, int> reference;
    for (int i = 0; i < 1000; ++i)
    {
        // The multiples of 64 stay below 2^40, so each i gives a key of its own.
        const int64_t key = (int64_t(i % 97) << 40) + i * 64; // keys that share low bits
        ASSERT_TRUE(map.Set(key, i));
        reference[key] = i;
        if (i % 3 == 0)
        {
            // Every third step erases the key of step i / 2, such as step 9 that of step 4, so
            // erasures fall between insertions. Each of the 334 targets is present, which leaves
            // 666 entries.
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

TEST(ProbingHashMap, StoresReplacesAndErasesAgainstAPlainMap)
{
    for (ProbingHashMapGrowth growth : {kProbingGrowTwoThirds, kProbingGrowHalfLoadShrinkFifth})
    {
        SCOPED_TRACE(growth);
        StoreReplaceAndEraseAgainstAPlainMap(growth);
    }
    // The extra parentheses keep the comma between the template arguments from splitting the
    // macro's arguments.
    EXPECT_EQ(0u, (ProbingHashMap<int64_t, int>(-1, -2).BucketCount())) << "no buckets before the first insertion";
}

TEST(ProbingHashMap, StartsAt64BucketsAndDoublesAtTwoThirds)
{
    ProbingHashMap<int32_t, int> map(-1, -2);
    map.Set(0, 0);
    EXPECT_EQ(64u, map.BucketCount());
    // Keys 0 to 41 make 42 entries; two thirds of 64 is 42.67, so the 43rd entry doubles the
    // table.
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
    for (ProbingHashMapGrowth growth : {kProbingGrowTwoThirds, kProbingGrowHalfLoadShrinkFifth})
    {
        ProbingHashMap<int32_t, int*> map(0, -1, kMemSTL, growth);
        int value = 5;
        EXPECT_FALSE(map.Set(0, &value)) << growth;
        EXPECT_FALSE(map.Set(-1, &value));
        EXPECT_EQ(nullptr, map.Find(0));
        EXPECT_FALSE(map.Erase(-1));
        EXPECT_EQ(0u, map.Size());
        EXPECT_TRUE(map.Set(1, &value));
        EXPECT_EQ(nullptr, map.Find(-1)) << "a deleted bucket is not found under the marker";
        // Erasing leaves the deleted marker -1 in the bucket; a lookup of -1 that simply compared
        // keys would find it.
        EXPECT_TRUE(map.Erase(1));
        EXPECT_EQ(nullptr, map.Find(-1));
        EXPECT_EQ(nullptr, map.Find(1));
    }
}

TEST(ProbingHashMap, HalfLoadMapStartsAt32AndGrowsPastHalf)
{
    ProbingHashMap<int32_t, int> map(0, -1, kMemSTL, kProbingGrowHalfLoadShrinkFifth);
    EXPECT_EQ(32u, map.BucketCount()) << "allocated at construction";
    for (int i = 1; i <= 16; ++i)
        map.Set(i, i);
    EXPECT_EQ(32u, map.BucketCount()) << "16 of 32 is half full";
    map.Set(17, 17);
    EXPECT_EQ(64u, map.BucketCount());
    // 100 entries are more than half of 128, so the table has to double on to 256.
    for (int i = 18; i <= 100; ++i)
        map.Set(i, i);
    EXPECT_EQ(256u, map.BucketCount()) << "100 entries fill less than half of 256";
    map.Clear();
    EXPECT_EQ(32u, map.BucketCount());
    EXPECT_EQ(nullptr, map.Find(5));
}

TEST(ProbingHashMap, HalfLoadMapShrinksAtTheInsertionAfterErasures)
{
    ProbingHashMap<int32_t, int> map(0, -1, kMemSTL, kProbingGrowHalfLoadShrinkFifth);
    for (int i = 1; i <= 100; ++i)
        map.Set(i, -i);
    for (int i = 1; i <= 95; ++i)
        ASSERT_TRUE(map.Erase(i));
    EXPECT_EQ(256u, map.BucketCount()) << "erasing alone never shrinks";
    // 6 entries are under a fifth of 256 (51.2), of 128 (25.6) and of 64 (12.8), so the table
    // halves three times. They are also under a fifth of 32 (6.4), where the lower limit stops it.
    map.Set(1000, 7);
    EXPECT_EQ(32u, map.BucketCount()) << "6 entries: halved while below a fifth, never below 32";
    for (int i = 96; i <= 100; ++i)
    {
        ASSERT_NE(nullptr, map.Find(i));
        EXPECT_EQ(-i, *map.Find(i));
    }
    EXPECT_EQ(6u, map.Size());
    // An update of a stored key is no insertion: the table keeps its size.
    for (int i = 96; i <= 100; ++i)
        map.Erase(i);
    map.Set(1000, 8);
    EXPECT_EQ(32u, map.BucketCount());
    EXPECT_EQ(8, *map.Find(1000));
}

TEST(ProbingHashMap, HalfLoadMapClearsItsDeletedBucketsInsteadOfGrowing)
{
    // Few live keys but a stream of distinct ones: the deleted buckets are dropped by rebuilds
    // at the same size, and every probe path still ends.
    ProbingHashMap<int32_t, int> map(0, -1, kMemSTL, kProbingGrowHalfLoadShrinkFifth);
    // At most four keys are live at once: step 4 stores 4 and then erases 1. The live entries
    // alone never call for more than 32 buckets.
    for (int i = 1; i <= 2000; ++i)
    {
        ASSERT_TRUE(map.Set(i, i));
        if (i > 3)
        {
            ASSERT_TRUE(map.Erase(i - 3));
        }
    }
    EXPECT_EQ(3u, map.Size());
    EXPECT_EQ(32u, map.BucketCount());
    for (int i = 1998; i <= 2000; ++i)
        EXPECT_NE(nullptr, map.Find(i));
    EXPECT_EQ(nullptr, map.Find(1997));
}

struct RecordKey
{
    uint64_t words[3];
    bool operator==(const RecordKey& other) const
    {
        return words[0] == other.words[0] && words[1] == other.words[1] && words[2] == other.words[2];
    }
    // Needed by the std::map reference; the probing map gets its hash from CollidingHash.
    bool operator<(const RecordKey& other) const
    {
        return std::lexicographical_compare(words, words + 3, other.words, other.words + 3);
    }
};

// Every key in one home bucket: finds, insertions and erasures all walk the probe path.
struct CollidingHash
{
    // The result is 0 or 1: i = 2 gives a third word of 6 and hash 0, i = 3 gives 9 and hash 1, so
    // the 300 keys below share two hash values.
    uint32_t operator()(const RecordKey& key) const { return uint32_t(key.words[2] & 1); }
};

TEST(ProbingHashMap, RecordKeysWithTheirOwnHashBehaveAsAPlainMap)
{
    const RecordKey empty = {{0, 0, 0}};
    const RecordKey deleted = {{~0ull, ~0ull, ~0ull}};
    ProbingHashMap<RecordKey, int, CollidingHash> map(empty, deleted, kMemHashMap, kProbingGrowHalfLoadShrinkFifth);
    EXPECT_EQ(32u, map.BucketCount());
    EXPECT_FALSE(map.Set(empty, 1));
    EXPECT_FALSE(map.Set(deleted, 1));
    std::map<RecordKey, int> reference;
    for (int i = 1; i <= 300; ++i)
    {
        const RecordKey key = {{uint64_t(i), uint64_t(i % 7), uint64_t(i * 3)}};
        ASSERT_TRUE(map.Set(key, i));
        reference[key] = i;
        if (i % 4 == 0)
        {
            const RecordKey erased = {{uint64_t(i / 2), uint64_t((i / 2) % 7), uint64_t(i / 2 * 3)}};
            EXPECT_EQ(reference.erase(erased) != 0, map.Erase(erased));
        }
    }
    EXPECT_EQ(reference.size(), map.Size());
    // 75 of the 300 keys are erased, so 225 remain and need at least 450 buckets.
    EXPECT_GE(map.BucketCount(), 2 * map.Size());
    for (const auto& entry : reference)
    {
        const int* found = map.Find(entry.first);
        ASSERT_NE(nullptr, found);
        EXPECT_EQ(entry.second, *found);
    }
    // Differs from the stored {1, 1, 3} in the middle word alone and has the same hash, so the
    // lookup has to compare whole keys.
    const RecordKey absent = {{1, 2, 3}};
    EXPECT_EQ(nullptr, map.Find(absent));
}
} // namespace
