#include "Runtime/GfxDevice/Tests/opengles/GLTestSupport.h"
#include "Runtime/GfxDevice/opengles/TextureFormatsGLES.h"

#include <string>

namespace
{
// The per-format flags that GLApi::Init leaves in the capabilities, held against what the Mesa
// context takes: every format flagged for sampling is a texture GL allocates without an error,
// every render-texture format flagged for rendering makes a complete framebuffer, and every one
// flagged for random write binds as an image.
class GLFormatSupportTest : public GLContextTest
{
protected:
    bool NoError(const char* what, int format)
    {
        const GLenum error = m_Api.gl.glGetError();
        EXPECT_EQ(GLenum(GL_NO_ERROR), error) << what << " of format " << format;
        return error == GL_NO_ERROR;
    }
    bool TextureAllocates(TextureFormat format)
    {
        uint32_t name =
            m_Api.CreateTexture(GL_TEXTURE_2D, GetGfxFormatForTextureFormat(format, false), 1, 1, 16, 16, 1);
        const bool allocated = name != 0 && NoError("a texture", format);
        m_Api.DeleteTexture(name);
        return allocated;
    }
    bool Renders(RenderTextureFormat format)
    {
        const GfxFormat graphics = GetGfxFormatForRenderTextureFormat(format, false);
        const GLEntryPoints& gl = m_Api.gl;
        GLuint framebuffer = 0;
        gl.glGenFramebuffers(1, &framebuffer);
        gl.glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        uint32_t texture = 0;
        uint32_t renderbuffer = 0;
        const bool depth = IsDepthFormat(graphics) || IsStencilFormat(graphics);
        texture = m_Api.CreateTexture(GL_TEXTURE_2D, graphics, 1, 1, 16, 16, 1);
        gl.glFramebufferTexture2D(GL_FRAMEBUFFER, depth ? GL_DEPTH_ATTACHMENT : GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D,
                                  texture, 0);
        if (depth)
        {
            // A depth target alone has no colour to draw or read.
            renderbuffer =
                m_Api.CreateRenderbuffer(0, GetGfxFormatForRenderTextureFormat(kRTFormatARGB32, false), 16, 16);
            gl.glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, renderbuffer);
        }
        const GLenum status = gl.glCheckFramebufferStatus(GL_FRAMEBUFFER);
        EXPECT_EQ(GLenum(GL_FRAMEBUFFER_COMPLETE), status) << "render-texture format " << format;
        gl.glBindFramebuffer(GL_FRAMEBUFFER, 0);
        gl.glDeleteFramebuffers(1, &framebuffer);
        m_Api.DeleteTexture(texture);
        m_Api.DeleteRenderbuffer(renderbuffer);
        return NoError("a render target", format) && status == GL_FRAMEBUFFER_COMPLETE;
    }
    bool BindsAsImage(RenderTextureFormat format)
    {
        const GfxFormat graphics = GetGfxFormatForRenderTextureFormat(format, false);
        uint32_t texture = m_Api.CreateTexture(GL_TEXTURE_2D, graphics, 1, 1, 16, 16, 1);
        m_Api.gl.glBindImageTexture(0, texture, 0, GL_FALSE, 0, GL_READ_WRITE,
                                    m_Api.GetFormatDesc(graphics).internalFormat);
        const bool bound = NoError("an image binding", format);
        m_Api.gl.glBindImageTexture(0, 0, 0, GL_FALSE, 0, GL_READ_WRITE, GL_RGBA8);
        m_Api.DeleteTexture(texture);
        return bound;
    }
};

TEST_F(GLFormatSupportTest, EveryFlaggedFormatIsOneTheContextTakes)
{
    struct Case
    {
        const char* what;
        int api;
        GLContextLevel level;
        bool randomWrite; // some render-texture formats can be written at random
    } cases[] = {
        {"ES 2.0", EAGLContext::kAPIOpenGLES2, kGLLevelES20, false},
        {"ES 3.0", EAGLContext::kAPIOpenGLES3, kGLLevelES30, false},
        {"ES 3.1", EAGLContext::kAPIOpenGLES3, kGLLevelES31, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        TearDown();
        InitAndReset(c.api, c.level);
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_EQ(c.level, m_Level);
        const GraphicsCaps& caps = GetGraphicsCaps();
        // What every level has: 8-bit colour textures and targets, and a depth target.
        for (TextureFormat format : {kTexFormatAlpha8, kTexFormatRGB24, kTexFormatRGBA32})
            EXPECT_TRUE(caps.supportsTextureFormat[format]) << "texture format " << format;
        EXPECT_TRUE(caps.supportsRenderTextureFormat[kRTFormatARGB32]);
        EXPECT_TRUE(caps.supportsRenderTextureFormat[kRTFormatDepth]);

        int textures = 0;
        for (int format = 0; format < GraphicsCaps::kTextureFormatCount; ++format)
        {
            if (!caps.supportsTextureFormat[format])
                continue;
            ++textures;
            EXPECT_TRUE(TextureAllocates(static_cast<TextureFormat>(format))) << "texture format " << format;
        }
        int targets = 0;
        int randomWrites = 0;
        for (int format = 0; format < GraphicsCaps::kRenderTextureFormatCount; ++format)
        {
            const RenderTextureFormat rt = static_cast<RenderTextureFormat>(format);
            // The default formats stand for what the device picks when it makes the surface.
            if (GetGfxFormatForRenderTextureFormat(rt, false) >= kGfxFormatDefaultColor)
                continue;
            if (caps.supportsRenderTextureFormat[format])
            {
                ++targets;
                EXPECT_TRUE(Renders(rt)) << "render-texture format " << format;
            }
            if (caps.supportsRenderTextureFormatAlt[format])
            {
                ++randomWrites;
                EXPECT_TRUE(c.randomWrite) << "render-texture format " << format << " flagged for random write";
                if (c.randomWrite)
                {
                    EXPECT_TRUE(BindsAsImage(rt)) << "render-texture format " << format;
                }
            }
        }
        EXPECT_EQ(c.randomWrite, randomWrites > 0) << randomWrites;
        // The flags keep none of the record's defaults once the device filled them: the ES 3
        // levels sample more formats than ES 2.
        RecordProperty(std::string(c.what) + " formats", std::to_string(textures) + " textures, " +
                                                             std::to_string(targets) + " targets, " +
                                                             std::to_string(randomWrites) + " random-write");
        EXPECT_GE(textures, c.level == kGLLevelES20 ? 5 : 20);
    }
}
} // namespace
