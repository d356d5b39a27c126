/*
 * Draws with GLBlitter on a live GL context and reads pixels back to check the result, once at the
 * ES 2.0 level and once at ES 3.0. The fixture binds an 8 x 8 framebuffer cleared to blue, so a
 * pixel that still reads blue was not drawn. A drawing test uploads a texture under the fixture's
 * handle, calls Prepare to select a program variant, then blits; Prepare has to come first,
 * because the blit uses the program it selected. Call recording and console capture show what was
 * compiled, drawn and reported.
 */
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/GfxDevice/Testing/opengles/GLTestDevice.h"
#include "Runtime/GfxDevice/Tests/opengles/GLTestSupport.h"
#include "Runtime/GfxDevice/TextureHandleTable.h"
#include "Runtime/GfxDevice/opengles/GLBlitter.h"
#include "Runtime/GfxDevice/opengles/GLTextureRecord.h"

#include <cstdlib>
#include <memory>

namespace
{
// The context API to create and the level to request on it. Each pair in the instantiation at the
// end gives one run of every test.
struct BlitterLevel
{
    int api;
    GLContextLevel level;
};

// Red goes to the top byte and alpha to the lowest, so bytes 255, 0, 0, 64 give 0xff000040. The
// casts come before the shifts because a uint8_t promotes to a signed int, which 255 << 24 would
// overflow.
uint32_t Pack(const uint8_t* rgba)
{
    return uint32_t(rgba[0]) << 24 | uint32_t(rgba[1]) << 16 | uint32_t(rgba[2]) << 8 | rgba[3];
}

class GLBlitterTest : public GLContextTest, public testing::WithParamInterface<BlitterLevel>
{
protected:
    static constexpr TextureHandle kSource = TextureHandle(40);

    void SetUp() override
    {
        InitAndReset(GetParam().api, GetParam().level);
        // A fatal assertion in a helper returns from that helper alone, so SetUp has to look for
        // one before it uses the context.
        ASSERT_FALSE(HasFatalFailure());
        // The tests pick their expectations by the requested level, so a context that fell back to
        // another one would be checked against the wrong rules.
        ASSERT_EQ(GetParam().level, m_Level);
        ASSERT_TRUE(TextureHandleTable::IsCreated()) << "made by the GL layer's start";
        m_Target = MakeFramebuffer(8, 8);
        m_Device.reset(new GLStateTestDevice(m_Api));
        // Both framebuffer targets get the same framebuffer, so that Pixel() reads the image the
        // blits draw into.
        m_Api.BindFramebuffer(0, m_Target);
        m_Api.BindFramebuffer(1, m_Target);
        m_Device->SetViewport({0, 0, 8, 8});
        // glClear obeys the scissor, so the test must be off for blue to reach all 64 pixels.
        m_Api.DisableCapability(kGLScissorTest);
        const float clear[4] = {0.0f, 0.0f, 1.0f, 1.0f};
        m_Api.Clear(GL_COLOR_BUFFER_BIT, clear, false, 0, 1.0f);
    }
    void TearDown() override
    {
        // The program and the texture record go while the context still exists; the base class
        // comes last because they depend on it.
        m_Blitter.Destroy();
        EraseGLTextureRecord(kSource);
        m_Device.reset();
        GLContextTest::TearDown();
    }

