#pragma once
// The OpenGL ES device's render surface: the device-independent head with the GL part behind
// it. A surface's storage is a texture (through its texture id's GLTextureRecord) or
// renderbuffers; aliases of a surface share that storage through one counter, and the last
// release frees it. Surfaces are made and read on the device thread; the counter is atomic
// because the main thread's render-texture code holds aliases too.

#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/GfxDevice/GfxFormat.h"

#include <atomic>
#include <cstdint>

struct RenderSurfaceGLES : RenderSurfaceBase
{
    // Shared by the surface and its aliases; null while the surface has no storage.
    std::atomic<uint32_t>* storage;
    // The colour or depth renderbuffer (0 when the storage is a texture).
    uint32_t colorBuffer;
    // The graphics format of the storage.
    GfxFormat format;
    // The separate stencil renderbuffer of a depth surface, or the multisampled buffer.
    uint32_t stencilBuffer;
};

// The create flags the GL layer reads, beyond those of GfxDeviceTypes.h.
enum : uint32_t
{
    kSurfaceCreateMipmap = 1u << 1,
    kSurfaceCreateSRGB = 1u << 2,
    kSurfaceCreateShadowMap = 1u << 3,
    kSurfaceCreateNoStorage = kSurfaceCreateBackingFailed, // bit 6: skipped as an attachment
    kSurfaceCreateAutoGenerateMips = 1u << 7,
    kSurfaceCreateRandomWrite = 0x400u,
};

// Surface load and store actions the GL layer acts on.
enum : uint8_t
{
    kSurfaceLoadDontCare = 2,
    kSurfaceStoreDiscard = 3,
};

inline bool HasStorage(const RenderSurfaceBase* surface)
{
    return surface != nullptr && (surface->flags & kSurfaceCreateNoStorage) == 0;
}

// Float colour formats (half, single and packed floats): what multisampled resolves and
// readbacks treat as high dynamic range. Depth formats are not.
inline bool SurfaceFormatIsHDR(GfxFormat format)
{
    return IsIEEEFloatFormat(format) && !IsDepthFormat(format);
}
