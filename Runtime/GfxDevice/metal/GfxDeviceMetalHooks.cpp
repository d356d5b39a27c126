/*
 * Gives the Metal device plain functions to call, each of which forwards to a slot of one shared
 * hook table or answers for itself when that slot is null. Arguments and results pass through
 * unchanged. A forwarder reads its slot twice, once for the test and once for the call, so the
 * table must not be emptied between the two. Apart from the table, nothing is kept here.
 */
#include "Runtime/GfxDevice/metal/GfxDeviceMetalHooks.h"

#include "Kits/Metal/MTLRuntime.h"

// The slots stand in the order of the struct's members. A new hook needs its member there and a
// forwarder below that settles the answer for a null slot.
VIREL_DEFINE_HOOK_TABLE(GfxDeviceMetalHooks, kHookTableRequired, VIREL_HOOK_SLOT(getShellMetalDevice),
                        VIREL_HOOK_SLOT(getShellMetalBundle), VIREL_HOOK_SLOT(initMainDisplayRendering),
                        VIREL_HOOK_SLOT(getMainDisplayCommandQueue),
                        VIREL_HOOK_SLOT(getMainDisplayDrawableCommandQueue),
                        VIREL_HOOK_SLOT(getMainDisplayColorSurface), VIREL_HOOK_SLOT(getMainDisplayDepthSurface),
                        VIREL_HOOK_SLOT(setMainDisplaySurfacesAsRenderTargets),
                        VIREL_HOOK_SLOT(acquireNextDrawableTexture), VIREL_HOOK_SLOT(startFrameRendering),
                        VIREL_HOOK_SLOT(endFrameRendering), VIREL_HOOK_SLOT(notifyAppControllerPresent),
                        VIREL_HOOK_SLOT(excludeFromBackup), VIREL_HOOK_SLOT(getOSVersionNumber),
                        VIREL_HOOK_SLOT(usesWideColorGamut))

MTLDevice* GetShellMetalDevice()
{
    return GetGfxDeviceMetalHooks().getShellMetalDevice != nullptr ? GetGfxDeviceMetalHooks().getShellMetalDevice()
                                                                   : nullptr;
}

const MTLBundle* GetShellMetalBundle()
{
    // The one pointer getter here whose fallback is an object instead of null.
    return GetGfxDeviceMetalHooks().getShellMetalBundle != nullptr ? GetGfxDeviceMetalHooks().getShellMetalBundle()
                                                                   : MTLGetFrameworkBundle();
}

void InitMainDisplayRendering()
{
    if (GetGfxDeviceMetalHooks().initMainDisplayRendering != nullptr)
        GetGfxDeviceMetalHooks().initMainDisplayRendering();
}

MTLCommandQueue* GetMainDisplayCommandQueue()
{
    return GetGfxDeviceMetalHooks().getMainDisplayCommandQueue != nullptr
               ? GetGfxDeviceMetalHooks().getMainDisplayCommandQueue()
               : nullptr;
}

MTLCommandQueue* GetMainDisplayDrawableCommandQueue()
{
    return GetGfxDeviceMetalHooks().getMainDisplayDrawableCommandQueue != nullptr
               ? GetGfxDeviceMetalHooks().getMainDisplayDrawableCommandQueue()
               : nullptr;
}

RenderSurfaceBase* GetMainDisplayColorSurface()
{
    return GetGfxDeviceMetalHooks().getMainDisplayColorSurface != nullptr
               ? GetGfxDeviceMetalHooks().getMainDisplayColorSurface()
               : nullptr;
}

RenderSurfaceBase* GetMainDisplayDepthSurface()
{
    return GetGfxDeviceMetalHooks().getMainDisplayDepthSurface != nullptr
               ? GetGfxDeviceMetalHooks().getMainDisplayDepthSurface()
               : nullptr;
}

void SetMainDisplaySurfacesAsRenderTargets()
{
    if (GetGfxDeviceMetalHooks().setMainDisplaySurfacesAsRenderTargets != nullptr)
        GetGfxDeviceMetalHooks().setMainDisplaySurfacesAsRenderTargets();
}

MTLTexture* AcquireNextDrawableTexture(void* displaySurface)
{
    // Null means either no hook or no drawable. BeginRenderPass treats both alike: it leaves the
    // surface's displaySurface set, so a later pass asks again.
    return GetGfxDeviceMetalHooks().acquireNextDrawableTexture != nullptr
               ? GetGfxDeviceMetalHooks().acquireNextDrawableTexture(displaySurface)
               : nullptr;
}

void StartFrameRendering()
{
    if (GetGfxDeviceMetalHooks().startFrameRendering != nullptr)
        GetGfxDeviceMetalHooks().startFrameRendering();
}

void EndFrameRendering()
{
    if (GetGfxDeviceMetalHooks().endFrameRendering != nullptr)
        GetGfxDeviceMetalHooks().endFrameRendering();
}

void NotifyAppControllerPresent(const MetalFrameStatistics& statistics)
{
    // The statistics go on by reference, so the caller's record must last until the hook returns.
    if (GetGfxDeviceMetalHooks().notifyAppControllerPresent != nullptr)
        GetGfxDeviceMetalHooks().notifyAppControllerPresent(statistics);
}

bool ExcludeFromBackup(const char* path, int flag)
{
    // False covers both a null slot and a hook that reports failure; the caller cannot tell them
    // apart.
    return GetGfxDeviceMetalHooks().excludeFromBackup != nullptr &&
           GetGfxDeviceMetalHooks().excludeFromBackup(path, flag);
}

int GetMetalOSVersionNumber()
{
    // The fallback 100300 reads as 10 * 10000 + 3 * 100 + 0, that is 10.3.0.
    return GetGfxDeviceMetalHooks().getOSVersionNumber != nullptr ? GetGfxDeviceMetalHooks().getOSVersionNumber()
                                                                  : kMetalDefaultOSVersionNumber;
}

bool MetalUsesWideColorGamut()
{
    return GetGfxDeviceMetalHooks().usesWideColorGamut != nullptr && GetGfxDeviceMetalHooks().usesWideColorGamut();
}
