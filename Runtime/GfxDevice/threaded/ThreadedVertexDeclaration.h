#pragma once
// The render-thread client's vertex declarations: one proxy per channel layout, handed out by
// the client's cache on the main thread at no device cost. The real declaration is asked of the
// real device (its own cache) the first time a draw on the reading side needs it, and kept in
// the proxy, so each layout costs one real declaration however often it is drawn.
//
// Threads: the cache is shared by every client of the process (AcquireVertexDeclarationCacheRef
// and ReleaseVertexDeclarationCacheRef, reference counted, called where clients are made and
// destroyed: on the main thread); lookups follow the base cache's rules. A proxy's real declaration is filled and read
// only by the side that executes draws. Ownership: the cache owns its proxies (GfxThread) and frees them when the last
// reference is released; the real declarations belong to the real device and are never freed here.

#include "Runtime/GfxDevice/VertexDeclarationCache.h"

class GfxDevice;

class ThreadedVertexDeclaration : public VertexDeclaration
{
public:
    explicit ThreadedVertexDeclaration(const VertexChannelLayout& layout) : m_Layout(layout) {}

    const VertexChannelLayout& GetLayout() const { return m_Layout; }
    VertexDeclaration* GetRealDeclarationIfMade() const { return m_RealDeclaration; }
    // The real declaration, asked of the real device from the layout the first time.
    VertexDeclaration* GetRealDeclaration(GfxDevice& real);
    // The same for a declaration the client handed out; null for null.
    static VertexDeclaration* Translate(VertexDeclaration* declaration, GfxDevice& real)
    {
        return declaration != nullptr ? static_cast<ThreadedVertexDeclaration*>(declaration)->GetRealDeclaration(real)
                                      : nullptr;
    }

private:
    VertexDeclaration* m_RealDeclaration = nullptr;
    VertexChannelLayout m_Layout;
};

class ThreadedVertexDeclarationCache : public VertexDeclarationCache
{
public:
    ~ThreadedVertexDeclarationCache() override;

protected:
    // Neither touches a device or the stream.
    VertexDeclaration* CreateVertexDecl(const VertexChannelLayout& layout) override;
    void DestroyVertexDecl(VertexDeclaration* declaration) override;
};

// The process's shared cache, made (GfxDevice label) by the first reference.
ThreadedVertexDeclarationCache& AcquireVertexDeclarationCacheRef();
// Publishes the declarations made since the last merge and drops one reference; the last one
// destroys the cache with its proxies.
void ReleaseVertexDeclarationCacheRef();
// The shared cache, null while no client holds a reference.
ThreadedVertexDeclarationCache* GetSharedVertexDeclarationCache();
