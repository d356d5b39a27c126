#include "Runtime/Core/Allocator/DynamicHeapAllocator.h"

#include "Runtime/Core/Testing/ConsoleCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace
{
constexpr size_t kKB = 1024;
constexpr size_t kMB = 1024 * 1024;

// The platform heap, counting what is outstanding and able to refuse large requests a
// given number of times.
struct TestLowLevelAllocator
{
    // Atomic because several threads allocate from one heap in the threading test.
    static std::atomic<long> s_Outstanding;
    // Zero refuses nothing, a positive number counts down with each refusal, and a negative one
    // refuses without end.
    static std::atomic<int> s_FailuresLeft;
    // Sizes strictly above this can be refused. The largest size_t therefore turns refusals off,
    // as no size exceeds it.
    static std::atomic<size_t> s_FailAbove;

    static void* Malloc(size_t size)
    {
        if (size > s_FailAbove.load() && s_FailuresLeft.load() != 0)
        {
            // A negative setting is left as it is, which is what makes it permanent.
            if (s_FailuresLeft.load() > 0)
                s_FailuresLeft -= 1;
            return nullptr;
        }
        void* block = std::malloc(size);
        if (block != nullptr)
            s_Outstanding += 1;
        return block;
    }
    // One block stays one block when resized, so the outstanding count is untouched. Refusals do
    // not apply here.
    static void* Realloc(void* block, size_t size) { return std::realloc(block, size); }
    static void Free(void* block)
    {
        if (block != nullptr)
            s_Outstanding -= 1;
        std::free(block);
    }
    static void Reset()
    {
        s_FailuresLeft = 0;
        s_FailAbove = ~size_t(0);
    }
};
std::atomic<long> TestLowLevelAllocator::s_Outstanding{0};
std::atomic<int> TestLowLevelAllocator::s_FailuresLeft{0};
std::atomic<size_t> TestLowLevelAllocator::s_FailAbove{~size_t(0)};

typedef DynamicHeapAllocator<TestLowLevelAllocator> TestHeap;

class DynamicHeapAllocatorTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // A setting left by a test that stopped early must not make this one's allocations fail.
        TestLowLevelAllocator::Reset();
        m_OutstandingBefore = TestLowLevelAllocator::s_Outstanding.load();
    }
    void TearDown() override
    {
        TestLowLevelAllocator::Reset();
        // Heaps are locals of the test body, so their destructors have already run when the count
        // is compared.
        EXPECT_EQ(m_OutstandingBefore, TestLowLevelAllocator::s_Outstanding.load()) << "platform blocks leaked";
    }

    long m_OutstandingBefore = 0;
    ConsoleCapture m_Console;
};

bool IsAligned(const void* block, size_t alignment)
{
    return reinterpret_cast<uintptr_t>(block) % alignment == 0;
}
} // namespace

TEST_F(DynamicHeapAllocatorTest, RequestsRouteToPoolsOrLargeBlocksBySize)
{
    TestHeap heap(1 * kMB, 0, true, nullptr, "ALLOC_FALLBACK");

    // Each step allocates one block, in this order, and says where the heap must have put it.
    struct Step
    {
        size_t kilobytes;
        size_t pools;
        size_t largeBlocks;
        const char* why;
    };
    // The order matters, since each result depends on the blocks before it. A quarter of the pool
    // is 256 KB. Once 600 KB and 100 KB are in the first pool, at most 324 KB is left, enough for
    // three more blocks of 100 KB but not four.
    const Step steps[] = {
        {600, 0, 1, "above a quarter of a pool and no pool yet: a large block, no pool created for it"},
        {100, 1, 1, "below a quarter: a new pool"},
        {600, 1, 1, "the first pool has room for 600 KB now"},
        {600, 1, 2, "...but not for another: a large block again, still without a new pool"},
        {1536, 1, 3, "above the pool size: always a large block"},
        {100, 1, 3, "the pool holds 600 KB and 100 KB; three more 100 KB blocks fit"},
        {100, 1, 3, "the second of the three"},
        {100, 1, 3, "the third of the three"},
        {100, 2, 3, "the fourth needs a new pool"},
    };
    std::vector<void*> blocks;
    for (const Step& step : steps)
    {
        void* block = heap.Allocate(step.kilobytes * kKB, 16);
        // Stops at the first failed allocation, because the later steps assume that this block
        // exists.
        ASSERT_NE(nullptr, block) << step.why;
        blocks.push_back(block);
        EXPECT_EQ(step.pools, heap.GetPoolCount()) << step.why;
        EXPECT_EQ(step.largeBlocks, heap.GetLargeBlockCount()) << step.why;
    }

    EXPECT_TRUE(heap.CheckIntegrity());
    for (void* block : blocks)
        EXPECT_TRUE(heap.TryDeallocate(block));
    EXPECT_EQ(0u, heap.GetPoolCount());
    EXPECT_EQ(0u, heap.GetLargeBlockCount());
    EXPECT_EQ(0u, heap.GetAllocatedBytes());
    EXPECT_EQ(0u, heap.GetReservedBytes());
    EXPECT_EQ(0u, heap.GetAllocationCount());
}

