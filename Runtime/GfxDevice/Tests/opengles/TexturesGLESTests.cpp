/*
 * Checks the OpenGL ES texture code on two fronts: what GL is asked to do, seen through recorded
 * calls and queried state, and what ends up in a texture, seen by drawing it and reading the
 * pixels back. The main fixture starts a context, uploads through a descriptor, then compares the
 * drawn texels with values packed as 0xRRGGBBAA. Derived fixtures change the context level or the
 * command line before the context starts, and a few plain tests need no context because they fill
 * in the capabilities by hand. Capabilities and entry points are shared state that tests overwrite
 * to steer the code down a fallback path, so the order of such a change, the upload and the
 * restore matters.
 */
#include "Runtime/Core/Log/LogMessageOnce.h"
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/Core/Startup/StaticHeapHolder.h"
#include "Runtime/GfxDevice/ConvertImage.h"
#include "Runtime/GfxDevice/GfxTextureParams.h"
#include "Runtime/GfxDevice/TextureDecompression.h"
#include "Runtime/GfxDevice/Testing/opengles/GLTestDevice.h"
#include "Runtime/GfxDevice/Tests/opengles/GLTestSupport.h"
#include "Runtime/GfxDevice/opengles/GLBlitter.h"
#include "Runtime/GfxDevice/opengles/GLTextureRecord.h"
#include "Runtime/GfxDevice/opengles/GLTranslationTables.h"
#include "Runtime/GfxDevice/opengles/SparseTexturesGLES.h"
#include "Runtime/GfxDevice/opengles/TextureFormatsGLES.h"
#include "Runtime/GfxDevice/opengles/TextureUploadGLES.h"

