/*
 * Unit tests for the TLSF allocator's C interface. The fixture allocates one heap block, has the
 * control structure and the pool built inside it, and frees it at the end, so a test may leave
 * pool blocks allocated. A test first calls Create or CreateWithPoolBytes, then allocates and
 * frees, and inspects the outcome through Walk, which lists the pool's blocks, and Check, which
 * runs the library's consistency check. Several tests finish by freeing everything and expecting a
 * single free block, which shows that neighbours were merged and nothing was lost.
 */
#include "Runtime/Core/Allocator/Tlsf.h"

#include "Runtime/Core/Testing/ConsoleCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace
{
// One block as the pool walk reports it. The size is the payload only, without the 8-byte size
// word in front of it.
struct WalkedBlock
{
    uintptr_t address;
    size_t size;
    bool used;
};

// Callback for tlsf_walk_pool; user is the vector that Walk passes in. Blocks are kept in the
// order of the walk, which the split test relies on when it takes blocks[1] for the tail.
void CollectBlock(void* block, size_t size, bool used, void* user)
{
    static_cast<std::vector<WalkedBlock>*>(user)->push_back({reinterpret_cast<uintptr_t>(block), size, used});
}

// A pool over its own heap block, with the console captured while it lives.
class TlsfPool : public testing::Test
{
protected:
    // The control structure lies inside this heap block as well, so no separate teardown of the
    // pool is needed.
    void TearDown() override { std::free(m_Memory); }

    // bytes of usable pool, on top of the control structure and pool overhead.
    tlsf_t CreateWithPoolBytes(size_t poolBytes) { return Create(tlsf_size() + tlsf_pool_overhead() + poolBytes); }

    // May be called repeatedly in a test: the previous heap block is freed first, which
    // invalidates all pointers from the earlier pool. If the pool is refused, m_Tlsf is null but
    // the memory is kept until the next call or TearDown.
    tlsf_t Create(size_t bytes)
    {
        std::free(m_Memory);
        m_Memory = std::malloc(bytes);
        m_Bytes = bytes;
        m_Tlsf = tlsf_create_with_pool(m_Memory, bytes);
        return m_Tlsf;
    }

    // Needs a pool that was created successfully; the tests call it only after checking that.
    std::vector<WalkedBlock> Walk() const
    {
        std::vector<WalkedBlock> blocks;
        tlsf_walk_pool(tlsf_get_pool(m_Tlsf), CollectBlock, &blocks);
        return blocks;
    }

    // Records a test failure itself, with the library's fault text, and also returns the number of
    // faults so that a caller can stop with ASSERT_EQ.
    int Check() const
    {
        const char* fault = nullptr;
        int faults = tlsf_check(m_Tlsf, m_Bytes, &fault);
        EXPECT_EQ(0, faults) << (fault != nullptr ? fault : "");
        return faults;
    }

    void* m_Memory = nullptr;
    size_t m_Bytes = 0;
    tlsf_t m_Tlsf = nullptr;
    ConsoleCapture m_Console;
};
} // namespace

TEST_F(TlsfPool, RefusesBlocksBelowTheMinimumWithItsMessage)
{
    // The same number is part of the expected message below, so a change in the size of the
    // control structure affects both places.
    EXPECT_EQ(6576u, tlsf_pool_bytes_min());
    struct Row
    {
        size_t bytes;
        bool created;
    };
    const Row rows[] = {{64, false}, {6575, false}, {6576, true}, {65536, true}};
    for (const Row& row : rows)
    {
        // The whole text is compared, so the message of a refused row must not carry over into the
        // next one.
        m_Console.Clear();
        tlsf_t tlsf = Create(row.bytes);
        EXPECT_EQ(row.created, tlsf != nullptr) << row.bytes;
        if (row.created)
        {
            EXPECT_TRUE(m_Console.Text().empty()) << row.bytes;
            EXPECT_EQ(0, Check());
        }
        else
        {
            EXPECT_EQ("tlsf_create: Pool size must be at least 6576 bytes.\n", m_Console.Text()) << row.bytes;
        }
    }
}

