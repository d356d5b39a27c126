/*
 * Forwards the labelled allocation calls to the memory manager, which does the routing; the only
 * decisions made here are the fixed options of NewWithLabel and the early return for null blocks.
 */
#include "Runtime/Core/Allocator/Allocation.h"

#include "Runtime/Core/Allocator/MemoryManager.h"

void* AllocateWithLabel(size_t size, size_t alignment, MemoryLabel label, uint32_t options, const char* file, int line)
{
    return GetMemoryManager().AllocateRouted(size, alignment, label, options, file, line);
}

void* NewWithLabel(size_t size, MemoryLabel label, size_t alignment, const char* file, int line)
{
    // Options are 0, so kAllocateOptionMayFail is not available to VIREL_NEW.
    return GetMemoryManager().AllocateRouted(size, alignment, label, 0, file, line);
}

void* ReallocateWithLabel(void* block, size_t size, size_t alignment, MemoryLabel label, uint32_t options,
                          const char* file, int line)
{
    return GetMemoryManager().Reallocate(block, size, alignment, label, options, file, line);
}

void FreeWithLabel(void* block, MemoryLabel label)
{
    // Freeing null returns before the memory manager is even fetched.
    if (block == nullptr)
        return;
    GetMemoryManager().DeallocateRouted(block, label);
}

void FreeWithLabelNoThrow(void* block, MemoryLabel label) noexcept
{
    if (block == nullptr)
        return;
    GetMemoryManager().DeallocateRouted(block, label);
}
