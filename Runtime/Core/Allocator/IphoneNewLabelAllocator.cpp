/*
 * Passes blocks from posix_memalign to callers and keeps each address in a table, so that a
 * release, resize or size query goes ahead only for a block the table holds. Allocation runs
 * through PlatformAllocate and then Record, and release runs through TryDeallocate, so the table
 * and the statistics change together under one lock. Sizes are the platform's usable sizes rather
 * than the requested ones, so the amount registered for a block can be read again and taken off
 * when it is released.
 */
#include "Runtime/Core/Allocator/IphoneNewLabelAllocator.h"

#include "Runtime/Core/Log/LogAssert.h"

#include <cstdlib>
#include <cstring>
#include <malloc.h>

IphoneNewLabelAllocator::IphoneNewLabelAllocator(const char* name) : BaseAllocator(name) {}

IphoneNewLabelAllocator::~IphoneNewLabelAllocator() = default;

void* IphoneNewLabelAllocator::PlatformAllocate(size_t size, size_t alignment)
{
    // The address table records blocks at 16-byte granularity, so no block is less aligned.
    if (alignment < AddressTable::kGranularity)
        alignment = AddressTable::kGranularity;
    // A power of two shares no bit with itself minus one: 32 & 31 is 0, while 48 & 47 is 32 and is
    // refused.
    if ((alignment & (alignment - 1)) != 0)
        return nullptr;
    void* block = nullptr;
    if (posix_memalign(&block, alignment, size) != 0)
        return nullptr;
    return block;
}

bool IphoneNewLabelAllocator::Record(void* block)
{
    ScopedAllocatorLock lock(m_Lock);
    // When the table cannot take the address, the statistics stay untouched and the caller frees
    // the block, because an unrecorded block could not be released through this allocator later.
    if (!m_Table.Add(block))
        return false;
    size_t size = malloc_usable_size(block);
    RegisterAllocation(size, 0, size);
    return true;
}

void* IphoneNewLabelAllocator::Allocate(size_t size, size_t alignment)
{
    void* block = PlatformAllocate(size, alignment);
    if (block == nullptr)
        return nullptr;
    if (!Record(block))
    {
        std::free(block);
        return nullptr;
    }
    return block;
}

void* IphoneNewLabelAllocator::Reallocate(void* block, size_t size, size_t alignment)
{
    if (block == nullptr)
        return Allocate(size, alignment);
    if (size == 0)
    {
        Deallocate(block);
        return nullptr;
    }

    size_t oldSize = 0;
    bool owned;
    {
        ScopedAllocatorLock lock(m_Lock);
        owned = m_Table.Contains(block);
        if (owned)
            oldSize = malloc_usable_size(block);
    }
    // Reported outside the lock: the log allocates, and the lock cannot be taken twice.
    if (!owned)
    {
        ErrorStringMsg("%s: reallocating a block it does not own (%p); the block is left alone.", m_Name, block);
        return nullptr;
    }

    // The platform realloc does not keep an alignment it was asked for, so the block moves.
    void* newBlock = PlatformAllocate(size, alignment);
    // A failure leaves the old block valid and still recorded; free below accepts the null that a
    // failed PlatformAllocate leaves.
    if (newBlock == nullptr || !Record(newBlock))
    {
        std::free(newBlock);
        return nullptr;
    }
    std::memcpy(newBlock, block, size < oldSize ? size : oldSize);
    Deallocate(block);
    return newBlock;
}

bool IphoneNewLabelAllocator::TryDeallocate(void* block)
{
    if (block == nullptr)
        return true;
    {
        ScopedAllocatorLock lock(m_Lock);
        // The entry goes before the memory does: once freed, the address may be handed to another
        // thread, whose Record must not meet the old entry.
        if (!m_Table.Remove(block))
            return false;
        size_t size = malloc_usable_size(block);
        RegisterDeallocation(size, 0, size);
    }
    std::free(block);
    return true;
}

void IphoneNewLabelAllocator::Deallocate(void* block)
{
    if (!TryDeallocate(block))
        ErrorStringMsg("%s: freeing a block it does not own (%p); the block is left alone.", m_Name, block);
}

bool IphoneNewLabelAllocator::Contains(const void* block) const
{
    ScopedAllocatorLock lock(m_Lock);
    return m_Table.Contains(block);
}

size_t IphoneNewLabelAllocator::GetBlockSize(const void* block) const
{
    if (!Contains(block))
        return 0;
    return malloc_usable_size(const_cast<void*>(block));
}

size_t IphoneNewLabelAllocator::GetOverheadBytes() const
{
    ScopedAllocatorLock lock(m_Lock);
    return m_OverheadBytes + m_Table.GetNodeBytes();
}