    // An RGBA8 texture of the pixels (rows bottom up) under kSource, sampled nearest.
    void MakeSource(int width, int height, const std::vector<uint32_t>& pixels)
    {
        // GL_RGBA with GL_UNSIGNED_BYTE takes bytes in the order red, green, blue, alpha. Shifting
        // from the top byte down gives that order on a machine of any endianness: 0x102030c0
        // becomes 10, 20, 30, c0.
        std::vector<uint8_t> bytes;
        for (uint32_t pixel : pixels)
        {
            for (int shift : {24, 16, 8, 0})
                bytes.push_back(static_cast<uint8_t>(pixel >> shift));
        }
        GLTextureRecord* record = GetOrCreateGLTextureRecord(kSource);
        ASSERT_NE(nullptr, record);
        // The name is stored in the record, which is how a blit given just the handle reaches the
        // texture.
        m_Api.gl.glGenTextures(1, &record->name);
        m_Api.BindTextureToUnit(0, record->name, GL_TEXTURE_2D);
        m_Api.gl.glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, bytes.data());
        // The default minifying filter needs mipmaps, and with level 0 alone the texture would be
        // incomplete. Nearest sampling also keeps texel colours exact, so tests can compare for
        // equality.
        for (GLenum filter : {GLenum(GL_TEXTURE_MIN_FILTER), GLenum(GL_TEXTURE_MAG_FILTER)})
            m_Api.gl.glTexParameteri(GL_TEXTURE_2D, filter, GL_NEAREST);
        for (GLenum wrap : {GLenum(GL_TEXTURE_WRAP_S), GLenum(GL_TEXTURE_WRAP_T)})
            m_Api.gl.glTexParameteri(GL_TEXTURE_2D, wrap, GL_CLAMP_TO_EDGE);
        record->width = static_cast<uint32_t>(width);
        record->height = static_cast<uint32_t>(height);
    }
    // Coordinates count from the bottom left. glReadPixels waits for earlier draws, so no flush is
    // needed before it, and a read that fails leaves 0, which differs from kBlue.
    uint32_t Pixel(int x, int y)
    {
        uint8_t rgba[4] = {};
        m_Api.gl.glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
        return Pack(rgba);
    }

    GLContextBoundName m_Target = {};
    std::unique_ptr<GLStateTestDevice> m_Device;
    GLBlitter m_Blitter;
};

const uint32_t kBlue = 0x0000ffffu;

TEST_P(GLBlitterTest, SourcesFollowTheContextLevel)
{
    const core::string vertex = GLBlitter::VertexSource(GetParam().level);
    const core::string fragment = GLBlitter::FragmentSource(GetParam().level, true, false);
    if (GetParam().level == kGLLevelES20)
    {
        // A shader without a version directive is GLSL ES 1.00, the language that has attribute,
        // varying and gl_FragColor.
        EXPECT_EQ('\n', vertex[0]) << "an empty version line";
        EXPECT_NE(core::string::npos, vertex.find("#define ATTRIBUTE_IN attribute\n"));
        EXPECT_NE(core::string::npos, fragment.find("#define VARYING_IN varying\n"));
        EXPECT_NE(core::string::npos, fragment.find("#define FRAG_COLOR gl_FragColor\n"));
    }
    else
    {
        // The position matters as much as the text: GLSL ES 3.00 requires the directive on the
        // very first line.
        EXPECT_EQ(0u, vertex.find("#version 300 es\n"));
        EXPECT_NE(core::string::npos, fragment.find("#define DECLARE_FRAG_COLOR out vec4 fragColor\n"));
    }
    EXPECT_NE(core::string::npos, fragment.find("FRAG_COLOR = c;\n"));
    EXPECT_EQ(core::string::npos, fragment.find("LinearToSRGB"));
    // Both flags are flipped here: alpha is forced to 1.0 and the colour goes through the
    // conversion.
    const core::string converting = GLBlitter::FragmentSource(GetParam().level, false, true);
    EXPECT_NE(core::string::npos, converting.find("vec3 LinearToSRGB(vec3 c)\n"));
    EXPECT_NE(core::string::npos, converting.find("FRAG_COLOR = vec4(LinearToSRGB(c.rgb), 1.0);\n"));
}

TEST_P(GLBlitterTest, CopiesAWholeTextureKeepingOrForcingAlpha)
{
    // 2 x 2 texels, each covering 4 x 4 pixels of the target.
    MakeSource(2, 2, {0xff000040u, 0x00ff0080u, 0x102030c0u, 0xfffffff0u});
    // The expected pixel is (source & alphaMask) | alphaForced. For the first texel that is
    // 0xff000040 with alpha kept and 0xff0000ff with alpha forced.
    struct Case
    {
        bool keepAlpha;
        uint32_t alphaMask, alphaForced;
    };
    for (const Case& c : {Case{true, 0xffffffffu, 0u}, Case{false, 0xffffff00u, 0xffu}})
    {
        SCOPED_TRACE(c.keepAlpha ? "alpha kept" : "alpha forced");
        ASSERT_TRUE(m_Blitter.Prepare(c.keepAlpha, false));
        m_Blitter.BlitFullTexture(*m_Device, kSource);
        // One probe per texel: (1, 2) is in the lower left block, (6, 0) lower right, (3, 7) upper
        // left and (7, 7) upper right, which also catches a flipped image.
        EXPECT_EQ((0xff000040u & c.alphaMask) | c.alphaForced, Pixel(1, 2));
        EXPECT_EQ((0x00ff0080u & c.alphaMask) | c.alphaForced, Pixel(6, 0));
        EXPECT_EQ((0x102030c0u & c.alphaMask) | c.alphaForced, Pixel(3, 7));
        EXPECT_EQ((0xfffffff0u & c.alphaMask) | c.alphaForced, Pixel(7, 7));
    }
}