TEST_F(DynamicHeapAllocatorTest, PoolIsCreatedOnDemandAndReleasedWithItsLastBlock)
{
    TestHeap heap(1 * kMB, 0, true, nullptr, "heap");
    void* a = heap.Allocate(100, 16);
    void* b = heap.Allocate(200, 16);
    EXPECT_EQ(1u, heap.GetPoolCount());
    // Reserved bytes count the whole pool as soon as it exists, however little of it is in use.
    EXPECT_EQ(1 * kMB, heap.GetReservedBytes());
    EXPECT_EQ(2u, heap.GetAllocationCount());
    // Allocated bytes add up rounded block sizes, not requested ones: 100 and 200 become 112 and
    // 208, so the total is 320.
    EXPECT_EQ(heap.GetBlockSize(a) + heap.GetBlockSize(b), heap.GetAllocatedBytes());

    heap.Deallocate(a);
    EXPECT_EQ(1u, heap.GetPoolCount());
    // Read before the last free, to show that the peak does not fall when the heap empties.
    size_t peak = heap.GetPeakAllocatedBytes();
    heap.Deallocate(b);
    EXPECT_EQ(0u, heap.GetPoolCount());
    EXPECT_EQ(0u, heap.GetReservedBytes());
    EXPECT_EQ(0u, heap.GetAllocatedBytes());
    EXPECT_EQ(peak, heap.GetPeakAllocatedBytes());
    // The pool that held b is gone, so the answer has to come from the heap's own records and not
    // from memory near the pointer.
    EXPECT_FALSE(heap.Contains(b));
}

TEST_F(DynamicHeapAllocatorTest, SplitSizeSeparatesThePoolLists)
{
    // With a split at 1024, the 100 and 500 byte requests share one pool list and the 2000 byte
    // request uses the other, although a single pool could hold all three.
    TestHeap heap(1 * kMB, 1024, true, nullptr, "heap");
    void* small = heap.Allocate(100, 16);
    EXPECT_EQ(1u, heap.GetPoolCount());
    void* large = heap.Allocate(2000, 16);
    EXPECT_EQ(2u, heap.GetPoolCount());
    void* small2 = heap.Allocate(500, 16);
    EXPECT_EQ(2u, heap.GetPoolCount());
    // Empties the pool of the larger sizes and releases it, while the two small blocks keep
    // theirs.
    heap.Deallocate(large);
    EXPECT_EQ(1u, heap.GetPoolCount());
    heap.Deallocate(small);
    heap.Deallocate(small2);
    EXPECT_EQ(0u, heap.GetPoolCount());
}

TEST_F(DynamicHeapAllocatorTest, SizesRoundToAlignmentThenToTheirSizeClassStep)
{
    struct Row
    {
        size_t size;
        size_t alignment;
        size_t blockSize;
    };
    // 5000 first becomes 5008 for the alignment and then 5120, which is 40 steps of 128. 70000
    // already fits its alignment and goes up to 35 steps of 2048, or 71680.
    const Row rows[] = {
        {0, 16, 24},                         // a zero-byte request still gets a block
        {1, 16, 24},                         // the pool's minimum block
        {33, 16, 48},                        // to the alignment
        {300, 16, 304},                      // step 8 below 512
        {1000, 16, 1008},                    // step 16 from 512
        {5000, 16, 5120},                    // step 128 from 4096
        {5000, 1, 5120},  {70000, 8, 71680}, // step 2048 from 65536
    };
    TestHeap heap(1 * kMB, 0, true, nullptr, "heap");
    for (const Row& row : rows)
    {
        void* block = heap.Allocate(row.size, row.alignment);
        ASSERT_NE(nullptr, block) << row.size;
        EXPECT_EQ(row.blockSize, heap.GetBlockSize(block)) << row.size;
        // Freed at once, so each row starts with an empty heap.
        heap.Deallocate(block);
    }
}

