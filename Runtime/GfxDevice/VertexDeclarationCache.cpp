/*
 * Looks a layout up in the published map without a lock, then in the pending map under the mutex,
 * and creates a declaration when both miss. New ones wait in the pending map because inserting
 * into the published one would race with the unlocked reads.
 */
#include "Runtime/GfxDevice/VertexDeclarationCache.h"

// LayoutLess compares all 32 bytes, so padding could make equal layouts differ.
static_assert(sizeof(VertexChannelLayout) == 32, "a layout key is eight 4-byte channels");

VertexDeclaration* VertexDeclarationCache::GetVertexDecl(const VertexChannelLayout& layout)
{
    DeclarationMap::const_iterator published = m_Published.find(layout);
    if (published != m_Published.end())
        return published->second;

    ScopedMutexLock lock(m_Mutex);
    DeclarationMap::const_iterator pending = m_Pending.find(layout);
    if (pending != m_Pending.end())
        return pending->second;
    VertexDeclaration* declaration = CreateVertexDecl(layout);
    m_Pending.emplace(layout, declaration);
    return declaration;
}

void VertexDeclarationCache::MergePending()
{
    ScopedMutexLock lock(m_Mutex);
    // A layout already published keeps its entry.
    for (const DeclarationMap::value_type& entry : m_Pending)
        m_Published.insert(entry);
    m_Pending.clear();
}

void VertexDeclarationCache::Clear()
{
    // Pending declarations join first, so the loop below destroys them too.
    MergePending();
    for (const DeclarationMap::value_type& entry : m_Published)
        DestroyVertexDecl(entry.second);
    m_Published.clear();
}

size_t VertexDeclarationCache::GetPendingCount()
{
    ScopedMutexLock lock(m_Mutex);
    return m_Pending.size();
}