TEST_F(TlsfPool, SmallestPoolServesExactlyOneMinimumBlock)
{
    ASSERT_NE(nullptr, Create(tlsf_pool_bytes_min()));
    void* block = tlsf_malloc(m_Tlsf, 1);
    ASSERT_NE(nullptr, block);
    EXPECT_EQ(tlsf_block_size_min(), tlsf_block_size(block));
    // The one block takes up the entire pool, so even a single byte is refused until it is freed.
    EXPECT_EQ(nullptr, tlsf_malloc(m_Tlsf, 1));
    tlsf_free(m_Tlsf, block);
    // 24 is the minimum block size, so the freed block serves this request in full.
    EXPECT_NE(nullptr, tlsf_malloc(m_Tlsf, 24));
}

TEST_F(TlsfPool, SplitsOnlyWhenARemainderOfAtLeast32BytesIsLeft)
{
    // A 24-byte request from a free block of poolBytes: the tail becomes a block only when
    // it can hold a full header (32 bytes including the new size word).
    struct Row
    {
        size_t poolBytes;
        size_t expectedBlock;
        size_t expectedFreeTail;
    };
    // With 48 bytes the remainder is 24, too little for a header, so the request gets all 48. With
    // 56 it is exactly 32: 8 go to the new size word and 24 stay usable. With 64 it is 40, leaving
    // 32.
    const Row rows[] = {{48, 48, 0}, {56, 24, 24}, {64, 24, 32}};
    for (const Row& row : rows)
    {
        ASSERT_NE(nullptr, CreateWithPoolBytes(row.poolBytes));
        void* block = tlsf_malloc(m_Tlsf, 24);
        ASSERT_NE(nullptr, block) << row.poolBytes;
        EXPECT_EQ(row.expectedBlock, tlsf_block_size(block)) << row.poolBytes;
        std::vector<WalkedBlock> blocks = Walk();
        ASSERT_EQ(row.expectedFreeTail != 0 ? 2u : 1u, blocks.size()) << row.poolBytes;
        if (row.expectedFreeTail != 0)
        {
            EXPECT_FALSE(blocks[1].used);
            EXPECT_EQ(row.expectedFreeTail, blocks[1].size);
        }
        Check();
    }
}

TEST_F(TlsfPool, RequestSizesRoundToEightAndTheMinimum)
{
    ASSERT_NE(nullptr, Create(1 << 20));
    struct Row
    {
        size_t request;
        size_t block;
    };
    // Requests are rounded up to a multiple of 8 and then raised to at least 24: 1 becomes 8 and
    // then 24, 25 becomes 32, 300 becomes 304. A request of 0 gets no block, hence the size 0.
    const Row rows[] = {{0, 0}, {1, 24}, {24, 24}, {25, 32}, {300, 304}, {4095, 4096}};
    for (const Row& row : rows)
    {
        void* block = tlsf_malloc(m_Tlsf, row.request);
        EXPECT_EQ(row.block, tlsf_block_size(block)) << row.request;
        EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(block) % 8);
    }
    EXPECT_EQ(nullptr, tlsf_malloc(m_Tlsf, size_t(1) << 40));
    // Adding 7 to the largest size_t in order to round it up wraps around to 6, so the limit has
    // to hold before such a sum can pass for a tiny request.
    EXPECT_EQ(nullptr, tlsf_malloc(m_Tlsf, ~size_t(0)));
    Check();
}

TEST_F(TlsfPool, AlignedAllocationsLandOnTheirBoundaryAndLeaveASoundPool)
{
    ASSERT_NE(nullptr, Create(1 << 20));
    std::vector<void*> blocks;
    for (size_t alignment : {8u, 16u, 32u, 64u, 256u, 4096u})
    {
        for (size_t size : {1u, 24u, 40u, 1000u, 5000u})
        {
            void* block = tlsf_memalign(m_Tlsf, alignment, size);
            ASSERT_NE(nullptr, block) << alignment << " " << size;
            EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(block) % alignment) << alignment << " " << size;
            // Rounding can make the block larger than the request, so only the lower bound is
            // fixed.
            EXPECT_GE(tlsf_block_size(block), size);
            std::memset(block, 0x5C, size);
            blocks.push_back(block);
        }
    }
    // Leading gaps became free blocks of their own: never smaller than a full header.
    for (const WalkedBlock& walked : Walk())
        EXPECT_GE(walked.size, tlsf_block_size_min());
    Check();
    for (void* block : blocks)
        tlsf_free(m_Tlsf, block);
    // One free block must remain: the gaps in front of aligned blocks have to merge back along
    // with the blocks themselves.
    std::vector<WalkedBlock> after = Walk();
    ASSERT_EQ(1u, after.size());
    EXPECT_FALSE(after[0].used);
    EXPECT_EQ(nullptr, tlsf_memalign(m_Tlsf, 48, 16)) << "not a power of two";
}

