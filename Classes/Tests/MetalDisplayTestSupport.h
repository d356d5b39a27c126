#pragma once
// Test support: the Metal device on the main display, made as the engine makes it. Start has
// the controller choose Metal (the Metal kit's device on lavapipe) and build its window and
// views, makes the device-texture table and the Metal device (whose creation builds the main
// display's Metal record through the platform layer's hooks), makes it the engine's device
// and tells the controller the device is ready (which builds the display's surfaces); it
// answers null when any step fails. WaitForGPU returns once every command buffer committed so
// far has completed. Stop waits, releases the display's engine surfaces and the screen manager
// and destroys the device. Inside a DisplayShellTestScope; main thread.

#include "Classes/Virel/DisplayManager.h"
#include "Classes/VirelAppController.h"
#include "Classes/VirelView.h"
#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/TextureHandleTable.h"
#include "Runtime/GfxDevice/metal/CreateGfxDeviceMetal.h"
#include "Runtime/GfxDevice/metal/GfxDeviceMetal.h"
#include "Runtime/GfxDevice/metal/GfxDeviceMetalHooks.h"
#include "Runtime/iOS/PlatformMetal.h"
#include "Runtime/iOS/ScreenManager.h"

inline GfxDeviceMetal* StartMetalDisplayDevice(VirelAppController& controller)
{
    if (!controller.UseRenderingAPI(4) || GetGfxDeviceMetalHooks().initMainDisplayRendering == nullptr)
        return nullptr;
    VirelRenderingView::InitializeForAPI(4);
    controller.CreateWindowAndViews();
    if (!TextureHandleTable::Create())
        return nullptr;
    GetGraphicsCaps() = GraphicsCaps();
    GfxDeviceMetal* device = static_cast<GfxDeviceMetal*>(CreateGfxDeviceMetal(0));
    if (device == nullptr)
        return nullptr;
    SetRealGfxDevice(device);
    SetGfxDevice(device);
    controller.CallbackGfxInited();
    return device;
}

// The device's frame start on the main display's surfaces, as its end of frame starts one.
inline void StartMetalDisplayFrame()
{
    StartFrameRenderingAllDisplays();
    PlatformSetRenderingSurfaces(VirelGetMainDisplayColorBuffer(), VirelGetMainDisplayDepthBuffer());
}

inline void WaitForMetalGPU(GfxDeviceMetal& device)
{
    device.GetCommandContext().EnsureCommandBuffer(GetMainDisplayCommandQueue());
    device.GetCommandContext().Commit(MetalCommandContext::kCommitWaitUntilCompleted);
}

inline void StopMetalDisplayDevice(GfxDeviceMetal*& device, VirelAppController& controller)
{
    if (device != nullptr)
    {
        device->FinishRendering();
        WaitForMetalGPU(*device);
    }
    ReleaseRenderSurfacesAllDisplays();
    DestroyScreenManager();
    if (device != nullptr)
    {
        SetGfxDevice(nullptr);
        SetRealGfxDevice(nullptr);
        VIREL_DELETE(device, kMemGfxDevice);
    }
    device = nullptr;
    controller.ReleaseRenderingAPI();
}
