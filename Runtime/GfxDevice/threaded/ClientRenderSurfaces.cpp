#include "Runtime/GfxDevice/threaded/ClientRenderSurfaces.h"

#include "Runtime/Core/Allocator/Allocation.h"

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
    if (surface != nullptr)
        VIREL_DELETE(ClientSurface(surface), label);
}

void CopyClientSurfaceKeepingReal(RenderSurfaceBase* destination, const RenderSurfaceBase* source)
{
    if (destination == nullptr || source == nullptr || destination == source)
        return;
    GfxClientSurface* target = ClientSurface(destination);
    RenderSurfaceBase* real = target->real;
    *target = *static_cast<const GfxClientSurface*>(source);
    target->real = real;
}
