/*
 * Exercises the runtime's heap allocators, the address table that backs their ownership answers,
 * the allocator lock and the per-thread block cache. The default allocator is driven over a
 * scripted platform heap, so a test can pick where platform blocks start and when the heap
 * refuses, and also over the real low-level allocator with several threads. Blocks are filled with
 * a position-dependent byte pattern and checked after each move, while counts and byte totals are
 * compared with what the test still holds. Page protection is probed through a pipe rather than by
 * direct access. The scripted heap keeps its settings in statics, so its fixture resets them
 * around each test.
 */
#include "Runtime/Core/Allocator/AddressTable.h"
#include "Runtime/Core/Allocator/AllocatorLock.h"
#include "Runtime/Core/Allocator/DebugAllocator.h"
#include "Runtime/Core/Allocator/IphoneNewLabelAllocator.h"
#include "Runtime/Core/Allocator/ThreadBlockCache.h"
#include "Runtime/Core/Allocator/VirelDefaultAllocator.h"
#include "Runtime/Core/Testing/ConsoleCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
// Whether the process may read or write the byte, asked through the kernel so that an
// inaccessible page answers EFAULT instead of faulting the test.
bool IsReadable(const void* address)
{
    // A fresh pipe is empty, so writing one byte cannot block. False can also mean that no pipe
    // could be made, so it is not proof on its own that the page is inaccessible.
    int fds[2];
    if (pipe(fds) != 0)
        return false;
    bool readable = write(fds[1], address, 1) == 1;
    close(fds[0]);
    close(fds[1]);
    return readable;
}

// Lets the kernel store a byte at the address by reading it out of a pipe. The probe is
// destructive: where it succeeds, the byte at the address has become 0x5A, so contents must be
// compared before it or left out of the comparison afterwards.
bool IsWritable(void* address)
{
    int fds[2];
    if (pipe(fds) != 0)
        return false;
    const char byte = 0x5A;
    // The write has to come first and succeed, because a read from an empty pipe whose write end
    // is still open would wait forever.
    bool writable = write(fds[1], &byte, 1) == 1 && read(fds[0], address, 1) == 1;
    close(fds[0]);
    close(fds[1]);
    return writable;
}

// Turns a made-up number into a pointer. The table tests use such pointers only as keys and never
// read or write through them.
void* Address(uint64_t value)
{
    return reinterpret_cast<void*>(static_cast<uintptr_t>(value));
}

// A platform heap stand-in whose blocks start at a chosen offset from a 64-byte boundary,
// that always moves a block on Realloc, and that can be told to refuse.
struct ScriptedLowLevel
{
    // Distance from a 64-byte boundary at which the next block starts, read at each Malloc. It may
    // be at most 64, since the allocation leaves 64 spare bytes for it.
    static inline size_t s_Offset = 0;
    // While set, Malloc returns null, and so does Realloc, which gets its new block from Malloc.
    // Free ignores it.
    static inline bool s_Fail = false;

    static void* Malloc(size_t size)
    {
        if (s_Fail)
            return nullptr;
        // Room for the 16 bytes of bookkeeping, up to 63 bytes of rounding and up to 64 bytes of
        // offset, so the block's last byte still falls inside the real allocation in the worst
        // case.
        uint8_t* real = static_cast<uint8_t*>(std::malloc(size + 16 + 63 + 64));
        if (real == nullptr)
            return nullptr;
        // Skips the bookkeeping space first and rounds up afterwards, so at least 16 bytes lie in
        // front of the block. With real at 0x1010 and an offset of 8: 0x1010 + 79 = 0x105F,
        // rounded down to 0x1040, giving 0x1048.
        uintptr_t start = ((reinterpret_cast<uintptr_t>(real) + 16 + 63) & ~uintptr_t(63)) + s_Offset;
        uint8_t* block = reinterpret_cast<uint8_t*>(start);
        // The real pointer goes 16 bytes before the block and the size 8 bytes before it. Free
        // needs the first to hand back what std::malloc returned, and Realloc needs the second to
        // know how much to copy.
        std::memcpy(block - 16, &real, sizeof(real));
        std::memcpy(block - 8, &size, sizeof(size));
        return block;
    }
    static void* Realloc(void* block, size_t size)
    {
        if (block == nullptr)
            return Malloc(size);
        // The new block is taken while the old one is still held, so the two cannot overlap and
        // the address is sure to change. The new start follows the offset set at this moment, not
        // the one the old block was made with. On refusal the old block is left untouched, as with
        // the standard realloc.
        void* moved = Malloc(size);
        if (moved == nullptr)
            return nullptr;
        size_t oldSize;
        std::memcpy(&oldSize, static_cast<uint8_t*>(block) - 8, sizeof(oldSize));
        // Copies the smaller of the two sizes, so that growing does not read past the old block
        // and shrinking does not write past the new one.
        std::memcpy(moved, block, oldSize < size ? oldSize : size);
        Free(block);
        return moved;
    }
    static void Free(void* block)
    {
        if (block == nullptr)
            return;
        void* real;
        std::memcpy(&real, static_cast<uint8_t*>(block) - 16, sizeof(real));
        std::free(real);
    }
};

// Runs each test on a new allocator over the scripted heap. The heap's settings are static and
// outlive a test, so they are set back here and not left to the tests.
class ScriptedDefaultAllocator : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ScriptedLowLevel::s_Offset = 0;
        ScriptedLowLevel::s_Fail = false;
    }
    // Runs even when a test stopped at a failed assertion, so a refusal that was switched on does
    // not reach the next test.
    void TearDown() override { ScriptedLowLevel::s_Fail = false; }

    VirelDefaultAllocator<ScriptedLowLevel> m_Allocator{"TEST_DEFAULT"};
};

// Writes seed, seed + 7, seed + 14 and so on, modulo 256. Since 7 is odd, 256 consecutive bytes
// all differ, so data that was shifted by a few bytes no longer matches. A size of 0 writes
// nothing.
void FillPattern(void* block, size_t size, uint8_t seed)
{
    for (size_t i = 0; i < size; ++i)
        static_cast<uint8_t*>(block)[i] = static_cast<uint8_t>(seed + i * 7);
}

// Counterpart of FillPattern: it needs the same seed, and a size no larger than the one filled. A
// size of 0 always matches.
bool HasPattern(const void* block, size_t size, uint8_t seed)
{
    for (size_t i = 0; i < size; ++i)
        if (static_cast<const uint8_t*>(block)[i] != static_cast<uint8_t>(seed + i * 7))
            return false;
    return true;
}
} // namespace

