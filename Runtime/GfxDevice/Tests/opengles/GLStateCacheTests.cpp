/*
 * Checks GLApi's state cache against a live OpenGL ES context by counting the GL calls that get
 * through. A test first creates the context and GLApi with SetUpAt; those that need filtering then
 * call Reset, because the cache lets repeats through until the first ResetState. A GLCallRecorder
 * is created after the preparation, so that its log holds just the calls under test. Expectations
 * compare three things: the calls logged, what GLApi has recorded, and what GL itself reports. The
 * stencil and blend tests also convert state descriptions and check the resulting GL values.
 */
#include "Runtime/GfxDevice/Tests/opengles/GLTestSupport.h"
#include "Runtime/GfxDevice/opengles/GLTranslationTables.h"

namespace
{
class GLStateCacheTest : public GLContextTest
{
protected:
    // InitAt reports failures through ASSERT macros, which leave only the function they stand in,
    // so the failure has to be looked up here. The level comparison catches an Init that settled
    // on a level other than the requested one, where the expected calls would differ.
    void SetUpAt(int api, GLContextLevel level)
    {
        InitAt(api, level);
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_EQ(level, m_Level);
    }
    // Builds a fresh record each time: name 0 of the current context, and a vertex array marked as
    // not yet made. A second call therefore forgets the vertex array the first one produced; to
    // keep it, pass the filled m_Context0 to ResetState directly.
    void Reset()
    {
        m_Context0 = {{0, m_Api.GetCurrentContext()}, {kGLNoName, kNoContextHandle}};
        m_Api.ResetState(m_Context0);
    }
    GLContextRecord m_Context0 = {};
};

TEST_F(GLStateCacheTest, EverySetterReachesGLBeforeTheFirstReset)
{
    SetUpAt(EAGLContext::kAPIOpenGLES3, kGLLevelES30);
    ASSERT_FALSE(m_Api.IsCacheEnabled());
    GLCallRecorder recorder(m_Api);
    // The second round repeats the values of the first. A working filter would leave the counts at
    // 1, so a count of 2 shows that nothing was skipped.
    for (int i = 0; i < 2; ++i)
    {
        m_Api.EnableCapability(kGLBlend);
        m_Api.UseProgram(0);
        m_Api.ActiveTexture(2);
        m_Api.BindTexture(0, GL_TEXTURE_2D);
        m_Api.BindSampler(2, 0);
        m_Api.BindBuffer(0, kGLArrayBuffer);
        m_Api.BindUniformBuffer(1, 0);
        m_Api.BindVertexArray({0, m_Api.GetCurrentContext()});
        m_Api.DisableVertexAttribute(3);
        m_Api.SetCullMode(kGLCullFront);
    }
    for (const char* name : {"glUseProgram", "glActiveTexture", "glBindTexture", "glBindSampler", "glBindBuffer",
                             "glBindBufferBase", "glBindVertexArray", "glDisableVertexAttribArray", "glCullFace"})
        EXPECT_EQ(2, recorder.Count(name)) << name;
    // Each round enables two capabilities, blending directly and culling inside SetCullMode, so
    // two rounds give 2 x 2 = 4.
    EXPECT_EQ(4, recorder.Count("glEnable")) << "blending, and culling with each cull mode";
    // The values were recorded all the same.
    EXPECT_TRUE(m_Api.IsCapabilityEnabled(kGLBlend));
    EXPECT_EQ(0u, m_Api.GetProgram());
}

TEST_F(GLStateCacheTest, SkipsWhatWouldChangeNothingOnceReset)
{
    SetUpAt(EAGLContext::kAPIOpenGLES3, kGLLevelES30);
    Reset();
    ASSERT_TRUE(m_Api.IsCacheEnabled());
    struct Case
    {
        const char* what;
        // A plain function pointer is enough because the lambdas in the table capture nothing.
        void (*apply)(GLApi& api);
        const char* call;
    };
    const Case cases[] = {
        {"capability", [](GLApi& api) { api.EnableCapability(kGLScissorTest); }, "glEnable"},
        {"program", [](GLApi& api) { api.UseProgram(0); }, "glUseProgram"},
        {"active unit", [](GLApi& api) { api.ActiveTexture(3); }, "glActiveTexture"},
        {"texture", [](GLApi& api) { api.BindTextureToUnit(1, 0, GL_TEXTURE_2D); }, "glBindTexture"},
        {"sampler", [](GLApi& api) { api.BindSampler(4, 0); }, "glBindSampler"},
        {"array buffer", [](GLApi& api) { api.BindBuffer(0, kGLArrayBuffer); }, "glBindBuffer"},
        {"element buffer", [](GLApi& api) { api.BindElementBuffer(0); }, "glBindBuffer"},
        {"uniform point", [](GLApi& api) { api.BindUniformBuffer(5, 0); }, "glBindBufferBase"},
        {"feedback point", [](GLApi& api) { api.BindTransformFeedbackBuffer(1, 0); }, "glBindBufferBase"},
        {"cull", [](GLApi& api) { api.SetCullMode(kGLCullFront); }, "glCullFace"},
        {"attribute off", [](GLApi& api) { api.DisableVertexAttribute(6); }, "glDisableVertexAttribArray"},
        {"patch vertices", [](GLApi& api) { api.SetPatchVertices(3); }, "glPatchParameteri"},
    };
    for (const Case& c : cases)
    {
        // The recorder lives for one pass of the loop, so each case starts with an empty log and
        // the previous recorder has restored the table before the next one copies it.
        GLCallRecorder recorder(m_Api);
        c.apply(m_Api);
        c.apply(m_Api);
        c.apply(m_Api);
        // The limit is 1 and not exactly 1 because the reset may already have left the wanted
        // value, as with program 0, and then even the first of the three calls is redundant.
        EXPECT_LE(recorder.Count(c.call), 1) << c.what;
    }
    // Disabling an attribute that is off makes no call at all.
    GLCallRecorder recorder(m_Api);
    m_Api.DisableVertexAttribute(7);
    EXPECT_EQ(0, recorder.Count("glDisableVertexAttribArray"));
}

TEST_F(GLStateCacheTest, ProgramTessellationFlagStaysWithTheSameName)
{
    SetUpAt(EAGLContext::kAPIOpenGLES3, kGLLevelES30);
    Reset();
    // Program 7 is only a name the cache keeps: GL refuses it, and the draws that follow.
    ExpectedGraphicsMessages fakeProgram;
    GetGraphicsCaps().shaderCapabilityBits = 0;
    // The cache already holds program 0 after the reset, so this call returns before the
    // tessellation flag is stored, and the draw below still uses triangles.
    m_Api.UseProgram(0, true);
    {
        // The inner scope ends this recorder before the next one starts. Two alive at once would
        // share one active pointer, which the first destructor clears while the other is still in
        // use.
        GLCallRecorder recorder(m_Api);
        m_Api.DrawArrays(kPrimitiveTriangles, 0, 0, 1);
        EXPECT_EQ(GL_TRIANGLES, recorder.Calls()[0].args[0]) << "with the cache on the same name changes nothing";
    }
    // Name 7 differs from the recorded 0, so the flag is taken over with it and the same triangle
    // draw is issued as GL_PATCHES.
    m_Api.UseProgram(7, true);
    GLCallRecorder recorder(m_Api);
    m_Api.DrawArrays(kPrimitiveTriangles, 0, 0, 1);
    EXPECT_EQ(GL_PATCHES, recorder.Calls()[0].args[0]);
    m_Api.UseProgram(0);
}

TEST_F(GLStateCacheTest, VertexAttributesEnableOnceAndSkipAnEqualRecord)
{
    SetUpAt(EAGLContext::kAPIOpenGLES3, kGLLevelES30);
    Reset();
    GLuint buffer = 0;
    m_Api.gl.glGenBuffers(1, &buffer);
    GLCallRecorder recorder(m_Api);
    m_Api.SetVertexAttribute(2, buffer, kGLVertexFloat, 3, 12, 0);
    // An identical record must add no calls, which is why the three counts below stay at 1.
    m_Api.SetVertexAttribute(2, buffer, kGLVertexFloat, 3, 12, 0);
    EXPECT_EQ(1, recorder.Count("glEnableVertexAttribArray"));
    EXPECT_EQ(1, recorder.Count("glVertexAttribPointer"));
    EXPECT_EQ(1, recorder.Count("glBindBuffer"));
    // The attribute is enabled and its buffer bound already, so only the pointer call is new. It
    // goes to the integer entry point and leaves the glVertexAttribPointer count at 1.
    m_Api.SetVertexAttribute(2, buffer, kGLVertexUInt16, 2, 12, 4);
    EXPECT_EQ(1, recorder.Count("glVertexAttribIPointer")) << "integer formats";
    m_Api.SetVertexAttribute(3, buffer, kGLVertexColor, 4, 16, 8);
    const std::vector<GLRecordedCall> pointers = recorder.Of("glVertexAttribPointer");
    ASSERT_EQ(2u, pointers.size());
    // In order: attribute 3, four components, unsigned bytes, normalised, stride 16, offset 8. GL
    // takes the offset as a pointer, which the recorder logs as an integer.
    EXPECT_EQ((std::vector<int64_t>{3, 4, GL_UNSIGNED_BYTE, GL_TRUE, 16, 8}), pointers[1].args);
    EXPECT_EQ(1, recorder.Count("glBindBuffer")) << "the buffer is bound already";
    m_Api.DeleteBuffer(buffer);
}

TEST_F(GLStateCacheTest, DefaultFramebufferTwiceIsOneCallWhateverTheContexts)
{
    SetUpAt(EAGLContext::kAPIOpenGLES3, kGLLevelES30);
    Reset();
    // MakeFramebuffer binds through the raw table and ends on 0, unseen by the cache. Binding the
    // new framebuffer through m_Api next makes the first bind of 0 below a real change.
    const GLContextBoundName other = MakeFramebuffer(2, 2);
    m_Api.BindFramebuffer(0, other);
    GLCallRecorder recorder(m_Api);
    // Name 0 stands for the default framebuffer whatever context is paired with it, so only the
    // first of these three binds reaches GL.
    m_Api.BindFramebuffer(0, {0, m_Api.GetCurrentContext()});
    m_Api.BindFramebuffer(0, {0, 0x1234});
    m_Api.BindFramebuffer(0, {0, kGLNoContextGiven});
    EXPECT_EQ(1, recorder.Count("glBindFramebuffer"));
    // Another context's framebuffer is never bound: -1 goes to GL, the pair is recorded.
    m_Api.BindFramebuffer(0, {other.name, 0x1234});
    ASSERT_EQ(2, recorder.Count("glBindFramebuffer"));
    EXPECT_EQ(int64_t(kGLNoName), recorder.Of("glBindFramebuffer")[1].args[1]);
    EXPECT_EQ(0x1234u, m_Api.GetFramebufferBinding(0).context);
}

TEST_F(GLStateCacheTest, OneFramebufferTargetAtES2BindsBothSlots)
{
    SetUpAt(EAGLContext::kAPIOpenGLES2, kGLLevelES20);
    Reset();
    ASSERT_EQ(GLenum(GL_FRAMEBUFFER), m_Api.GetTranslationTables().framebufferTargets[1]);
    const GLContextBoundName framebuffer = MakeFramebuffer(2, 2);
    GLCallRecorder recorder(m_Api);
    // Both slots translate to GL_FRAMEBUFFER here, so one GL bind replaces the draw and the read
    // binding together. Recording only slot 1 would leave slot 0 stale; with both recorded, the
    // later bind of slot 0 is skipped.
    m_Api.BindFramebuffer(1, framebuffer);
    EXPECT_EQ(framebuffer, m_Api.GetFramebufferBinding(0));
    EXPECT_EQ(framebuffer, m_Api.GetFramebufferBinding(1));
    m_Api.BindFramebuffer(0, framebuffer);
    ASSERT_EQ(1, recorder.Count("glBindFramebuffer"));
    EXPECT_EQ(GL_FRAMEBUFFER, recorder.Calls()[0].args[0]);
}

TEST_F(GLStateCacheTest, DeletingABoundFramebufferBindsTheFallback)
{
    SetUpAt(EAGLContext::kAPIOpenGLES3, kGLLevelES30);
    Reset();
    GLContextBoundName first = MakeFramebuffer(2, 2);
    GLContextBoundName second = MakeFramebuffer(2, 2);
    m_Api.BindFramebuffer(0, first);
    m_Api.BindFramebuffer(1, first);
    GLContextBoundName fallback = second;
    // Both arguments are updated in place: the deleted one becomes the none marker, and the
    // fallback may be rewritten too, as the second deletion shows.
    m_Api.DeleteFramebuffer(first, fallback);
    EXPECT_EQ(second, m_Api.GetFramebufferBinding(0));
    EXPECT_EQ(second, m_Api.GetFramebufferBinding(1));
    EXPECT_EQ(kGLNoName, first.name);
    EXPECT_EQ(kNoContextHandle, first.context);
    // The fallback itself: both slots fall back to the default framebuffer.
    m_Api.DeleteFramebuffer(second, fallback);
    EXPECT_EQ(0u, fallback.name);
    EXPECT_EQ(0u, m_Api.GetFramebufferBinding(0).name);
    EXPECT_EQ(0u, m_Api.GetFramebufferBinding(1).name);
    EXPECT_EQ(0, m_Api.GetInteger(GL_DRAW_FRAMEBUFFER_BINDING));
    EXPECT_EQ(0, m_Api.GetInteger(GL_READ_FRAMEBUFFER_BINDING));
    EXPECT_TRUE(m_Api.CheckErrors(nullptr, __FILE__, __LINE__));
}

TEST_F(GLStateCacheTest, DeletingATextureUnbindsItEverywhereAndKeepsTheActiveUnit)
{
    SetUpAt(EAGLContext::kAPIOpenGLES3, kGLLevelES30);
    // Must come after SetUpAt, which puts the capabilities back to their defaults, and before
    // Reset, which works through the texture units by this count. Eight covers units 0, 3 and 5
    // used below.
    GetGraphicsCaps().maxTextureUnits = 8;
    Reset();
    GLuint texture = 0;
    m_Api.gl.glGenTextures(1, &texture);
    m_Api.BindTextureToUnit(0, texture, GL_TEXTURE_2D);
    m_Api.BindTextureToUnit(3, texture, GL_TEXTURE_2D);
    m_Api.ActiveTexture(5);
    GLCallRecorder recorder(m_Api);
    // DeleteTexture overwrites the variable it is given with kGLNoName, so it gets a copy.
    uint32_t name = texture;
    m_Api.DeleteTexture(name);
    EXPECT_EQ(kGLNoName, name);
    const std::vector<GLRecordedCall> binds = recorder.Of("glBindTexture");
    // The texture sits on units 0 and 3, hence two unbinds. Reaching them means switching units,
    // so the check of GL_ACTIVE_TEXTURE below makes sure that unit 5 is active again.
    ASSERT_EQ(2u, binds.size());
    EXPECT_EQ((std::vector<int64_t>{GL_TEXTURE_2D, 0}), binds[0].args);
    EXPECT_EQ(1, recorder.Count("glDeleteTextures"));
    EXPECT_EQ(GL_TEXTURE0 + 5, m_Api.GetInteger(GL_ACTIVE_TEXTURE));
    // GL_TEXTURE_BINDING_2D reports the active unit only, so unit 3 is selected before asking.
    m_Api.ActiveTexture(3);
    EXPECT_EQ(0, m_Api.GetInteger(GL_TEXTURE_BINDING_2D));
    // Names 0 and -1 are no textures.
    recorder.Clear();
    uint32_t none = 0;
    m_Api.DeleteTexture(none);
    m_Api.DeleteTexture(name);
    EXPECT_TRUE(recorder.Calls().empty());
}

TEST_F(GLStateCacheTest, DeletingABufferUnbindsItFromEveryCachedPoint)
{
    SetUpAt(EAGLContext::kAPIOpenGLES3, kGLLevelES30);
    GetGraphicsCaps().hasCopyBuffer = true;
    Reset();
    GLuint buffers[2] = {};
    m_Api.gl.glGenBuffers(2, buffers);
    m_Api.BindBuffer(buffers[0], kGLArrayBuffer);
    m_Api.BindElementBuffer(buffers[0]);
    m_Api.BindBuffer(buffers[0], kGLCopyReadBuffer);
    m_Api.BindUniformBuffer(3, buffers[0]);
    // The other buffer's binding must survive: only point 3 may be cleared below, not point 4.
    m_Api.BindUniformBuffer(4, buffers[1]);
    // Clears a mark the binds above may have left, so that the true expected after the deletion
    // comes from the deletion itself.
    m_Api.TakeVertexInputStale();
    GLCallRecorder recorder(m_Api);
    uint32_t name = buffers[0];
    // GL may hand out a deleted name again. A point still recorded with the old name would make
    // binding the new buffer look redundant, and the bind would be skipped.
    m_Api.DeleteBuffer(name);
    EXPECT_EQ(kGLNoName, name);
    // One unbind each for the array, element and copy-read points; the uniform point goes through
    // glBindBufferBase instead.
    EXPECT_EQ(3, recorder.Count("glBindBuffer"));
    const std::vector<GLRecordedCall> bases = recorder.Of("glBindBufferBase");
    ASSERT_EQ(1u, bases.size());
    EXPECT_EQ((std::vector<int64_t>{GL_UNIFORM_BUFFER, 3, 0}), bases[0].args);
    EXPECT_TRUE(m_Api.TakeVertexInputStale());
    EXPECT_EQ(0, m_Api.GetInteger(GL_ARRAY_BUFFER_BINDING));
    EXPECT_EQ(0, m_Api.GetInteger(GL_COPY_READ_BUFFER_BINDING));
    recorder.Clear();
    m_Api.BindBuffer(0, kGLArrayBuffer);
    EXPECT_EQ(0, recorder.Count("glBindBuffer")) << "the cache knows 0 is bound";
    uint32_t other = buffers[1];
    m_Api.DeleteBuffer(other);
}

TEST_F(GLStateCacheTest, CullModesAndStencilStates)
{
    SetUpAt(EAGLContext::kAPIOpenGLES3, kGLLevelES30);
    Reset();
    {
        GLCallRecorder recorder(m_Api);
        m_Api.SetCullMode(3);
        EXPECT_TRUE(recorder.Calls().empty()) << "an unknown mode is stored without a GL call";
        m_Api.SetCullMode(kGLCullBack);
        EXPECT_EQ((std::vector<std::string>{"glCullFace"}), recorder.Names()) << "culling is on already";
        m_Api.SetCullMode(kGLCullOff);
        EXPECT_FALSE(m_Api.gl.glIsEnabled(GL_CULL_FACE));
    }
    StencilStateDesc desc = {};
    desc.stencilEnable = 1;
    desc.readMask = 0xf0;
    desc.writeMask = 0x0f;
    // The order is compare function, pass, fail, depth fail: 3 becomes GL_EQUAL, 2 GL_REPLACE, 1
    // GL_ZERO and 0 GL_KEEP.
    desc.front = {3, 2, 1, 0}; // equal; replace on pass, zero on fail, keep on depth fail
    desc.back = {8, 0, 0, 0};
    GLStencilState state;
    ConvertStencilState(desc, state);
    EXPECT_EQ(GLenum(GL_EQUAL), state.frontFunc);
    EXPECT_EQ(GLenum(GL_REPLACE), state.frontPass);
    EXPECT_EQ(GLenum(GL_ZERO), state.frontFail);
    EXPECT_EQ(GLenum(GL_ALWAYS), state.backFunc);
    GLCallRecorder recorder(m_Api);
    m_Api.SetStencilState(&state, 5);
    EXPECT_EQ((std::vector<std::string>{"glEnable", "glStencilFuncSeparate", "glStencilOpSeparate",
                                        "glStencilFuncSeparate", "glStencilOpSeparate", "glStencilMask"}),
              recorder.Names());
    EXPECT_EQ((std::vector<int64_t>{GL_FRONT, GL_EQUAL, 5, 0xf0}), recorder.Calls()[1].args);
    // GL takes the operations as stencil fail, depth fail, pass, which is not the order of the
    // description: zero, keep, replace.
    EXPECT_EQ((std::vector<int64_t>{GL_FRONT, GL_ZERO, GL_KEEP, GL_REPLACE}), recorder.Calls()[2].args);
    recorder.Clear();
    m_Api.SetStencilState(&state, 5);
    // The reset leaves the recorded stencil state and reference alone, so setting the same pair
    // afterwards still counts as no change. The log is cleared after it to leave out the reset's
    // own calls.
    Reset();
    recorder.Clear();
    m_Api.SetStencilState(&state, 5);
    EXPECT_TRUE(recorder.Calls().empty()) << "the same state and reference, a reset in between";
    m_Api.SetStencilState(&state, 6);
    // A new reference re-issues the five stencil calls.
    EXPECT_EQ(2, recorder.Count("glStencilFuncSeparate"));
    EXPECT_EQ(2, recorder.Count("glStencilOpSeparate"));
    EXPECT_EQ(1, recorder.Count("glStencilMask"));
}

TEST_F(GLStateCacheTest, BlendStatesKnowWhetherTheyBlend)
{
    BlendStateDesc desc = {};
    // Source factor one and destination factor zero write the source unchanged, so no target needs
    // blending.
    for (BlendTargetDesc& target : desc.renderTargets)
        target = {15, 1, 0, 1, 0, 0, 0};
    GLBlendState state;
    ConvertBlendState(desc, state);
    EXPECT_EQ(0, state.blendingNeeded);
    EXPECT_EQ(GLenum(GL_ONE), state.targets[0][0]);
    // One blending target is enough to set blendingNeeded, and using the last one shows that the
    // conversion looks at all eight.
    desc.renderTargets[7].blendOpAlpha = 4; // max
    desc.renderTargets[2].blendOp = 22;     // an advanced equation
    ConvertBlendState(desc, state);
    EXPECT_EQ(1, state.blendingNeeded);
    EXPECT_EQ(1, state.targets[7][6]);
    EXPECT_EQ(GLenum(GL_MAX), state.targets[7][5]);
    // Element 6 tells the kinds apart: 1 for target 7 with its ordinary GL_MAX, 2 for target 2
    // with an advanced equation.
    EXPECT_EQ(2, state.targets[2][6]);
    EXPECT_EQ(GLenum(GL_SCREEN_KHR), state.targets[2][4]);
    desc = {};
    for (BlendTargetDesc& target : desc.renderTargets)
        target = {15, 1, 0, 1, 0, 0, 0};
    // The targets are back to plain replacement, so alphaToMask alone has to turn blendingNeeded
    // on.
    desc.alphaToMask = 1;
    ConvertBlendState(desc, state);
    EXPECT_EQ(1, state.blendingNeeded);
}

TEST_F(GLStateCacheTest, ResetPutsGLIntoTheDefaultStateAndEnablesTheCache)
{
    SetUpAt(EAGLContext::kAPIOpenGLES3, kGLLevelES30);
    GraphicsCaps& caps = GetGraphicsCaps();
    // Small limits give exact counts below: 4 units for samplers and active-texture calls, 2
    // uniform points, 3 attributes.
    caps.maxTextureUnits = 4;
    caps.maxVertexAttributes = 3;
    caps.hasSamplerObjects = true;
    caps.hasUniformBuffers = true;
    caps.maxUniformBufferBindings = 2;
    caps.hasVertexArrayObjects = true;
    // Set behind the cache, so that GL differs from the defaults and the checks at the end show
    // that the reset really issued its calls.
    m_Api.gl.glEnable(GL_BLEND);
    m_Api.gl.glDepthFunc(GL_LESS);
    GLCallRecorder recorder(m_Api);
    Reset();
    EXPECT_TRUE(m_Api.IsCacheEnabled());
    const std::vector<std::string> names = recorder.Names();
    ASSERT_GE(names.size(), 10u);
    const std::vector<std::string> opening(names.begin(), names.begin() + 7);
    EXPECT_EQ((std::vector<std::string>{"glDisable", "glDisable", "glDisable", "glDisable", "glDisable", "glDisable",
                                        "glEnable"}),
              opening);
    // Depth testing is the first thing disabled, yet it must be on at the end, so a later step of
    // the reset enables it again.
    EXPECT_EQ(GL_DEPTH_TEST, recorder.Calls()[0].args[0]);
    EXPECT_EQ(4, recorder.Count("glBindSampler"));
    EXPECT_EQ(2, recorder.Count("glBindBufferBase"));
    // Four calls for four units with unit 0 left active: the walk has to end on unit 0, as going
    // from 3 down to 0 does, with no extra call to return there.
    EXPECT_EQ(4, recorder.Count("glActiveTexture"));
    EXPECT_EQ(3, recorder.Count("glDisableVertexAttribArray"));
    EXPECT_EQ(1, recorder.Count("glGenVertexArrays")) << "the context's default vertex array";
    EXPECT_NE(kGLNoName, m_Context0.defaultVertexArray.name);
    // Attribute enables belong to the bound vertex array, so they are switched off after the
    // default one has been bound; done earlier, they would change another array.
    EXPECT_EQ("glDisableVertexAttribArray", names.back());
    // What GL now holds.
    const GLEntryPoints& gl = m_Api.gl;
    EXPECT_FALSE(gl.glIsEnabled(GL_BLEND));
    EXPECT_TRUE(gl.glIsEnabled(GL_DEPTH_TEST));
    EXPECT_TRUE(gl.glIsEnabled(GL_DITHER));
    EXPECT_TRUE(gl.glIsEnabled(GL_CULL_FACE));
    EXPECT_EQ(GL_ALWAYS, m_Api.GetInteger(GL_DEPTH_FUNC));
    EXPECT_EQ(GL_BACK, m_Api.GetInteger(GL_CULL_FACE_MODE));
    EXPECT_EQ(GL_CW, m_Api.GetInteger(GL_FRONT_FACE));
    EXPECT_EQ(GL_TEXTURE0, m_Api.GetInteger(GL_ACTIVE_TEXTURE)) << "unit 0 is left active";
    EXPECT_EQ(1, m_Api.GetInteger(GL_PACK_ALIGNMENT));
    EXPECT_EQ(int(m_Context0.defaultVertexArray.name), m_Api.GetInteger(GL_VERTEX_ARRAY_BINDING));
    EXPECT_TRUE(m_Api.CheckErrors(nullptr, __FILE__, __LINE__));
    // A second reset keeps the context's vertex array.
    const GLContextBoundName vertexArray = m_Context0.defaultVertexArray;
    // Calls ResetState directly, since the fixture's Reset would blank the record and lose the
    // vertex array name.
    m_Api.ResetState(m_Context0);
    EXPECT_EQ(vertexArray, m_Context0.defaultVertexArray);
}

TEST_F(GLStateCacheTest, CurrentContextRefusesTheNoneMarker)
{
    SetUpAt(EAGLContext::kAPIOpenGLES3, kGLLevelES30);
    const EAGLContextHandle current = m_Api.GetCurrentContext();
    EXPECT_EQ(EAGLContext::GetCurrentHandle(), current);
    EXPECT_FALSE(m_Api.SetCurrentContext(kNoContextHandle));
    EXPECT_EQ(current, m_Api.GetCurrentContext());
    // A handle other than the none marker is accepted as given: 0x42 belongs to no context created
    // here and still becomes the current one for GLApi.
    EXPECT_TRUE(m_Api.SetCurrentContext(0x42));
    EXPECT_EQ(0x42u, m_Api.GetCurrentContext());
}
} // namespace