TEST_F(TlsfPool, FreeCoalescesNeighboursInAnyOrder)
{
    // The orders cover merging with the block before, the block after and both at once. In 0, 2, 1
    // the middle block is freed last and joins free memory on both sides; block 2 also borders on
    // the unused rest of the pool.
    const int orders[][3] = {{0, 1, 2}, {2, 1, 0}, {1, 0, 2}, {1, 2, 0}, {0, 2, 1}};
    for (const auto& order : orders)
    {
        ASSERT_NE(nullptr, Create(64 * 1024));
        void* blocks[3] = {tlsf_malloc(m_Tlsf, 100), tlsf_malloc(m_Tlsf, 200), tlsf_malloc(m_Tlsf, 300)};
        for (int index : order)
        {
            tlsf_free(m_Tlsf, blocks[index]);
            Check();
        }
        std::vector<WalkedBlock> after = Walk();
        ASSERT_EQ(1u, after.size());
        EXPECT_FALSE(after[0].used);
    }
}

TEST_F(TlsfPool, ReallocGrowsInPlaceShrinksInPlaceAndMovesWhenBlocked)
{
    ASSERT_NE(nullptr, Create(64 * 1024));
    char* a = static_cast<char*>(tlsf_malloc(m_Tlsf, 100));
    char* b = static_cast<char*>(tlsf_malloc(m_Tlsf, 100));
    char* c = static_cast<char*>(tlsf_malloc(m_Tlsf, 100));
    for (int i = 0; i < 100; ++i)
        a[i] = char(i);
    // Each request of 100 is rounded to 104. With b free, a can reach 104 + 8 + 104 = 216 bytes,
    // b's size word included. That covers 180 but not the 2000 asked for later, since c follows.
    tlsf_free(m_Tlsf, b);

    // Grows into the freed neighbour.
    EXPECT_EQ(a, tlsf_realloc(m_Tlsf, a, 180));
    EXPECT_GE(tlsf_block_size(a), 180u);
    // Shrinks without moving and hands the tail back.
    EXPECT_EQ(a, tlsf_realloc(m_Tlsf, a, 40));
    EXPECT_EQ(40u, tlsf_block_size(a));
    Check();

    // Blocked by c: moves, keeping the contents.
    char* moved = static_cast<char*>(tlsf_realloc(m_Tlsf, a, 2000));
    ASSERT_NE(nullptr, moved);
    EXPECT_NE(a, moved);
    for (int i = 0; i < 40; ++i)
        ASSERT_EQ(char(i), moved[i]) << i;
    Check();

    // Too big for the pool: null and the block stays as it was.
    EXPECT_EQ(nullptr, tlsf_realloc(m_Tlsf, moved, 1 << 20));
    EXPECT_TRUE(tlsf_is_used_block(m_Memory, m_Bytes, moved));
    EXPECT_EQ(char(39), moved[39]);

    // An alignment the block does not meet forces a move to one that does.
    void* aligned = tlsf_realloc_aligned(m_Tlsf, c, 4096, 100);
    ASSERT_NE(nullptr, aligned);
    EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(aligned) % 4096);

    // Size 0 releases the block and returns null. That is the same result as for the failed
    // request above, but this time the old pointer is no longer valid. A null pointer with a size
    // acts as a plain allocation.
    EXPECT_EQ(nullptr, tlsf_realloc(m_Tlsf, moved, 0));
    EXPECT_FALSE(tlsf_is_used_block(m_Memory, m_Bytes, moved));
    void* fresh = tlsf_realloc(m_Tlsf, nullptr, 64);
    EXPECT_TRUE(tlsf_is_used_block(m_Memory, m_Bytes, fresh));
    Check();
}

