/*
 * Hands out short-lived memory by bumping a byte counter in the current block, and puts a 16-byte
 * header before each pointer so that later calls can check it. When a block is full, SwitchBlock
 * moves to an idle block or adds one; with none to be had, requests take TempOverflow memory and
 * their pointers go into a hash set. Freeing marks the header and drops the block's user count,
 * and a block with no users can start over from byte zero. m_Mutex covers block switches and the
 * set, while the bump uses atomics alone.
 */
#include "Runtime/Core/Allocator/ThreadsafeLinearAllocator.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Allocator/LowLevelAllocator.h"
#include "Runtime/Core/Allocator/MemoryManager.h"
#include "Runtime/Core/Log/LogAssert.h"

#include <cstring>
#include <new>

namespace
{
constexpr size_t kHeaderSize = 16;
constexpr int kMaxBlockCount = 256; // the header keeps the block index in 8 bits
constexpr int kMinBlockSize = 256;
// The distance field has 23 bits; it is at most alignment + 15.
constexpr size_t kMaxAlignment = size_t(1) << 22;

constexpr uint64_t kLiveMarker = 0xA11C0DEu;
constexpr uint64_t kFreedMarker = 0xF4EED00u;
constexpr uint64_t kOverflowBit = uint64_t(1) << 8;

uint64_t GetBlockIndex(uint64_t info)
{
    return info & 0xFF;
}
uint64_t GetDistance(uint64_t info)
{
    return (info >> 9) & 0x7FFFFF;
}
uint64_t GetMarker(uint64_t info)
{
    return (info >> 32) & 0xFFFFFFF;
}
int GetFrame(uint64_t info)
{
    return static_cast<int>(info >> 60);
}

// An overflow allocation has no block, so its index bits stay 0 and bit 8 tells it from block 0.
// Allocate limits the alignment so that the distance fits its 23 bits.
uint64_t MakeInfo(int blockIndex, bool overflow, size_t distance, int frame)
{
    return (overflow ? kOverflowBit : uint64_t(blockIndex) & 0xFF) | (uint64_t(distance) << 9) | (kLiveMarker << 32) |
           (uint64_t(frame) << 60);
}

// Rounds up to a multiple of 16, not to a power of two: 0 and 8 give 16, 24 gives 32 and 40 gives
// 48. Code that aligns to the result must therefore divide rather than mask.
size_t NormalizeAlignment(size_t alignment)
{
    return ((alignment == 0 ? 0 : alignment - 1) | 15) + 1;
}

constexpr uintptr_t kEmptySlot = 0;
constexpr uintptr_t kRemovedSlot = 1; // user pointers are 16-aligned, so never 1

size_t HashPointer(uintptr_t key, size_t capacity)
{
    return static_cast<size_t>(((key >> 4) * 0x9E3779B97F4A7C15ull) >> 20) & (capacity - 1);
}
} // namespace

// Probes linearly and returns the slot that holds the key or, failing that, the first empty slot;
// removed slots are stepped over because the key may lie behind them. The loop ends only if the
// key or an empty slot exists, which Insert's load limit provides, and the capacity must not be 0.
size_t ThreadsafeLinearAllocator::OverflowSet::Find(uintptr_t key) const
{
    for (size_t i = HashPointer(key, capacity);; i = (i + 1) & (capacity - 1))
    {
        if (slots[i] == key || slots[i] == kEmptySlot)
            return i;
    }
}

// Rebuilds the table without its removed slots and enlarges it only if the live keys plus one
// would fill more than half. At capacity 64 with 48 slots used, 10 live keys stay at 64, while 48
// live keys move to 128. On failure the old table is left as it was.
bool ThreadsafeLinearAllocator::OverflowSet::Grow()
{
    size_t live = 0;
    for (size_t i = 0; i < capacity; ++i)
        live += slots[i] > kRemovedSlot ? 1 : 0;
    size_t newCapacity = capacity == 0 ? 64 : capacity;
    while ((live + 1) * 2 > newCapacity)
        newCapacity *= 2;
    uintptr_t* newSlots = static_cast<uintptr_t*>(LowLevelCallocate(newCapacity, sizeof(uintptr_t)));
    if (newSlots == nullptr)
        return false;
    uintptr_t* oldSlots = slots;
    size_t oldCapacity = capacity;
    slots = newSlots;
    capacity = newCapacity;
    used = live;
    for (size_t i = 0; i < oldCapacity; ++i)
        if (oldSlots[i] > kRemovedSlot)
            slots[Find(oldSlots[i])] = oldSlots[i];
    LowLevelAllocator::Free(oldSlots);
    return true;
}

