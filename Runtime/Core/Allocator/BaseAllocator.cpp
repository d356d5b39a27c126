/*
 * Numbers the allocators from 1 with an atomic counter and supplies the default TryDeallocate,
 * which frees only what Contains accepts.
 */
#include "Runtime/Core/Allocator/BaseAllocator.h"

#include <atomic>

namespace
{
std::atomic<int32_t> s_NextAllocatorId{1};
}

BaseAllocator::BaseAllocator(const char* name)
    : m_Name(name), m_AllocatorId(s_NextAllocatorId.fetch_add(1, std::memory_order_relaxed))
{
}

BaseAllocator::~BaseAllocator() = default;

bool BaseAllocator::TryDeallocate(void* block)
{
    if (!Contains(block))
        return false;
    Deallocate(block);
    return true;
}
