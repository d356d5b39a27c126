/*
 * Keeps the reference counts of a surface record's five texture slots right by sending each change
 * of a slot through SetMetalSurfaceTexture.
 */
#include "Runtime/GfxDevice/metal/MetalRenderSurfaces.h"

#include "Kits/Metal/MTLTexture.h"

void SetMetalSurfaceTexture(MTLTexture*& slot, MTLTexture* texture)
{
    // Retain comes before release: if slot already holds this texture with its last reference,
    // releasing first would destroy it.
    if (texture != nullptr)
        texture->Retain();
    MTLTexture* old = slot;
    slot = texture;
    if (old != nullptr)
        old->Release();
}

void ReleaseMetalSurfaceTextures(RenderSurfaceMetal* surface)
{
    // Slots end up null, so a second call releases nothing.
    for (MTLTexture** slot : {&surface->texture, &surface->resolveTexture, &surface->stencilTexture,
                              &surface->depthResolveTexture, &surface->stencilResolveTexture})
        SetMetalSurfaceTexture(*slot, nullptr);
}

void CopyMetalSurfacePart(RenderSurfaceMetal* destination, const RenderSurfaceMetal* source)
{
    if (destination == source)
        return;
    SetMetalSurfaceTexture(destination->texture, source->texture);
    SetMetalSurfaceTexture(destination->resolveTexture, source->resolveTexture);
    SetMetalSurfaceTexture(destination->stencilTexture, source->stencilTexture);
    SetMetalSurfaceTexture(destination->depthResolveTexture, source->depthResolveTexture);
    SetMetalSurfaceTexture(destination->stencilResolveTexture, source->stencilResolveTexture);
    destination->metalFlags = source->metalFlags;
    // Copied as a plain pointer, without a retain, unlike the textures above. The engine's base
    // fields are not copied.
    destination->displaySurface = source->displaySurface;
    destination->depthFormat = source->depthFormat;
}
