#pragma once
// The platform heap under the engine's allocators. Thread-safe (the platform heap is).

#include <cstddef>

struct LowLevelAllocator
{
    static void* Malloc(size_t size);
    static void* Realloc(void* block, size_t size);
    static void Free(void* block);
};

// Zeroed memory from the platform heap; a count * size that overflows is refused with
// "Overflow in memory allocator." (an error) and null.
void* LowLevelCallocate(size_t count, size_t size);
