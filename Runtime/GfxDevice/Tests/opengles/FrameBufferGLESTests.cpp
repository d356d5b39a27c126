/*
 * Checks how the framebuffer manager turns a set of render surfaces into GL framebuffers on an
 * OpenGL ES 3.0 context. A test makes surfaces, wraps them in a setup and hands it to the manager,
 * which caches one framebuffer per distinct setup and holds back the bind until ApplyPending or a
 * clear needs it. Results are read from GL state, from pixels, or from a recorder created just
 * before the calls it should count. The last tests add a second context in the same share group,
 * where surfaces are shared but each framebuffer belongs to one context.
 */
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/GfxDevice/Tests/opengles/GLFramebufferTestSupport.h"

namespace
{
class GLFramebufferManagerTest : public GLFramebufferTest
{
protected:
    void SetUp() override { SetUpAt(EAGLContext::kAPIOpenGLES3, kGLLevelES30); }
};

// Pixels compare as RGBA with red in the top byte and alpha in the lowest, so opaque black is
// 0x000000ff and opaque red is 0xff0000ff.
const uint32_t kOpaqueBlack = 0x000000ffu;

TEST_F(GLFramebufferManagerTest, OneFramebufferPerDistinctAttachmentSet)
{
    RenderSurfaceGLES* color =
        Surface(true, kGfxFormatRGBA8_UNorm, 16, 16, TextureHandle(60), 1, kTexDim2D, kSurfaceCreateMipmap);
    RenderSurfaceGLES* depth = Surface(false, kGfxFormatD24_UInt_S8_UInt, 16, 16);
    FramebufferManagerGLES& manager = Manager();
    // Counts are compared with this starting value, so framebuffers the manager already holds do
    // not matter.
    const size_t before = manager.GetFramebufferCount();

    const GLContextBoundName first = manager.GetFramebuffer(Setup({color}, depth));
    EXPECT_EQ(first, manager.GetFramebuffer(Setup({color}, depth)));
    EXPECT_EQ(before + 1, manager.GetFramebufferCount());
    // The surfaces are the same as before and only the mip level differs, so the level has to be
    // part of the cache key.
    const GLContextBoundName level1 = manager.GetFramebuffer(Setup({color}, depth, 1));
    EXPECT_NE(first, level1);
    const GLContextBoundName colorOnly = manager.GetFramebuffer(Setup({color}, nullptr));
    EXPECT_NE(first, colorOnly);
    // Three were added: colour with depth at level 0, the same pair at level 1, and colour alone.
    // The repeated request added none.
    EXPECT_EQ(before + 3, manager.GetFramebufferCount());

    // Each one is complete, and the mip level is the one attached.
    m_Api.BindFramebuffer(0, level1);
    // Level 1 of a 16x16 colour surface is 8x8 while the depth buffer stays 16x16. ES 3.0 allows
    // attachments of different sizes, so this is still complete.
    EXPECT_EQ(GLenum(GL_FRAMEBUFFER_COMPLETE), m_Api.gl.glCheckFramebufferStatus(GL_FRAMEBUFFER));
    GLint level = -1;
    m_Api.gl.glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0,
                                                   GL_FRAMEBUFFER_ATTACHMENT_TEXTURE_LEVEL, &level);
    EXPECT_EQ(1, level);
    GLint stencil = 0;
    m_Api.gl.glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, GL_STENCIL_ATTACHMENT,
                                                   GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME, &stencil);
    EXPECT_EQ(GLint(depth->colorBuffer), stencil) << "the packed depth-stencil buffer is the stencil attachment too";
}

TEST_F(GLFramebufferManagerTest, ASurfaceWithoutStorageKeysAsNoColourAndDrawsToNone)
{
    RenderSurfaceGLES* none =
        Surface(true, kGfxFormatNone, 16, 16, TextureHandle(), 1, kTexDim2D, kSurfaceCreateNoStorage);
    RenderSurfaceGLES* depth = Surface(false, kGfxFormatD24_UInt_S8_UInt, 16, 16);
    // The setup lists one colour surface, yet the key counts zero because that surface has no
    // storage to attach.
    EXPECT_EQ(0u, FramebufferKey(Setup({none}, depth)).colorCount);
    GLCallRecorder recorder(m_Api);
    Manager().GetFramebuffer(Setup({none}, depth));
    const std::vector<GLRecordedCall> drawBuffers = recorder.Of("glDrawBuffers");
    ASSERT_EQ(1u, drawBuffers.size());
    // The first argument of glDrawBuffers is the number of entries: one is still passed although
    // the key holds no colours.
    EXPECT_EQ(1, drawBuffers[0].args[0]);
    // The difference is zero for exactly two calls, one for depth and one for stencil. A third
    // would mean the surface without storage had been attached as well.
    EXPECT_EQ(0, recorder.Count("glFramebufferRenderbuffer") - 2) << "only depth and stencil are attached";
}

