/*
 * Checks how detection turns a GL context's level, version strings, limits and extension lists
 * into the global GraphicsCaps. Some tests run the whole initialisation on Mesa; others go through
 * Detect, which first swaps chosen query answers for scripted ones and leaves the others to the
 * driver. The caps, the platform services and the fixture's level are shared state, so a test that
 * detects several times calls TearDown between contexts, and a reference to the caps shows the
 * latest detection.
 */
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/GfxDevice/Tests/opengles/GLTestSupport.h"
#include "Runtime/GfxDevice/opengles/GLCapabilities.h"
#include "Runtime/GfxDevice/opengles/GLPlatformServices.h"
#include "Runtime/GfxDevice/opengles/GLTranslationTables.h"

#include <functional>

namespace
{
class GLCapabilitiesTest : public GLContextTest
{
protected:
    // Tests with a loop call this by hand after each case and the framework calls it once more at
    // the end, so it has to work when there is nothing left to release.
    void TearDown() override
    {
        // The services are installed globally, so without this a later test would detect with the
        // memory size and generation of an earlier one.
        InstallGLPlatformServices(nullptr);
        GLContextTest::TearDown();
    }
    // Detection on a context of the API at the requested level, with the scripted answers
    // that script() puts in place of the query entry points.
    const GraphicsCaps& Detect(int api, GLContextLevel requested, const std::function<void(GLScriptedQueries&)>& script)
    {
        MakeContext(api);
        // Serves as input and output: detection starts from the requested level and lowers it when
        // the context reports less.
        m_Level = requested;
        // Entry points are loaded before the scripted queries take their places, since loading
        // afterwards would put the driver's own functions back.
        m_Api.LoadEntryPoints(requested);
        GLScriptedQueries queries(m_Api);
        // With a null script the driver's answers are used unchanged.
        if (script)
            script(queries);
        m_Api.DetectCapabilities(GetGraphicsCaps(), m_Level);
        // This refers to the global caps, not a copy, so the next detection changes what an
        // earlier caller's reference shows.
        return GetGraphicsCaps();
    }
};

// Tests the sampling bit, value 2, of a format's usage mask. Rendering is bit 8, so a format with
// both, such as RGBA8 below, reads 10.
bool Sampleable(const GraphicsCaps& caps, int row)
{
    return (caps.formatUsageBits[row] & 2u) != 0;
}

TEST_F(GLCapabilitiesTest, InitOnMesaES3DetectsAndPrintsTheContext)
{
    const GLPlatformServices services = {[] { return 3000; }, [] { return 18; }};
    // Both the services and the console capture have to be in place before InitAt, because
    // detection asks for the platform's values and prints its lines during that call.
    InstallGLPlatformServices(&services);
    ConsoleCapture capture;
    InitAt(EAGLContext::kAPIOpenGLES3, kGLLevelES30);
    ASSERT_FALSE(HasFatalFailure());
    const GraphicsCaps& caps = GetGraphicsCaps();
    EXPECT_EQ(kGLLevelES30, m_Level) << "Mesa's 3.2 context serves the ES 3.0 request at that level";
    EXPECT_EQ(kGLLevelES30, caps.glContextLevel);
    EXPECT_EQ(3, caps.glMajorVersion);
    EXPECT_NE(core::string::npos, caps.rendererName.find("llvmpipe"));
    EXPECT_EQ(3, caps.glesVersionFromString);
    EXPECT_EQ(core::string("Mesa"), caps.driverBuild);
    EXPECT_EQ(caps.driverVersion, caps.apiVersionText);
    EXPECT_EQ(1024.0f, caps.videoMemoryMB) << "3000 MB rounds up to 4096, a quarter of it";
    EXPECT_TRUE(caps.isRecentDeviceGeneration);
    const std::vector<std::string> lines = capture.Lines();
    // Fatal, because the checks below index the list and would read past the end of a shorter one.
    ASSERT_GE(lines.size(), 5u);
    EXPECT_EQ("Renderer: " + std::string(caps.rendererName.c_str()) + "\n", lines[0]);
    EXPECT_EQ("Vendor:   Mesa/X.org\n", lines[1]);
    EXPECT_EQ("Version:  " + std::string(caps.driverVersion.c_str()) + "\n", lines[2]);
    EXPECT_EQ("GLES:     3\n", lines[3]);
    EXPECT_TRUE(capture.Contains("GL_KHR_debug"));
    // GL keeps an error until it is asked for, so one left here would be blamed on some later,
    // unrelated call.
    EXPECT_TRUE(m_Api.CheckErrors(nullptr, __FILE__, __LINE__)) << "detection leaves no GL error behind";

    // Vendor flags: none of the named GPUs, but the flag set on every GPU.
    EXPECT_TRUE(caps.isPowerVR);
    EXPECT_TRUE(caps.powerVROrMali);
    EXPECT_FALSE(caps.isMali || caps.isAdreno || caps.isNVIDIA || caps.isAMD || caps.isIntel || caps.isVivante);
    EXPECT_FALSE(caps.isLegacyES2Gpu);

    EXPECT_TRUE(caps.isESLevel);
    EXPECT_FALSE(caps.isES20);
    EXPECT_TRUE(caps.hasBlitFramebuffer);
    EXPECT_TRUE(caps.hasReadDrawFramebuffers);
    EXPECT_TRUE(caps.hasMultisampleFramebuffer);
    EXPECT_EQ(4u, caps.maxSamples);
    EXPECT_EQ(8, caps.maxRenderTargets);
    // Mesa may report more; detection stops at 15 attributes and 32 texture units. The scripted
    // limits further down show 16 cut to 15 and 96 cut to 32.
    EXPECT_LE(caps.maxVertexAttributes, 15u);
    EXPECT_GT(caps.maxTextureUnits, 0u);
    EXPECT_LE(caps.maxTextureUnits, 32u);
    EXPECT_TRUE(caps.hasDebugLabel);
    EXPECT_TRUE(caps.hasTextureViews);
    EXPECT_TRUE(caps.hasUniformBuffers);
    EXPECT_FALSE(caps.hasVertexArrayObjects) << "kept for ES 3.1 and above";
    EXPECT_FALSE(caps.enableSeamlessCubeMaps);
    EXPECT_EQ(1, caps.glslProgramTypeCount);
    // The ES 3.0 level gets program type 4 and the ES 2.0 level gets 5, as the next test shows.
    EXPECT_EQ(4, caps.glslProgramTypes[0]);
    const uint32_t mask = caps.shaderCapabilityBits;
    EXPECT_EQ(0u, mask & 0x4000) << "no compute at ES 3.0";
    EXPECT_NE(0u, mask & 0x400);
    EXPECT_NE(0u, mask & 0x800) << "instancing";
    // The mask holds two bits and both must be set. Four render targets give 0x10 alone; eight add
    // 0x200000.
    EXPECT_EQ(0x200010u, mask & 0x200010) << "eight render targets";
    EXPECT_NE(0u, mask & 0x1000) << "Mesa lists geometry shaders";
    EXPECT_EQ(10u, caps.formatUsageBits[8]) << "RGBA8: sample and render, no random write without compute";
    EXPECT_TRUE(Sampleable(caps, 118)) << "ETC2 by level";
    EXPECT_TRUE(Sampleable(caps, 128)) << "ASTC listed";
    EXPECT_FALSE(Sampleable(caps, 108)) << "no PVRTC on Mesa";
    EXPECT_EQ(0u, caps.stereoRenderingMode);
    // Translation tables follow the detection.
    EXPECT_EQ(GLenum(GL_READ_FRAMEBUFFER), m_Api.GetTranslationTables().framebufferTargets[1]);
}

TEST_F(GLCapabilitiesTest, ES2RequestGetsTheES2RulesThroughout)
{
    InitAt(EAGLContext::kAPIOpenGLES2, kGLLevelES20);
    ASSERT_FALSE(HasFatalFailure());
    const GraphicsCaps& caps = GetGraphicsCaps();
    EXPECT_EQ(kGLLevelES20, m_Level);
    EXPECT_TRUE(m_Api.CheckErrors(nullptr, __FILE__, __LINE__)) << "detection leaves no GL error behind";
    // No version query on ES 2.0: the version string's, which on Mesa is its 3.2 context.
    EXPECT_EQ(3, caps.glMajorVersion) << caps.driverVersion.c_str();
    EXPECT_EQ(2, caps.glMinorVersion);
    // The rules follow the level and not the version number: the context reports 3.2, yet the ES
    // 2.0 limits apply throughout.
    EXPECT_TRUE(caps.isES20);
    EXPECT_FALSE(caps.hasTextureBaseLevel);
    EXPECT_EQ(1, caps.glslProgramTypeCount);
    EXPECT_EQ(5, caps.glslProgramTypes[0]);
    EXPECT_EQ(0u, caps.shaderCapabilityBits & 0x400);
    EXPECT_EQ(2u, caps.npotSupport) << "GL_OES_texture_npot";
    // A uniform vector has four components, so 256 vectors would be stored as 1024. The limit is
    // read from the live context because it depends on the driver.
    EXPECT_EQ(4 * m_Api.GetInteger(GL_MAX_VERTEX_UNIFORM_VECTORS), int(caps.maxVertexUniformComponents));
    // Depends on the extension list: the test with no list at all gets 0 here.
    EXPECT_EQ(15u, caps.vertexFormatDimensions[1]) << "GL_OES_vertex_half_float";
    EXPECT_TRUE(caps.hasDepthTextures);
    EXPECT_TRUE(caps.hasPackedDepthStencil);
    EXPECT_FALSE(caps.hasMultisampleFramebuffer) << "no ES 2.0 multisampling extension on Mesa";
    EXPECT_EQ(1u, caps.maxSamples);
    EXPECT_FALSE(caps.hasBlitFramebuffer);
    EXPECT_FALSE(caps.hasReadDrawFramebuffers);
    EXPECT_EQ(0u, caps.maxTransformFeedbackBuffers);
    EXPECT_TRUE(Sampleable(caps, 5)) << "R8 with GL_EXT_texture_rg";
    EXPECT_EQ(0u, caps.formatUsageBits[13]) << "integer formats need ES 3";
    // ES 2.0 has one framebuffer binding point without separate read and draw targets, so the
    // table has to fall back to GL_FRAMEBUFFER.
    EXPECT_EQ(GLenum(GL_FRAMEBUFFER), m_Api.GetTranslationTables().framebufferTargets[0]);
    // The OES extension's half-float enum has a different value from the ES 3 core GL_HALF_FLOAT,
    // so the table must follow the level.
    EXPECT_EQ(GLenum(GL_HALF_FLOAT_OES), m_Api.GetTranslationTables().vertexFormats[kGLVertexHalf].type);
}

TEST_F(GLCapabilitiesTest, ForceClampedKeepsToTheLevel)
{
    // Created before InitAt because the argument is consulted during initialisation.
    ScopedGLCommandLine commandLine({"-force-clamped"});
    InitAt(EAGLContext::kAPIOpenGLES3, kGLLevelES30);
    ASSERT_FALSE(HasFatalFailure());
    const GraphicsCaps& caps = GetGraphicsCaps();
    EXPECT_TRUE(caps.forceClamped);
    EXPECT_EQ(0u, caps.shaderCapabilityBits & 0x4000);
    // Three bits in one mask. Of these, 0x1000 is set on the same context in the unclamped run
    // above, so clearing it is the work of the clamp.
    EXPECT_EQ(0u, caps.shaderCapabilityBits & 0x31000) << "no geometry or tessellation from extensions";
    EXPECT_FALSE(caps.hasTextureViews);
    EXPECT_FALSE(caps.hasSRGBDecode);
    // ASTC is sampleable here without the switch because Mesa lists the extension. ETC2 below
    // belongs to the ES 3.0 level itself and so survives the clamp.
    EXPECT_FALSE(Sampleable(caps, 128)) << "no ASTC";
    EXPECT_FALSE(Sampleable(caps, 99)) << "no RGTC on a clamped ES context";
    EXPECT_TRUE(Sampleable(caps, 118)) << "ETC2 by level";
    EXPECT_TRUE(caps.hasSRGBTextures);
    EXPECT_TRUE(caps.hasDebugLabel) << "consulted even when clamped";
    // Bit 8 is rendering. The same row has it on the unclamped llvmpipe case in the vendor test.
    EXPECT_EQ(0u, caps.formatUsageBits[45] & 8) << "no half-float rendering below ES 3.1 AEP";
}

TEST_F(GLCapabilitiesTest, NoExtensionsLeavesOnlyTheLevelsFeatures)
{
    ScopedGLCommandLine commandLine({"-no-extensions"});
    InitAt(EAGLContext::kAPIOpenGLES3, kGLLevelES30);
    ASSERT_FALSE(HasFatalFailure());
    const GraphicsCaps& caps = GetGraphicsCaps();
    // The two switches are separate: this one ignores the extension list without marking the
    // context as clamped. It also drops debug labels, which the clamped run keeps.
    EXPECT_FALSE(caps.forceClamped);
    EXPECT_FALSE(caps.hasDebugLabel);
    EXPECT_FALSE(caps.hasTextureViews);
    EXPECT_FALSE(Sampleable(caps, 128));
    EXPECT_TRUE(Sampleable(caps, 118));
    // Framebuffer blits are part of ES 3.0, so losing the extensions leaves them in place.
    EXPECT_TRUE(caps.hasBlitFramebuffer);
    EXPECT_EQ(0u, caps.shaderCapabilityBits & 0x1000);
    // Depth comparison is in the ES 3 core: shadow maps are sampled by sampler2DShadow.
    EXPECT_TRUE(caps.hasShadowComparison);
    EXPECT_TRUE(caps.hasShadowSamplers);
    EXPECT_TRUE(caps.hasNativeShadowMaps);
}

TEST_F(GLCapabilitiesTest, ForceDesktopContextTurnsOnSeamlessCubeMapsForTheReset)
{
    ScopedGLCommandLine commandLine({"-force-desktop-glcontext"});
    // The context stays an OpenGL ES one, which has no seamless-cube-map switch to turn on.
    ExpectedGraphicsMessages desktopOnEs;
    InitAt(EAGLContext::kAPIOpenGLES3, kGLLevelES30);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(GetGraphicsCaps().enableSeamlessCubeMaps);
    // Started after InitAt, so the calls searched below are those of the explicit reset.
    GLCallRecorder recorder(m_Api);
    GLContextRecord record = {{0, m_Api.GetCurrentContext()}, {kGLNoName, kNoContextHandle}};
    m_Api.ResetState(record);
    // The test asks whether the call was made, not whether it took effect, since the recorder
    // notes a glEnable even when the ES context rejects its argument. Several capabilities may be
    // enabled, so the whole list is searched.
    bool seamless = false;
    for (const GLRecordedCall& call : recorder.Of("glEnable"))
        seamless = seamless || call.args[0] == GL_TEXTURE_CUBE_MAP_SEAMLESS;
    EXPECT_TRUE(seamless);
}

TEST_F(GLCapabilitiesTest, MesasContextsMeetTheRequirementsOfEveryLevel)
{
    // Each row pairs a requested level with the renderer whose requirements it must meet, and says
    // whether sRGB textures, and so linear rendering, are expected there.
    const struct
    {
        int api;
        GLContextLevel level;
        int renderer;
        bool sRGB;
    } cases[] = {
        {EAGLContext::kAPIOpenGLES2, kGLLevelES20, kGfxRendererOpenGLES20, false},
        {EAGLContext::kAPIOpenGLES3, kGLLevelES30, kGfxRendererOpenGLES3x, true},
        {EAGLContext::kAPIOpenGLES3, kGLLevelES31, kGfxRendererOpenGLES3x, true},
        {EAGLContext::kAPIOpenGLES3, kGLLevelES31AEP, kGfxRendererOpenGLES3x, true},
        {EAGLContext::kAPIOpenGLES3, kGLLevelGL45, kGfxRendererOpenGLCore, true},
    };
    for (const auto& c : cases)
    {
        // A desktop level over Mesa's OpenGL ES context asks it what only desktop contexts answer.
        ExpectedGraphicsMessages desktopOnEs;
        InitAt(c.api, c.level);
        ASSERT_FALSE(HasFatalFailure());
        // On an ES level the message catcher must stay empty, or it would hide a real error. The
        // requested level decides this, because detection may have lowered the one in the caps.
        if (!IsGLDesktopLevel(c.level))
        {
            EXPECT_EQ(0, desktopOnEs.Count()) << desktopOnEs.Messages();
        }
        const GraphicsCaps& caps = GetGraphicsCaps();
        SCOPED_TRACE(testing::Message() << "level " << caps.glContextLevel << ", OpenGL " << caps.glMajorVersion << "."
                                        << caps.glMinorVersion);
        EXPECT_EQ(3, caps.glMajorVersion) << "Mesa serves a 3.2 context at every request";
        EXPECT_EQ(2, caps.glMinorVersion);
        // The result is a text of what is missing, so an empty string means that the requirements
        // are met.
        EXPECT_STREQ("", caps.CheckRequirements(c.renderer, 0).c_str());
        // ES 2.0 lacks sRGB without its extensions, so only the ES 3 levels render linear.
        EXPECT_EQ(c.sRGB, caps.hasSRGBTextures);
        EXPECT_EQ(c.sRGB, caps.CheckRequirements(c.renderer, 1).empty());
        // The next row needs a fresh context, so this one is released here and not left to the
        // framework.
        TearDown();
    }
}

TEST_F(GLCapabilitiesTest, LevelFromTheReportedVersion)
{
    struct Case
    {
        GLContextLevel requested;
        int major, minor;
        GLContextLevel obtained;
    };
    // A version below the request lowers the level: ES 3.1 on 3.0 becomes ES 3.0, and GL 4.5 on
    // 4.1 becomes GL 4.1. A higher version does not raise it: GL 3.3 on 4.5 stays. Desktop 3.1
    // still lands on GL 3.2, and a reported 0.0 leaves the request as it was.
    const Case cases[] = {
        {kGLLevelES30, 2, 0, kGLLevelES20}, {kGLLevelES31, 3, 0, kGLLevelES30},
        {kGLLevelES31, 3, 2, kGLLevelES31}, {kGLLevelGL45, 4, 1, kGLLevelGL41},
        {kGLLevelGL45, 3, 3, kGLLevelGL33}, {kGLLevelGL45, 3, 1, kGLLevelGL32},
        {kGLLevelGL33, 4, 5, kGLLevelGL33}, {kGLLevelES31AEP, 0, 0, kGLLevelES31AEP},
    };
    for (const Case& c : cases)
    {
        // The desktop levels ask Mesa's OpenGL ES context what only desktop contexts answer.
        ExpectedGraphicsMessages desktopOnEs;
        const GraphicsCaps& caps = Detect(EAGLContext::kAPIOpenGLES3, c.requested,
                                          [&](GLScriptedQueries& q)
                                          {
                                              q.SetInteger(GL_MAJOR_VERSION, c.major);
                                              q.SetInteger(GL_MINOR_VERSION, c.minor);
                                          });
        // The fixture's level and the one in the caps are checked separately, because detection
        // has to update both.
        EXPECT_EQ(c.obtained, m_Level) << c.requested << " on " << c.major << "." << c.minor;
        EXPECT_EQ(c.obtained, caps.glContextLevel);
        TearDown();
    }
    // Just the major version is scripted, so the minor one is still the driver's; a major of 2 is
    // enough to drop to ES 2.0.
    const GraphicsCaps& caps = Detect(EAGLContext::kAPIOpenGLES3, kGLLevelES30,
                                      [](GLScriptedQueries& q) { q.SetInteger(GL_MAJOR_VERSION, 2); });
    EXPECT_TRUE(caps.isES20) << "the ES 2.0 rules once the context reports 2.x";
    EXPECT_EQ(5, caps.glslProgramTypes[0]);
}

TEST_F(GLCapabilitiesTest, AnES2ContextsVersionComesFromItsVersionString)
{
    // The version is read when the string starts with "OpenGL ES " and a number; text after that,
    // such as "build 1.13", does not matter. The other strings and a null give 2.0: "OpenGL ES-CM
    // 1.1" does not become 1.1, nor "2.1 Some Driver" 2.1.
    const struct
    {
        const char* version;
        int major, minor;
    } cases[] = {
        {"OpenGL ES 2.0 build 1.13", 2, 0},
        {"OpenGL ES 3.1 V@415.0", 3, 1},
        {"OpenGL ES-CM 1.1", 2, 0},
        {"2.1 Some Driver", 2, 0},
        {nullptr, 2, 0},
    };
    for (const auto& c : cases)
    {
        const GraphicsCaps& caps = Detect(EAGLContext::kAPIOpenGLES2, kGLLevelES20,
                                          [&](GLScriptedQueries& q) { q.SetString(GL_VERSION, c.version); });
        EXPECT_EQ(c.major, caps.glMajorVersion) << (c.version != nullptr ? c.version : "(null)");
        EXPECT_EQ(c.minor, caps.glMinorVersion) << (c.version != nullptr ? c.version : "(null)");
        TearDown();
    }
}

TEST_F(GLCapabilitiesTest, VersionStringsGiveVersionBuildAndApiText)
{
    {
        const GraphicsCaps& caps =
            Detect(EAGLContext::kAPIOpenGLES3, kGLLevelES30,
                   [](GLScriptedQueries& q) { q.SetString(GL_VERSION, "OpenGL ES 3.0 V@415.0 (GIT@abc)"); });
        // The string is split after the ES prefix: 3 is the major version, the next word up to the
        // space is the build, and the whole text is kept as the API text. Mesa's build reads
        // "Mesa" in the first test for the same reason.
        EXPECT_EQ(3, caps.glesVersionFromString);
        EXPECT_EQ(core::string("V@415.0"), caps.driverBuild);
        EXPECT_EQ(core::string("OpenGL ES 3.0 V@415.0 (GIT@abc)"), caps.apiVersionText);
    }
    TearDown();
    const GraphicsCaps& caps = Detect(EAGLContext::kAPIOpenGLES3, kGLLevelES30,
                                      [](GLScriptedQueries& q) { q.SetString(GL_VERSION, "4.6.0 NVIDIA 535.54"); });
    // A string without the ES prefix gives version 0 and the build "n/a". Its API text gets
    // "OpenGL " put in front, which an ES string already begins with.
    EXPECT_EQ(0, caps.glesVersionFromString);
    EXPECT_EQ(core::string("n/a"), caps.driverBuild);
    EXPECT_EQ(core::string("OpenGL 4.6.0 NVIDIA 535.54"), caps.apiVersionText);
}

TEST_F(GLCapabilitiesTest, LimitsFromScriptedQueries)
{
    struct Case
    {
        GLint attachments, attributes, samples;
        int renderTargets;
        uint32_t targetBits;
        uint32_t maxAttributes;
        uint32_t maxSamples;
        bool multisample;
    };
    // The first row is above the caps: 16 attachments become 8 targets and 16 attributes become
    // 15. The second has zeros: there is still one target and one sample, but no multisampling.
    // The third lies within the limits and passes through unchanged.
    const Case cases[] = {
        {16, 16, 8, 8, 0x200010, 15, 8, true},
        {0, 8, 0, 1, 0, 8, 1, false},
        {4, 15, 2, 4, 0x10, 15, 2, true},
    };
    for (const Case& c : cases)
    {
        const GraphicsCaps& caps = Detect(EAGLContext::kAPIOpenGLES3, kGLLevelES30,
                                          [&](GLScriptedQueries& q)
                                          {
                                              q.SetInteger(GL_MAX_COLOR_ATTACHMENTS, c.attachments);
                                              q.SetInteger(GL_MAX_VERTEX_ATTRIBS, c.attributes);
                                              q.SetInteger(GL_MAX_SAMPLES, c.samples);
                                              // The same in each case and above the cap, so the 32
                                              // checked below is the result of clamping.
                                              q.SetInteger(GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS, 96);
                                          });
        EXPECT_EQ(c.renderTargets, caps.maxRenderTargets) << c.attachments;
        EXPECT_EQ(c.targetBits, caps.shaderCapabilityBits & 0x200010) << c.attachments;
        EXPECT_EQ(c.maxAttributes, caps.maxVertexAttributes);
        EXPECT_EQ(c.maxSamples, caps.maxSamples);
        EXPECT_EQ(c.multisample, caps.hasMultisampleFramebuffer);
        EXPECT_FALSE(caps.hasMultisampleRenderToTexture);
        EXPECT_EQ(32u, caps.maxTextureUnits);
        TearDown();
    }
}

TEST_F(GLCapabilitiesTest, VendorFlagsAndTheirWorkarounds)
{
    // Each case brings its own checks, because a GPU name switches different features on or off.
    struct Case
    {
        int api;
        GLContextLevel level;
        const char* renderer;
        const char* vendor;
        std::function<void(const GraphicsCaps&)> check;
    };
    const Case cases[] = {
        {EAGLContext::kAPIOpenGLES3, kGLLevelES30, "Adreno (TM) 330", "Qualcomm",
         [](const GraphicsCaps& caps)
         {
             EXPECT_TRUE(caps.isAdreno);
             EXPECT_TRUE(caps.adrenoWorkarounds);
             // This flag is set for Adreno too, as it is for Mesa's renderer in the first test, so
             // it does not tell a PowerVR GPU apart.
             EXPECT_TRUE(caps.isPowerVR);
             EXPECT_FALSE(caps.hasDisjointTimerQuery) << "disjoint timers are off on Adreno";
             EXPECT_EQ(0u, caps.formatUsageBits[45] & 8) << "no half-float rendering on the Adreno 3 series";
         }},
        {EAGLContext::kAPIOpenGLES3, kGLLevelES30, "llvmpipe", "Mesa",
         [](const GraphicsCaps& caps)
         {
             // The counterpart of the Adreno case: same API, level and driver answers, with other
             // names. Both features that Adreno loses are present here.
             EXPECT_TRUE(caps.hasDisjointTimerQuery);
             EXPECT_EQ(8u, caps.formatUsageBits[45] & 8);
         }},
        {EAGLContext::kAPIOpenGLES2, kGLLevelES20, "Mali-400 MP", "ARM",
         [](const GraphicsCaps& caps)
         {
             // The next case repeats this renderer name at ES 3.0, where the legacy flag must stay
             // off: it needs the name and the level together.
             EXPECT_TRUE(caps.isMali);
             EXPECT_TRUE(caps.isLegacyES2Gpu);
             EXPECT_TRUE(caps.uploadThroughBufferTarget);
         }},
        {EAGLContext::kAPIOpenGLES3, kGLLevelES30, "Mali-400 MP", "ARM",
         [](const GraphicsCaps& caps) { EXPECT_FALSE(caps.isLegacyES2Gpu) << "only on ES 2.0"; }},
        {EAGLContext::kAPIOpenGLES3, kGLLevelES30, "GC2000", "Vivante Corporation",
         [](const GraphicsCaps& caps)
         {
             EXPECT_TRUE(caps.isVivante);
             EXPECT_TRUE(caps.vivanteWorkarounds);
             // ES 3.0 has 2D array textures in its core, so here the vendor rule overrides the
             // level. The layer count falls to 1 to agree with the missing feature.
             EXPECT_EQ(0u, caps.shaderCapabilityBits & 0x400) << "no 2D array textures on Vivante";
             EXPECT_EQ(1u, caps.maxTextureArrayLayers);
             EXPECT_EQ(GLenum(GL_DRAW_FRAMEBUFFER), caps.framebufferAttachTarget);
         }},
        {EAGLContext::kAPIOpenGLES3, kGLLevelES30, "AMD Radeon HD 4870", "ATI",
         [](const GraphicsCaps& caps)
         {
             EXPECT_TRUE(caps.isAMD);
             EXPECT_FALSE(caps.hasTextureSwizzle);
             // ETC2 normally comes with the ES 3.0 level, as the first test shows, and the vendor
             // rule takes it away again.
             EXPECT_FALSE(Sampleable(caps, 118)) << "no ETC2 on AMD";
         }},
        {EAGLContext::kAPIOpenGLES2, kGLLevelES20, "VideoCore IV HW", "Broadcom",
         [](const GraphicsCaps& caps)
         {
             EXPECT_TRUE(caps.isVideoCore);
             // Mesa's ES 2.0 context gives 2 under its own name, so the renderer string alone
             // brings this down to 1.
             EXPECT_EQ(1u, caps.npotSupport);
         }},
        {EAGLContext::kAPIOpenGLES3, kGLLevelES30, "NVIDIA Tegra", "NVIDIA",
         [](const GraphicsCaps& caps)
         {
             // A Tegra sets the general NVIDIA flag as well as its own.
             EXPECT_TRUE(caps.isNVIDIA);
             EXPECT_TRUE(caps.isTegra);
             EXPECT_FALSE(caps.hasDisjointTimerQuery);
         }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.renderer);
        // Only the two names are scripted. Extensions and limits remain the driver's, so a
        // difference between cases at one level comes from the names.
        const GraphicsCaps& caps = Detect(c.api, c.level,
                                          [&](GLScriptedQueries& q)
                                          {
                                              q.SetString(GL_RENDERER, c.renderer);
                                              q.SetString(GL_VENDOR, c.vendor);
                                          });
        c.check(caps);
        TearDown();
    }
}

TEST_F(GLCapabilitiesTest, ES2ExtensionListsDecideFormatsAndAbsentListsFailLoudly)
{
    {
        // GL_EXT_texture is the beginning of GL_EXT_texture_rg, so a lookup that compared no
        // further than the listed name would find R8 support that is not there.
        const GraphicsCaps& caps = Detect(
            EAGLContext::kAPIOpenGLES2, kGLLevelES20,
            [](GLScriptedQueries& q) { q.SetExtensions("GL_OES_texture_npot GL_EXT_texture GL_OES_depth_texture"); });
        EXPECT_FALSE(Sampleable(caps, 5)) << "R8 without GL_EXT_texture_rg";
        EXPECT_FALSE(Sampleable(caps, 6));
        EXPECT_TRUE(Sampleable(caps, 61)) << "the single-channel alpha format";
        EXPECT_TRUE(caps.hasDepthTextures);
        // Depth textures and packed depth-stencil come from different extensions, and just the
        // first is listed.
        EXPECT_FALSE(caps.hasPackedDepthStencil);
        EXPECT_FALSE(caps.hasDepthStencilTextures);
        EXPECT_FALSE(caps.hasShadowComparison) << "ES 2 compares depth only with GL_EXT_shadow_samplers";
        EXPECT_FALSE(caps.hasNativeShadowMaps);
    }
    // Each block keeps its reference in its own scope, since the next detection overwrites the
    // caps it refers to.
    TearDown();
    {
        const GraphicsCaps& caps =
            Detect(EAGLContext::kAPIOpenGLES2, kGLLevelES20,
                   [](GLScriptedQueries& q) { q.SetExtensions("GL_OES_depth_texture GL_EXT_shadow_samplers"); });
        // The shadow extension turns on both flags that were off under the previous list.
        EXPECT_TRUE(caps.hasShadowComparison);
        EXPECT_TRUE(caps.hasNativeShadowMaps);
    }
    TearDown();
    ConsoleCapture capture;
    // A null list is reported on the console, and detection then carries on as if no extension
    // were present: npotSupport falls from Mesa's 2 to 1, and depth textures and half-float
    // vertices are gone.
    const GraphicsCaps& caps =
        Detect(EAGLContext::kAPIOpenGLES2, kGLLevelES20, [](GLScriptedQueries& q) { q.SetExtensions(nullptr); });
    EXPECT_TRUE(capture.Contains("glGetString(GL_EXTENSIONS) - failure\n"));
    EXPECT_FALSE(caps.hasDebugLabel);
    EXPECT_EQ(1u, caps.npotSupport);
    EXPECT_FALSE(caps.hasDepthTextures);
    EXPECT_EQ(0u, caps.vertexFormatDimensions[1]);
}

TEST_F(GLCapabilitiesTest, DeviceGenerationAndMemoryComeFromThePlatform)
{
    const GLPlatformServices services = {[] { return 4096; }, [] { return 17; }};
    InstallGLPlatformServices(&services);
    const GraphicsCaps& caps = Detect(EAGLContext::kAPIOpenGLES3, kGLLevelES30, nullptr);
    // 4096 is already a power of two, so it is not rounded up and a quarter of it is 1024. The
    // 3000 MB in the first test reach the same result by rounding.
    EXPECT_EQ(1024.0f, caps.videoMemoryMB);
    // The comparison is strict: 18 counts as recent in the first test, while 17 does not.
    EXPECT_FALSE(caps.isRecentDeviceGeneration) << "17 is not above 17";
}
} // namespace
