// A frame the engine renders at half size, through the main display's OpenGL ES surface on
// Mesa: drawn into the multisampled target, resolved, copied onto the screen's buffers through
// the lower-resolution blit texture and presented; the frame the layer kept is read back.
#include "Classes/RenderPluginDelegate.h"
#include "Classes/ShellSeams.h"
#include "Classes/Tests/DisplayShellTestSupport.h"
#include "Classes/Virel/DisplayManager.h"
#include "Classes/Virel/GlesHelper.h"
#include "Classes/VirelAppController.h"
#include "Classes/VirelView.h"
#include "Kits/GLES/EAGLContext.h"
#include "Kits/QuartzCore/CAEAGLLayer.h"
#include "Kits/UIKit/UIView.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceHooks.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/Testing/ReferenceImage.h"
#include "Runtime/GfxDevice/Testing/opengles/GLTestDevice.h"
#include "Runtime/GfxDevice/TextureHandleTable.h"
#include "Runtime/GfxDevice/opengles/FrameBufferGLES.h"
#include "Runtime/GfxDevice/opengles/GLTextureRecord.h"
#include "Runtime/GfxDevice/opengles/GfxDeviceGLES.h"
#include "Runtime/GfxDevice/opengles/GfxDeviceGLESHooks.h"
#include "Runtime/GfxDevice/opengles/RenderSurfaceGLES.h"
#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Objects/Testing/ObjectTestSupport.h"
#include "Runtime/iOS/Displays.h"
#include "Runtime/iOS/LowerResBlitTexture.h"
#include "Runtime/iOS/MasterGLContext.h"
#include "Runtime/iOS/RenderingSurfaceBridge.h"
#include "Runtime/iOS/ScreenManager.h"
#include "Runtime/iOS/ShellSlots.h"

#include <gtest/gtest.h>

#include <memory>

namespace
{
// The GL state device with render targets and clears through the frame-buffer manager of the
// current context, and GL surface records: what the bridge needs of an OpenGL ES device.
class SurfaceTestDevice : public GLStateTestDevice
{
public:
    explicit SurfaceTestDevice(GLApi& api) : GLStateTestDevice(api), m_Api(api) {}
    ~SurfaceTestDevice() override
    {
        ReleaseDeviceResources();
        DestroyContextRecords(m_Contexts);
    }

    FramebufferManagerGLES* Manager()
    {
        const EAGLContextHandle current = EAGLContext::GetCurrentHandle();
        if (current == kNoContextHandle)
            return nullptr;
        if (m_Contexts.current == nullptr || m_Contexts.currentHandle != current)
            SwitchContext(m_Contexts, m_Api, current);
        return GetCurrentFramebufferManager(m_Contexts);
    }
    int GetRenderSurfaceRecordSize(bool) override { return int(sizeof(RenderSurfaceGLES)); }
    // The device's own records, ids and back buffer, as every device keeps them.
    RenderSurfaceBase* AllocRenderSurface(bool color) override { return GfxDevice::AllocRenderSurface(color); }
    void DeallocRenderSurface(RenderSurfaceBase* surface) override { GfxDevice::DeallocRenderSurface(surface); }
    TextureHandle CreateTextureID() override { return GfxDevice::CreateTextureID(); }
    void SetBackBufferSurfaces(RenderSurfaceBase* color, RenderSurfaceBase* depth) override
    {
        GfxDevice::SetBackBufferSurfaces(color, depth);
    }
    RenderSurfaceBase* GetBackBufferColorSurface() override { return GfxDevice::GetBackBufferColorSurface(); }
    void CopyRenderSurfaceDesc(RenderSurfaceBase* destination, const RenderSurfaceBase* source) override
    {
        GfxDevice::CopyRenderSurfaceDesc(destination, source);
    }
    RenderSurfaceBase* GetRealRenderSurface(RenderSurfaceBase* surface) override { return surface; }
    void SetRenderTargetsImpl(const RenderTargetSetup& setup) override
    {
        RecordingGfxDevice::SetRenderTargetsImpl(setup);
        if (FramebufferManagerGLES* manager = Manager())
            manager->SetRenderTargets(setup);
    }
    void Clear(uint32_t flags, const float color[4], float depth, int stencil) override
    {
        RecordingGfxDevice::Clear(flags, color, depth, stencil);
        if (FramebufferManagerGLES* manager = Manager())
            manager->Clear(flags, color, depth, stencil);
    }

