// Texture copies on the OpenGL ES device (Mesa, headless), directly and through the threaded
// client: one destination per form of CopyTexture drawn as a quad and compared with a reference
// image, the whole texture (top left), one element (top right), one mip level (bottom left, the
// source's second level) and a region (bottom right, the source's lower left quarter moved to
// the destination's upper right quarter over its grey).

#include "Runtime/GfxDevice/GfxTextureParams.h"
#include "Runtime/Textures/Tests/TextureImageTestSupport.h"
#include "Runtime/Textures/Tests/TextureImagePatterns.h"
#include "Runtime/Textures/Texture2D.h"
#include "Runtime/Textures/TextureCopy.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace
{
using namespace texturepatterns;

class TextureCopyGLESImages : public TextureImageTest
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
VIREL_GFX_DEVICE_MODES_OF(TextureCopyGLESImages, GfxDeviceKind::kOpenGLES);

TEST_P(TextureCopyGLESImages, EachFormOfCopyDrawsWhatItCopied)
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
} // namespace
