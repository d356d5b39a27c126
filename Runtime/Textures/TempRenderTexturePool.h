#pragma once
// TempRenderTexturePool: short-lived render textures (grab-pass copies and the like) handed out
// by size and format and taken back. A released texture stays in the pool and serves the next
// request of the same size and formats; the pool knows its textures by instance id only, so one
// destroyed by someone else simply no longer resolves. There is one pool, created with the
// engine's graphics and destroyed at its shutdown (the destruction frees the pool's books, not
// the textures, which the objects' own shutdown destroys). Ageing out unused textures comes
// later.
//
// Threads: main thread. Releasing a texture the pool did not hand out is logged and ignored.

#include "Runtime/Core/Containers/DynamicArray.h"

#include <cstdint>

class RenderTexture;

class TempRenderTexturePool
{
public:
    TempRenderTexturePool();
    TempRenderTexturePool(const TempRenderTexturePool&) = delete;
    TempRenderTexturePool& operator=(const TempRenderTexturePool&) = delete;

    // A free texture of the size and formats, or a new one named "TempBuffer <n> <w>x<h>";
    // null, logged, when the size is below 1 or the new texture cannot be made.
    RenderTexture* AcquireSimple(int width, int height, int depthFormat, int colorFormat);
    // Back into the pool; null does nothing.
    void Release(RenderTexture* texture);
    // Destroys every texture the pool knows, handed out or free, and empties the pool.
    void DestroyAll();

    int GetInUseCount() const { return static_cast<int>(m_InUse.size()); }
    int GetFreeCount() const { return static_cast<int>(m_Free.size()); }
    int GetCreatedCount() const { return m_CreatedCount; }

private:
    struct Entry
    {
        int32_t instanceID;
        int32_t width;
        int32_t height;
        int32_t depthFormat;
        int32_t colorFormat;
    };

    dynamic_array<Entry> m_InUse;
    // Oldest release first.
    dynamic_array<Entry> m_Free;
    int m_CreatedCount;
};

// The pool, or null outside its lifetime.
TempRenderTexturePool* GetTempRenderTexturePool();
void CreateTempRenderTexturePool();
void DestroyTempRenderTexturePool();
