/*
 * Fills a table of function pointers with the getters below and registers it for native plugins at
 * start-up. Each getter that depends on the device asks RealMetalDevice on every call and keeps no
 * device pointer, so a plugin gets null, or no effect, while another renderer runs. The table is
 * static because the registry is handed its address.
 */
#include "Runtime/GfxDevice/metal/MetalPluginInterface.h"

#include "Runtime/Core/Startup/RuntimeInitializeAndCleanup.h"
#include "Runtime/GfxDevice/metal/GfxDeviceMetal.h"
#include "Runtime/GfxDevice/metal/GfxDeviceMetalHooks.h"
#include "Runtime/GfxDevice/metal/MetalRenderSurfaces.h"

namespace
{
PluginMetalInterface s_MetalInterface = {};

// The real device when it is the Metal device: the functions read its members.
GfxDeviceMetal* RealMetalDevice()
{
    // Presence is tested first because the renderer is read from the device itself; the renderer
    // test is what makes the downcast below valid.
    if (!IsRealGfxDevicePresent() || GetRealGfxDevice().GetRenderer() != kGfxRendererMetal)
        return nullptr;
    return static_cast<GfxDeviceMetal*>(&GetRealGfxDevice());
}

const MTLBundle* PluginMetalBundle()
{
    // Not tied to the device: the bundle comes from the shell, so there is no renderer test here.
    return GetShellMetalBundle();
}

MTLDevice* PluginMetalDevice()
{
    return RealMetalDevice() != nullptr ? GetMetalDevice() : nullptr;
}

MTLCommandBuffer* PluginCurrentCommandBuffer()
{
    GfxDeviceMetal* device = RealMetalDevice();
    return device != nullptr ? device->GetCurrentCommandBuffer() : nullptr;
}

MTLRenderCommandEncoder* PluginCurrentCommandEncoder()
{
    GfxDeviceMetal* device = RealMetalDevice();
    return device != nullptr ? device->GetCommandContext().GetRenderEncoder() : nullptr;
}

void PluginEndCurrentCommandEncoder()
{
    if (GfxDeviceMetal* device = RealMetalDevice())
        device->EndRenderPass(true);
}

RenderSurfaceBase* PluginRenderSurfaceFromHandle(RenderSurfaceBase* handle)
{
    // Two devices take part: GetGfxDevice translates the handle, and the real device must be Metal
    // for the result to be read as a RenderSurfaceMetal.
    if (handle == nullptr || !IsGfxDevicePresent() || RealMetalDevice() == nullptr)
        return nullptr;
    return GetGfxDevice().GetRealRenderSurface(handle);
}

MTLTexture* PluginSurfaceTexture(RenderSurfaceBase* surface)
{
    // MetalSurface is an unchecked cast, so the device test has to come before it.
    return surface != nullptr && RealMetalDevice() != nullptr ? MetalSurface(surface)->texture : nullptr;
}

MTLTexture* PluginSurfaceResolvedTexture(RenderSurfaceBase* surface)
{
    if (surface == nullptr || !surface->colorSurface || RealMetalDevice() == nullptr)
        return nullptr;
    return MetalSurface(surface)->resolveTexture;
}

MTLTexture* PluginSurfaceStencilTexture(RenderSurfaceBase* surface)
{
    if (surface == nullptr || surface->colorSurface || RealMetalDevice() == nullptr)
        return nullptr;
    return MetalSurface(surface)->stencilTexture;
}

void RegisterMetalInterface(void*)
{
    // All nine entries are set before the table is registered, so a lookup through the registry
    // finds none of them null.
    s_MetalInterface.GetMetalBundle = &PluginMetalBundle;
    s_MetalInterface.GetMetalDevice = &PluginMetalDevice;
    s_MetalInterface.GetCurrentCommandBuffer = &PluginCurrentCommandBuffer;
    s_MetalInterface.GetCurrentCommandEncoder = &PluginCurrentCommandEncoder;
    s_MetalInterface.EndCurrentCommandEncoder = &PluginEndCurrentCommandEncoder;
    s_MetalInterface.GetRenderSurfaceFromHandle = &PluginRenderSurfaceFromHandle;
    s_MetalInterface.GetSurfaceTexture = &PluginSurfaceTexture;
    s_MetalInterface.GetSurfaceResolvedTexture = &PluginSurfaceResolvedTexture;
    s_MetalInterface.GetSurfaceStencilTexture = &PluginSurfaceStencilTexture;
    GetPluginInterfaceRegistry()->RegisterInterface(kPluginMetalInterfaceGuid, &s_MetalInterface);
}
} // namespace

const PluginMetalInterface& GetPluginMetalInterface()
{
    return s_MetalInterface;
}

void RegisterMetalPluginInterfaceRecords()
{
    RegisterRuntimeInitializeAndCleanup::Register(&RegisterMetalInterface, nullptr, 0);
}
