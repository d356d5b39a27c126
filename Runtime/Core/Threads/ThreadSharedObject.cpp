#include "Runtime/Core/Threads/ThreadSharedObject.h"

#include "Runtime/Core/Allocator/Allocation.h"

void ThreadSharedObject::Release()
{
    // The decrement releases this thread's writes to the record and, for the last owner,
    // acquires everyone else's, so they all happen before its destruction.
    if (m_RefCount.fetch_sub(1, std::memory_order_acq_rel) != 1)
        return;
    const MemoryLabel label = m_Label;
    this->~ThreadSharedObject();
    FreeWithLabel(this, label);
}
