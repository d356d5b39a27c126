/*
 * Checks the questions the shell asks of the rendering bridge: anti-aliasing, requested size,
 * colour gamuts and surface records. UseAPI installs small functions as shell slots so that a test
 * can choose the rendering interface and the model's wide-colour answer, while the graphics
 * capabilities and the recording device stand for the hardware side. The fixture resets this
 * shared state between tests.
 */
#include "Runtime/iOS/RenderingSurfaceBridge.h"

#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/RecordingGfxDevice.h"
#include "Runtime/iOS/ScreenManager.h"
#include "Runtime/iOS/ShellSlots.h"

#include <gtest/gtest.h>

namespace
{
class RenderingSurfaceBridge : public testing::Test
{
protected:
    void SetUp() override
    {
        m_Saved = GetShellSlots();
        ResetIOSScreenState();
        CreateScreenManager();
    }
    void TearDown() override
    {
        SetRealGfxDevice(nullptr);
        SetGfxDevice(nullptr);
        DestroyScreenManager();
        ResetIOSScreenState();
        GetGraphicsCaps() = GraphicsCaps();
        InstallShellSlots(&m_Saved);
    }
    void UseAPI(int (*api)(), bool (*wideColor)() = nullptr)
    {
        // Built from the saved slots, so a second call does not inherit the first one's answers;
        // leaving out wideColor installs a null slot.
        ShellSlots slots = m_Saved;
        slots.selectedRenderingApi = api;
        slots.deviceSupportsWideColor = wideColor;
        InstallShellSlots(&slots);
    }
    ShellSlots m_Saved = {};
};

TEST_F(RenderingSurfaceBridge, TheShellsSurfaceQuestions)
{
    const struct
    {
        // 8 comes down to 4, 2 and 4 stay as they are, and -1 becomes 0.
        int fallback;
        int samples;
    } antiAliasing[] = {{8, 4}, {4, 4}, {2, 2}, {0, 0}, {-1, 0}};
    for (const auto& a : antiAliasing)
        EXPECT_EQ(GetDisplayAntiAliasing(a.fallback), a.samples) << a.fallback;

    // No request: the current screen size.
    SetIOSScreenSizeFromSurface(750, 1334);
    int32_t width = 0;
    int32_t height = 0;
    GetRequestedRenderingSize(width, height);
    EXPECT_EQ(width, 750);
    EXPECT_EQ(height, 1334);
}

TEST_F(RenderingSurfaceBridge, ColorGamutsNeedTheModelAndTheDevice)
{
    UseAPI([] { return 3; }, [] { return true; });
    EXPECT_TRUE(IsColorGamutSupported(0));
    EXPECT_FALSE(IsColorGamutSupported(3)) << "the device cannot write wide colour";
    // Now model and device agree, so gamut 3 passes; the later UseAPI call takes the model's half
    // away again.
    GetGraphicsCaps().supportsWideColor = true;
    EXPECT_TRUE(IsColorGamutSupported(3));
    EXPECT_FALSE(IsColorGamutSupported(1));
    UseAPI([] { return 3; }, [] { return false; });
    EXPECT_FALSE(IsColorGamutSupported(3)) << "the model shows no wide colour";
}

TEST_F(RenderingSurfaceBridge, SurfaceRecordsComeOnlyFromAnOpenGLESOrMetalDevice)
{
    const RenderSurfaceDescription desc = {64, 32, 1, 1, 1};
    EXPECT_EQ(InitExternalSurface(nullptr, true, desc), nullptr) << "no device";
    RecordingGfxDevice device;
    SetGfxDevice(&device);
    SetRealGfxDevice(&device);
    // A device is set, yet interface 0 is enough for a null record.
    UseAPI([] { return 0; });
    EXPECT_EQ(InitExternalSurface(nullptr, true, desc), nullptr) << "no rendering interface";
    EXPECT_EQ(CreateGLESSurfaceFromRenderbuffer(nullptr, true, 5, 0, 0x8058, desc), nullptr);
    // Without a surface the destroy and register calls do nothing.
    DestroyExternalSurface(nullptr);
    RegisterGLESFramebufferFromShell(nullptr, nullptr, 3);
}
} // namespace