TEST_F(GLFramebufferManagerTest, BindingWaitsUntilGLWorkNeedsIt)
{
    RenderSurfaceGLES* color = Surface(true, kGfxFormatRGBA8_UNorm, 8, 8);
    FramebufferManagerGLES& manager = Manager();
    // Flushes whatever was pending, so that the binding saved next is a settled one and cannot
    // change for an unrelated reason.
    manager.ApplyPending();
    const GLContextBoundName before = m_Api.GetFramebufferBinding(0);

    manager.SetRenderTargets(Setup({color}, nullptr));
    EXPECT_TRUE(manager.IsApplyPending());
    EXPECT_EQ(before, m_Api.GetFramebufferBinding(0)) << "nothing bound yet";
    GLCallRecorder recorder(m_Api);
    // The recorder starts after the first request, so the zero counts below concern only this
    // repeat of the same setup.
    manager.SetRenderTargets(Setup({color}, nullptr));
    EXPECT_EQ(0, recorder.Count("glGenFramebuffers")) << "the FBO is cached";
    EXPECT_EQ(0, recorder.Count("glBindFramebuffer"));

    manager.ApplyPending();
    EXPECT_EQ(manager.GetPendingFramebuffer(), m_Api.GetFramebufferBinding(0));
    EXPECT_EQ(1, recorder.Count("glViewport"));
    GLint viewport[4] = {};
    m_Api.gl.glGetIntegerv(GL_VIEWPORT, viewport);
    // Index 2 of the viewport is its width, which follows the 8x8 surface.
    EXPECT_EQ(8, viewport[2]);
    recorder.Clear();
    manager.ApplyPending();
    EXPECT_EQ(0u, recorder.Calls().size()) << "nothing more to apply";
}

TEST_F(GLFramebufferManagerTest, ContentsNotNeededAreClearedOnceWhenBound)
{
    RenderSurfaceGLES* color = Surface(true, kGfxFormatRGBA8_UNorm, 8, 8);
    FramebufferManagerGLES& manager = Manager();
    manager.SetRenderTargets(Setup({color}, nullptr));
    const float red[4] = {1.0f, 0.0f, 0.0f, 1.0f};
    // The setup is still pending here. The clear has to apply it first, or the red would land in
    // whatever was bound before.
    manager.Clear(kGfxClearColor, red, 1.0f, 0);
    ASSERT_EQ(0xff0000ffu, PixelOf(manager.GetActiveFramebuffer(), 3, 3));

    // Bound with its contents not needed: cleared to opaque black on binding.
    manager.DiscardContents(color);
    EXPECT_EQ(kSurfaceLoadDontCare, color->loadAction);
    // Leaving for the default setup and applying it makes the return to this surface a real
    // switch, which is when the load action is looked at.
    manager.ActivateSetup(FramebufferManagerGLES::kDefaultSetup, false);
    manager.ApplyPending();
    manager.SetRenderTargets(Setup({color}, nullptr));
    // Created after the switches, so the single glClear counted below comes from ApplyPending
    // alone.
    GLCallRecorder recorder(m_Api);
    manager.ApplyPending();
    EXPECT_EQ(1, recorder.Count("glClear"));
    EXPECT_EQ(kOpaqueBlack, PixelOf(manager.GetActiveFramebuffer(), 3, 3));
    // The load action is used up by the clear. If it stayed set, the next bind would wipe what had
    // been rendered meanwhile.
    EXPECT_EQ(0, color->loadAction);

    // A clear of the whole surface stands in for the load clear: one clear, the asked colour.
    color->loadAction = kSurfaceLoadDontCare;
    // The same round trip as above, because the load action set by hand only matters when the
    // surface is bound again.
    manager.ActivateSetup(FramebufferManagerGLES::kDefaultSetup, false);
    manager.ApplyPending();
    manager.SetRenderTargets(Setup({color}, nullptr));
    recorder.Clear();
    manager.Clear(kGfxClearColor, red, 1.0f, 0);
    // A separate black load clear followed by the red one would give two.
    EXPECT_EQ(1, recorder.Count("glClear"));
    EXPECT_EQ(0xff0000ffu, PixelOf(manager.GetActiveFramebuffer(), 3, 3));
}

