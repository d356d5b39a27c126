#pragma once
// RenderSurfaceMetal: the Metal device's render-surface record, the engine's surface fields
// followed by the Metal part. A colour surface has its main texture, the single-sample texture a
// multisampled one resolves into, and, on the back buffer until the frame's drawable is
// acquired, the shell's display surface; a depth surface has its depth texture, its separate
// stencil texture, its depth format (0 none, 1 depth, 2 depth with stencil) and the
// single-sample depth and stencil textures it resolves into or, when it keeps its contents on a
// device that cannot store and resolve at once, renders into.
//
// The records are made zeroed by the device base (AllocRenderSurface), so the textures are plain
// retained pointers: SetMetalSurfaceTexture retains the new one and releases the old,
// ReleaseMetalSurfaceTextures releases them all. Used on the thread that owns the device.

#include "Runtime/GfxDevice/GfxDeviceTypes.h"

class MTLTexture;

enum
{
    kMetalSurfaceKeepContents = 1u << 2,
};

// The engine's surface flags the device reads.
enum
{
    kSurfaceMipmapped = 0x02,
    kSurfaceAutoGenerateMips = 0x80,
};

struct RenderSurfaceMetal : RenderSurfaceBase
{
    MTLTexture* texture;
    uint32_t metalFlags;
    MTLTexture* resolveTexture;
    void* displaySurface;
    MTLTexture* stencilTexture;
    int32_t depthFormat;
    MTLTexture* depthResolveTexture;
    MTLTexture* stencilResolveTexture;
};

inline RenderSurfaceMetal* MetalSurface(RenderSurfaceBase* surface)
{
    return static_cast<RenderSurfaceMetal*>(surface);
}

void SetMetalSurfaceTexture(MTLTexture*& slot, MTLTexture* texture);
void ReleaseMetalSurfaceTextures(RenderSurfaceMetal* surface);
// Copies the Metal part of one record into another, retaining what it copies.
void CopyMetalSurfacePart(RenderSurfaceMetal* destination, const RenderSurfaceMetal* source);
