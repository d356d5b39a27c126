// The main display's Metal surface on the Metal device, headless on lavapipe, started as the
// engine starts it: the shell chooses Metal, the device's creation builds the main display's
// record through the platform layer's hooks, and frames run through the device's end of frame
// (present of every display, frame end, commit, frame start) into the layer's drawables, whose
// shown frames are read back.
#include "Classes/RenderPluginDelegate.h"
#include "Classes/ShellPlatform.h"
#include "Classes/ShellSeams.h"
#include "Classes/Tests/DisplayShellTestSupport.h"
#include "Classes/Tests/MetalDisplayTestSupport.h"
#include "Classes/Virel/DisplayManager.h"
#include "Classes/Virel/MetalHelper.h"
#include "Classes/VirelAppController.h"
#include "Classes/VirelView.h"
#include "Kits/Metal/MTLCommandQueue.h"
#include "Kits/Metal/MTLDevice.h"
#include "Kits/Metal/MTLRuntime.h"
#include "Kits/Metal/MTLTexture.h"
#include "Kits/QuartzCore/CAMetalLayer.h"
#include "Kits/UIKit/UIView.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/Core/Utilities/CommandLine.h"
#include "Runtime/GfxDevice/ImageFilePNG.h"
#include "Runtime/Player/ObjectDestruction.h"
#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/Testing/ReferenceImage.h"
#include "Runtime/GfxDevice/TextureHandleTable.h"
#include "Runtime/GfxDevice/metal/CreateGfxDeviceMetal.h"
#include "Runtime/GfxDevice/metal/GfxDeviceMetal.h"
#include "Runtime/GfxDevice/metal/GfxDeviceMetalHooks.h"
#include "Runtime/GfxDevice/metal/MetalRenderSurfaces.h"
#include "Runtime/Objects/Testing/ObjectTestSupport.h"
#include "Runtime/iOS/Displays.h"
#include "Runtime/iOS/LowerResBlitTexture.h"
#include "Runtime/iOS/MasterGLContext.h"
#include "Runtime/iOS/PlatformMetal.h"
#include "Runtime/iOS/PresentGLESFrame.h"
#include "Runtime/iOS/RenderingSurfaceBridge.h"
#include "Runtime/iOS/ScreenManager.h"
#include "Runtime/iOS/ShellSlots.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <string>
#include <thread>
#include <vector>

namespace
{
TEST(MetalSurface, TheLayerFormatFollowsTheSrgbAndWideColourWishes)
{
    // The expected values are Metal's own pixel format numbers; 80 is MTLPixelFormatBGRA8Unorm,
    // which the proxies of a plain display are checked for below. In both colour ranges the sRGB
    // wish picks the next number: 80 becomes 81 and 554 becomes 555.
    const struct
    {
        int srgb, wideColor;
        uint32_t format;
    } cases[] = {{0, 0, 80}, {1, 0, 81}, {0, 1, 554}, {1, 1, 555}};
    for (const auto& c : cases)
        EXPECT_EQ(c.format, ColorFormatMTL(c.srgb, c.wideColor)) << c.srgb << " " << c.wideColor;
}

TEST(MetalSurface, TheCoreVideoCacheHasNoPlatformAndSaysSo)
{
    testing::internal::CaptureStderr();
    EXPECT_EQ(MakeCVTextureCache(), nullptr);
    // The pointer starts as a non-null dummy that is never dereferenced, so the null found after
    // the call proves that a failed creation clears its output rather than leaving it as it was.
    void* pixelBuffer = reinterpret_cast<void*>(uintptr_t(1));
    EXPECT_EQ(MakeRenderableCVTexture(nullptr, 8, 8, &pixelBuffer), nullptr);
    EXPECT_EQ(pixelBuffer, nullptr);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("Error at CVOpenGLESTextureCacheCreate: "), std::string::npos) << log;
    EXPECT_NE(log.find("Error at CVOpenGLESTextureCacheCreateTextureFromImage: "), std::string::npos) << log;
    // A display without a surface record gets a null texture, so callers may ask before the record
    // exists.
    EXPECT_EQ(AcquireDrawableTextureMTL(nullptr), nullptr);
}

// Counts the main display's frame-resolved notices.
struct ResolvedCounter : RenderPluginDelegate
{
    // Frame-resolved is the one notice this delegate declares an answer for; the count then rises
    // through OnFrameResolved, and a test compares it after a present.
    unsigned GetAnsweredMessages() const override { return kFrameResolved; }
    void OnFrameResolved() override { ++resolved; }
    int resolved = 0;
};

// A 64 x 48 point screen at scale 1 with the Metal device made as the engine makes it.
class MetalDisplay : public testing::Test
{
protected:
    MetalDisplay() : m_Controller("", nullptr) {}
    // The display scope is entered first because the device start has the controller build its
    // window and views on that screen. The fatal assertions stop the set-up at the first missing
    // piece, and the test body is then not run.
    void SetUp() override
    {
        ASSERT_TRUE(m_Displays.Enter(64.0, 48.0));
        m_Controller.SetRenderDelegate(&m_Delegate);
        m_Device = StartMetalDisplayDevice(m_Controller);
        ASSERT_NE(m_Device, nullptr) << "the Metal kit's device on lavapipe, built as the engine builds it";
        ASSERT_NE(VirelGetMetalDevice(), nullptr);
        EXPECT_EQ(VirelGetMetalBundle(), MTLGetFrameworkBundle());
        // The fixture borrows this record from the main display and does not free it. The tests
        // keep using the same pointer after rebuilds, so a rebuild has to change the record's
        // textures in place; only the textures and engine buffers read through it go stale.
        m_Surface = DisplayManager::Instance().GetMainDisplay()->GetSurfaceMTL();
        ASSERT_NE(m_Surface, nullptr);
        ASSERT_NE(m_Surface->layer, nullptr);
    }
    void TearDown() override
    {
        // googletest calls TearDown even after a fatal failure in SetUp, so the device may still
        // be null here; the stop function checks for that. It goes first because it waits for the
        // GPU and releases surfaces that belong to the display left two lines below.
        StopMetalDisplayDevice(m_Device, m_Controller);
        // Members are destroyed in reverse order, the delegate before the controller, so the
        // controller must drop its pointer while the delegate still exists.
        m_Controller.SetRenderDelegate(nullptr);
        m_Displays.Leave();
    }

