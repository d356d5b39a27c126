/*
 * Exercises a single, program-wide table that maps texture handles to record pointers through
 * static functions. The fixture gives its tests a newly created table and destroys it afterwards,
 * while the one test outside the fixture creates and destroys the table itself. Single-threaded
 * cases cover lookup, replacement, resizing, reserved ids and a missing table; the last case runs
 * lookups on four threads against one writer. Several tests end by expecting a lock word of 0, the
 * same value a new table shows, so an operation that left the word changed would be caught.
 */
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/GfxDevice/TextureHandleTable.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

namespace
{
// Create refuses when a table exists, so the teardown is what lets the next test start. A failed
// assertion in SetUp makes gtest skip the test body.
class TextureHandleTableTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(TextureHandleTable::Create()); }
    void TearDown() override { TextureHandleTable::Destroy(); }
};

// A record whose address tells which id it was stored for, so a reader can tell a torn or
// misplaced entry from a right one.
void* RecordFor(uint32_t id)
{
    // Id 11 gives 11 * 16 + 8 = 184. The added 8 keeps even id 0 from mapping to null, which
    // lookups return for a missing id. These pointers are only compared and must not be
    // dereferenced.
    return reinterpret_cast<void*>(static_cast<uintptr_t>(id) * 16 + 8);
}

TEST_F(TextureHandleTableTest, StartsEmptyWithThirtyTwoBucketsAndSetsFindsAndErases)
{
    EXPECT_EQ(TextureHandleTable::GetCount(), 0u);
    EXPECT_EQ(TextureHandleTable::GetBucketCount(), 32u);
    EXPECT_EQ(TextureHandleTable::GetLock().GetWord(), 0);
    EXPECT_EQ(TextureHandleTable::FindDeviceTexture(TextureHandle(11)), nullptr);

    int first = 0, second = 0;
    EXPECT_TRUE(TextureHandleTable::SetDeviceTexture(TextureHandle(11), &first));
    EXPECT_TRUE(TextureHandleTable::SetDeviceTexture(TextureHandle(12), &second));
    EXPECT_EQ(TextureHandleTable::FindDeviceTexture(TextureHandle(11)), &first);
    EXPECT_EQ(TextureHandleTable::FindDeviceTexture(TextureHandle(12)), &second);

    // Setting an id already present replaces its record.
    EXPECT_TRUE(TextureHandleTable::SetDeviceTexture(TextureHandle(11), &second));
    EXPECT_EQ(TextureHandleTable::FindDeviceTexture(TextureHandle(11)), &second);
    EXPECT_EQ(TextureHandleTable::GetCount(), 2u);

    EXPECT_TRUE(TextureHandleTable::EraseDeviceTexture(TextureHandle(11)));
    // The second erase reports false because the id has gone, and the lookup of 12 below shows
    // that its neighbour survived.
    EXPECT_FALSE(TextureHandleTable::EraseDeviceTexture(TextureHandle(11)));
    EXPECT_EQ(TextureHandleTable::FindDeviceTexture(TextureHandle(11)), nullptr);
    EXPECT_EQ(TextureHandleTable::FindDeviceTexture(TextureHandle(12)), &second);
    EXPECT_EQ(TextureHandleTable::GetLock().GetWord(), 0);
}

TEST_F(TextureHandleTableTest, GrowsPastHalfFullAndShrinksNoLowerThanThirtyTwo)
{
    // Ids 11 to 26 make 16 entries, exactly half of 32, so the table must not have grown yet. The
    // 17th entry, id 27, doubles it to 64.
    for (uint32_t id = 11; id < 11 + 16; ++id)
        ASSERT_TRUE(TextureHandleTable::SetDeviceTexture(TextureHandle(id), RecordFor(id)));
    EXPECT_EQ(TextureHandleTable::GetBucketCount(), 32u);
    ASSERT_TRUE(TextureHandleTable::SetDeviceTexture(TextureHandle(11 + 16), RecordFor(11 + 16)));
    EXPECT_EQ(TextureHandleTable::GetBucketCount(), 64u);
    for (uint32_t id = 11 + 17; id < 11 + 200; ++id)
        ASSERT_TRUE(TextureHandleTable::SetDeviceTexture(TextureHandle(id), RecordFor(id)));
    // 200 entries are more than half of 256, so at least 512 buckets are needed.
    EXPECT_GE(TextureHandleTable::GetBucketCount(), 512u);
    for (uint32_t id = 11; id < 11 + 200; ++id)
        ASSERT_EQ(TextureHandleTable::FindDeviceTexture(TextureHandle(id)), RecordFor(id)) << id;

    // Erases 11 to 209 and leaves only id 210, which must outlive the rebuild.
    for (uint32_t id = 11; id < 11 + 199; ++id)
        ASSERT_TRUE(TextureHandleTable::EraseDeviceTexture(TextureHandle(id)));
    // The table shrinks on the next insertion after the erasures.
    ASSERT_TRUE(TextureHandleTable::SetDeviceTexture(TextureHandle(500), RecordFor(500)));
    EXPECT_EQ(TextureHandleTable::GetBucketCount(), 32u);
    EXPECT_EQ(TextureHandleTable::GetCount(), 2u);
    EXPECT_EQ(TextureHandleTable::FindDeviceTexture(TextureHandle(11 + 199)), RecordFor(11 + 199));
    EXPECT_EQ(TextureHandleTable::FindDeviceTexture(TextureHandle(500)), RecordFor(500));
}