// Records 51 addresses spread over the whole 64-bit range, then removes them in two halves, so
// that removing one address is seen not to disturb those that share nodes with it.
TEST(AddressTable, RecordsAddressesFromAnyRegion)
{
    std::vector<uint64_t> addresses = {
        0x10,
        0xFFFFFFE0,
        0x100000000,
        0x500000010,
        0x7FFFFFFFFFF0,
        0x7F1234567890,
        0xFFFFFFFFFFFFFFF0,
        0x7F0000000000 + 0x2000000, // neighbours in every tree level of the same region
        0x7F0000000000 + 0x40000,
        0x7F0000000000 + 0x2000,
        0x7F0000000000 + 0x200,
    };
    // Far more regions than a fixed table could hold, beyond any 16 GB window.
    for (uint64_t region = 1; region <= 40; ++region)
        addresses.push_back((region * 0x10001ull << 32) | 0x1230);

    AddressTable table;
    for (uint64_t address : addresses)
        ASSERT_TRUE(table.Add(Address(address))) << std::hex << address;
    EXPECT_EQ(addresses.size(), table.GetAddressCount());
    EXPECT_GT(table.GetNodeBytes(), 0u);

    for (uint64_t address : addresses)
    {
        // The neighbours 16 bytes to either side must be absent, which shows that one address is
        // recorded and not a range. At the ends of the list they become zero: 0x10 - 16 is 0, and
        // 0xFFFFFFFFFFFFFFF0 + 16 wraps to 0, so null is probed too.
        EXPECT_TRUE(table.Contains(Address(address))) << std::hex << address;
        EXPECT_FALSE(table.Contains(Address(address + 16))) << std::hex << address;
        EXPECT_FALSE(table.Contains(Address(address - 16))) << std::hex << address;
    }

    // Takes out the even positions, 26 of the 51. The loop after it expects exactly the odd ones
    // to be left.
    for (size_t i = 0; i < addresses.size(); i += 2)
        EXPECT_TRUE(table.Remove(Address(addresses[i])));
    for (size_t i = 0; i < addresses.size(); ++i)
        EXPECT_EQ(i % 2 == 1, table.Contains(Address(addresses[i]))) << std::hex << addresses[i];

    for (size_t i = 1; i < addresses.size(); i += 2)
        EXPECT_TRUE(table.Remove(Address(addresses[i])));
    EXPECT_EQ(0u, table.GetAddressCount());
    EXPECT_EQ(0u, table.GetRegionCount()) << "the grown region list is given back";
    // Emptied nodes are freed; at most one of each level stays for reuse.
    EXPECT_EQ(table.GetSpareBytes(), table.GetNodeBytes());
    EXPECT_LE(table.GetSpareBytes(), AddressTable::kMaxSpareBytes);

    // Adding and removing again reuses the spares instead of growing.
    ASSERT_TRUE(table.Add(Address(0x7F0000001230)));
    EXPECT_TRUE(table.Contains(Address(0x7F0000001230)));
    EXPECT_FALSE(table.Contains(Address(0x7F0000001240))) << "a reused node starts empty";
    EXPECT_TRUE(table.Remove(Address(0x7F0000001230)));
    EXPECT_EQ(table.GetSpareBytes(), table.GetNodeBytes());
    EXPECT_LE(table.GetNodeBytes(), AddressTable::kMaxSpareBytes);
}

TEST(AddressTable, AnEmptiedLeafIsReusedInPlaceAndKeptWithTheLastAddress)
{
    const uint64_t kept = 0x7F0000000000;         // stays recorded throughout
    const uint64_t nearLeaf = 0x7F0000100000;     // another leaf and third level, same region
    const uint64_t farLeaf = 0x7F0004000000;      // another second level
    const uint64_t otherRegion = 0x5500000001230; // another region altogether

    AddressTable table;
    ASSERT_TRUE(table.Add(Address(kept)));
    // Node memory needed for the kept address alone. Later readings are compared with it, so the
    // difference is what the table holds on to after another leaf has emptied.
    const size_t baseline = table.GetNodeBytes();

    // The same block allocated and freed over and over: after the first round the table
    // neither grows nor shrinks, and the freed address is gone every time.
    size_t afterFirstRound = 0;
    for (int round = 0; round < 4; ++round)
    {
        // Each round uses the next 16-byte slot of the same leaf: 0x7F0000100000, then ...010,
        // ...020 and ...030. A freed slot that was still marked would show up in the check after
        // its removal.
        ASSERT_TRUE(table.Add(Address(nearLeaf + 16 * round)));
        EXPECT_TRUE(table.Contains(Address(nearLeaf + 16 * round)));
        ASSERT_TRUE(table.Remove(Address(nearLeaf + 16 * round)));
        EXPECT_FALSE(table.Contains(Address(nearLeaf + 16 * round)));
        EXPECT_FALSE(table.Remove(Address(nearLeaf + 16 * round))) << "removed once only";
        if (round == 0)
            afterFirstRound = table.GetNodeBytes();
        // Trivially true in round 0, which sets the value; rounds 1 to 3 show that the emptied
        // leaf is used again without new nodes.
        EXPECT_EQ(afterFirstRound, table.GetNodeBytes()) << "round " << round;
        EXPECT_EQ(1u, table.GetAddressCount());
    }
    EXPECT_GT(afterFirstRound, baseline);
    EXPECT_LE(afterFirstRound - baseline, AddressTable::kMaxSpareBytes);

    // Another leaf empties: the one kept before is released, so no more than one stays.
    for (uint64_t address : {farLeaf, otherRegion, nearLeaf})
    {
        // The kept address is recorded all the while, so each of these leaves empties in a table
        // that is not empty itself. The last one returns to nearLeaf, whose nodes may have been
        // released meanwhile.
        ASSERT_TRUE(table.Add(Address(address))) << std::hex << address;
        ASSERT_TRUE(table.Remove(Address(address))) << std::hex << address;
        EXPECT_FALSE(table.Contains(Address(address))) << std::hex << address;
        EXPECT_TRUE(table.Contains(Address(kept)));
        EXPECT_LE(table.GetNodeBytes() - baseline, AddressTable::kMaxSpareBytes) << std::hex << address;
    }

    ASSERT_TRUE(table.Remove(Address(kept)));
    EXPECT_EQ(0u, table.GetAddressCount());
    // The region of the last address stays listed although no address is left, because its path is
    // retained. The list of this table stayed short; the test above expects 0 once a grown list
    // has been given back.
    EXPECT_EQ(1u, table.GetRegionCount());
    EXPECT_EQ(table.GetSpareBytes(), table.GetNodeBytes());
    EXPECT_LE(table.GetNodeBytes(), AddressTable::kMaxSpareBytes);

    // The table's only address allocated and freed over and over: its path stays, so the
    // table neither grows nor shrinks, and the address is gone each time.
    const size_t emptyBytes = table.GetNodeBytes();
    for (int round = 0; round < 4; ++round)
    {
        ASSERT_TRUE(table.Add(Address(kept + 16 * round)));
        EXPECT_TRUE(table.Contains(Address(kept + 16 * round)));
        ASSERT_TRUE(table.Remove(Address(kept + 16 * round)));
        EXPECT_FALSE(table.Contains(Address(kept + 16 * round)));
        EXPECT_EQ(emptyBytes, table.GetNodeBytes()) << "round " << round;
        EXPECT_EQ(1u, table.GetRegionCount());
    }
    // Emptying another leaf releases the kept one's path.
    ASSERT_TRUE(table.Add(Address(otherRegion)));
    ASSERT_TRUE(table.Remove(Address(otherRegion)));
    // One region is still listed, but it is now that of otherRegion, whose leaf was the last to
    // empty.
    EXPECT_EQ(1u, table.GetRegionCount());
    EXPECT_FALSE(table.Contains(Address(kept)));
    EXPECT_LE(table.GetNodeBytes(), AddressTable::kMaxSpareBytes);
}