// The codec is a shared library whose entry points have C linkage.
#define ASTCENC_DYNAMIC_LIBRARY 1
#include <astcenc.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace
{
// A context of the level with the cache reset on it, and a way to look at textures: each texel
// of a level drawn into an RGBA8 framebuffer through a plain texelFetch shader.
class GLTexturesTest : public GLContextTest
{
protected:
    // Brings up the context and then resets the API object's cached state on it. SetUp calls this
    // for the default ES 3.0 context, and tests that need another level call TearDown first and
    // then this again.
    void Start(int api, GLContextLevel level)
    {
        InitAt(api, level);
        // A fatal assertion inside InitAt returns from InitAt alone, so the failure has to be
        // asked for here. Going on would call GetCurrentContext and ResetState on a context that
        // did not come up.
        if (HasFatalFailure())
            return;
        // The record pairs name 0 with the context just made current, and its second entry holds
        // the "no name, no context" values. It has to be filled after InitAt, because the current
        // context is read here.
        m_Record = {{0, m_Api.GetCurrentContext()}, {kGLNoName, kNoContextHandle}};
        m_Api.ResetState(m_Record);
    }
    void SetUp() override { Start(EAGLContext::kAPIOpenGLES3, kGLLevelES30); }
    void TearDown() override
    {
        // GL objects go while their context is still alive, which is why the base class's TearDown
        // comes last. The program exists only if Draw ran, hence the test for 0.
        if (m_Program != 0)
            m_Api.gl.glDeleteProgram(m_Program);
        m_Blitter.Destroy();
        for (TextureHandle texture : m_Handles)
        {
            // The GL name is read from the record, so the texture is deleted before the record is
            // erased. The lookup may find nothing, for example when a handle was already erased by
            // an earlier TearDown in a test that restarts its context.
            if (GLTextureRecord* record = FindGLTextureRecord(texture))
                m_Api.DeleteTexture(record->name);
            EraseGLTextureRecord(texture);
        }
        GLContextTest::TearDown();
    }

    // The texels of the texture's level, drawn: one RGBA8 value (0xRRGGBBAA) per texel, rows
    // bottom first.
    std::vector<uint32_t> Draw(uint32_t texture, int width, int height, int level = 0)
    {
        // Renders one level into a framebuffer of the same size, so that pixel (x, y) is texel (x,
        // y), then reads it back pixel by pixel. texelFetch takes integer coordinates and does no
        // filtering, so the values come back unblended. The shaders are written for ES 3.0, so
        // this helper needs a context of that level or above.
        const GLEntryPoints& gl = m_Api.gl;
        if (m_Program == 0)
        {
            // Built on first use and kept for later draws. The vertex shader needs no vertex
            // buffer: vertex numbers 0, 1 and 2 give (-1, -1), (3, -1) and (-1, 3), a single
            // triangle that covers the whole viewport.
            m_Program = LinkProgram("#version 300 es\n"
                                    "void main() {\n"
                                    "  vec2 p = vec2(gl_VertexID & 1, gl_VertexID >> 1) * 4.0 - 1.0;\n"
                                    "  gl_Position = vec4(p, 0.0, 1.0);\n"
                                    "}\n",
                                    "#version 300 es\n"
                                    "precision highp float;\n"
                                    "uniform highp sampler2D tex;\n"
                                    "uniform int level;\n"
                                    "out vec4 color;\n"
                                    "void main() {\n"
                                    "  color = texelFetch(tex, ivec2(gl_FragCoord.xy), level);\n"
                                    "}\n");
        }
        const GLContextBoundName target = MakeFramebuffer(width, height);
        gl.glBindFramebuffer(GL_FRAMEBUFFER, target.name);
        gl.glViewport(0, 0, width, height);
        // With culling off the triangle is drawn whatever winding or cull state an earlier step
        // left behind.
        m_Api.SetCullMode(kGLCullOff);
        gl.glUseProgram(m_Program);
        gl.glUniform1i(gl.glGetUniformLocation(m_Program, "tex"), 0);
        gl.glUniform1i(gl.glGetUniformLocation(m_Program, "level"), level);
        // Unit 0 matches the value given to the "tex" uniform above. The bind goes through the API
        // object and not straight to GL, so its idea of what the unit holds stays right.
        m_Api.BindTextureToUnit(0, texture, GL_TEXTURE_2D);
        gl.glDrawArrays(GL_TRIANGLES, 0, 3);
        std::vector<uint32_t> texels;
        // Rows are walked from y = 0 upward, so texel (x, y) lands at index y * width + x. The
        // expected lists in the tests are laid out the same way.
        for (int y = 0; y < height; ++y)
        {
            for (int x = 0; x < width; ++x)
                texels.push_back(ReadPixel(target, x, y));
        }
        gl.glBindFramebuffer(GL_FRAMEBUFFER, 0);
        GLuint framebuffer = target.name;
        gl.glDeleteFramebuffers(1, &framebuffer);
        gl.glUseProgram(0);
        // Errors are checked after the clean-up, so one raised by the draw, the reads or the
        // deletion fails the calling test.
        EXPECT_TRUE(m_Api.CheckErrors("draw", __FILE__, __LINE__));
        return texels;
    }

    // The device's upload into a texture record of its own.
    GLTextureRecord& UploadRecord(const TextureUploadDesc& desc)
    {
        // Numbers start at 300 and grow with the list, so the first upload of a test gets 300 and
        // the second 301. Listing the handle at once lets TearDown delete the texture even if the
        // upload goes wrong.
        const TextureHandle texture = static_cast<TextureHandle>(300 + m_Handles.size());
        m_Handles.push_back(texture);
        GLTextureRecord* record = GetOrCreateGLTextureRecord(texture);
        // A fatal assertion can't be used here because those need a function that returns void.
        EXPECT_NE(nullptr, record);
        // UploadTexture fills the record and returns the level count, which is 0 for a refused
        // upload. Tests read it from m_Levels after the call, as the return value is taken by the
        // record.
        m_Levels = UploadTexture(m_Api, *record, desc);
        return *record;
    }

    // The texture drawn over a width x height RGBA8 target by the device's blitter: one value
    // (0xRRGGBBAA) per pixel, rows bottom first.
    std::vector<uint32_t> DrawWithBlitter(TextureHandle texture, int width, int height)
    {
        // The device is made on the first blit, so tests that look at texels through Draw or at
        // calls alone don't build one.
        if (!m_Device)
            m_Device.reset(new GLStateTestDevice(m_Api));
        const GLContextBoundName target = MakeFramebuffer(width, height);
        // Both binding indices are pointed at the target for the blit and the reads, and both go
        // back to name 0 below before the framebuffer is deleted. Otherwise the bindings held by
        // the API object would name a framebuffer that no longer exists.
        m_Api.BindFramebuffer(0, target);
        m_Api.BindFramebuffer(1, target);
        m_Device->SetViewport({0, 0, width, height});
        EXPECT_TRUE(m_Blitter.Prepare(true, false));
        // The blitter takes a handle and finds the texture from it, so this route also exercises
        // the record that UploadTexture filled, which Draw with its bare GL name does not.
        m_Blitter.BlitFullTexture(*m_Device, texture);
        std::vector<uint32_t> pixels;
        for (int y = 0; y < height; ++y)
        {
            for (int x = 0; x < width; ++x)
                pixels.push_back(ReadPixel(target, x, y));
        }
        m_Api.BindFramebuffer(0, {0, m_Api.GetCurrentContext()});
        m_Api.BindFramebuffer(1, {0, m_Api.GetCurrentContext()});
        GLuint framebuffer = target.name;
        m_Api.gl.glDeleteFramebuffers(1, &framebuffer);
        EXPECT_TRUE(m_Api.CheckErrors("blit", __FILE__, __LINE__));
        return pixels;
    }
    // Goes from a record back to its handle by comparing addresses, not contents, over the handles
    // of this test. A record that isn't among them gives a default handle.
    TextureHandle HandleOf(const GLTextureRecord& record) const
    {
        for (TextureHandle texture : m_Handles)
        {
            if (FindGLTextureRecord(texture) == &record)
                return texture;
        }
        return TextureHandle();
    }

    // Uploads under a bare GL name with no record or handle behind it. Such a texture can be shown
    // with Draw but not with DrawWithBlitter. When uploadFormat is given it receives the format
    // the texels really went up in, which is how tests notice a fallback.
    uint32_t NewTexture2D(const TextureUploadDesc& desc, GfxFormat* uploadFormat = nullptr)
    {
        const uint32_t name = m_Api.GenTextureName();
        m_Levels = UploadTextureLevels(m_Api, name, GL_TEXTURE_2D, desc, uploadFormat);
        return name;
    }

    // Fills the fields that most uploads here need; dimension, depth and bytesPerSlice keep their
    // defaults until a test sets them. The descriptor points at the caller's bytes, so they have
    // to outlive the upload.
    static TextureUploadDesc Desc(GfxFormat format, int width, int height, const void* data, size_t size, int mips = 1)
    {
        TextureUploadDesc desc;
        desc.format = format;
        desc.width = width;
        desc.height = height;
        desc.mipCount = mips;
        desc.data = data;
        desc.dataSize = size;
        return desc;
    }

    GLContextRecord m_Record = {};
    GLuint m_Program = 0;
    // Level count returned by the latest UploadRecord or NewTexture2D. Each of those calls
    // overwrites it.
    int m_Levels = 0;
    // Handles whose textures and records TearDown removes. UploadRecord also derives the next
    // handle number from this list's length, so entries are added and not taken out during a test.
    std::vector<TextureHandle> m_Handles;
    std::unique_ptr<GLStateTestDevice> m_Device;
    GLBlitter m_Blitter;
};

// Channel 0 is red in the top byte and channel 3 is alpha in the lowest. For 0xFF000080, index 3
// shifts by 24 - 24 = 0 and gives 0x80, while index 0 shifts by 24 and gives 0xFF.
int Channel(uint32_t rgba, int index)
{
    return static_cast<int>((rgba >> (24 - 8 * index)) & 0xFFu);
}

// Each channel of each texel within the tolerance.
void ExpectTexels(const std::vector<uint32_t>& expected, const std::vector<uint32_t>& actual, int tolerance = 0)
{
    // The sizes are asserted first because the loop indexes both vectors by the length of the
    // expected one. A mismatch ends this helper, not the test that called it.
    ASSERT_EQ(expected.size(), actual.size());
    for (size_t i = 0; i < expected.size(); ++i)
    {
        for (int c = 0; c < 4; ++c)
            EXPECT_NEAR(Channel(expected[i], c), Channel(actual[i], c), tolerance)
                << "texel " << i << " channel " << c << std::hex << " expected " << expected[i] << " got " << actual[i];
    }
}

// Packs a float into the bits of a 16-bit half: five exponent bits with a bias of 15 above ten
// mantissa bits. It handles zero and positive values that need no rounding and no subnormals,
// which covers the inputs here.
uint16_t Half(float value)
{
    // The exact halves the tests use: 0, 0.25, 0.5, 0.75 and 1.
    if (value == 0.0f)
        return 0;
    // frexp returns a fraction from 0.5 up to 1, while a half stores 1.m, so the fraction is
    // doubled and the exponent lowered by one. For 0.75 the fraction is 0.75 and the exponent 0:
    // mantissa 0.5 * 1024 = 512, exponent field 14, result 0x3A00. Zero has left above, since its
    // fraction of 0 would make the mantissa negative.
    int exponent = 0;
    const float fraction = std::frexp(value, &exponent);
    const uint32_t mantissa = static_cast<uint32_t>((fraction * 2.0f - 1.0f) * 1024.0f);
    return static_cast<uint16_t>((exponent - 1 + 15) << 10 | mantissa);
}

// A 2 x 2 image, bottom row first: red at half alpha and opaque green, then blue at quarter alpha
// and half grey. The first three texels light one colour channel each, so swapped channels or
// swapped rows change the result.
const std::vector<uint32_t> kQuad = {0xFF000080u, 0x00FF00FFu, 0x0000FF40u, 0x80808080u};

// Compares rows of the format table with the GL triples expected of this context. Compressed rows
// carry no external format or type, since compressed uploads don't take them, and a format with no
// GL counterpart is 0 throughout.
TEST_F(GLTexturesTest, FormatRowsFollowTheContext)
{
    // At ES 3.0 on Mesa: immutable storage, swizzles, ETC as the ETC2 format.
    const struct
    {
        GfxFormat format;
        GLenum internal, external, type;
    } rows[] = {
        {kGfxFormatRGBA8_UNorm, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE},
        {kGfxFormatRGBA8_SRGB, GL_SRGB8_ALPHA8, GL_RGBA, GL_UNSIGNED_BYTE},
        {kGfxFormatA8_UNorm, GL_R8, GL_RED, GL_UNSIGNED_BYTE},
        {kGfxFormatBGRA8_UNorm, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE},
        {kGfxFormatRGBA16_SFloat, GL_RGBA16F, GL_RGBA, GL_HALF_FLOAT},
        {kGfxFormatRG32_SInt, GL_RG32I, GL_RG_INTEGER, GL_INT},
        {kGfxFormatD24_UInt_S8_UInt, GL_DEPTH24_STENCIL8, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8},
        {kGfxFormatRGB_ETC_UNorm, GL_COMPRESSED_RGB8_ETC2, 0, 0},
        {kGfxFormatRGBA_ETC2_SRGB, GL_COMPRESSED_SRGB8_ALPHA8_ETC2_EAC, 0, 0},
        {kGfxFormatRGBA_ASTC6X6_UNorm, GL_COMPRESSED_RGBA_ASTC_6x6_KHR, 0, 0},
        {kGfxFormatDefaultColor, GL_RGBA4, GL_RGBA, GL_UNSIGNED_SHORT_4_4_4_4},
        {kGfxFormatRGB10A2_SInt, 0, 0, 0},
    };
    // The flag expectation below rests on this capability, so the test stops here if the context
    // doesn't report it.
    ASSERT_TRUE(GetGraphicsCaps().hasTextureStorage);
    for (const auto& row : rows)
    {
        const GLFormatDesc& desc = m_Api.GetFormatDesc(row.format);
        EXPECT_EQ(row.internal, desc.internalFormat) << row.format;
        EXPECT_EQ(row.external, desc.externalFormat) << row.format;
        EXPECT_EQ(row.type, desc.type) << row.format;
        // A row with an internal format is expected to carry the immutable storage flag and
        // nothing else. A row without one carries no flags.
        EXPECT_EQ(row.internal != 0 ? kGLFormatFlagImmutableStorage : 0u, desc.flags) << row.format;
    }
}

TEST(TextureFormatsGLES, RowsFollowTheCapabilities)
{
    // The table is built from a capability struct and a level alone, so hardware differences can
    // be tried without a context. A fresh struct stands for a device that reports none of the
    // optional features.
    GraphicsCaps caps;
    TextureFormatsGLES formats;
    formats.Build(caps, kGLLevelES20);
    // ES 2.0 without storage or swizzles.
    EXPECT_EQ(GLenum(GL_ETC1_RGB8_OES), formats.Get(kGfxFormatRGB_ETC_UNorm).internalFormat);
    EXPECT_EQ(GLenum(GL_ALPHA), formats.Get(kGfxFormatA8_UNorm).internalFormat);
    EXPECT_EQ(0u, formats.Get(kGfxFormatA8_UNorm).flags);
    EXPECT_EQ(GLenum(GL_SRGB_EXT), formats.Get(kGfxFormatRGB8_SRGB).internalFormat);
    EXPECT_EQ(GLenum(GL_RGB), formats.Get(kGfxFormatRGB8_SRGB).externalFormat);
    EXPECT_EQ(GLenum(GL_HALF_FLOAT_OES), formats.Get(kGfxFormatR16_SFloat).type);
    EXPECT_EQ(GLenum(GL_BGRA_EXT), formats.Get(kGfxFormatBGRA8_UNorm).internalFormat);
    // Without 24-bit depth both the plain and the packed depth-stencil format come down to 16-bit
    // depth, which means the packed one has no stencil in this row.
    EXPECT_EQ(GLenum(GL_DEPTH_COMPONENT16), formats.Get(kGfxFormatD24_UInt).internalFormat);
    EXPECT_EQ(GLenum(GL_DEPTH_COMPONENT16), formats.Get(kGfxFormatD24_UInt_S8_UInt).internalFormat);
    // Building again on the same object replaces the earlier rows. The sRGB capability changes the
    // external format of the sRGB row, and the NV one changes the internal format of 16-bit depth.
    caps.hasSRGBTextures = true;
    caps.hasNVDepthNonlinear = true;
    formats.Build(caps, kGLLevelES20);
    EXPECT_EQ(GLenum(GL_SRGB_ALPHA_EXT), formats.Get(kGfxFormatRGBA8_SRGB).externalFormat);
    EXPECT_EQ(GLenum(GL_DEPTH_COMPONENT16_NONLINEAR_NV), formats.Get(kGfxFormatD16_UInt).internalFormat);

    // The struct starts over so that the sRGB and NV flags set above don't carry into the ES 3.0
    // expectations.
    caps = GraphicsCaps();
    caps.hasTextureStorage = true;
    caps.hasTextureSwizzle = true;
    caps.vivanteWorkarounds = true;
    caps.hasDepth24 = true;
    caps.hasPackedDepthStencil = true;
    formats.Build(caps, kGLLevelES30);
    EXPECT_EQ(GLenum(GL_COMPRESSED_RGB8_ETC2), formats.Get(kGfxFormatRGB_ETC_UNorm).internalFormat);
    EXPECT_EQ(GLenum(GL_R8), formats.Get(kGfxFormatA8_UNorm).internalFormat);
    EXPECT_EQ(kGLFormatFlagImmutableStorage, formats.Get(kGfxFormatA8_UNorm).flags);
    // With vivanteWorkarounds set, the DXT5 row is not flagged for immutable storage even though
    // the capability is there, while the ETC2 row below keeps the flag.
    EXPECT_EQ(0u, formats.Get(kGfxFormatRGBA_DXT5_UNorm).flags);
    EXPECT_EQ(kGLFormatFlagImmutableStorage, formats.Get(kGfxFormatRGB_ETC2_UNorm).flags);
    EXPECT_EQ(GLenum(GL_DEPTH24_STENCIL8), formats.Get(kGfxFormatD24_UInt_S8_UInt).internalFormat);
    EXPECT_EQ(GLenum(GL_UNSIGNED_INT), formats.Get(kGfxFormatD24_UInt).type);
    // Codes outside the table read as "None".
    EXPECT_EQ(0u, formats.Get(static_cast<GfxFormat>(400)).internalFormat);
}

TEST(TextureFormatsGLES, ReverseMapAgreesWithTheForwardTable)
{
    // Run once as a bare ES 2.0 table and once with storage and swizzles at ES 3.0, because
    // several formats are spelled differently in the two.
    for (int level : {kGLLevelES20, kGLLevelES30})
    {
        GraphicsCaps caps;
        caps.hasTextureStorage = level != kGLLevelES20;
        caps.hasTextureSwizzle = level != kGLLevelES20;
        TextureFormatsGLES formats;
        formats.Build(caps, static_cast<GLContextLevel>(level));
        // Row 0 is "None" and has no internal format, so the walk starts at 1.
        for (uint32_t row = 1; row < kGfxFormatCount; ++row)
        {
            const uint32_t internal = formats.Get(static_cast<GfxFormat>(row)).internalFormat;
            if (internal == 0)
                continue;
            // The row the reverse map names is spelled with the same internal format.
            const GfxFormat back = formats.GraphicsFormatFromInternalFormat(internal);
            // The internal formats are compared, not the rows, because rows can share one. At ES
            // 3.0 both the ETC and the ETC2 RGB rows use GL_COMPRESSED_RGB8_ETC2, so the reverse
            // map can name just one of them.
            EXPECT_EQ(internal, formats.Get(back).internalFormat) << "row " << row << " at level " << level;
        }
        // Fixed answers that hold at both levels, whichever spelling the forward table uses there.
        // They settle which row wins a shared format: GL_COMPRESSED_RGB8_ETC2 means ETC2 and not
        // ETC, and GL_R8 means R8 and not A8.
        EXPECT_EQ(kGfxFormatRGB_ETC2_UNorm, formats.GraphicsFormatFromInternalFormat(GL_COMPRESSED_RGB8_ETC2));
        EXPECT_EQ(kGfxFormatRGB_ETC2_SRGB, formats.GraphicsFormatFromInternalFormat(GL_COMPRESSED_SRGB8_ETC2));
        EXPECT_EQ(kGfxFormatRGB_A1_ETC2_UNorm,
                  formats.GraphicsFormatFromInternalFormat(GL_COMPRESSED_RGB8_PUNCHTHROUGH_ALPHA1_ETC2));
        EXPECT_EQ(kGfxFormatRGBA_ETC2_UNorm, formats.GraphicsFormatFromInternalFormat(GL_COMPRESSED_RGBA8_ETC2_EAC));
        EXPECT_EQ(kGfxFormatRGB_ETC_UNorm, formats.GraphicsFormatFromInternalFormat(GL_ETC1_RGB8_OES));
        EXPECT_EQ(kGfxFormatR16_UNorm, formats.GraphicsFormatFromInternalFormat(GL_R16_EXT));
        EXPECT_EQ(kGfxFormatRGBA8_SRGB, formats.GraphicsFormatFromInternalFormat(GL_SRGB_ALPHA_EXT));
        EXPECT_EQ(kGfxFormatA8_UNorm, formats.GraphicsFormatFromInternalFormat(GL_ALPHA8_EXT));
        EXPECT_EQ(kGfxFormatR8_UNorm, formats.GraphicsFormatFromInternalFormat(GL_R8));
        EXPECT_EQ(kGfxFormatD24_UInt_S8_UInt, formats.GraphicsFormatFromInternalFormat(GL_DEPTH24_STENCIL8));
        EXPECT_EQ(kGfxFormatRGBA_ASTC8X8_SRGB,
                  formats.GraphicsFormatFromInternalFormat(GL_COMPRESSED_SRGB8_ALPHA8_ASTC_8x8_KHR));
        // A value that matches no row reads as RGBA8 UNorm instead of "None".
        EXPECT_EQ(kGfxFormatRGBA8_UNorm, formats.GraphicsFormatFromInternalFormat(0x1234));
    }
}

TEST_F(GLTexturesTest, AllocationLeavesOutLevelsBelowOneBlock)
{
    GetGraphicsCaps().hasTextureMaxLevelES2 = false;
    GLCallRecorder recorder(m_Api);
    const uint32_t name = m_Api.GenTextureName();
    // Ten levels run from 512 down to 1, but an ETC2 block is 4 x 4. The last level of at least
    // one block is 512 / 2^7 = 4, which is the eighth, so eight levels are allocated and the
    // return value says so.
    EXPECT_EQ(8, m_Api.AllocateTexture(name, GL_TEXTURE_2D, kGfxFormatRGBA_ETC2_UNorm, 10, 1, 512, 512, 1));
    const std::vector<GLRecordedCall> storage = recorder.Of("glTexStorage2D");
    ASSERT_EQ(1u, storage.size());
    // Recorded arguments keep the order of the GL call: for glTexStorage2D that is target, levels,
    // internal format, width and height.
    EXPECT_EQ(8, storage[0].args[1]);
    EXPECT_EQ(GLenum(GL_COMPRESSED_RGBA8_ETC2_EAC), storage[0].args[2]);
    // Uncompressed formats keep every level.
    const uint32_t plain = m_Api.GenTextureName();
    EXPECT_EQ(10, m_Api.AllocateTexture(plain, GL_TEXTURE_2D, kGfxFormatRGBA8_UNorm, 10, 1, 512, 512, 1));
    // A level count of 0 is taken as 1.
    EXPECT_EQ(1, m_Api.AllocateTexture(m_Api.GenTextureName(), GL_TEXTURE_2D, kGfxFormatRGBA8_UNorm, 0, 1, 4, 4, 1));
    // With the ES 2.0 maximum-level control the storage takes the count asked for.
    GetGraphicsCaps().hasTextureMaxLevelES2 = true;
    recorder.Clear();
    // The return value is still the eight usable levels, while the storage call below asks for all
    // ten. Callers therefore have to go by the returned count, not by the size of the storage.
    EXPECT_EQ(
        8, m_Api.AllocateTexture(m_Api.GenTextureName(), GL_TEXTURE_2D, kGfxFormatRGBA_ETC2_UNorm, 10, 1, 512, 512, 1));
    EXPECT_EQ(10, recorder.Of("glTexStorage2D").at(0).args[1]);
    EXPECT_TRUE(m_Api.CheckErrors("allocate", __FILE__, __LINE__));
}

TEST_F(GLTexturesTest, AnImmutableTextureKeepsItsStorageAndParameters)
{
    // The texture gets its immutable storage here, before the recorder starts, so the counts below
    // belong to AllocateTexture alone.
    const uint32_t name = m_Api.CreateTexture(GL_TEXTURE_2D, kGfxFormatRGBA8_UNorm, 1, 1, 8, 8, 1);
    GLCallRecorder recorder(m_Api);
    // GL refuses a second glTexStorage2D on a texture whose storage is immutable, so the call must
    // notice this and leave the texture alone. It costs one parameter query and returns the count
    // asked for, 3.
    EXPECT_EQ(3, m_Api.AllocateTexture(name, GL_TEXTURE_2D, kGfxFormatRGBA8_UNorm, 3, 1, 8, 8, 1));
    EXPECT_EQ(0, recorder.Count("glTexStorage2D"));
    EXPECT_EQ(0, recorder.Count("glTexParameteri"));
    EXPECT_EQ(1, recorder.Count("glGetTexParameteriv"));
    EXPECT_TRUE(m_Api.CheckErrors("immutable", __FILE__, __LINE__));
}

TEST_F(GLTexturesTest, OperationsPutTheUnitsBindingBack)
{
    const uint32_t held = m_Api.CreateTexture(GL_TEXTURE_2D, kGfxFormatRGBA8_UNorm, 1, 1, 2, 2, 1);
    // Unit 3 becomes the active unit and holds one texture while the operations below work on
    // another. Creating, uploading and generating mipmaps each need their texture bound, so they
    // have to borrow a binding and give it back.
    m_Api.BindTextureToUnit(3, held, GL_TEXTURE_2D);
    const uint32_t other = m_Api.CreateTexture(GL_TEXTURE_2D, kGfxFormatRGBA8_UNorm, 1, 1, 2, 2, 1);
    const uint8_t texels[16] = {};
    m_Api.UploadTextureImage(other, GL_TEXTURE_2D, 0, kGfxFormatRGBA8_UNorm, 0, 2, 2, 1, sizeof(texels), texels);
    m_Api.GenerateMipmaps(other, GL_TEXTURE_2D);
    GLint bound = 0;
    // GL answers this query for the active unit, so the result says something about unit 3 only
    // together with the active unit check that follows.
    m_Api.gl.glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    EXPECT_EQ(static_cast<GLint>(held), bound);
    GLint unit = 0;
    m_Api.gl.glGetIntegerv(GL_ACTIVE_TEXTURE, &unit);
    EXPECT_EQ(GL_TEXTURE0 + 3, unit);
    // Nothing more to do when the unit holds the texture already.
    GLCallRecorder recorder(m_Api);
    m_Api.GenerateMipmaps(held, GL_TEXTURE_2D);
    // The texture is already bound on the active unit, so neither a bind nor a restoring bind is
    // expected.
    EXPECT_EQ(0, recorder.Count("glBindTexture"));
}

TEST_F(GLTexturesTest, SamplerStateOnTheBoundTexture)
{
    // Set before the sampler state is applied because the comparison parameters checked below
    // belong to shadow samplers. The texture has a depth format for the same reason.
    GetGraphicsCaps().hasShadowSamplers = true;
    const uint32_t name = m_Api.CreateTexture(GL_TEXTURE_2D, kGfxFormatD16_UInt, 1, 1, 4, 4, 1);
    m_Api.BindTextureToUnit(0, name, GL_TEXTURE_2D);
    // Reads a parameter back from GL itself. It answers for the texture bound on the active unit,
    // so the bind above has to stay in place for the whole test.
    const auto parameter = [this](GLenum pname)
    {
        GLint value = 0;
        m_Api.gl.glGetTexParameteriv(GL_TEXTURE_2D, pname, &value);
        return value;
    };
    GfxTextureParams settings;
    settings.filter = kTexFilterTrilinear;
    settings.wrapU = kTexWrapClamp;
    settings.wrapV = kTexWrapMirror;
    // Compare mode 0 turns the comparison on, with "less or equal" as its function. Mode 1 turns
    // it off and mode 2 leaves it untouched; both are tried further down on the same texture.
    settings.compareMode = 0;
    m_Api.ApplySamplerState(GL_TEXTURE_2D, settings, 1);
    // Trilinear filtering without mipmaps minifies linearly.
    EXPECT_EQ(GL_LINEAR, parameter(GL_TEXTURE_MIN_FILTER));
    EXPECT_EQ(GL_LINEAR, parameter(GL_TEXTURE_MAG_FILTER));
    EXPECT_EQ(GL_CLAMP_TO_EDGE, parameter(GL_TEXTURE_WRAP_S));
    EXPECT_EQ(GL_MIRRORED_REPEAT, parameter(GL_TEXTURE_WRAP_T));
    EXPECT_EQ(GL_COMPARE_REF_TO_TEXTURE, parameter(GL_TEXTURE_COMPARE_MODE));
    EXPECT_EQ(GL_LEQUAL, parameter(GL_TEXTURE_COMPARE_FUNC));
    settings.hasMipmaps = true;
    settings.filter = kTexFilterBilinear;
    settings.compareMode = 2;
    // Mirror-once reads as mirror where the context lacks it; unknown values read as repeat.
    GetGraphicsCaps().hasMirrorClampToEdge = false;
    settings.wrapU = kTexWrapMirrorOnce;
    settings.wrapV = 9;
    m_Api.ApplySamplerState(GL_TEXTURE_2D, settings, 1);
    // With mipmaps, bilinear filtering blends within one level and picks the nearest level, unlike
    // trilinear, which blends between levels.
    EXPECT_EQ(GL_LINEAR_MIPMAP_NEAREST, parameter(GL_TEXTURE_MIN_FILTER));
    EXPECT_EQ(GL_MIRRORED_REPEAT, parameter(GL_TEXTURE_WRAP_S));
    EXPECT_EQ(GL_REPEAT, parameter(GL_TEXTURE_WRAP_T));
    // Compare mode 2 leaves the texture's comparison as it was.
    EXPECT_EQ(GL_COMPARE_REF_TO_TEXTURE, parameter(GL_TEXTURE_COMPARE_MODE));
    // Comes after mode 2 so that the comparison is still on from the first call; otherwise GL_NONE
    // could be a leftover and prove nothing.
    settings.compareMode = 1;
    m_Api.ApplySamplerState(GL_TEXTURE_2D, settings, 1);
    EXPECT_EQ(GL_NONE, parameter(GL_TEXTURE_COMPARE_MODE));

    // The swizzle codes seen here are 0 for red, 3 for alpha, 4 for the constant zero and 5 for
    // the constant one, given in the order of the output channels.
    m_Api.SetTextureSwizzle(GL_TEXTURE_2D, 3, 4, 5, 0);
    EXPECT_EQ(GL_ALPHA, parameter(GL_TEXTURE_SWIZZLE_R));
    EXPECT_EQ(GL_ZERO, parameter(GL_TEXTURE_SWIZZLE_G));
    EXPECT_EQ(GL_ONE, parameter(GL_TEXTURE_SWIZZLE_B));
    EXPECT_EQ(GL_RED, parameter(GL_TEXTURE_SWIZZLE_A));
    EXPECT_TRUE(m_Api.CheckErrors("sampler state", __FILE__, __LINE__));
}

TEST_F(GLTexturesTest, SamplerObjects)
{
    // Wrapping along the third axis matters for 3D textures, so the capability is set before the
    // sampler is made and the R wrap is expected below.
    GetGraphicsCaps().has3DTextures = true;
    GLCallRecorder recorder(m_Api);
    uint32_t sampler = m_Api.CreateSampler(kTexFilterTrilinear, kTexWrapRepeat, kTexWrapClamp, kTexWrapMirror, 0);
    EXPECT_NE(0u, sampler);
    std::vector<std::vector<int64_t>> parameters;
    // Argument 0 is the sampler name and is left out. The name and value pairs are compared in
    // call order, so a reordering of the calls would fail this test too.
    for (const GLRecordedCall& call : recorder.Of("glSamplerParameteri"))
        parameters.push_back({call.args[1], call.args[2]});
    const std::vector<std::vector<int64_t>> expected = {{GL_TEXTURE_WRAP_S, GL_REPEAT},
                                                        {GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE},
                                                        {GL_TEXTURE_WRAP_R, GL_MIRRORED_REPEAT},
                                                        {GL_TEXTURE_MAG_FILTER, GL_LINEAR},
                                                        {GL_TEXTURE_MIN_FILTER, GL_LINEAR}};
    EXPECT_EQ(expected, parameters);
    // Deleting takes the name by reference and sets it to kGLNoName. A second delete of the same
    // variable is then harmless, and a name of 0 is skipped as well, so GL sees a single deletion.
    m_Api.DeleteSampler(sampler);
    EXPECT_EQ(kGLNoName, sampler);
    m_Api.DeleteSampler(sampler);
    uint32_t none = 0;
    m_Api.DeleteSampler(none);
    EXPECT_EQ(1, recorder.Count("glDeleteSamplers"));
}

TEST_F(GLTexturesTest, SparseSizesMustBeMultiplesOfThePage)
{
    // llvmpipe has no sparse textures: the page size query answers for it.
    struct PageSize
    {
        static void Query(GLenum, GLenum, GLenum pname, GLsizei, GLint* out)
        {
            *out = pname == GL_VIRTUAL_PAGE_SIZE_X_EXT || pname == GL_VIRTUAL_PAGE_SIZE_Y_EXT ? 256 : 0;
        }
    };
    // The entry points are plain function pointers, so the replacement has to be a static function
    // with no captured state. It reports pages of 256 x 256 and 0 for other queries.
    m_Api.gl.glGetInternalformativ = &PageSize::Query;
    ConsoleCapture capture;
    int pageWidth = 0, pageHeight = 0, levels = 0;
    // 1000 is not a multiple of 256 (3 * 256 = 768, 4 * 256 = 1024), so the creation is refused.
    // The page size is still handed back, which lets a caller pick a size that fits.
    EXPECT_FALSE(
        m_Api.CreateSparseTexture(GL_TEXTURE_2D, 1, kGfxFormatRGBA8_UNorm, 1000, 1000, pageWidth, pageHeight, levels));
    EXPECT_EQ(256, pageWidth);
    EXPECT_EQ(256, pageHeight);
    EXPECT_NE(std::string::npos,
              capture.Text().find("Sparse textures on OpenGL must be multiple of tile size. Tile size for this "
                                  "format is 256x256; trying to create texture of size 1000x1000"));
}

TEST_F(GLTexturesTest, TargetDetectionTellsExternalImagesFromPlainTextures)
{
    // Registered as another target of the 2D dimension, external images make the dimension
    // ask GL which target a name has.
    const_cast<GLTranslationTables&>(m_Api.GetTranslationTables()).RegisterTextureTarget(GL_TEXTURE_EXTERNAL_OES, 2);
    const uint32_t plain = m_Api.CreateTexture(GL_TEXTURE_2D, kGfxFormatRGBA8_UNorm, 1, 1, 4, 4, 1);
    GLuint external = 0;
    m_Api.gl.glGenTextures(1, &external);
    // A generated name gets its target from its first bind and keeps it from then on. This bind
    // goes straight to GL, since it sets up the texture whose target is to be found out.
    m_Api.gl.glBindTexture(GL_TEXTURE_EXTERNAL_OES, external);
    // Bound through the API object on unit 0, so the query at the end can show that trying out
    // targets put this binding back.
    m_Api.BindTextureToUnit(0, plain, GL_TEXTURE_2D);
    EXPECT_EQ(GLenum(GL_TEXTURE_2D), m_Api.GetTextureTarget(2, plain));
    EXPECT_EQ(GLenum(GL_TEXTURE_EXTERNAL_OES), m_Api.GetTextureTarget(2, external));
    // Two targets now share dimension 2, and the method settled on for telling them apart is to
    // try binding the name.
    EXPECT_EQ(TextureFormatsGLES::kMethodBind, m_Api.GetTextureFormats().detectionMethod[2]);
    // A dimension of one target answers at once.
    EXPECT_EQ(GLenum(GL_TEXTURE_CUBE_MAP), m_Api.GetTextureTarget(4, plain));
    GLint bound = 0;
    m_Api.gl.glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    EXPECT_EQ(static_cast<GLint>(plain), bound);
    EXPECT_TRUE(m_Api.CheckErrors("target detection", __FILE__, __LINE__));
}

TEST_F(GLTexturesTest, CopiesRegionsBetweenTextures)
{
    ASSERT_NE(0u, GetGraphicsCaps().copyImageSupport);
    std::vector<uint8_t> bytes;
    // Unpacks the 0xRRGGBBAA values into bytes in red, green, blue, alpha order, which is how
    // RGBA8 lies in memory whatever the byte order of the machine.
    for (uint32_t texel : kQuad)
        for (int c = 0; c < 4; ++c)
            bytes.push_back(static_cast<uint8_t>(Channel(texel, c)));
    const uint32_t source = NewTexture2D(Desc(kGfxFormatRGBA8_UNorm, 2, 2, bytes.data(), bytes.size()));
    const uint32_t destination = m_Api.CreateTexture(GL_TEXTURE_2D, kGfxFormatRGBA8_UNorm, 1, 1, 2, 2, 1);
    const uint8_t zero[16] = {};
    // New storage has undefined contents in GL, so the destination is cleared first. Without this
    // the three untouched texels could not be compared with 0.
    m_Api.UploadTextureImage(destination, GL_TEXTURE_2D, 0, kGfxFormatRGBA8_UNorm, 0, 2, 2, 1, sizeof(zero), zero);
    // Takes the source texel at (1, 0), index 1 in the quad, and places it at (0, 1). That is
    // index 1 * 2 + 0 = 2 of the destination, where the green texel is expected.
    m_Api.CopyTexture(source, GL_TEXTURE_2D, 0, 1, 0, 0, destination, GL_TEXTURE_2D, 0, 0, 1, 0, 1, 1, 1, 1, 1);
    ExpectTexels({0, 0, kQuad[1], 0}, Draw(destination, 2, 2));
}

TEST_F(GLTexturesTest, GeneratedMipsAverageTheLevelAbove)
{
    // Level 1 goes up empty; the generation fills it.
    const uint8_t texels[20] = {200, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255, 200, 0, 0, 255, 0, 0, 0, 0};
    // The 20 bytes are 16 for the 2 x 2 level followed by 4 for the 1 x 1 level, as levels are
    // packed one after another. Two of the four base texels have red at 200.
    const uint32_t name = NewTexture2D(Desc(kGfxFormatRGBA8_UNorm, 2, 2, texels, sizeof(texels), 2));
    EXPECT_EQ(2, m_Levels);
    m_Api.GenerateMipmaps(name, GL_TEXTURE_2D);
    // Red averages to (200 + 0 + 0 + 200) / 4 = 100, or 0x64, and alpha stays at 255. The
    // tolerance of 1 leaves room for the driver's rounding.
    ExpectTexels({0x640000FFu}, Draw(name, 1, 1, 1), 1);
}

// A texture of each family uploaded through the device's upload, drawn with the blitter and read
// back.
TEST_F(GLTexturesTest, EachFamilyDrawsWhatWasUploaded)
{
    std::vector<uint8_t> rgba8, bgra8, argb8;
    // Spells the same four colours in three channel orders, so the cases built on them can share
    // one expected result.
    for (uint32_t texel : kQuad)
    {
        const int r = Channel(texel, 0), g = Channel(texel, 1), b = Channel(texel, 2), a = Channel(texel, 3);
        for (int v : {r, g, b, a})
            rgba8.push_back(static_cast<uint8_t>(v));
        for (int v : {b, g, r, a})
            bgra8.push_back(static_cast<uint8_t>(v));
        for (int v : {a, r, g, b})
            argb8.push_back(static_cast<uint8_t>(v));
    }
    const uint8_t alpha[4] = {0x10, 0x20, 0x30, 0x40};
    // The quad again as fractions: 0.5 stands for 0x80 and 0.25 for 0x40. Neither is exact in 8
    // bits (0.5 * 255 = 127.5), hence a tolerance of 1 in the float cases.
    const float values[4][4] = {{1, 0, 0, 0.5f}, {0, 1, 0, 1}, {0, 0, 1, 0.25f}, {0.5f, 0.5f, 0.5f, 0.5f}};
    std::vector<uint16_t> halves;
    for (const auto& texel : values)
        for (float v : texel)
            halves.push_back(Half(v));
    const float depths[4] = {0.0f, 0.25f, 0.5f, 1.0f};
    // The same four depths as 16-bit integers: 0x4000 of 0xFFFF is about 0.25 and 0x8000 about
    // 0.5. Depth reads back in red, which is the one channel compared for these cases.
    const uint16_t depths16[4] = {0, 0x4000, 0x8000, 0xFFFF};
    const std::vector<uint32_t> depthTexels = {0x000000FFu, 0x400000FFu, 0x800000FFu, 0xFF0000FFu};
    // An ETC2 block of one colour: base (31, 8, 0) in 5 bits each, no deltas, table 0, every
    // texel at index 0 (+2).
    const uint8_t etc2[8] = {0xF8, 0x40, 0x00, 0x02, 0, 0, 0, 0};

    // One upload and what it should look like once drawn. madeIn is the format the record should
    // name afterwards; it differs from the format of the data when the texels are converted on the
    // way up.
    struct Case
    {
        const char* what;
        GfxFormat format;
        int side;
        const void* data;
        size_t size;
        GfxFormat madeIn;
        std::vector<uint32_t> expected;
        int tolerance;
        int channels; // compared from the first
    };
    // The ETC2 colour follows from its block: 5-bit values repeat their top bits to fill 8, so 31
    // becomes 255, 8 becomes 64 + 2 = 66 and 0 stays 0. Adding 2 gives 255 after clamping, 68 and
    // 2, which is 0xFF4402 with full alpha. The alpha 8 values have zero colour, so alpha must
    // arrive in the alpha channel alone.
    const Case cases[] = {
        {"RGBA8", kGfxFormatRGBA8_UNorm, 2, rgba8.data(), rgba8.size(), kGfxFormatRGBA8_UNorm, kQuad, 0, 4},
        // Blue first: the texels go up as they are and are read through the format's swizzle.
        {"BGRA8", kGfxFormatBGRA8_UNorm, 2, bgra8.data(), bgra8.size(), kGfxFormatBGRA8_UNorm, kQuad, 0, 4},
        // Alpha first: no device format, so converted to RGBA8 on the way up.
        {"ARGB8", kGfxFormatARGB8_UNorm, 2, argb8.data(), argb8.size(), kGfxFormatRGBA8_UNorm, kQuad, 0, 4},
        {"alpha 8", kGfxFormatA8_UNorm, 2, alpha, sizeof(alpha), kGfxFormatA8_UNorm, {0x10, 0x20, 0x30, 0x40}, 0, 4},
        {"half float", kGfxFormatRGBA16_SFloat, 2, halves.data(), halves.size() * 2, kGfxFormatRGBA16_SFloat, kQuad, 1,
         4},
        {"float", kGfxFormatRGBA32_SFloat, 2, values, sizeof(values), kGfxFormatRGBA32_SFloat, kQuad, 1, 4},
        {"32-bit float depth", kGfxFormatD32_SFloat, 2, depths, sizeof(depths), kGfxFormatD32_SFloat, depthTexels, 1,
         1},
        {"16-bit depth", kGfxFormatD16_UInt, 2, depths16, sizeof(depths16), kGfxFormatD16_UInt, depthTexels, 1, 1},
        {"ETC2", kGfxFormatRGB_ETC2_UNorm, 4, etc2, sizeof(etc2), kGfxFormatRGB_ETC2_UNorm,
         std::vector<uint32_t>(16, 0xFF4402FFu), 0, 4},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        GLTextureRecord& record = UploadRecord(Desc(c.format, c.side, c.side, c.data, c.size));
        EXPECT_EQ(1, m_Levels);
        // The record has to describe the texture as it was made, not the data as it came in: ARGB8
        // data leaves a record that says RGBA8.
        EXPECT_EQ(uint32_t(c.madeIn), record.format);
        EXPECT_EQ(m_Api.GetFormatDesc(c.madeIn).internalFormat, record.internalFormat);
        EXPECT_EQ(uint32_t(c.side), record.width);
        EXPECT_EQ(1u, record.depth);
        const std::vector<uint32_t> drawn = DrawWithBlitter(HandleOf(record), c.side, c.side);
        // Asserted before the loop because both vectors are indexed by the drawn size.
        ASSERT_EQ(c.expected.size(), drawn.size());
        for (size_t i = 0; i < drawn.size(); ++i)
        {
            for (int channel = 0; channel < c.channels; ++channel)
                EXPECT_NEAR(Channel(c.expected[i], channel), Channel(drawn[i], channel), c.tolerance)
                    << "texel " << i << " channel " << channel;
        }
    }
}

// An 8 x 8 image of four flat quadrants, compressed to ASTC 4x4 blocks, which then hold one
// colour each.
std::vector<uint8_t> CompressQuadrants(const std::vector<uint32_t>& colors)
{
    std::vector<uint8_t> texels;
    for (int y = 0; y < 8; ++y)
    {
        for (int x = 0; x < 8; ++x)
        {
            // Integer division picks the quadrant: the texel at x = 5, y = 2 gives 0 * 2 + 1 = 1,
            // the second colour. The quadrant edges fall on multiples of 4, the block size, so no
            // block mixes two colours.
            const uint32_t color = colors[(y / 4) * 2 + x / 4];
            for (int c = 0; c < 4; ++c)
                texels.push_back(static_cast<uint8_t>(Channel(color, c)));
        }
    }
    astcenc_config config;
    // Asks for the low dynamic range profile with blocks of 4 x 4 x 1. The fast preset is enough
    // because a block of one colour is easy to encode closely.
    EXPECT_EQ(ASTCENC_SUCCESS, astcenc_config_init(ASTCENC_PRF_LDR, 4, 4, 1, ASTCENC_PRE_FAST, 0, &config));
    astcenc_context* context = nullptr;
    // The context is allocated for one thread, which is why the compression below runs as thread
    // 0.
    EXPECT_EQ(ASTCENC_SUCCESS, astcenc_context_alloc(&config, 1, &context));
    // The codec takes one pointer per depth slice, and a 2D image has a single slice.
    void* slices[1] = {texels.data()};
    astcenc_image image = {8, 8, 1, ASTCENC_TYPE_U8, slices};
    const astcenc_swizzle swizzle = {ASTCENC_SWZ_R, ASTCENC_SWZ_G, ASTCENC_SWZ_B, ASTCENC_SWZ_A};
    // An 8 x 8 image has 2 x 2 blocks, and an ASTC block takes 16 bytes whatever its footprint.
    std::vector<uint8_t> blocks(4 * 16);
    EXPECT_EQ(ASTCENC_SUCCESS, astcenc_compress_image(context, &image, &swizzle, blocks.data(), blocks.size(), 0));
    astcenc_context_free(context);
    return blocks;
}

// The uncompressed counterpart of CompressQuadrants. It uses the same index formula, so both
// describe the same image and stay comparable texel by texel.
std::vector<uint32_t> QuadrantTexels(const std::vector<uint32_t>& colors)
{
    std::vector<uint32_t> texels;
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            texels.push_back(colors[(y / 4) * 2 + x / 4]);
    return texels;
}

TEST_F(GLTexturesTest, ASTCDrawsWhatWasCompressed)
{
    const std::vector<uint8_t> blocks = CompressQuadrants(kQuad);
    ConsoleCapture capture;
    GLTextureRecord& record = UploadRecord(Desc(kGfxFormatRGBA_ASTC4X4_UNorm, 8, 8, blocks.data(), blocks.size()));
    // Mesa samples ASTC itself, or the texture goes up decoded.
    const bool native = (GetGraphicsCaps().formatUsageBits[kGfxFormatRGBA_ASTC4X4_UNorm] & kGfxFormatUsageSample) != 0;
    // Whether the context samples ASTC decides which format the record names. The picture below
    // must be the same on both routes, so that check doesn't depend on it; its tolerance of 2
    // allows for the lossy coding.
    EXPECT_EQ(uint32_t(native ? kGfxFormatRGBA_ASTC4X4_UNorm : kGfxFormatRGBA8_UNorm), record.format);
    ExpectTexels(QuadrantTexels(kQuad), DrawWithBlitter(HandleOf(record), 8, 8), 2);
}

// Runs the texture tests with an extra command line option in force. SetUp replaces the parent's
// version and doesn't call it, since that would start a context before the option exists.
class GLTexturesClampedTest : public GLTexturesTest
{
protected:
    void SetUp() override
    {
        // Made before Start, because the option has to be there when the context and its
        // capabilities are set up.
        m_CommandLine = new ScopedGLCommandLine({"-force-clamped"});
        Start(EAGLContext::kAPIOpenGLES3, kGLLevelES30);
    }
    void TearDown() override
    {
        // The reverse of SetUp: the context goes first and the command line object after it, so
        // the option holds for as long as the context exists. This order is why it is a plain
        // pointer and not a value member.
        GLTexturesTest::TearDown();
        delete m_CommandLine;
    }
    ScopedGLCommandLine* m_CommandLine = nullptr;
};

TEST_F(GLTexturesClampedTest, ASTCFallsBackToDecodedTexelsWithTheWarning)
{
    // With the option in force ASTC must not count as sampleable. Otherwise the upload would go up
    // compressed and the fallback would not be tested.
    ASSERT_EQ(0u, GetGraphicsCaps().formatUsageBits[kGfxFormatRGBA_ASTC4X4_UNorm] & kGfxFormatUsageSample);
    const std::vector<uint8_t> blocks = CompressQuadrants(kQuad);
    ConsoleCapture capture;
    GLTextureRecord& record = UploadRecord(Desc(kGfxFormatRGBA_ASTC4X4_UNorm, 8, 8, blocks.data(), blocks.size()));
    EXPECT_EQ(uint32_t(kGfxFormatRGBA8_UNorm), record.format);
    EXPECT_EQ(uint32_t(GL_RGBA8), record.internalFormat);
    EXPECT_NE(
        std::string::npos,
        capture.Text().find("WARNING: RGBA Compressed ASTC4X4 UNorm format is not supported, decompressing texture\n"));
    ExpectTexels(QuadrantTexels(kQuad), DrawWithBlitter(HandleOf(record), 8, 8), 2);
}

TEST_F(GLTexturesTest, FormatsWithoutADecoderAreReportedOnceAndUploadedInTheFallbackColour)
{
    // No ATC on Mesa and no software decoder for it: every level of the texture gets the
    // fallback colour in the fallback format, and the error is logged once per format.
    const bool hadSet = GetLogMessageOnceSetHolder().IsCreated();
    // "Once per format" needs the set of messages already logged. The test creates it if nobody
    // has, and destroys it at the end only in that case, so a set owned by someone else is left
    // alone.
    if (!hadSet)
        GetLogMessageOnceSetHolder().Create();
    // Three levels of 8-byte blocks, each covering 4 x 4 texels: 4 blocks for 8 x 8, then one
    // block each for 4 x 4 and 2 x 2, or 32 + 8 + 8 = 48 bytes. The contents don't matter, as
    // nothing decodes them.
    const std::vector<uint8_t> blocks(48, 0xAB);
    ConsoleCapture capture;
    GLTextureRecord& record = UploadRecord(Desc(kGfxFormatRGB_ATC_UNorm, 8, 8, blocks.data(), blocks.size(), 3));
    EXPECT_EQ(uint32_t(kGfxFormatRGBA8_UNorm), record.format);
    EXPECT_EQ(3, m_Levels);
    ExpectTexels(std::vector<uint32_t>(64, 0x8080FFFFu), DrawWithBlitter(HandleOf(record), 8, 8));
    // A second texture of the same format, with one level this time. It takes the same path, so a
    // second message would show up in the captured text.
    UploadRecord(Desc(kGfxFormatRGB_ATC_UNorm, 8, 8, blocks.data(), blocks.size()));
    const std::string text = capture.Text();
    const std::string message = "RGB Compressed ATC UNorm texture data cannot be decoded on this device; it is "
                                "uploaded in the fallback colour.";
    ASSERT_NE(std::string::npos, text.find(message)) << text;
    // The search starts one character after the first hit, so finding nothing means the message
    // occurs once.
    EXPECT_EQ(std::string::npos, text.find(message, text.find(message) + 1)) << "logged once";
    EXPECT_TRUE(m_Api.CheckErrors("fallback colour", __FILE__, __LINE__));
    if (!hadSet)
        GetLogMessageOnceSetHolder().Destroy();
}

// No PVRTC on Mesa either, but it has a software decoder: the upload takes the decoded texels
// in the fallback format, with the warning.
TEST_F(GLTexturesTest, PVRTCFallsBackToDecodedTexels)
{
    // At 4 bits per texel an 8 x 8 image takes 8 * 8 / 2 = 32 bytes. The formula below gives
    // varied bytes that are the same on each run.
    std::vector<uint8_t> blocks(32);
    for (size_t i = 0; i < blocks.size(); ++i)
        blocks[i] = static_cast<uint8_t>(i * 73 + 5);
    GfxFormat used = kGfxFormatNone;
    ConsoleCapture capture;
    const uint32_t name =
        NewTexture2D(Desc(kGfxFormatRGBA_PVRTC_4Bpp_UNorm, 8, 8, blocks.data(), blocks.size()), &used);
    EXPECT_EQ(kGfxFormatRGBA8_UNorm, used);
    EXPECT_NE(std::string::npos, capture.Text().find("decompressing texture"));
    std::vector<uint8_t> decoded(8 * 8 * 4);
    // The expected texels come from calling the decoder directly. The comparison therefore shows
    // that the upload passes decoded texels on unchanged, with no tolerance; it doesn't judge the
    // decoder itself.
    ASSERT_TRUE(
        DecodeCompressedImage(kTexFormatPVRTC_RGBA4, kTexFormatRGBA32, 8, 8, blocks.data(), 8, 8, decoded.data()));
    std::vector<uint32_t> expected;
    for (size_t i = 0; i < decoded.size(); i += 4)
        expected.push_back(uint32_t(decoded[i]) << 24 | uint32_t(decoded[i + 1]) << 16 | uint32_t(decoded[i + 2]) << 8 |
                           decoded[i + 3]);
    ExpectTexels(expected, Draw(name, 8, 8));
}

TEST_F(GLTexturesTest, CubeMapsAndArraysUploadEveryFace)
{
    // Six faces of 2 x 2 RGBA8 texels, 16 bytes apiece. The largest value is 5 * 40 + 3 = 203, so
    // nothing wraps in a byte.
    std::vector<uint8_t> faces;
    for (int face = 0; face < 6; ++face)
        for (int texel = 0; texel < 4; ++texel)
            for (int c = 0; c < 4; ++c)
                faces.push_back(static_cast<uint8_t>(face * 40 + c));
    TextureUploadDesc desc = Desc(kGfxFormatRGBA8_UNorm, 2, 2, faces.data(), faces.size());
    desc.dimension = 4;
    const uint32_t cube = m_Api.GenTextureName();
    GLCallRecorder recorder(m_Api);
    EXPECT_EQ(1, UploadTextureLevels(m_Api, cube, GL_TEXTURE_CUBE_MAP, desc));
    const std::vector<GLRecordedCall> uploads = recorder.Of("glTexSubImage2D");
    ASSERT_EQ(6u, uploads.size());
    for (int face = 0; face < 6; ++face)
    {
        // GL numbers the six face targets consecutively from positive X, so the face index can be
        // added to the first. Argument 8 of glTexSubImage2D is the pixel pointer: face 2 must
        // point 32 bytes into the caller's data, which also shows the texels aren't copied first.
        EXPECT_EQ(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face, uploads[face].args[0]);
        EXPECT_EQ(reinterpret_cast<intptr_t>(faces.data() + face * 16), uploads[face].args[8]);
    }
    recorder.Clear();
    // The descriptor is used again as an array of three layers over the same bytes. A layer needs
    // 16 bytes but they are set 20 apart, so layer 2 starts at byte 40 and the 60 bytes cover all
    // three.
    desc.dimension = 5;
    desc.depth = 3;
    desc.bytesPerSlice = 20; // slices padded apart
    desc.dataSize = 60;
    EXPECT_EQ(1, UploadTextureLevels(m_Api, m_Api.GenTextureName(), GL_TEXTURE_2D_ARRAY, desc));
    const std::vector<GLRecordedCall> layers = recorder.Of("glTexSubImage3D");
    ASSERT_EQ(3u, layers.size());
    for (int layer = 0; layer < 3; ++layer)
    {
        // For glTexSubImage3D argument 4 is the z offset, here the layer, and argument 10 is the
        // pixel pointer.
        EXPECT_EQ(layer, layers[layer].args[4]);
        EXPECT_EQ(reinterpret_cast<intptr_t>(faces.data() + layer * 20), layers[layer].args[10]);
    }
    EXPECT_TRUE(m_Api.CheckErrors("cube and array", __FILE__, __LINE__));
}

TEST(TextureUploadChecks, BadArgumentsAreRefused)
{
    // The check needs a descriptor and the limits alone, so the limits are set by hand. Making the
    // 2D and cube map sizes differ shows which one a case was held against.
    GraphicsCaps caps;
    caps.maxTextureSize = 2048;
    caps.maxCubeMapSize = 1024;
    caps.maxTextureArrayLayers = 256;
    const std::vector<uint8_t> data(64 * 64 * 4 * 2);
    const auto desc = [&data](GfxFormat format, int dimension, int w, int h, int d, int mips, size_t size)
    {
        TextureUploadDesc result;
        result.format = format;
        result.dimension = dimension;
        result.width = w;
        result.height = h;
        result.depth = d;
        result.mipCount = mips;
        result.data = data.data();
        result.dataSize = size;
        return result;
    };
    // A 64 x 64 chain down to 1 x 1 has seven levels. Their sizes add up to 21844 bytes, and the
    // first two cases sit on that limit and one byte under it.
    const size_t chain64 = ComputeUploadSliceSize(kGfxFormatRGBA8_UNorm, 2, 64, 64, 1, 7);
    EXPECT_EQ(64u * 64 * 4 + 32 * 32 * 4 + 16 * 16 * 4 + 8 * 8 * 4 + 4 * 4 * 4 + 2 * 2 * 4 + 4, chain64);
    // Cases come in pairs around a limit where they can. A 3D texture halves its depth too, so 4 x
    // 4 x 4 needs 256 + 32 + 4 bytes; a 2 x 2 cube map needs 6 * 16; and a 1 x 1 ETC2 image still
    // needs a whole block of 16.
    const struct
    {
        TextureUploadDesc desc;
        bool accepted;
        const char* message;
    } cases[] = {
        {desc(kGfxFormatRGBA8_UNorm, 2, 64, 64, 1, 7, chain64), true, ""},
        {desc(kGfxFormatRGBA8_UNorm, 2, 64, 64, 1, 7, chain64 - 1), false, "bytes of data for RGBA8 UNorm levels"},
        {desc(kGfxFormatNone, 2, 4, 4, 1, 1, 64), false, "unknown graphics format 0"},
        {desc(static_cast<GfxFormat>(146), 2, 4, 4, 1, 1, 64), false, "unknown graphics format 146"},
        {desc(kGfxFormatRGBA8_UNorm, 9, 4, 4, 1, 1, 64), false, "unknown texture dimension 9"},
        {desc(kGfxFormatRGBA8_UNorm, 2, 4096, 4, 1, 1, 64), false, "beyond the limits (2048 x 2048 x 1)"},
        {desc(kGfxFormatRGBA8_UNorm, 2, 0, 4, 1, 1, 64), false, "beyond the limits"},
        {desc(kGfxFormatRGBA8_UNorm, 4, 2048, 2048, 1, 1, 64), false, "beyond the limits (1024 x 1024 x 1)"},
        {desc(kGfxFormatRGBA8_UNorm, 4, 4, 8, 1, 1, 64), false, "not square"},
        {desc(kGfxFormatRGBA8_UNorm, 5, 4, 4, 257, 1, 64), false, "beyond the limits (2048 x 2048 x 256)"},
        {desc(kGfxFormatRGBA8_UNorm, 2, 4, 4, 1, 4, 84), false, "4 mip levels for a 4 x 4 x 1 texture (at most 3)"},
        {desc(kGfxFormatRGBA8_UNorm, 2, 4, 4, 1, 0, 84), false, "0 mip levels"},
        {desc(kGfxFormatRGBA8_UNorm, 3, 4, 4, 4, 3, 256 + 32 + 4), true, ""},
        {desc(kGfxFormatRGBA8_UNorm, 3, 4, 4, 4, 3, 256 + 32 + 3), false, "bytes of data"},
        {desc(kGfxFormatRGBA8_UNorm, 4, 2, 2, 1, 1, 6 * 16 - 1), false, "bytes of data"},
        {desc(kGfxFormatRGBA_ETC2_UNorm, 2, 1, 1, 1, 1, 16), true, ""},
        {desc(kGfxFormatRGBA_ETC2_UNorm, 2, 1, 1, 1, 1, 15), false, "bytes of data"},
    };
    for (const auto& c : cases)
    {
        // A new capture per case keeps one case's message from satisfying the next. Accepted cases
        // have an empty message, which is found in any text, so they also require that nothing was
        // logged.
        ConsoleCapture capture;
        EXPECT_EQ(c.accepted, CheckTextureUpload(c.desc, caps)) << c.message;
        EXPECT_NE(std::string::npos, capture.Text().find(c.message)) << capture.Text();
        if (c.accepted)
        {
            EXPECT_EQ("", capture.Text());
        }
    }
    // Faces set closer together than their levels need, and strides that wrap.
    TextureUploadDesc padded = desc(kGfxFormatRGBA8_UNorm, 4, 2, 2, 1, 1, 6 * 16);
    // A 2 x 2 RGBA8 face takes 16 bytes, so faces 15 apart would overlap.
    padded.bytesPerSlice = 15;
    EXPECT_FALSE(CheckTextureUpload(padded, caps));
    // Half the largest size_t exceeds the type once multiplied by the faces. The check has to
    // refuse it instead of comparing the small number that the wrapped product leaves.
    padded.bytesPerSlice = static_cast<size_t>(-1) / 2;
    EXPECT_FALSE(CheckTextureUpload(padded, caps));
    // No data: storage only, whatever the size given.
    TextureUploadDesc storage = desc(kGfxFormatRGBA8_UNorm, 2, 64, 64, 1, 7, 0);
    // The same descriptor with real data and a size of 0 would be too short; the null pointer is
    // what turns it into a request for storage.
    storage.data = nullptr;
    EXPECT_TRUE(CheckTextureUpload(storage, caps));
}

TEST_F(GLTexturesTest, TexelsOfAnotherSizeThanGLReadsAreNotHandedOver)
{
    // 24-bit depth texels are 3 bytes; GL reads the row's unsigned ints of 4.
    ASSERT_EQ(GLenum(GL_UNSIGNED_INT), m_Api.GetFormatDesc(kGfxFormatD24_UInt).type);
    // 4 * 4 texels of 3 bytes make 48, while GL would read 4 * 4 * 4 = 64 and run past the end.
    // The upload therefore makes the storage, skips the texels, and still reports one level.
    const std::vector<uint8_t> depths(4 * 4 * 3, 0x80);
    ConsoleCapture capture;
    GLCallRecorder recorder(m_Api);
    const uint32_t name = m_Api.GenTextureName();
    EXPECT_EQ(1, UploadTextureLevels(m_Api, name, GL_TEXTURE_2D,
                                     Desc(kGfxFormatD24_UInt, 4, 4, depths.data(), depths.size())));
    EXPECT_EQ(1, recorder.Count("glTexStorage2D"));
    EXPECT_EQ(0, recorder.Count("glTexSubImage2D"));
    EXPECT_NE(
        std::string::npos,
        capture.Text().find("D24 UInt texels of 3 bytes are not what GL reads (4 bytes); the texture is left empty."));
}

TEST_F(GLTexturesTest, ARefusedUploadMakesNoGLCall)
{
    // One byte short of the 4 * 4 * 4 = 64 that the image needs.
    const std::vector<uint8_t> data(63);
    ConsoleCapture capture;
    GLCallRecorder recorder(m_Api);
    const uint32_t name = m_Api.GenTextureName();
    // Making the name may itself have been recorded, so the list is emptied to leave just the
    // calls of the upload.
    recorder.Clear();
    EXPECT_EQ(0, UploadTextureLevels(m_Api, name, GL_TEXTURE_2D, Desc(kGfxFormatRGBA8_UNorm, 4, 4, data.data(), 63)));
    EXPECT_TRUE(recorder.Calls().empty());
    EXPECT_NE(std::string::npos, capture.Text().find("63 bytes of data for RGBA8 UNorm levels that need 64"));
}

TEST_F(GLTexturesTest, ES2ContextsUseTheOlderSpellings)
{
    // SetUp has already started an ES 3.0 context, which must be taken down before one of another
    // level starts. The framework calls TearDown again after the test, for the new context.
    TearDown();
    Start(EAGLContext::kAPIOpenGLES2, kGLLevelES20);
    // A fatal failure in Start returns from Start alone, so the test has to stop itself here.
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(GLenum(GL_ETC1_RGB8_OES), m_Api.GetFormatDesc(kGfxFormatRGB_ETC_UNorm).internalFormat);
    EXPECT_EQ(GLenum(GL_HALF_FLOAT_OES), m_Api.GetFormatDesc(kGfxFormatRGBA16_SFloat).type);
    // A per-level image names its external format as the internal one.
    GLCallRecorder recorder(m_Api);
    const uint8_t texels[16] = {};
    const uint32_t name = m_Api.GenTextureName();
    UploadTextureLevels(m_Api, name, GL_TEXTURE_2D, Desc(kGfxFormatRGBA8_UNorm, 2, 2, texels, sizeof(texels)));
    const std::vector<GLRecordedCall> images = recorder.Of("glTexImage2D");
    ASSERT_FALSE(images.empty());
    // Argument 2 of glTexImage2D is the internal format. ES 2.0 wants it to equal the external
    // format, so it is GL_RGBA and not the sized GL_RGBA8 that storage calls take.
    EXPECT_EQ(GL_RGBA, images.back().args[2]);
    EXPECT_TRUE(m_Api.CheckErrors("ES 2.0", __FILE__, __LINE__));
}
// Every row the context can sample takes its GL triple: storage, a level of zeros and a mip
// generation raise no GL error.
TEST_F(GLTexturesTest, EverySampleableRowAllocatesAndUploads)
{
    // atLeast is a lower bound on the rows tried. Rows that can't be sampled are skipped, so
    // without it a context that reported none would pass with nothing tested.
    const struct
    {
        int api;
        GLContextLevel level;
        int atLeast;
    } contexts[] = {{EAGLContext::kAPIOpenGLES2, kGLLevelES20, 20}, {EAGLContext::kAPIOpenGLES3, kGLLevelES30, 80}};
    for (const auto& context : contexts)
    {
        // Ends the context from SetUp on the first round and the one from the previous round on
        // the second.
        TearDown();
        Start(context.api, context.level);
        ASSERT_FALSE(HasFatalFailure());
        const GraphicsCaps& caps = GetGraphicsCaps();
        int tried = 0;
        for (uint32_t code = 1; code < kGfxFormatCount; ++code)
        {
            const GfxFormat format = static_cast<GfxFormat>(code);
            if ((caps.formatUsageBits[format] & kGfxFormatUsageSample) == 0 ||
                m_Api.GetFormatDesc(format).internalFormat == 0)
                continue;
            SCOPED_TRACE(GetGfxFormatName(format).c_str());
            // Two blocks a side, so block formats get whole blocks: 12 x 12 for ASTC 6 x 6, and 2
            // x 2 for formats with one texel per block.
            const int side = static_cast<int>(GetGfxFormatDesc(format).blockWidth) * 2;
            const std::vector<uint8_t> zeros(ComputeUploadSliceSize(format, 2, side, side, 1, 1));
            uint32_t name = m_Api.GenTextureName();
            GfxFormat used = kGfxFormatNone;
            EXPECT_EQ(1, UploadTextureLevels(m_Api, name, GL_TEXTURE_2D,
                                             Desc(format, side, side, zeros.data(), zeros.size()), &used))
                << GetGfxFormatName(format).c_str();
            // If the upload had quietly fallen back to another format, the absence of GL errors
            // would say nothing about this row.
            EXPECT_EQ(format, used);
            // What detection reports sampleable the context takes, ES 2.0 included.
            EXPECT_TRUE(m_Api.CheckErrors(GetGfxFormatName(format).c_str(), __FILE__, __LINE__))
                << "at level " << context.level;
            // Deleted as the loop goes, so the textures of many rows don't pile up in one context.
            m_Api.DeleteTexture(name);
            ++tried;
        }
        EXPECT_GT(tried, context.atLeast) << "at level " << context.level;
    }
}

TEST_F(GLTexturesTest, TextureBuffersTakeTheFormatsInternalFormat)
{
    TearDown();
    Start(EAGLContext::kAPIOpenGLES3, kGLLevelES31);
    ASSERT_FALSE(HasFatalFailure());
    // Texture buffers aren't part of core ES 3.1, so the entry point may be null and is checked
    // before SetTextureBuffer relies on it.
    ASSERT_NE(nullptr, m_Api.gl.glTexBuffer);
    GLuint buffer = 0;
    m_Api.gl.glGenBuffers(1, &buffer);
    m_Api.gl.glBindBuffer(GL_TEXTURE_BUFFER, buffer);
    m_Api.gl.glBufferData(GL_TEXTURE_BUFFER, 64, nullptr, GL_STATIC_DRAW);
    GLCallRecorder recorder(m_Api);
    const uint32_t name = m_Api.GenTextureName();
    m_Api.SetTextureBuffer(name, kGfxFormatR32_SFloat, buffer);
    const std::vector<GLRecordedCall> calls = recorder.Of("glTexBuffer");
    ASSERT_EQ(1u, calls.size());
    // The arguments are the target, the internal format taken from the R32 float row, and the
    // buffer's own GL name.
    EXPECT_EQ(std::vector<int64_t>({GL_TEXTURE_BUFFER, GL_R32F, buffer}), calls[0].args);
    EXPECT_TRUE(m_Api.CheckErrors("texture buffer", __FILE__, __LINE__));
}

// Random ETC2 and EAC blocks (every mode shows up among them) decode on the CPU as Mesa decodes
// them; without the format the upload takes the decoded texels with the warning.
TEST_F(GLTexturesTest, ETCDecodingAgreesWithMesa)
{
    // A fixed seed gives the same blocks on each run, so a failure can be repeated. The generator
    // relies on unsigned arithmetic wrapping at 32 bits and hands out the top byte, since the low
    // bits of such a sequence repeat after few steps.
    uint32_t seed = 12345;
    const auto next = [&seed]()
    {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<uint8_t>(seed >> 24);
    };
    for (GfxFormat format : {kGfxFormatRGB_ETC2_UNorm, kGfxFormatRGB_A1_ETC2_UNorm, kGfxFormatRGBA_ETC2_UNorm,
                             kGfxFormatR_EAC_UNorm, kGfxFormatRG_EAC_UNorm})
    {
        const int side = 16;
        std::vector<uint8_t> blocks(ComputeGfxImageSize(side, side, format));
        for (uint8_t& byte : blocks)
            byte = next();
        GfxFormat used = kGfxFormatNone;
        const std::vector<uint32_t> native =
            Draw(NewTexture2D(Desc(format, side, side, blocks.data(), blocks.size()), &used), side, side);
        // The first picture must come from the GL driver's own decoding. Had the upload fallen
        // back, the comparison would set the CPU decoder against itself.
        ASSERT_EQ(format, used);
        std::vector<uint8_t> decoded(side * side * 4);
        ASSERT_TRUE(ConvertImage(format, blocks.data(), kGfxFormatRGBA8_UNorm, decoded.data(), 0, side, side, 1));
        std::vector<uint32_t> cpu;
        for (size_t i = 0; i < decoded.size(); i += 4)
            cpu.push_back(uint32_t(decoded[i]) << 24 | uint32_t(decoded[i + 1]) << 16 | uint32_t(decoded[i + 2]) << 8 |
                          decoded[i + 3]);
        SCOPED_TRACE(GetGfxFormatName(format).c_str());
        // The CPU and the driver may round differently by one when they bring the decoded values
        // to 8 bits.
        ExpectTexels(native, cpu, 1);

        // Clearing the usage bits makes the format look unsupported, so the same blocks now take
        // the decoding path. This has to follow the native upload above, which needs the bits set.
        GetGraphicsCaps().formatUsageBits[format] = 0;
        ConsoleCapture capture;
        ExpectTexels(native,
                     Draw(NewTexture2D(Desc(format, side, side, blocks.data(), blocks.size()), &used), side, side), 1);
        // The format used must be the fallback that the format's own description names, not just
        // something the context can sample.
        EXPECT_EQ(GetGfxFormatDesc(format).fallbackFormat, used);
        EXPECT_NE(std::string::npos, capture.Text().find("format is not supported, decompressing texture"));
    }
}

} // namespace

