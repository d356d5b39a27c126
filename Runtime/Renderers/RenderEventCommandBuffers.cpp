/*
 * Keeps, for each numbered event, a list of reference-counted command buffers and a parallel list
 * of masks, and runs the buffers that match a caller's mask. Add puts one entry in both lists of
 * an event and ClearEvent empties both, so index i means the same attachment in each. Add and
 * ClearEvent also balance the buffers' references, and the destructor relies on ClearEvent before
 * it frees the lists.
 */
#include "Runtime/Renderers/RenderEventCommandBuffers.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Renderers/RenderingCommandBuffer.h"

#include <new>

namespace
{
// An array of count default-constructed lists under the label.
template <typename T> dynamic_array<T>* NewLists(int count)
{
    // One element is allocated even for a count of 0, so the request never has size zero; no list
    // is constructed in it then.
    dynamic_array<T>* lists = static_cast<dynamic_array<T>*>(
        VIREL_MALLOC(kMemRenderer, sizeof(dynamic_array<T>) * size_t(count > 0 ? count : 1)));
    for (int i = 0; i < count; ++i)
        new (lists + i) dynamic_array<T>();
    return lists;
}

template <typename T> void DeleteLists(dynamic_array<T>* lists, int count)
{
    // The lists were built by placement new in raw memory, so each destructor is called by hand
    // before the block is freed. The count must be the one given to NewLists.
    for (int i = 0; i < count; ++i)
        lists[i].~dynamic_array<T>();
    VIREL_FREE(kMemRenderer, lists);
}
} // namespace

RenderEventCommandBuffers::RenderEventCommandBuffers(int eventCount)
    : m_EventCount(eventCount > 0 ? eventCount : 0), m_Buffers(NewLists<RenderingCommandBuffer*>(m_EventCount)),
      m_Masks(NewLists<uint32_t>(m_EventCount))
{
}

RenderEventCommandBuffers::RenderEventCommandBuffers(RenderEventCommandBuffers& source)
    : RenderEventCommandBuffers(source.m_EventCount)
{
    for (int event = 0; event < m_EventCount; ++event)
    {
        dynamic_array<RenderingCommandBuffer*>& held = source.m_Buffers[event];
        // No AddRef here: the source's reference passes to this object, because the loop below
        // overwrites the source's own pointer with a new copy.
        m_Buffers[event] = held;
        m_Masks[event] = source.m_Masks[event];
        for (RenderingCommandBuffer*& buffer : held)
        {
            const MemoryLabel label = buffer->GetMemoryLabel();
            buffer = VIREL_NEW(RenderingCommandBuffer, label)(*buffer, label);
        }
    }
}

RenderEventCommandBuffers::~RenderEventCommandBuffers()
{
    // The references go first, while the lists that name the buffers still exist.
    for (int event = 0; event < m_EventCount; ++event)
        ClearEvent(event);
    DeleteLists(m_Buffers, m_EventCount);
    DeleteLists(m_Masks, m_EventCount);
}

bool RenderEventCommandBuffers::Add(int event, RenderingCommandBuffer* buffer, uint32_t mask)
{
    if (event < 0 || event >= m_EventCount || buffer == nullptr)
        return false;
    buffer->AddRef();
    // Both lists grow together, which Execute needs when it pairs buffer i with mask i.
    m_Buffers[event].push_back(buffer);
    m_Masks[event].push_back(mask);
    return true;
}

void RenderEventCommandBuffers::Execute(int event, uint32_t mask, ShaderPassState& passState, RenderNodeQueue* queue)
{
    if (event < 0 || event >= m_EventCount)
        return;
    const dynamic_array<RenderingCommandBuffer*>& buffers = m_Buffers[event];
    // With stored masks 1 and 6 and a caller's mask of 2, the first is skipped (1 & 2 is 0) and
    // the second runs (6 & 2 is 2).
    for (size_t i = 0; i < buffers.size(); ++i)
        if ((m_Masks[event][i] & mask) != 0)
            buffers[i]->Execute(passState, queue);
}

void RenderEventCommandBuffers::ClearEvent(int event)
{
    if (event < 0 || event >= m_EventCount)
        return;
    for (RenderingCommandBuffer* buffer : m_Buffers[event])
        buffer->Release();
    m_Buffers[event].clear();
    m_Masks[event].clear();
}

void RenderEventCommandBuffers::ClearAll()
{
    for (int event = 0; event < m_EventCount; ++event)
        ClearEvent(event);
}

size_t RenderEventCommandBuffers::GetCommandBufferCount() const
{
    size_t count = 0;
    for (int event = 0; event < m_EventCount; ++event)
        count += m_Buffers[event].size();
    return count;
}

void RenderEventCommandBuffers::ReleaseFrameResources()
{
    for (int event = 0; event < m_EventCount; ++event)
        for (RenderingCommandBuffer* buffer : m_Buffers[event])
            buffer->ReleaseFrameResources();
}
