#pragma once
// The general-purpose heap allocator behind almost every label. Blocks come from the
// low-level allocator (the platform heap) and are realigned by hand behind a gapped header
// (see GappedBlock.h); every user address handed out is recorded in an AddressTable, so
// Contains is exact and never reads the memory it is asked about. Any thread may call it:
// a short lock serialises the statistics and the table, the platform heap does the rest.
// Failure (the platform refuses, or the table cannot record a block) is a null result; the
// memory manager reports it.
//
// LowLevel provides static Malloc, Realloc and Free; the engine uses LowLevelAllocator. A
// LowLevel that declares kThreadBlockCache true has its small blocks (at most 16-byte
// alignment, ThreadBlockCache::kLargestSize bytes or fewer) kept in the freeing thread's
// block cache and reused from there: such a block's platform block is made for the whole of
// its size class, so any block of the class can serve it. The statistics and the address
// table count a block while it is handed out, wherever its memory came from.

#include "Runtime/Core/Allocator/AddressTable.h"
#include "Runtime/Core/Allocator/AllocatorLock.h"
#include "Runtime/Core/Allocator/BaseAllocator.h"
#include "Runtime/Core/Allocator/GappedBlock.h"
#include "Runtime/Core/Allocator/LowLevelAllocator.h"
#include "Runtime/Core/Allocator/ThreadBlockCache.h"
#include "Runtime/Core/Log/LogAssert.h"

#include <cstdint>
#include <cstring>
#include <type_traits>

// Whether the LowLevel declares that its blocks may be kept in the threads' block caches.
template <class LowLevel, class = void> struct UsesThreadBlockCache : std::false_type
{
};
template <class LowLevel>
struct UsesThreadBlockCache<LowLevel, std::enable_if_t<LowLevel::kThreadBlockCache>> : std::true_type
{
};

template <class LowLevel> class VirelDefaultAllocator : public BaseAllocator
{
public:
    // Bookkeeping counted per block: the header word plus the slack of a 16-byte alignment.
    static constexpr size_t kBlockOverhead = 23;

    explicit VirelDefaultAllocator(const char* name) : BaseAllocator(name) {}
    ~VirelDefaultAllocator() override = default;

    void* Allocate(size_t size, size_t alignment) override;
    void* Reallocate(void* block, size_t size, size_t alignment) override;
    void Deallocate(void* block) override;
    bool TryDeallocate(void* block) override;
    bool Contains(const void* block) const override;
    // The size asked for; 0 for a block it does not own.
    size_t GetBlockSize(const void* block) const override;

    size_t GetOverheadBytes() const override;
    size_t GetRegionCount() const;

private:
    static constexpr bool kCached = UsesThreadBlockCache<LowLevel>::value;

    static bool IsValidAlignment(size_t alignment) { return alignment >= 8 && (alignment & (alignment - 1)) == 0; }
    static bool IsCachedRequest(size_t size, size_t alignment)
    {
        return kCached && size <= ThreadBlockCache::kLargestSize && alignment <= 16;
    }
    // The platform size for a block of size bytes: a cached block's is its whole class's, at
    // the 16-byte alignment the cache hands out.
    static size_t PlatformSizeFor(size_t size, size_t alignment)
    {
        if (kCached && size <= ThreadBlockCache::kLargestSize)
            return GappedBlock::PlatformSize(ThreadBlockCache::ClassSize(ThreadBlockCache::ClassOf(size)),
                                             alignment > 16 ? alignment : 16);
        return GappedBlock::PlatformSize(size, alignment);
    }
    static void FreePlatformBlock(void* platformBlock, size_t size)
    {
        if (kCached && size <= ThreadBlockCache::kLargestSize &&
            ThreadBlockCache::Give(platformBlock, ThreadBlockCache::ClassOf(size)))
            return;
        LowLevel::Free(platformBlock);
    }

    // Both take m_Lock themselves; Record fails only when the table cannot grow.
    bool Record(void* block, size_t size);
    bool Forget(const void* block, size_t& size, size_t& gap);

    mutable AllocatorLock m_Lock;
    AddressTable m_Table;
};

template <class LowLevel> bool VirelDefaultAllocator<LowLevel>::Record(void* block, size_t size)
{
    ScopedAllocatorLock lock(m_Lock);
    if (!m_Table.Add(block))
        return false;
    RegisterAllocation(size, kBlockOverhead, size + kBlockOverhead);
    return true;
}

template <class LowLevel> bool VirelDefaultAllocator<LowLevel>::Forget(const void* block, size_t& size, size_t& gap)
{
    ScopedAllocatorLock lock(m_Lock);
    // The header is read only once the block is known to be ours.
    if (!m_Table.Remove(block))
        return false;
    size = GappedBlock::GetSize(block);
    gap = GappedBlock::GetGap(block);
    RegisterDeallocation(size, kBlockOverhead, size + kBlockOverhead);
    return true;
}

