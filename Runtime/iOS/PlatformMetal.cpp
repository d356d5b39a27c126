/*
 * Joins the Metal device and the shell in both directions. Outwards, a table of functions, most of
 * them forwarders through the shell's slots, answers what the device asks for. Inwards, the public
 * entries hand the shell's surfaces and textures to the device, once ActiveMetalDevice has
 * confirmed that the real device is the Metal one. A start-up record installs the table, and its
 * cleanup withdraws it and deletes the blitter that PlatformBlitToDisplay makes on demand.
 */
#include "Runtime/iOS/PlatformMetal.h"

#include "Kits/Metal/MTLRuntime.h"
#include "Kits/Metal/MTLTexture.h"
#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Startup/RuntimeInitializeAndCleanup.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/metal/GfxDeviceMetal.h"
#include "Runtime/GfxDevice/metal/GfxDeviceMetalHooks.h"
#include "Runtime/GfxDevice/metal/MetalFinalBlit.h"
#include "Runtime/GfxDevice/metal/MetalRenderSurfaces.h"
#include "Runtime/iOS/MasterGLContext.h"
#include "Runtime/iOS/PresentGLESFrame.h"
#include "Runtime/iOS/RenderingSurfaceBridge.h"
#include "Runtime/iOS/ShellSlots.h"

namespace
{
// The display blit's own blitter, made at its first use on the device's thread.
MetalFinalBlit* s_DisplayBlit = nullptr;

GfxDeviceMetal* ActiveMetalDevice()
{
    // Presence is tested first, since the renderer can only be asked of a device that exists. The
    // renderer test is what makes the downcast below valid.
    if (!IsRealGfxDevicePresent() || GetRealGfxDevice().GetRenderer() != kGfxRendererMetal)
        return nullptr;
    return static_cast<GfxDeviceMetal*>(&GetRealGfxDevice());
}

// Like the forwarders after it, this reads the slot at each call and keeps nothing, so a slot
// filled after the hooks were installed is still used. An empty slot gives null here and does
// nothing in the forwarders without a result.
MTLDevice* ShellMetalDevice()
{
    const ShellSlots& slots = GetShellSlots();
    return slots.getMetalDevice != nullptr ? slots.getMetalDevice() : nullptr;
}

const MTLBundle* ShellMetalBundle()
{
    const ShellSlots& slots = GetShellSlots();
    // An empty slot and a shell that answers null end the same way: the framework's own bundle is
    // used.
    const MTLBundle* bundle = slots.getMetalBundle != nullptr ? slots.getMetalBundle() : nullptr;
    return bundle != nullptr ? bundle : MTLGetFrameworkBundle();
}

void InitShellMainDisplayRendering()
{
    if (GetShellSlots().initMainDisplayRendering != nullptr)
        GetShellSlots().initMainDisplayRendering();
}

MTLCommandQueue* ShellCommandQueue()
{
    const ShellSlots& slots = GetShellSlots();
    return slots.getMetalCommandQueue != nullptr ? slots.getMetalCommandQueue() : nullptr;
}

MTLCommandQueue* ShellDrawableCommandQueue()
{
    const ShellSlots& slots = GetShellSlots();
    return slots.getMetalDrawableCommandQueue != nullptr ? slots.getMetalDrawableCommandQueue() : nullptr;
}

RenderSurfaceBase* ShellColorBuffer()
{
    const ShellSlots& slots = GetShellSlots();
    return slots.getMainDisplayColorBuffer != nullptr ? slots.getMainDisplayColorBuffer() : nullptr;
}

RenderSurfaceBase* ShellDepthBuffer()
{
    const ShellSlots& slots = GetShellSlots();
    return slots.getMainDisplayDepthBuffer != nullptr ? slots.getMainDisplayDepthBuffer() : nullptr;
}

void ActivateShellBuffers()
{
    if (GetShellSlots().activateMainDisplayBuffers != nullptr)
        GetShellSlots().activateMainDisplayBuffers();
}

MTLTexture* AcquireShellDrawable(void* displaySurface)
{
    const ShellSlots& slots = GetShellSlots();
    return slots.acquireDrawableTexture != nullptr ? slots.acquireDrawableTexture(displaySurface) : nullptr;
}

void StartShellFrames()
{
    if (GetShellSlots().startFrameRenderingAllDisplays != nullptr)
        GetShellSlots().startFrameRenderingAllDisplays();
}

void EndShellFrames()
{
    if (GetShellSlots().endFrameRenderingAllDisplays != nullptr)
        GetShellSlots().endFrameRenderingAllDisplays();
}

// The shell's present callback gets the counters the OpenGL ES present hands it.
void PresentThroughShell(const MetalFrameStatistics&)
{
    const ShellSlots& slots = GetShellSlots();
    if (slots.present == nullptr || !IsRealGfxDevicePresent())
        return;
    // The counters are gathered anew from the device's statistics, not from the argument. The
    // shell gets a pointer to a local, which holds only for the length of the call.
    VirelFrameStats stats;
    FillVirelFrameStats(GetRealGfxDevice().GetFrameStats(), stats);
    slots.present(&stats);
}

bool ExcludeThroughShell(const char* path, int flag)
{
    const ShellSlots& slots = GetShellSlots();
    // An empty slot reads as a refusal (false). Any non-zero flag asks for exclusion, so 1 and 8
    // mean the same here.
    return slots.setFileBackupExclusion != nullptr && slots.setFileBackupExclusion(path, flag != 0);
}

void InstallHooks(void*)
{
    // The entries are positional: their order must follow the fields of GfxDeviceMetalHooks. The
    // table is static, so the address handed over stays good after this function returns.
    static const GfxDeviceMetalHooks kHooks = {&ShellMetalDevice,
                                               &ShellMetalBundle,
                                               &InitShellMainDisplayRendering,
                                               &ShellCommandQueue,
                                               &ShellDrawableCommandQueue,
                                               &ShellColorBuffer,
                                               &ShellDepthBuffer,
                                               &ActivateShellBuffers,
                                               &AcquireShellDrawable,
                                               &StartShellFrames,
                                               &EndShellFrames,
                                               &PresentThroughShell,
                                               &ExcludeThroughShell,
                                               &GetOSVersionNumber,
                                               &UsesWideColorGamut};
    SetGfxDeviceMetalHooks(&kHooks);
}

void RemoveHooks(void*)
{
    // The hooks are withdrawn before the blitter goes. Clearing the pointer afterwards lets a
    // later PlatformBlitToDisplay make a new blitter instead of drawing with a deleted one.
    SetGfxDeviceMetalHooks(nullptr);
    if (s_DisplayBlit != nullptr)
        VIREL_DELETE(s_DisplayBlit, kMemGfxDevice);
    s_DisplayBlit = nullptr;
}
} // namespace

