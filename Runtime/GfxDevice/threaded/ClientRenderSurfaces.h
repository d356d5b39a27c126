#pragma once
// The client's own render-surface records. Callers of GfxDeviceClient only ever see these: the
// common RenderSurfaceBase head, then the real device's record (stored by the render thread when
// it executes the creating command, or at once without one), a value given when a real surface
// is wrapped, and the usage mark the frame statistics read. The render thread translates a
// record into its real surface with RealSurface; a null record stays null.

#include "Runtime/Core/Allocator/MemoryLabels.h"
#include "Runtime/GfxDevice/GfxDeviceTypes.h"

#include <cstdint>

class GfxDevice;

// What happened to a bound surface while frame statistics are gathered.
enum GfxSurfaceUsage : int32_t
{
    kGfxSurfaceUnused = 0,
    kGfxSurfaceCleared = 1,
    kGfxSurfaceRenderedTo = 2,
    // It was cleared or rendered to, then another target was bound in its place.
    kGfxSurfaceLeftWithContents = 3,
};

struct GfxClientSurface : RenderSurfaceBase
{
    RenderSurfaceBase* real;
    int32_t wrappedValue;
    int32_t usage; // GfxSurfaceUsage
};

inline GfxClientSurface* ClientSurface(RenderSurfaceBase* surface)
{
    return static_cast<GfxClientSurface*>(surface);
}
inline RenderSurfaceBase* RealSurface(RenderSurfaceBase* surface)
{
    return surface != nullptr ? ClientSurface(surface)->real : nullptr;
}
inline void SetSurfaceUsage(RenderSurfaceBase* surface, GfxSurfaceUsage usage)
{
    if (surface != nullptr)
        ClientSurface(surface)->usage = usage;
}

// A zeroed record (no real surface, usage 0) with sample count 1 and dimension 2.
GfxClientSurface* AllocClientSurfaceRecord(MemoryLabel label, bool color);
// Frees a record made by AllocClientSurfaceRecord with the same label; null is ignored.
void FreeClientSurfaceRecord(RenderSurfaceBase* surface, MemoryLabel label);
// Copies the whole record of source into destination except destination's real surface.
void CopyClientSurfaceKeepingReal(RenderSurfaceBase* destination, const RenderSurfaceBase* source);

// The setup as the real device takes it: each colour record within the count and the depth
// record replaced by its real surface, a null one by the real device's back-buffer surface.
RenderTargetSetup TranslateRenderTargetSetup(const RenderTargetSetup& setup, GfxDevice& real);
