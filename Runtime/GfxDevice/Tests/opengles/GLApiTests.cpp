/*
 * Checks the GL API wrapper: which entry points it resolves, how it looks up extensions, reports
 * errors, clears, blits and picks draw calls, along with the translation tables, the level table
 * and version parsing. The wrapper tests create a context, initialise the wrapper at a level and
 * then compare recorded calls, console text or pixels with what is expected. Capabilities are
 * global state that steers the wrapper, so tests set them before the call that reads them.
 * Scripted queries stand in for the driver where a real one cannot be made to give the wanted
 * answer.
 */
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/Core/Testing/GraphicsValidationCapture.h"
#include "Runtime/GfxDevice/Tests/opengles/GLTestSupport.h"
#include "Runtime/GfxDevice/opengles/GLStringParsing.h"
#include "Runtime/GfxDevice/opengles/GLTranslationTables.h"

#include <dlfcn.h>

namespace
{
class GLApiTest : public GLContextTest
{
};

TEST_F(GLApiTest, InitResolvesCoreNamesAndOnlyTheFallbacksTheContextAdvertises)
{
    InitAt(EAGLContext::kAPIOpenGLES3, kGLLevelES30);
    ASSERT_FALSE(HasFatalFailure());
    // Init also publishes the instance through the global pointer.
    EXPECT_EQ(&m_Api, gGLApi);
    const GLEntryPoints& gl = m_Api.gl;
    EXPECT_NE(nullptr, gl.glActiveTexture);
    EXPECT_NE(nullptr, gl.glBlitFramebuffer);
    EXPECT_NE(nullptr, gl.glDrawElementsInstancedBaseVertex);
    // Desktop-only names are exported by no OpenGL ES library.
    EXPECT_EQ(nullptr, gl.glDrawBuffer);
    EXPECT_EQ(nullptr, gl.glPolygonMode);
    EXPECT_EQ(nullptr, gl.glClearDepth);
    EXPECT_EQ(nullptr, gl.glFramebufferTexture3D);
    // Suffixed fallbacks of extensions Mesa lists: the debug interface (KHR names at ES
    // levels), labels and texture views.
    EXPECT_NE(nullptr, gl.glDebugMessageControl);
    EXPECT_NE(nullptr, gl.glLabelObjectEXT);
    EXPECT_NE(nullptr, gl.glGetObjectLabelEXT);
    EXPECT_NE(nullptr, gl.glTextureView);
    EXPECT_NE(nullptr, gl.glMapBuffer);
    // Neither exported nor advertised: null, although EGL would hand out a stub for it.
    EXPECT_EQ(nullptr, gl.glPushGroupMarkerEXT) << "Mesa does not list GL_EXT_debug_marker";
    EXPECT_EQ(nullptr, gl.glFramebufferTextureMultiviewOVR);
    EXPECT_EQ(nullptr, gl.glResolveMultisampleFramebufferAPPLE);
    EXPECT_EQ(nullptr, gl.glFramebufferTexture2DMultisample);
    // Texture buffers only at levels 3-4 and 10-12.
    EXPECT_EQ(nullptr, gl.glTexBuffer);
    // Without GL_EXT_multisampled_render_to_texture the core entry point stays.
    EXPECT_EQ(dlsym(dlopen("libGLESv2.so.2", RTLD_LAZY | RTLD_NOLOAD), "glRenderbufferStorageMultisample"),
              reinterpret_cast<void*>(gl.glRenderbufferStorageMultisample));
}

TEST_F(GLApiTest, TextureBuffersResolveAtTheES31Levels)
{
    InitAt(EAGLContext::kAPIOpenGLES3, kGLLevelES30);
    ASSERT_FALSE(HasFatalFailure());
    // The context stays the one made for ES 3.0 and only the level passed in changes, so the level
    // alone decides whether this name is looked up. At ES 3.0 it stays null.
    m_Api.LoadEntryPoints(kGLLevelES31);
    EXPECT_NE(nullptr, m_Api.gl.glTexBuffer);
}

TEST_F(GLApiTest, NoExtensionsSkipsTheTestedFallbacksOnly)
{
    // Has to exist before InitAt, because the fallbacks are resolved during initialisation.
    ScopedGLCommandLine commandLine({"-no-extensions"});
    InitAt(EAGLContext::kAPIOpenGLES3, kGLLevelES30);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_FALSE(m_Api.HasExtension("GL_KHR_debug"));
    EXPECT_FALSE(m_Api.HasExtension("GL_OES_texture_view"));
    EXPECT_EQ(nullptr, m_Api.gl.glTextureView);
    EXPECT_EQ(nullptr, m_Api.gl.glMapBuffer);
    // The debug and label names are not guarded by the extension test.
    EXPECT_NE(nullptr, m_Api.gl.glDebugMessageControl);
    EXPECT_NE(nullptr, m_Api.gl.glLabelObjectEXT);
}

// At the ES 2.0 level the extensions are one space-separated string, where a plain substring
// search would find a name inside a longer one. Both lookups must reject such partial matches.
TEST_F(GLApiTest, HasExtensionMatchesWholeWordsOnES2AndExactNamesAbove)
{
    InitAt(EAGLContext::kAPIOpenGLES2, kGLLevelES20);
    ASSERT_FALSE(HasFatalFailure());
    // Mesa's real list: GL_EXT_draw_buffers stands beside GL_EXT_draw_buffers_indexed, and
    // GL_EXT_texture_sRGB only begins longer names.
    EXPECT_TRUE(m_Api.HasExtension("GL_EXT_draw_buffers"));
    EXPECT_TRUE(m_Api.HasExtension("GL_OES_texture_half_float"));
    EXPECT_FALSE(m_Api.HasExtension("GL_EXT_texture_sRGB"));
    EXPECT_FALSE(m_Api.HasExtension(""));
    {
        // Replaces the driver's extension list within this block only. The checks after it see the
        // real list again.
        GLScriptedQueries script(m_Api);
        struct Case
        {
            const char* list;
            const char* name;
            bool found;
        };
        // The first row places a longer name before the wanted one, so the search has to go on
        // after a partial hit. The third has only the partial hit and must fail, and the fourth
        // must accept the first word even though a longer one follows.
        const Case cases[] = {
            {"GL_EXT_texture_rg GL_EXT_texture", "GL_EXT_texture", true},
            {"GL_EXT_texture GL_EXT_texture_rg", "GL_EXT_texture", true},
            {"GL_EXT_texture_rg GL_OES_x", "GL_EXT_texture", false},
            {"GL_EXT_texture_rg GL_EXT_texture_rg_x", "GL_EXT_texture_rg", true},
            {"", "GL_EXT_texture", false},
            {nullptr, "GL_EXT_texture", false},
        };
        for (const Case& c : cases)
        {
            script.SetExtensions(c.list);
            EXPECT_EQ(c.found, m_Api.HasExtension(c.name)) << (c.list ? c.list : "(null)") << " / " << c.name;
        }
        // The last row left the list null, and that is the state tested here.
        EXPECT_TRUE(m_Api.GetExtensionsString().empty()) << "a null list has no extensions";
    }

    // A second wrapper is initialised at the ES 3.0 level on the context that is already current,
    // so the different lookup follows from the level.
    GLApi es3;
    GLContextLevel level = kGLLevelES30;
    es3.Init(level);
    EXPECT_TRUE(es3.HasExtension("GL_EXT_draw_buffers"));
    // This is only the beginning of names such as GL_EXT_draw_buffers, so an exact comparison does
    // not find it.
    EXPECT_FALSE(es3.HasExtension("GL_EXT_draw"));
    const core::string all = es3.GetExtensionsString();
    EXPECT_NE(core::string::npos, all.find("GL_KHR_debug "));
    // Each name is followed by a space, the last one included, so searching for a name plus a
    // space also finds the final entry.
    EXPECT_EQ(' ', all[all.size() - 1]);
}

TEST_F(GLApiTest, CheckErrorsLogsRealErrorsWithTheirTexts)
{
    InitAt(EAGLContext::kAPIOpenGLES3, kGLLevelES30);
    ASSERT_FALSE(HasFatalFailure());
    const GLEntryPoints& gl = m_Api.gl;
    // Every error here is provoked; each also reaches the debug output as GL raises it.
    ExpectedGraphicsMessages provoked;
    // A framebuffer without attachments is incomplete, which is what the last case needs to
    // provoke its error.
    GLuint emptyFramebuffer = 0;
    gl.glGenFramebuffers(1, &emptyFramebuffer);
    struct Case
    {
        // Lambdas without captures convert to this plain function pointer, so the framebuffer has
        // to be passed in as an argument.
        void (*provoke)(const GLEntryPoints& gl, GLuint framebuffer);
        const char* text;
    };
    // One row per error kind: an unknown enum, a negative count, ending a query that was never
    // begun, and clearing an incomplete framebuffer.
    const Case cases[] = {
        {[](const GLEntryPoints& gl, GLuint) { gl.glEnable(0x1234); }, "GL_INVALID_ENUM: enum argument out of range"},
        {[](const GLEntryPoints& gl, GLuint) { gl.glGenBuffers(-1, nullptr); },
         "GL_INVALID_VALUE: Numeric argument out of range"},
        {[](const GLEntryPoints& gl, GLuint) { gl.glEndQuery(GL_ANY_SAMPLES_PASSED); },
         "GL_INVALID_OPERATION: Operation illegal in current state"},
        {[](const GLEntryPoints& gl, GLuint framebuffer)
         {
             gl.glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
             gl.glClear(GL_COLOR_BUFFER_BIT);
             // Unbinds again so that the incomplete framebuffer does not disturb later calls.
             gl.glBindFramebuffer(GL_FRAMEBUFFER, 0);
         },
         "GL_INVALID_FRAMEBUFFER_OPERATION: Framebuffer is not complete or incompatible with command"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        ConsoleCapture capture;
        c.provoke(gl, emptyFramebuffer);
        // The result is false when an error was found and true when there was none.
        EXPECT_FALSE(m_Api.CheckErrors("OPENGL NATIVE PLUG-IN ERROR", "GLApiTests.cpp", 7));
        EXPECT_TRUE(capture.Contains(std::string("OPENGL NATIVE PLUG-IN ERROR: ") + c.text)) << capture.Text();
        EXPECT_EQ(1, capture.Count(c.text));
        // The first call has emptied GL's error queue, so a second finds nothing.
        EXPECT_TRUE(m_Api.CheckErrors(nullptr, "GLApiTests.cpp", 7)) << "drained";
    }
    {
        ConsoleCapture capture;
        gl.glEnable(0x1234);
        EXPECT_FALSE(m_Api.CheckErrors(nullptr, "GLApiTests.cpp", 7));
        EXPECT_TRUE(capture.Contains("GL_INVALID_ENUM: enum argument out of range"));
        EXPECT_FALSE(capture.Contains(": GL_INVALID_ENUM")) << "no prefix, no separator";
    }
    {
        ConsoleCapture capture;
        // Without an error nothing is logged, not even the prefix.
        EXPECT_TRUE(m_Api.CheckErrors("prefix", "GLApiTests.cpp", 7));
        EXPECT_EQ(0u, capture.Size());
    }
    gl.glDeleteFramebuffers(1, &emptyFramebuffer);
    // The four rows raise one message each, and the repeated glEnable with a null prefix raises
    // the fifth.
    EXPECT_EQ(5, provoked.Count()) << provoked.Messages();
    EXPECT_NE(std::string::npos, provoked.Messages().find("GL_INVALID_ENUM")) << provoked.Messages();
}

TEST_F(GLApiTest, CheckErrorsStopsAfterElevenAndLeavesTheRestPending)
{
    InitAt(EAGLContext::kAPIOpenGLES3, kGLLevelES30);
    ASSERT_FALSE(HasFatalFailure());
    GLScriptedQueries script(m_Api);
    // Twelve errors are queued, one more than CheckErrors reads before it gives up. The first four
    // are replaced by other codes, which leaves eight of GL_INVALID_VALUE.
    std::vector<GLenum> errors(12, GL_INVALID_VALUE);
    errors[0] = GL_STACK_OVERFLOW;
    errors[1] = GL_STACK_UNDERFLOW;
    errors[2] = GL_OUT_OF_MEMORY;
    // A code that matches no known error, to reach the fallback text.
    errors[3] = 0x1234;
    script.QueueErrors(errors);
    ConsoleCapture capture;
    EXPECT_FALSE(m_Api.CheckErrors(nullptr, "GLApiTests.cpp", 7));
    EXPECT_EQ(1, capture.Count("GL_STACK_OVERFLOW_KHR: OpenGL stack overflow"));
    EXPECT_EQ(1, capture.Count("GL_STACK_UNDERFLOW_KHR: OpenGL stack underflow"));
    EXPECT_EQ(1, capture.Count("GL_OUT_OF_MEMORY: Not enough memory left to execute command"));
    EXPECT_EQ(1, capture.Count("Unknown error"));
    // Eleven reads less the four special codes leave seven of the eight.
    EXPECT_EQ(7, capture.Count("GL_INVALID_VALUE: Numeric argument out of range")) << "eleven logged in all";
    EXPECT_EQ(1, capture.Count("GLES: error count exceeds 10, stop reporting errors\n"));
    // Reading the error here also removes it, so the next query finds the queue empty.
    EXPECT_EQ(GLenum(GL_INVALID_VALUE), m_Api.gl.glGetError()) << "the twelfth stays pending";
    EXPECT_EQ(GLenum(GL_NO_ERROR), m_Api.gl.glGetError());
}

TEST_F(GLApiTest, ClearClearsWhatTheMaskSaysAndAlphaOnlyKeepsColour)
{
    InitAt(EAGLContext::kAPIOpenGLES3, kGLLevelES30);
    ASSERT_FALSE(HasFatalFailure());
    // Set by hand so that the clear takes the glClearDepthf path expected in the recorded order
    // below.
    GetGraphicsCaps().hasClearDepthf = true;
    const GLContextBoundName target = MakeFramebuffer(4, 4);
    m_Api.BindFramebuffer(0, target);
    const float red[4] = {1, 0, 0, 1};
    const float green[4] = {0, 1, 0, 0.5f};
    {
        GLCallRecorder recorder(m_Api);
        m_Api.Clear(0, red, true, 0, 1.0f);
        EXPECT_TRUE(recorder.Calls().empty()) << "a zero mask makes no call, even alpha-only";
        // The last arguments are the stencil value 3 and the depth value 0.25, and the flag before
        // them turns alpha-only off.
        m_Api.Clear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT, red, false, 3, 0.25f);
        EXPECT_EQ((std::vector<std::string>{"glClearColor", "glClearDepthf", "glClearStencil", "glClear"}),
                  recorder.Names());
        EXPECT_EQ(3, recorder.Of("glClearStencil")[0].args[0]);
    }
    EXPECT_EQ(0xff0000ffu, ReadPixel(target, 1, 1));
    // Binds the target again so that the next clear lands in it, whatever the pixel read left
    // bound.
    m_Api.BindFramebuffer(0, target);
    GLCallRecorder recorder(m_Api);
    m_Api.Clear(GL_COLOR_BUFFER_BIT, green, true, 0, 1.0f);
    EXPECT_EQ((std::vector<std::string>{"glColorMask", "glClearColor", "glClear", "glColorMask"}), recorder.Names());
    // The second call opens all four channels again. Without it, later draws would go on writing
    // alpha only.
    EXPECT_EQ((std::vector<int64_t>{1, 1, 1, 1}), recorder.Of("glColorMask")[1].args);
    // Red remains from the first clear, and alpha 0.5 is stored as 0x80 (127.5 rounded up), which
    // gives 0xff000080 with no trace of green.
    EXPECT_EQ(0xff000080u, ReadPixel(target, 2, 2)) << "only alpha was cleared";
}

class GLBlitTest : public GLApiTest
{
protected:
    // Goes through the steps one by one because the capabilities must be set after the context
    // exists but before Init builds the translation tables from them.
    void SetUp() override
    {
        MakeContext(EAGLContext::kAPIOpenGLES3);
        ASSERT_FALSE(HasFatalFailure());
        // What detection finds on an ES 3.0 context; the translation tables are built from it.
        GetGraphicsCaps().hasReadDrawFramebuffers = true;
        GetGraphicsCaps().hasBlitFramebuffer = true;
        GetGraphicsCaps().hasMultisampleFramebuffer = true;
        m_Level = kGLLevelES30;
        m_Api.Init(m_Level);
        // Slot 1 holds the read target only if Init saw the capabilities. Otherwise both slots
        // would name GL_FRAMEBUFFER and the blits could not bind source and destination
        // separately.
        ASSERT_EQ(GLenum(GL_READ_FRAMEBUFFER), m_Api.GetTranslationTables().framebufferTargets[1]);
    }
    // Clears the whole framebuffer to an opaque colour and leaves it bound in slot 0, so a test
    // that cares about the bindings must set them afterwards.
    void Fill(GLContextBoundName framebuffer, float r, float g, float b)
    {
        const float color[4] = {r, g, b, 1};
        m_Api.BindFramebuffer(0, framebuffer);
        m_Api.Clear(GL_COLOR_BUFFER_BIT, color, false, 0, 1);
    }
};

TEST_F(GLBlitTest, UnscaledBlitCopiesWithNearestAndRestoresTheBindings)
{
    const GLContextBoundName source = MakeFramebuffer(8, 8);
    const GLContextBoundName destination = MakeFramebuffer(8, 8);
    // A third framebuffer that takes no part in the blit. With it bound in both slots, a binding
    // left on source or destination would show.
    const GLContextBoundName other = MakeFramebuffer(2, 2);
    Fill(source, 1, 0, 0);
    Fill(destination, 0, 0, 1);
    m_Api.BindFramebuffer(0, other);
    m_Api.BindFramebuffer(1, other);
    const int rect[4] = {0, 0, 8, 8};
    {
        GLCallRecorder recorder(m_Api);
        // No intermediate is given, and none is needed for a copy of the same size between
        // single-sampled framebuffers.
        m_Api.BlitFramebuffer(source, kGLReadColor0, destination, {0, kGLNoContextGiven}, rect, rect, kGLBlitColor);
        const std::vector<GLRecordedCall> blits = recorder.Of("glBlitFramebuffer");
        ASSERT_EQ(1u, blits.size());
        // The arguments are the source rectangle, the destination rectangle, the mask and the
        // filter.
        EXPECT_EQ((std::vector<int64_t>{0, 0, 8, 8, 0, 0, 8, 8, GL_COLOR_BUFFER_BIT, GL_NEAREST}), blits[0].args);
        const std::vector<GLRecordedCall> reads = recorder.Of("glReadBuffer");
        ASSERT_EQ(2u, reads.size());
        EXPECT_EQ(GL_COLOR_ATTACHMENT0, reads[0].args[0]);
    }
    EXPECT_EQ(other, m_Api.GetFramebufferBinding(0));
    EXPECT_EQ(other, m_Api.GetFramebufferBinding(1));
    // The wrapper tracks bindings itself, so GL is asked as well: the tracked value and the real
    // one must agree.
    EXPECT_EQ(int(other.name), m_Api.GetInteger(GL_DRAW_FRAMEBUFFER_BINDING));
    EXPECT_EQ(int(other.name), m_Api.GetInteger(GL_READ_FRAMEBUFFER_BINDING));
    // The destination was blue, and its far corner being red shows that the copy reached the end
    // of the rectangle.
    EXPECT_EQ(0xff0000ffu, ReadPixel(destination, 7, 7));
}

// ES 3.0 does not allow a multisampled source to be scaled while it is resolved. The blit is
// therefore split: resolve at the same size into the intermediate, then scale from there.
TEST_F(GLBlitTest, ScaledBlitFromMultisampledSourceGoesThroughTheIntermediate)
{
    // The two passes are expected only without this capability, so the test stops here if it is
    // set.
    ASSERT_FALSE(GetGraphicsCaps().hasBlitScaledResolve);
    const GLContextBoundName source = MakeFramebuffer(8, 8, 4);
    // Single-sampled and as large as the source, so that the resolve can use equal rectangles.
    const GLContextBoundName intermediate = MakeFramebuffer(8, 8);
    const GLContextBoundName destination = MakeFramebuffer(16, 16);
    Fill(source, 0, 1, 0);
    Fill(destination, 0, 0, 1);
    const int sourceRect[4] = {0, 0, 8, 8};
    const int destinationRect[4] = {0, 0, 16, 16};
    GLCallRecorder recorder(m_Api);
    m_Api.BlitFramebuffer(source, kGLReadUnchanged, destination, intermediate, sourceRect, destinationRect,
                          kGLBlitColor);
    const std::vector<GLRecordedCall> blits = recorder.Of("glBlitFramebuffer");
    ASSERT_EQ(2u, blits.size());
    // First pass: 8x8 to 8x8 with nearest filtering, which only resolves the samples.
    EXPECT_EQ((std::vector<int64_t>{0, 0, 8, 8, 0, 0, 8, 8, GL_COLOR_BUFFER_BIT, GL_NEAREST}), blits[0].args);
    // Second pass: 8x8 to 16x16 with linear filtering, now from a single-sampled source.
    EXPECT_EQ((std::vector<int64_t>{0, 0, 8, 8, 0, 0, 16, 16, GL_COLOR_BUFFER_BIT, GL_LINEAR}), blits[1].args);
    EXPECT_EQ(0, recorder.Count("glReadBuffer")) << "read selector 1 leaves the read buffer";
    EXPECT_TRUE(m_Api.CheckErrors(nullptr, "GLApiTests.cpp", 7)) << "both passes are legal GL";
    EXPECT_EQ(0x00ff00ffu, ReadPixel(destination, 0, 0));
    EXPECT_EQ(0x00ff00ffu, ReadPixel(destination, 15, 15));
}

TEST_F(GLBlitTest, BlitFromTheDefaultFramebufferReadsTheBackBuffer)
{
    const GLContextBoundName destination = MakeFramebuffer(4, 4);
    const int rect[4] = {0, 0, 4, 4};
    // The test's context is surfaceless: it has no back buffer, and GL refuses the blit.
    ExpectedGraphicsMessages noBackBuffer;
    GLCallRecorder recorder(m_Api);
    // Name 0 with the current context is the default framebuffer. It has no colour attachment
    // points, so the selector for colour 0 has to become GL_BACK.
    m_Api.BlitFramebuffer({0, m_Api.GetCurrentContext()}, kGLReadColor0, destination, {0, kGLNoContextGiven}, rect,
                          rect, kGLBlitColor);
    const std::vector<GLRecordedCall> reads = recorder.Of("glReadBuffer");
    // Since GL refuses the blit there are no pixels to compare, and the test looks at the recorded
    // call. This check also guards the access to the first element.
    ASSERT_FALSE(reads.empty());
    EXPECT_EQ(GL_BACK, reads[0].args[0]);
}

TEST_F(GLApiTest, DrawsPickInstancedAndBaseVertexEntryPointsByCapability)
{
    InitAt(EAGLContext::kAPIOpenGLES3, kGLLevelES30);
    ASSERT_FALSE(HasFatalFailure());
    GraphicsCaps& caps = GetGraphicsCaps();
    // The draws go to a complete framebuffer (the surfaceless context has no default one).
    m_Api.gl.glBindFramebuffer(GL_FRAMEBUFFER, MakeFramebuffer(1, 1).name);
    struct Case
    {
        uint32_t mask;
        bool baseVertexDraws;
        int baseVertex;
        int instances;
        const char* arrays;
        const char* elements;
    };
    // Instancing needs both bit 0x800 in the mask and more than one instance: three instances
    // without the bit, or one with it, give the plain calls. A base vertex of 5 selects the
    // BaseVertex variants only when that capability is set, and it affects only the indexed draws.
    const Case cases[] = {
        {0x800, false, 0, 3, "glDrawArraysInstanced", "glDrawElementsInstanced"},
        {0x000, false, 0, 3, "glDrawArrays", "glDrawElements"},
        {0x800, false, 0, 1, "glDrawArrays", "glDrawElements"},
        {0x800, true, 5, 3, "glDrawArraysInstanced", "glDrawElementsInstancedBaseVertex"},
        {0x800, true, 5, 1, "glDrawArrays", "glDrawElementsBaseVertex"},
        {0x800, false, 5, 1, "glDrawArrays", "glDrawElements"},
    };
    for (const Case& c : cases)
    {
        caps.shaderCapabilityBits = c.mask;
        caps.hasBaseVertexDraws = c.baseVertexDraws;
        GLCallRecorder recorder(m_Api);
        // A count of zero draws nothing and needs no buffers, yet the entry point is still called
        // and recorded.
        m_Api.DrawArrays(kPrimitiveLines, 0, 0, c.instances);
        m_Api.DrawElements(kPrimitiveTriangles, 0, 0, c.baseVertex, c.instances);
        // Exactly one GL call per draw, which lets the checks below use fixed positions.
        ASSERT_EQ(2u, recorder.Calls().size());
        EXPECT_EQ(c.arrays, recorder.Calls()[0].name);
        EXPECT_EQ(GL_LINES, recorder.Calls()[0].args[0]);
        EXPECT_EQ(c.elements, recorder.Calls()[1].name);
        EXPECT_EQ(GL_UNSIGNED_SHORT, recorder.Calls()[1].args[2]) << "16-bit indices";
    }
}

TEST(GLTranslationTables, FixedAndBuiltTables)
{
    EXPECT_EQ(GLenum(GL_ALWAYS), kGLCompareFunctions[0]) << "a disabled comparison always passes";
    EXPECT_EQ(GLenum(GL_ALWAYS), kGLCompareFunctions[8]);
    EXPECT_EQ(GLenum(GL_ONE_MINUS_SRC_ALPHA), kGLBlendFactors[10]);
    EXPECT_EQ(GLenum(GL_HSL_LUMINOSITY_KHR), kGLBlendOperations[35]);
    EXPECT_EQ(GLenum(GL_SET), kGLBlendOperations[6]);
    EXPECT_EQ(GLenum(GL_DEPTH_CLAMP), kGLCapabilities[kGLDepthClamp]);
    EXPECT_EQ(GLenum(GL_SCISSOR_TEST), kGLCapabilities[kGLScissorTest]);

    GraphicsCaps caps;
    GLTranslationTables tables;
    // With default capabilities there are no separate read and draw targets, so both slots fall
    // back to GL_FRAMEBUFFER. The ES 2.0 level also uses the extension's half-float token, whose
    // value differs from the core one.
    tables.Build(caps, kGLLevelES20);
    EXPECT_EQ(GLenum(GL_FRAMEBUFFER), tables.framebufferTargets[0]);
    EXPECT_EQ(GLenum(GL_FRAMEBUFFER), tables.framebufferTargets[1]);
    EXPECT_EQ(GLenum(GL_HALF_FLOAT_OES), tables.vertexFormats[kGLVertexHalf].type);
    EXPECT_EQ(kGLVertexKindInteger, tables.vertexFormats[kGLVertexUInt16].kind);
    EXPECT_EQ(kGLVertexKindNormalized, tables.vertexFormats[kGLVertexColor].kind);
    caps.hasReadDrawFramebuffers = true;
    // The same object is built a second time, so Build has to replace the earlier entries and not
    // just fill in empty ones.
    tables.Build(caps, kGLLevelES30);
    EXPECT_EQ(GLenum(GL_DRAW_FRAMEBUFFER), tables.framebufferTargets[0]);
    EXPECT_EQ(GLenum(GL_READ_FRAMEBUFFER), tables.framebufferTargets[1]);
    EXPECT_EQ(GLenum(GL_HALF_FLOAT), tables.vertexFormats[kGLVertexHalf].type);

    EXPECT_EQ(4, tables.TextureTargetDimension(GL_TEXTURE_CUBE_MAP));
    // A target the table does not know gives -1 until it is registered with a dimension.
    EXPECT_EQ(-1, tables.TextureTargetDimension(GL_TEXTURE_EXTERNAL_OES));
    tables.RegisterTextureTarget(GL_TEXTURE_EXTERNAL_OES, 2);
    EXPECT_EQ(2, tables.TextureTargetDimension(GL_TEXTURE_EXTERNAL_OES));
    // The registered target is listed after the built-in one, and the comparison depends on that
    // order.
    EXPECT_EQ((core::vector<GLenum, kMemGfxDevice>{GL_TEXTURE_2D, GL_TEXTURE_EXTERNAL_OES}),
              tables.TextureTargetsOfDimension(2));
    EXPECT_EQ(7, tables.SamplerTypeDimension(GL_UNSIGNED_INT_SAMPLER_BUFFER));
    // A shadow sampler has the dimension of the texture it samples.
    EXPECT_EQ(2, tables.SamplerTypeDimension(GL_SAMPLER_2D_SHADOW));
    // A uniform type that is not a sampler gives -1.
    EXPECT_EQ(-1, tables.SamplerTypeDimension(GL_FLOAT_VEC4));
}

TEST(GLContextLevel, LevelTable)
{
    EXPECT_EQ(0xe3u, GetGLLevelInfo(kGLLevelES20).shaderRequirementMask);
    EXPECT_STREQ(" <OpenGL ES 3.1 AEP>", GetGLLevelInfo(kGLLevelES31AEP).displayName);
    EXPECT_STREQ(" <OpenGL ES 3.0 (no extensions)>", GetGLLevelInfo(kGLLevelES30).clampedDisplayName);
    EXPECT_EQ(4, GetGLLevelInfo(kGLLevelGL45).major);
    EXPECT_EQ(5, GetGLLevelInfo(kGLLevelGL45).minor);
    EXPECT_EQ(0x23ffffu, GetGLLevelInfo(kGLLevelGL43).shaderRequirementMask);
    // The lookup accepts 13 and -1 too and answers with an entry whose mask is zero.
    EXPECT_EQ(0u, GetGLLevelInfo(13).shaderRequirementMask);
    EXPECT_EQ(0u, GetGLLevelInfo(-1).shaderRequirementMask);
}

TEST(GLStringParsing, VersionWords)
{
    struct Case
    {
        const char* version;
        int gles;
        int glesMinor;
        const char* build;
        bool startsWithOpenGL;
    };
    // The build is only the first word after the version, so the Mesa row gives "Mesa" without its
    // number. A missing minor version counts as 0. A desktop string may start with OpenGL and
    // still gives no ES version, while "OpenGLES" without the space does not count as starting
    // with OpenGL.
    const Case cases[] = {
        {"OpenGL ES 3.0 V@415.0", 3, 0, "V@415.0", true},
        {"OpenGL ES 3.2 Mesa 22.3.6", 3, 2, "Mesa", true},
        {"OpenGL ES 2.0", 2, 0, "n/a", true},
        {"OpenGL ES 3", 3, 0, "n/a", true},
        {"OpenGL 4.1 ATI-1.2", 0, 0, "n/a", true},
        {"4.6.0 NVIDIA 535", 0, 0, "n/a", false},
        {"OpenGLES 3.0 x y", 0, 0, "n/a", false},
        {"", 0, 0, "n/a", false},
        {nullptr, 0, 0, "n/a", false},
    };
    for (const Case& c : cases)
    {
        // A new object for each row, so that no value parsed from one string carries over to the
        // next.
        GLVersionInfo info;
        ParseVersionString(c.version, info);
        EXPECT_EQ(c.gles, info.glesVersion) << (c.version ? c.version : "(null)");
        EXPECT_EQ(c.glesMinor, info.glesMinorVersion) << (c.version ? c.version : "(null)");
        EXPECT_STREQ(c.build, info.driverBuild);
        EXPECT_EQ(c.startsWithOpenGL, info.startsWithOpenGL);
    }
}
} // namespace