TEST_F(GLFramebufferManagerTest, DiscardedContentsAreInvalidatedWhenTheSetupIsLeft)
{
    ASSERT_TRUE(GetGraphicsCaps().hasInvalidateFramebuffer);
    RenderSurfaceGLES* color = Surface(true, kGfxFormatRGBA8_UNorm, 8, 8);
    RenderSurfaceGLES* depth = Surface(false, kGfxFormatD24_UInt_S8_UInt, 8, 8);
    RenderSurfaceGLES* other = Surface(true, kGfxFormatRGBA8_UNorm, 8, 8);
    FramebufferManagerGLES& manager = Manager();
    manager.SetRenderTargets(Setup({color}, depth));
    manager.DiscardContents(depth);
    EXPECT_EQ(kSurfaceStoreDiscard, depth->storeAction);
    manager.ApplyPending();
    // Takes the load action out of play, so that only the store action is left to act when the
    // setup is left.
    depth->loadAction = 0;

    GLCallRecorder recorder(m_Api);
    // Choosing the next targets is enough to invalidate the old ones: no ApplyPending is needed
    // before the call shows up in the recorder.
    manager.SetRenderTargets(Setup({other}, nullptr));
    const std::vector<GLRecordedCall> invalidations = recorder.Of("glInvalidateFramebuffer");
    ASSERT_EQ(1u, invalidations.size());
    // Argument 1 is the number of attachments. The packed surface counts twice, and the colour
    // surface, which was never discarded, is not in the list.
    EXPECT_EQ(2, invalidations[0].args[1]) << "depth and stencil";
    EXPECT_EQ(0, depth->storeAction);
    // A surface that is not about to be rendered to is not marked for discarding.
    manager.DiscardContents(color);
    // The colour surface left the pending setup when the targets changed, so its store action
    // stays 0, unlike that of depth above, which was discarded while still a target.
    EXPECT_EQ(0, color->storeAction);
}

TEST_F(GLFramebufferManagerTest, DestroyingASurfaceDeletesEveryFramebufferUsingIt)
{
    RenderSurfaceGLES* color = Surface(true, kGfxFormatRGBA8_UNorm, 8, 8, TextureHandle(61));
    RenderSurfaceGLES* depth = Surface(false, kGfxFormatD24_UInt_S8_UInt, 8, 8);
    RenderSurfaceGLES* kept = Surface(true, kGfxFormatRGBA8_UNorm, 8, 8);
    FramebufferManagerGLES& manager = Manager();
    const GLContextBoundName withDepth = manager.GetFramebuffer(Setup({color}, depth));
    const GLContextBoundName alone = manager.GetFramebuffer(Setup({color}, nullptr));
    const GLContextBoundName unrelated = manager.GetFramebuffer(Setup({kept}, nullptr));
    // Binds a framebuffer that survives, so that the check below can tell whether the deletions
    // put the earlier binding back.
    m_Api.BindFramebuffer(0, unrelated);
    // The name is read now because the record it comes from is gone once the surface is destroyed.
    const uint32_t texture = FindGLTextureRecord(TextureHandle(61))->name;

    GLCallRecorder recorder(m_Api);
    Destroy(color);
    // Two of the three framebuffers use the colour surface: the one with depth and the one
    // without.
    EXPECT_EQ(2, recorder.Count("glDeleteFramebuffers"));
    EXPECT_FALSE(IsFramebuffer(withDepth.name));
    EXPECT_FALSE(IsFramebuffer(alone.name));
    EXPECT_TRUE(IsFramebuffer(unrelated.name));
    EXPECT_EQ(unrelated, m_Api.GetFramebufferBinding(0)) << "the binding from before is back";
    EXPECT_FALSE(IsTexture(texture)) << "its storage went with it";
    EXPECT_EQ(nullptr, FindGLTextureRecord(TextureHandle(61)));
}

