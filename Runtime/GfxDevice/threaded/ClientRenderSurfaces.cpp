/*
 * Creates, copies and frees the client's surface records, and swaps them for real surfaces when a
 * render target setup is handed to the real device. Translation reads the real pointer stored in
 * each record, so it has to run after the creating command has stored it; until then a record
 * counts as having no surface and the back buffer takes its place.
 */
#include "Runtime/GfxDevice/threaded/ClientRenderSurfaces.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/GfxDevice/GfxDevice.h"

#include <cstring>

GfxClientSurface* AllocClientSurfaceRecord(MemoryLabel label, bool color)
{
    GfxClientSurface* surface = VIREL_NEW(GfxClientSurface, label)();
    std::memset(static_cast<void*>(surface), 0, sizeof(GfxClientSurface));
    surface->samples = 1;
    surface->dim = 2;
    surface->colorSurface = color ? 1 : 0;
    return surface;
}

void FreeClientSurfaceRecord(RenderSurfaceBase* surface, MemoryLabel label)
{
    // The cast restores the type the record was allocated as, so the delete matches the
    // allocation.
    if (surface != nullptr)
        VIREL_DELETE(ClientSurface(surface), label);
}

void CopyClientSurfaceKeepingReal(RenderSurfaceBase* destination, const RenderSurfaceBase* source)
{
    if (destination == nullptr || source == nullptr || destination == source)
        return;
    // The real field is never written here, not even with its own value: the render thread may
    // be storing the real record into it.
    GfxClientSurface* target = ClientSurface(destination);
    // The assignment below goes through the base type, so it copies just the common head; the
    // client's other fields follow one by one.
    const GfxClientSurface* from = static_cast<const GfxClientSurface*>(source);
    *static_cast<RenderSurfaceBase*>(target) = *static_cast<const RenderSurfaceBase*>(from);
    target->wrappedValue = from->wrappedValue;
    target->usage = from->usage;
}

RenderTargetSetup TranslateRenderTargetSetup(const RenderTargetSetup& setup, GfxDevice& real)
{
    const int count = setup.colorCount < 0 ? 0 : (setup.colorCount > 8 ? 8 : setup.colorCount);
    RenderTargetSetup translated = setup;
    for (int i = 0; i < 8; ++i)
    {
        RenderSurfaceBase* surface = i < count ? RealSurface(setup.color[i]) : nullptr;
        // Within the count a missing surface becomes the back buffer, beyond it the entry stays
        // null. With a count of 2 and a null second colour, entry 0 is its real surface, entry 1
        // the back buffer and entries 2 to 7 null.
        translated.color[i] = surface != nullptr || i >= count ? surface : real.GetBackBufferColorSurface();
    }
    translated.depth = RealSurface(setup.depth);
    if (translated.depth == nullptr)
        translated.depth = real.GetBackBufferDepthSurface();
    return translated;
}