// The inline Add and Remove against the plain walks, on two tables fed the same operations:
// runs in one leaf (the inline case), jumps between leaves, levels and regions, the first
// 8 KB, unaligned and repeated addresses, and a table that empties and reuses its freed
// nodes elsewhere (a cached leaf must not outlive its place in the tree).
TEST(AddressTable, InlinePathsAgreeWithThePlainWalks)
{
    enum Op
    {
        kAdd,
        kRemove
    };
    // One operation, applied to both tables in turn. The address is kept as a number so that zero
    // and unaligned values can be listed as well.
    struct Step
    {
        Op op;
        uint64_t address;
    };
    const uint64_t a = 0x7F0000001230;
    const uint64_t b = 0x7F0000001240;  // same leaf as a
    const uint64_t c = 0x7F0000100000;  // another leaf
    const uint64_t d = 0x5500000001230; // another region
    // The order matters, since each step relies on what the earlier ones left behind. The opening
    // steps add a twice and remove it twice, so the second add must not count and the second
    // removal must fail. Later ones try a + 8, which is not a multiple of 16, and zero, before
    // filling and emptying the lowest leaf.
    std::vector<Step> steps = {
        {kAdd, a},
        {kAdd, b},
        {kAdd, a},
        {kRemove, a},
        {kRemove, a},
        {kRemove, b},
        {kAdd, c},
        {kRemove, c},
        {kAdd, d},
        {kAdd, a},
        {kRemove, d},
        {kRemove, a},
        {kAdd, a + 8},
        {kRemove, 0},
        {kAdd, 0},
        {kAdd, 0x10},
        {kAdd, 0x20},
        {kRemove, 0x10},
        {kRemove, 0x20},
        {kAdd, 0x10},
        {kRemove, 0x10},
        // Empty, then the spares are reused for another path while a's leaf was cached last.
        {kAdd, a},
        {kRemove, a},
        {kAdd, c},
        {kAdd, a},
        {kRemove, c},
        {kAdd, c + 16},
        {kRemove, a},
        {kRemove, c + 16},
    };
    // Then a long mixed run over a few leaves.
    uint64_t state = 12345;
    for (int i = 0; i < 4000; ++i)
    {
        // A linear congruential generator whose unsigned arithmetic wraps modulo 2^64. It starts
        // from a fixed value, so each run produces the same steps and a reported step number can
        // be found again. The choices below use the higher bits, as the lowest bits of such a
        // generator repeat after short periods.
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        const uint64_t leaves[] = {a & ~0x1FFFull, c, d & ~0x1FFFull, 0x7F0004000000};
        // Picks one of four 8 KB leaves and one of its first 64 slots, at offsets 0 to 1008. That
        // makes only 256 different addresses for 4000 steps, so repeated adds and removals of
        // absent addresses come up often.
        const uint64_t address = leaves[(state >> 33) % 4] + ((state >> 40) % 64) * 16;
        // About one step in three removes, so the tables tend to fill up while single addresses
        // still come and go.
        steps.push_back({(state >> 20) % 3 == 0 ? kRemove : kAdd, address});
    }

    AddressTable inlined;
    AddressTable plain;
    std::vector<uint64_t> probes;
    for (size_t i = 0; i < steps.size(); ++i)
    {
        const Step& step = steps[i];
        const void* address = Address(step.address);
        SCOPED_TRACE("step " + std::to_string(i));
        // Compares the return values as well, since they tell the caller whether the address could
        // be recorded or was there to remove.
        if (step.op == kAdd)
            ASSERT_EQ(plain.AddPlain(address), inlined.Add(address)) << std::hex << step.address;
        else
            ASSERT_EQ(plain.RemovePlain(address), inlined.Remove(address)) << std::hex << step.address;
        // The node, spare and region figures have to match after each step, not just the answers.
        // An inline path that kept or freed a node at another moment than the plain walk would be
        // noticed here even if lookups still agreed.
        ASSERT_EQ(plain.GetAddressCount(), inlined.GetAddressCount());
        ASSERT_EQ(plain.GetNodeBytes(), inlined.GetNodeBytes());
        ASSERT_EQ(plain.GetSpareBytes(), inlined.GetSpareBytes());
        ASSERT_EQ(plain.GetRegionCount(), inlined.GetRegionCount());
        probes.push_back(step.address);
        // Looks at the address just used, the slot after it and the four named addresses, which
        // catches a step that changed a neighbour or a different leaf.
        for (uint64_t probe : {step.address, step.address + 16, a, b, c, d})
            ASSERT_EQ(plain.Contains(Address(probe)), inlined.Contains(Address(probe))) << std::hex << probe;
    }
    // Goes over all addresses used once more at the end, to find one that was disturbed by a later
    // step and was not among that step's probes.
    for (uint64_t probe : probes)
        ASSERT_EQ(plain.Contains(Address(probe)), inlined.Contains(Address(probe))) << std::hex << probe;
}