TEST_F(DynamicHeapAllocatorTest, SizesThatOverflowAreRefusedWithAnError)
{
    TestHeap heap(1 * kMB, 0, true, nullptr, "heap");
    struct Row
    {
        size_t size;
        size_t alignment;
    };
    // Every row overflows at a different stage. In the first, rounding 2^64 - 1 up to a multiple
    // of 16 would wrap to zero and pass for a tiny request.
    const Row rows[] = {
        {~size_t(0), 16},
        {~size_t(0) - 15, 16},              // fits the alignment, not the size-class step
        {size_t(1) << 63, size_t(1) << 63}, // fits the rounding, not the gapped header
        {100, (size_t(1) << 63) + 1},       // no power-of-two alignment above it
    };
    for (const Row& row : rows)
    {
        // Cleared for each row, so that a message from an earlier one cannot satisfy the check.
        m_Console.Clear();
        EXPECT_EQ(nullptr, heap.Allocate(row.size, row.alignment)) << row.size;
        EXPECT_TRUE(m_Console.Contains("Size overflow in allocator.")) << row.size << m_Console.Text();
    }
    // A refused request must leave no trace in the counts.
    EXPECT_EQ(0u, heap.GetAllocationCount());
    EXPECT_EQ(0u, heap.GetLargeBlockCount());
}

TEST_F(DynamicHeapAllocatorTest, EveryPathHonoursTheAlignment)
{
    TestHeap heap(1 * kMB, 0, true, nullptr, "heap");
    std::vector<void*> blocks;
    for (size_t alignment : {1u, 8u, 16u, 32u, 64u, 256u, 4096u, 24u})
    {
        // 24 is not a power of two, and the heap rounds it up to the next one, 32.
        size_t effective = alignment == 24 ? 32 : alignment;
        // The sizes reach both kinds of storage: small ones fit in a pool, 2 MB is above the pool
        // size, and 600 KB can go either way depending on the room left.
        for (size_t size : {size_t(1), size_t(100), 100 * kKB, 600 * kKB, 2 * kMB})
        {
            void* block = heap.Allocate(size, alignment);
            ASSERT_NE(nullptr, block) << alignment << " " << size;
            EXPECT_TRUE(IsAligned(block, effective)) << alignment << " " << size;
            EXPECT_TRUE(heap.Contains(block));
            EXPECT_GE(heap.GetBlockSize(block), size);
            // Writes the full requested length, so a block that is too short would damage its
            // neighbour's data and can show up in the integrity check.
            std::memset(block, 0x3C, size);
            blocks.push_back(block);
        }
    }
    EXPECT_TRUE(heap.CheckIntegrity());
    for (void* block : blocks)
        EXPECT_TRUE(heap.TryDeallocate(block));
    EXPECT_EQ(0u, heap.GetAllocatedBytes());
    EXPECT_EQ(0u, heap.GetOverheadBytes());
}

TEST_F(DynamicHeapAllocatorTest, LargeBlocksCarryTheGappedHeader)
{
    TestHeap heap(1 * kMB, 0, true, nullptr, "heap");
    void* block = heap.Allocate(2 * kMB, 64);
    ASSERT_NE(nullptr, block);
    EXPECT_EQ(2 * kMB, GappedBlock::GetSize(block));
    EXPECT_EQ(2 * kMB, heap.GetBlockSize(block));
    const unsigned char* platform = static_cast<const unsigned char*>(GappedBlock::GetPlatformBlock(block));
    size_t gap = GappedBlock::GetGap(block);
    // The lowest bit of the header tells whether there is a gap between the platform block and the
    // pointer handed out.
    EXPECT_EQ(gap != 0, (GappedBlock::ReadHeader(block) & 1) != 0);
    // Gap bytes carry the fill 0xAA except for the last four, which the loop leaves out.
    for (size_t i = 0; i + 4 < gap; ++i)
        ASSERT_EQ(0xAA, platform[i]) << i;

    EXPECT_EQ(2 * kMB, heap.GetAllocatedBytes());
    EXPECT_EQ(2 * kMB, heap.GetReservedBytes());
    // A large block's overhead is its alignment plus 7 bytes, here 71, and it is reported apart
    // from the reserved bytes.
    EXPECT_EQ(size_t(64 + 7), heap.GetOverheadBytes());
    // Only the start of a large block is the block.
    EXPECT_FALSE(heap.Contains(static_cast<char*>(block) + 16));
    EXPECT_EQ(0u, heap.GetBlockSize(static_cast<char*>(block) + 16));
    heap.Deallocate(block);
    EXPECT_EQ(0u, heap.GetOverheadBytes());
}