    // The shell's rebuild for the wishes, told to the engine as the shell tells it.
    void Recreate(const RenderingSurfaceParams& params)
    {
        DisplayConnection& main = *DisplayManager::Instance().GetMainDisplay();
        main.RecreateSurface(params);
        // The engine buffers are read from the record only after RecreateSurface, since a rebuild
        // may have replaced them; pointers taken before it could name surfaces that are gone.
        OnMainDisplaySurfaceRecreated(m_Surface->engineColorBuffer, m_Surface->engineDepthBuffer);
        // The frame that follows a rebuild starts on the new surfaces.
        StartMetalDisplayFrame();
    }
    // What the engine draws at the target's size: a dark blue frame with a red, a green and a
    // white block (the lower left origin of the engine's viewport).
    void RenderFrame()
    {
        // The size is read at each call rather than fixed, so the same picture is drawn in
        // proportion on a full-size or a reduced target.
        const int w = int(m_Surface->targetWidth);
        const int h = int(m_Surface->targetHeight);
        const float background[4] = {0.0f, 0.0f, 0.25f, 1.0f};
        m_Device->SetViewport(RectInt{0, 0, w, h});
        m_Device->Clear(kGfxClearColor | kGfxClearDepth, background, 1.0f, 0);
        // Each rectangle is x, y, width and height. On a 32 x 24 target the red block is {2, 2,
        // 12, 8}, the green one {18, 2, 12, 8} and the white one {8, 14, 16, 8}: the divisions
        // come out whole there, so no edge depends on rounding.
        const struct
        {
            RectInt rect;
            float color[4];
        } blocks[] = {
            {{w / 16, h / 12, w * 3 / 8, h / 3}, {1.0f, 0.0f, 0.0f, 1.0f}},
            {{w * 9 / 16, h / 12, w * 3 / 8, h / 3}, {0.0f, 1.0f, 0.0f, 1.0f}},
            {{w / 4, h * 7 / 12, w / 2, h / 3}, {1.0f, 1.0f, 1.0f, 1.0f}},
        };
        for (const auto& block : blocks)
        {
            // A block is a colour clear confined to the viewport set just before it, so the
            // picture needs no shader or mesh. Depth is left alone, as the full clear has already
            // set it.
            m_Device->SetViewport(block.rect);
            m_Device->Clear(kGfxClearColor, block.color, 1.0f, 0);
        }
        // The viewport is device state that outlives this call, so it goes back to the whole
        // target; otherwise a later clear would reach only the white block.
        m_Device->SetViewport(RectInt{0, 0, w, h});
    }
    void WaitForGPU() { WaitForMetalGPU(*m_Device); }
    // The device's end of frame, then the GPU's; true when the layer showed one more frame.
    bool PresentAndWaitForShownFrame()
    {
        // The count is taken before the present, because the frame may be shown at any moment
        // after it and would then be missed.
        const int shown = m_Surface->layer->GetPresentCount();
        m_Device->PresentToScreen();
        WaitForGPU();
        // A completed command buffer does not yet mean a shown frame: the layer counts it on
        // another thread, so the count is polled every 5 ms. The ten-second deadline turns a frame
        // that never arrives into a failed test instead of a hang.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (m_Surface->layer->GetPresentCount() == shown && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // Exactly one more is asked for, so a frame presented twice fails as a lost one does.
        return m_Surface->layer->GetPresentCount() == shown + 1;
    }
    // Copies the layer's last shown frame into the form the image comparison takes. Pixels are
    // four bytes with red first: the tests read index 0 for red, 1 for green and 2 for blue.
    TestImage ShownFrame()
    {
        int width = 0;
        int height = 0;
        const dynamic_array<uint8_t> frame = m_Surface->layer->GetLastFrame(&width, &height);
        TestImage image;
        image.width = width;
        image.height = height;
        image.pixels.assign(frame.begin(), frame.end());
        return image;
    }
    static const RenderingSurfaceParams& FullSize()
    {
        // The first value is the sample count, the next two are the rendering width and height,
        // and the seventh is the wish for no depth and stencil. A size of -1 means the screen's
        // own, here 64 x 48, so no separate target is needed.
        static const RenderingSurfaceParams params = {0, -1, -1, 0, 0, 0, 0, 0};
        return params;
    }

    // The declaration order matters: the display scope is destroyed last, after the controller
    // whose window and views were built inside it.
    DisplayShellTestScope m_Displays;
    VirelAppController m_Controller;
    ResolvedCounter m_Delegate;
    GfxDeviceMetal* m_Device = nullptr;
    VirelDisplaySurfaceMTL* m_Surface = nullptr;
};