TEST_F(TextureHandleTableTest, MarkerIdsAreRefusedWithAnError)
{
    struct Case
    {
        TextureHandle id;
    };
    const Case cases[] = {{static_cast<TextureHandle>(-1)}, {static_cast<TextureHandle>(-2)}};
    int record = 0;
    for (const Case& c : cases)
    {
        // A new capture for each id keeps the message for -1 from satisfying the check for -2.
        ConsoleCapture console;
        EXPECT_FALSE(TextureHandleTable::SetDeviceTexture(c.id, &record));
        EXPECT_EQ(TextureHandleTable::FindDeviceTexture(c.id), nullptr);
        EXPECT_FALSE(TextureHandleTable::EraseDeviceTexture(c.id));
        EXPECT_TRUE(console.Contains("is reserved"));
    }
    EXPECT_EQ(TextureHandleTable::GetCount(), 0u);
    EXPECT_EQ(TextureHandleTable::GetLock().GetWord(), 0);
}

// Uses plain TEST because the fixture would already have created the table. It must also end with
// the table destroyed, or a later fixture's Create would fail.
TEST(TextureHandleTable, WithoutTheTableEveryOperationIsRefusedAndCreateIsOnce)
{
    ASSERT_FALSE(TextureHandleTable::IsCreated());
    int record = 0;
    {
        ConsoleCapture console;
        EXPECT_FALSE(TextureHandleTable::SetDeviceTexture(TextureHandle(11), &record));
        EXPECT_EQ(TextureHandleTable::FindDeviceTexture(TextureHandle(11)), nullptr);
        EXPECT_FALSE(TextureHandleTable::EraseDeviceTexture(TextureHandle(11)));
        EXPECT_TRUE(console.Contains("the texture handle table does not exist"));
    }
    TextureHandleTable::Destroy(); // nothing to destroy: no effect

    ASSERT_TRUE(TextureHandleTable::Create());
    EXPECT_TRUE(TextureHandleTable::SetDeviceTexture(TextureHandle(11), &record));
    {
        ConsoleCapture console;
        EXPECT_FALSE(TextureHandleTable::Create());
        EXPECT_TRUE(console.Contains("exists already"));
    }
    // The refused second Create must leave the existing table and its entry untouched.
    EXPECT_EQ(TextureHandleTable::FindDeviceTexture(TextureHandle(11)), &record);

    // A table made again after destruction starts empty.
    TextureHandleTable::Destroy();
    EXPECT_FALSE(TextureHandleTable::IsCreated());
    ASSERT_TRUE(TextureHandleTable::Create());
    EXPECT_EQ(TextureHandleTable::GetCount(), 0u);
    TextureHandleTable::Destroy();
}

TEST_F(TextureHandleTableTest, ReadersOnSeveralThreadsSeeWholeRecordsWhileAWriterChangesTheTable)
{
    const uint32_t kStable = 11;
    const uint32_t kFirstChurn = 100;
    const int kChurnIds = 300;
    // Stored before any reader starts and never erased, so each lookup of it must succeed, even
    // during a resize.
    ASSERT_TRUE(TextureHandleTable::SetDeviceTexture(TextureHandle(kStable), RecordFor(kStable)));

    std::atomic<bool> done{false};
    std::atomic<int> wrongRecords{0};
    std::atomic<int> stableMissing{0};
    std::atomic<long> lookups{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 4; ++r)
    {
        // The loop variable is captured by value because it changes while the threads run. The
        // other locals are captured by reference and stay alive until the joins.
        readers.emplace_back(
            [&, r]
            {
                uint32_t id = kFirstChurn + r;
                while (!done.load(std::memory_order_acquire))
                {
                    void* record = TextureHandleTable::FindDeviceTexture(TextureHandle(id));
                    // Null is a valid answer here, since the writer may have erased the id.
                    // Mismatches are counted and checked after the joins.
                    if (record != nullptr && record != RecordFor(id))
                        wrongRecords.fetch_add(1);
                    if (TextureHandleTable::FindDeviceTexture(TextureHandle(kStable)) != RecordFor(kStable))
                        stableMissing.fetch_add(1);
                    lookups.fetch_add(1, std::memory_order_relaxed);
                    // Steps by 7 and wraps within the 300 ids: offset 293 goes to 0, which is id
                    // 100. As 7 and 300 share no factor, a reader that runs long enough visits
                    // every id.
                    id = kFirstChurn + (id - kFirstChurn + 7) % kChurnIds;
                }
            });
    }

    // The writer inserts enough to make the table grow and erases enough to make it shrink.
    for (int round = 0; round < 20; ++round)
    {
        // With the stable entry this reaches 301 entries, over half of 512, so the table grows
        // beyond 512 buckets. The shrink after a round's erasures comes with the next round's
        // first insertion.
        for (int i = 0; i < kChurnIds; ++i)
            TextureHandleTable::SetDeviceTexture(TextureHandle(kFirstChurn + i), RecordFor(kFirstChurn + i));
        for (int i = 0; i < kChurnIds; ++i)
            TextureHandleTable::EraseDeviceTexture(TextureHandle(kFirstChurn + i));
    }
    // The writer could finish before the readers have done much, so they are kept running until
    // 1000 passes are counted.
    while (lookups.load() < 1000)
        std::this_thread::yield();
    done.store(true, std::memory_order_release);
    for (std::thread& reader : readers)
        reader.join();

    EXPECT_EQ(wrongRecords.load(), 0);
    EXPECT_EQ(stableMissing.load(), 0);
    // The last round erased every churned id, leaving only the stable one.
    EXPECT_EQ(TextureHandleTable::GetCount(), 1u);
    EXPECT_EQ(TextureHandleTable::GetLock().GetWord(), 0);
}
} // namespace