namespace
{
TEST_F(GLTexturesTest, TheDeviceUploadFillsTheRecord)
{
    // Each face holds a 2 x 2 level and a 1 x 1 level, five texels of 4 bytes, so six faces make
    // 120 bytes.
    std::vector<uint8_t> faces(6 * (2 * 2 + 1) * 4, 0x7F);
    TextureUploadDesc desc = Desc(kGfxFormatRGBA8_UNorm, 2, 2, faces.data(), faces.size(), 2);
    desc.dimension = 4;
    GLTextureRecord& cube = UploadRecord(desc);
    EXPECT_EQ(2, m_Levels);
    EXPECT_NE(0u, cube.name);
    EXPECT_EQ(uint32_t(GL_TEXTURE_CUBE_MAP), cube.target);
    // The record counts the faces of a cube map in its depth, though the descriptor's depth was
    // left at its default.
    EXPECT_EQ(6u, cube.depth);
    EXPECT_EQ(2u, cube.mipCount);
    EXPECT_EQ(uint32_t(GL_RGBA8), cube.internalFormat);

    // A refused upload leaves what the record held.
    ConsoleCapture console;
    // A copy taken before the refused upload, compared byte for byte afterwards. The upload works
    // on the same record, so changing even one field before the checks are done would show.
    const GLTextureRecord before = cube;
    desc.dataSize = faces.size() - 1;
    EXPECT_EQ(0, UploadTexture(m_Api, cube, desc));
    EXPECT_TRUE(console.Contains("Texture upload refused"));
    EXPECT_EQ(0, std::memcmp(&before, &cube, sizeof(before)));
    EXPECT_TRUE(m_Api.CheckErrors("device upload", __FILE__, __LINE__));
}

TEST_F(GLTexturesTest, RegionsGoUpInTheFormatTheTextureSamples)
{
    const std::vector<uint8_t> zero(4 * 4 * 4, 0);
    GLTextureRecord& record = UploadRecord(Desc(kGfxFormatRGBA8_UNorm, 4, 4, zero.data(), zero.size()));
    // An RGBA8 region as it is, and an alpha-first one converted to RGBA8 on the way.
    const uint8_t rgba[2 * 4] = {0xFF, 0, 0, 0xFF, 0, 0xFF, 0, 0xFF};
    const uint8_t argb[2 * 4] = {0xFF, 0, 0, 0xFF, 0x80, 0x40, 0x20, 0x10};
    GLCallRecorder recorder(m_Api);
    // Two texels wide at x = 1, y = 0, so texels 1 and 2 of the 4 x 4 image. The next call is one
    // texel wide and two high at x = 0, y = 2, so texels 8 and 12.
    EXPECT_TRUE(UploadTextureRegion2D(m_Api, record.name, kGfxFormatRGBA8_UNorm, rgba, sizeof(rgba), 0, 1, 0, 2, 1));
    EXPECT_TRUE(UploadTextureRegion2D(m_Api, record.name, kGfxFormatARGB8_UNorm, argb, sizeof(argb), 0, 0, 2, 1, 2));
    EXPECT_EQ(2, recorder.Count("glTexSubImage2D"));

    ConsoleCapture console;
    struct Refused
    {
        const char* what;
        GfxFormat format;
        size_t size;
        int x, width;
    };
    // Each entry spoils one argument of an otherwise good call, and each is expected to log one
    // message, which is the count of 4 checked after the loop.
    const Refused refused[] = {
        {"short data", kGfxFormatRGBA8_UNorm, sizeof(rgba) - 1, 0, 2},
        {"an empty region", kGfxFormatRGBA8_UNorm, sizeof(rgba), 0, 0},
        {"a negative place", kGfxFormatRGBA8_UNorm, sizeof(rgba), -1, 2},
        {"an unknown format", static_cast<GfxFormat>(500), sizeof(rgba), 0, 2},
    };
    for (const Refused& r : refused)
        EXPECT_FALSE(UploadTextureRegion2D(m_Api, record.name, r.format, rgba, r.size, 0, r.x, 0, r.width, 1))
            << r.what;
    EXPECT_EQ(4u, console.Size()) << console.Text();
    EXPECT_EQ(2, recorder.Count("glTexSubImage2D")) << "nothing more went to GL";

    std::vector<uint32_t> expected(16, 0);
    expected[1] = 0xFF0000FFu;
    expected[2] = 0x00FF00FFu;
    expected[8] = 0x0000FFFFu;
    // The bytes 0x80, 0x40, 0x20, 0x10 are alpha, red, green and blue in that order, so alpha
    // moves to the end once converted.
    expected[12] = 0x40201080u;
    ExpectTexels(expected, Draw(record.name, 4, 4));
}

// Starts at ES 2.0 directly, so its tests needn't tear down an ES 3.0 context first. Draw's
// shaders don't compile at this level, so tests here look at the recorded calls.
class GLTexturesES2Test : public GLTexturesTest
{
protected:
    void SetUp() override { Start(EAGLContext::kAPIOpenGLES2, kGLLevelES20); }
};

TEST_F(GLTexturesES2Test, ETC2WithoutContextSupportUploadsConvertedLevels)
{
    // The fallback is what is being tested, so the context must not sample ETC2 itself.
    ASSERT_EQ(0u, GetGraphicsCaps().formatUsageBits[kGfxFormatRGB_ETC2_UNorm] & kGfxFormatUsageSample);
    // Two levels of 8 x 8 and 4 x 4: four blocks and one, all alike.
    const uint8_t block[] = {0xF8, 0x40, 0x00, 0x02, 0, 0, 0, 0};
    std::vector<uint8_t> blocks(5 * sizeof(block));
    for (size_t at = 0; at < blocks.size(); at += sizeof(block))
        std::memcpy(blocks.data() + at, block, sizeof(block));
    ConsoleCapture capture;
    GLCallRecorder recorder(m_Api);
    GLTextureRecord& record = UploadRecord(Desc(kGfxFormatRGB_ETC2_UNorm, 8, 8, blocks.data(), blocks.size(), 2));
    EXPECT_EQ(2, m_Levels);
    EXPECT_TRUE(capture.Contains("WARNING: RGB Compressed ETC2 UNorm format is not supported, decompressing texture\n"))
        << capture.Text();
    // The test asks for a format other than ETC2 that isn't compressed, without fixing which, and
    // for no compressed image calls.
    EXPECT_NE(uint32_t(kGfxFormatRGB_ETC2_UNorm), record.format);
    EXPECT_FALSE(IsCompressedFormat(static_cast<GfxFormat>(record.format)));
    EXPECT_EQ(0, recorder.Count("glCompressedTexImage2D"));
    const std::vector<GLRecordedCall> levels = recorder.Of("glTexImage2D");
    ASSERT_EQ(2u, levels.size());
    // Argument 3 of glTexImage2D is the width. Both levels must go up decoded at their own size,
    // the larger first.
    EXPECT_EQ(8, levels[0].args[3]);
    EXPECT_EQ(4, levels[1].args[3]);
    EXPECT_TRUE(m_Api.CheckErrors("ETC2 on ES 2", __FILE__, __LINE__));
}
} // namespace

