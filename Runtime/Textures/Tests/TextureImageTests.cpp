// Two-dimensional textures made, filled and applied through Texture2D, uploaded to the OpenGL ES
// device (Mesa, headless) and the Metal device (lavapipe) directly and through the threaded client, drawn as quads and
// compared with reference images: RGBA32, ETC2 and ASTC texels (decoded in software where the device is made to lack
// the formats), the scaled and padded copies of a non-power-of-two texture on a device without such sizes, the levels
// left out under the global mip limit, the levels and the fallback texel of a texture larger than the device takes,
// sRGB data under both colour spaces, and streamed textures drawn as their inline copies.

#include "Runtime/Core/Math/ColorUtility.h"
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/GfxDevice/GfxTextureParams.h"
#include "Runtime/Textures/Testing/TextureImageTestSupport.h"
#include "Runtime/Textures/Tests/StreamedTextureTestSupport.h"
#include "Runtime/Textures/Tests/TextureImagePatterns.h"
#include "Runtime/Textures/Texture2D.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace
{
using namespace texturepatterns;

class TextureImages : public TextureImageTest
{
protected:
    void SetUp() override { CreateDevice(); }
    void TearDown() override
    {
        DeleteKeptObjects();
        Texture::SetGlobalMipmapLimit(0, false);
        SetActiveColorSpace(m_ColorSpace);
        TextureImageTest::TearDown();
    }

    // A texture made from code, sized, with its texels (every level, largest first) written in
    // and the sampler settings stored (applied with the upload).
    Texture2D* Make(int width, int height, TextureFormat format, bool mips, const std::vector<uint8_t>& texels,
                    int filter = kTexFilterNearest, int wrap = kTexWrapClamp)
    {
        Texture2D* texture = Keep(CreateTexture2DObject(kInstantiateOrCreateFromCodeAwakeFromLoad, kMemTexture));
        EXPECT_NE(nullptr, texture);
        if (texture == nullptr)
            return nullptr;
        EXPECT_TRUE(texture->InitTexture(width, height, format, mips ? Texture2D::kMipmapMask : 0, 1));
        EXPECT_EQ(texels.size(), texture->GetRawImageDataSize()) << "the texels fill every level";
        if (uint8_t* pixels = texture->GetRawImageDataForWrite())
            std::memcpy(pixels, texels.data(), std::min(texels.size(), texture->GetRawImageDataSize()));
        GLTextureSettings& settings = texture->GetSettings();
        settings.m_FilterMode = filter;
        settings.m_WrapU = settings.m_WrapV = settings.m_WrapW = wrap;
        return texture;
    }
    // Made and uploaded as it is (no mips rebuilt).
    Texture2D* Upload(int width, int height, TextureFormat format, bool mips, const std::vector<uint8_t>& texels,
                      int filter = kTexFilterNearest)
    {
        Texture2D* texture = Make(width, height, format, mips, texels, filter);
        if (texture != nullptr)
            texture->Apply(false, false);
        return texture;
    }

    // Its colour on the left, its alpha on the right; point sampled above, bilinear below.
    void DrawFourViews(Texture2D& texture)
    {
        texture.SetFilterMode(kTexFilterNearest);
        DrawQuad(texture.GetTextureID(), TopLeftQuarter());
        DrawQuad(texture.GetTextureID(), TopRightQuarter(), true);
        texture.SetFilterMode(kTexFilterBilinear);
        DrawQuad(texture.GetTextureID(), BottomLeftQuarter());
        DrawQuad(texture.GetTextureID(), BottomRightQuarter(), true);
    }

    // The scaled copy of the texture (top left) and its padded copy (top right), the padded copy's
    // own part (bottom left), and the padded-only texture (bottom right), as the reference shows.
    void DrawScaledAndPaddedCopies(Texture2D& texture, Texture2D& paddedOnly)
    {
        BeginImageFrame();
        DrawQuad(texture.GetStoredTextureID(), TopLeftQuarter());
        DrawQuad(texture.GetTextureID(), TopRightQuarter());
        TexturedQuad own = BottomLeftQuarter();
        own.u1 = float(texture.GetDataWidth()) / float(texture.GetGPUWidth());
        own.v1 = float(texture.GetDataHeight()) / float(texture.GetGPUHeight());
        DrawQuad(texture.GetTextureID(), own);
        DrawQuad(paddedOnly.GetTextureID(), BottomRightQuarter());
        EndAndCompare(TextureReferenceImage("texture-npot-padded"));
    }

    const int m_ColorSpace = GetActiveColorSpace();
};
VIREL_GFX_DEVICE_MODES(TextureImages);

TEST_P(TextureImages, AnRGBA32TextureDrawsItsTexels)
{
    ASSERT_FALSE(HasFatalFailure());
    Texture2D* texture = Upload(8, 8, kTexFormatRGBA32, false, Ramp(8, 8));
    ASSERT_NE(nullptr, texture);
    EXPECT_TRUE(texture->IsUploaded());
    BeginImageFrame();
    DrawFourViews(*texture);
    EndAndCompare(TextureReferenceImage("texture-rgba32"));
}

// Each compressed texture draws the same pixels whether the device samples its format or the
// upload decodes it in software.
TEST_P(TextureImages, CompressedTexturesDrawTheSameDecodedNativelyOrInSoftware)
{
    ASSERT_FALSE(HasFatalFailure());
    struct Case
    {
        const char* image;
        TextureFormat format;
        int width, height;
        std::vector<uint8_t> data;
    };
    const Case cases[] = {
        {"texture-etc2-rgb", kTexFormatETC2_RGB, 16, 16, Etc2Colours(16, 16)},
        {"texture-etc2-rgba8", kTexFormatETC2_RGBA8, 16, 16, Etc2ColoursWithAlpha(16, 16)},
        {"texture-astc-rgba-4x4", kTexFormatASTC_RGBA_4x4, 16, 16, CompressAstc(Disc(16, 16), 16, 16, 4, 4)},
        {"texture-astc-rgb-6x6", kTexFormatASTC_RGB_6x6, 12, 12, CompressAstc(Disc(12, 12, true), 12, 12, 6, 6)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.image);
        const bool native = SamplesNatively(c.format);
        for (bool software : {false, true})
        {
            SCOPED_TRACE(software ? "decoded in software" : native ? "sampled by the device" : "decoded (no native)");
            ConsoleCapture console;
            if (software)
                DecodeInSoftware(c.format);
            Texture2D* texture = Upload(c.width, c.height, c.format, false, c.data);
            ASSERT_NE(nullptr, texture);
            BeginImageFrame();
            DrawFourViews(*texture);
            EndAndCompare(TextureReferenceImage(c.image), software);
            // The Metal device decodes what lavapipe cannot sample itself, without the upload's
            // message.
            if (!IsMetal())
            {
                EXPECT_EQ(software || !native, console.Contains("decompressing texture")) << console.Text();
            }
        }
    }
}

// On a device without non-power-of-two sizes a 12 x 10 texture goes up as a 16 x 16 scaled copy
// (the main id, top left) and a padded copy, its last column and row repeated (the id shaders
// bind, top right), whose own part holds the texels as they are (bottom left). With usage
// mode 6 only the padded copy goes up, to the main id (bottom right).
TEST_P(TextureImages, ANonPowerOfTwoTextureDrawsItsScaledAndPaddedCopies)
{
    ASSERT_FALSE(HasFatalFailure());
    GetGraphicsCaps().npotSupport = 0;
    Texture2D* texture = Upload(12, 10, kTexFormatRGBA32, false, Ramp(12, 10));
    Texture2D* paddedOnly = Make(12, 10, kTexFormatRGBA32, false, Ramp(12, 10));
    ASSERT_TRUE(texture != nullptr && paddedOnly != nullptr);
    paddedOnly->SetUsageMode(Texture2D::kUsageModePaddedOnly);
    paddedOnly->Apply(false, false);

    EXPECT_EQ(16, texture->GetGPUWidth());
    EXPECT_EQ(16, texture->GetGPUHeight());
    EXPECT_TRUE(texture->IsPaddedCopyUploaded());
    EXPECT_EQ(texture->GetSecondaryStoredTextureID(), texture->GetTextureID());
    EXPECT_FALSE(paddedOnly->IsPaddedCopyUploaded());
    EXPECT_EQ(paddedOnly->GetStoredTextureID(), paddedOnly->GetTextureID());

    DrawScaledAndPaddedCopies(*texture, *paddedOnly);
}

// A texture whose texels lie in a resource file draws as its inline copy does: as it is where the
// device takes its size, and as the scaled and padded copies (made on the way) where it does not.
TEST_P(TextureImages, AStreamedTextureDrawsAsItsInlineCopy)
{
    ASSERT_FALSE(HasFatalFailure());
    StreamedTextureFiles files;
    ASSERT_TRUE(files.Create());
    std::vector<uint8_t> bytes = Ramp(8, 8);
    const std::vector<uint8_t> npot = Ramp(12, 10);
    bytes.insert(bytes.end(), npot.begin(), npot.end());
    ASSERT_FALSE(files.folder.WriteFile("ramps.resource", bytes.data(), bytes.size()).empty());
    const auto streamed = [&](int width, int height, uint32_t offset, int usageMode)
    {
        StoredStreamedTexture stored;
        stored.width = width;
        stored.height = height;
        stored.usageMode = usageMode;
        stored.settings.m_FilterMode = kTexFilterNearest;
        stored.settings.m_WrapU = stored.settings.m_WrapV = stored.settings.m_WrapW = kTexWrapClamp;
        stored.stream.path = "ramps.resource";
        stored.stream.offset = offset;
        stored.stream.size = uint32_t(width * height * 4);
        Texture2D* texture = Keep(NewStreamedTexture(stored).release());
        EXPECT_NE(nullptr, texture->GetAsyncUploadRequest());
        texture->AwakeFromLoad(kDidLoadFromDisk);
        EXPECT_TRUE(texture->IsUploaded());
        EXPECT_EQ(nullptr, texture->GetTexturePixelData());
        return texture;
    };
    ConsoleCapture console;
    Texture2D* ramp = streamed(8, 8, 0, 0);
    BeginImageFrame();
    DrawFourViews(*ramp);
    EndAndCompare(TextureReferenceImage("texture-rgba32"));

    GetGraphicsCaps().npotSupport = 0;
    Texture2D* texture = streamed(12, 10, 256, 0);
    Texture2D* paddedOnly = streamed(12, 10, 256, Texture2D::kUsageModePaddedOnly);
    EXPECT_TRUE(texture->IsPaddedCopyUploaded());
    EXPECT_EQ(texture->GetSecondaryStoredTextureID(), texture->GetTextureID());
    EXPECT_EQ(16, paddedOnly->GetGPUWidth());
    DrawScaledAndPaddedCopies(*texture, *paddedOnly);
    EXPECT_EQ("", console.Text());
}

// The levels of a square texture with mips (or its one level), each a checker of one texel cells
// in a colour pair of its own, so that a drawn level shows which it is and at which size.
std::vector<uint8_t> LevelCheckers(int size, int levels)
{
    static const uint8_t pairs[][2][3] = {
        {{230, 40, 40}, {120, 20, 20}},   {{40, 200, 40}, {20, 100, 20}},   {{50, 80, 230}, {25, 40, 120}},
        {{230, 220, 40}, {120, 110, 20}}, {{200, 60, 220}, {100, 30, 110}}, {{40, 210, 220}, {20, 105, 110}},
        {{240, 240, 240}, {90, 90, 90}},
    };
    std::vector<uint8_t> texels;
    for (int level = 0; level < levels; ++level)
    {
        const int side = std::max(1, size >> level);
        const std::vector<uint8_t> checker = Checker(side, side, pairs[level % 7][0], pairs[level % 7][1]);
        texels.insert(texels.end(), checker.begin(), checker.end());
    }
    return texels;
}

// Uploads under a global mip limit of 2 leave out the top levels while the new top level stays
// above 7 texels on each side: a 64 x 64 texture starts at its level 2 (top right, 16 x 16 cells of
// level 2's blue), a 16 x 16 one at its level 1 (bottom left, 8 x 8 of level 1's green), and one
// without mips keeps its only level (bottom right). The texture uploaded before the limit keeps
// all its levels (top left: drawn at half its size, its level 1 of green one-texel cells).
TEST_P(TextureImages, UnderAGlobalMipLimitUploadsLeaveOutTheTopLevels)
{
    ASSERT_FALSE(HasFatalFailure());
    Texture2D* before = Upload(64, 64, kTexFormatRGBA32, true, LevelCheckers(64, 7));
    Texture::SetGlobalMipmapLimit(2, false);
    Texture2D* large = Upload(64, 64, kTexFormatRGBA32, true, LevelCheckers(64, 7));
    Texture2D* small = Upload(16, 16, kTexFormatRGBA32, true, LevelCheckers(16, 5));
    Texture2D* single = Upload(32, 32, kTexFormatRGBA32, false, LevelCheckers(32, 1));
    ASSERT_TRUE(before != nullptr && large != nullptr && small != nullptr && single != nullptr);
    BeginImageFrame();
    DrawQuad(before->GetTextureID(), TopLeftQuarter());
    DrawQuad(large->GetTextureID(), TopRightQuarter());
    DrawQuad(small->GetTextureID(), BottomLeftQuarter());
    DrawQuad(single->GetTextureID(), BottomRightQuarter());
    EndAndCompare(TextureReferenceImage("texture-mip-limit"));
}

// With the device taking at most 32 x 32, a 64 x 64 texture with mips goes up from its level 1
// (left: level 1's green checker), and one without mips, which fits on no level, as the 1 x 1
// fallback texel, opaque grey-blue (right).
TEST_P(TextureImages, ATextureLargerThanTheDeviceTakesDrawsTheLevelsThatFitOrTheFallbackTexel)
{
    ASSERT_FALSE(HasFatalFailure());
    GetGraphicsCaps().maxTextureSize = 32;
    Texture2D* withMips = Upload(64, 64, kTexFormatRGBA32, true, LevelCheckers(64, 7));
    Texture2D* withoutMips = Upload(64, 64, kTexFormatRGBA32, false, LevelCheckers(64, 1));
    ASSERT_TRUE(withMips != nullptr && withoutMips != nullptr);
    BeginImageFrame();
    DrawQuad(withMips->GetTextureID(), {-1.0f, -0.5f, 0.0f, 0.5f});
    DrawQuad(withoutMips->GetTextureID(), {0.0f, -0.5f, 1.0f, 0.5f});
    EndAndCompare(TextureReferenceImage("texture-too-large"));
}

// A grey ramp of sRGB-encoded data: under a linear colour space the device decodes it (darker,
// bottom left: RGBA32; bottom right: ETC2, natively and decoded in software); under gamma it is
// taken as it stands (top right), as linear data is (top left).
TEST_P(TextureImages, SRGBDataIsDecodedOnlyUnderALinearColourSpace)
{
    ASSERT_FALSE(HasFatalFailure());
    std::vector<uint8_t> ramp;
    for (int x = 0; x < 8; ++x)
        ramp.insert(ramp.end(), {uint8_t(x * 255 / 7), uint8_t(x * 255 / 7), uint8_t(x * 255 / 7), 255});
    // ETC blocks of the same ramp in halves: 4-bit greys 2, 6, 9 and 13.
    std::vector<uint8_t> blocks;
    const uint8_t greys[4][3] = {{2, 2, 2}, {6, 6, 6}, {9, 9, 9}, {13, 13, 13}};
    for (int i = 0; i < 2; ++i)
        PutBlock(blocks, EtcIndividualBlock(greys[2 * i], greys[2 * i + 1], 0, 0, false));
    for (bool software : {false, true})
    {
        SCOPED_TRACE(software ? "ETC2 decoded in software" : "ETC2 as the device takes it");
        if (software)
            DecodeInSoftware(kTexFormatETC2_RGB);
        SetActiveColorSpace(0);
        Texture2D* gamma = Make(8, 1, kTexFormatRGBA32, false, ramp);
        ASSERT_NE(nullptr, gamma);
        gamma->SetStoredColorSpaceNoDirty(1);
        gamma->Apply(false, false);
        SetActiveColorSpace(1);
        Texture2D* linearData = Upload(8, 1, kTexFormatRGBA32, false, ramp);
        Texture2D* encoded = Make(8, 1, kTexFormatRGBA32, false, ramp);
        Texture2D* encodedBlocks = Make(8, 4, kTexFormatETC2_RGB, false, blocks);
        ASSERT_TRUE(linearData != nullptr && encoded != nullptr && encodedBlocks != nullptr);
        for (Texture2D* texture : {encoded, encodedBlocks})
        {
            texture->SetStoredColorSpaceNoDirty(1);
            texture->Apply(false, false);
        }
        BeginImageFrame();
        DrawQuad(linearData->GetTextureID(), TopLeftQuarter());
        DrawQuad(gamma->GetTextureID(), TopRightQuarter());
        DrawQuad(encoded->GetTextureID(), BottomLeftQuarter());
        DrawQuad(encodedBlocks->GetTextureID(), BottomRightQuarter());
        EndAndCompare(TextureReferenceImage("texture-srgb"), software);
        DeleteKeptObjects();
    }
}
} // namespace