TEST_F(MetalDisplay, AFullSizeFrameIsDrawnIntoTheDrawableAndPresented)
{
    EXPECT_NE(m_Surface->device, nullptr);
    EXPECT_NE(m_Surface->commandQueue, nullptr);
    // Work for the drawable has its own queue, apart from the queue the engine's rendering goes
    // to; both are handed to the device through the platform layer.
    EXPECT_NE(m_Surface->drawableCommandQueue, m_Surface->commandQueue);
    EXPECT_EQ(VirelGetMetalCommandQueue(), m_Surface->commandQueue);
    EXPECT_TRUE(GetMetalSurfaceCaps().msaaAvailable);
    Recreate(FullSize());
    EXPECT_EQ(m_Surface->systemWidth, 64u);
    EXPECT_EQ(m_Surface->targetHeight, 48u);
    EXPECT_EQ(m_Surface->targetColorTexture, nullptr) << "nothing to copy at full size";
    EXPECT_EQ(m_Surface->targetAAColorTexture, nullptr);
    EXPECT_EQ(m_Surface->colorFormat, 80u);
    EXPECT_FALSE(m_Surface->layer->GetPresentsWithTransaction());
    EXPECT_TRUE(m_Surface->layer->GetDrawsAsynchronously());
    EXPECT_STREQ(m_Surface->layer->GetBackgroundColorSpace(), "kCGColorSpaceSRGB");
    EXPECT_EQ(m_Surface->layer->GetBackgroundColor()[3], 1.0f);
    // All three proxies are checked because any of them can stand in for the screen's texture in a
    // frame. They must match the drawable's size and format, since the engine's surfaces refer to
    // either one without being rebuilt.
    for (int i = 0; i < 3; ++i)
    {
        ASSERT_NE(m_Surface->proxyTextures[i], nullptr);
        EXPECT_EQ(m_Surface->proxyTextures[i]->GetWidth(), 64u);
        EXPECT_EQ(m_Surface->proxyTextures[i]->GetPixelFormat(), MTLPixelFormatBGRA8Unorm);
        EXPECT_EQ(m_Surface->proxyMarks[i].load(), -1);
    }
    EXPECT_EQ(m_Surface->frameColorTexture, m_Surface->proxyTextures[0]) << "the frame starts on a proxy";
    // The engine renders straight into the screen's texture: its colour record refers to the
    // display, whose drawable the first pass takes.
    EXPECT_EQ(MetalSurface(m_Surface->engineColorBuffer)->displaySurface, m_Surface);
    EXPECT_EQ(m_Device->GetBackBufferColorSurface()->width, 64);
    EXPECT_EQ(GetScreenManager()->GetWidth(), 64);

    // The build counts and the layer's counts run on across tests, so checks compare against a
    // value read just before the step and not against a fixed number.
    const int presented = GetMetalSurfaceBuildCounts().presented;
    const float red[4] = {1.0f, 0.0f, 0.0f, 1.0f};
    // No drawable is held until something is drawn. This clear is the frame's first pass, so it
    // takes one, and the frame's colour texture changes from the proxy to the drawable's texture.
    m_Device->Clear(kGfxClearColor, red, 1.0f, 0);
    EXPECT_NE(m_Surface->drawable, nullptr) << "taken by the first pass";
    EXPECT_EQ(m_Surface->frameColorTexture, m_Surface->drawable->GetTexture());
    ASSERT_TRUE(PresentAndWaitForShownFrame());
    EXPECT_EQ(GetMetalSurfaceBuildCounts().presented, presented + 1);
    EXPECT_EQ(m_Delegate.resolved, 1);
    const TestImage frame = ShownFrame();
    ASSERT_EQ(frame.width, 64);
    ASSERT_EQ(frame.height, 48);
    EXPECT_EQ(frame.At(10, 10)[0], 255);
    EXPECT_EQ(frame.At(10, 10)[2], 0);
    // The pixel at (63, 47) is the last of a 64 x 48 frame, so together with (10, 10) it shows
    // that the clear reached the far corner too.
    EXPECT_EQ(frame.At(63, 47)[0], 255);
    // The device's end of frame also starts the next frame, so by now the record has let go of the
    // drawable and points at the first proxy again.
    EXPECT_EQ(m_Surface->drawable, nullptr) << "the next frame has none yet";
    EXPECT_EQ(m_Surface->frameColorTexture, m_Surface->proxyTextures[0]);
}

TEST_F(MetalDisplay, AHalfSizeFrameIsRenderedIntoTheTargetAndCopiedAtPresent)
{
    // The size is asked of the screen manager and the rebuild goes through the screen seam, the
    // engine's route, rather than through the fixture's Recreate. That is why the frame has to be
    // started by hand afterwards.
    GetScreenManager()->RequestResolution(32, 24, 1, 0);
    GetScreenSeam().recreateMainDisplaySurface();
    StartMetalDisplayFrame();
    ASSERT_NE(m_Surface->targetColorTexture, nullptr);
    EXPECT_STREQ(m_Surface->targetColorTexture->GetLabel(), "targetColorRT");
    EXPECT_EQ(m_Surface->targetColorTexture->GetWidth(), 32u);
    EXPECT_EQ(m_Surface->targetColorTexture->GetUsage(),
              uint32_t(MTLTextureUsageShaderRead | MTLTextureUsageRenderTarget));
    EXPECT_EQ(m_Surface->depthTexture->GetWidth(), 32u);
    EXPECT_EQ(m_Surface->proxyTextures[1]->GetWidth(), 64u) << "the system buffers keep the screen's size";
    // Here the engine's colour record holds a real texture and no display, the reverse of the
    // full-size case. Passes therefore draw into the target, and the screen is not involved before
    // the copy.
    EXPECT_EQ(MetalSurface(m_Surface->engineColorBuffer)->texture, m_Surface->targetColorTexture);
    EXPECT_EQ(MetalSurface(m_Surface->engineColorBuffer)->displaySurface, nullptr);
    EXPECT_EQ(m_Device->GetBackBufferColorSurface()->width, 32);

    RenderFrame();
    EXPECT_EQ(m_Surface->drawable, nullptr) << "the target needs no drawable until present";
    ASSERT_TRUE(PresentAndWaitForShownFrame());
    // The blit texture is looked up after the present, which is where the copy to the screen takes
    // place. It wraps the target's own texture, as the native texture comparison below confirms,
    // so no second copy of the pixels is held.
    LowerResBlitTexture* blit = GetScreenManager()->GetLowerResBlitTexture();
    ASSERT_NE(blit, nullptr);
    EXPECT_EQ(blit->GetGPUWidth(), 32);
    // One texel is 1/24 of the target's height, and the negative sign makes a step in y run the
    // other way.
    EXPECT_FLOAT_EQ(blit->GetTexelSizeY(), -1.0f / 24.0f);
    EXPECT_EQ(GetNativeTexture(blit->GetTextureID()), m_Surface->targetColorTexture);
    const TestImage frame = ShownFrame();
    ASSERT_EQ(frame.width, 64);
    // The copy doubles the size from 32 x 24 to 64 x 48, so the red block of 12 x 8 should cover
    // 24 x 16 on the screen. The reference image also catches a picture that is upside down, which
    // a single-colour frame could not.
    EXPECT_TRUE(MatchesReferenceImage(frame, "Classes/Tests/fixtures/metal-half-size-present.png"));
}

