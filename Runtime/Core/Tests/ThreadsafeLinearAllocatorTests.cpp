/*
 * Unit tests for ThreadsafeLinearAllocator. Small requests share fixed-size blocks, requests that
 * cannot be placed there go to the TempOverflow allocator, and a block whose last allocation is
 * released is filled again from its start. The tests build a small allocator of their own, drive
 * it through Allocate, Reallocate, Deallocate and FrameMaintenance, and read its counters between
 * the steps. Misuse and leaks show up as console messages, so the tests concerned hold a
 * ConsoleCapture and count a known text. On its normal path each test releases what it allocated
 * before the allocator goes out of scope.
 */
#include "Runtime/Core/Allocator/ThreadsafeLinearAllocator.h"

#include "Runtime/Core/Allocator/MemoryManager.h"
#include "Runtime/Core/Testing/ConsoleCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace
{
// This text and the two below are looked up in captured console output, so they have to follow the
// allocator's wording. After a one-sided change, the checks that expect a count of 0 would still
// pass while proving nothing.
const char* const kInvalidPointer = "Invalid memory pointer was detected in ThreadsafeLinearAllocator::Deallocate!";
const char* const kOldAllocations =
    "Internal: JobTempAlloc has allocations that are more than 4 frames old - this is not allowed and likely a leak";
const char* const kRemainingAllocations =
    "Internal: There are remaining Allocations on the JobTempAlloc. This is a leak, and will impact performance";

// The 1000-byte requests below rely on three of them, but not four, fitting into this size;
// another value would upset the block counts the tests expect. The overflow limits are computed
// from it and follow along.
constexpr int kBlockSize = 4096;

// The range is half open: start is inside, start + size is not.
bool InRange(const void* p, const void* start, size_t size)
{
    return p >= start && static_cast<const char*>(p) < static_cast<const char*>(start) + size;
}

TEST(ThreadsafeLinearAllocator, AllocationsAreAlignedAndRecorded)
{
    ThreadsafeLinearAllocator allocator(kBlockSize, 4, "TestLinear");
    // The first block exists right after construction, before a request is made.
    EXPECT_EQ(1, allocator.GetBlockCount());
    EXPECT_EQ(size_t(kBlockSize), allocator.GetReservedBytes());

    const size_t alignments[] = {1, 16, 32, 64, 256};
    std::vector<void*> blocks;
    for (size_t alignment : alignments)
    {
        void* p = allocator.Allocate(40, alignment);
        ASSERT_NE(nullptr, p);
        // Alignments below 16 are raised to 16, so the request for 1 is checked against 16.
        EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(p) % (alignment < 16 ? 16 : alignment));
        EXPECT_TRUE(allocator.Contains(p));
        EXPECT_EQ(40u, allocator.GetBlockSize(p));
        // Fills the payload to its last byte. If bookkeeping lay inside it, the size queries and
        // releases that follow would go wrong.
        std::memset(p, 0xCD, 40);
        blocks.push_back(p);
    }
    EXPECT_EQ(0, allocator.GetOverflowAllocationCount());
    EXPECT_EQ(blocks.size(), allocator.GetAllocationCount());
    // The payload alone is 5 * 40 = 200 bytes; the strict comparison demands that bookkeeping and
    // padding are counted too.
    EXPECT_GT(allocator.GetAllocatedBytes(), 5 * 40u);

    for (void* p : blocks)
        EXPECT_TRUE(allocator.TryDeallocate(p));
    EXPECT_EQ(0u, allocator.GetAllocationCount());
    EXPECT_EQ(0u, allocator.GetAllocatedBytes()) << "a block without users counts as empty";
}