// Six threads increment one counter 20000 times each, so 120000 is the only correct result.
// Everything between taking and releasing the lock touches plain variables, and the lock alone
// keeps them consistent.
TEST(AllocatorLock, KeepsOutEveryOtherThread)
{
    AllocatorLock lock;
    const int kThreads = 6;
    const int kRounds = 20000;
    // Plain counters: a lock that let two threads in would lose increments (and the thread
    // sanitizer would report the race).
    long counter = 0;
    long mirror = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
    {
        threads.emplace_back(
            [&]
            {
                for (int round = 0; round < kRounds; ++round)
                {
                    ScopedAllocatorLock hold(lock);
                    // The increment is split into a read and two writes, so a second thread let in
                    // between them would store a stale value and its increment or this one would
                    // be lost.
                    long value = counter;
                    mirror = value + 1;
                    counter = mirror;
                }
            });
    }
    for (std::thread& thread : threads)
        thread.join();
    // The threads are joined before this read, so the counters can be read here without the lock.
    EXPECT_EQ(long(kThreads) * kRounds, counter);
    EXPECT_EQ(counter, mirror);
}

// An address must be non-null and a multiple of 16 to be recorded: 0x1008 is 8 past such a
// multiple and is refused. Removing something that was never added returns false.
TEST(AddressTable, RefusesWhatItCannotRecord)
{
    AddressTable table;
    EXPECT_FALSE(table.Add(nullptr));
    EXPECT_FALSE(table.Add(Address(0x1008)));
    EXPECT_FALSE(table.Contains(Address(0x1008)));
    EXPECT_FALSE(table.Remove(Address(0x1000)));

    ASSERT_TRUE(table.Add(Address(0x1000)));
    // Adding a recorded address again succeeds but changes nothing. The count stays at 1 and a
    // single removal is enough to make it disappear.
    ASSERT_TRUE(table.Add(Address(0x1000)));
    EXPECT_EQ(1u, table.GetAddressCount());
    EXPECT_FALSE(table.Contains(Address(0x1008)));
    EXPECT_TRUE(table.Remove(Address(0x1000)));
    EXPECT_FALSE(table.Remove(Address(0x1000)));
    EXPECT_EQ(table.GetSpareBytes(), table.GetNodeBytes());
}

// Pins down the layout in memory: the gap, then an 8-byte header, then the data. The gap is
// whatever brings the data to its alignment, so it depends on where the platform block starts.
TEST_F(ScriptedDefaultAllocator, GapAndHeaderFollowThePlatformBlock)
{
    struct Row
    {
        size_t platformOffset; // platform block address modulo 64
        size_t alignment;
        size_t expectedGap;
    };
    // The expected gap is the distance from platformOffset + 8 up to the next multiple of the
    // alignment. Offset 16 with alignment 64: 16 + 8 = 24, and 64 - 24 = 40. Offset 56 with
    // alignment 64: 56 + 8 = 64, so there is no gap.
    const Row rows[] = {
        {0, 16, 8}, {8, 16, 0}, {0, 32, 24}, {8, 32, 16}, {16, 64, 40}, {56, 64, 0}, {24, 64, 32},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(testing::Message() << "offset " << row.platformOffset << " alignment " << row.alignment);
        ScriptedLowLevel::s_Offset = row.platformOffset;
        const size_t size = 40;
        uint8_t* block = static_cast<uint8_t*>(m_Allocator.Allocate(size, row.alignment));
        ASSERT_NE(nullptr, block);
        EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(block) % row.alignment);

        // Walks back over the header and the expected gap. Landing on the scripted offset shows
        // that the gap has the expected length modulo 64.
        uint8_t* platform = block - 8 - row.expectedGap;
        EXPECT_EQ(row.platformOffset, reinterpret_cast<uintptr_t>(platform) % 64);
        uint64_t header;
        std::memcpy(&header, block - 8, sizeof(header));
        // The header holds the size shifted up by one bit, with the lowest bit telling whether a
        // gap lies in front. For 40 bytes that is 81 with a gap and 80 without.
        EXPECT_EQ(size * 2 + (row.expectedGap != 0 ? 1 : 0), header);
        if (row.expectedGap != 0)
        {
            uint32_t gapLength;
            // The last 4 bytes of the gap hold its length, right before the header, so the
            // platform block can be found from the data pointer.
            std::memcpy(&gapLength, block - 12, sizeof(gapLength));
            EXPECT_EQ(row.expectedGap, gapLength);
            // Stops 4 bytes short of the gap's end, where the length is stored. For a gap of 8,
            // bytes 0 to 3 are filler and bytes 4 to 7 are the length.
            for (size_t i = 0; i + 4 < row.expectedGap; ++i)
                EXPECT_EQ(0xAA, platform[i]) << "gap byte " << i;
        }
        EXPECT_EQ(size, m_Allocator.GetBlockSize(block));
        FillPattern(block, size, 3);
        m_Allocator.Deallocate(block);
    }
    EXPECT_EQ(0u, m_Allocator.GetAllocationCount());
}

// Changes the platform offset between Allocate and Reallocate, so the data sits at a different
// distance from the start of its platform block afterwards. In the first row that distance goes
// from 8 + 8 = 16 bytes to 0 + 8 = 8.
TEST_F(ScriptedDefaultAllocator, ReallocateMovesTheDataBehindTheNewGap)
{
    struct Row
    {
        size_t fromOffset, toOffset, alignment, oldSize, newSize;
    };
    const Row rows[] = {
        {0, 8, 16, 100, 200},  // gap 8 -> gap 0
        {8, 0, 16, 100, 300},  // gap 0 -> gap 8
        {16, 56, 64, 80, 40},  // gap 40 -> gap 0, shrinking
        {56, 16, 64, 80, 160}, // gap 0 -> gap 40
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(testing::Message() << "from " << row.fromOffset << " to " << row.toOffset);
        ScriptedLowLevel::s_Offset = row.fromOffset;
        void* block = m_Allocator.Allocate(row.oldSize, row.alignment);
        ASSERT_NE(nullptr, block);
        FillPattern(block, row.oldSize, 11);

        ScriptedLowLevel::s_Offset = row.toOffset;
        void* moved = m_Allocator.Reallocate(block, row.newSize, row.alignment);
        ASSERT_NE(nullptr, moved);
        EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(moved) % row.alignment);
        // Only the bytes both sizes have in common are defined: in the row that shrinks from 80 to
        // 40, the first 40 are compared.
        EXPECT_TRUE(HasPattern(moved, std::min(row.oldSize, row.newSize), 11));
        EXPECT_EQ(row.newSize, m_Allocator.GetBlockSize(moved));
        EXPECT_TRUE(m_Allocator.Contains(moved));
        if (moved != block)
        {
            EXPECT_FALSE(m_Allocator.Contains(block));
        }
        // Each row frees its block before the next begins, so the total is exactly the new size. A
        // reallocation that left the old size counted would show here.
        EXPECT_EQ(row.newSize, m_Allocator.GetAllocatedBytes());
        m_Allocator.Deallocate(moved);
    }
}