TEST_F(MetalDisplay, EightSamplesAskedMakeFourAndTheMultisampledTargetResolvesIntoTheScreen)
{
    ASSERT_FALSE(SupportsSampleCountMTL(m_Surface->device, 8)) << "lavapipe makes 1 and 4 samples";
    Recreate(RenderingSurfaceParams{8, -1, -1, 0, 0, 0, 0, 0});
    // The record keeps the count that was asked for, 8, while the textures are made with the 4 the
    // device can do. Code that needs the real count must read it from a texture or the engine's
    // surface, not from here.
    EXPECT_EQ(m_Surface->sampleCount, 8);
    EXPECT_EQ(m_Surface->targetColorTexture, nullptr);
    ASSERT_NE(m_Surface->targetAAColorTexture, nullptr);
    EXPECT_STREQ(m_Surface->targetAAColorTexture->GetLabel(), "targetAAColorRT");
    EXPECT_EQ(m_Surface->targetAAColorTexture->GetTextureType(), MTLTextureType2DMultisample);
    // Colour, depth and stencil must agree, since Metal requires the attachments of one pass to
    // have the same sample count.
    for (MTLTexture* texture : {m_Surface->targetAAColorTexture, m_Surface->depthTexture, m_Surface->stencilTexture})
        EXPECT_EQ(texture->GetSampleCount(), 4u);
    EXPECT_EQ(m_Surface->stencilTexture->GetPixelFormat(), MTLPixelFormatStencil8);
    const RenderSurfaceMetal& color = *MetalSurface(m_Surface->engineColorBuffer);
    EXPECT_EQ(color.texture, m_Surface->targetAAColorTexture);
    EXPECT_EQ(color.resolveTexture, m_Surface->frameColorTexture) << "resolving into the screen's texture";
    EXPECT_EQ(color.samples, 4);

    const float green[4] = {0.0f, 1.0f, 0.0f, 1.0f};
    m_Device->Clear(kGfxClearColor, green, 1.0f, 0);
    ASSERT_TRUE(PresentAndWaitForShownFrame());
    const TestImage frame = ShownFrame();
    // A correct colour at the centre shows that the resolve ran: the multisampled texture cannot
    // itself be shown, so without it the green would never reach the drawable.
    EXPECT_EQ(frame.At(32, 24)[1], 255);
    EXPECT_EQ(frame.At(32, 24)[0], 0);
}

TEST_F(MetalDisplay, DepthAndStencilAreMadeWithoutDepthStencilToo)
{
    Recreate(RenderingSurfaceParams{0, -1, -1, 0, 0, 0, 1, 0});
    // The wish is recorded, yet both textures are still made at the full size and given to the
    // engine's depth surface. Code must not take this flag to mean that the textures are null.
    EXPECT_EQ(m_Surface->noDepthStencil, 1);
    ASSERT_NE(m_Surface->depthTexture, nullptr);
    ASSERT_NE(m_Surface->stencilTexture, nullptr);
    EXPECT_EQ(m_Surface->depthTexture->GetPixelFormat(), MTLPixelFormatDepth32Float);
    EXPECT_EQ(m_Surface->depthTexture->GetWidth(), 64u);
    const RenderSurfaceMetal& depth = *MetalSurface(m_Surface->engineDepthBuffer);
    EXPECT_EQ(depth.texture, m_Surface->depthTexture);
    EXPECT_EQ(depth.stencilTexture, m_Surface->stencilTexture);
    // The surface's texture ID must lead to the same texture through the handle table, so a
    // rebuild has to update the table along with the surface.
    EXPECT_EQ(GetNativeTexture(depth.textureID), m_Surface->depthTexture);
}

TEST_F(MetalDisplay, AFrameStartWithoutAProxyTextureSendsTheDisplaysCamerasBackToTheScreen)
{
    // Camera's classes have to be registered before Produce can make one, and this suite does not
    // otherwise load the camera library.
    ASSERT_NE(ObjectTestSupport::PrepareTypeRegistry(Camera::kPersistentTypeID, &RegisterCameraClasses), nullptr);
    // The list of every camera, as the camera library's start-up makes it.
    const bool madeList = Camera::GetAllCameras() == nullptr;
    if (madeList)
        Camera::CreateAllCamerasList();
    Recreate(FullSize());
    Camera* onDisplay = Object::Produce<Camera>();
    Camera* elsewhere = Object::Produce<Camera>();
    ASSERT_NE(onDisplay, nullptr);
    ASSERT_NE(elsewhere, nullptr);
    // The null owner says that no RenderTexture stands behind the buffers; they are bare surfaces
    // of the display.
    RenderTexture* const owners[1] = {nullptr};
    onDisplay->SetTargetBuffers(1, &m_Surface->engineColorBuffer, m_Surface->engineDepthBuffer, owners);
    elsewhere->SetTargetBuffers(1, &m_Surface->systemColorBuffer, m_Surface->systemDepthBuffer, owners);
    // The open frame is finished first, then the system surfaces are released, which takes the
    // proxies away. The frame start that follows finds no texture to render to, and this is the
    // condition that resets the cameras.
    FinishFrameMTL(m_Surface);
    ReleaseSystemSurfaceMTL(m_Surface);
    BeginFrameMTL(m_Surface);
    EXPECT_EQ(m_Surface->frameColorTexture, nullptr);
    // Cameras are matched by the surfaces they target. The one on the display's engine buffers
    // loses its explicit targets and gets null for colour and depth, while the one on the system
    // buffers keeps both.
    EXPECT_FALSE(onDisplay->HasExplicitTargetBuffers());
    EXPECT_EQ(onDisplay->GetTargetColorBuffer(0), nullptr);
    EXPECT_EQ(onDisplay->GetTargetDepthBuffer(), nullptr);
    EXPECT_TRUE(elsewhere->HasExplicitTargetBuffers()) << "its surfaces are not the display's engine surfaces";
    EXPECT_EQ(elsewhere->GetTargetColorBuffer(0), m_Surface->systemColorBuffer);
    // The cameras are destroyed before the list that tracks them, so that their removal still
    // finds it.
    DestroyObjectImmediate(onDisplay);
    DestroyObjectImmediate(elsewhere);
    if (madeList)
        Camera::DestroyAllCamerasList();
}