    static SurfaceTestDevice* s_Active;

private:
    GLApi& m_Api;
    GLContextTable m_Contexts;
};

SurfaceTestDevice* SurfaceTestDevice::s_Active = nullptr;

FramebufferManagerGLES* ActiveDeviceManager()
{
    return SurfaceTestDevice::s_Active != nullptr ? SurfaceTestDevice::s_Active->Manager() : nullptr;
}

// Counts the main display's surface events it is told.
struct CountingRenderDelegate : RenderPluginDelegate
{
    unsigned GetAnsweredMessages() const override
    {
        return kBeforeMainDisplaySurfaceRecreate | kAfterMainDisplaySurfaceRecreate | kFrameResolved;
    }
    void OnBeforeMainDisplaySurfaceRecreate(const RenderingSurfaceParams*) override { ++before; }
    void OnAfterMainDisplaySurfaceRecreate() override { ++after; }
    void OnFrameResolved() override { ++resolved; }
    int before = 0;
    int after = 0;
    int resolved = 0;
};

// A 64 x 48 point screen at scale 1; the engine renders at 32 x 24 with 4x multisampling.
class DisplayPresentImage : public testing::Test
{
protected:
    DisplayPresentImage() : m_Controller("", nullptr) {}
    void SetUp() override
    {
        ASSERT_TRUE(m_Displays.Enter(64.0, 48.0));
        ASSERT_TRUE(m_Controller.UseRenderingAPI(3)) << "Mesa serves OpenGL ES 3";
        VirelRenderingView::InitializeForAPI(3);
        m_Controller.CreateWindowAndViews();
        InitRenderingGLES();
        DisplayConnection* main = DisplayManager::Instance().GetMainDisplay();
        main->InitRendering();
        m_Surface = main->GetSurfaceGLES();
        ASSERT_NE(m_Surface, nullptr);

        // The device lives in the display's context, as the engine's does after its start.
        EAGLContext::SetCurrent(m_Surface->context);
        ASSERT_TRUE(TextureHandleTable::Create());
        m_Api.reset(new GLApi());
        GLContextLevel level = kGLLevelES30;
        m_Api->Init(level);
        m_Device.reset(new SurfaceTestDevice(*m_Api));
        SurfaceTestDevice::s_Active = m_Device.get();
        SetGfxDevice(m_Device.get());
        SetRealGfxDevice(m_Device.get());
        SetCurrentFramebufferManagerSource(&ActiveDeviceManager);
    }
    void TearDown() override
    {
        // The engine's side goes first, in the display's context, while the device exists.
        ReleaseRenderSurfacesAllDisplays();
        if (m_Surface != nullptr)
            EAGLContext::SetCurrent(m_Surface->context);
        ReleaseMasterGLContextObjects();
        DestroyScreenManager();
        SetCurrentFramebufferManagerSource(nullptr);
        SurfaceTestDevice::s_Active = nullptr;
        SetRealGfxDevice(nullptr);
        SetGfxDevice(nullptr);
        m_Device.reset();
        m_Api.reset();
        m_Displays.Leave();
        EAGLContext::SetCurrent(nullptr);
    }