// A refused reallocation returns null and the caller keeps the old block, with its address still
// owned, its contents intact and the statistics as they were.
TEST_F(ScriptedDefaultAllocator, ReallocateThatTheHeapRefusesKeepsTheOldBlock)
{
    void* block = m_Allocator.Allocate(64, 16);
    ASSERT_NE(nullptr, block);
    FillPattern(block, 64, 5);
    const size_t allocated = m_Allocator.GetAllocatedBytes();

    ScriptedLowLevel::s_Fail = true;
    EXPECT_EQ(nullptr, m_Allocator.Reallocate(block, 4096, 16));
    EXPECT_EQ(nullptr, m_Allocator.Allocate(16, 16));
    ScriptedLowLevel::s_Fail = false;

    EXPECT_TRUE(m_Allocator.Contains(block));
    EXPECT_TRUE(HasPattern(block, 64, 5));
    EXPECT_EQ(allocated, m_Allocator.GetAllocatedBytes());
    EXPECT_EQ(1u, m_Allocator.GetAllocationCount());
    m_Allocator.Deallocate(block);
    EXPECT_EQ(0u, m_Allocator.GetAllocationCount());
}

// Three blocks of 1, 40 and 1000 bytes give a total of 1041, and 23 more bytes per block are
// reserved: 1041 + 69 = 1110.
TEST_F(ScriptedDefaultAllocator, OwnershipIsExactAndStatisticsReturnToZero)
{
    const size_t sizes[] = {1, 40, 1000};
    void* blocks[3];
    size_t total = 0;
    for (int i = 0; i < 3; ++i)
    {
        blocks[i] = m_Allocator.Allocate(sizes[i], 16);
        ASSERT_NE(nullptr, blocks[i]);
        total += sizes[i];
    }
    EXPECT_EQ(total, m_Allocator.GetAllocatedBytes());
    EXPECT_EQ(3u, m_Allocator.GetAllocationCount());
    EXPECT_EQ(total + 3 * 23, m_Allocator.GetReservedBytes());
    // Per-block bookkeeping plus the address table's nodes.
    EXPECT_GT(m_Allocator.GetOverheadBytes(), 3u * 23);

    // Aligned to 16 on purpose: the table refuses unaligned addresses outright, so only an aligned
    // one shows that ownership is really looked up.
    alignas(16) uint8_t foreign[64] = {};
    for (void* block : blocks)
    {
        EXPECT_TRUE(m_Allocator.Contains(block));
        EXPECT_FALSE(m_Allocator.Contains(static_cast<uint8_t*>(block) + 16)) << "inside a block is not its start";
        EXPECT_FALSE(m_Allocator.Contains(static_cast<uint8_t*>(block) + 8));
    }
    EXPECT_FALSE(m_Allocator.Contains(foreign));
    EXPECT_FALSE(m_Allocator.Contains(nullptr));

    {
        ConsoleCapture capture;
        EXPECT_FALSE(m_Allocator.TryDeallocate(foreign));
        // A block that is not owned is reported and otherwise ignored by Deallocate, while
        // TryDeallocate tells the caller by returning false. The count of 3 below confirms that
        // neither touched the statistics.
        m_Allocator.Deallocate(foreign);
        EXPECT_TRUE(capture.Contains("TEST_DEFAULT: freeing a block it does not own"));
        EXPECT_EQ(nullptr, m_Allocator.Reallocate(foreign, 128, 16));
        EXPECT_TRUE(capture.Contains("reallocating a block it does not own"));
    }
    EXPECT_EQ(3u, m_Allocator.GetAllocationCount());

    for (void* block : blocks)
    {
        EXPECT_TRUE(m_Allocator.TryDeallocate(block));
        EXPECT_FALSE(m_Allocator.Contains(block));
    }
    EXPECT_EQ(0u, m_Allocator.GetAllocatedBytes());
    EXPECT_EQ(0u, m_Allocator.GetReservedBytes());
    EXPECT_LE(m_Allocator.GetOverheadBytes(), AddressTable::kMaxSpareBytes) << "only the table's spare nodes remain";
    // The peak stays at 1041 after everything has been freed. All three blocks were live together,
    // and the refused 128-byte reallocation must not have raised it.
    EXPECT_EQ(total, m_Allocator.GetPeakAllocatedBytes());
}

