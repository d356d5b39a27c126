// The global operator new and delete of the whole process go through the memory manager
// under the NewDelete label, in every standard form. Before the manager is set up (static
// constructors, the test framework) and after it shuts down, its fallback heap serves them.

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Allocator/MemoryManager.h"

#include <cstdlib>
#include <new>

namespace
{
const char kNewFile[] = "Overloaded New";
const char kNewArrayFile[] = "Overloaded New[]";

inline size_t NewAlignment(std::align_val_t alignment)
{
    size_t value = static_cast<size_t>(alignment);
    return value < kDefaultMemoryAlignment ? kDefaultMemoryAlignment : value;
}

// The throwing forms must not return null: the caller constructs into the result. The
// out-of-memory report has been written by then.
[[noreturn]] void FailNew()
{
#if defined(__cpp_exceptions)
    throw std::bad_alloc();
#else
    std::abort();
#endif
}

inline void* NewOrFail(size_t size, size_t alignment, const char* file)
{
    if (size == 0)
        size = 4;
    for (;;)
    {
        void* block = GetMemoryManager().Allocate(size, alignment, kMemNewDelete, 0, file, 0);
        if (block != nullptr)
            return block;
        std::new_handler handler = std::get_new_handler();
        if (handler == nullptr)
            FailNew();
        handler();
    }
}

inline void* NewNoThrow(size_t size, size_t alignment) noexcept
{
    return GetMemoryManager().Allocate(size, alignment, kMemNewDelete, 0, kNewFile, 0);
}

inline void Delete(void* block) noexcept
{
    if (block != nullptr)
        GetMemoryManager().Deallocate(block, kMemNewDelete);
}
} // namespace

void* operator new(size_t size)
{
    return NewOrFail(size, kDefaultMemoryAlignment, kNewFile);
}

void* operator new[](size_t size)
{
    return NewOrFail(size, kDefaultMemoryAlignment, kNewArrayFile);
}

void* operator new(size_t size, std::align_val_t alignment)
{
    return NewOrFail(size, NewAlignment(alignment), kNewFile);
}

void* operator new[](size_t size, std::align_val_t alignment)
{
    return NewOrFail(size, NewAlignment(alignment), kNewArrayFile);
}

void* operator new(size_t size, const std::nothrow_t&) noexcept
{
    return NewNoThrow(size, kDefaultMemoryAlignment);
}

void* operator new[](size_t size, const std::nothrow_t&) noexcept
{
    return NewNoThrow(size, kDefaultMemoryAlignment);
}

void* operator new(size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    return NewNoThrow(size, NewAlignment(alignment));
}

void* operator new[](size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    return NewNoThrow(size, NewAlignment(alignment));
}

void operator delete(void* block) noexcept
{
    Delete(block);
}

void operator delete[](void* block) noexcept
{
    Delete(block);
}

void operator delete(void* block, size_t) noexcept
{
    Delete(block);
}

void operator delete[](void* block, size_t) noexcept
{
    Delete(block);
}

void operator delete(void* block, std::align_val_t) noexcept
{
    Delete(block);
}

void operator delete[](void* block, std::align_val_t) noexcept
{
    Delete(block);
}

void operator delete(void* block, size_t, std::align_val_t) noexcept
{
    Delete(block);
}

void operator delete[](void* block, size_t, std::align_val_t) noexcept
{
    Delete(block);
}

void operator delete(void* block, const std::nothrow_t&) noexcept
{
    Delete(block);
}

void operator delete[](void* block, const std::nothrow_t&) noexcept
{
    Delete(block);
}

void operator delete(void* block, std::align_val_t, const std::nothrow_t&) noexcept
{
    Delete(block);
}

void operator delete[](void* block, std::align_val_t, const std::nothrow_t&) noexcept
{
    Delete(block);
}