bool ThreadsafeLinearAllocator::OverflowSet::Insert(uintptr_t key)
{
    // Removed slots count as used, so at least a quarter of the table stays empty and Find can
    // stop. A capacity of 0 also lands here and gets its first 64 slots.
    if ((used + 1) * 4 > capacity * 3 && !Grow())
        return false;
    size_t i = Find(key);
    if (slots[i] == kEmptySlot)
        ++used;
    slots[i] = key;
    return true;
}

bool ThreadsafeLinearAllocator::OverflowSet::Remove(uintptr_t key)
{
    if (capacity == 0)
        return false;
    size_t i = Find(key);
    if (slots[i] != key)
        return false;
    // Emptying the slot instead would cut the probe chain and hide keys stored beyond it. The used
    // count stays, because the slot still lengthens probes until Grow drops it.
    slots[i] = kRemovedSlot;
    return true;
}

bool ThreadsafeLinearAllocator::OverflowSet::Has(uintptr_t key) const
{
    return capacity != 0 && slots[Find(key)] == key;
}

ThreadsafeLinearAllocator::ThreadsafeLinearAllocator(int blockSize, int maxBlocks, const char* name)
    : BaseAllocator(name), m_Blocks(nullptr), m_CurrentBlock(-1), m_BlockCount(0), m_OverflowCount(0),
      m_BlockSize(blockSize), m_MaxBlocks(maxBlocks), m_FrameIndex(0), m_FrameAllocations{}
{
    if (m_MaxBlocks > kMaxBlockCount)
    {
        ErrorStringMsg("ThreadsafeLinearAllocator '%s': at most %d blocks are supported, not %d", name, kMaxBlockCount,
                       maxBlocks);
        m_MaxBlocks = kMaxBlockCount;
    }
    if (m_BlockSize < kMinBlockSize || m_MaxBlocks < 1)
    {
        ErrorStringMsg("ThreadsafeLinearAllocator '%s': invalid block size %d or block count %d; every request "
                       "goes to TempOverflow",
                       name, blockSize, maxBlocks);
        m_BlockSize = 0;
        m_MaxBlocks = 0;
        return;
    }
    // The array is sized for all blocks at once and never moves, so other threads can index it
    // while SwitchBlock adds a block.
    m_Blocks = static_cast<Block*>(LowLevelCallocate(static_cast<size_t>(m_MaxBlocks), sizeof(Block)));
    if (m_Blocks == nullptr)
    {
        m_MaxBlocks = 0;
        return;
    }
    for (int i = 0; i < m_MaxBlocks; ++i)
        new (&m_Blocks[i]) Block{nullptr, {0}, {0}};
    m_Blocks[0].memory = static_cast<char*>(LowLevelAllocator::Malloc(static_cast<size_t>(m_BlockSize)));
    if (m_Blocks[0].memory != nullptr)
    {
        m_BlockCount.store(1);
        m_CurrentBlock.store(0);
    }
}

ThreadsafeLinearAllocator::~ThreadsafeLinearAllocator()
{
    int count = m_BlockCount.load();
    for (int i = 0; i < count; ++i)
        LowLevelAllocator::Free(m_Blocks[i].memory);
    LowLevelAllocator::Free(m_Blocks);
    LowLevelAllocator::Free(m_OverflowAllocations.slots);
}

int ThreadsafeLinearAllocator::FindBlock(const void* block) const
{
    const char* p = static_cast<const char*>(block);
    // Pairs with the release store in SwitchBlock, so the memory pointer of each block counted
    // here is already visible.
    int count = m_BlockCount.load(std::memory_order_acquire);
    for (int i = 0; i < count; ++i)
    {
        const char* memory = m_Blocks[i].memory;
        if (p >= memory && p < memory + m_BlockSize)
            return i;
    }
    return -1;
}

