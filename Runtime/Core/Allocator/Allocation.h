#pragma once
// The engine's allocation entry points. Every allocation names a MemoryLabel; the memory
// manager routes it to the allocator of that label. A block must be freed with the label
// it was allocated with (labels above the temporary ones are forgiving: a block freed under
// another regular label is found by its owner). Any thread may call these. Failure is a
// null result, after the out-of-memory report unless kAllocateOptionMayFail is given.

#include "Runtime/Core/Allocator/MemoryLabels.h"

#include <cstddef>
#include <cstdint>
#include <new>

enum AllocateOptions : uint32_t
{
    kAllocateOptionNone = 0,
    kAllocateOptionMayFail = 1 << 0, // a failed allocation returns null quietly
};

// Every block is at least this aligned, whatever the caller asks for.
constexpr size_t kDefaultMemoryAlignment = 16;

void* AllocateWithLabel(size_t size, size_t alignment, MemoryLabel label, uint32_t options = 0, const char* file = "",
                        int line = 0);
void* NewWithLabel(size_t size, MemoryLabel label, size_t alignment, const char* file, int line);
void* ReallocateWithLabel(void* block, size_t size, size_t alignment, MemoryLabel label, uint32_t options = 0,
                          const char* file = "", int line = 0);
void FreeWithLabel(void* block, MemoryLabel label);
void FreeWithLabelNoThrow(void* block, MemoryLabel label) noexcept;

#define VIREL_MALLOC(label, size) AllocateWithLabel((size), kDefaultMemoryAlignment, (label), 0, __FILE__, __LINE__)
#define VIREL_MALLOC_ALIGNED(label, size, align) AllocateWithLabel((size), (align), (label), 0, __FILE__, __LINE__)
#define VIREL_REALLOC(label, block, size)                                                                              \
    ReallocateWithLabel((block), (size), kDefaultMemoryAlignment, (label), 0, __FILE__, __LINE__)
#define VIREL_FREE(label, block) FreeWithLabel((block), (label))

// Labelled object creation: VIREL_NEW(T, label)(constructor arguments...).
#define VIREL_NEW(type, label)                                                                                         \
    new (NewWithLabel(sizeof(type), (label),                                                                           \
                      alignof(type) > kDefaultMemoryAlignment ? alignof(type) : kDefaultMemoryAlignment, __FILE__,     \
                      __LINE__)) type
#define VIREL_DELETE(object, label) DeleteWithLabel((object), (label))

template <typename T> inline void DeleteWithLabel(T* object, MemoryLabel label)
{
    if (object == nullptr)
        return;
    object->~T();
    FreeWithLabel(const_cast<void*>(static_cast<const void*>(object)), label);
}
