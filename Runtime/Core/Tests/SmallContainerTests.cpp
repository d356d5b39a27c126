/*
 * Checks three small containers: a pool that hands out reusable indices tagged with a generation,
 * a weak pointer with a shared reference count, and a cache of collision hits keyed by cell and
 * direction. The pool tests follow a handle through free, reuse and wrap-around to show when it
 * goes stale. The weak pointer tests count references and live memory blocks while the target goes
 * away. The cache tests first fix how points and directions become keys, and then rely on that to
 * predict which inserts overwrite and which lookups hit.
 */
#include "Runtime/Core/Containers/CollisionHitCache.h"
#include "Runtime/Core/Containers/GenerationIndexPool.h"
#include "Runtime/Core/Containers/WeakPtr.h"

#include "Runtime/Core/Hash/CityHash.h"
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/Core/Testing/LabelCountingAllocator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <thread>
#include <vector>

namespace
{
// Builds the expected handle by hand: the index in the low 24 bits and the generation in the top
// 8, so index 2 with generation 1 is 0x01000002.
uint32_t Handle(uint32_t index, uint32_t generation)
{
    return index | (generation << 24);
}
} // namespace

TEST(GenerationIndexPool, HandsOutIndicesWithGenerations)
{
    GenerationIndexPool pool(kMemDefault);
    const uint32_t h1 = pool.AllocateHandle();
    const uint32_t h2 = pool.AllocateHandle();
    const uint32_t h3 = pool.AllocateHandle();
    // Indices start at 1 and first generations at 1, which leaves 0 free to mean no handle.
    EXPECT_EQ(Handle(1, 1), h1);
    EXPECT_EQ(Handle(2, 1), h2);
    EXPECT_EQ(Handle(3, 1), h3);

    EXPECT_TRUE(pool.FreeHandle(h2));
    EXPECT_FALSE(pool.IsValid(h2));
    const uint32_t again = pool.AllocateHandle();
    // The freed index comes back before a new one is used, with its generation raised from 1 to 2.
    // That difference is all that separates the new handle from the stale one.
    EXPECT_EQ(Handle(2, 2), again);
    EXPECT_FALSE(pool.IsValid(h2)); // the stale handle stays stale once its index is reused
    EXPECT_TRUE(pool.IsValid(again));
    EXPECT_TRUE(pool.IsValid(h1));
    // The free list is empty again, so the pool moves on to an index it has not used yet.
    EXPECT_EQ(4u, pool.AllocateIndex());

    // Handles that never came from the pool.
    for (uint32_t bogus : {0u, 0x00FFFFFFu, Handle(1, 2), Handle(99, 1), 0xFFFFFFFFu})
        EXPECT_FALSE(pool.IsValid(bogus)) << std::hex << bogus;
}

TEST(GenerationIndexPool, FreeAllMakesTheHighestIndexTheNextHandedOut)
{
    GenerationIndexPool pool(kMemDefault);
    pool.AllocateHandle();
    pool.AllocateHandle();
    pool.AllocateHandle();
    pool.FreeAll();
    // The freed indices come back from the highest down, each with its generation raised to 2.
    // Once they are used up, index 4 is new and starts at generation 1.
    EXPECT_EQ(Handle(3, 2), pool.AllocateHandle());
    EXPECT_EQ(Handle(2, 2), pool.AllocateHandle());
    EXPECT_EQ(Handle(1, 2), pool.AllocateHandle());
    EXPECT_EQ(Handle(4, 1), pool.AllocateHandle());
}

TEST(GenerationIndexPool, GenerationWrapsAfter256Allocations)
{
    GenerationIndexPool pool(kMemDefault);
    const uint32_t first = pool.AllocateHandle();
    uint32_t handle = first;
    // Frees and takes the same index 255 more times. The generation starts at 1, so it reaches
    // 256, which is 0 in its 8 bits.
    for (int i = 1; i < 256; ++i)
    {
        ASSERT_TRUE(pool.FreeHandle(handle));
        handle = pool.AllocateHandle();
        ASSERT_EQ(1u, GenerationIndexPool::GetIndex(handle));
    }
    EXPECT_EQ(0u, GenerationIndexPool::GetGeneration(handle));
    // A handle of generation 0 is a normal, valid one and can be freed. The next allocation brings
    // the generation back to 1 and repeats the very first handle, so a handle kept through 256
    // reuses can no longer be told from a new one.
    ASSERT_TRUE(pool.FreeHandle(handle));
    EXPECT_EQ(first, pool.AllocateHandle());
}