TEST_F(MetalDisplay, ThePlatformLayerAnswersTheDevicesQueries)
{
    EXPECT_EQ(GetShellMetalDevice(), VirelGetMetalDevice());
    EXPECT_EQ(GetShellMetalBundle(), VirelGetMetalBundle());
    EXPECT_EQ(GetMainDisplayCommandQueue(), m_Surface->commandQueue);
    EXPECT_EQ(GetMainDisplayDrawableCommandQueue(), m_Surface->drawableCommandQueue);
    EXPECT_EQ(GetMetalOSVersionNumber(), GetOSVersionNumber());
    EXPECT_EQ(MetalUsesWideColorGamut(), UsesWideColorGamut());
    EXPECT_EQ(m_Device->GetDefaultRenderTextureFormat(), 0) << "no wide colour here";
    // The do-not-back-up flag goes through the shell's file services.
    char path[] = "/tmp/virel-metal-backup-XXXXXX";
    // mkstemp replaces the six X characters in place, so the path must be a writable array. It
    // also opens the file it makes; only the name is needed, hence the close.
    const int file = mkstemp(path);
    ASSERT_GE(file, 0);
    close(file);
    const char probe = 0;
    // Setting a throwaway attribute first finds out whether this file system supports user
    // attributes at all. Only ENOTSUP skips the test; with any other error it goes on and the
    // checks below report the failure. The file is removed before the skip because GTEST_SKIP
    // returns at once.
    if (setxattr(path, "user.virel.probe", &probe, 1, 0) != 0 && errno == ENOTSUP)
    {
        unlink(path);
        GTEST_SKIP() << "the temporary folder's file system has no user attributes";
    }
    EXPECT_TRUE(ExcludeFromBackup(path, 1));
    // The answer tells whether the call succeeded, not whether the flag is now set, so clearing it
    // is expected to give true as well.
    EXPECT_TRUE(ExcludeFromBackup(path, 0));
    unlink(path);
    EXPECT_FALSE(ExcludeFromBackup(path, 1)) << "the file is gone";
}

TEST_F(MetalDisplay, TheShownFrameIsWrittenOpaqueWhereTheCommandLineAsks)
{
    char folder[] = "/tmp/virel-metal-frames-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(folder));
    const std::string path = std::string(folder) + "/frame.png";
    // The command line is global and will point into this function's local array, so the old one
    // is saved and has to be put back before any return. For that reason the present's result is
    // held in a variable and asserted only after the restore.
    const int savedCount = GetCommandLineArgumentCount();
    const char* const* saved = GetCommandLineArguments();
    const char* arguments[] = {"tests", "-frame-png", path.c_str(), "-frames-png", folder};
    SetupCommandLine(5, arguments);
    const int keptBefore = GetKeptFrameCount();
    Recreate(FullSize());
    KeepNextPresentedFrame("metal");
    // An alpha of 0.25 would be stored as about 64 of 255, so the 255 found in the files can only
    // come from the writer making the pixels opaque.
    const float translucentGreen[4] = {0.0f, 1.0f, 0.0f, 0.25f};
    m_Device->Clear(kGfxClearColor, translucentGreen, 1.0f, 0);
    const bool shown = PresentAndWaitForShownFrame();
    // The layer counts the frame before its handler writes it, on the kit's completion thread,
    // which reads the command line: the line goes back once the files are written.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (GetKeptFrameCount() == keptBefore && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    SetupCommandLine(savedCount, const_cast<const char**>(saved));
    ASSERT_TRUE(shown);

    char kept[128];
    // The number in the name is the frame's place in the running count, padded to four digits:
    // with none kept before, the file is frame-0001-metal.png.
    std::snprintf(kept, sizeof(kept), "%s/frame-%04d-metal.png", folder, keptBefore + 1);
    EXPECT_EQ(GetKeptFrameCount(), keptBefore + 1);
    for (const char* written : {path.c_str(), static_cast<const char*>(kept)})
    {
        int width = 0;
        int height = 0;
        dynamic_array<uint8_t> pixels(kMemTempAlloc);
        ASSERT_TRUE(ReadPNGFile(written, width, height, pixels)) << written;
        EXPECT_EQ(width, 64);
        EXPECT_EQ(height, 48);
        // The reader gives four bytes for each pixel, 64 * 48 * 4 = 12288 in all, so indices 1 and
        // 3 below are the first pixel's green and alpha.
        ASSERT_EQ(pixels.size(), size_t(64 * 48 * 4));
        EXPECT_EQ(pixels[1], 255) << written;
        EXPECT_EQ(pixels[3], 255) << written << ": a screen shows no alpha";
        std::remove(written);
    }
    rmdir(folder);
}

TEST_F(MetalDisplay, PluginRenderTargetsAndTheDisplayBlitReachTheDevice)
{
    Recreate(FullSize());
    // The system surfaces are used because they differ from the engine's own, which are already
    // bound; finding them in the current setup shows that the call changed it.
    PlatformSetPluginRenderTargets(m_Surface->systemColorBuffer, m_Surface->systemDepthBuffer);
    EXPECT_EQ(m_Device->GetCurrentSetup().color[0], m_Surface->systemColorBuffer);
    EXPECT_EQ(m_Device->GetCurrentSetup().depth, m_Surface->systemDepthBuffer);
    EXPECT_EQ(m_Device->GetCurrentSetup().colorCount, 1);
    // Each of the two calls lacks one side of the copy, the source in the first and the
    // destination in the second. Both are refused with false rather than reaching the device.
    EXPECT_FALSE(PlatformBlitToDisplay(TextureHandle(), m_Surface->proxyTextures[0])) << "no texture to show";
    EXPECT_FALSE(PlatformBlitToDisplay(m_Surface->engineDepthBuffer->textureID, nullptr)) << "nowhere to show it";
}