    // The engine's colour and depth surfaces of the main display as the render targets.
    RenderTargetSetup EngineSetup() const
    {
        RenderTargetSetup setup = {};
        setup.color[0] = m_Surface->engineColorBuffer;
        setup.depth = m_Surface->engineDepthBuffer;
        setup.colorCount = 1;
        setup.cubemapFace = -1;
        setup.depthSlice = -1;
        return setup;
    }
    // What the engine draws: a dark blue frame with a red, a green and a white block.
    void RenderFrame()
    {
        GfxDevice& device = GetRealGfxDevice();
        device.SetRenderTargets(EngineSetup());
        device.SetViewport(RectInt{0, 0, 32, 24});
        const float background[4] = {0.0f, 0.0f, 0.25f, 1.0f};
        device.Clear(kGfxClearColor | kGfxClearDepth, background, 1.0f, 0);
        const struct
        {
            RectInt rect;
            float color[4];
        } blocks[] = {
            {{2, 2, 12, 8}, {1.0f, 0.0f, 0.0f, 1.0f}},
            {{18, 2, 12, 8}, {0.0f, 1.0f, 0.0f, 1.0f}},
            {{8, 14, 16, 8}, {1.0f, 1.0f, 1.0f, 1.0f}},
        };
        for (const auto& block : blocks)
        {
            device.SetScissorRect(block.rect);
            device.Clear(kGfxClearColor, block.color, 1.0f, 0);
        }
        device.DisableScissor();
    }
    const uint8_t* PixelAt(int x, int y) const
    {
        return m_Surface->layer->GetLastFrame().data() + (size_t(y) * 64 + size_t(x)) * 4;
    }

    DisplayShellTestScope m_Displays;
    VirelAppController m_Controller;
    VirelDisplaySurfaceGLES* m_Surface = nullptr;
    std::unique_ptr<GLApi> m_Api;
    std::unique_ptr<SurfaceTestDevice> m_Device;
};

TEST_F(DisplayPresentImage, AHalfSizeMultisampledFrameIsResolvedCopiedThroughTheLowerResBlitAndPresented)
{
    DisplayConnection& main = *DisplayManager::Instance().GetMainDisplay();
    main.RecreateSurface(RenderingSurfaceParams{4, 32, 24, 0, 0, 0, 0, 0});
    ASSERT_NE(m_Surface->msaaFramebuffer, 0u);
    ASSERT_NE(m_Surface->targetColorTexture, 0u);
    ASSERT_NE(m_Surface->resolvedColorBuffer, nullptr);
    // The engine's records are the device's GL records over the shell's buffers; the target
    // texture is found under the resolved surface's texture id.
    const RenderSurfaceGLES& engineColor = static_cast<const RenderSurfaceGLES&>(*m_Surface->engineColorBuffer);
    EXPECT_EQ(engineColor.colorBuffer, m_Surface->msaaColorRenderbuffer);
    EXPECT_EQ(engineColor.samples, 4);
    EXPECT_EQ(engineColor.width, 32);
    const GLTextureRecord* target = FindGLTextureRecord(m_Surface->resolvedColorBuffer->textureID);
    ASSERT_NE(target, nullptr);
    EXPECT_EQ(target->name, m_Surface->targetColorTexture);
    EXPECT_EQ(m_Surface->systemColorBuffer->width, 64);

    RenderFrame();
    const int presents = m_Surface->layer->GetPresentCount();
    main.Present();
    ASSERT_EQ(m_Surface->layer->GetPresentCount(), presents + 1);
    ASSERT_EQ(m_Surface->layer->GetLastFrameWidth(), 64);
    ASSERT_EQ(m_Surface->layer->GetLastFrameHeight(), 48);

    // The lower-resolution blit texture showed the resolved target at its size.
    LowerResBlitTexture* blit = GetScreenManager()->GetLowerResBlitTexture();
    ASSERT_NE(blit, nullptr);
    EXPECT_EQ(blit->GetGPUWidth(), 32);
    EXPECT_EQ(blit->GetGPUHeight(), 24);
    EXPECT_FLOAT_EQ(blit->GetTexelSizeY(), 1.0f / 24.0f);
    const GLTextureRecord* shown = FindGLTextureRecord(blit->GetTextureID());
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->name, m_Surface->targetColorTexture);