// Accepts a pointer into a block only if there is room for a header in front and that header
// agrees with the pointer's position: live marker, same block index, and a distance and size that
// stay inside the block. Other pointers must be in the overflow set, and blockIndex becomes -1 for
// them; on failure it is untouched.
ThreadsafeLinearAllocator::Header* ThreadsafeLinearAllocator::FindLiveHeader(const void* block, int* blockIndex,
                                                                             bool removeOverflow) const
{
    const char* p = static_cast<const char*>(block);
    if ((reinterpret_cast<uintptr_t>(p) & 15) != 0)
        return nullptr;
    int index = FindBlock(block);
    if (index >= 0)
    {
        if (p - m_Blocks[index].memory < static_cast<ptrdiff_t>(kHeaderSize))
            return nullptr;
        Header* header = reinterpret_cast<Header*>(const_cast<char*>(p) - kHeaderSize);
        uint64_t info = header->info;
        if (GetMarker(info) != kLiveMarker || (info & kOverflowBit) != 0 || GetFrame(info) > 3 ||
            GetBlockIndex(info) != static_cast<uint64_t>(index) || GetDistance(info) < kHeaderSize ||
            GetDistance(info) > static_cast<uint64_t>(p - m_Blocks[index].memory) ||
            header->size > static_cast<uint64_t>(m_Blocks[index].memory + m_BlockSize - p))
            return nullptr;
        *blockIndex = index;
        return header;
    }
    if (m_OverflowCount.load() <= 0)
        return nullptr;
    bool registered;
    {
        ScopedMutexLock lock(m_Mutex);
        uintptr_t key = reinterpret_cast<uintptr_t>(p);
        registered = removeOverflow ? m_OverflowAllocations.Remove(key) : m_OverflowAllocations.Has(key);
    }
    if (!registered)
        return nullptr;
    *blockIndex = -1;
    return reinterpret_cast<Header*>(const_cast<char*>(p) - kHeaderSize);
}

// Called by a thread whose bump on failedBlock did not fit, after it gave up its user count; the
// caller then reads m_CurrentBlock again. Takes an idle block, which can be failedBlock itself,
// else a new one, else sets -1 so that requests overflow.
void ThreadsafeLinearAllocator::SwitchBlock(int failedBlock)
{
    ScopedMutexLock lock(m_Mutex);
    if (m_CurrentBlock.load() != failedBlock)
        return; // another thread already moved on
    int count = m_BlockCount.load();
    for (int i = 0; i < count; ++i)
    {
        if (m_Blocks[i].users.load() == 0)
        {
            m_Blocks[i].used.store(0);
            m_CurrentBlock.store(i);
            return;
        }
    }
    if (count < m_MaxBlocks)
    {
        char* memory = static_cast<char*>(LowLevelAllocator::Malloc(static_cast<size_t>(m_BlockSize)));
        if (memory != nullptr)
        {
            m_Blocks[count].memory = memory;
            m_Blocks[count].used.store(0);
            m_Blocks[count].users.store(0);
            // The memory pointer must be in place before the count rises, since FindBlock reads
            // both without the lock.
            m_BlockCount.store(count + 1, std::memory_order_release);
            m_CurrentBlock.store(count);
            return;
        }
    }
    m_CurrentBlock.store(-1);
}

bool ThreadsafeLinearAllocator::AdoptIdleBlock()
{
    ScopedMutexLock lock(m_Mutex);
    if (m_CurrentBlock.load() >= 0)
        return true;
    int count = m_BlockCount.load();
    for (int i = 0; i < count; ++i)
    {
        if (m_Blocks[i].users.load() == 0)
        {
            m_Blocks[i].used.store(0);
            m_CurrentBlock.store(i);
            return true;
        }
    }
    return false;
}