TEST_F(MetalDisplay, RecreatingWithTheSameParametersBuildsNothing)
{
    DisplayConnection& main = *DisplayManager::Instance().GetMainDisplay();
    const RenderingSurfaceParams half = {0, 32, 24, 0, 0, 0, 0, 0};
    main.RecreateSurface(half);
    // Frames run between rebuilds: the screen's texture is a proxy once one has started.
    StartFrameRenderingAllDisplays();
    // Each part of the surface has its own counter, so the differences between snapshots tell
    // exactly which parts a call rebuilt. A rebuild with unchanged parameters must leave all four
    // still.
    const MetalSurfaceBuildCounts before = GetMetalSurfaceBuildCounts();
    MTLTexture* proxy = m_Surface->proxyTextures[0];
    main.RecreateSurface(half);
    const MetalSurfaceBuildCounts same = GetMetalSurfaceBuildCounts();
    EXPECT_EQ(same.system, before.system);
    EXPECT_EQ(same.target, before.target);
    EXPECT_EQ(same.depth, before.depth);
    EXPECT_EQ(same.engine, before.engine);
    // The counters could miss a texture replaced outside the counted builds; the unchanged pointer
    // rules that out.
    EXPECT_EQ(m_Surface->proxyTextures[0], proxy);

    // Another rendering size: the target, depth and engine surfaces, not the screen's.
    main.RecreateSurface(RenderingSurfaceParams{0, 16, 12, 0, 0, 0, 0, 0});
    const MetalSurfaceBuildCounts other = GetMetalSurfaceBuildCounts();
    EXPECT_EQ(other.system, same.system);
    EXPECT_EQ(other.target, same.target + 1);
    EXPECT_EQ(other.depth, same.depth + 1);
    EXPECT_EQ(other.engine, same.engine + 1);
    EXPECT_EQ(m_Surface->targetColorTexture->GetWidth(), 16u);
    // Only the depth wish: depth alone.
    main.RecreateSurface(RenderingSurfaceParams{0, 16, 12, 0, 0, 0, 1, 0});
    const MetalSurfaceBuildCounts depth = GetMetalSurfaceBuildCounts();
    EXPECT_EQ(depth.depth, other.depth + 1);
    EXPECT_EQ(depth.target, other.target);
    EXPECT_EQ(depth.engine, other.engine);
}

TEST_F(MetalDisplay, AFrameWithoutADrawablePresentsNothingAndTheNextOneShows)
{
    Recreate(FullSize());
    const float blue[4] = {0.0f, 0.0f, 1.0f, 1.0f};
    m_Device->Clear(kGfxClearColor, blue, 1.0f, 0);
    ASSERT_TRUE(PresentAndWaitForShownFrame()) << "a first frame takes a drawable of the ring";
    // Every drawable of the layer is taken elsewhere: the frame keeps its proxy texture.
    CAMetalDrawable* taken[CAMetalLayer::kDrawableCount] = {};
    int takenCount = 0;
    // NextDrawable answers null once the layer has none left, which ends the loop early. The
    // number really taken is kept so that exactly those are given back.
    while (takenCount < CAMetalLayer::kDrawableCount && (taken[takenCount] = m_Surface->layer->NextDrawable()))
        ++takenCount;
    const int presented = GetMetalSurfaceBuildCounts().presented;
    const int shown = m_Surface->layer->GetPresentCount();
    // With nothing to take, the clear still runs but draws into the proxy. The present must then
    // leave both the shell's and the layer's count unchanged.
    m_Device->Clear(kGfxClearColor, blue, 1.0f, 0);
    EXPECT_EQ(m_Surface->drawable, nullptr);
    EXPECT_EQ(AcquireDrawableTextureMTL(m_Surface), m_Surface->proxyTextures[0]);
    m_Device->PresentToScreen();
    WaitForGPU();
    EXPECT_EQ(GetMetalSurfaceBuildCounts().presented, presented);
    EXPECT_EQ(m_Surface->layer->GetPresentCount(), shown);
    for (int i = 0; i < takenCount; ++i)
        m_Surface->layer->ReturnDrawable(taken[i]);

    // Frames the shell does not show give their drawables back: more of them than the ring
    // holds still leave one for the frame after.
    GetShellFlags().suppressPresent = true;
    // One frame more than the ring holds: if an unshown frame kept its drawable, the ring would be
    // empty by the last turn and the check inside the loop would name that frame.
    for (int i = 0; i < CAMetalLayer::kDrawableCount + 1; ++i)
    {
        m_Device->Clear(kGfxClearColor, blue, 1.0f, 0);
        EXPECT_NE(m_Surface->drawable, nullptr) << "frame " << i;
        m_Device->PresentToScreen();
    }
    GetShellFlags().suppressPresent = false;
    m_Device->Clear(kGfxClearColor, blue, 1.0f, 0);
    ASSERT_TRUE(PresentAndWaitForShownFrame());
    EXPECT_EQ(ShownFrame().At(5, 5)[2], 255);
}