TEST(GenerationIndexPool, BadFreesAreRefusedAndKeepTheFreeListIntact)
{
    GenerationIndexPool pool(kMemDefault);
    const uint32_t a = pool.AllocateHandle();
    const uint32_t b = pool.AllocateHandle();
    ASSERT_TRUE(pool.FreeHandle(a));
    {
        // Captures the console so that the reports can be counted: each of the five refused calls
        // must produce exactly one.
        ConsoleCapture capture;
        EXPECT_FALSE(pool.FreeHandle(a));            // twice
        EXPECT_FALSE(pool.FreeIndex(1));             // twice, by index
        EXPECT_FALSE(pool.FreeIndex(0));             // never handed out
        EXPECT_FALSE(pool.FreeIndex(500));           // out of range
        EXPECT_FALSE(pool.FreeHandle(Handle(2, 7))); // wrong generation
        EXPECT_EQ(5, capture.Count("GenerationIndexPool: freeing")) << capture.Text();
    }
    EXPECT_TRUE(pool.IsValid(b));

    // A corrupted free list would hand the same index out twice.
    std::set<uint32_t> indices;
    // Index 1 is the only free one, so the loop takes it once and then moves on to new indices.
    // Index 2 still belongs to b and must not appear.
    for (int i = 0; i < 8; ++i)
    {
        const uint32_t index = pool.AllocateIndex();
        EXPECT_NE(2u, index);
        EXPECT_TRUE(indices.insert(index).second) << "index " << index << " handed out twice";
    }
    EXPECT_TRUE(pool.IsValid(b));
}

TEST(GenerationIndexPool, DestroyedPoolHandsOutNothing)
{
    ScopedCountingLabel counting;
    GenerationIndexPool pool(counting.label);
    EXPECT_EQ(Handle(1, 1), pool.AllocateHandle());
    // The pool keeps its storage in a single block, and Destroy must give it back at once, without
    // waiting for the destructor.
    EXPECT_EQ(1, counting.allocator.LiveBlocks());
    pool.Destroy();
    EXPECT_EQ(0, counting.allocator.LiveBlocks());
    ConsoleCapture capture;
    // A destroyed pool answers with 0, the value that is no handle, and reports the call instead
    // of allocating new storage.
    EXPECT_EQ(0u, pool.AllocateHandle());
    EXPECT_FALSE(pool.IsValid(Handle(1, 1)));
    EXPECT_FALSE(pool.FreeIndex(1));
    EXPECT_TRUE(capture.Contains("destroyed pool")) << capture.Text();
}

namespace
{
struct Target
{
    int value;
};
} // namespace

TEST(WeakPtr, LastReleaseFreesTheBlockUnderItsLabel)
{
    ScopedCountingLabel counting;
    Target target{42};
    // The creator receives the first reference and has to release it itself; the weak pointers
    // below add their own.
    WeakPtr<Target>::SharedData* data = WeakPtr<Target>::SharedData::Create(&target, counting.label);
    ASSERT_NE(nullptr, data);
    EXPECT_EQ(1, data->GetRefCount());
    EXPECT_EQ(counting.label, data->GetMemoryLabel());
    {
        WeakPtr<Target> first(data);
        WeakPtr<Target> second = first;
        WeakPtr<Target> third;
        third = second;
        // One reference from Create and one for each of the three weak pointers. The copy and the
        // assignment both have to add one.
        EXPECT_EQ(4, data->GetRefCount());
        EXPECT_EQ(42, first.Get()->value);
        EXPECT_EQ(&target, data->GetTargetPointer());

        // The target dies: its owner clears the pointer and drops its own reference.
        data->ClearTarget();
        // The count drops from 4 to 3 and the block stays alive, because the weak pointers still
        // have to read the cleared target from it. Clearing must come before the release, which
        // could otherwise free the block first.
        data->Release();
        EXPECT_EQ(nullptr, first.Get());
        EXPECT_EQ(nullptr, third.Get());
        EXPECT_EQ(1, counting.allocator.LiveBlocks());
        WeakPtr<Target>& alias = third;
        third = alias; // self-assignment keeps the reference
        EXPECT_EQ(3, data->GetRefCount());
    }
    // The three weak pointers have left their scope, and the last of them freed the block.
    EXPECT_EQ(0, counting.allocator.LiveBlocks());
}