TEST_F(GLFramebufferManagerTest, DestroyingTheSurfaceAboutToBeRenderedToFallsBackToTheDefault)
{
    RenderSurfaceGLES* color = Surface(true, kGfxFormatRGBA8_UNorm, 8, 8);
    FramebufferManagerGLES& manager = Manager();
    // The targets are chosen but not applied, so the surface is destroyed while the pending setup
    // still refers to it.
    manager.SetRenderTargets(Setup({color}, nullptr));
    ConsoleCapture console;
    Destroy(color);
    EXPECT_TRUE(
        console.Contains("RenderTexture warning: Destroying active render texture. Switching to main context."));
    EXPECT_EQ(&manager.GetDefaultColor(), manager.GetPendingSetup().color[0]);
    EXPECT_TRUE(manager.IsPendingSetupValid());
    manager.ApplyPending();
    EXPECT_EQ(manager.GetDefaultFramebuffer().name, m_Api.GetFramebufferBinding(0).name);
}

TEST_F(GLFramebufferManagerTest, ACubeFaceOutOfRangeAttachesTheNearestFace)
{
    RenderSurfaceGLES* cube = Surface(true, kGfxFormatRGBA8_UNorm, 8, 8, TextureHandle(62), 1, kTexDimCube);
    struct Case
    {
        int face;
        GLenum attached;
    };
    // The face index is clamped to 0 to 5, counted from positive X to negative Z: 7 becomes 5, -3
    // becomes 0, and 2 stays as it is.
    for (const Case& c : {Case{7, GL_TEXTURE_CUBE_MAP_NEGATIVE_Z}, Case{-3, GL_TEXTURE_CUBE_MAP_POSITIVE_X},
                          Case{2, GL_TEXTURE_CUBE_MAP_POSITIVE_Y}})
    {
        const GLContextBoundName framebuffer = Manager().GetFramebuffer(Setup({cube}, nullptr, 0, c.face, 0));
        m_Api.BindFramebuffer(0, framebuffer);
        GLint face = 0;
        m_Api.gl.glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0,
                                                       GL_FRAMEBUFFER_ATTACHMENT_TEXTURE_CUBE_MAP_FACE, &face);
        EXPECT_EQ(GLint(c.attached), face) << "face " << c.face;
    }
}

TEST_F(GLFramebufferManagerTest, ThePlatformsDefaultFramebufferIsBoundOnEverySwitch)
{
    const GLContextBoundName platform = MakeFramebuffer(4, 4);
    RenderSurfaceGLES* color = nullptr;
    RenderSurfaceGLES* depth = nullptr;
    FramebufferManagerGLES& manager = Manager();
    // The call points both variables at the manager's own default surfaces, which is why the
    // address comparison below holds.
    manager.SetDefaultFramebuffer(platform, color, depth);
    ASSERT_EQ(&manager.GetDefaultColor(), color);
    EXPECT_EQ(1, color->backBuffer);
    EXPECT_EQ(1, color->colorSurface);
    EXPECT_EQ(0, depth->colorSurface);
    EXPECT_EQ(platform, manager.GetFramebuffer(manager.GetDefaultSetup()));
    EXPECT_EQ(platform, GLContextRecord::GetDefaultFramebuffer(m_Contexts));

    // Moves the binding away from the platform's framebuffer, so that finding it bound again
    // proves the switch did it.
    m_Api.BindFramebuffer(0, {0, kGLNoContextGiven});
    SwitchContext(m_Contexts, m_Api, kGLMasterContextHandle);
    EXPECT_EQ(platform, m_Api.GetFramebufferBinding(0));
}

