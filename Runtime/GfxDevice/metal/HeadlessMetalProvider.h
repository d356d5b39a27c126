#pragma once
// The shell's Metal side without a shell: a provider of the Metal device's hooks
// (GfxDeviceMetalHooks.h) over the Metal kit, for the device's tests, benchmarks and fuzzers,
// which run below the shell (the player has the shell's surfaces, Runtime/iOS/PlatformMetal.h). Its "initRendering"
// makes the kit's device and the main display's two queues and gives the display's Metal layer the device; the
// display's colour and depth surfaces are Metal records of the provider's size (the colour one refers to the layer,
// whose drawables the device's first pass of a frame acquires; the depth one has a Depth32Float and a Stencil8
// texture), and the drawable acquired in a frame is presented on the device's command buffer at the frame's end; the
// frame notices and the present callback are counted, the last frame's statistics kept; files are marked not to be
// backed up as the shell marks them (Runtime/Core/Utilities/FileBackupExclusion.h).
//
// One provider is installed at a time (Install replaces the hooks, Uninstall empties them).
// Main thread; the hooks it installs may be called from the thread that owns the device.

#include "Kits/Metal/MTLObject.h"
#include "Kits/QuartzCore/CAMetalLayer.h"
#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/GfxDevice/metal/GfxDeviceMetalHooks.h"
#include "Runtime/GfxDevice/metal/MetalRenderSurfaces.h"

#include <atomic>
#include <mutex>

class MTLCommandQueue;
class MTLDevice;

class HeadlessMetalProvider
{
public:
    HeadlessMetalProvider(int width, int height);
    ~HeadlessMetalProvider();
    HeadlessMetalProvider(const HeadlessMetalProvider&) = delete;
    HeadlessMetalProvider& operator=(const HeadlessMetalProvider&) = delete;

    void Install();
    void Uninstall();

    // Null before "initRendering", or when the kit has no device.
    MTLDevice* GetDevice() const { return m_Device.Get(); }
    MTLCommandQueue* GetCommandQueue() const { return m_Queue.Get(); }
    MTLCommandQueue* GetDrawableCommandQueue() const { return m_DrawableQueue.Get(); }
    RenderSurfaceBase* GetColorSurface() { return &m_Color; }
    // The display's layer, of the provider's size once rendering is initialised.
    CAMetalLayer& GetLayer() { return m_Layer; }
    // The drawables presented at a frame's end.
    int GetPresentedDrawableCount() const { return m_PresentedDrawables.load(); }
    // How often the device asked for the frame's drawable.
    int GetDrawableAcquireCount() const { return m_AcquireCount.load(); }
    RenderSurfaceBase* GetDepthSurface() { return &m_Depth; }

    int GetInitRenderingCount() const { return m_InitCount.load(); }
    int GetStartFrameCount() const { return m_StartCount.load(); }
    int GetEndFrameCount() const { return m_EndCount.load(); }
    int GetPresentCallbackCount() const { return m_PresentCount.load(); }
    MetalFrameStatistics GetLastStatistics() const;

private:
    static HeadlessMetalProvider* s_Installed;
    void InitRendering();
    MTLTexture* AcquireDrawable();
    void EndFrame();

    MTLStrong<MTLDevice> m_Device;
    MTLStrong<MTLCommandQueue> m_Queue;
    MTLStrong<MTLCommandQueue> m_DrawableQueue;
    CAMetalLayer m_Layer;
    MTLStrong<CAMetalDrawable> m_Drawable; // acquired this frame
    std::atomic<int> m_PresentedDrawables{0};
    RenderSurfaceMetal m_Color = {};
    RenderSurfaceMetal m_Depth = {};
    std::atomic<int> m_AcquireCount{0};
    std::atomic<int> m_InitCount{0};
    std::atomic<int> m_StartCount{0};
    std::atomic<int> m_EndCount{0};
    std::atomic<int> m_PresentCount{0};
    mutable std::mutex m_StatisticsLock;
    MetalFrameStatistics m_LastStatistics = {};
};