namespace
{
// Mesa has no sparse textures: the page size and commitment entry points answer as a driver
// with 4 x 4 pages and one sparse level would, and the rest (storage, uploads) is Mesa's.
struct ScriptedSparseDriver
{
    static void GetInternalformativ(GLenum, GLenum, GLenum pname, GLsizei, GLint* out)
    {
        *out = pname == GL_VIRTUAL_PAGE_SIZE_X_EXT || pname == GL_VIRTUAL_PAGE_SIZE_Y_EXT ? 4 : 0;
    }
    static void GetTexParameteriv(GLenum target, GLenum pname, GLint* out)
    {
        // The sparse level count is answered here because the real driver doesn't know the
        // parameter; other queries pass through to it.
        if (pname == GL_NUM_SPARSE_LEVELS_EXT)
            *out = 1;
        else
            s_Real(target, pname, out);
    }
    static void TexParameteri(GLenum target, GLenum pname, GLint value)
    {
        // The sparse flag is swallowed. A driver without the extension would raise a GL error for
        // it, and the error check at the end of the test would fail.
        if (pname != GL_TEXTURE_SPARSE_EXT)
            s_RealParameter(target, pname, value);
    }
    // Notes the level, position, size and commit flag, and makes no GL call. The target, z offset
    // and depth are left out, so tests compare lists of six numbers.
    static void PageCommitment(GLenum, GLint level, GLint x, GLint y, GLint, GLsizei width, GLsizei height, GLsizei,
                               GLboolean commit)
    {
        s_Commits.push_back({level, x, y, width, height, commit});
    }
    // Static because the entry points are plain functions with no object to hold state. Both
    // pointers must be set before the replacements are installed, since those call through them.
    static inline decltype(GLEntryPoints::glGetTexParameteriv) s_Real = nullptr;
    static inline decltype(GLEntryPoints::glTexParameteri) s_RealParameter = nullptr;
    static inline std::vector<std::vector<int>> s_Commits;
};

TEST_F(GLTexturesTest, SparseTexturesCommitAndFillTilesWhereTheDriverHasThem)
{
    // A number well clear of those UploadRecord hands out from 300. Listing it leaves the deletion
    // of its texture and record to TearDown.
    const TextureHandle texture = TextureHandle(350);
    m_Handles.push_back(texture);
    // Without sparse support: a 1 x 1 tile and no entry; updates change nothing.
    ASSERT_FALSE(GetGraphicsCaps().hasSparseTextures);
    SparseTextureInfo tile = CreateSparseTexture2D(m_Api, texture, 8, 8, kGfxFormatRGBA8_UNorm, 2);
    EXPECT_EQ(1, tile.tileWidth);
    EXPECT_EQ(1, tile.tileHeight);
    EXPECT_EQ(nullptr, FindSparseTexture(texture));
    ASSERT_NE(nullptr, FindGLTextureRecord(texture));
    UpdateSparseTile(m_Api, texture, 0, 0, 0, nullptr, 0);

    GetGraphicsCaps().hasSparseTextures = true;
    // The whole table is copied so that one assignment can put it back. The real pointers are
    // taken from the copy; read after the replacement, they would make the functions call
    // themselves without end.
    const GLEntryPoints real = m_Api.gl;
    ScriptedSparseDriver::s_Real = real.glGetTexParameteriv;
    ScriptedSparseDriver::s_RealParameter = real.glTexParameteri;
    ScriptedSparseDriver::s_Commits.clear();
    m_Api.gl.glGetInternalformativ = &ScriptedSparseDriver::GetInternalformativ;
    m_Api.gl.glGetTexParameteriv = &ScriptedSparseDriver::GetTexParameteriv;
    m_Api.gl.glTexParameteri = &ScriptedSparseDriver::TexParameteri;
    m_Api.gl.glTexPageCommitment = &ScriptedSparseDriver::PageCommitment;

    // The same handle is created again, this time with sparse support reported, and now gets the
    // scripted page size as its tile and an entry of its own.
    tile = CreateSparseTexture2D(m_Api, texture, 8, 8, kGfxFormatRGBA8_UNorm, 2);
    EXPECT_EQ(4, tile.tileWidth);
    EXPECT_EQ(4, tile.tileHeight);
    const SparseTextureEntryGLES* entry = FindSparseTexture(texture);
    ASSERT_NE(nullptr, entry);
    EXPECT_EQ(1, entry->sparseLevels);
    // The mip tail (level 1 and below) is committed whole.
    ASSERT_EQ(1u, ScriptedSparseDriver::s_Commits.size());
    // Level 1 of an 8 x 8 texture is 4 x 4. With one sparse level it belongs to the tail, so
    // creation commits it from (0, 0) at full size.
    EXPECT_EQ((std::vector<int>{1, 0, 0, 4, 4, 1}), ScriptedSparseDriver::s_Commits[0]);

    // The upper right tile of level 0, then level 1 (one 4 x 4 level, a tile of it).
    std::vector<uint8_t> red(4 * 4 * 4), green(4 * 4 * 4);
    for (size_t i = 0; i < red.size(); i += 4)
    {
        red[i] = 0xFF, red[i + 3] = 0xFF;
        green[i + 1] = 0xFF, green[i + 3] = 0xFF;
    }
    UpdateSparseTile(m_Api, texture, 1, 1, 0, red.data(), red.size());
    UpdateSparseTile(m_Api, texture, 0, 0, 1, green.data(), green.size());
    ASSERT_EQ(2u, ScriptedSparseDriver::s_Commits.size()) << "tail levels are not committed by tile";
    // Tile positions count in tiles and GL counts in texels: tile (1, 1) with 4 x 4 pages starts
    // at (4, 4). The commit has to precede the upload, as texels written to an uncommitted page
    // are lost.
    EXPECT_EQ((std::vector<int>{0, 4, 4, 4, 4, 1}), ScriptedSparseDriver::s_Commits[1]);
    UpdateSparseTile(m_Api, texture, 1, 1, 0, nullptr, 0);
    ASSERT_EQ(3u, ScriptedSparseDriver::s_Commits.size());
    EXPECT_EQ((std::vector<int>{0, 4, 4, 4, 4, 0}), ScriptedSparseDriver::s_Commits[2]) << "no data releases the tile";
    {
        ConsoleCapture console;
        // Tile 2 would start at x = 8, past the edge of an 8-wide level, and the next call is one
        // byte short of the 64 a tile needs. Both are reported and neither reaches the driver.
        UpdateSparseTile(m_Api, texture, 2, 0, 0, red.data(), red.size());
        UpdateSparseTile(m_Api, texture, 0, 0, 0, red.data(), red.size() - 1);
        EXPECT_EQ(2u, console.Size()) << console.Text();
        EXPECT_EQ(3u, ScriptedSparseDriver::s_Commits.size());
    }
    // The real entry points and the capability go back before the pictures are drawn and the
    // fixture is torn down.
    m_Api.gl = real;
    GetGraphicsCaps().hasSparseTextures = false;

    const GLTextureRecord* record = FindGLTextureRecord(texture);
    ASSERT_NE(nullptr, record);
    // Index 63 is the top right texel, inside the tile that was filled. It is still red after the
    // release because the commitment call was just noted, so Mesa kept the storage. The other
    // tiles were not written, so they aren't compared.
    EXPECT_EQ(0xFF0000FFu, Draw(record->name, 8, 8)[7 * 8 + 7]);
    ExpectTexels(std::vector<uint32_t>(16, 0x00FF00FFu), Draw(record->name, 4, 4, 1));

    // Removes the sparse entry but not the texture, which TearDown still deletes through its
    // handle.
    DropSparseTexture(texture);
    EXPECT_EQ(nullptr, FindSparseTexture(texture));
    UpdateSparseTile(m_Api, texture, 0, 0, 0, red.data(), red.size());
    EXPECT_EQ(3u, ScriptedSparseDriver::s_Commits.size()) << "a dropped texture ignores updates";
    EXPECT_TRUE(m_Api.CheckErrors("sparse", __FILE__, __LINE__));
}
} // namespace