TEST(ThreadsafeLinearAllocator, RequestsThatCannotFitABlockGoStraightToTempOverflow)
{
    ThreadsafeLinearAllocator allocator(kBlockSize, 4, "TestLinear");
    BaseAllocator* overflow = GetMemoryManager().GetAllocator(kMemTempOverflow);
    ASSERT_NE(nullptr, overflow);

    // size + alignment + 15 against the block size.
    struct Case
    {
        size_t size;
        size_t alignment;
        bool overflows;
    };
    // The sum has to stay below 4096. With alignment 16, 4064 + 16 + 15 = 4095 still fits and 4065
    // gives 4096 and overflows; with alignment 64 the same step lies between 4016 and 4017.
    const Case cases[] = {
        {kBlockSize - 32, 16, false}, {kBlockSize - 31, 16, true}, {kBlockSize - 80, 64, false},
        {kBlockSize - 79, 64, true},  {kBlockSize * 4, 16, true},
    };
    for (const Case& c : cases)
    {
        // Both counts are read directly around Allocate, so their difference belongs to this
        // request and not to the checks that follow.
        uint32_t overflowBlocksBefore = overflow->GetAllocationCount();
        void* p = allocator.Allocate(c.size, c.alignment);
        uint32_t overflowBlocksAfter = overflow->GetAllocationCount();
        ASSERT_NE(nullptr, p);
        EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(p) % c.alignment);
        EXPECT_EQ(c.overflows ? 1 : 0, allocator.GetOverflowAllocationCount()) << "size " << c.size;
        EXPECT_EQ(c.size, allocator.GetBlockSize(p));
        EXPECT_TRUE(allocator.Contains(p));
        // The region comes from TempOverflow's allocator, which owns its start, not p.
        EXPECT_EQ(overflowBlocksBefore + (c.overflows ? 1u : 0u), overflowBlocksAfter) << "size " << c.size;
        std::memset(p, 0x3C, c.size);
        allocator.Deallocate(p);
        EXPECT_EQ(0, allocator.GetOverflowAllocationCount());
        EXPECT_EQ(0u, allocator.GetAllocationCount());
    }
}

TEST(ThreadsafeLinearAllocator, BlocksAreReusedOnceTheirLastUserLeaves)
{
    // Three 1000-byte requests fill a block.
    ThreadsafeLinearAllocator allocator(kBlockSize, 2, "TestLinear");
    std::vector<void*> first, second;
    // A fourth payload would bring the total to 4000 of 4096 bytes, and the remaining 96 do not
    // cover the overhead of four allocations. The next request therefore has to open the second
    // block.
    for (int i = 0; i < 3; ++i)
        first.push_back(allocator.Allocate(1000, 16));
    for (int i = 0; i < 3; ++i)
        second.push_back(allocator.Allocate(1000, 16));
    EXPECT_EQ(2, allocator.GetBlockCount());
    EXPECT_EQ(0, allocator.GetOverflowAllocationCount());
    EXPECT_FALSE(InRange(second[0], first[0], kBlockSize));

    // Both blocks are busy and no more may be made.
    void* spilled = allocator.Allocate(1000, 16);
    EXPECT_EQ(1, allocator.GetOverflowAllocationCount());

    // The first block's last user makes it current again, from its start.
    for (void* p : first)
        allocator.Deallocate(p);
    // The spilled allocation is still live in overflow. A block becoming free does not move it
    // back; only new requests benefit.
    void* reused = allocator.Allocate(1000, 16);
    EXPECT_EQ(first[0], reused);
    EXPECT_EQ(2, allocator.GetBlockCount());

    allocator.Deallocate(reused);
    allocator.Deallocate(spilled);
    for (void* p : second)
        allocator.Deallocate(p);
    EXPECT_EQ(0u, allocator.GetAllocationCount());
    EXPECT_EQ(0, allocator.GetOverflowAllocationCount());
}

TEST(ThreadsafeLinearAllocator, AFullCurrentBlockWithoutUsersIsReusedBeforeANewOne)
{
    ThreadsafeLinearAllocator allocator(kBlockSize, 4, "TestLinear");
    std::vector<void*> blocks;
    for (int i = 0; i < 3; ++i)
        blocks.push_back(allocator.Allocate(1000, 16));
    for (void* p : blocks)
        allocator.Deallocate(p);
    // The block has no room for a fourth 1000-byte request, but its three users are gone. Getting
    // blocks[0] back, with one block made out of four permitted, shows that rewinding comes before
    // growing.
    void* next = allocator.Allocate(1000, 16);
    EXPECT_EQ(blocks[0], next);
    EXPECT_EQ(1, allocator.GetBlockCount());
    allocator.Deallocate(next);
}