TEST_F(DynamicHeapAllocatorTest, LargeBlocksRetryWithConsoleMessagesBeforeGivingUp)
{
    struct Row
    {
        int failures;
        bool succeeds;
        int probeMessages;
    };
    // Two refusals cost two probe messages and the third try succeeds. With endless refusals, four
    // probes fail and the out-of-memory message follows.
    const Row rows[] = {{0, true, 0}, {2, true, 2}, {-1, false, 4}};
    for (const Row& row : rows)
    {
        TestHeap heap(1 * kMB, 0, true, nullptr, "heap");
        m_Console.Clear();
        // The 3 MB request is above this limit, while the heap's smaller bookkeeping requests are
        // not and cannot use up the planned refusals.
        TestLowLevelAllocator::s_FailAbove = 2 * kMB;
        TestLowLevelAllocator::s_FailuresLeft = row.failures;
        void* block = heap.Allocate(3 * kMB, 16);
        // Lifts the refusals right after the call under test, before any check can end the row.
        TestLowLevelAllocator::Reset();

        EXPECT_EQ(row.succeeds, block != nullptr) << row.failures;
        EXPECT_EQ(size_t(row.probeMessages), m_Console.Occurrences("DynamicHeapAllocator allocation probe "));
        if (row.probeMessages > 0)
        {
            EXPECT_TRUE(
                m_Console.Contains("DynamicHeapAllocator allocation probe 1 failed - Could not get memory for large "
                                   "allocation 3145728.\n"));
        }
        bool outOfMemory = m_Console.Contains(
            "DynamicHeapAllocator out of memory - Could not get memory for large allocation 3145728!\n");
        EXPECT_EQ(!row.succeeds, outOfMemory) << m_Console.Text();
        if (!row.succeeds)
        {
            EXPECT_TRUE(m_Console.Contains("probe 4 failed"));
        }
        EXPECT_EQ(row.succeeds ? 1u : 0u, heap.GetLargeBlockCount());
        // In the row that fails, block is null, and freeing null has to be accepted.
        heap.Deallocate(block);
    }
}

TEST_F(DynamicHeapAllocatorTest, PoolCreationSettlesForSmallerBlocksWhenThePlatformRefuses)
{
    TestHeap heap(1 * kMB, 0, true, nullptr, "heap");
    // Refuse anything above 300 KB: the pool request halves from 1 MB to 256 KB.
    TestLowLevelAllocator::s_FailAbove = 300 * kKB;
    // Refuses without end, so only a smaller request can succeed: 1 MB and 512 KB are turned down
    // and 256 KB gets through.
    TestLowLevelAllocator::s_FailuresLeft = -1;
    void* block = heap.Allocate(1000, 16);
    ASSERT_NE(nullptr, block);
    EXPECT_EQ(1u, heap.GetPoolCount());
    EXPECT_EQ(256 * kKB, heap.GetReservedBytes());

    // The smaller pool still serves what fits in it.
    void* big = heap.Allocate(100 * kKB, 16);
    // 100 KB is still below a quarter of the configured 1 MB, so it goes to the pools and fits
    // beside the first block in the reduced 256 KB.
    ASSERT_NE(nullptr, big);
    EXPECT_EQ(1u, heap.GetPoolCount());
    EXPECT_EQ(0u, heap.GetLargeBlockCount());
    EXPECT_TRUE(heap.CheckIntegrity());
    heap.Deallocate(block);
    heap.Deallocate(big);
    EXPECT_EQ(0u, heap.GetReservedBytes());
}

TEST_F(DynamicHeapAllocatorTest, ATooSmallPoolSizeFallsBackToLargeBlocks)
{
    TestHeap heap(4096, 0, true, nullptr, "heap");
    // 64 bytes is under a quarter of 4096, so a pool is tried first. Its creation fails with the
    // message checked below, and the request then becomes a large block.
    void* block = heap.Allocate(64, 16);
    ASSERT_NE(nullptr, block);
    EXPECT_EQ(0u, heap.GetPoolCount());
    EXPECT_EQ(1u, heap.GetLargeBlockCount());
    EXPECT_TRUE(m_Console.Contains("tlsf_create: Pool size must be at least 6576 bytes.\n"));
    heap.Deallocate(block);
}

TEST_F(DynamicHeapAllocatorTest, ForeignPointersAreNotOwnedAndNeverTouched)
{
    TestHeap heap(1 * kMB, 0, true, nullptr, "heap");
    void* own = heap.Allocate(64, 16);
    void* ownLarge = heap.Allocate(2 * kMB, 16);

    unsigned char stackBuffer[128];
    // Known bytes all around the pointers reveal any write the heap makes while deciding whether
    // it owns them.
    std::memset(stackBuffer, 0x77, sizeof(stackBuffer));
    unsigned char* heapBlock = static_cast<unsigned char*>(std::malloc(128));
    std::memset(heapBlock, 0x66, 128);

    // Both pointers lie inside their buffers, so the bytes in front of them, where a block header
    // would be, belong to the buffers and are checked too.
    for (unsigned char* foreign : {stackBuffer + 32, heapBlock + 16})
    {
        EXPECT_FALSE(heap.Contains(foreign));
        EXPECT_EQ(0u, heap.GetBlockSize(foreign));
        // False means the pointer is not this heap's and was left for someone else to free.
        EXPECT_FALSE(heap.TryDeallocate(foreign));
    }
    for (unsigned char byte : stackBuffer)
        ASSERT_EQ(0x77, byte);
    for (int i = 0; i < 128; ++i)
        ASSERT_EQ(0x66, heapBlock[i]);
    std::free(heapBlock);

    // Null counts as handled, and the allocation count checked next must not drop because of it.
    EXPECT_TRUE(heap.TryDeallocate(nullptr));
    EXPECT_EQ(2u, heap.GetAllocationCount());
    EXPECT_TRUE(heap.CheckIntegrity());
    heap.Deallocate(own);
    heap.Deallocate(ownLarge);
}

