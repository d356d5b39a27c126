#pragma once
// Vertex declarations and the cache that hands out one per vertex channel layout. A declaration
// tells a draw how its vertex streams are laid out; each device derives its own declaration
// and cache, which only create and destroy them.
//
// Threads: lookups come from the main thread and from render jobs at once. Layouts published by
// the last MergePending are read without a lock; layouts first asked for since then are made
// and found under the cache's mutex, so two threads asking for the same new layout get the same
// declaration. MergePending and Clear run only where no job is looking up (frame boundaries,
// device shutdown). The cache owns its declarations; callers never free them.

#include "Runtime/Core/Containers/StlAllocator.h"
#include "Runtime/Core/Threads/Mutex.h"
#include "Runtime/GfxDevice/GfxDeviceTypes.h"

#include <cstring>
#include <map>

class VertexDeclaration
{
public:
    virtual ~VertexDeclaration() {}
};

class VertexDeclarationCache
{
public:
    VertexDeclarationCache() = default;
    // Frees the lookup nodes only: owners call Clear first, while their destroy slot is in effect.
    virtual ~VertexDeclarationCache() = default;
    VertexDeclarationCache(const VertexDeclarationCache&) = delete;
    VertexDeclarationCache& operator=(const VertexDeclarationCache&) = delete;

    // The declaration of the layout, made on first request.
    virtual VertexDeclaration* GetVertexDecl(const VertexChannelLayout& layout);
    // Publishes the declarations made since the last merge.
    void MergePending();
    // Merges, then destroys every declaration in layout order.
    void Clear();

    size_t GetPublishedCount() const { return m_Published.size(); }
    size_t GetPendingCount();

protected:
    // Called with the mutex held.
    virtual VertexDeclaration* CreateVertexDecl(const VertexChannelLayout& layout) = 0;
    virtual void DestroyVertexDecl(VertexDeclaration* declaration) = 0;

private:
    struct LayoutLess
    {
        bool operator()(const VertexChannelLayout& a, const VertexChannelLayout& b) const
        {
            return std::memcmp(&a, &b, sizeof(VertexChannelLayout)) < 0;
        }
    };
    typedef std::map<VertexChannelLayout, VertexDeclaration*, LayoutLess,
                     stl_allocator<std::pair<const VertexChannelLayout, VertexDeclaration*>, kMemVertexData>>
        DeclarationMap;

    DeclarationMap m_Published;
    DeclarationMap m_Pending;
    Mutex m_Mutex;
};