TEST(ThreadsafeLinearAllocator, PointersThatAreNotLiveAllocationsAreReportedAndIgnored)
{
    ThreadsafeLinearAllocator allocator(kBlockSize, 2, "TestLinear");
    // This is the first allocation of the block, which puts live - 16 inside the block but in
    // front of the first payload.
    void* live = allocator.Allocate(64, 16);
    void* freed = allocator.Allocate(64, 16);
    void* overflowFreed = allocator.Allocate(kBlockSize * 2, 16);
    // Gives the bytes in front of live + 16 a known value, so the interior pointer case does not
    // depend on leftovers in memory.
    std::memset(live, 0, 64);
    allocator.Deallocate(freed);
    allocator.Deallocate(overflowFreed);
    // Heap memory that is not ours: reading before it would be caught by the address sanitizer.
    void* foreign = std::malloc(64);
    int onStack = 0;

    ConsoleCapture capture;
    struct Case
    {
        const char* what;
        void* pointer;
    };
    const Case cases[] = {
        {"released twice", freed},
        {"released overflow allocation", overflowFreed},
        {"inside a live allocation", static_cast<char*>(live) + 16},
        {"the first bytes of a block", static_cast<char*>(live) - 16},
        {"misaligned", static_cast<char*>(live) + 1},
        {"foreign heap block", foreign},
        {"stack variable", &onStack},
    };
    for (const Case& c : cases)
    {
        int before = capture.Count(kInvalidPointer);
        // True does not mean that something was released: it is also the result for a pointer that
        // was reported and ignored. The message count is what tells the two apart.
        EXPECT_TRUE(allocator.TryDeallocate(c.pointer));
        EXPECT_EQ(before + 1, capture.Count(kInvalidPointer)) << c.what;
        // Only live is still counted; a rejected pointer must not lower the counter.
        EXPECT_EQ(1u, allocator.GetAllocationCount()) << c.what;
        EXPECT_EQ(0u, allocator.GetBlockSize(c.pointer)) << c.what;
    }
    // An unknown pointer yields null instead of a fresh allocation, because there is no recorded
    // size to copy by. The heap block stays with the test, which frees it itself.
    EXPECT_EQ(nullptr, allocator.Reallocate(foreign, 128, 16));
    std::free(foreign);

    // Still intact: the live block is released normally and the block comes back.
    EXPECT_EQ(64u, allocator.GetBlockSize(live));
    allocator.Deallocate(live);
    EXPECT_EQ(0u, allocator.GetAllocationCount());
    EXPECT_EQ(1, allocator.GetBlockCount());
}

TEST(ThreadsafeLinearAllocator, ReallocateKeepsABlockThatIsLargeEnough)
{
    ThreadsafeLinearAllocator allocator(kBlockSize, 2, "TestLinear");
    char* p = static_cast<char*>(allocator.Allocate(100, 16));
    for (int i = 0; i < 100; ++i)
        p[i] = static_cast<char>(i);
    // 60 bytes fit into the 100 already recorded, so the same pointer comes back and nothing is
    // trimmed.
    EXPECT_EQ(p, allocator.Reallocate(p, 60, 16));
    EXPECT_EQ(100u, allocator.GetBlockSize(p)) << "the recorded size stays";

    // 200 exceeds the recorded 100, so the contents move to a new allocation and the old one is
    // released. From here on p may be compared but not read.
    char* grown = static_cast<char*>(allocator.Reallocate(p, 200, 16));
    ASSERT_NE(p, grown);
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(static_cast<char>(i), grown[i]);
    EXPECT_EQ(1u, allocator.GetAllocationCount()) << "the old block is released";

    // 12288 bytes cannot fit a 4096-byte block, so the contents move on to TempOverflow. Byte 99
    // is the last one written at the start, so checking it covers the end of the copied data.
    char* huge = static_cast<char*>(allocator.Reallocate(grown, kBlockSize * 3, 16));
    ASSERT_NE(nullptr, huge);
    EXPECT_EQ(1, allocator.GetOverflowAllocationCount());
    EXPECT_EQ(99, huge[99]);
    allocator.Deallocate(huge);
    EXPECT_EQ(0u, allocator.GetAllocationCount());
}