TEST_P(GLBlitterTest, ConvertsLinearColourToSRGB)
{
    MakeSource(1, 1, {0x00803f40u});
    ASSERT_TRUE(m_Blitter.Prepare(true, true));
    m_Blitter.BlitFullTexture(*m_Device, kSource);
    const uint32_t pixel = Pixel(4, 4);
    // 128/255 encodes to about 188, 63/255 to about 137; alpha stays linear.
    const int expected[4] = {0, 188, 136, 0x40};
    for (int channel = 0; channel < 4; ++channel)
    {
        // Channel 0 is shifted down by 24 and channel 3 by 0, matching Pack's order.
        const int value = static_cast<int>((pixel >> (24 - 8 * channel)) & 0xffu);
        // A tolerance of 2 leaves room for rounding and an approximated curve; green passes from
        // 186 to 190.
        EXPECT_LE(std::abs(value - expected[channel]), 2) << "channel " << channel << " is " << value;
    }
    ASSERT_TRUE(m_Blitter.Prepare(false, true));
    m_Blitter.BlitFullTexture(*m_Device, kSource);
    // The source alpha is 0x40, so 0xff can only come from the forcing variant.
    EXPECT_EQ(0xffu, Pixel(4, 4) & 0xffu);
}

TEST_P(GLBlitterTest, BlitsARegionIntoTheDestinationAndRestoresViewportAndScissor)
{
    std::vector<uint32_t> texels;
    for (int i = 0; i < 32; ++i)
        texels.push_back(uint32_t(i) << 24 | 0x000000ffu); // red = texel index, 8 x 4 texels
    MakeSource(8, 4, texels);
    // This scissor covers pixels 1 to 2 both ways and misses the destination entirely, so a blit
    // that left it on would draw nothing visible.
    m_Device->SetScissorRect({1, 1, 2, 2});
    ASSERT_TRUE(m_Blitter.Prepare(true, false));
    m_Blitter.BlitRegion(*m_Device, 8, 4, kSource, 2, 1, 4, 2, {3, 5, 4, 2});

    for (int y = 0; y < 2; ++y)
    {
        for (int x = 0; x < 4; ++x)
        {
            // Source rows start at 1 and columns at 2: for x = 3, y = 1 the texel is 2 * 8 + 2 + 3
            // = 21, expected at pixel (6, 6).
            const uint32_t texel = uint32_t((1 + y) * 8 + 2 + x);
            EXPECT_EQ(texel << 24 | 0xffu, Pixel(3 + x, 5 + y)) << x << ", " << y;
        }
    }
    // Outside the destination rectangle nothing was drawn, not even where the scissor was.
    EXPECT_EQ(kBlue, Pixel(2, 5));
    // The destination spans columns 3 to 6 and rows 5 to 6, so the probes at (7, 5) and (4, 7) sit
    // just past its right and top edges.
    EXPECT_EQ(kBlue, Pixel(7, 5));
    EXPECT_EQ(kBlue, Pixel(1, 1));
    EXPECT_EQ(kBlue, Pixel(4, 7));

    EXPECT_EQ((RectInt{0, 0, 8, 8}), m_Device->GetViewport());
    EXPECT_TRUE(m_Device->IsScissorEnabled());
    EXPECT_EQ((RectInt{1, 1, 2, 2}), m_Device->GetScissorRect());
    // The device's record and the driver's state could disagree, so GL is asked too. A viewport
    // left at the destination would give a width of 4.
    GLint viewport[4] = {};
    m_Api.gl.glGetIntegerv(GL_VIEWPORT, viewport);
    EXPECT_EQ(8, viewport[2]);
}

