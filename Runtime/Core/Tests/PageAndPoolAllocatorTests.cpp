/*
 * Checks two allocators and the list that owns pools. PageAllocator hands out pages up to a fixed
 * count and frees them together; PageScratchBuffer draws its memory from it. PoolAllocator cuts
 * bubbles into equal blocks, reuses released blocks first and makes a new bubble when there is no
 * room. The pool list is process-wide state, so its test tears down what it finds and leaves a
 * list behind if there was one.
 */
#include "Runtime/Core/Allocator/PageAllocator.h"
#include "Runtime/Core/Allocator/PoolAllocator.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Testing/ConsoleCapture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace
{
TEST(PageAllocator, PagesAreAlignedAndReleasedAllAtOnce)
{
    PageAllocator pages("Test", kMemDefault);
    std::vector<void*> taken;
    for (int i = 0; i < 5; ++i)
    {
        void* page = pages.AllocatePage(PageAllocator::kDefaultPageSize);
        ASSERT_NE(nullptr, page);
        EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(page) % 64);
        // Writing the whole page lets a memory checker catch a page shorter than asked for.
        std::memset(page, i, PageAllocator::kDefaultPageSize);
        taken.push_back(page);
    }
    EXPECT_EQ(5, pages.GetPageCount());
    pages.ReleaseAll();
    EXPECT_EQ(0, pages.GetPageCount());
    EXPECT_NE(nullptr, pages.AllocatePage(128));
    EXPECT_EQ(1, pages.GetPageCount());
}

TEST(PageAllocator, PagesBeyondTheLimitAreRefused)
{
    PageAllocator pages("Test", kMemDefault);
    // The limit counts pages, not bytes, so even 16-byte pages use it up.
    for (int i = 0; i < PageAllocator::kMaxPages; ++i)
        ASSERT_NE(nullptr, pages.AllocatePage(16)) << "page " << i;

    ConsoleCapture capture;
    EXPECT_EQ(nullptr, pages.AllocatePage(16));
    EXPECT_EQ(nullptr, pages.AllocatePage(16));
    EXPECT_EQ(2, capture.Count("Test Page Allocator out of memory. Maximum allowed memory: 256.0 MB"));
    EXPECT_EQ(PageAllocator::kMaxPages, pages.GetPageCount());

    pages.ReleaseAll();
    EXPECT_NE(nullptr, pages.AllocatePage(16)) << "released pages make room again";
}

TEST(PageAllocator, AScratchBufferMovesToFreshPages)
{
    PageAllocator pages("Test", kMemDefault);
    PageScratchBuffer scratch(pages);
    ASSERT_NE(nullptr, scratch.data);
    EXPECT_EQ(0x8000u, scratch.capacity);
    EXPECT_EQ(0u, scratch.used);
    EXPECT_EQ(&pages, scratch.allocator);

    void* first = scratch.data;
    scratch.used = 1000;
    // Takes a second page from the allocator and restarts at its beginning. The 0x8000 - 1000
    // unused bytes of the old page are given up, and that page is not released, hence the count of
    // 2.
    scratch.StartNewPage(0x4000);
    EXPECT_NE(first, scratch.data);
    EXPECT_EQ(0u, scratch.used);
    EXPECT_EQ(0x4000u, scratch.capacity);
    EXPECT_EQ(2, pages.GetPageCount());
}

TEST(PoolAllocator, ConstructionRoundsBlockAndBubbleSizes)
{
    struct Case
    {
        uint32_t blockSize, bubbleSize, expectedBlock, expectedBubble, expectedBlocks;
    };
    // Blocks are at least 8 bytes and bubbles round up to a multiple of 4096: 5000 becomes 8192,
    // which holds 8192 / 24 = 341 whole blocks, and the rest is left over.
    const Case cases[] = {
        {4, 1000, 8, 4096, 512},
        {0, 0, 8, 4096, 512},
        {32, 4096, 32, 4096, 128},
        {24, 5000, 24, 8192, 341},
        // A bubble must hold at least one block.
        {6000, 4096, 6000, 8192, 1},
    };
    for (const Case& c : cases)
    {
        PoolAllocator pool(kMemDefault, "TestPool", c.blockSize, c.bubbleSize, 16);
        EXPECT_EQ(c.expectedBlock, pool.GetBlockSize()) << c.blockSize << "/" << c.bubbleSize;
        EXPECT_EQ(c.expectedBubble, pool.GetBubbleSize()) << c.blockSize << "/" << c.bubbleSize;
        EXPECT_EQ(c.expectedBlocks, pool.GetBlocksPerBubble()) << c.blockSize << "/" << c.bubbleSize;
        EXPECT_EQ(0u, pool.GetBubbleCount()) << "bubbles are made on demand";
    }
}