TEST_F(DynamicHeapAllocatorTest, FreeingAPoolPointerThatIsNotALiveBlockIsRefused)
{
    TestHeap heap(1 * kMB, 0, true, nullptr, "heap");
    char* a = static_cast<char*>(heap.Allocate(128, 16));
    char* b = static_cast<char*>(heap.Allocate(128, 16));
    char* c = static_cast<char*>(heap.Allocate(128, 16));
    // Gives the bytes in front of a + 32 a fixed value, so the outcome for that pointer does not
    // depend on leftover memory.
    std::memset(a, 0, 128);
    heap.Deallocate(b);
    size_t allocated = heap.GetAllocatedBytes();

    // One pointer was already freed and the other points into the middle of a live block. The pool
    // stays in place because a and c are still in it.
    for (char* bad : {b, a + 32})
    {
        m_Console.Clear();
        EXPECT_TRUE(heap.TryDeallocate(bad)) << "inside a pool, so it is ours to refuse";
        EXPECT_TRUE(m_Console.Contains("freeing a pointer that is not a live block")) << m_Console.Text();
        // A refused reallocation returns null and must not hand out a new block, which the
        // unchanged byte total below confirms.
        EXPECT_EQ(nullptr, heap.Reallocate(bad, 512, 16));
        EXPECT_TRUE(m_Console.Contains("reallocating a pointer that is not a live block")) << m_Console.Text();
    }
    EXPECT_EQ(allocated, heap.GetAllocatedBytes());
    EXPECT_TRUE(heap.CheckIntegrity());
    heap.Deallocate(a);
    heap.Deallocate(c);
    EXPECT_EQ(0u, heap.GetPoolCount());
}

TEST_F(DynamicHeapAllocatorTest, ReallocateGrowsInPlaceOrMovesKeepingTheContents)
{
    TestHeap heap(1 * kMB, 0, true, nullptr, "heap");
    // With a null block, Reallocate acts as a plain allocation.
    char* a = static_cast<char*>(heap.Reallocate(nullptr, 100, 16));
    ASSERT_NE(nullptr, a);
    for (int i = 0; i < 100; ++i)
        a[i] = char(i);

    // Grows into the free space after it.
    char* grown = static_cast<char*>(heap.Reallocate(a, 400, 16));
    EXPECT_EQ(a, grown);
    // Growing in place must replace the old size in the total, not add to it.
    EXPECT_EQ(heap.GetBlockSize(grown), heap.GetAllocatedBytes());

    // Blocked by a neighbour right behind it (8-byte alignment takes the next free bytes).
    char* neighbour = static_cast<char*>(heap.Allocate(100, 8));
    // Eight bytes of header separate two adjacent pool blocks. This confirms that nothing is free
    // between them, so the next growth cannot stay in place.
    ASSERT_EQ(grown + heap.GetBlockSize(grown) + 8, neighbour);
    char* moved = static_cast<char*>(heap.Reallocate(grown, 4000, 16));
    ASSERT_NE(nullptr, moved);
    EXPECT_NE(grown, moved);
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(char(i), moved[i]);
    // The move found room in the same pool, so no second one was created.
    EXPECT_EQ(1u, heap.GetPoolCount());

    // Beyond the pool: becomes a large block; and back again into a pool.
    char* large = static_cast<char*>(heap.Reallocate(moved, 3 * kMB, 16));
    ASSERT_NE(nullptr, large);
    EXPECT_EQ(1u, heap.GetLargeBlockCount());
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(char(i), large[i]);
    char* back = static_cast<char*>(heap.Reallocate(large, 50, 16));
    ASSERT_NE(nullptr, back);
    // A shrink can change the kind of storage: 50 bytes belong in a pool, so the large block is
    // released.
    EXPECT_EQ(0u, heap.GetLargeBlockCount());
    // Contents are kept up to the smaller of the two sizes, here 50 bytes.
    for (int i = 0; i < 50; ++i)
        ASSERT_EQ(char(i), back[i]);

    // A stricter alignment moves the block to meet it.
    char* aligned = static_cast<char*>(heap.Reallocate(back, 50, 4096));
    ASSERT_NE(nullptr, aligned);
    EXPECT_TRUE(IsAligned(aligned, 4096));
    EXPECT_EQ(char(49), aligned[49]);

    // Size 0 releases.
    EXPECT_EQ(nullptr, heap.Reallocate(aligned, 0, 16));
    // The neighbour is the one block left.
    EXPECT_EQ(1u, heap.GetAllocationCount());
    heap.Deallocate(neighbour);
    EXPECT_EQ(0u, heap.GetAllocatedBytes());
    EXPECT_EQ(0u, heap.GetPoolCount());
}