// Adds a second context to the fixture. Tests move between the two through MakeCurrent, which
// keeps the EAGL context, the context record and the manager in step.
class GLTwoContextsTest : public GLFramebufferManagerTest
{
protected:
    void SetUp() override
    {
        GLFramebufferManagerTest::SetUp();
        // A fatal failure in the base SetUp only returns from that function, so it has to be
        // checked here before its context is used.
        ASSERT_FALSE(HasFatalFailure());
        m_First = EAGLContext::GetCurrentHandle();
        // In the first context's share group, as the shell makes its further contexts: both see the
        // surfaces.
        m_Other = EAGLContext::Create(EAGLContext::kAPIOpenGLES3, m_Context);
        ASSERT_NE(nullptr, m_Other);
    }
    void TearDown() override
    {
        // Returns to the first context before the other is destroyed, so that the destroyed one is
        // not current and the base TearDown runs in the context it set up.
        MakeCurrent(m_Context);
        EAGLContext::Destroy(m_Other);
        GLFramebufferManagerTest::TearDown();
    }
    // The order matters: the EAGL context is made current first, SwitchContext then selects the
    // record for its handle, and only after that does Manager() give that context's manager.
    // OnContextSwitch comes last and lets the manager catch up on deletions queued while it was
    // away.
    FramebufferManagerGLES& MakeCurrent(EAGLContext* context)
    {
        EAGLContext::SetCurrent(context);
        SwitchContext(m_Contexts, m_Api, EAGLContext::GetCurrentHandle());
        FramebufferManagerGLES& manager = Manager();
        RenderSurfaceGLES* color = nullptr;
        RenderSurfaceGLES* depth = nullptr;
        manager.OnContextSwitch(color, depth);
        return manager;
    }

    EAGLContextHandle m_First = kNoContextHandle;
    // Created in SetUp and destroyed in TearDown, so it belongs to this fixture.
    EAGLContext* m_Other = nullptr;
};

TEST_F(GLTwoContextsTest, EachContextKeepsItsOwnRecordAndFramebuffers)
{
    FramebufferManagerGLES* first = &Manager();
    FramebufferManagerGLES* other = &MakeCurrent(m_Other);
    EXPECT_NE(first, other);
    EXPECT_EQ(2u, m_Contexts.records.size());
    EXPECT_EQ(m_First, m_Contexts.masterHandle) << "the first record ever made";
    EXPECT_EQ(m_Other, EAGLContext::GetCurrent());

    // Handle 1 asks for the master record, whatever is current.
    MakeCurrent(m_Context);
    EXPECT_EQ(m_Contexts.master, SwitchContext(m_Contexts, m_Api, kGLMasterContextHandle));
    EXPECT_EQ(first, GetCurrentFramebufferManager(m_Contexts));
}

// GL does not share framebuffer objects between contexts, even within a share group. Destroying a
// shared surface can therefore delete only the current context's framebuffers, and the rest are
// queued until their own context is current.
TEST_F(GLTwoContextsTest, AFramebufferOfTheOtherContextGoesWhenThatContextIsCurrentAgain)
{
    RenderSurfaceGLES* color = Surface(true, kGfxFormatRGBA8_UNorm, 8, 8);
    const GLContextBoundName here = Manager().GetFramebuffer(Setup({color}, nullptr));

    FramebufferManagerGLES& other = MakeCurrent(m_Other);
    const GLContextBoundName there = other.GetFramebuffer(Setup({color}, nullptr));
    const size_t otherCount = other.GetFramebufferCount();
    EXPECT_NE(here.context, there.context);
    // Makes the surface the other context's pending target, so that destroying it also leaves that
    // setup to be repaired.
    other.SetRenderTargets(Setup({color}, nullptr));

    FramebufferManagerGLES& first = MakeCurrent(m_Context);
    GLCallRecorder recorder(m_Api);
    Destroy(color);
    EXPECT_EQ(1, recorder.Count("glDeleteFramebuffers")) << "only this context's";
    EXPECT_FALSE(IsFramebuffer(here.name));
    EXPECT_EQ(otherCount, other.GetFramebufferCount()) << "the other's waits";
    EXPECT_EQ(1u, other.GetQueuedDeletionCount());
    // The other manager's pending setup still refers to the destroyed surface and stays invalid
    // until its context is current again.
    EXPECT_FALSE(other.IsPendingSetupValid());
    (void)first;

    MakeCurrent(m_Other);
    EXPECT_EQ(otherCount - 1, other.GetFramebufferCount());
    EXPECT_EQ(0u, other.GetQueuedDeletionCount());
    EXPECT_FALSE(IsFramebuffer(there.name));
    EXPECT_TRUE(other.IsPendingSetupValid()) << "repaired to the default setup";
    EXPECT_EQ(&other.GetDefaultColor(), other.GetPendingSetup().color[0]);
}
} // namespace