TEST(PoolAllocator, ABubbleHandsOutItsBlocksInAddressOrder)
{
    PoolAllocator pool(kMemDefault, "TestPool", 8, 4096, 16);
    char* first = static_cast<char*>(pool.AllocateBlock());
    ASSERT_NE(nullptr, first);
    EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(first) % 16);
    // Block 0 is already taken; the 511 here use up the 4096 / 8 = 512 blocks, so the next
    // allocation needs a second bubble.
    for (int i = 1; i < 512; ++i)
        ASSERT_EQ(first + 8 * i, pool.Allocate(8)) << "block " << i;
    EXPECT_EQ(1u, pool.GetBubbleCount());

    char* next = static_cast<char*>(pool.AllocateBlock());
    ASSERT_NE(nullptr, next);
    EXPECT_EQ(2u, pool.GetBubbleCount());
    EXPECT_FALSE(next >= first && next < first + 4096);
}

TEST(PoolAllocator, ReleasedBlocksAreHandedOutFirst)
{
    // Size 12 shows that sizes above 8 are not rounded. The alignment of 16 therefore cannot hold
    // for each block: the second starts 12 bytes after the first.
    PoolAllocator pool(kMemDefault, "TestPool", 12, 4096, 16);
    void* a = pool.AllocateBlock();
    void* b = pool.AllocateBlock();
    void* c = pool.AllocateBlock();
    EXPECT_EQ(static_cast<char*>(a) + 12, b) << "odd block sizes keep their stride";
    pool.Deallocate(nullptr);
    pool.Deallocate(a);
    // Released blocks come back last in, first out: c, then a. With both reused, the next block is
    // the untouched one after c, in the same bubble.
    pool.Deallocate(c);
    EXPECT_EQ(c, pool.AllocateBlock());
    EXPECT_EQ(a, pool.AllocateBlock());
    EXPECT_EQ(static_cast<char*>(c) + 12, pool.AllocateBlock());
    EXPECT_EQ(1u, pool.GetBubbleCount());
}

TEST(PoolAllocator, ARequestLargerThanTheBlockIsRefused)
{
    PoolAllocator pool(kMemDefault, "TestPool", 32, 4096, 16);
    ConsoleCapture capture;
    EXPECT_EQ(nullptr, pool.Allocate(33));
    EXPECT_EQ(1, capture.Count("requested larger amount than block size! requested: 33, blocksize: 32"));
    EXPECT_EQ(0u, pool.GetBubbleCount());
    EXPECT_NE(nullptr, pool.Allocate(32));
}

TEST(PoolAllocator, FreeAllBubblesEmptiesThePool)
{
    PoolAllocator pool(kMemDefault, "TestPool", 64, 4096, 16);
    for (int i = 0; i < 100; ++i)
        ASSERT_NE(nullptr, pool.AllocateBlock());
    // 4096 / 64 = 64 blocks a bubble, so 100 blocks take two.
    EXPECT_EQ(2u, pool.GetBubbleCount());
    pool.FreeAllBubbles();
    EXPECT_EQ(0u, pool.GetBubbleCount());
    void* fresh = pool.AllocateBlock();
    EXPECT_NE(nullptr, fresh);
    EXPECT_EQ(1u, pool.GetBubbleCount());
}

TEST(PoolAllocatorList, RegisteredPoolsBelongToTheListUntilCleanup)
{
    bool hadList = HasPoolAllocatorList();
    CleanupPoolAllocatorList(nullptr);
    EXPECT_FALSE(HasPoolAllocatorList());

    PoolAllocator* orphan = VIREL_NEW(PoolAllocator, kMemPoolAlloc)(kMemPoolAlloc, "Orphan", 16, 4096, 16);
    {
        ConsoleCapture capture;
        // Without a list the pool is not taken over, so the caller still owns it and must delete
        // it below.
        EXPECT_FALSE(RegisterPoolAllocator(orphan));
        EXPECT_EQ(1u, capture.Size());
    }
    VIREL_DELETE(orphan, kMemPoolAlloc);

    InitializePoolAllocatorList(nullptr);
    InitializePoolAllocatorList(nullptr); // a second run keeps the list
    ASSERT_TRUE(HasPoolAllocatorList());
    for (int i = 0; i < 3; ++i)
    {
        PoolAllocator* pool = VIREL_NEW(PoolAllocator, kMemPoolAlloc)(kMemPoolAlloc, "Listed", 16, 4096, 16);
        ASSERT_NE(nullptr, pool->AllocateBlock());
        // From here the list owns the pool; deleting it in this test would free it twice.
        EXPECT_TRUE(RegisterPoolAllocator(pool));
    }
    EXPECT_EQ(3u, GetRegisteredPoolAllocatorCount());

    // Cleanup destroys the pools with their bubbles (the sanitizer build sees any leak or
    // double free) and the list itself.
    CleanupPoolAllocatorList(nullptr);
    EXPECT_FALSE(HasPoolAllocatorList());
    EXPECT_EQ(0u, GetRegisteredPoolAllocatorCount());

    if (hadList)
        InitializePoolAllocatorList(nullptr);
}
} // namespace