TEST_F(DynamicHeapAllocatorTest, AFailedReallocateLeavesTheOldBlockValid)
{
    TestHeap heap(1 * kMB, 0, true, nullptr, "heap");
    char* block = static_cast<char*>(heap.Allocate(2 * kMB, 16));
    ASSERT_NE(nullptr, block);
    std::memset(block, 0x42, 64);
    // The existing 2 MB block is below the limit, while the 4 MB that replaces it is refused on
    // each try.
    TestLowLevelAllocator::s_FailAbove = 3 * kMB;
    TestLowLevelAllocator::s_FailuresLeft = -1;
    EXPECT_EQ(nullptr, heap.Reallocate(block, 4 * kMB, 16));
    TestLowLevelAllocator::Reset();
    EXPECT_TRUE(heap.Contains(block));
    EXPECT_EQ(0x42, block[63]);
    // Here the size calculation overflows, a failure that must spare the old block just as a
    // refusal by the platform does.
    EXPECT_EQ(nullptr, heap.Reallocate(block, ~size_t(0), 16));
    EXPECT_EQ(0x42, block[0]);
    heap.Deallocate(block);

    unsigned char notOurs[64];
    EXPECT_EQ(nullptr, heap.Reallocate(notOurs + 16, 32, 16));
    EXPECT_TRUE(m_Console.Contains("does not own"));
}

TEST_F(DynamicHeapAllocatorTest, IntegrityCheckNoticesAnOverwrittenBlockHeader)
{
    TestHeap heap(1 * kMB, 0, true, nullptr, "heap");
    char* a = static_cast<char*>(heap.Allocate(128, 16));
    char* b = static_cast<char*>(heap.Allocate(128, 16));
    EXPECT_TRUE(heap.CheckIntegrity());
    // A passing check prints nothing, so any text after a later check comes from a problem it
    // found.
    EXPECT_TRUE(m_Console.Text().empty()) << m_Console.Text();

    // Scribble over the size word in front of b, as an overrun of a would.
    uint64_t saved;
    // The size word takes up the 8 bytes directly before the pointer. It is saved because the
    // header must be whole again before b is freed.
    std::memcpy(&saved, b - 8, sizeof(saved));
    uint64_t scribble = 0x4141414141414141ull;
    std::memcpy(b - 8, &scribble, sizeof(scribble));
    EXPECT_FALSE(heap.CheckIntegrity());
    EXPECT_TRUE(m_Console.Contains("integrity check found")) << m_Console.Text();
    std::memcpy(b - 8, &saved, sizeof(saved));
    EXPECT_TRUE(heap.CheckIntegrity());
    heap.Deallocate(a);
    heap.Deallocate(b);
}

TEST_F(DynamicHeapAllocatorTest, DestructionReturnsEveryPlatformBlock)
{
    long before = TestLowLevelAllocator::s_Outstanding.load();
    {
        TestHeap heap(1 * kMB, 4096, true, nullptr, "heap");
        heap.Allocate(100, 16);
        heap.Allocate(10000, 16);
        heap.Allocate(3 * kMB, 16);
        // Two pools and one large block make three, and each has a separately allocated record,
        // hence six. The split at 4096 is what puts 100 and 10000 bytes in different pools.
        EXPECT_EQ(before + 6, TestLowLevelAllocator::s_Outstanding.load())
            << "two pools and a large block, with records";
    }
    // None of the three blocks was freed by hand, so the destructor alone has to give everything
    // back.
    EXPECT_EQ(before, TestLowLevelAllocator::s_Outstanding.load());
}

namespace
{
// A small-block allocator that simply remembers what it handed out.
class RecordingAllocator : public BaseAllocator
{
public:
    RecordingAllocator() : BaseAllocator("small") {}
    // Frees whatever was not handed back, so a test that stops early does not leak.
    ~RecordingAllocator() override
    {
        for (void* block : m_Blocks)
            std::free(block);
    }
    void* Allocate(size_t size, size_t alignment) override
    {
        // aligned_alloc expects a size that is a multiple of the alignment, so sizes go up to a
        // multiple of 16: 8 becomes 16.
        void* block = std::aligned_alloc(alignment < 16 ? 16 : alignment, (size + 15) & ~size_t(15));
        m_Blocks.insert(block);
        return block;
    }
    // Never resizes, so a block can change size only by moving to other storage.
    void* Reallocate(void*, size_t, size_t) override { return nullptr; }
    void Deallocate(void* block) override
    {
        m_Blocks.erase(block);
        std::free(block);
    }
    bool Contains(const void* block) const override { return m_Blocks.count(const_cast<void*>(block)) != 0; }
    // Reports 16 for every block it holds, whatever was asked for, and 0 for the rest.
    size_t GetBlockSize(const void* block) const override { return Contains(block) ? 16 : 0; }

