#include "Runtime/GfxDevice/GfxDevicePlayerHooks.h"

#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Player/PlayerLoop.h"

namespace
{
// The frame steps of the player loop on the main-thread device (the client when there is one).
// The loop holds on to the record past the device's end only in tests that never destroy it, so
// each step checks that a device is still there.
int PresentMode()
{
    // A present mode that is neither 0 nor 1 presents nothing.
    return IsGfxDevicePresent() ? GetGfxDevice().GetPresentTiming() : -1;
}

bool IsValid()
{
    return IsGfxDevicePresent() && GetGfxDevice().IsValidState();
}

bool Recover()
{
    return IsGfxDevicePresent() && GetGfxDevice().HandleInvalidState();
}

bool IsInsideFrame()
{
    return IsGfxDevicePresent() && GetGfxDevice().IsInsideFrame();
}

void BeginFrame()
{
    if (IsGfxDevicePresent())
        GetGfxDevice().BeginFrame();
}

void EndFrame()
{
    if (IsGfxDevicePresent())
        GetGfxDevice().EndFrame();
}

// A frame shows upright whatever flipped the projection while it rendered; -1 asks the device
// for no particular swap.
void Present()
{
    if (!IsGfxDevicePresent())
        return;
    GfxDevice& device = GetGfxDevice();
    device.SetInvertProjectionMatrix(false);
    device.PresentFrameWithArgument(-1);
}

// The shell's present read this frame's counters: the next frame counts from zero.
void FrameStatistics()
{
    if (IsGfxDevicePresent())
        GetGfxDevice().ResetFrameStats();
}

void ClearBackBuffer()
{
    if (!IsGfxDevicePresent())
        return;
    GfxDevice& device = GetGfxDevice();
    ActivateBackBuffer(device);
    const float black[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    device.Clear(kGfxClearAll, black, 1.0f, 0);
}

bool GetSRGBWrite()
{
    return IsGfxDevicePresent() && GetGfxDevice().GetSRGBWrite();
}

void SetSRGBWrite(bool enable)
{
    if (IsGfxDevicePresent())
        GetGfxDevice().SetSRGBWrite(enable);
}

void ActivateTheBackBuffer()
{
    if (IsGfxDevicePresent())
        ActivateBackBuffer(GetGfxDevice());
}

// Geometry jobs of the frame are done and the dynamic-VBO chunk they filled is given back; through
// the render thread this is a command after the frame's draws.
void EndDynamicGeometry()
{
    if (IsGfxDevicePresent())
        GetGfxDevice().SyncAllGeometryJobs();
}

void SetActiveDisplay(int32_t displayIndex)
{
    if (IsGfxDevicePresent())
        GetGfxDevice().SetActiveDisplay(displayIndex);
}

const PlayerDeviceHooks kGfxDevicePlayerHooks = {
    &PresentMode,        &IsValid,         &Recover,      &IsInsideFrame,
    &BeginFrame,         &EndFrame,        &Present,      &FrameStatistics,
    &ClearBackBuffer,    &GetSRGBWrite,    &SetSRGBWrite, &ActivateTheBackBuffer,
    &EndDynamicGeometry, &SetActiveDisplay};
} // namespace

void ActivateBackBuffer(GfxDevice& device)
{
    RenderSurfaceBase* color = device.GetBackBufferColorSurface();
    RenderSurfaceBase* depth = device.GetBackBufferDepthSurface();
    if (color == nullptr || depth == nullptr)
        return;
    RenderTargetSetup setup = {};
    setup.color[0] = color;
    setup.depth = depth;
    setup.colorCount = 1;
    setup.cubemapFace = -1;
    setup.colorLoadAction[0] = color->loadAction;
    setup.colorStoreAction[0] = color->storeAction;
    setup.depthLoadAction = depth->loadAction;
    setup.depthStoreAction = depth->storeAction;
    device.SetRenderTargets(setup);
}

const PlayerDeviceHooks& GetGfxDevicePlayerHooks()
{
    return kGfxDevicePlayerHooks;
}