bool IsMetalDeviceActive()
{
    return ActiveMetalDevice() != nullptr;
}

void PlatformSetRenderingSurfaces(RenderSurfaceBase* color, RenderSurfaceBase* depth)
{
    if (GfxDeviceMetal* device = ActiveMetalDevice())
        device->BeginFrameWithSurfaces(color, depth);
}

// A given surface is filled in again and returned as the same pointer; with null a new one is
// allocated for the colour or depth role. Callers must take the result, which is also null when
// the allocation fails.
RenderSurfaceBase* PlatformCreateDisplaySurfaces(RenderSurfaceBase* surface, bool color, MTLTexture* texture,
                                                 const RenderSurfaceDescription& desc)
{
    GfxDeviceMetal* device = ActiveMetalDevice();
    if (device == nullptr)
        return nullptr;
    if (surface == nullptr)
        surface = device->AllocRenderSurface(color);
    if (surface == nullptr)
        return nullptr;
    RenderSurfaceMetal& record = *MetalSurface(surface);
    // An id the record already has is used again, so whoever holds it reaches the new texture
    // after the surface is recreated. Only a record without a valid id gets a fresh one.
    TextureHandle handle = record.textureID;
    if (!handle.IsValid())
        handle = device->CreateTextureID();
    if (texture != nullptr)
        device->RegisterNativeTexture(handle, texture, 2);
    else
        device->UnregisterNativeTexture(handle);
    // The old textures are let go before the record is refilled. Releasing after
    // SetMetalSurfaceTexture below would drop the new texture too.
    ReleaseMetalSurfaceTextures(&record);
    record.metalFlags = 0;
    record.displaySurface = nullptr;
    record.depthFormat = color ? 0 : 2;
    record.textureID = handle;
    record.width = desc.width;
    record.height = desc.height;
    record.depth = 1;
    // A real texture's own sample count wins over the description: a texture with 4 samples gives
    // 4 even if desc.samples is 1. Without a texture the description counts, raised to at least 1,
    // so 0 becomes 1 and 4 stays 4.
    record.samples = texture != nullptr ? int(texture->GetSampleCount()) : (desc.samples > 1 ? desc.samples : 1);
    record.flags = 0;
    record.dim = 2;
    record.colorSurface = color ? 1 : 0;
    record.backBuffer = desc.backBuffer != 0 ? 1 : 0;
    SetMetalSurfaceTexture(record.texture, texture);
    return surface;
}

void PlatformResetDisplaySurface(RenderSurfaceBase* surface)
{
    GfxDeviceMetal* device = ActiveMetalDevice();
    if (device == nullptr || surface == nullptr)
        return;
    // The id stops leading to the texture before the record lets go of it, so no lookup through
    // the id can find a texture the record has already released.
    if (surface->textureID.IsValid())
        device->UnregisterNativeTexture(surface->textureID);
    ReleaseMetalSurfaceTextures(MetalSurface(surface));
    MetalSurface(surface)->displaySurface = nullptr;
}

bool PlatformBlitToDisplay(TextureHandle texture, MTLTexture* destination)
{
    GfxDeviceMetal* device = ActiveMetalDevice();
    if (device == nullptr || destination == nullptr)
        return false;
    // One blitter serves all later calls until RemoveHooks deletes it.
    if (s_DisplayBlit == nullptr)
        s_DisplayBlit = VIREL_NEW(MetalFinalBlit, kMemGfxDevice)();
    // The blit is a pass of its own after whatever the frame drew.
    device->EndRenderPass(true);
    // The open render pass has ended by now, so a failure here still leaves the frame without one.
    // The source id is not checked in this function; DrawFromHandle's answer covers it.
    if (!s_DisplayBlit->Prepare(destination))
        return false;
    return s_DisplayBlit->DrawFromHandle(device->GetCommandContext(), GetMainDisplayCommandQueue(), texture);
}

void PlatformSetPluginRenderTargets(RenderSurfaceBase* color, RenderSurfaceBase* depth)
{
    GfxDeviceMetal* device = ActiveMetalDevice();
    if (device == nullptr)
        return;
    // Zeroing first leaves the unused colour entries null. cubemapFace needs its own value, since
    // the zeroing would leave it at 0.
    RenderTargetSetup setup = {};
    setup.color[0] = color;
    setup.depth = depth;
    setup.colorCount = 1;
    setup.cubemapFace = -1;
    device->ApplyRenderTargets(setup, nullptr, nullptr);
}

void RegisterMetalDeviceHookRecords()
{
    // Nothing is installed yet at this point: InstallHooks runs with the start-up records and
    // RemoveHooks with the cleanup ones.
    RegisterRuntimeInitializeAndCleanup::Register(&InstallHooks, &RemoveHooks, 0);
}