void* ThreadsafeLinearAllocator::Allocate(size_t size, size_t alignment)
{
    alignment = NormalizeAlignment(alignment);
    if (alignment > kMaxAlignment)
    {
        ErrorStringMsg("ThreadsafeLinearAllocator '%s': alignment %zu is above the supported %zu", m_Name, alignment,
                       kMaxAlignment);
        return nullptr;
    }
    if (size > SIZE_MAX - alignment - kHeaderSize)
        return nullptr;
    // Room for the header and the worst alignment step. For size 40 and alignment 16 it is 71: a
    // region at 0x1005 gives 0x1020 as the result, which ends at 0x1048, within the region's end
    // of 0x104C.
    size_t need = size + alignment + kHeaderSize - 1;

    char* region = nullptr;
    int blockIndex = -1;
    if (need < static_cast<size_t>(m_BlockSize))
    {
        for (;;)
        {
            int index = m_CurrentBlock.load();
            if (index < 0)
                break;
            Block& block = m_Blocks[index];
            // The user count goes up before the bump, so that a thread which looks for an idle
            // block from here on sees this one as taken.
            block.users.fetch_add(1);
            int64_t end = block.used.fetch_add(static_cast<int64_t>(need)) + static_cast<int64_t>(need);
            if (end <= m_BlockSize)
            {
                region = block.memory + (end - static_cast<int64_t>(need));
                blockIndex = index;
                break;
            }
            block.users.fetch_sub(1);
            SwitchBlock(index);
        }
    }

    bool overflow = blockIndex < 0;
    if (overflow)
    {
        region = static_cast<char*>(AllocateWithLabel(need, kDefaultMemoryAlignment, kMemTempOverflow,
                                                      kAllocateOptionMayFail, __FILE__, __LINE__));
        if (region == nullptr)
            return nullptr;
    }

    uintptr_t start = reinterpret_cast<uintptr_t>(region) + kHeaderSize;
    char* result = reinterpret_cast<char*>((start + alignment - 1) / alignment * alignment);
    if (overflow)
    {
        bool registered;
        {
            ScopedMutexLock lock(m_Mutex);
            // The pointer must be in the set before the caller gets it, or its free would be
            // rejected as invalid.
            registered = m_OverflowAllocations.Insert(reinterpret_cast<uintptr_t>(result));
        }
        if (!registered)
        {
            FreeWithLabel(region, kMemTempOverflow);
            return nullptr;
        }
        m_OverflowCount.fetch_add(1);
    }

    int frame = m_FrameIndex.load();
    Header* header = reinterpret_cast<Header*>(result - kHeaderSize);
    header->size = size;
    header->info = MakeInfo(blockIndex, overflow, static_cast<size_t>(result - region), frame);
    m_FrameAllocations[frame].fetch_add(1);
    return result;
}

bool ThreadsafeLinearAllocator::TryDeallocate(void* block)
{
    if (block == nullptr)
        return true;
    int blockIndex = -1;
    Header* header = FindLiveHeader(block, &blockIndex, true);
    if (header == nullptr)
    {
        ErrorString("Invalid memory pointer was detected in ThreadsafeLinearAllocator::Deallocate!");
        return true;
    }
    uint64_t info = header->info;
    // Must come before the user count drops: after that another thread may reuse the block and
    // overwrite the header. The changed marker is also what makes a second free of the pointer
    // fail the header check.
    header->info = (info & ~(uint64_t(0xFFFFFFF) << 32)) | (kFreedMarker << 32);
    m_FrameAllocations[GetFrame(info) & 3].fetch_sub(1);

    if (blockIndex < 0)
    {
        FreeWithLabel(static_cast<char*>(block) - GetDistance(info), kMemTempOverflow);
        m_OverflowCount.fetch_sub(1);
        return true;
    }
    // The last user of a block puts it back in service if no block is current. That is tested
    // again under the lock because another thread may have set one meanwhile.
    if (m_Blocks[blockIndex].users.fetch_sub(1) == 1 && m_CurrentBlock.load() < 0)
    {
        ScopedMutexLock lock(m_Mutex);
        if (m_CurrentBlock.load() < 0)
        {
            m_Blocks[blockIndex].used.store(0);
            m_CurrentBlock.store(blockIndex);
        }
    }
    return true;
}

void ThreadsafeLinearAllocator::Deallocate(void* block)
{
    TryDeallocate(block);
}

