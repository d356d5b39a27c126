/*
 * Makes the proxy declarations and keeps the one cache that all clients share. Acquire creates the
 * cache or finds it and counts a reference; release merges pending declarations, and the last one
 * destroys the cache.
 */
#include "Runtime/GfxDevice/threaded/ThreadedVertexDeclaration.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/GfxDevice/GfxDevice.h"

#include <atomic>

namespace
{
std::atomic<ThreadedVertexDeclarationCache*> s_SharedCache{nullptr};
std::atomic<int> s_SharedCacheReferences{0};
} // namespace

VertexDeclaration* ThreadedVertexDeclaration::GetRealDeclaration(GfxDevice& real)
{
    // A null answer from the device is not remembered, so the next draw asks again.
    if (m_RealDeclaration == nullptr)
        m_RealDeclaration = real.GetVertexDeclaration(m_Layout);
    return m_RealDeclaration;
}

ThreadedVertexDeclarationCache::~ThreadedVertexDeclarationCache()
{
    // Must run in this destructor: once it has finished, virtual calls no longer reach this
    // class's DestroyVertexDecl.
    Clear();
}

VertexDeclaration* ThreadedVertexDeclarationCache::CreateVertexDecl(const VertexChannelLayout& layout)
{
    return VIREL_NEW(ThreadedVertexDeclaration, kMemGfxThread)(layout);
}

void ThreadedVertexDeclarationCache::DestroyVertexDecl(VertexDeclaration* declaration)
{
    if (declaration != nullptr)
        VIREL_DELETE(static_cast<ThreadedVertexDeclaration*>(declaration), kMemGfxThread);
}

ThreadedVertexDeclarationCache& AcquireVertexDeclarationCacheRef()
{
    ThreadedVertexDeclarationCache* cache = s_SharedCache.load(std::memory_order_acquire);
    // The test and the store are separate steps, so two threads acquiring the first reference
    // together could each make a cache; callers stay on one thread.
    if (cache == nullptr)
    {
        cache = VIREL_NEW(ThreadedVertexDeclarationCache, kMemGfxDevice)();
        s_SharedCache.store(cache, std::memory_order_release);
    }
    s_SharedCacheReferences.fetch_add(1, std::memory_order_acq_rel);
    return *cache;
}

void ReleaseVertexDeclarationCacheRef()
{
    ThreadedVertexDeclarationCache* cache = s_SharedCache.load(std::memory_order_acquire);
    if (cache == nullptr)
        return;
    cache->MergePending();
    // fetch_sub returns the count before the subtraction, so 1 means this was the last reference.
    if (s_SharedCacheReferences.fetch_sub(1, std::memory_order_acq_rel) != 1)
        return;
    s_SharedCache.store(nullptr, std::memory_order_release);
    VIREL_DELETE(cache, kMemGfxDevice);
}

ThreadedVertexDeclarationCache* GetSharedVertexDeclarationCache()
{
    return s_SharedCache.load(std::memory_order_acquire);
}