TEST_F(TlsfPool, UsedBlockTestRejectsFreedInteriorAndForeignPointers)
{
    ASSERT_NE(nullptr, Create(64 * 1024));
    char* live = static_cast<char*>(tlsf_malloc(m_Tlsf, 256));
    char* freed = static_cast<char*>(tlsf_malloc(m_Tlsf, 256));
    // Keeps the freed block from merging with the unused rest of the pool, so it remains a free
    // block of its own.
    tlsf_malloc(m_Tlsf, 256);
    // Puts zeros where a size word would be expected in front of live + 64, so that check works on
    // known bytes.
    std::memset(live, 0, 256);
    tlsf_free(m_Tlsf, freed);
    // Testing outside + 16 leaves array bytes in front of the pointer, where a header would be.
    char outside[64] = {};

    EXPECT_TRUE(tlsf_is_used_block(m_Memory, m_Bytes, live));
    EXPECT_FALSE(tlsf_is_used_block(m_Memory, m_Bytes, freed));
    EXPECT_FALSE(tlsf_is_used_block(m_Memory, m_Bytes, live + 64));
    EXPECT_FALSE(tlsf_is_used_block(m_Memory, m_Bytes, live + 3));
    EXPECT_FALSE(tlsf_is_used_block(m_Memory, m_Bytes, outside + 16));
    // The heap block starts with the control structure, so its address is in range but in front of
    // the pool.
    EXPECT_FALSE(tlsf_is_used_block(m_Memory, m_Bytes, m_Memory));
    EXPECT_FALSE(tlsf_is_used_block(m_Memory, m_Bytes, nullptr));
}

TEST_F(TlsfPool, CheckReportsCorruptedHeaders)
{
    ASSERT_NE(nullptr, Create(64 * 1024));
    char* a = static_cast<char*>(tlsf_malloc(m_Tlsf, 100));
    char* b = static_cast<char*>(tlsf_malloc(m_Tlsf, 100));
    // Without this block b would merge with the rest of the pool when freed, instead of staying a
    // separate free block between two used ones.
    tlsf_malloc(m_Tlsf, 100);
    tlsf_free(m_Tlsf, b);
    ASSERT_EQ(0, Check());

    // An overrun of a into the size word of the free block after it.
    size_t saved;
    // The size word sits in the 8 bytes before the payload; its low bits carry flags, bit 0
    // marking the block as free.
    std::memcpy(&saved, b - 8, sizeof(saved));
    // The first value makes a free block look used, the second adds 4 MiB to a block in a 64 KiB
    // pool, and the third wipes size and flags. All derive from the saved word, so the corruptions
    // do not add up.
    const size_t corruptions[] = {saved & ~size_t(1), saved + 4096 * 1024, 0};
    for (size_t corrupt : corruptions)
    {
        std::memcpy(b - 8, &corrupt, sizeof(corrupt));
        const char* fault = nullptr;
        EXPECT_GT(tlsf_check(m_Tlsf, m_Bytes, &fault), 0) << corrupt;
        EXPECT_NE(nullptr, fault);
    }
    // A clean result after restoring the word shows that it alone caused the faults.
    std::memcpy(b - 8, &saved, sizeof(saved));
    EXPECT_EQ(0, Check());
    (void)a;
}