    // Blocks scaled twice over, with linear filtering at their edges; alpha forced to 1.
    const struct
    {
        int x, y;
        uint8_t rgb[3];
    } probes[] = {
        {1, 1, {0, 0, 64}},        {16, 10, {255, 0, 0}}, {48, 10, {0, 255, 0}},
        {32, 36, {255, 255, 255}}, {62, 46, {0, 0, 64}},
    };
    for (const auto& probe : probes)
    {
        const uint8_t* pixel = PixelAt(probe.x, probe.y);
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(pixel[c], probe.rgb[c], 2) << "(" << probe.x << ", " << probe.y << ") channel " << c;
        EXPECT_EQ(pixel[3], 255);
    }

    // The whole frame: what the layer kept, as it would be shown.
    const TestImage frame = TestImage::FromBottomUp(m_Surface->layer->GetLastFrame().data(), 64, 48);
    EXPECT_TRUE(MatchesReferenceImage(frame, "Classes/Tests/fixtures/half-size-multisampled-present.png"));

    // The texture goes with the graphics device, and its entry with it.
    const TextureHandle blitId = blit->GetTextureID();
    ASSERT_NE(GetGfxDevicePlatformHooks().destroyLowResolutionBlit, nullptr);
    GetGfxDevicePlatformHooks().destroyLowResolutionBlit();
    EXPECT_FALSE(GetScreenManager()->HasLowerResBlitTexture());
    EXPECT_EQ(TextureHandleTable::FindDeviceTexture(blitId), nullptr);
}

TEST_F(DisplayPresentImage, TheShellsFramebuffersReachTheCacheAndTheMainSurfaceBecomesTheBackBuffer)
{
    CountingRenderDelegate delegate;
    m_Controller.SetRenderDelegate(&delegate);
    // The shell's rebuild of the main display's surface, for the engine's wishes (its size).
    GetScreenSeam().recreateMainDisplaySurface();
    EXPECT_EQ(delegate.before, 1);
    EXPECT_EQ(delegate.after, 1);
    DisplayConnection& main = *DisplayManager::Instance().GetMainDisplay();
    ASSERT_EQ(m_Surface->targetFramebuffer, 0u);
    FramebufferManagerGLES* manager = ActiveDeviceManager();
    ASSERT_NE(manager, nullptr);
    const RenderTargetSetup setup = EngineSetup();
    const size_t framebuffers = manager->GetFramebufferCount();
    EXPECT_EQ(manager->GetFramebuffer(setup).name, m_Surface->systemFramebuffer) << "the shell's own framebuffer";
    EXPECT_EQ(manager->GetFramebufferCount(), framebuffers) << "none made for it";

    EXPECT_EQ(manager->GetDefaultFramebuffer().name, m_Surface->systemFramebuffer);
    EXPECT_EQ(GetScreenManager()->GetWidth(), 64);
    ASSERT_NE(GetRealGfxDevice().GetBackBufferColorSurface(), nullptr);
    EXPECT_EQ(GetRealGfxDevice().GetBackBufferColorSurface()->width, 64);

    // Drawn straight into the screen's buffers: present only reads them back.
    const float red[4] = {1.0f, 0.0f, 0.0f, 1.0f};
    GetRealGfxDevice().SetRenderTargets(setup);
    GetRealGfxDevice().Clear(kGfxClearColor, red, 1.0f, 0);
    main.Present();
    EXPECT_EQ(delegate.resolved, 1);
    EXPECT_EQ(PixelAt(10, 10)[0], 255);
    EXPECT_EQ(PixelAt(10, 10)[2], 0);
    EXPECT_FALSE(GetScreenManager()->HasLowerResBlitTexture()) << "nothing to copy at full size";

    // Released at engine shutdown: the records go back to the device.
    ReleaseRenderSurfacesAllDisplays();
    EXPECT_EQ(m_Surface->engineColorBuffer, nullptr);
    EXPECT_EQ(m_Surface->engineDepthBuffer, nullptr);
    m_Controller.SetRenderDelegate(nullptr);
}
} // namespace

