// Textures on the OpenGL ES device (Mesa, headless), directly and through the render thread:
// uploads (with the padded copy of a device without non-power-of-two support), sampler settings,
// debug names and read-backs are checked in GL itself. GL is read on the thread that owns the
// device, through a plugin event, once the render thread has caught up.
#include "Runtime/GfxDevice/Testing/opengles/GLTextureReadback.h"
#include "Runtime/Textures/Testing/TextureTestDevice.h"
#include "Runtime/Textures/Texture2D.h"

#include <cstring>
#include <string>
#include <vector>

namespace
{
class Texture2DGLESTest : public GfxDeviceGLESModesTest
{
protected:
    void SetUp() override
    {
        Create();
        if (HasFatalFailure())
            return;
    }
    // Everything recorded so far has run, then GL is read on the device's thread.
    GLTextureQuery Query(TextureHandle texture, std::vector<std::pair<int, int>> texels)
    {
        GLTextureQuery query;
        query.texture = texture.m_ID;
        query.texels = std::move(texels);
        Gfx().IssuePluginEventAndData(&ReadTextureOnDeviceThread, 0, &query, 0);
        Sync();
        return query;
    }
    static uint32_t Packed(const ColorRGBA32& c)
    {
        return uint32_t(c.GetR()) << 24 | uint32_t(c.GetG()) << 16 | uint32_t(c.GetB()) << 8 | c.GetA();
    }
};

TEST_P(Texture2DGLESTest, AnAppliedTextureHoldsItsTexelsSettingsAndNameOnTheDevice)
{
    TestTexturePtr texture = NewTestTexture();
    texture->SetName("Ball skin");
    ASSERT_TRUE(texture->InitTexture(4, 2, kTexFormatRGBA32, 0, 1));
    std::vector<ColorRGBA32> texels;
    for (int i = 0; i < 8; ++i)
        texels.push_back(ColorRGBA32(uint8_t(i * 30), uint8_t(255 - i * 30), uint8_t(i * 7), 255));
    texture->SetPixels32(0, texels.data(), 8);
    texture->SetFilterMode(0);
    texture->SetWrapMode(1);
    texture->Apply(false, false);
    const GLTextureQuery query = Query(texture->GetTextureID(), {{0, 0}, {3, 0}, {1, 1}});
    ASSERT_TRUE(query.found);
    EXPECT_EQ((std::vector<uint32_t>{Packed(texels[0]), Packed(texels[3]), Packed(texels[5])}), query.rgba);
    EXPECT_EQ(GL_NEAREST, query.magFilter);
    EXPECT_EQ(GL_CLAMP_TO_EDGE, query.wrapS);
    if (GetGraphicsCaps().hasDebugLabel)
    {
        EXPECT_EQ("Ball skin", query.label);
    }
    EXPECT_EQ(texture.get(), Texture::FindTextureByID(texture->GetTextureID()));

    // A changed setting reaches GL without another upload.
    texture->SetFilterMode(1);
    EXPECT_EQ(GL_LINEAR, Query(texture->GetTextureID(), {}).magFilter);
    texture.reset();
}

TEST_P(Texture2DGLESTest, WithoutNonPowerOfTwoSupportThePaddedCopyIsWhatShadersBind)
{
    GetGraphicsCaps().npotSupport = 0;
    TestTexturePtr texture = NewTestTexture();
    ASSERT_TRUE(texture->InitTexture(3, 2, kTexFormatRGBA32, 0, 1));
    std::vector<ColorRGBA32> texels;
    for (int i = 0; i < 6; ++i)
        texels.push_back(ColorRGBA32(uint8_t(40 * i), 10, 200, 255));
    texture->SetPixels32(0, texels.data(), 6);
    texture->Apply(false, false);
    ASSERT_TRUE(texture->IsPaddedCopyUploaded());
    EXPECT_EQ(texture->GetSecondaryStoredTextureID(), texture->GetTextureID());
    EXPECT_EQ(4, texture->GetGPUWidth());
    // The padded copy: the image in the corner, its last column and row repeated.
    const GLTextureQuery padded = Query(texture->GetTextureID(), {{0, 0}, {2, 0}, {3, 0}, {3, 1}});
    ASSERT_TRUE(padded.found);
    EXPECT_EQ((std::vector<uint32_t>{Packed(texels[0]), Packed(texels[2]), Packed(texels[2]), Packed(texels[5])}),
              padded.rgba);
    // The main id holds the scaled copy at the device size.
    const GLTextureQuery scaled = Query(texture->GetStoredTextureID(), {{0, 0}});
    ASSERT_TRUE(scaled.found);
    EXPECT_EQ(Packed(texels[0]) & 0x00FFFFFFu, scaled.rgba[0] & 0x00FFFFFFu);
    texture.reset();
}

TEST_P(Texture2DGLESTest, ReadPixelsCopiesTheClearedFrameIntoTheTexture)
{
    TestTexturePtr texture = NewTestTexture();
    ASSERT_TRUE(texture->InitTexture(8, 8, kTexFormatRGBA32, 0, 1));
    BeginClearedFrame();
    texture->ReadPixels(0, 0, 0, 4, 4, 2, 2, 0);
    Gfx().EndFrame();
    Sync();
    ColorRGBA32 inside, outside;
    ASSERT_TRUE(texture->GetPixels32(3, 3, 1, 1, 0, &inside, 0));
    ASSERT_TRUE(texture->GetPixels32(0, 0, 1, 1, 0, &outside, 0));
    EXPECT_NEAR(26, inside.GetR(), 1); // the tests' background (0.1, 0.1, 0.2)
    EXPECT_NEAR(51, inside.GetB(), 1);
    EXPECT_EQ(0xCD, outside.GetR()) << "outside the rectangle the texture keeps its pixels";
    texture.reset();
}

VIREL_GLES_DEVICE_MODES(Texture2DGLESTest);
} // namespace