// Random allocate/free/realloc against a model of the live blocks: blocks never overlap,
// stay inside the pool, keep their contents, and the pool stays consistent throughout.
TEST_F(TlsfPool, RandomOperationsAgreeWithAModel)
{
    ASSERT_NE(nullptr, Create(256 * 1024));
    struct Live
    {
        unsigned char* block;
        size_t size;
        unsigned char fill;
    };
    std::vector<Live> live;
    // With a fixed seed the generator yields the same numbers on each run.
    std::mt19937 random(1234);
    // The control structure occupies the start of the heap block, so no payload may begin before
    // this address.
    uintptr_t poolBegin = reinterpret_cast<uintptr_t>(m_Memory) + tlsf_size();
    uintptr_t poolEnd = reinterpret_cast<uintptr_t>(m_Memory) + m_Bytes;

    auto verify = [&](const Live& entry)
    {
        for (size_t i = 0; i < entry.size; ++i)
            if (entry.block[i] != entry.fill)
                return false;
        return true;
    };

    for (int step = 0; step < 4000; ++step)
    {
        // Out of ten values, five allocate, three free and two reallocate. An empty model forces
        // an allocation, since the other branches pick an entry with a remainder by live.size().
        int op = int(random() % 10);
        // About one request in eight may be as large as 8192 bytes; the others stay between 1 and
        // 200.
        size_t size = 1 + random() % (random() % 8 == 0 ? 8192 : 200);
        if (op < 5 || live.empty())
        {
            size_t alignment = size_t(1) << (random() % 8);
            unsigned char* block = static_cast<unsigned char*>(tlsf_memalign(m_Tlsf, alignment, size));
            // Allocations are drawn more often than releases, so the pool can fill up and null is
            // an acceptable outcome.
            if (block == nullptr)
                continue;
            ASSERT_EQ(0u, reinterpret_cast<uintptr_t>(block) % alignment);
            unsigned char fill = static_cast<unsigned char>(random());
            std::memset(block, fill, size);
            live.push_back({block, size, fill});
        }
        else if (op < 8)
        {
            size_t index = random() % live.size();
            ASSERT_TRUE(verify(live[index])) << "step " << step;
            tlsf_free(m_Tlsf, live[index].block);
            // Moves the last entry into the gap; the order of the model does not matter.
            live[index] = live.back();
            live.pop_back();
        }
        else
        {
            Live& entry = live[random() % live.size()];
            ASSERT_TRUE(verify(entry)) << "step " << step;
            unsigned char* block = static_cast<unsigned char*>(tlsf_realloc(m_Tlsf, entry.block, size));
            // The size is at least 1, so null means failure and not a release. The old block is
            // still valid and the entry must stay as it is.
            if (block == nullptr)
                continue;
            // Only the smaller of both sizes is preserved: going from 200 to 50 leaves 50 bytes to
            // compare, from 50 to 200 also 50.
            size_t kept = std::min(size, entry.size);
            for (size_t i = 0; i < kept; ++i)
                ASSERT_EQ(entry.fill, block[i]) << "step " << step;
            // Bytes gained by growing have no defined content, so the block is refilled to let
            // verify check its full new size.
            std::memset(block, entry.fill, size);
            entry.block = block;
            entry.size = size;
        }

        if (step % 250 == 0)
        {
            ASSERT_EQ(0, Check()) << "step " << step;
            // A sorted copy puts neighbours side by side, so comparing each block with the next
            // one is enough to find an overlap.
            std::vector<Live> sorted = live;
            std::sort(sorted.begin(), sorted.end(), [](const Live& x, const Live& y) { return x.block < y.block; });
            for (size_t i = 0; i < sorted.size(); ++i)
            {
                uintptr_t begin = reinterpret_cast<uintptr_t>(sorted[i].block);
                ASSERT_GE(begin, poolBegin);
                // Uses the real block size, which can exceed the request, so the rounded part has
                // to lie inside the pool too.
                ASSERT_LE(begin + tlsf_block_size(sorted[i].block), poolEnd);
                if (i + 1 < sorted.size())
                {
                    ASSERT_LE(begin + sorted[i].size, reinterpret_cast<uintptr_t>(sorted[i + 1].block));
                }
            }
        }
    }

    for (const Live& entry : live)
    {
        ASSERT_TRUE(verify(entry));
        tlsf_free(m_Tlsf, entry.block);
    }
    EXPECT_EQ(0, Check());
    // After thousands of splits and merges the pool must be one free block again; a lost or
    // unmerged block would show up as an extra entry.
    std::vector<WalkedBlock> after = Walk();
    ASSERT_EQ(1u, after.size());
    EXPECT_FALSE(after[0].used);
}
