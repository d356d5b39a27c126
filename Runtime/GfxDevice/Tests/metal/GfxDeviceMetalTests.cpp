// The Metal device's creation, destruction and frames on lavapipe, directly and through the
// render thread.
#include "Kits/Metal/MTLTexture.h"
#include "Runtime/Core/Callbacks/GlobalCallbacks.h"
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/Core/Testing/ErrorLogCounter.h"
#include "Runtime/Core/Testing/GraphicsValidationCapture.h"
#include "Runtime/Core/Testing/ScopedEnvironment.h"
#include "Runtime/GfxDevice/Testing/metal/GfxDeviceMetalTestSupport.h"
#include "Runtime/Player/NativePluginRegistry.h"

#include <atomic>
#include <climits>
#include <string>
#include <vector>

namespace
{
// The listener is a free function that gets only the event, so it can write nowhere but to a
// variable at namespace scope. The list outlives a test run, so the test clears it before it
// registers.
std::vector<std::string> s_Order;

void RecordDeviceEvent(int event)
{
    // Every event other than kGfxDeviceEventInitialize is recorded as "shut down".
    s_Order.push_back(event == kGfxDeviceEventInitialize ? "initialized" : "shut down");
}

TEST_F(GfxDeviceMetalTest, IsCreatedAndDestroyedInOrderTellingTheListeners)
{
    s_Order.clear();
    // Registered before Create() so that the event of the creation itself is caught, and
    // unregistered at the end because the table outlives the test.
    GetGlobalCallbackTable().gfxDeviceEvent.Register(&RecordDeviceEvent);
    // Capturing has to start before Create(), which is when the caps line is printed.
    ConsoleCapture capture;
    Create();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(1, Provider().GetInitRenderingCount()) << "the shell initialised rendering once";
    ASSERT_NE(nullptr, Provider().GetDevice());
    EXPECT_EQ(Provider().GetDevice(), GetMetalDevice());
    EXPECT_EQ(Provider().GetDevice(), Device().GetNativeGfxDevice());
    // The name depends on the installed driver, so the expected line is built from what the device
    // reports.
    const std::string expected = std::string("Initializing Metal device caps: ") + Provider().GetDevice()->GetName();
    // Set by any captured line that equals the expected one, wherever it stands among the others.
    bool capsFirst = false;
    for (const std::string& line : capture.Lines())
        capsFirst |= line == expected + "\n";
    EXPECT_TRUE(capsFirst) << capture.Text();
    EXPECT_EQ(1, GetGraphicsCaps().deviceFilledMarker) << "the caps are filled before the device is made";
    EXPECT_EQ(kGfxRendererMetal, Device().GetRenderer());
    EXPECT_EQ(4, Device().GetMaxBufferedFrames());
    EXPECT_EQ(4, Device().GetFrameSemaphore().GetCount());
    EXPECT_EQ(kGfxRendererMetal, GetNativePluginRendererType());
    // Comparing the whole list also catches an event sent twice or a shutdown sent too early.
    EXPECT_EQ(std::vector<std::string>{"initialized"}, s_Order);
    ASSERT_NE(nullptr, Device().GetBackBufferColorSurface());
    EXPECT_EQ(1, Device().GetBackBufferColorSurface()->colorSurface);
    EXPECT_EQ(0, Device().GetBackBufferDepthSurface()->colorSurface);
    MTLBuffer* ones = Device().GetDefaultVertexAttributeBuffer();
    ASSERT_NE(nullptr, ones);
    EXPECT_EQ(1.0f, static_cast<const float*>(ones->Contents())[3]);
    EXPECT_EQ(1, Device().GetPresentTiming());
    EXPECT_TRUE(Device().IsValidState());
    // Destroyed here and not left to TearDown(), so that the shutdown event arrives while the
    // listener is registered. TearDown() then finds m_Gfx null and skips the device.
    DestroyDevice();
    EXPECT_EQ((std::vector<std::string>{"initialized", "shut down"}), s_Order);
    EXPECT_EQ(nullptr, GetMetalDevice());
    GetGlobalCallbackTable().gfxDeviceEvent.Unregister(&RecordDeviceEvent);
}

TEST_F(GfxDeviceMetalTest, WithoutAVulkanDeviceNoneIsMadeAndWhyIsLogged)
{
    // The Vulkan loader takes its driver list from either variable, depending on its version, so
    // both are pointed at a file that does not exist.
    ScopedEnvironment icds("VK_ICD_FILENAMES", "/nonexistent/icd.json");
    ScopedEnvironment drivers("VK_DRIVER_FILES", "/nonexistent/icd.json");
    // Create() is not used because it asserts that a device was made. With m_Gfx left null,
    // TearDown() has no device to destroy.
    HeadlessMetalProvider provider(kSize, kSize);
    provider.Install();
    ErrorLogCounter errors;
    // Under the validation layer the loader says it found no driver, as it should here.
    ExpectedGraphicsMessages loaderMessages;
    EXPECT_EQ(nullptr, CreateGfxDeviceMetal(kGfxRendererMetal));
    EXPECT_GE(errors.Count(), 1);
    EXPECT_NE(std::string::npos, errors.Last().find("Metal")) << errors.Last();
    EXPECT_EQ(nullptr, GetMetalDevice());
}

TEST_F(GfxDeviceMetalTest, WithoutTheShellsHooksNoneIsMade)
{
    // No provider is installed in this test, and the null also drops hooks that an earlier test
    // may have left.
    SetGfxDeviceMetalHooks(nullptr);
    EXPECT_EQ(nullptr, CreateGfxDeviceMetal(kGfxRendererMetal));
    EXPECT_EQ(nullptr, GetMetalDevice());
}

TEST_P(GfxDeviceMetalModesTest, AFifthFrameWaitsUntilAnEarlierOneCompletes)
{
    CreateInMode();
    ASSERT_FALSE(HasFatalFailure());
    // A first present opens the next frame's buffer (the first commit had none to submit).
    Gfx().PresentToScreen();
    Sync();
    // The first frame completes on its own time, so the test waits until all four slots are free
    // and counts from there.
    ASSERT_TRUE(EventuallyTrue([&] { return Device().GetFrameSemaphore().GetCount() == 4; }));
    const int32_t first = GetMetalCurrentFrameNumber();
    const int presentsBefore = Provider().GetPresentCallbackCount();
    const int startsBefore = Provider().GetStartFrameCount();
    // From here on no completion gives a slot back, so four presents take the count from 4 to 0
    // however fast the GPU is.
    Queue()->SetCompletionsHeld(true);
    for (int i = 0; i < 4; ++i)
        Gfx().PresentToScreen();
    // In threaded mode the presents are only queued until the render thread has run them. In
    // direct mode this does nothing.
    Sync();
    EXPECT_EQ(0, Device().GetFrameSemaphore().GetCount()) << "four frames in flight";
    EXPECT_EQ(startsBefore + 4, Provider().GetStartFrameCount());

    // The fifth present tells the shell and reaches its commit, which waits.
    std::atomic<bool> presented{false};
    // The fifth commit blocks the thread that owns the device. In threaded mode that is the render
    // thread and the call returns here. In direct mode it would be this thread, which could then
    // never release the completions, so the present gets a thread of its own.
    std::thread presenter;
    if (Threaded())
        Gfx().PresentToScreen();
    else
        presenter = std::thread(
            [&]
            {
                Gfx().PresentToScreen();
                presented = true;
            });
    // Sync() cannot be used here, as it would wait for the render thread that is itself waiting.
    // The callback comes before the wait, so its count shows that the present has got that far.
    ASSERT_TRUE(EventuallyTrue([&] { return Provider().GetPresentCallbackCount() == presentsBefore + 5; }));
    // Gives a commit that did not wait the time to start another frame, which the next check would
    // then see.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(startsBefore + 4, Provider().GetStartFrameCount()) << "the fifth commit must wait for a completion";
    // Only the direct mode's presenter sets this flag, so in threaded mode the start count above
    // carries the check.
    EXPECT_FALSE(presented.load());

    // Release comes before the join, since the presenter returns only after its commit has got a
    // slot.
    Queue()->SetCompletionsHeld(false);
    if (presenter.joinable())
        presenter.join();
    Sync();
    EXPECT_EQ(startsBefore + 5, Provider().GetStartFrameCount());
    EXPECT_EQ(startsBefore + 5, Provider().GetEndFrameCount());
    // Each present moves the number on by one. With first = 2, frames 2 to 6 are committed and 7
    // is open, so the last one to complete is 6, or first + 4.
    EXPECT_EQ(first + 5, GetMetalCurrentFrameNumber());
    // Each completion stores its frame's number; the fifth frame's is the last one.
    EXPECT_TRUE(EventuallyTrue([&] { return GetMetalLastCompletedFrameNumber() == first + 4; }))
        << GetMetalLastCompletedFrameNumber() << " of " << first + 4;
    EXPECT_EQ(first + 4, Provider().GetLastStatistics().frameNumber);
}

INSTANTIATE_TEST_SUITE_P(Modes, GfxDeviceMetalModesTest,
                         testing::Values(MetalDeviceMode::kDirect, MetalDeviceMode::kThreaded), MetalModeName);

TEST_F(GfxDeviceMetalTest, APresentWithoutACommandBufferFreesItsSlotAtOnce)
{
    Create();
    ASSERT_FALSE(HasFatalFailure());
    // With completions held, a slot once taken would not come back, so the full count at the end
    // shows that none was taken.
    Queue()->SetCompletionsHeld(true);
    Device().Flush();
    ASSERT_EQ(nullptr, Device().GetCurrentCommandBuffer());
    // More commits than frame slots: none has a buffer, so none waits.
    for (int i = 0; i < 6; ++i)
        Device().CommitFrame();
    EXPECT_EQ(4, Device().GetFrameSemaphore().GetCount());
}

TEST_F(GfxDeviceMetalTest, FinishLeavesANewBufferOpenAndFlushDoesNot)
{
    Create();
    ASSERT_FALSE(HasFatalFailure());
    Device().BeginFrameWithSurfaces(Provider().GetColorSurface(), Provider().GetDepthSurface());
    // The strong reference keeps the buffer alive after Flush() has let go of it, so that its
    // status can still be read. It also keeps its address from being reused, which the comparison
    // with the next buffer relies on.
    MTLStrong<MTLCommandBuffer> frame(Device().GetCurrentCommandBuffer());
    ASSERT_TRUE(frame);
    EXPECT_EQ(MTLCommandBufferStatusEnqueued, frame->GetStatus()) << "enqueued when made";
    Device().Flush();
    EXPECT_EQ(nullptr, Device().GetCurrentCommandBuffer());
    frame->WaitUntilCompleted();
    EXPECT_EQ(MTLCommandBufferStatusCompleted, frame->GetStatus());
    Device().FinishRendering();
    MTLCommandBuffer* next = Device().GetCurrentCommandBuffer();
    ASSERT_NE(nullptr, next);
    EXPECT_NE(frame.Get(), next);
    EXPECT_EQ(MTLCommandBufferStatusEnqueued, next->GetStatus());
}

TEST_F(GfxDeviceMetalTest, AFrameStartTakesTheShellsSurfacesClearedOnFirstUse)
{
    Create();
    ASSERT_FALSE(HasFatalFailure());
    // Opens a pass before the frame starts, so that the last check can see the frame start end it.
    ASSERT_NE(nullptr, Device().BeginRenderEncoder(nullptr));
    const int32_t before = GetMetalCurrentFrameNumber();
    // The provider was made with 32 x 32, so 20 x 10 can reach the back buffer only by being read
    // from the shell's surface at the frame start.
    Provider().GetColorSurface()->width = 20;
    Provider().GetColorSurface()->height = 10;
    Device().BeginFrameWithSurfaces(Provider().GetColorSurface(), Provider().GetDepthSurface());
    EXPECT_EQ(before + 1, GetMetalCurrentFrameNumber());
    RenderSurfaceBase* color = Device().GetBackBufferColorSurface();
    EXPECT_EQ(20, color->width);
    EXPECT_EQ(10, color->height);
    EXPECT_EQ(1, color->loadAction);
    EXPECT_EQ(1, Device().GetBackBufferDepthSurface()->loadAction);
    EXPECT_EQ(color, Device().GetActiveRenderColorSurface(0));
    EXPECT_NE(nullptr, Device().GetCurrentCommandBuffer());
    EXPECT_EQ(nullptr, Device().GetCommandContext().GetRenderEncoder()) << "the open pass ends";
}

TEST_F(GfxDeviceMetalTest, AStalledFrameIsLoggedOnceWhileItWaits)
{
    Create();
    ASSERT_FALSE(HasFatalFailure());
    // A short step lets many steps pass within the test. The setting is static and so outlasts
    // this device, which is why the last line puts 1000 back.
    MetalFrameSemaphore::SetWaitStepMilliseconds(5);
    Device().BeginFrameWithSurfaces(Provider().GetColorSurface(), Provider().GetDepthSurface());
    Queue()->SetCompletionsHeld(true);
    // These four take all the slots, so the present on the other thread has to wait.
    for (int i = 0; i < 4; ++i)
        Device().PresentToScreen();
    ConsoleCapture capture;
    std::thread presenter([&] { Device().PresentToScreen(); });
    auto stalls = [&]
    {
        int count = 0;
        for (const std::string& line : capture.Lines())
            count += line.find("waits for the GPU") != std::string::npos ? 1 : 0;
        return count;
    };
    EXPECT_TRUE(EventuallyTrue([&] { return stalls() >= 1; }));
    // Sixty milliseconds cover about twelve steps of five, enough for a message per step to show
    // up as a higher count.
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    EXPECT_EQ(1, stalls()) << "once per stalled frame, not once per step";
    Queue()->SetCompletionsHeld(false);
    presenter.join();
    MetalFrameSemaphore::SetWaitStepMilliseconds(1000);
}

TEST_F(GfxDeviceMetalTest, TheDrawableAcquiredInAFrameIsShownOnceItsFrameCompletes)
{
    Create();
    ASSERT_FALSE(HasFatalFailure());
    Device().BeginFrameWithSurfaces(Provider().GetColorSurface(), Provider().GetDepthSurface());
    MTLTexture* drawable = AcquireNextDrawableTexture(nullptr);
    ASSERT_NE(nullptr, drawable);
    EXPECT_EQ(drawable, AcquireNextDrawableTexture(nullptr)) << "one drawable a frame";
    EXPECT_EQ(uint32_t(kSize), drawable->GetWidth());
    // What a pass would have drawn: blue, green, red, alpha.
    std::vector<uint8_t> bgra(size_t(kSize) * kSize * 4);
    for (size_t i = 0; i < bgra.size(); i += 4)
    {
        bgra[i] = 200;
        bgra[i + 1] = 100;
        bgra[i + 2] = 50;
        bgra[i + 3] = 255;
    }
    drawable->ReplaceRegion(MTLRegionMake2D(0, 0, kSize, kSize), 0, bgra.data(), kSize * 4);
    Device().PresentToScreen();
    EXPECT_EQ(1, Provider().GetPresentedDrawableCount());
    // The provider counts the drawable during the present, but the layer shows it only when the
    // frame completes, so this count is polled.
    ASSERT_TRUE(EventuallyTrue([&] { return Provider().GetLayer().GetPresentCount() == 1; }));
    int width = 0, height = 0;
    const dynamic_array<uint8_t> frame = Provider().GetLayer().GetLastFrame(&width, &height);
    EXPECT_EQ(int(kSize), width);
    ASSERT_EQ(bgra.size(), frame.size());
    // The layer returns red first while the drawable holds blue first, so the 50 written at byte 2
    // comes back at 0 and the 200 written at byte 0 comes back at 2.
    EXPECT_EQ(50, frame[0]);
    EXPECT_EQ(200, frame[2]);

    // A frame that acquires nothing presents nothing.
    Device().PresentToScreen();
    Device().FinishRendering();
    EXPECT_EQ(1, Provider().GetPresentedDrawableCount());
}

TEST(MetalFrames, NumbersCompareAcrossTheWrap)
{
    struct Case
    {
        int32_t a, b;
        bool before;
    };
    // The order follows the distance modulo 2^32, not the signed values. INT32_MIN comes one step
    // after INT32_MAX, and INT32_MIN + 3 comes seven steps after INT32_MAX - 3, though a plain
    // comparison would say the opposite of both.
    const Case cases[] = {
        {1, 2, true},
        {2, 1, false},
        {5, 5, false},
        {INT32_MAX, INT32_MIN, true},
        {INT32_MIN, INT32_MAX, false},
        {-1, 0, true},
        {INT32_MAX - 3, INT32_MIN + 3, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.before, MetalFrameBefore(c.a, c.b)) << c.a << " " << c.b;

    // The first argument is the current number, so the next advance is the one that wraps.
    SetMetalFrameNumbers(INT32_MAX, INT32_MAX - 1);
    EXPECT_EQ(INT32_MIN, AdvanceMetalFrameNumber()) << "the number wraps";
    SetMetalLastCompletedFrameNumber(INT32_MIN);
    EXPECT_TRUE(IsMetalFrameCompleted(INT32_MAX)) << "a frame from before the wrap is done";
    EXPECT_TRUE(IsMetalFrameCompleted(INT32_MIN));
    EXPECT_FALSE(IsMetalFrameCompleted(INT32_MIN + 1));
    // The numbers are global, so they are put back to keep later tests away from the wrap.
    SetMetalFrameNumbers(0, 0);
}
} // namespace