TEST_P(GLBlitterTest, KeepsOneProgramPerVariant)
{
    MakeSource(1, 1, {0x11223344u});
    ASSERT_TRUE(m_Blitter.Prepare(true, false));
    const uint32_t first = m_Blitter.GetProgram();
    ASSERT_TRUE(m_Blitter.Prepare(false, true));
    const uint32_t second = m_Blitter.GetProgram();
    EXPECT_NE(first, second);
    EXPECT_TRUE(m_Blitter.IsBuilt(true, false));
    EXPECT_TRUE(m_Blitter.IsBuilt(false, true));
    // Preparing two variants must not build a third: a variant is compiled when it is first asked
    // for.
    EXPECT_FALSE(m_Blitter.IsBuilt(true, true));

    // Back to the first: nothing is compiled again, and it draws its own way.
    GLCallRecorder recorder(m_Api);
    ASSERT_TRUE(m_Blitter.Prepare(true, false));
    EXPECT_EQ(first, m_Blitter.GetProgram());
    EXPECT_EQ(0, recorder.Count("glCompileShader"));
    m_Blitter.BlitFullTexture(*m_Device, kSource);
    // The exact value shows which variant ran: the other one would force alpha to 0xff and
    // brighten the colours.
    EXPECT_EQ(0x11223344u, Pixel(0, 0));
}

// Replaces every shader's source with text that cannot compile.
struct BrokenSources
{
    // Static because a GL entry point is a plain function with no room for a context pointer. It
    // must be set before the replacement is installed, which calls through it.
    static inline decltype(GLEntryPoints::glShaderSource) s_Real = nullptr;
    static void ShaderSource(GLuint shader, GLsizei, const GLchar* const*, const GLint*)
    {
        const char* broken = "this cannot compile";
        s_Real(shader, 1, &broken, nullptr);
    }
};

TEST_P(GLBlitterTest, AVariantThatFailsToBuildIsReportedOnceAndDrawsNothing)
{
    MakeSource(1, 1, {0xff0000ffu});
    BrokenSources::s_Real = m_Api.gl.glShaderSource;
    m_Api.gl.glShaderSource = &BrokenSources::ShaderSource;
    ConsoleCapture console;
    EXPECT_FALSE(m_Blitter.Prepare(false, false));
    // The real entry point is back before the second Prepare, so that failure comes from the
    // remembered result and not from broken text.
    m_Api.gl.glShaderSource = BrokenSources::s_Real;
    EXPECT_EQ(1, console.Count("GLBlitter: the blit program")) << console.Text();
    EXPECT_TRUE(console.Contains("-------- Shader compilation failed"));

    // Emptied so that the size check below counts just what the second attempt prints.
    console.Clear();
    GLCallRecorder recorder(m_Api);
    EXPECT_FALSE(m_Blitter.Prepare(false, false));
    m_Blitter.BlitFullTexture(*m_Device, kSource);
    EXPECT_EQ(0, recorder.Count("glCompileShader")) << "checked once";
    EXPECT_EQ(0, recorder.Count("glDrawElements"));
    EXPECT_EQ(0u, console.Size());
    EXPECT_EQ(kBlue, Pixel(0, 0));

    // Another variant still builds and draws.
    EXPECT_TRUE(m_Blitter.Prepare(false, true));
    m_Blitter.BlitFullTexture(*m_Device, kSource);
    // This red can be compared exactly although the variant converts and forces alpha: 0 and 1 map
    // to themselves in sRGB, and alpha is already 255.
    EXPECT_EQ(0xff0000ffu, Pixel(0, 0));
}

INSTANTIATE_TEST_SUITE_P(Levels, GLBlitterTest,
                         testing::Values(BlitterLevel{EAGLContext::kAPIOpenGLES2, kGLLevelES20},
                                         BlitterLevel{EAGLContext::kAPIOpenGLES3, kGLLevelES30}),
                         [](const testing::TestParamInfo<BlitterLevel>& info)
                         { return info.param.level == kGLLevelES20 ? "ES20" : "ES30"; });
} // namespace
