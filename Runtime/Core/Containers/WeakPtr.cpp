#include "Runtime/Core/Containers/WeakPtr.h"

void WeakPtrSharedData::Release()
{
    if (m_RefCount.fetch_sub(1, std::memory_order_release) != 1)
        return;
    // Every other holder's writes must be visible before the block goes away.
    std::atomic_thread_fence(std::memory_order_seq_cst);
    const MemoryLabel label = m_Label;
    this->~WeakPtrSharedData();
    FreeWithLabel(this, label);
}