// Every drawable presented and on its way to the screen for longer than the layer waits, as on a
// slow machine: the frame waits on for one to come back, rather than drawing nowhere (and leaving
// out a frame kept from it).
TEST_F(MetalDisplay, AFrameWaitsPastTheLayersWaitForADrawableOnItsWayToTheScreen)
{
    Recreate(FullSize());
    const float blue[4] = {0.0f, 0.0f, 1.0f, 1.0f};
    m_Device->Clear(kGfxClearColor, blue, 1.0f, 0);
    ASSERT_TRUE(PresentAndWaitForShownFrame());
    FinishFrameMTL(m_Surface);
    CAMetalDrawable* presented[CAMetalLayer::kDrawableCount] = {};
    for (int i = 0; i < CAMetalLayer::kDrawableCount; ++i)
    {
        // Holding every drawable leaves none for the frame to take until one of them is presented
        // further down.
        presented[i] = m_Surface->layer->NextDrawable();
        ASSERT_NE(presented[i], nullptr);
        // Noting and tagging each drawable as presented is what differs from the test before,
        // where drawables merely taken left the frame on its proxy. Drawables on their way to the
        // screen will come back, so here the frame waits for one.
        presented[i]->SetPresentTag(NoteMetalDrawablePresented());
    }
    ConsoleCapture console;
    // The flag is written on the frame's thread and read on this one, so it has to be atomic.
    std::atomic<bool> done{false};
    // The acquire blocks, so it needs its own thread while this one shows a drawable to release
    // it. No fatal assertion may stand between here and the join: returning with the thread still
    // joinable would end the whole process.
    std::thread frame(
        [&]
        {
            AcquireDrawableTextureMTL(m_Surface);
            done = true;
        });
    // Once the frame has waited out the layer's wait and says so, the oldest frame is shown.
    while (!done && !console.Contains("the frame waits for one to come back"))
        std::this_thread::yield();
    presented[0]->Present();
    frame.join();
    EXPECT_TRUE(console.Contains("the frame waits for one to come back")) << console.Text();
    EXPECT_EQ(m_Surface->drawable, presented[0]) << "the drawable shown came back to the frame";
    // Counting starts at 1 because drawable 0 has been shown already and now belongs to the open
    // frame. Showing the others empties the queue to the screen and frees them for the frame that
    // follows.
    for (int i = 1; i < CAMetalLayer::kDrawableCount; ++i)
        presented[i]->Present();
    m_Device->Clear(kGfxClearColor, blue, 1.0f, 0);
    ASSERT_TRUE(PresentAndWaitForShownFrame()) << "the frame is shown";
    EXPECT_EQ(ShownFrame().At(5, 5)[2], 255);
}

// The first frame the engine begins, before any present has started one, starts the display's
// frame itself: its first pass takes a drawable and the frame is shown.
TEST_F(MetalDisplay, TheFirstFrameBegunBeforeAnyPresentIsDrawnIntoADrawable)
{
    // The fixture's Recreate is left out on purpose: it starts a display frame, and the case under
    // test is a BeginFrame with none started before it.
    m_Device->BeginFrame();
    const float red[4] = {1.0f, 0.0f, 0.0f, 1.0f};
    m_Device->Clear(kGfxClearColor, red, 1.0f, 0);
    EXPECT_NE(m_Surface->drawable, nullptr) << "taken by the first pass";
    m_Device->EndFrame();
    ASSERT_TRUE(PresentAndWaitForShownFrame());
    EXPECT_EQ(ShownFrame().At(5, 5)[0], 255);
    // Later frames start at the present before them, as they did.
    m_Device->BeginFrame();
    EXPECT_EQ(m_Device->GetBackBufferColorSurface()->loadAction, 1) << "a fresh frame's back buffer";
    m_Device->EndFrame();
}

// A kept frame is the frame it was asked of: a frame that drew nothing to show takes its request
// and writes nothing (the next frame is not kept in its place), and frames shown in another
// order than presented, or dropped on their way, are written under their own names.
TEST_F(MetalDisplay, AKeptFrameIsAlwaysTheFrameItWasAskedOf)
{
    char folder[] = "/tmp/virel-metal-kept-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(folder));
    const int savedCount = GetCommandLineArgumentCount();
    const char* const* saved = GetCommandLineArguments();
    const char* arguments[] = {"tests", "-frames-png", folder};
    SetupCommandLine(3, arguments);
    ConsoleCapture console;
    Recreate(FullSize());
    const float blue[4] = {0.0f, 0.0f, 1.0f, 1.0f};
    m_Device->Clear(kGfxClearColor, blue, 1.0f, 0);
    ASSERT_TRUE(PresentAndWaitForShownFrame());
    // Asking for the count waits for kept frames still on their way, so this baseline is settled
    // before the requests below are made.
    const int keptBefore = GetKeptFrameCount();

    CAMetalDrawable* taken[CAMetalLayer::kDrawableCount] = {};
    int takenCount = 0;
    while (takenCount < CAMetalLayer::kDrawableCount && (taken[takenCount] = m_Surface->layer->NextDrawable()))
        ++takenCount;
    // A request belongs to the next present whatever that present shows. With every drawable
    // taken, this one shows nothing and uses the request up, so the visible frame after it must
    // not be written.
    KeepNextPresentedFrame("nothing");
    m_Device->Clear(kGfxClearColor, blue, 1.0f, 0);
    m_Device->PresentToScreen();
    WaitForGPU();
    for (int i = 0; i < takenCount; ++i)
        m_Surface->layer->ReturnDrawable(taken[i]);
    m_Device->Clear(kGfxClearColor, blue, 1.0f, 0);
    ASSERT_TRUE(PresentAndWaitForShownFrame());
    EXPECT_EQ(GetKeptFrameCount(), keptBefore) << "the frame after is not kept in its place";
    EXPECT_TRUE(console.Contains("drew nothing on the screen")) << console.Text();

    // Two kept frames presented; the later one shown first, the earlier one dropped.
    KeepNextPresentedFrame("first");
    // Noting a present picks up the pending request and answers the tag that ties them together.
    // No real drawable is involved, which lets the test pick the order in which the two frames
    // end.
    const uint64_t first = NoteMetalDrawablePresented();
    KeepNextPresentedFrame("second");
    const uint64_t second = NoteMetalDrawablePresented();
    // Four bytes for each pixel of a 2 x 2 image, all white; the small size sets it apart from the
    // 64 x 48 frames of the display.
    const uint8_t white[4 * 2 * 2] = {255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255};
    EXPECT_TRUE(WriteShownMetalFrame(white, 2, 2, second).empty());
    // Null pixels with a size of zero report a frame that was dropped. The request is settled
    // without a file, so it no longer holds the count back, and of the two only the second is
    // counted.
    EXPECT_TRUE(WriteShownMetalFrame(nullptr, 0, 0, first).empty());
    EXPECT_EQ(GetKeptFrameCount(), keptBefore + 1) << "nothing is left to wait for";
    EXPECT_TRUE(console.Contains("was never shown")) << console.Text();
    SetupCommandLine(savedCount, const_cast<const char**>(saved));

    std::vector<std::string> written;
    if (DIR* listing = opendir(folder))
    {
        while (const dirent* entry = readdir(listing))
            if (entry->d_name[0] != '.')
                written.push_back(entry->d_name);
        closedir(listing);
    }
    ASSERT_EQ(written.size(), 1u);
    EXPECT_NE(written[0].find("-second.png"), std::string::npos) << written[0];
    const std::string path = std::string(folder) + "/" + written[0];
    int width = 0;
    int height = 0;
    dynamic_array<uint8_t> pixels(kMemTempAlloc);
    ASSERT_TRUE(ReadPNGFile(path.c_str(), width, height, pixels)) << path;
    EXPECT_EQ(width, 2) << "the frame shown under the second's tag";
    // rmdir removes only an empty folder, so the file has to go first.
    std::remove(path.c_str());
    rmdir(folder);
}