// Each thread keeps its blocks in an array of its own, so the allocator's internals are the only
// thing shared. Problems are counted in an atomic and checked once after the threads are joined.
TEST(VirelDefaultAllocator, ThreadsShareOneAllocator)
{
    VirelDefaultAllocator<LowLevelAllocator> allocator("TEST_SHARED");
    const int kThreads = 4;
    const int kRounds = 2000;
    std::atomic<int> faults{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
    {
        threads.emplace_back(
            [&allocator, &faults, t]
            {
                void* live[16] = {};
                for (int round = 0; round < kRounds; ++round)
                {
                    // Since 7 and 16 have no common factor, 16 consecutive rounds visit each slot
                    // once; thread 0 goes 0, 7, 14, 5 and so on. A block therefore lives for 16
                    // rounds before it is checked and freed.
                    int slot = (round * 7 + t) % 16;
                    if (live[slot] != nullptr)
                    {
                        // Only 24 bytes are filled and compared because that is the smallest size
                        // used; sizes run from 24 to 523.
                        if (!allocator.Contains(live[slot]) || !HasPattern(live[slot], 24, uint8_t(slot)))
                            faults.fetch_add(1);
                        allocator.Deallocate(live[slot]);
                    }
                    size_t size = 24 + size_t((round * 13) % 500);
                    live[slot] = allocator.Allocate(size, round % 3 == 0 ? 64 : 16);
                    if (live[slot] == nullptr)
                    {
                        faults.fetch_add(1);
                        continue;
                    }
                    FillPattern(live[slot], 24, uint8_t(slot));
                }
                for (void* block : live)
                    allocator.Deallocate(block);
            });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(0, faults.load());
    EXPECT_EQ(0u, allocator.GetAllocationCount());
    EXPECT_EQ(0u, allocator.GetAllocatedBytes());
    EXPECT_LE(allocator.GetRegionCount(), 1u) << "no more than the kept leaf's region";
}

// Runs the body on a thread of its own, whose block cache starts empty and ends with it.
template <class Body> void OnFreshThread(Body body)
{
    // Joining before the return lets the body capture the caller's locals by reference. It also
    // means that the thread's exit destructors have finished by the time the caller goes on.
    std::thread thread(body);
    thread.join();
}

TEST(ThreadBlockCache, SmallBlocksAreReusedOnTheFreeingThreadAndCountedOnlyWhileHandedOut)
{
    OnFreshThread(
        []
        {
            VirelDefaultAllocator<LowLevelAllocator> allocator("TEST_CACHED");
            struct Case
            {
                size_t size;
                size_t alignment;
                size_t sameClassSize; // another size of the block's class, which reuses it
                bool kept;            // whether its free keeps it in the thread's cache
            };
            // Classes are 16 bytes wide: 17 and 32 share one, as do 200 and 193, and 0 goes with 1
            // to 16. The largest kept size is 256, so 257 is already outside. A block made with
            // alignment 64 is kept as well and serves a later request of alignment 16.
            const Case cases[] = {
                {0, 16, 16, true},     {1, 8, 9, true},      {16, 16, 1, true},
                {17, 16, 32, true},    {200, 16, 193, true}, {256, 16, 241, true},
                {257, 16, 257, false}, {100, 64, 100, true}, {4096, 16, 4096, false},
            };
            for (const Case& c : cases)
            {
                SCOPED_TRACE(testing::Message() << c.size << " bytes at " << c.alignment);
                ASSERT_EQ(0u, ThreadBlockCache::GetCachedBlockCount());
                void* block = allocator.Allocate(c.size, c.alignment);
                ASSERT_NE(nullptr, block);
                EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(block) % c.alignment);
                FillPattern(block, c.size, 3);
                EXPECT_EQ(c.size, allocator.GetAllocatedBytes());
                allocator.Deallocate(block);
                // A cached block still occupies platform memory, but for the allocator it no
                // longer exists: it is not owned, not counted and not reserved.
                EXPECT_FALSE(allocator.Contains(block)) << "a kept block is free";
                EXPECT_EQ(0u, allocator.GetAllocationCount());
                EXPECT_EQ(0u, allocator.GetAllocatedBytes());
                EXPECT_EQ(0u, allocator.GetReservedBytes());
                EXPECT_EQ(c.kept ? 1u : 0u, ThreadBlockCache::GetCachedBlockCount());

                void* again = allocator.Allocate(c.sameClassSize, 16);
                ASSERT_NE(nullptr, again);
                EXPECT_EQ(0u, ThreadBlockCache::GetCachedBlockCount()) << "a kept block serves its class";
                // The whole of the size is writable (the address sanitizer checks a reused block).
                FillPattern(again, c.sameClassSize, 5);
                EXPECT_TRUE(HasPattern(again, c.sameClassSize, 5));
                EXPECT_TRUE(allocator.Contains(again));
                // The size reported is the new request, not the one the block was first made for.
                // A block freed at 17 bytes and reused for 32 must answer 32.
                EXPECT_EQ(c.sameClassSize, allocator.GetBlockSize(again));
                EXPECT_EQ(1u, allocator.GetAllocationCount());
                EXPECT_EQ(c.sameClassSize, allocator.GetAllocatedBytes());
                allocator.Deallocate(again);
                // Freeing the second block may put it in the cache again, and the next case begins
                // by expecting an empty one.
                ThreadBlockCache::Flush();
            }

            // A block of another class is not served from a list, and each list is bounded.
            void* small = allocator.Allocate(24, 16);
            allocator.Deallocate(small);
            void* larger = allocator.Allocate(40, 16);
            EXPECT_EQ(1u, ThreadBlockCache::GetCachedBlockCount());
            allocator.Deallocate(larger);
            ThreadBlockCache::Flush();
            std::vector<void*> many;
            // All the blocks are live at the same time, so freeing them offers five more than one
            // list takes. Those five are not kept, yet the allocator counts every block as freed.
            for (int i = 0; i < ThreadBlockCache::kBlocksPerClass + 5; ++i)
                many.push_back(allocator.Allocate(24, 16));
            for (void* block : many)
                allocator.Deallocate(block);
            EXPECT_EQ(size_t(ThreadBlockCache::kBlocksPerClass), ThreadBlockCache::GetCachedBlockCount());
            EXPECT_EQ(0u, allocator.GetAllocationCount());

            // A reallocation into a small size makes the block fit its class, so its free keeps it.
            void* grown = allocator.Allocate(1000, 16);
            FillPattern(grown, 1000, 9);
            void* shrunk = allocator.Reallocate(grown, 20, 16);
            ASSERT_NE(nullptr, shrunk);
            EXPECT_TRUE(HasPattern(shrunk, 20, 9));
            // Empties the cache of the blocks left by the loop above, so the single cached block
            // counted next can only be the shrunk one.
            ThreadBlockCache::Flush();
            allocator.Deallocate(shrunk);
            EXPECT_EQ(1u, ThreadBlockCache::GetCachedBlockCount());
            // 32 is the top of the class that the 20-byte block belongs to. Filling all 32 bytes
            // shows that the reallocation left room for the whole class and not just for 20 bytes.
            void* reused = allocator.Allocate(32, 16);
            FillPattern(reused, 32, 1);
            allocator.Deallocate(reused);
            ThreadBlockCache::Flush();
            EXPECT_EQ(0u, ThreadBlockCache::GetCachedBlockCount());
            EXPECT_EQ(0u, allocator.GetAllocationCount());
        });
}

// Frees its block from a thread-exit destructor that runs after the thread's cache is gone.
struct FreedAtThreadEnd
{
    VirelDefaultAllocator<LowLevelAllocator>* allocator = nullptr;
    void* block = nullptr;
    std::atomic<size_t>* cachedAfterFree = nullptr;
    ~FreedAtThreadEnd()
    {
        // The members are set by the test after construction; an object that was never given an
        // allocator has nothing to free.
        if (allocator == nullptr)
            return;
        allocator->Deallocate(block);
        // Stores the count through a pointer to the test's atomic, which outlives the thread
        // because the test joins it.
        cachedAfterFree->store(ThreadBlockCache::GetCachedBlockCount());
    }
};

// One thread allocates ten blocks and ends without freeing them. A second thread frees them, gets
// the same ten back from its cache, frees them again and leaves them cached when it ends.
TEST(ThreadBlockCache, BlocksMoveBetweenThreadsAndGoBackWhenTheThreadEnds)
{
    VirelDefaultAllocator<LowLevelAllocator> allocator("TEST_CACHED");
    const int kBlocks = 10;
    std::vector<void*> made(kBlocks);
    OnFreshThread(
        [&]
        {
            for (void*& block : made)
            {
                block = allocator.Allocate(48, 16);
                FillPattern(block, 48, 7);
            }
        });
    EXPECT_EQ(uint32_t(kBlocks), allocator.GetAllocationCount());

    std::vector<void*> reused;
    const size_t releasedBefore = ThreadBlockCache::GetBlocksReleasedAtThreadEnd();
    // Starts at the largest value, so the check for 0 also fails if the late destructor never ran.
    std::atomic<size_t> cachedAfterLateFree{~size_t(0)};
    OnFreshThread(
        [&]
        {
            // Made first, so destroyed after the cache's own release at the thread's end.
            static thread_local FreedAtThreadEnd late;
            late.allocator = &allocator;
            // 64 bytes fall outside the class 33 to 48 used by the other blocks, so this one does
            // not mix with them. It accounts for the extra block and the extra 64 bytes in the
            // totals below.
            late.block = allocator.Allocate(64, 16);
            late.cachedAfterFree = &cachedAfterLateFree;

            for (void* block : made)
            {
                EXPECT_TRUE(HasPattern(block, 48, 7));
                allocator.Deallocate(block);
            }
            EXPECT_EQ(size_t(kBlocks), ThreadBlockCache::GetCachedBlockCount()) << "freed here, kept here";
            EXPECT_EQ(1u, allocator.GetAllocationCount());
            // 48 and 40 bytes share a class, so ten requests use up exactly the ten cached blocks.
            // The allocator then counts 10 * 40 + 64 = 464 bytes, by the new sizes and not the old
            // ones.
            for (int i = 0; i < kBlocks; ++i)
                reused.push_back(allocator.Allocate(40, 16));
            EXPECT_EQ(0u, ThreadBlockCache::GetCachedBlockCount());
            EXPECT_EQ(uint32_t(kBlocks + 1), allocator.GetAllocationCount());
            EXPECT_EQ(size_t(kBlocks * 40 + 64), allocator.GetAllocatedBytes());
            for (void* block : reused)
                allocator.Deallocate(block);
        });
    // Sorting both lists compares them as sets, so the test does not depend on the order in which
    // the cache hands blocks back.
    std::vector<void*> sortedMade = made;
    std::sort(sortedMade.begin(), sortedMade.end());
    std::sort(reused.begin(), reused.end());
    EXPECT_EQ(sortedMade, reused) << "the other thread's blocks served the freeing thread";
    // Other threads of the process may end meanwhile and add theirs.
    EXPECT_GE(ThreadBlockCache::GetBlocksReleasedAtThreadEnd() - releasedBefore, size_t(kBlocks));
    EXPECT_EQ(0u, cachedAfterLateFree.load()) << "a free after the cache's release goes to the platform heap";
    EXPECT_EQ(0u, allocator.GetAllocationCount());
    EXPECT_EQ(0u, allocator.GetAllocatedBytes());
}

// The foreign block comes from the platform heap and looks like any ordinary allocation, so being
// a valid heap pointer is not enough: the allocator must know which blocks it handed out itself.
TEST(IphoneNewLabelAllocator, OwnsExactlyTheBlocksItHandedOut)
{
    IphoneNewLabelAllocator allocator("TEST_NEW");
    void* own = allocator.Allocate(100, 16);
    ASSERT_NE(nullptr, own);
    void* foreign = std::malloc(100);
    ASSERT_NE(nullptr, foreign);
    alignas(16) uint8_t onStack[32];

    EXPECT_TRUE(allocator.Contains(own));
    EXPECT_FALSE(allocator.Contains(foreign)) << "a platform block of someone else";
    EXPECT_FALSE(allocator.Contains(static_cast<uint8_t*>(own) + 16));
    EXPECT_FALSE(allocator.Contains(onStack));
    EXPECT_FALSE(allocator.Contains(nullptr));
    // At least 100 and not exactly 100, because the reported size may be larger than the request.
    // For a block that is not owned the answer is 0.
    EXPECT_GE(allocator.GetBlockSize(own), 100u);
    EXPECT_EQ(0u, allocator.GetBlockSize(foreign));

    {
        ConsoleCapture capture;
        EXPECT_FALSE(allocator.TryDeallocate(foreign));
        allocator.Deallocate(onStack);
        EXPECT_TRUE(capture.Contains("TEST_NEW: freeing a block it does not own"));
        EXPECT_EQ(nullptr, allocator.Reallocate(foreign, 200, 16));
    }
    // Still ours to free: the allocator never handed it to the platform.
    std::memset(foreign, 1, 100);
    std::free(foreign);

    allocator.Deallocate(own);
    EXPECT_FALSE(allocator.Contains(own));
    EXPECT_EQ(0u, allocator.GetAllocationCount());
    EXPECT_EQ(0u, allocator.GetAllocatedBytes());
    EXPECT_LE(allocator.GetOverheadBytes(), AddressTable::kMaxSpareBytes);
}

// Takes a block from 48 to 5000 to 20 bytes at each alignment. The alignment is passed on each
// call and has to hold for the grown block too, up to a whole 4096.
TEST(IphoneNewLabelAllocator, KeepsAlignmentAndDataAcrossReallocate)
{
    IphoneNewLabelAllocator allocator("TEST_NEW");
    const size_t alignments[] = {16, 64, 4096};
    for (size_t alignment : alignments)
    {
        SCOPED_TRACE(alignment);
        void* block = allocator.Allocate(48, alignment);
        ASSERT_NE(nullptr, block);
        EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(block) % alignment);
        FillPattern(block, 48, 9);

        void* grown = allocator.Reallocate(block, 5000, alignment);
        ASSERT_NE(nullptr, grown);
        EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(grown) % alignment);
        EXPECT_TRUE(HasPattern(grown, 48, 9));
        EXPECT_TRUE(allocator.Contains(grown));
        EXPECT_GE(allocator.GetBlockSize(grown), 5000u);

        void* shrunk = allocator.Reallocate(grown, 20, alignment);
        ASSERT_NE(nullptr, shrunk);
        EXPECT_TRUE(HasPattern(shrunk, 20, 9));
        // Reallocating to 0 acts as a free: it returns null, and the count of 0 after it shows
        // that the block is gone. Null is therefore not a sign of failure for this size.
        EXPECT_EQ(nullptr, allocator.Reallocate(shrunk, 0, alignment));
        EXPECT_EQ(0u, allocator.GetAllocationCount());
    }
}