TEST(WeakPtr, CountChangesAtomicallyAcrossThreads)
{
    Target target{1};
    WeakPtr<Target>::SharedData* data = WeakPtr<Target>::SharedData::Create(&target, kMemDefault);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back(
            [data]
            {
                // Retain comes before Release, and the test holds a reference throughout, so the
                // count cannot fall to 0 while the threads run. With plain, unprotected arithmetic
                // some of these updates would be lost and the final count would not be 1.
                for (int i = 0; i < 20000; ++i)
                {
                    data->Retain();
                    data->Release();
                }
            });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(1, data->GetRefCount());
    data->Release();
}

TEST(CollisionHitCache, CellsAndDirectionCodes)
{
    struct CellRow
    {
        Vector3f point;
        float size;
        int32_t cell[3];
    };
    // Cells are rounded down, not toward zero, and are four times as tall in y as in x and z. With
    // size 2 the point (5, 8, -5) gives 5 / 2 = 2.5, so 2; 8 / 8 = 1; and -5 / 2 = -2.5, so -3.
    // That height also explains why y = 3.9 still lies in cell 0 at size 1.
    const CellRow cells[] = {
        {{0.5f, 3.9f, 0.5f}, 1.0f, {0, 0, 0}},
        {{0.9f, 0.1f, 0.9f}, 1.0f, {0, 0, 0}},
        {{-0.1f, -0.1f, 1.0f}, 1.0f, {-1, -1, 1}},
        {{5.0f, 8.0f, -5.0f}, 2.0f, {2, 1, -3}},
        // Far outside the integer range, and not a number: clamped, never undefined.
        {{1e30f, -1e30f, std::numeric_limits<float>::quiet_NaN()}, 1.0f, {INT32_MAX, INT32_MIN, 0}},
        {{std::numeric_limits<float>::infinity(), 0.0f, 0.0f}, 1e-30f, {INT32_MAX, 0, 0}},
    };
    for (const CellRow& row : cells)
    {
        int32_t cell[3];
        CollisionHitCache::ComputeCell(row.point, row.size, cell);
        EXPECT_EQ(row.cell[0], cell[0]) << row.point.x;
        EXPECT_EQ(row.cell[1], cell[1]) << row.point.y;
        EXPECT_EQ(row.cell[2], cell[2]) << row.point.z;
    }

    struct DirectionRow
    {
        Vector3f direction;
        uint32_t code;
    };
    // The code names the dominant axis and its sign: 0 and 1 for +x and -x, 2 and 3 for y, 4 and 5
    // for z. On a tie x goes before y and y before z, so (0, 2, 2) gives 2. A zero vector falls to
    // x and counts as not positive, which gives 1.
    const DirectionRow directions[] = {
        {{0, -2, 1}, 3}, {{1, 1, 0}, 0},  {{-1, 1, 0}, 1}, {{0, 0, 0}, 1},  {{0, 3, 1}, 2},
        {{0, 1, 2}, 4},  {{0, 1, -2}, 5}, {{0, 2, 2}, 2},  {{0, -2, 2}, 3},
    };
    for (const DirectionRow& row : directions)
        EXPECT_EQ(row.code, CollisionHitCache::ComputeDirectionCode(row.direction))
            << row.direction.x << "," << row.direction.y << "," << row.direction.z;

    // The two points of one cell share a key; the direction separates keys.
    const uint64_t a = CollisionHitCache::ComputeKey({0.5f, 3.9f, 0.5f}, {1, 0, 0}, 1.0f);
    EXPECT_EQ(a, CollisionHitCache::ComputeKey({0.9f, 0.1f, 0.9f}, {1, 0, 0}, 1.0f));
    EXPECT_NE(a, CollisionHitCache::ComputeKey({0.9f, 0.1f, 0.9f}, {-1, 0, 0}, 1.0f));
    EXPECT_NE(a, CollisionHitCache::ComputeKey({1.5f, 0.1f, 0.9f}, {1, 0, 0}, 1.0f));
}

