#include "Runtime/GfxDevice/ThreadSharedObject.h"

#include "Runtime/Core/Allocator/Allocation.h"

void ThreadSharedObject::Release()
{
    // Full ordering: every thread's writes to the record happen before its destruction.
    if (m_RefCount.fetch_sub(1, std::memory_order_acq_rel) != 1)
        return;
    std::atomic_thread_fence(std::memory_order_seq_cst);
    const MemoryLabel label = m_Label;
    this->~ThreadSharedObject();
    FreeWithLabel(this, label);
}