    std::set<void*> m_Blocks;
};
} // namespace

TEST_F(DynamicHeapAllocatorTest, SmallBlockAllocatorServesTheSmallestRequests)
{
    // Declared before the heap and so destroyed after it, because the heap keeps using it through
    // the pointer it is given.
    RecordingAllocator small;
    TestHeap heap(1 * kMB, 0, true, &small, "heap");
    void* tiny = heap.Allocate(8, 16);
    void* bigger = heap.Allocate(1000, 16);
    EXPECT_TRUE(small.Contains(tiny));
    EXPECT_FALSE(small.Contains(bigger));
    EXPECT_TRUE(heap.Contains(tiny));
    EXPECT_EQ(16u, heap.GetBlockSize(tiny));

    std::memset(tiny, 0x11, 8);
    // 600 bytes is too much for the small allocator, so the contents have to move to the heap's
    // own storage and the tiny block must be given back.
    char* moved = static_cast<char*>(heap.Reallocate(tiny, 600, 16));
    ASSERT_NE(nullptr, moved);
    EXPECT_FALSE(small.Contains(tiny));
    // Index 7 is the last byte that was written.
    EXPECT_EQ(0x11, moved[7]);
    EXPECT_TRUE(heap.TryDeallocate(moved));
    EXPECT_TRUE(heap.TryDeallocate(bigger));
    void* again = heap.Allocate(16, 16);
    EXPECT_TRUE(heap.TryDeallocate(again));
    EXPECT_TRUE(small.m_Blocks.empty());
}

namespace
{
// The test's own record of a block: its first size bytes should all equal fill until the test
// changes them.
struct LiveBlock
{
    unsigned char* block;
    size_t size;
    unsigned char fill;
};

bool HoldsFill(const LiveBlock& live)
{
    for (size_t i = 0; i < live.size; ++i)
        if (live.block[i] != live.fill)
            return false;
    return true;
}

// One step of allocate, free or reallocate on a model of the live blocks; false when a
// block lost its contents or came back misaligned.
bool RandomStep(TestHeap& heap, std::vector<LiveBlock>& live, std::mt19937& random)
{
    // Out of ten values, 0 to 4 allocate, 5 to 7 free and 8 or 9 reallocate, so the number of live
    // blocks tends to grow.
    int op = int(random() % 10);
    size_t roll = random() % 100;
    // About 80 in 100 sizes are at most 512 bytes, 17 reach up to 64 KB and 3 lie between 200 KB
    // and just under 600 KB. No size is ever zero.
    size_t size = roll < 80   ? 1 + random() % 512
                  : roll < 97 ? 1 + random() % (64 * kKB)
                              : 200 * kKB + random() % (400 * kKB);
    if (op < 5 || live.empty())
    {
        // Powers of two from 1 to 256.
        size_t alignment = size_t(1) << (random() % 9);
        unsigned char* block = static_cast<unsigned char*>(heap.Allocate(size, alignment));
        if (block == nullptr || !IsAligned(block, alignment))
            return false;
        unsigned char fill = static_cast<unsigned char>(random());
        std::memset(block, fill, size);
        live.push_back({block, size, fill});
        return true;
    }
    size_t index = random() % live.size();
    LiveBlock& entry = live[index];
    // Checked before the block is freed or moved, while damage done by operations on other blocks
    // can still be seen.
    if (!HoldsFill(entry))
        return false;
    if (op < 8)
    {
        if (!heap.TryDeallocate(entry.block))
            return false;
        // Fills the hole with the last entry, which avoids shifting the list. Order has no meaning
        // here, and if the entry is itself the last one, it is simply dropped.
        entry = live.back();
        live.pop_back();
        return true;
    }
    // The size is at least 1, so null can only mean a failure and never the release that size 0
    // would ask for.
    unsigned char* block = static_cast<unsigned char*>(heap.Reallocate(entry.block, size, 16));
    if (block == nullptr)
        return false;
    size_t kept = std::min(size, entry.size);
    for (size_t i = 0; i < kept; ++i)
        if (block[i] != entry.fill)
            return false;
    // Refills the whole block, since bytes added by growth hold no known value and the next check
    // covers the new size.
    std::memset(block, entry.fill, size);
    entry.block = block;
    entry.size = size;
    return true;
}

// Takes the list by value, so sorting does not disturb the caller's order.
bool NoTwoBlocksOverlap(std::vector<LiveBlock> live)
{
    std::sort(live.begin(), live.end(), [](const LiveBlock& a, const LiveBlock& b) { return a.block < b.block; });
    // Once sorted by address, comparing neighbours is enough: if no block reaches into the next,
    // none reaches further.
    for (size_t i = 1; i < live.size(); ++i)
        if (live[i - 1].block + live[i - 1].size > live[i].block)
            return false;
    return true;
}
} // namespace

