#pragma once
// stl_allocator<T, label>: a standard-library allocator that takes its memory from the
// memory manager under a fixed MemoryLabel, so standard containers show up under the label
// of their purpose. Stateless: every instance of the same label is interchangeable, on any
// thread. Standard containers cannot report a failed allocation, so one that fails (after
// the memory manager's out-of-memory report) ends the program with a logged error instead
// of letting the container write through a null block.

#include "Runtime/Core/Allocator/Allocation.h"

#include <cstddef>

void StlAllocatorOutOfMemory(size_t count, size_t elementSize, MemoryLabel label);

template <typename T, MemoryLabel label = kMemSTL> class stl_allocator
{
public:
    typedef T value_type;
    typedef T* pointer;
    typedef const T* const_pointer;
    typedef T& reference;
    typedef const T& const_reference;
    typedef size_t size_type;
    typedef ptrdiff_t difference_type;

    template <typename U> struct rebind
    {
        typedef stl_allocator<U, label> other;
    };

    static constexpr size_t kAlignment = alignof(T) > kDefaultMemoryAlignment ? alignof(T) : kDefaultMemoryAlignment;

    stl_allocator() noexcept {}
    template <typename U> stl_allocator(const stl_allocator<U, label>&) noexcept {}

    T* allocate(size_type n)
    {
        if (n > max_size())
            StlAllocatorOutOfMemory(n, sizeof(T), label);
        void* block = AllocateWithLabel(n * sizeof(T), kAlignment, label, 0, __FILE__, __LINE__);
        if (block == nullptr)
            StlAllocatorOutOfMemory(n, sizeof(T), label);
        return static_cast<T*>(block);
    }
    void deallocate(T* block, size_type) noexcept { FreeWithLabelNoThrow(block, label); }

    size_type max_size() const noexcept { return (~size_type(0) >> 1) / sizeof(T); }
    MemoryLabel get_memory_label() const { return label; }

    template <typename U> bool operator==(const stl_allocator<U, label>&) const noexcept { return true; }
    template <typename U> bool operator!=(const stl_allocator<U, label>&) const noexcept { return false; }
};
