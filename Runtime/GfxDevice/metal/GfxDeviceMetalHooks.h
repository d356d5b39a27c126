#pragma once
// What the Metal device asks of the application shell and the platform layer: the shell's
// Metal device, bundle and command queues, the main display's surfaces and drawables, the frame
// notices of its display manager, the present callback of its application delegate, the
// do-not-back-up attribute of files, and the platform's version and colour-gamut answers. The
// platform layer installs its functions at start-up and removes them at shutdown
// (Runtime/iOS/PlatformMetal.h, over the shell's Metal surfaces); the device's own tests, which
// run without a shell, use the headless provider (HeadlessMetalProvider.h) over the Metal kit.
//
// A function left null gets the answer of a platform that has nothing to give: no device (so
// no Metal device is made), the kit's framework bundle, no queue, no display surfaces, no
// drawable, frame notices and the present callback ignored, files left alone (false), the
// default OS version and no wide colour. Installed and read on the main thread; the device
// calls them on the thread that owns it.

#include "Runtime/Core/Interfaces/HookTable.h"

#include <cstdint>

class MTLBundle;
class MTLCommandQueue;
class MTLDevice;
class MTLTexture;
struct RenderSurfaceBase;

// What the device hands the shell at every present: the frame's number and its statistics.
struct MetalFrameStatistics
{
    int32_t frameNumber;
    uint32_t drawCalls;
    uint32_t primitives;
    uint32_t vertices;
    uint32_t setPassCalls;
    uint32_t renderTargetSwitches;
    float frameCPUTime;
    float renderThreadTime;
};

struct GfxDeviceMetalHooks
{
    // The shell's device (retained by the shell), and the Metal framework as a bundle.
    MTLDevice* (*getShellMetalDevice)();
    const MTLBundle* (*getShellMetalBundle)();
    // "initRendering" of the main display: the shell makes its device, layer and queues.
    void (*initMainDisplayRendering)();
    MTLCommandQueue* (*getMainDisplayCommandQueue)();
    MTLCommandQueue* (*getMainDisplayDrawableCommandQueue)();
    RenderSurfaceBase* (*getMainDisplayColorSurface)();
    RenderSurfaceBase* (*getMainDisplayDepthSurface)();
    void (*setMainDisplaySurfacesAsRenderTargets)();
    // [layer nextDrawable] for the display surface record: the drawable's texture, kept by the
    // record; null when there is no drawable.
    MTLTexture* (*acquireNextDrawableTexture)(void* displaySurface);
    // "startFrameRendering" and "endFrameRendering" of the display manager; at the end the shell
    // presents the drawable acquired this frame on the device's current command buffer.
    void (*startFrameRendering)();
    void (*endFrameRendering)();
    // "callbackPresent:" of the application delegate.
    void (*notifyAppControllerPresent)(const MetalFrameStatistics& statistics);
    // Sets (flag 1) or removes the path's do-not-back-up attribute; whether that was done.
    bool (*excludeFromBackup)(const char* path, int flag);
    // The system version as major * 10000 + minor * 100 + patch, and whether the wide colour
    // gamut is in use.
    int (*getOSVersionNumber)();
    bool (*usesWideColorGamut)();
};

// Kept by pointer; null empties it.
VIREL_DECLARE_HOOK_TABLE(GfxDeviceMetalHooks);

// The hooks, or their answers when not installed.
enum
{
    kMetalDefaultOSVersionNumber = 100300
};
MTLDevice* GetShellMetalDevice();
const MTLBundle* GetShellMetalBundle();
void InitMainDisplayRendering();
MTLCommandQueue* GetMainDisplayCommandQueue();
MTLCommandQueue* GetMainDisplayDrawableCommandQueue();
RenderSurfaceBase* GetMainDisplayColorSurface();
RenderSurfaceBase* GetMainDisplayDepthSurface();
void SetMainDisplaySurfacesAsRenderTargets();
MTLTexture* AcquireNextDrawableTexture(void* displaySurface);
void StartFrameRendering();
void EndFrameRendering();
void NotifyAppControllerPresent(const MetalFrameStatistics& statistics);
bool ExcludeFromBackup(const char* path, int flag);
int GetMetalOSVersionNumber();
bool MetalUsesWideColorGamut();