TEST_F(DynamicHeapAllocatorTest, RandomOperationsAgreeWithAModel)
{
    // Small pools so that pools come and go and large blocks are common.
    TestHeap heap(256 * kKB, 2048, true, nullptr, "heap");
    std::vector<LiveBlock> live;
    // A fixed seed repeats the same sequence, so a failing step number can be reached again.
    std::mt19937 random(20240611);
    for (int step = 0; step < 3000; ++step)
    {
        ASSERT_TRUE(RandomStep(heap, live, random)) << "step " << step;
        // Walking all blocks is costly, so these checks run at step 0 and at every 200th step
        // after it.
        if (step % 200 == 0)
        {
            ASSERT_TRUE(NoTwoBlocksOverlap(live)) << "step " << step;
            ASSERT_TRUE(heap.CheckIntegrity()) << "step " << step;
            for (const LiveBlock& entry : live)
                ASSERT_TRUE(heap.Contains(entry.block));
        }
    }
    // The list holds requested sizes while the heap counts rounded ones, so the total is built
    // from GetBlockSize.
    size_t expected = 0;
    for (const LiveBlock& entry : live)
        expected += heap.GetBlockSize(entry.block);
    EXPECT_EQ(expected, heap.GetAllocatedBytes());
    EXPECT_EQ(live.size(), heap.GetAllocationCount());
    for (const LiveBlock& entry : live)
    {
        ASSERT_TRUE(HoldsFill(entry));
        ASSERT_TRUE(heap.TryDeallocate(entry.block));
    }
    EXPECT_EQ(0u, heap.GetAllocatedBytes());
    EXPECT_EQ(0u, heap.GetReservedBytes());
    EXPECT_EQ(0u, heap.GetPoolCount());
    EXPECT_EQ(0u, heap.GetLargeBlockCount());
}

TEST_F(DynamicHeapAllocatorTest, LockAlwaysServesManyThreadsAtOnce)
{
    TestHeap heap(256 * kKB, 0, true, nullptr, "ALLOC_FALLBACK");
    constexpr int kThreads = 4;
    // Threads add to this counter and the main thread tests it after joining them.
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
    {
        // The thread number is captured by value because the loop goes on changing it. The
        // references stay valid, since all threads are joined before heap and failures go out of
        // scope.
        threads.emplace_back(
            [&heap, &failures, t]
            {
                // Each thread frees and checks its own blocks alone, so a changed fill byte points
                // to the shared heap and not to the test's bookkeeping.
                std::vector<LiveBlock> live;
                std::mt19937 random(77 + t);
                for (int step = 0; step < 1500; ++step)
                {
                    if (!RandomStep(heap, live, random))
                    {
                        failures += 1;
                        // Leaves just the loop, so the blocks still listed are freed below.
                        break;
                    }
                    // Ownership queries from other threads while lists change.
                    if (!live.empty() && !heap.Contains(live.front().block))
                        failures += 1;
                }
                for (const LiveBlock& entry : live)
                    if (!HoldsFill(entry) || !heap.TryDeallocate(entry.block))
                        failures += 1;
            });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(0, failures.load());
    // Runs after the joins, when no thread can change the heap any more.
    EXPECT_TRUE(heap.CheckIntegrity());
    EXPECT_EQ(0u, heap.GetAllocatedBytes());
    EXPECT_EQ(0u, heap.GetAllocationCount());
    EXPECT_EQ(0u, heap.GetPoolCount());
    EXPECT_EQ(0u, heap.GetLargeBlockCount());
}

TEST(DynamicHeapAllocator, EngineInstanceUsesThePlatformHeap)
{
    // Runs on the engine's own platform allocator, which the counting fixture does not observe, so
    // this is a plain test that checks the heap's own totals.
    DynamicHeapAllocator<LowLevelAllocator> heap(1 * kMB, 0, true, nullptr, "ALLOC_FALLBACK");
    EXPECT_STREQ("ALLOC_FALLBACK", heap.GetName());
    void* small = heap.Allocate(32, 16);
    void* large = heap.Allocate(2 * kMB, 16);
    ASSERT_NE(nullptr, small);
    ASSERT_NE(nullptr, large);
    EXPECT_TRUE(heap.Contains(small));
    EXPECT_TRUE(heap.Contains(large));
    EXPECT_TRUE(heap.CheckIntegrity());
    heap.Deallocate(small);
    heap.Deallocate(large);
    EXPECT_EQ(0u, heap.GetReservedBytes());
}
