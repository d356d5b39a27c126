#include "Runtime/Core/Containers/WeakPtr.h"

void WeakPtrSharedData::Release()
{
    // acq_rel: every other holder's writes must be visible before the block goes away.
    if (m_RefCount.fetch_sub(1, std::memory_order_acq_rel) != 1)
        return;
    const MemoryLabel label = m_Label;
    this->~WeakPtrSharedData();
    FreeWithLabel(this, label);
}
