// Texture copies on the OpenGL ES and Metal devices, directly and through the threaded client:
// one destination per form of CopyTexture drawn as a quad and compared with a reference
// image, the whole texture (top left), one element (top right), one mip level (bottom left, the
// source's second level) and a region (bottom right, the source's lower left quarter moved to
// the destination's upper right quarter over its grey).

#include "Runtime/GfxDevice/GfxTextureParams.h"
#include "Runtime/Textures/Testing/TextureImageTestSupport.h"
#include "Runtime/Textures/Tests/TextureImagePatterns.h"
#include "Runtime/Textures/Texture2D.h"
#include "Runtime/Textures/TextureCopy.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace
{
using namespace texturepatterns;

class TextureCopyImages : public TextureImageTest
{
protected:
    void SetUp() override { CreateDevice(); }

    // Made with the texels (every level, largest first), point sampled and uploaded.
    Texture2D* Upload(int side, bool mips, const std::vector<uint8_t>& texels)
    {
        Texture2D* texture = Keep(CreateTexture2DObject(kInstantiateOrCreateFromCodeAwakeFromLoad, kMemTexture));
        EXPECT_NE(nullptr, texture);
        if (texture == nullptr)
            return nullptr;
        EXPECT_TRUE(texture->InitTexture(side, side, kTexFormatRGBA32, mips ? Texture2D::kMipmapMask : 0, 1));
        EXPECT_EQ(texels.size(), texture->GetRawImageDataSize());
        if (uint8_t* pixels = texture->GetRawImageDataForWrite())
            std::memcpy(pixels, texels.data(), std::min(texels.size(), texture->GetRawImageDataSize()));
        texture->GetSettings().m_FilterMode = kTexFilterNearest;
        texture->GetSettings().m_WrapU = texture->GetSettings().m_WrapV = kTexWrapClamp;
        texture->Apply(false, false);
        return texture;
    }
    Texture2D* UploadGrey() { return Upload(8, false, std::vector<uint8_t>(8 * 8 * 4, 128)); }
};
VIREL_GFX_DEVICE_MODES(TextureCopyImages);

TEST_P(TextureCopyImages, EachFormOfCopyDrawsWhatItCopied)
{
    ASSERT_FALSE(HasFatalFailure());
    const uint8_t red[3] = {230, 40, 30};
    const uint8_t yellow[3] = {240, 220, 40};
    Texture2D* source = Upload(8, false, Ramp(8, 8));
    // Level 0 a ramp, level 1 a checker, the small levels black.
    std::vector<uint8_t> chain = Ramp(16, 16);
    const std::vector<uint8_t> checker = Checker(8, 8, red, yellow);
    chain.insert(chain.end(), checker.begin(), checker.end());
    chain.resize(TotalMipLevelsByteSize(16, 16, kTexFormatRGBA32, 5), 0);
    Texture2D* mipped = Upload(16, true, chain);
    Texture2D* whole = UploadGrey();
    Texture2D* element = UploadGrey();
    Texture2D* level = UploadGrey();
    Texture2D* region = UploadGrey();
    ASSERT_TRUE(source && mipped && whole && element && level && region);

    EXPECT_TRUE(CopyTexture(source, whole));
    EXPECT_TRUE(CopyTexture(source, 0, element, 0));
    EXPECT_TRUE(CopyTexture(mipped, 0, 1, level, 0, 0));
    EXPECT_TRUE(CopyTexture(source, 0, 0, 0, 0, 4, 4, region, 0, 0, 4, 4));
    // What the device holds is what the readable copies hold.
    EXPECT_EQ(std::memcmp(whole->GetRawImageData(), source->GetRawImageData(), 8 * 8 * 4), 0);
    EXPECT_EQ(std::memcmp(level->GetRawImageData(), checker.data(), checker.size()), 0);

    BeginImageFrame();
    DrawQuad(whole->GetTextureID(), TopLeftQuarter());
    DrawQuad(element->GetTextureID(), TopRightQuarter());
    DrawQuad(level->GetTextureID(), BottomLeftQuarter());
    DrawQuad(region->GetTextureID(), BottomRightQuarter());
    EndAndCompare(TextureReferenceImage("texture-copy-forms"));
}

// Each form of the device's copies, the destination drawn over the whole frame and every texel
// read back at its centre: both devices must show the texels the copy was asked for.
TEST_P(TextureCopyImages, EachCopyFormPutsTheAskedTexelsWhereAsked)
{
    ASSERT_FALSE(HasFatalFailure());
    // Level 0 a ramp, level 1 its own ramp shifted, the small levels black.
    std::vector<uint8_t> chain = Ramp(16, 16);
    std::vector<uint8_t> second = Ramp(8, 8);
    for (uint8_t& byte : second)
        byte = uint8_t(255 - byte);
    chain.insert(chain.end(), second.begin(), second.end());
    chain.resize(TotalMipLevelsByteSize(16, 16, kTexFormatRGBA32, 5), 0);
    const std::vector<uint8_t> ramp = Ramp(8, 8);
    const std::vector<uint8_t> grey(8 * 8 * 4, 128);

    struct Case
    {
        const char* name;
        bool mippedSource;
        // The copy on the device, from the source's id to the destination's.
        void (*copy)(GfxDevice& device, TextureHandle source, TextureHandle destination);
        // Where destination texel (x, y) comes from in the source's level (-1: keeps the grey).
        int level;
        bool (*copied)(int x, int y, int* sourceX, int* sourceY);
    };
    const Case cases[] = {
        {"whole", false, [](GfxDevice& d, TextureHandle s, TextureHandle t) { d.CopyTexture(s, t); }, 0,
         [](int x, int y, int* sx, int* sy) { return *sx = x, *sy = y, true; }},
        {"second level into the first", true,
         [](GfxDevice& d, TextureHandle s, TextureHandle t) { d.CopyTextureElement(s, 0, 1, 0, t, 0, 0, 0); }, 1,
         [](int x, int y, int* sx, int* sy) { return *sx = x, *sy = y, true; }},
        {"3 x 2 region at (1, 4) to (5, 0)", false,
         [](GfxDevice& d, TextureHandle s, TextureHandle t)
         { d.CopyTextureRegion(s, 0, 0, 0, 1, 4, 3, 2, t, 0, 0, 0, 5, 0); },
         0,
         [](int x, int y, int* sx, int* sy)
         {
             *sx = x - 5 + 1, *sy = y + 4;
             return x >= 5 && y < 2;
         }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Texture2D* source = c.mippedSource ? Upload(16, true, chain) : Upload(8, false, ramp);
        Texture2D* destination = UploadGrey();
        ASSERT_TRUE(source && destination);
        BeginImageFrame();
        c.copy(Gfx(), source->GetTextureID(), destination->GetTextureID());
        DrawQuad(destination->GetTextureID(), {-1.0f, -1.0f, 1.0f, 1.0f});
        Gfx().EndFrame();
        Sync();
        const TestImage image = ReadBack();
        const uint8_t* texels = c.level == 0 ? (c.mippedSource ? chain.data() : ramp.data()) : second.data();
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x)
            {
                int sx = 0, sy = 0;
                const uint8_t* expected = c.copied(x, y, &sx, &sy) ? &texels[size_t(sy * 8 + sx) * 4] : grey.data();
                // Texture row 0 is at the bottom of the quad; the read-back's first row is the top.
                const uint8_t* drawn = image.At(x * 8 + 4, (7 - y) * 8 + 4);
                for (int channel = 0; channel < 3; ++channel)
                    EXPECT_NEAR(expected[channel], drawn[channel], 2) << "texel " << x << ", " << y;
            }
    }
}
} // namespace
