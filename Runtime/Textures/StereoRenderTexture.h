#pragma once
// StereoRenderTexture: the render textures a camera renders its two eyes into, taken from the
// temporary render-texture pool and given back to it. A descriptor whose eye usage is 1 asks
// for one texture per eye; any other gives one texture that both eyes share. The textures are
// kept by instance id, so one destroyed meanwhile reads as none.
//
// Threads: main thread, like the pool. Allocating twice or releasing what was not allocated is
// logged and changes nothing.

#include <cstdint>

class RenderTexture;
struct RenderTextureDesc;

class StereoRenderTexture
{
public:
    StereoRenderTexture() = default;
    // Gives the textures back when they are still allocated.
    ~StereoRenderTexture();
    StereoRenderTexture(const StereoRenderTexture&) = delete;
    StereoRenderTexture& operator=(const StereoRenderTexture&) = delete;

    void Allocate(const RenderTextureDesc& desc);
    void Release();
    // The texture of eye 0 (left) or 1 (right); the left one for both without a right one.
    RenderTexture* GetEye(int eye) const;
    // No left texture (not allocated, or the pool could not make it).
    bool IsNull() const;
    bool IsAllocated() const { return m_Allocated; }

private:
    int32_t m_Left = 0;
    int32_t m_Right = 0;
    bool m_Allocated = false;
};
