#pragma once
// The platform heap under the engine's allocators. Thread-safe (the platform heap is).

#include <cstddef>
#include <cstdlib>

// Inline: the heap allocators call them on every allocation and release.
struct LowLevelAllocator
{
    // Its small blocks may be kept in the threads' block caches (ThreadBlockCache.h).
    static constexpr bool kThreadBlockCache = true;

    static void* Malloc(size_t size) { return std::malloc(size); }
    static void* Realloc(void* block, size_t size) { return std::realloc(block, size); }
    static void Free(void* block) { std::free(block); }
};

// Zeroed memory from the platform heap; a count * size that overflows is refused with
// "Overflow in memory allocator." (an error) and null.
void* LowLevelCallocate(size_t count, size_t size);