// A kept frame presented and never shown does not hold the count for good: past its limit the
// count names the frame, leaves it out and says that not every kept frame was shown (the run
// then fails), and a show that comes after writes nothing into the count already told.
TEST_F(MetalDisplay, AKeptFrameNeverShownIsGivenUpOnByName)
{
    char folder[] = "/tmp/virel-metal-lost-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(folder));
    const int savedCount = GetCommandLineArgumentCount();
    const char* const* saved = GetCommandLineArguments();
    const char* arguments[] = {"tests", "-frames-png", folder};
    SetupCommandLine(3, arguments);
    ConsoleCapture console;
    bool allShown = false;
    // With its argument the count also reports whether every kept frame was shown. Calling it
    // before the request settles frames left by earlier tests and gives the baseline.
    const int keptBefore = GetKeptFrameCount(&allShown);
    EXPECT_TRUE(allShown) << "nothing waits yet";

    KeepNextPresentedFrame("lost");
    // The tag is noted but nothing is shown under it yet, so the request stays open as if the
    // frame had been lost on its way.
    const uint64_t lost = NoteMetalDrawablePresented();
    // A limit of zero makes the next count give up at once instead of waiting. It is raised again
    // straight after that count, because the limit is global and later counts need time for frames
    // that are really coming.
    SetKeptFramesShownLimit(0);
    const int kept = GetKeptFrameCount(&allShown);
    SetKeptFramesShownLimit(120);
    EXPECT_EQ(kept, keptBefore);
    EXPECT_FALSE(allShown);
    EXPECT_TRUE(console.Contains("were not shown within 0 seconds")) << console.Text();
    EXPECT_TRUE(console.Contains("-lost.png")) << console.Text();

    const uint8_t white[4] = {255, 255, 255, 255};
    // The late show arrives after its request was given up on. The pixels are valid, yet no file
    // may appear and the count must not rise, as it has already been reported.
    EXPECT_TRUE(WriteShownMetalFrame(white, 1, 1, lost).empty());
    EXPECT_EQ(GetKeptFrameCount(&allShown), keptBefore) << "given up on, it is not counted late";
    EXPECT_TRUE(allShown) << "nothing is left to wait for";
    SetupCommandLine(savedCount, const_cast<const char**>(saved));

    int files = 0;
    if (DIR* listing = opendir(folder))
    {
        // Only names without a leading dot add to the total, so an empty folder counts as 0.
        while (const dirent* entry = readdir(listing))
            files += entry->d_name[0] != '.' ? 1 : 0;
        closedir(listing);
    }
    EXPECT_EQ(files, 0);
    rmdir(folder);
}

// The device's end of frame, seen through the shell's slots it calls.
std::vector<std::string> s_Calls;
// The replacement slots below are lambdas without captures, so they can reach the original
// functions and the call list only through file-level variables like this one.
ShellSlots s_Original = {};

void Note(const char* name)
{
    // A call made while the device has no current command buffer is marked " (committed)". The
    // list thus records both the order of the calls and on which side of the commit each one fell.
    s_Calls.push_back(std::string(name) + (GetMetalDeviceCurrentCommandBuffer() != nullptr ? "" : " (committed)"));
}

TEST_F(MetalDisplay, TheDevicesEndOfFramePresentsEndsCommitsStartsAndTakesTheNextBackBuffer)
{
    Recreate(FullSize());
    s_Original = GetShellSlots();
    // The table starts as a copy, so slots not replaced keep working. Each replacement notes its
    // name before calling the original, which keeps the order right even if the original calls
    // another slot.
    ShellSlots slots = s_Original;
    slots.present = [](const VirelFrameStats* stats)
    {
        Note("present");
        s_Original.present(stats);
    };
    slots.endFrameRenderingAllDisplays = []
    {
        Note("end");
        s_Original.endFrameRenderingAllDisplays();
    };
    slots.startFrameRenderingAllDisplays = []
    {
        Note("start");
        s_Original.startFrameRenderingAllDisplays();
    };
    slots.getMainDisplayColorBuffer = []
    {
        Note("colour");
        return s_Original.getMainDisplayColorBuffer();
    };
    slots.getMainDisplayDepthBuffer = []
    {
        Note("depth");
        return s_Original.getMainDisplayDepthBuffer();
    };
    InstallShellSlots(&slots);
    // Cleared after the installation, so only calls made by the frame below are recorded.
    s_Calls.clear();
    const float white[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    m_Device->Clear(kGfxClearColor, white, 1.0f, 0);
    const bool shown = PresentAndWaitForShownFrame();
    // The originals go back before the first assertion, since a failure returns at once and the
    // tear-down would then run through the noting slots.
    InstallShellSlots(&s_Original);
    ASSERT_TRUE(shown);
    // The exact size matters as much as the order: a slot called twice in one end of frame would
    // make the list longer than five.
    ASSERT_EQ(s_Calls.size(), 5u);
    EXPECT_EQ(s_Calls[0], "present");
    EXPECT_EQ(s_Calls[1], "end");
    // Present and end still have a command buffer to add work to, so they carry no mark; start is
    // the first call with one, which places the commit between end and start.
    EXPECT_EQ(s_Calls[2], "start (committed)");
    // The two getters are the arguments of one call.
    EXPECT_TRUE((s_Calls[3] == "colour (committed)" && s_Calls[4] == "depth (committed)") ||
                (s_Calls[3] == "depth (committed)" && s_Calls[4] == "colour (committed)"))
        << s_Calls[3] << ", " << s_Calls[4];
}
} // namespace