namespace
{
// The OpenGL ES device itself, started as the engine starts it: on the shell's context, with
// the main display's surface built through the platform layer's hooks.
class DisplayOnTheGLESDevice : public testing::Test
{
protected:
    DisplayOnTheGLESDevice() : m_Controller("", nullptr) {}
    void SetUp() override
    {
        ASSERT_TRUE(m_Displays.Enter(64.0, 48.0));
        ASSERT_TRUE(m_Controller.UseRenderingAPI(3));
        VirelRenderingView::InitializeForAPI(3);
        m_Controller.CreateWindowAndViews();
        ASSERT_TRUE(TextureHandleTable::Create());
        ASSERT_NE(GetGfxDeviceGLESHooks().acquireMasterGLContext, nullptr) << "installed at start-up";
        GetGraphicsCaps() = GraphicsCaps();
        m_Device = CreateGfxDeviceGLES(kGfxRendererOpenGLES3x);
        ASSERT_NE(m_Device, nullptr);
        SetRealGfxDevice(m_Device);
        SetGfxDevice(m_Device);
        m_Surface = DisplayManager::Instance().GetMainDisplay()->GetSurfaceGLES();
    }
    void TearDown() override
    {
        ReleaseRenderSurfacesAllDisplays();
        DestroyScreenManager();
        if (m_Device != nullptr)
        {
            SetGfxDevice(nullptr);
            SetRealGfxDevice(nullptr);
            VIREL_DELETE(m_Device, kMemGfxDevice);
        }
        m_Displays.Leave();
        EAGLContext::SetCurrent(nullptr);
    }

    DisplayShellTestScope m_Displays;
    VirelAppController m_Controller;
    GfxDeviceGLES* m_Device = nullptr;
    VirelDisplaySurfaceGLES* m_Surface = nullptr;
};

TEST_F(DisplayOnTheGLESDevice, TheDeviceStartsOnTheMainDisplayAndItsFramesReachTheScreen)
{
    ASSERT_NE(m_Surface, nullptr) << "the device's start built the main display's surface record";
    EXPECT_EQ(GetMasterGLContext(), m_Controller.GetMainContext());
    EXPECT_EQ(EAGLContext::GetCurrent(), m_Surface->context) << "the display's context is the device's";

    // The shell's rebuild at half size: the engine renders into the target texture.
    GetScreenManager()->RequestResolution(32, 24, 1, 0);
    GetScreenSeam().recreateMainDisplaySurface();
    ASSERT_NE(m_Surface->targetFramebuffer, 0u);
    ASSERT_EQ(m_Surface->targetWidth, 32u);
    EXPECT_EQ(m_Device->GetBackBufferColorSurface()->width, 32);

    RenderTargetSetup setup = {};
    setup.color[0] = m_Surface->engineColorBuffer;
    setup.depth = m_Surface->engineDepthBuffer;
    setup.colorCount = 1;
    setup.cubemapFace = -1;
    setup.depthSlice = -1;
    m_Device->SetRenderTargets(setup);
    const float green[4] = {0.0f, 1.0f, 0.0f, 1.0f};
    m_Device->Clear(kGfxClearColor, green, 1.0f, 0);
    DisplayManager::Instance().GetMainDisplay()->Present();

    const uint8_t* pixel = m_Surface->layer->GetLastFrame().data() + (size_t(24) * 64 + 32) * 4;
    EXPECT_EQ(pixel[0], 0);
    EXPECT_EQ(pixel[1], 255);
    EXPECT_EQ(pixel[3], 255);
}
} // namespace
