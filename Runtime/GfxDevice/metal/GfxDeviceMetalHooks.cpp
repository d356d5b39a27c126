#include "Runtime/GfxDevice/metal/GfxDeviceMetalHooks.h"

#include "Kits/Metal/MTLRuntime.h"

namespace
{
GfxDeviceMetalHooks s_Hooks = {};
}

void InstallGfxDeviceMetalHooks(const GfxDeviceMetalHooks* hooks)
{
    s_Hooks = hooks != nullptr ? *hooks : GfxDeviceMetalHooks{};
}

const GfxDeviceMetalHooks& GetGfxDeviceMetalHooks()
{
    return s_Hooks;
}

MTLDevice* GetShellMetalDevice()
{
    return s_Hooks.getShellMetalDevice != nullptr ? s_Hooks.getShellMetalDevice() : nullptr;
}

const MTLBundle* GetShellMetalBundle()
{
    return s_Hooks.getShellMetalBundle != nullptr ? s_Hooks.getShellMetalBundle() : MTLGetFrameworkBundle();
}

void InitMainDisplayRendering()
{
    if (s_Hooks.initMainDisplayRendering != nullptr)
        s_Hooks.initMainDisplayRendering();
}

MTLCommandQueue* GetMainDisplayCommandQueue()
{
    return s_Hooks.getMainDisplayCommandQueue != nullptr ? s_Hooks.getMainDisplayCommandQueue() : nullptr;
}

MTLCommandQueue* GetMainDisplayDrawableCommandQueue()
{
    return s_Hooks.getMainDisplayDrawableCommandQueue != nullptr ? s_Hooks.getMainDisplayDrawableCommandQueue()
                                                                 : nullptr;
}

RenderSurfaceBase* GetMainDisplayColorSurface()
{
    return s_Hooks.getMainDisplayColorSurface != nullptr ? s_Hooks.getMainDisplayColorSurface() : nullptr;
}

RenderSurfaceBase* GetMainDisplayDepthSurface()
{
    return s_Hooks.getMainDisplayDepthSurface != nullptr ? s_Hooks.getMainDisplayDepthSurface() : nullptr;
}

void SetMainDisplaySurfacesAsRenderTargets()
{
    if (s_Hooks.setMainDisplaySurfacesAsRenderTargets != nullptr)
        s_Hooks.setMainDisplaySurfacesAsRenderTargets();
}

MTLTexture* AcquireNextDrawableTexture(void* displaySurface)
{
    return s_Hooks.acquireNextDrawableTexture != nullptr ? s_Hooks.acquireNextDrawableTexture(displaySurface) : nullptr;
}

void StartFrameRendering()
{
    if (s_Hooks.startFrameRendering != nullptr)
        s_Hooks.startFrameRendering();
}

void EndFrameRendering()
{
    if (s_Hooks.endFrameRendering != nullptr)
        s_Hooks.endFrameRendering();
}

void NotifyAppControllerPresent(const MetalFrameStatistics& statistics)
{
    if (s_Hooks.notifyAppControllerPresent != nullptr)
        s_Hooks.notifyAppControllerPresent(statistics);
}

bool ExcludeFromBackup(const char* path, int flag)
{
    return s_Hooks.excludeFromBackup != nullptr && s_Hooks.excludeFromBackup(path, flag);
}

int GetMetalOSVersionNumber()
{
    return s_Hooks.getOSVersionNumber != nullptr ? s_Hooks.getOSVersionNumber() : kMetalDefaultOSVersionNumber;
}

bool MetalUsesWideColorGamut()
{
    return s_Hooks.usesWideColorGamut != nullptr && s_Hooks.usesWideColorGamut();
}
