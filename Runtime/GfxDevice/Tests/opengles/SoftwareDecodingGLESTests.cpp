/*
 * Compares the software decoder with the GL driver on random compressed blocks. For each format
 * and size the same bytes are uploaded as a compressed texture, drawn one texel per pixel and read
 * back, then decoded by DecodeCompressedImage and compared channel by channel. The program for
 * that draw is built on first use and shared by the draws of a test. Both images have their first
 * block row first, but their row lengths differ, so each is indexed with its own width.
 */
#include "Runtime/GfxDevice/TextureDecompression.h"
#include "Runtime/GfxDevice/Tests/opengles/GLTestSupport.h"

#include <cstdint>
#include <vector>

namespace
{
// ETC2 and EAC blocks go to Mesa, which samples them natively, and come back through a
// texelFetch draw into an RGBA8 framebuffer: what our software decoder must reproduce.
class SoftwareDecodingGLESTest : public GLContextTest
{
protected:
    void SetUp() override { InitAt(EAGLContext::kAPIOpenGLES3, kGLLevelES30); }
    void TearDown() override
    {
        // Zero when no draw was made. The program goes before the base teardown, while the
        // fixture's context is still set up.
        if (m_Program != 0)
            m_Api.gl.glDeleteProgram(m_Program);
        GLContextTest::TearDown();
    }

    // Builds a draw that needs no vertex buffer: ids 0, 1 and 2 give p = (0,0), (1,0), (0,1),
    // hence corners (-1,-1), (3,-1), (-1,3), one triangle covering the whole viewport. texelFetch
    // at the pixel's own coordinates avoids filtering and scaling.
    void MakeProgram()
    {
        m_Program = LinkProgram("#version 300 es\n"
                                "void main() {\n"
                                "  vec2 p = vec2(gl_VertexID & 1, gl_VertexID >> 1);\n"
                                "  gl_Position = vec4(p * 4.0 - 1.0, 0.0, 1.0);\n"
                                "}\n",
                                "#version 300 es\n"
                                "precision highp float;\n"
                                "uniform highp sampler2D tex;\n"
                                "out vec4 color;\n"
                                "void main() {\n"
                                "  color = texelFetch(tex, ivec2(gl_FragCoord.xy), 0);\n"
                                "}\n");
    }

    // The texels Mesa decodes from the blocks, RGBA8, top row (the first block row) first.
    std::vector<uint8_t> MesaTexels(GLenum internalFormat, const std::vector<uint8_t>& blocks, int width, int height)
    {
        const GLEntryPoints& gl = m_Api.gl;
        if (m_Program == 0)
            MakeProgram();
        GLuint texture = 0;
        gl.glGenTextures(1, &texture);
        gl.glActiveTexture(GL_TEXTURE0);
        gl.glBindTexture(GL_TEXTURE_2D, texture);
        // The default minifying filter wants mipmaps. With only level 0 uploaded the texture would
        // be incomplete, so nearest filtering is set.
        gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        gl.glCompressedTexImage2D(GL_TEXTURE_2D, 0, internalFormat, width, height, 0,
                                  static_cast<GLsizei>(blocks.size()), blocks.data());
        // Checked right after the upload, so a refused format or a wrong block size is not
        // mistaken for a decoding difference.
        EXPECT_EQ(GLenum(GL_NO_ERROR), gl.glGetError()) << "upload of " << internalFormat;

        const GLContextBoundName target = MakeFramebuffer(width, height);
        gl.glBindFramebuffer(GL_FRAMEBUFFER, target.name);
        gl.glViewport(0, 0, width, height);
        // Culling could drop the triangle, and blending would mix the texel with the framebuffer
        // by its alpha; the comparison needs the raw values.
        gl.glDisable(GL_CULL_FACE);
        gl.glDisable(GL_BLEND);
        gl.glUseProgram(m_Program);
        gl.glUniform1i(gl.glGetUniformLocation(m_Program, "tex"), 0);
        gl.glDrawArrays(GL_TRIANGLES, 0, 3);
        std::vector<uint8_t> texels(static_cast<size_t>(width) * height * 4);
        gl.glPixelStorei(GL_PACK_ALIGNMENT, 1);
        // Pixel (x, y) fetched texel (x, y), so row 0 read here is row 0 of the first block row
        // and no flip is needed.
        gl.glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
        gl.glBindFramebuffer(GL_FRAMEBUFFER, 0);
        // A copy, since target is const and the delete call wants a pointer to a name.
        GLuint framebuffer = target.name;
        gl.glDeleteFramebuffers(1, &framebuffer);
        gl.glDeleteTextures(1, &texture);
        EXPECT_EQ(GLenum(GL_NO_ERROR), gl.glGetError()) << "draw of " << internalFormat;
        return texels;
    }