// Mode 0 leaves the page after the block open, mode 1 makes it read-only and mode 2 closes it to
// reads and writes. Each row has its own allocator, with the mode set before the first block is
// made.
TEST(DebugAllocator, GuardPageFollowsTheBlockInEveryMode)
{
    struct Row
    {
        int mode;
        bool guardReadable, guardWritable;
    };
    const Row rows[] = {{0, true, true}, {1, true, false}, {2, false, false}};
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.mode);
        DebugAllocator allocator("TEST_DEBUG");
        allocator.SetGuardMode(row.mode);
        // A multiple of the alignment, so the block can start aligned and still end exactly on a
        // page boundary.
        const size_t size = 64;
        uint8_t* block = static_cast<uint8_t*>(allocator.Allocate(size, 16));
        ASSERT_NE(nullptr, block);
        std::memset(block, 0x3C, size);
        uint8_t* pastTheEnd = block + size;
        EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(pastTheEnd) % allocator.GetPageSize())
            << "the block ends where the guard page starts";
        // The last byte of the block must stay writable in each mode, so the protection starts at
        // the very next byte. The probe replaces that byte's 0x3C.
        EXPECT_TRUE(IsWritable(block + size - 1));
        EXPECT_EQ(row.guardReadable, IsReadable(pastTheEnd));
        EXPECT_EQ(row.guardWritable, IsWritable(pastTheEnd));
        allocator.Deallocate(block);
        EXPECT_FALSE(IsReadable(block)) << "a freed block is unmapped";
    }
}