// Keeps the block when it is large enough and aligned; the header then still holds the old size,
// so a later growth within it stays in place too. A null result leaves the old block live.
void* ThreadsafeLinearAllocator::Reallocate(void* block, size_t size, size_t alignment)
{
    if (block == nullptr)
        return Allocate(size, alignment);
    alignment = NormalizeAlignment(alignment);
    int blockIndex = -1;
    Header* header = FindLiveHeader(block, &blockIndex, false);
    if (header == nullptr)
    {
        ErrorString("Invalid memory pointer was detected in ThreadsafeLinearAllocator::Reallocate!");
        return nullptr;
    }
    size_t oldSize = static_cast<size_t>(header->size);
    if (oldSize >= size && reinterpret_cast<uintptr_t>(block) % alignment == 0)
        return block;
    void* moved = Allocate(size, alignment);
    if (moved == nullptr)
        return nullptr;
    std::memcpy(moved, block, oldSize < size ? oldSize : size);
    Deallocate(block);
    return moved;
}

bool ThreadsafeLinearAllocator::Contains(const void* block) const
{
    if (FindBlock(block) >= 0)
        return true;
    if (m_OverflowCount.load() <= 0)
        return false;
    // Overflow allocations are known by the pointers handed out; TempOverflow's allocator
    // only knows the start of each region, which lies before the pointer.
    ScopedMutexLock lock(m_Mutex);
    return m_OverflowAllocations.Has(reinterpret_cast<uintptr_t>(block));
}

size_t ThreadsafeLinearAllocator::GetBlockSize(const void* block) const
{
    int blockIndex = -1;
    const Header* header = FindLiveHeader(block, &blockIndex, false);
    return header != nullptr ? static_cast<size_t>(header->size) : 0;
}

// Counts bumped bytes, headers and padding included, in blocks that have users; a freed allocation
// counts until its block is idle. Overflow memory is not included. A bump that did not fit is not
// undone, hence the cap: used at 1100 in a 1024-byte block counts as 1024.
size_t ThreadsafeLinearAllocator::GetAllocatedBytes() const
{
    size_t total = 0;
    int count = m_BlockCount.load(std::memory_order_acquire);
    for (int i = 0; i < count; ++i)
    {
        if (m_Blocks[i].users.load() > 0)
        {
            int64_t used = m_Blocks[i].used.load();
            total += static_cast<size_t>(used < m_BlockSize ? used : m_BlockSize);
        }
    }
    return total;
}

size_t ThreadsafeLinearAllocator::GetReservedBytes() const
{
    return static_cast<size_t>(m_BlockSize) * static_cast<size_t>(m_BlockCount.load());
}

// Includes overflow allocations. FrameMaintenance zeroes a counter whose allocations may still be
// freed later, which takes it below zero, hence the clamp.
uint32_t ThreadsafeLinearAllocator::GetAllocationCount() const
{
    int32_t total = 0;
    for (const std::atomic<int32_t>& counter : m_FrameAllocations)
        total += counter.load();
    return total > 0 ? static_cast<uint32_t>(total) : 0;
}

void ThreadsafeLinearAllocator::FrameMaintenance(bool lastFrame)
{
    // The index about to be reused was last current four steps ago, so a positive counter means
    // allocations from then are still live. It is cleared before the index is published so that
    // the new frame's allocations count from 0.
    int next = (m_FrameIndex.load() + 1) & 3;
    if (m_FrameAllocations[next].exchange(0) > 0)
        WarningString("Internal: JobTempAlloc has allocations that are more than 4 frames old - this is not allowed "
                      "and likely a leak");
    m_FrameIndex.store(next);

    // A block whose last user left while another thread was switching blocks can stay idle
    // with no block current; take it back here rather than overflowing until the next free.
    if (m_CurrentBlock.load() < 0)
        AdoptIdleBlock();

    if (lastFrame)
    {
        bool remaining = m_OverflowCount.load() > 0;
        int count = m_BlockCount.load();
        for (int i = 0; i < count && !remaining; ++i)
            remaining = m_Blocks[i].users.load() > 0;
        if (remaining)
            WarningString("Internal: There are remaining Allocations on the JobTempAlloc. This is a leak, and will "
                          "impact performance");
    }
}