    GLuint m_Program = 0;
};

TEST_F(SoftwareDecodingGLESTest, EtcFamilyAgreesWithMesa)
{
    const struct
    {
        TextureFormat format;
        GLenum internalFormat;
    } formats[] = {
        // ETC1 data is a subset of ETC2 RGB and takes the same decoder.
        {kTexFormatETC_RGB4, GL_COMPRESSED_RGB8_ETC2},
        {kTexFormatETC2_RGB, GL_COMPRESSED_RGB8_ETC2},
        {kTexFormatETC2_RGBA1, GL_COMPRESSED_RGB8_PUNCHTHROUGH_ALPHA1_ETC2},
        {kTexFormatETC2_RGBA8, GL_COMPRESSED_RGBA8_ETC2_EAC},
    };
    // Random blocks: among 64 of them every colour mode and both punch-through states appear.
    uint32_t seed = 2024;
    // A linear congruential generator with a fixed seed, so a failure repeats. It hands out the
    // top byte because the low bits of a generator modulo 2^32 have short periods. The state runs
    // on across formats and sizes, giving each image new blocks.
    const auto next = [&seed]()
    {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<uint8_t>(seed >> 24);
    };
    // 32 x 32 is 8 x 8 = 64 blocks. 10 x 6 takes 3 x 2 blocks, whose right and top ones are only
    // partly inside the image.
    const int sizes[][2] = {{32, 32}, {10, 6}};
    for (const auto& f : formats)
    {
        for (const auto& size : sizes)
        {
            const int width = size[0], height = size[1];
            SCOPED_TRACE(testing::Message() << "format " << f.format << " " << width << "x" << height);
            std::vector<uint8_t> blocks(ComputeTextureLevelSize(width, height, f.format));
            for (uint8_t& byte : blocks)
                byte = next();
            const std::vector<uint8_t> mesa = MesaTexels(f.internalFormat, blocks, width, height);
            // Ours into a destination padded to whole blocks.
            const int paddedWidth = (width + 3) / 4 * 4, paddedHeight = (height + 3) / 4 * 4;
            // For 10 x 6 the destination is 12 x 8. The 0xCD fill makes texels the decoder leaves
            // unwritten likely to show up as mismatches.
            std::vector<uint8_t> ours(static_cast<size_t>(paddedWidth) * paddedHeight * 4, 0xCD);
            ASSERT_TRUE(DecodeCompressedImage(f.format, kTexFormatRGBA32, width, height, blocks.data(), paddedWidth,
                                              paddedHeight, ours.data()));
            int mismatches = 0;
            for (int y = 0; y < height; ++y)
            {
                for (int x = 0; x < width; ++x)
                {
                    for (int c = 0; c < 4; ++c)
                    {
                        // The driver's rows are width texels long, ours paddedWidth: at 10 x 6,
                        // texel (0, 1) starts at byte 40 here and at byte 48 in ours.
                        const int expected = mesa[(static_cast<size_t>(y) * width + x) * 4 + c];
                        const int actual = ours[(static_cast<size_t>(y) * paddedWidth + x) * 4 + c];
                        // The count rises on mismatches only and keeps rising past 8, so the
                        // output stays short while the check below still reports the total.
                        if (expected != actual && ++mismatches <= 8)
                            ADD_FAILURE() << "texel " << x << "," << y << " channel " << c << ": Mesa " << expected
                                          << ", ours " << actual;
                    }
                }
            }
            EXPECT_EQ(0, mismatches);
        }
    }
}
} // namespace