TEST(CollisionHitCache, NoRealCellProducesTheReservedKeys)
{
    // The cell (0, 0, 0) with the +x code is the one a plain hash of the origin cell would
    // give; every cell near the origin and every code must stay clear of both reserved keys.
    const Vector3f directions[] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    // Runs through 17 x 17 x 17 cells with six directions each, 29478 keys in all.
    for (int x = -8; x <= 8; ++x)
        for (int y = -8; y <= 8; ++y)
            for (int z = -8; z <= 8; ++z)
                for (const Vector3f& d : directions)
                {
                    // Aims inside the cell, away from its borders. The y coordinate is multiplied
                    // by 4 to match the taller cells, so y = 8 gives 32.5, which lies in cell 8.
                    const uint64_t key = CollisionHitCache::ComputeKey(Vector3f(static_cast<float>(x) + 0.5f,
                                                                                static_cast<float>(y) * 4 + 0.5f,
                                                                                static_cast<float>(z) + 0.5f),
                                                                       d, 1.0f);
                    ASSERT_NE(CollisionHitCache::kEmptyKey, key);
                    ASSERT_NE(CollisionHitCache::kDeletedKey, key);
                }

    CollisionHitCache cache;
    ConsoleCapture capture;
    ASSERT_TRUE(cache.Insert({0.5f, 0.5f, 0.5f}, {1, 0, 0}, {1, 2, 3}, {0, 1, 0}, 7, 8, 1.0f));
    Vector3f point, normal;
    int32_t first = 0, second = 0;
    // Neither the point nor the direction equals the inserted one, but both fall into the same
    // cell and have +x as their main axis, so this must hit.
    ASSERT_TRUE(cache.Lookup({0.2f, 0.2f, 0.2f}, {2, 1, 0}, point, normal, first, second, 1.0f));
    EXPECT_EQ(7, first);
    EXPECT_EQ(8, second);
    EXPECT_EQ(1u, cache.GetCount());
    EXPECT_TRUE(capture.Text().empty()) << capture.Text();
}

TEST(CollisionHitCache, InsertOverwritesAndLookupCopiesOut)
{
    CollisionHitCache cache;
    EXPECT_EQ(32u, cache.GetBucketCount());
    // Recognisable values that a miss has to leave alone, so callers can keep a default in the
    // output variables.
    Vector3f point(9, 9, 9), normal(9, 9, 9);
    int32_t first = -1, second = -1;
    EXPECT_FALSE(cache.Lookup({3, 3, 3}, {0, 0, 1}, point, normal, first, second, 0.5f));
    EXPECT_EQ(9.0f, point.x); // untouched on a miss
    EXPECT_EQ(-1, first);

    EXPECT_TRUE(cache.Insert({3, 3, 3}, {0, 0, 1}, {1, 1, 1}, {0, 0, 1}, 1, 2, 0.5f));
    // At size 0.5 both 3 and 3.1 fall into cell (6, 1, 6), and (0, 0, 2) has the same direction
    // code as (0, 0, 1). The second insert therefore replaces the first entry, and the count stays
    // at 1.
    EXPECT_TRUE(cache.Insert({3.1f, 3.1f, 3.1f}, {0, 0, 2}, {2, 2, 2}, {0, 1, 0}, 3, 4, 0.5f));
    EXPECT_EQ(1u, cache.GetCount());
    ASSERT_TRUE(cache.Lookup({3, 3, 3}, {0, 0, 1}, point, normal, first, second, 0.5f));
    EXPECT_EQ(2.0f, point.x);
    EXPECT_EQ(1.0f, normal.y);
    EXPECT_EQ(3, first);
    EXPECT_EQ(4, second);

    // Many cells: the map grows past its first buckets and keeps every entry.
    for (int i = 0; i < 200; ++i)
        cache.Insert({static_cast<float>(i), 0, 0}, {0, -1, 0}, {0, 0, 0}, {0, 0, 0}, i, -i, 1.0f);
    // 200 new cells and the one entry from before, far more than the 32 buckets at the start.
    EXPECT_EQ(201u, cache.GetCount());
    for (int i = 0; i < 200; ++i)
    {
        // Looks up another point of the same cell, half a unit along x and 1 up in y, so growth
        // must have preserved the keys and not just the stored points.
        ASSERT_TRUE(cache.Lookup({static_cast<float>(i) + 0.5f, 1, 0}, {0, -1, 0}, point, normal, first, second, 1.0f));
        EXPECT_EQ(i, first);
    }
}

TEST(CollisionHitCache, BadCellSizeIsRefused)
{
    CollisionHitCache cache;
    Vector3f point, normal;
    int32_t first = 0, second = 0;
    for (float size : {0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()})
    {
        // Created anew for each size, so the count of 2 stands for one report from the insert and
        // one from the lookup.
        ConsoleCapture capture;
        EXPECT_FALSE(cache.Insert({1, 1, 1}, {1, 0, 0}, {0, 0, 0}, {0, 0, 0}, 0, 0, size)) << size;
        EXPECT_FALSE(cache.Lookup({1, 1, 1}, {1, 0, 0}, point, normal, first, second, size)) << size;
        EXPECT_EQ(2, capture.Count("cell size")) << capture.Text();
    }
    // None of the refused inserts may leave an entry behind.
    EXPECT_EQ(0u, cache.GetCount());
}