TEST(ThreadsafeLinearAllocator, AnAllocationFreedOnAnotherThreadIsReleased)
{
    ThreadsafeLinearAllocator allocator(kBlockSize, 2, "TestLinear");
    ConsoleCapture capture;
    void* blocks[3] = {};
    std::thread producer(
        [&]
        {
            // Taken by reference so that the addresses land in the outer array, which the consumer
            // reads.
            for (void*& p : blocks)
            {
                p = allocator.Allocate(1000, 16);
                std::memset(p, 0x77, 1000);
            }
        });
    // Joining before the consumer starts makes the pointers visible to it without a lock. The
    // subject is releasing another thread's memory, not a race between the two.
    producer.join();
    std::thread consumer(
        [&]
        {
            for (void* p : blocks)
                allocator.Deallocate(p);
        });
    consumer.join();
    EXPECT_EQ(0, capture.Count(kInvalidPointer));
    EXPECT_EQ(0u, allocator.GetAllocationCount());
    // The block filled by the producer has no users left, so it is reused rather than a new one made.
    void* again = allocator.Allocate(1000, 16);
    EXPECT_EQ(blocks[0], again);
    EXPECT_EQ(1, allocator.GetBlockCount());
    allocator.Deallocate(again);
}

TEST(ThreadsafeLinearAllocator, ConcurrentAllocationsNeverOverlap)
{
    // Small blocks and few of them, so threads keep switching blocks and overflowing.
    ThreadsafeLinearAllocator allocator(16 * 1024, 4, "TestLinear");
    constexpr int kThreads = 4;
    constexpr int kPerThread = 300;
    constexpr int kRounds = 4;
    struct Allocation
    {
        unsigned char* p;
        size_t size;
        unsigned char fill;
    };
    // In the allocation phase made[t] is touched by thread t alone, and in the release phase the
    // lists are only read, so they need no lock.
    std::vector<Allocation> made[kThreads];

    // In round 0 the lists are empty and the release phase does nothing. What the last round
    // allocates is released after the loop.
    for (int round = 0; round < kRounds; ++round)
    {
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
        {
            threads.emplace_back(
                [&, t]
                {
                    // Free what the neighbouring thread made last round, then make new ones.
                    for (const Allocation& a : made[(t + 1) % kThreads])
                        allocator.Deallocate(a.p);
                });
        }
        // All releases must be finished before the next phase, which clears the lists the
        // neighbouring threads are reading here.
        for (std::thread& thread : threads)
            thread.join();
        threads.clear();
        for (int t = 0; t < kThreads; ++t)
        {
            made[t].clear();
            made[t].reserve(kPerThread);
            threads.emplace_back(
                [&, t, round]
                {
                    for (int i = 0; i < kPerThread; ++i)
                    {
                        // Sizes run from 8 to 207. For i = 10, t = 1, round = 2 the sum is 370 +
                        // 11 + 10 = 391, the remainder 191 and the size 199.
                        size_t size = 8 + static_cast<size_t>((i * 37 + t * 11 + round * 5) % 200);
                        auto* p = static_cast<unsigned char*>(allocator.Allocate(size, (i % 3 == 0) ? 64 : 16));
                        // Each thread has its own range of 64 values, such as 128 to 191 for
                        // thread 2, so an overlap between threads cannot go unnoticed through
                        // equal bytes. The largest value, 3 * 64 + 63 = 255, still fits a byte.
                        unsigned char fill = static_cast<unsigned char>(t * 64 + i % 64);
                        // A worker only skips the fill on null and records the entry anyway; the
                        // main thread asserts on it after the join.
                        if (p != nullptr)
                            std::memset(p, fill, size);
                        made[t].push_back({p, size, fill});
                    }
                });
        }
        for (std::thread& thread : threads)
            thread.join();

        // Checked only when all threads have finished writing, with the whole round still live, so
        // a later write into an earlier allocation is found as well.
        for (int t = 0; t < kThreads; ++t)
        {
            for (const Allocation& a : made[t])
            {
                ASSERT_NE(nullptr, a.p);
                for (size_t i = 0; i < a.size; ++i)
                    ASSERT_EQ(a.fill, a.p[i]) << "round " << round << " thread " << t;
            }
        }
    }
    for (int t = 0; t < kThreads; ++t)
        for (const Allocation& a : made[t])
            allocator.Deallocate(a.p);
    EXPECT_EQ(0u, allocator.GetAllocationCount());
    EXPECT_EQ(0, allocator.GetOverflowAllocationCount());
    EXPECT_LE(allocator.GetBlockCount(), 4);
}