template <class LowLevel> void* VirelDefaultAllocator<LowLevel>::Allocate(size_t size, size_t alignment)
{
    if (!IsValidAlignment(alignment) || size > SIZE_MAX / 2 - alignment - GappedBlock::kHeaderSize)
        return nullptr;
    void* platformBlock = nullptr;
    if (IsCachedRequest(size, alignment))
    {
        alignment = 16;
        platformBlock = ThreadBlockCache::Take(ThreadBlockCache::ClassOf(size));
    }
    if (platformBlock == nullptr)
        platformBlock = LowLevel::Malloc(PlatformSizeFor(size, alignment));
    if (platformBlock == nullptr)
        return nullptr;
    void* block = GappedBlock::Write(platformBlock, GappedBlock::ComputeGap(platformBlock, alignment), size);
    {
        // Record's work in place: this is the path of every allocation.
        ScopedAllocatorLock lock(m_Lock);
        if (__builtin_expect(m_Table.Add(block), true))
        {
            RegisterAllocation(size, kBlockOverhead, size + kBlockOverhead);
            return block;
        }
    }
    FreePlatformBlock(platformBlock, size);
    return nullptr;
}

template <class LowLevel> void* VirelDefaultAllocator<LowLevel>::Reallocate(void* block, size_t size, size_t alignment)
{
    if (block == nullptr)
        return Allocate(size, alignment);
    if (!IsValidAlignment(alignment) || size > SIZE_MAX / 2 - alignment - GappedBlock::kHeaderSize)
        return nullptr;

    // Forget the address first: once the platform block moves, its old address may be handed
    // out by someone else, and this allocator must not claim it then.
    size_t oldSize = 0;
    size_t oldGap = 0;
    if (!Forget(block, oldSize, oldGap))
    {
        ErrorStringMsg("%s: reallocating a block it does not own (%p); the block is left alone.", m_Name, block);
        return nullptr;
    }

    size_t keep = size < oldSize ? size : oldSize;
    // The old data sits behind the old gap until it is moved; the new platform block must
    // hold it there even when the new alignment needs less slack than the old one had.
    size_t platformSize = PlatformSizeFor(size, alignment);
    if (platformSize < oldGap + GappedBlock::kHeaderSize + keep)
        platformSize = oldGap + GappedBlock::kHeaderSize + keep;

    uint8_t* oldPlatform = static_cast<uint8_t*>(block) - GappedBlock::kHeaderSize - oldGap;
    uint8_t* platformBlock = static_cast<uint8_t*>(LowLevel::Realloc(oldPlatform, platformSize));
    if (platformBlock == nullptr)
    {
        if (!Record(block, oldSize))
            ErrorStringMsg("%s: could not record block %p again; it will leak when freed.", m_Name, block);
        return nullptr;
    }

    size_t gap = GappedBlock::ComputeGap(platformBlock, alignment);
    if (gap != oldGap)
        std::memmove(platformBlock + gap + GappedBlock::kHeaderSize, platformBlock + oldGap + GappedBlock::kHeaderSize,
                     keep);
    void* newBlock = GappedBlock::Write(platformBlock, gap, size);
    if (!Record(newBlock, size))
        ErrorStringMsg("%s: could not record block %p; it will leak when freed.", m_Name, newBlock);
    return newBlock;
}

template <class LowLevel> bool VirelDefaultAllocator<LowLevel>::TryDeallocate(void* block)
{
    if (block == nullptr)
        return true;
    void* platformBlock;
    size_t size;
    {
        ScopedAllocatorLock lock(m_Lock);
        if (!m_Table.Remove(block))
            return false;
        const uint64_t header = GappedBlock::ReadHeader(block);
        size = static_cast<size_t>(header / 2);
        RegisterDeallocation(size, kBlockOverhead, size + kBlockOverhead);
        platformBlock = GappedBlock::GetPlatformBlock(block);
    }
    FreePlatformBlock(platformBlock, size);
    return true;
}

template <class LowLevel> void VirelDefaultAllocator<LowLevel>::Deallocate(void* block)
{
    if (!TryDeallocate(block))
        ErrorStringMsg("%s: freeing a block it does not own (%p); the block is left alone.", m_Name, block);
}

template <class LowLevel> bool VirelDefaultAllocator<LowLevel>::Contains(const void* block) const
{
    ScopedAllocatorLock lock(m_Lock);
    return m_Table.Contains(block);
}

template <class LowLevel> size_t VirelDefaultAllocator<LowLevel>::GetBlockSize(const void* block) const
{
    ScopedAllocatorLock lock(m_Lock);
    return m_Table.Contains(block) ? GappedBlock::GetSize(block) : 0;
}

template <class LowLevel> size_t VirelDefaultAllocator<LowLevel>::GetOverheadBytes() const
{
    ScopedAllocatorLock lock(m_Lock);
    return m_OverheadBytes + m_Table.GetNodeBytes();
}

template <class LowLevel> size_t VirelDefaultAllocator<LowLevel>::GetRegionCount() const
{
    ScopedAllocatorLock lock(m_Lock);
    return m_Table.GetRegionCount();
}

extern template class VirelDefaultAllocator<LowLevelAllocator>;