// Checks that a block is found, measured and unmapped correctly however far its data lies from the
// start of the mapping.
TEST(DebugAllocator, LargeAlignmentsAreRecordedAndReleasedExactly)
{
    DebugAllocator allocator("TEST_DEBUG");
    // 1 MB alignment puts the data far more than 64 KB into its mapping.
    const size_t alignments[] = {16, 256, 4096, 1u << 20};
    for (size_t alignment : alignments)
    {
        SCOPED_TRACE(alignment);
        const size_t size = 3000;
        uint8_t* block = static_cast<uint8_t*>(allocator.Allocate(size, alignment));
        ASSERT_NE(nullptr, block);
        EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(block) % alignment);
        EXPECT_TRUE(allocator.Contains(block));
        EXPECT_EQ(size, allocator.GetBlockSize(block));
        std::memset(block, 0x11, size);
        // The mapping has to cover the data plus the alignment; with 1 MB that is at least 3000 +
        // 1048576 = 1051576 bytes.
        EXPECT_GE(allocator.GetReservedBytes(), size + alignment);

        // Worked out before the free, while the allocator can still report the block's size.
        uint8_t* mappingStart = block - allocator.GetBlockSize(block); // somewhere inside the mapping
        allocator.Deallocate(block);
        EXPECT_EQ(0u, allocator.GetReservedBytes());
        EXPECT_EQ(0u, allocator.GetAllocatedBytes());
        // Probes the data, an address 3000 bytes before it and the place of the header, so a
        // release that started only at the data's own page would be caught.
        EXPECT_FALSE(IsReadable(block));
        EXPECT_FALSE(IsReadable(mappingStart));
        EXPECT_FALSE(IsReadable(block - sizeof(DebugAllocator::Header)));
    }
}

TEST(DebugAllocator, MisuseIsReportedAndLeftAlone)
{
    DebugAllocator allocator("TEST_DEBUG");
    void* block = allocator.Allocate(128, 16);
    ASSERT_NE(nullptr, block);
    // Made before the first block is freed, so its mapping cannot take over that address and turn
    // the second free below into a valid one.
    void* other = allocator.Allocate(128, 16);
    ASSERT_NE(nullptr, other);
    alignas(16) uint8_t onStack[64] = {};
    void* platformBlock = std::malloc(64);

    ConsoleCapture capture;
    allocator.Deallocate(block);
    // The capture gathers text across the whole rest of the test, so this has to be checked before
    // the second free adds its message.
    EXPECT_FALSE(capture.Contains("freed twice"));
    allocator.Deallocate(block);
    EXPECT_TRUE(capture.Contains("TEST_DEBUG: freeing")) << capture.Text();
    EXPECT_TRUE(capture.Contains("freed twice"));
    EXPECT_FALSE(allocator.TryDeallocate(block));
    EXPECT_EQ(nullptr, allocator.Reallocate(block, 256, 16));

    EXPECT_FALSE(allocator.Contains(onStack));
    EXPECT_FALSE(allocator.Contains(platformBlock));
    EXPECT_FALSE(allocator.TryDeallocate(platformBlock));
    std::free(platformBlock);

    // An underrun that reaches the header: the block is reported and stays mapped.
    std::memset(static_cast<uint8_t*>(other) - 8, 0, 8);
    allocator.Deallocate(other);
    EXPECT_TRUE(capture.Contains("was overwritten"));
    EXPECT_TRUE(IsReadable(other));
    EXPECT_FALSE(allocator.Contains(other));
}

// The alignment may change from one call to the next, here 16, 64 and 16 again. Growing carries
// over all 100 old bytes and unmaps the old block; shrinking keeps the first 10.
TEST(DebugAllocator, ReallocateCopiesIntoAFreshMapping)
{
    DebugAllocator allocator("TEST_DEBUG");
    void* block = allocator.Allocate(100, 16);
    ASSERT_NE(nullptr, block);
    FillPattern(block, 100, 21);
    void* grown = allocator.Reallocate(block, 10000, 64);
    ASSERT_NE(nullptr, grown);
    EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(grown) % 64);
    EXPECT_TRUE(HasPattern(grown, 100, 21));
    EXPECT_FALSE(IsReadable(block));
    void* shrunk = allocator.Reallocate(grown, 10, 16);
    ASSERT_NE(nullptr, shrunk);
    EXPECT_TRUE(HasPattern(shrunk, 10, 21));
    allocator.Deallocate(shrunk);
    EXPECT_EQ(0u, allocator.GetAllocationCount());
}

TEST(DebugAllocator, GuardModeFromTheOptionValue)
{
    struct Row
    {
        const char* value;
        int mode;
    };
    // Only 0 and 1 weaken the default of 2; a null, empty or unknown value falls back to 2. The
    // first character decides, so "10" gives 1.
    const Row rows[] = {{nullptr, 2}, {"", 2}, {"0", 0}, {"1", 1}, {"2", 2}, {"x", 2}, {"10", 1}};
    for (const Row& row : rows)
        EXPECT_EQ(row.mode, DebugAllocator::GuardModeFromOption(row.value)) << (row.value ? row.value : "(none)");
}
