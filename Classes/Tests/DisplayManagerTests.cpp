/*
 * Drives the display manager and its OpenGL ES surfaces on simulated screens, from the list of
 * displays to the pixels that are presented. Some tests connect and disconnect screens and compare
 * the manager's own count with the engine's display table. The others start rendering through
 * StartRendering, ask for a surface with Params, and look at the framebuffers, build counts or
 * last frame that result. The screen, display table and screen manager are shared by the whole
 * process, so the fixture resets them around each test. A surface's buffers are rebuilt only where
 * the wish has changed, which is why several tests depend on the order of their calls.
 */
#include "Classes/Virel/DisplayManager.h"
#include "Classes/Virel/GlesHelper.h"
#include "Classes/VirelAppController.h"
#include "Classes/VirelView.h"
#include "Kits/GLES/EAGLContext.h"
#include "Kits/QuartzCore/CAEAGLLayer.h"
#include "Kits/UIKit/UIView.h"
#include "Runtime/iOS/Displays.h"
#include "Runtime/iOS/ScreenManager.h"
#include "Runtime/iOS/ShellSlots.h"

#include <GLES3/gl3.h>
#include <gtest/gtest.h>

namespace
{
// The application controller's window and rendering view on a 375 x 667 point screen at scale
// 2, with the display manager built around them and the interface the test names.
class DisplayFixture : public testing::Test
{
protected:
    DisplayFixture() : m_Controller("", nullptr) {}
    void SetUp() override
    {
        // A copy of the main screen, since the next line changes the shared one in place; TearDown
        // writes it back.
        m_SavedScreen = UIScreen::Main();
        // 375 x 667 points at scale 2 give the 750 x 1334 pixels that the tests expect as the full
        // size.
        UIScreen::Main().Configure(375.0, 667.0, 2.0);
        ResetDisplayTable();
        ResetIOSScreenState();
        CreateScreenManager();
        InstallShellSlotsOfController();
        InstallDisplayManagerSeams();
    }
    void TearDown() override
    {
        // Taken down in reverse order of SetUp: the display manager goes first, while the shell
        // slots and the screen manager it was installed over still exist.
        DisplayManager::Destroy();
        InstallShellSlots(nullptr);
        DestroyScreenManager();
        ResetDisplayTable();
        ResetIOSScreenState();
        UIScreen::Main() = m_SavedScreen;
    }
    // The main display's connection over the controller's window and view, its record made.
    VirelDisplaySurfaceGLES* StartRendering(int api)
    {
        if (!m_Controller.UseRenderingAPI(api))
            return nullptr;
        VirelRenderingView::InitializeForAPI(api);
        m_Controller.CreateWindowAndViews();
        InitRenderingGLES();
        DisplayConnection* main = DisplayManager::Instance().GetMainDisplay();
        main->InitRendering();
        return main->GetSurfaceGLES();
    }
    // Builds a wish with the remaining fields at 0. A width and height of -1 or 0 mean the
    // screen's own size, and noDepth = 1 asks for no depth and stencil buffer.
    static RenderingSurfaceParams Params(int samples, int width, int height, int noDepth = 0)
    {
        return RenderingSurfaceParams{samples, width, height, 0, 0, 0, noDepth, 0};
    }
    static GLenum Status(const VirelDisplaySurfaceGLES& surface, uint32_t framebuffer)
    {
        // Framebuffer names belong to one context, so the surface's context has to be current
        // before the name is bound.
        EAGLContextScope scope(surface);
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        return glCheckFramebufferStatus(GL_FRAMEBUFFER);
    }
    static void Clear(const VirelDisplaySurfaceGLES& surface, uint32_t framebuffer, float r, float g, float b)
    {
        EAGLContextScope scope(surface);
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        glClearColor(r, g, b, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
    }

    UIScreen m_SavedScreen;
    // Outlives TearDown, so the window and view are still there when the display manager is
    // destroyed.
    VirelAppController m_Controller;
};

TEST_F(DisplayFixture, TheMainScreenComesFirstAndADisconnectLeavesItsEntryEmpty)
{
    m_Controller.CreateWindowAndViews();
    DisplayManager& manager = DisplayManager::Instance();
    EXPECT_EQ(manager.GetDisplayCount(), 1u);
    // Fills the engine's table for the first time. The connections and disconnections below reach
    // the table without another call.
    manager.UpdateDisplayListInVirel();
    ASSERT_EQ(GetDisplayRecordCount(), 1u);
    EXPECT_EQ(GetMainDisplayHandle(), &UIScreen::Main());

    UIScreen* second = UIScreen::ConnectSimulatedScreen(640.0, 360.0, 1.0);
    EXPECT_EQ(manager.GetDisplayCount(), 2u);
    ASSERT_EQ(GetDisplayRecordCount(), 2u);
    EXPECT_EQ(GetDisplayRecord(0)->display, &UIScreen::Main());
    // Nothing shows on the new screen until the engine asks for its size.
    ASSERT_NE(manager.Display(second), nullptr);
    EXPECT_EQ(manager.Display(second)->GetWindow(), nullptr);

    UIScreen::DisconnectSimulatedScreen(second);
    EXPECT_EQ(manager.GetDisplayCount(), 1u);
    // The manager forgets the screen and counts 1, but the table keeps its length of 2 with an
    // empty entry, so the indices of other displays do not shift. The next screen to connect takes
    // the empty entry.
    EXPECT_EQ(GetDisplayRecordCount(), 2u);
    EXPECT_EQ(GetDisplayRecord(1), nullptr);
    UIScreen* third = UIScreen::ConnectSimulatedScreen(800.0, 600.0, 1.0);
    ASSERT_NE(GetDisplayRecord(1), nullptr);
    EXPECT_EQ(GetDisplayRecord(1)->display, third);
    UIScreen::DisconnectSimulatedScreen(third);
}

TEST_F(DisplayFixture, AtMostEightDisplaysAreListed)
{
    m_Controller.CreateWindowAndViews();
    UIScreen* screens[9];
    for (UIScreen*& screen : screens)
        screen = UIScreen::ConnectSimulatedScreen(320.0, 240.0, 1.0);
    // The nine screens and the main one make ten for the manager, while the engine's table stops
    // at kMaxDisplayCount.
    EXPECT_EQ(DisplayManager::Instance().GetDisplayCount(), 10u);
    EXPECT_EQ(GetDisplayRecordCount(), kMaxDisplayCount);
    for (UIScreen* screen : screens)
        UIScreen::DisconnectSimulatedScreen(screen);
}

TEST_F(DisplayFixture, TheMainDisplaysSurfaceIsBuiltForEachWish)
{
    VirelDisplaySurfaceGLES* surface = StartRendering(3);
    ASSERT_NE(surface, nullptr) << "Mesa serves OpenGL ES 3";
    ASSERT_TRUE(GetGlesSurfaceCaps().msaaAvailable);
    DisplayConnection& main = *DisplayManager::Instance().GetMainDisplay();
    // Rows run in order on the same surface, so each also checks that buffers no longer wanted are
    // dropped: the last row follows "4x at half size" and must lose the target, the multisampled
    // and the depth buffers. A separate target exists only when the wished size differs from 750 x
    // 1334.
    const struct
    {
        const char* name;
        RenderingSurfaceParams params;
        uint32_t targetWidth;
        bool target;
        bool msaa;
        bool depth;
    } cases[] = {
        {"full size", Params(0, -1, -1), 750, false, false, true},
        {"half size", Params(0, 375, 667), 375, true, false, true},
        {"4x at full size", Params(4, 0, 0), 750, false, true, true},
        {"4x at half size", Params(4, 375, 667), 375, true, true, true},
        {"no depth and stencil", Params(0, -1, -1, 1), 750, false, false, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        main.RecreateSurface(c.params);
        EXPECT_EQ(surface->systemWidth, 750u);
        EXPECT_EQ(surface->systemHeight, 1334u);
        EXPECT_EQ(surface->targetWidth, c.targetWidth);
        EXPECT_NE(surface->systemFramebuffer, 0u);
        EXPECT_EQ(surface->targetFramebuffer != 0, c.target);
        EXPECT_EQ(surface->targetColorTexture != 0, c.target);
        EXPECT_EQ(surface->msaaFramebuffer != 0, c.msaa);
        EXPECT_EQ(surface->depthRenderbuffer != 0, c.depth);
        // The format stays set even in the row without a depth buffer; only the renderbuffer goes
        // away.
        EXPECT_EQ(surface->depthFormat, uint32_t(GL_DEPTH24_STENCIL8));
        EXPECT_EQ(Status(*surface, surface->systemFramebuffer), GLenum(GL_FRAMEBUFFER_COMPLETE));
        // Checked only where one was made, because binding name 0 would ask about the default
        // framebuffer instead.
        if (c.target)
        {
            EXPECT_EQ(Status(*surface, surface->targetFramebuffer), GLenum(GL_FRAMEBUFFER_COMPLETE));
        }
        if (c.msaa)
        {
            EXPECT_EQ(Status(*surface, surface->msaaFramebuffer), GLenum(GL_FRAMEBUFFER_COMPLETE));
        }
    }
}

TEST_F(DisplayFixture, RecreatingWithTheSameWishesBuildsNothing)
{
    VirelDisplaySurfaceGLES* surface = StartRendering(3);
    ASSERT_NE(surface, nullptr);
    DisplayConnection& main = *DisplayManager::Instance().GetMainDisplay();
    main.RecreateSurface(Params(4, 375, 667));
    // Taken after the first build, so only the differences count and earlier builds do not matter.
    const GlesSurfaceBuildCounts before = GetGlesSurfaceBuildCounts();
    main.RecreateSurface(Params(4, 375, 667));
    const GlesSurfaceBuildCounts after = GetGlesSurfaceBuildCounts();
    EXPECT_EQ(after.system, before.system);
    EXPECT_EQ(after.target, before.target);
    EXPECT_EQ(after.depth, before.depth);
    EXPECT_EQ(after.engine, before.engine);
    // Only the depth wish changed: depth alone is rebuilt.
    main.RecreateSurface(Params(4, 375, 667, 1));
    const GlesSurfaceBuildCounts depthOnly = GetGlesSurfaceBuildCounts();
    EXPECT_EQ(depthOnly.system, after.system);
    EXPECT_EQ(depthOnly.target, after.target);
    // The depth step counts as a build even though the new wish leaves the surface without a depth
    // buffer.
    EXPECT_EQ(depthOnly.depth, after.depth + 1);
    EXPECT_EQ(depthOnly.engine, after.engine);
}

TEST_F(DisplayFixture, APresentResolvesTheMultisampledFrameIntoTheScreen)
{
    VirelDisplaySurfaceGLES* surface = StartRendering(3);
    ASSERT_NE(surface, nullptr);
    ASSERT_NE(surface->layer, nullptr);
    DisplayConnection& main = *DisplayManager::Instance().GetMainDisplay();
    main.RecreateSurface(Params(4, 0, 0));
    // The colour goes into the multisampled buffer only, so blue in the presented frame proves
    // that the present resolved it.
    Clear(*surface, surface->msaaFramebuffer, 0.0f, 0.0f, 1.0f);
    const int presents = surface->layer->GetPresentCount();
    main.Present();
    EXPECT_EQ(surface->layer->GetPresentCount(), presents + 1);
    ASSERT_EQ(surface->layer->GetLastFrameWidth(), 750);
    ASSERT_EQ(surface->layer->GetLastFrameHeight(), 1334);
    // The pixel at row 667, column 375, the middle of the frame: (667 * 750 + 375) * 4 = 2002500
    // bytes in. Byte 0 is red, byte 2 blue and byte 3 alpha.
    const uint8_t* pixel = surface->layer->GetLastFrame().data() + (size_t(667) * 750 + 375) * 4;
    EXPECT_EQ(pixel[0], 0);
    EXPECT_EQ(pixel[2], 255);
    EXPECT_EQ(pixel[3], 255);

    // Straight into the system buffers at full size.
    main.RecreateSurface(Params(0, -1, -1));
    // Red this time, so a leftover of the blue frame cannot pass for the new one.
    Clear(*surface, surface->systemFramebuffer, 1.0f, 0.0f, 0.0f);
    main.Present();
    EXPECT_EQ(surface->layer->GetLastFrame()[0], 255);
    EXPECT_EQ(surface->layer->GetLastFrame()[2], 0);
}

TEST_F(DisplayFixture, ARequestedResolutionAppliesAfterTheNextPresent)
{
    VirelDisplaySurfaceGLES* surface = StartRendering(3);
    ASSERT_NE(surface, nullptr);
    DisplayConnection& main = *DisplayManager::Instance().GetMainDisplay();
    main.RecreateSurface(Params(0, -1, -1));
    const int systemBuilds = GetGlesSurfaceBuildCounts().system;
    main.RequestRenderingResolution(CGSize{640.0, 360.0});
    // The request is only noted here; the buffers in use keep their size until the frame has been
    // presented.
    EXPECT_EQ(surface->targetWidth, 750u);
    main.Present();
    EXPECT_EQ(surface->targetWidth, 640u);
    EXPECT_EQ(surface->targetHeight, 360u);
    // Only the target changes size. The system buffers follow the screen, so they are not built
    // again, and the 640 x 360 target now needs its own framebuffer.
    EXPECT_EQ(GetGlesSurfaceBuildCounts().system, systemBuilds);
    EXPECT_NE(surface->targetFramebuffer, 0u);
}

TEST_F(DisplayFixture, WithoutMultisamplingTheSampleCountStaysZero)
{
    VirelDisplaySurfaceGLES* surface = StartRendering(2);
    ASSERT_NE(surface, nullptr) << "Mesa serves OpenGL ES 2";
    // Mesa's OpenGL ES 2 has no Apple multisample extension.
    ASSERT_FALSE(GetGlesSurfaceCaps().msaaAvailable);
    // Four samples are asked for, and the surface falls back to 0 and draws straight into the
    // system framebuffer.
    DisplayManager::Instance().GetMainDisplay()->RecreateSurface(Params(4, -1, -1));
    EXPECT_EQ(surface->sampleCount, 0);
    EXPECT_EQ(surface->msaaFramebuffer, 0u);
    EXPECT_EQ(Status(*surface, surface->systemFramebuffer), GLenum(GL_FRAMEBUFFER_COMPLETE));
}

TEST_F(DisplayFixture, ASecondaryDisplayGetsItsWindowAndSurfaceWhenTheEngineAsksItsSize)
{
    ASSERT_NE(StartRendering(3), nullptr);
    UIScreen* second = UIScreen::ConnectSimulatedScreen(640.0, 360.0, 1.0);
    DisplayConnection* connection = DisplayManager::Instance().Display(second);
    ASSERT_NE(connection, nullptr);
    // Starts at -1, a size no screen has, so a query that answered nothing would be noticed.
    int width = -1;
    int height = -1;
    // This query is what creates the window and surface of the second display; connecting the
    // screen alone does not. At scale 1 the pixel size equals the point size, 640 x 360.
    QueryDisplayRenderingSize(second, &width, &height);
    EXPECT_EQ(width, 640);
    EXPECT_EQ(height, 360);
    EXPECT_NE(connection->GetWindow(), nullptr);
    ASSERT_NE(connection->GetSurface(), nullptr);
    // Through the engine's display table too, asked once.
    ASSERT_NE(GetDisplayRecord(1), nullptr);
    EXPECT_EQ(GetDisplayRecord(1)->renderingWidth, 640);
    UIScreen::DisconnectSimulatedScreen(second);
    EXPECT_EQ(GetDisplayRecord(1), nullptr);
}
} // namespace
