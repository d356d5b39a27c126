/*
 * Serves fixed-size blocks from a free list threaded through the unused blocks themselves.
 * Allocate pops the head and, when the list is empty, has AllocateBubble cut one larger allocation
 * into blocks; Deallocate pushes a block back. A separate global list owns registered pools; two
 * callbacks create and destroy it, and registration fails outside that span.
 */
#include "Runtime/Core/Allocator/PoolAllocator.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/CoreLibrary.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Startup/RuntimeInitializeAndCleanup.h"

#include <cstring>

namespace
{
typedef dynamic_array<PoolAllocator*> PoolList;

PoolList* s_PoolList = nullptr;

// Blocks may sit at any stride, so the free-list links are copied rather than dereferenced.
void* ReadLink(const void* block)
{
    void* next;
    std::memcpy(&next, block, sizeof(next));
    return next;
}

void WriteLink(void* block, void* next)
{
    std::memcpy(block, &next, sizeof(next));
}

uint32_t RoundUpToBubble(uint64_t size)
{
    // The sum is done in 64 bits so that it cannot wrap. A size of 5000 gives 9095 / 4096 = 2
    // units, so 8192 bytes; the cap is the largest multiple of 4096 that fits in 32 bits.
    uint64_t rounded = (size + PoolAllocator::kBubbleGranularity - 1) / PoolAllocator::kBubbleGranularity *
                       PoolAllocator::kBubbleGranularity;
    return rounded > 0xFFFFF000u ? 0xFFFFF000u : static_cast<uint32_t>(rounded);
}
} // namespace

PoolAllocator::PoolAllocator(MemoryLabel label, const char* /*name*/, uint32_t blockSize, uint32_t bubbleSize,
                             int32_t alignment)
    : m_BlockSize(blockSize < kMinBlockSize ? kMinBlockSize : blockSize), m_BubbleSize(0), m_BlocksPerBubble(0),
      m_Bubbles(label), m_FreeList(nullptr), m_GrowthAllowed(1),
      m_Alignment(alignment > 0 ? alignment : static_cast<int32_t>(kDefaultMemoryAlignment)), m_Label(label)
{
    // A bubble smaller than one block would hold no block at all; it grows to hold one.
    m_BubbleSize = RoundUpToBubble(bubbleSize > m_BlockSize ? bubbleSize : m_BlockSize);
    // With 100-byte blocks and a requested bubble of 1000 bytes, the bubble becomes 4096 bytes and
    // holds 40 blocks; the last 96 bytes stay unused.
    m_BlocksPerBubble = m_BubbleSize / m_BlockSize;
    // With zero blocks, m_BlocksPerBubble - 1 would wrap in AllocateBubble, so growth is switched
    // off and Allocate returns null.
    if (m_BlocksPerBubble == 0)
    {
        ErrorStringMsg("PoolAllocator block size %u is too large for a bubble", m_BlockSize);
        m_GrowthAllowed = 0;
    }
}

PoolAllocator::~PoolAllocator()
{
    FreeAllBubbles();
}

void PoolAllocator::AllocateBubble()
{
    if (!m_GrowthAllowed)
        return;
    char* bubble = static_cast<char*>(AllocateWithLabel(m_BubbleSize, static_cast<size_t>(m_Alignment), m_Label,
                                                        kAllocateOptionMayFail, __FILE__, __LINE__));
    if (bubble == nullptr)
    {
        ErrorString("out of memory!");
        return;
    }
    size_t bubbleCount = m_Bubbles.size();
    m_Bubbles.push_back(bubble);
    if (m_Bubbles.size() == bubbleCount)
    {
        // The bubble list could not grow; a bubble it does not hold could never be freed.
        FreeWithLabel(bubble, m_Label);
        ErrorString("out of memory!");
        return;
    }
    // Blocks are linked in address order and the last one takes the old list head. With four
    // blocks of 1024 bytes, last is at offset 3072 and the loop links offsets 0, 1024 and 2048.
    char* last = bubble + size_t(m_BlocksPerBubble - 1) * m_BlockSize;
    for (char* block = bubble; block < last; block += m_BlockSize)
        WriteLink(block, block + m_BlockSize);
    WriteLink(last, m_FreeList);
    m_FreeList = bubble;
}

void* PoolAllocator::Allocate(size_t size)
{
    if (size > m_BlockSize)
    {
        ErrorStringMsg("requested larger amount than block size! requested: %d, blocksize: %d", static_cast<int>(size),
                       static_cast<int>(m_BlockSize));
        return nullptr;
    }
    if (m_FreeList == nullptr)
        AllocateBubble();
    if (m_FreeList == nullptr)
        return nullptr;
    void* block = m_FreeList;
    m_FreeList = ReadLink(block);
    return block;
}

// The link overwrites the start of the block, and the next Allocate returns this same block. It
// must come from this pool and be released once.
void PoolAllocator::Deallocate(void* block)
{
    if (block == nullptr)
        return;
    WriteLink(block, m_FreeList);
    m_FreeList = block;
}

// Blocks still held by callers become invalid here. The free list must go too, since it points
// into the freed bubbles; the pool can grow again afterwards.
void PoolAllocator::FreeAllBubbles()
{
    for (void* bubble : m_Bubbles)
        FreeWithLabel(bubble, m_Label);
    m_Bubbles.clear();
    m_FreeList = nullptr;
}

void InitializePoolAllocatorList(void* /*userData*/)
{
    if (s_PoolList == nullptr)
        s_PoolList = VIREL_NEW(PoolList, kMemPoolAlloc)(kMemPoolAlloc);
}

void CleanupPoolAllocatorList(void* /*userData*/)
{
    if (s_PoolList == nullptr)
        return;
    for (PoolAllocator* pool : *s_PoolList)
        VIREL_DELETE(pool, kMemPoolAlloc);
    VIREL_DELETE(s_PoolList, kMemPoolAlloc);
    // Null lets a later initialise run build a new list.
    s_PoolList = nullptr;
}

bool RegisterPoolAllocator(PoolAllocator* pool)
{
    if (pool == nullptr)
        return false;
    if (s_PoolList == nullptr)
    {
        ErrorString("RegisterPoolAllocator: the pool list does not exist (outside the runtime initialisation)");
        return false;
    }
    size_t count = s_PoolList->size();
    s_PoolList->push_back(pool);
    // An unchanged size means push_back could not grow the list, so the caller still owns the
    // pool.
    return s_PoolList->size() != count;
}

bool HasPoolAllocatorList()
{
    return s_PoolList != nullptr;
}

size_t GetRegisteredPoolAllocatorCount()
{
    return s_PoolList != nullptr ? s_PoolList->size() : 0;
}

void RegisterPoolAllocatorRecords()
{
    RegisterRuntimeInitializeAndCleanup::Register(InitializePoolAllocatorList, CleanupPoolAllocatorList, 0);
}