TEST(ThreadsafeLinearAllocator, AllocationsOlderThanFourFramesAreReportedOnce)
{
    ThreadsafeLinearAllocator allocator(kBlockSize, 2, "TestLinear");
    ConsoleCapture capture;
    void* shortLived = allocator.Allocate(32, 16);
    void* leaked = allocator.Allocate(32, 16);
    // Both allocations belong to the frame before this call. The next two calls stay silent and
    // the fourth reports. By then shortLived is gone, so the message is due to leaked alone.
    allocator.FrameMaintenance(false);
    allocator.Deallocate(shortLived);
    allocator.FrameMaintenance(false);
    allocator.FrameMaintenance(false);
    EXPECT_EQ(0, capture.Count(kOldAllocations));
    allocator.FrameMaintenance(false); // the allocation frame's slot comes up again
    EXPECT_EQ(1, capture.Count(kOldAllocations));
    // Eight frames bring the slot round twice more, which would repeat the message if it were not
    // limited to one.
    for (int frame = 0; frame < 8; ++frame)
        allocator.FrameMaintenance(false);
    EXPECT_EQ(1, capture.Count(kOldAllocations)) << "reported once, never freed";
    EXPECT_EQ(32u, allocator.GetBlockSize(leaked));

    void* recent = allocator.Allocate(32, 16);
    for (int frame = 0; frame < 3; ++frame)
        allocator.FrameMaintenance(false);
    // Released after three frames, just before the call that would have reported it. The older
    // leak is still live but has had its message.
    allocator.Deallocate(recent);
    allocator.FrameMaintenance(false);
    EXPECT_EQ(1, capture.Count(kOldAllocations)) << "freed within four frames";
    allocator.Deallocate(leaked);
}

TEST(ThreadsafeLinearAllocator, TheLastFrameReportsRemainingAllocations)
{
    ThreadsafeLinearAllocator allocator(kBlockSize, 2, "TestLinear");
    ConsoleCapture capture;
    allocator.FrameMaintenance(true);
    EXPECT_EQ(0, capture.Count(kRemainingAllocations));

    void* inBlock = allocator.Allocate(32, 16);
    void* inOverflow = allocator.Allocate(kBlockSize * 2, 16);
    // Two allocations are live, yet one message is expected: the report is made per call, not per
    // allocation.
    allocator.FrameMaintenance(true);
    EXPECT_EQ(1, capture.Count(kRemainingAllocations));

    allocator.Deallocate(inBlock);
    allocator.FrameMaintenance(true);
    EXPECT_EQ(2, capture.Count(kRemainingAllocations)) << "an overflow allocation is a leak as well";
    allocator.Deallocate(inOverflow);
    allocator.FrameMaintenance(true);
    EXPECT_EQ(2, capture.Count(kRemainingAllocations));
}

TEST(ThreadsafeLinearAllocator, InvalidConstructionServesFromTempOverflow)
{
    // Declared before the allocator so that output from the constructor is captured too.
    ConsoleCapture capture;
    ThreadsafeLinearAllocator allocator(0, 4, "BrokenLinear");
    EXPECT_EQ(0, allocator.GetBlockCount());
    // With a block size of 0 there are no blocks, so even 16 bytes come from overflow, and
    // Deallocate has to recognise such a pointer without a block to search.
    void* p = allocator.Allocate(16, 16);
    ASSERT_NE(nullptr, p);
    EXPECT_EQ(1, allocator.GetOverflowAllocationCount());
    allocator.Deallocate(p);
    EXPECT_EQ(0, allocator.GetOverflowAllocationCount());
    EXPECT_EQ(0, capture.Count(kInvalidPointer));
}
} // namespace
