// Images a script loads into a texture (ImageConversion.LoadImage), drawn on the OpenGL ES and
// Metal devices directly and through the threaded client and compared with reference images: a PNG with alpha,
// a JPEG of colour bands and bytes that do not decode (the error image). Each is loaded readable
// and non-readable into a texture made as a script's new Texture2D(2, 2) makes one; both must
// draw the same, the non-readable one with no CPU copy left.
//
// The script's internal call lives in a later layer than the textures, so the load here passes
// LoadImageIntoTexture what that binding passes (LoadAsTheBindingDoes).

#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/GfxDevice/GfxTextureParams.h"
#include "Runtime/Textures/ImageConversion.h"
#include "Runtime/Textures/Testing/ImageFixtures.h"
#include "Runtime/Textures/Testing/TextureImageTestSupport.h"
#include "Runtime/Textures/Texture2D.h"
#include "Runtime/Textures/TexturePixelData.h"

#include <cstdint>
#include <string>
#include <vector>

namespace
{
constexpr int kSide = 16;

// Quarters red, green (top), blue, yellow (bottom), top row first. Alpha: opaque in the top half,
// a ramp from clear on the left to opaque on the right in the bottom half, and a clear 4 x 4 hole
// in the middle, so that colour, alpha, up and left all show in the drawing.
std::vector<uint8_t> QuartersWithAlpha()
{
    static const uint8_t colours[4][3] = {{230, 40, 40}, {40, 200, 60}, {50, 80, 230}, {240, 220, 40}};
    std::vector<uint8_t> pixels;
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x)
        {
            const uint8_t* colour = colours[(y >= kSide / 2 ? 2 : 0) + (x >= kSide / 2 ? 1 : 0)];
            const bool hole = x >= 6 && x < 10 && y >= 6 && y < 10;
            const uint8_t alpha = hole ? 0 : y < kSide / 2 ? 255 : uint8_t(x * 17);
            pixels.insert(pixels.end(), {colour[0], colour[1], colour[2], alpha});
        }
    return pixels;
}

// Four upright bands, red, green, blue and white, bright in the top half and half as bright in
// the bottom half, top row first.
std::vector<uint8_t> ColourBands()
{
    static const uint8_t bands[4][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
    std::vector<uint8_t> pixels;
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x)
        {
            const uint8_t* band = bands[x / (kSide / 4)];
            const int shift = y >= kSide / 2 ? 1 : 0;
            pixels.insert(pixels.end(),
                          {uint8_t(band[0] >> shift), uint8_t(band[1] >> shift), uint8_t(band[2] >> shift)});
        }
    return pixels;
}

// What the script binding passes the loader: the keep-compressed request of the texture's current
// format (its pixels' format, else the stored one, a texture without one counting as ARGB32).
bool LoadAsTheBindingDoes(Texture2D& texture, const std::vector<uint8_t>& bytes, bool markNonReadable)
{
    const TexturePixelData* pixels = texture.GetTexturePixelData();
    TextureFormat current = pixels != nullptr ? pixels->GetFormat() : texture.GetTextureFormat();
    if (static_cast<int>(current) == -1)
        current = kTexFormatARGB32;
    return LoadImageIntoTexture(texture, bytes.empty() ? nullptr : bytes.data(), bytes.size(),
                                GetKeepCompressedRequest(current), markNonReadable);
}

class TextureImageLoads : public TextureImageTest
{
protected:
    void SetUp() override { CreateDevice(); }

    // As a script's new Texture2D(2, 2): RGBA32 with mips, its data taken as sRGB.
    Texture2D* ScriptTexture()
    {
        Texture2D* texture = Keep(CreateTexture2DObject(kInstantiateOrCreateFromCodeAwakeFromLoad, kMemTexture));
        EXPECT_NE(nullptr, texture);
        if (texture == nullptr)
            return nullptr;
        EXPECT_TRUE(texture->InitTexture(2, 2, kTexFormatRGBA32, Texture2D::kMipmapMask, 1));
        texture->SetColorSpaceOfData(1);
        texture->SetName("Loaded");
        return texture;
    }
};
VIREL_GFX_DEVICE_MODES(TextureImageLoads);

// Readable above, non-readable below; colour on the left, alpha as grey on the right, point
// sampled. The loaded texture keeps a mip chain (the script's texture has mips) except the
// error image, which is made without.
TEST_P(TextureImageLoads, LoadedImagesDrawWhatTheFileHolds)
{
    ASSERT_FALSE(HasFatalFailure());
    std::vector<uint8_t> cutPng = imagefixtures::EncodePng8(kSide, kSide, true, QuartersWithAlpha());
    cutPng.resize(40);
    struct Case
    {
        const char* image;
        std::vector<uint8_t> bytes;
        TextureFormat format;
        int side;
        int mips;
    };
    const Case cases[] = {
        {"texture-loaded-png", imagefixtures::EncodePng8(kSide, kSide, true, QuartersWithAlpha()), kTexFormatARGB32,
         kSide, 5},
        {"texture-loaded-jpeg", imagefixtures::EncodeJpeg(kSide, kSide, ColourBands()), kTexFormatRGB24, kSide, 5},
        {"texture-loaded-error", cutPng, kTexFormatRGB24, kErrorImageSize, 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.image);
        ASSERT_FALSE(c.bytes.empty()) << "the fixture encodes";
        const bool decodes = c.side != kErrorImageSize;
        Texture2D* loaded[2] = {};
        for (bool markNonReadable : {false, true})
        {
            SCOPED_TRACE(markNonReadable ? "non-readable" : "readable");
            ConsoleCapture console;
            Texture2D* texture = ScriptTexture();
            ASSERT_NE(nullptr, texture);
            EXPECT_TRUE(LoadAsTheBindingDoes(*texture, c.bytes, markNonReadable));
            EXPECT_EQ(!decodes, console.Contains("could not be loaded")) << console.Text();
            EXPECT_EQ(c.format, texture->GetTextureFormat());
            EXPECT_EQ(c.side, texture->GetDataWidth());
            EXPECT_EQ(c.side, texture->GetDataHeight());
            EXPECT_EQ(c.mips, texture->GetMipmapCount());
            EXPECT_TRUE(texture->IsUploaded());
            EXPECT_EQ(c.side, texture->GetGPUWidth());
            EXPECT_EQ(c.side, texture->GetGPUHeight());
            EXPECT_EQ(!markNonReadable, texture->GetIsReadable());
            // Uploaded, a non-readable texture keeps only its device copy.
            EXPECT_EQ(markNonReadable, texture->GetRawImageDataSize() == 0);
            texture->SetFilterMode(kTexFilterNearest);
            loaded[markNonReadable ? 1 : 0] = texture;
        }
        BeginImageFrame();
        DrawQuad(loaded[0]->GetTextureID(), TopLeftQuarter());
        DrawQuad(loaded[0]->GetTextureID(), TopRightQuarter(), true);
        DrawQuad(loaded[1]->GetTextureID(), BottomLeftQuarter());
        DrawQuad(loaded[1]->GetTextureID(), BottomRightQuarter(), true);
        EndAndCompare(TextureReferenceImage(c.image));
        DeleteKeptObjects();
    }
}
} // namespace
