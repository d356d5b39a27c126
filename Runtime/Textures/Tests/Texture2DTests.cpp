#include "Runtime/Textures/Texture2D.h"

#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/Core/Testing/PNGHeaderPatch.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/RecordingGfxDevice.h"
#include "Runtime/Persistent/Testing/ObjectTransferTestSupport.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cstring>
#include <memory>
#include <vector>

namespace
{
struct TextureDeleter
{
    void operator()(Object* object) const { Object::Delete(object); }
};
typedef std::unique_ptr<Texture2D, TextureDeleter> TexturePtr;

// A 3 by 2 RGBA image: the top row red, the bottom row blue, the last pixel half transparent.
std::vector<uint8_t> EncodeTestImage()
{
    const uint8_t pixels[] = {255, 0, 0,   255, 255, 0, 0,   255, 255, 0, 0,   255,
                              0,   0, 255, 255, 0,   0, 255, 255, 0,   0, 255, 128};
    png_image image = {};
    image.version = PNG_IMAGE_VERSION;
    image.width = 3;
    image.height = 2;
    image.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    EXPECT_TRUE(png_image_write_to_memory(&image, nullptr, &size, 0, pixels, 0, nullptr));
    std::vector<uint8_t> bytes(size);
    EXPECT_TRUE(png_image_write_to_memory(&image, bytes.data(), &size, 0, pixels, 0, nullptr));
    bytes.resize(size);
    return bytes;
}

TEST(Texture2DTest, ACreatedTextureIsEmptyAndInitialisesWithinTheLimits)
{
    TexturePtr texture(CreateTexture2DObject(kInstantiateOrCreateFromCodeAwakeFromLoad, kMemTexture));
    ASSERT_NE(texture, nullptr);
    EXPECT_NE(texture->GetInstanceID(), 0);
    EXPECT_EQ(texture->GetDataWidth(), 0);
    EXPECT_EQ(texture->GetRawImageDataSize(), 0u);

    EXPECT_TRUE(texture->InitTexture(76, 76, kTexFormatARGB32, 0, 1));
    EXPECT_EQ(texture->GetRawImageDataSize(), 76u * 76u * 4u);
    for (int side : {16385, -1})
    {
        ConsoleCapture capture;
        EXPECT_FALSE(texture->InitTexture(side, 4, kTexFormatARGB32, 0, 1));
        EXPECT_FALSE(texture->InitTexture(4, side, kTexFormatARGB32, 0, 1));
        EXPECT_TRUE(capture.Contains("Texture has out of range width / height")) << capture.Text();
        EXPECT_EQ(texture->GetDataWidth(), 76);
    }
    EXPECT_TRUE(texture->InitTexture(16384, 1, kTexFormatAlpha8, 0, 1));
}

TEST(Texture2DTest, APNGDecodesIntoARGBPixelsBottomRowFirst)
{
    TexturePtr texture(CreateTexture2DObject(kInstantiateOrCreateFromCodeAwakeFromLoad, kMemTexture));
    ASSERT_TRUE(texture->InitTexture(76, 76, kTexFormatARGB32, 0, 1));
    const std::vector<uint8_t> png = EncodeTestImage();
    ASSERT_TRUE(LoadImageIntoTexture(*texture, png.data(), png.size(), 0));
    EXPECT_EQ(texture->GetDataWidth(), 3);
    EXPECT_EQ(texture->GetDataHeight(), 2);
    EXPECT_EQ(texture->GetTextureFormat(), kTexFormatARGB32);
    ASSERT_EQ(texture->GetRawImageDataSize(), 24u);
    const uint8_t* p = texture->GetRawImageData();
    // First stored row is the image's bottom (blue) row; ARGB order.
    EXPECT_EQ(std::vector<uint8_t>(p, p + 4), (std::vector<uint8_t>{255, 0, 0, 255}));
    EXPECT_EQ(std::vector<uint8_t>(p + 8, p + 12), (std::vector<uint8_t>{128, 0, 0, 255}));
    EXPECT_EQ(std::vector<uint8_t>(p + 12, p + 16), (std::vector<uint8_t>{255, 255, 0, 0}));
}

TEST(Texture2DTest, BytesThatDoNotDecodeAreLoggedAndLeaveTheTextureAsItWas)
{
    const std::vector<uint8_t> png = EncodeTestImage();
    const std::vector<uint8_t> cases[] = {
        {},
        {'n', 'o', 't', ' ', 'a', ' ', 'p', 'n', 'g'},
        std::vector<uint8_t>(png.begin(), png.begin() + static_cast<std::ptrdiff_t>(png.size() / 2)),
    };
    for (const std::vector<uint8_t>& bytes : cases)
    {
        TexturePtr texture(CreateTexture2DObject(kInstantiateOrCreateFromCodeAwakeFromLoad, kMemTexture));
        ASSERT_TRUE(texture->InitTexture(76, 76, kTexFormatARGB32, 0, 1));
        ConsoleCapture capture;
        EXPECT_FALSE(LoadImageIntoTexture(*texture, bytes.data(), bytes.size(), 0));
        EXPECT_NE(capture.Text().find("could not be decoded"), std::string::npos) << bytes.size();
        EXPECT_EQ(texture->GetDataWidth(), 76);
    }
}
TEST(Texture2DTest, AHeaderClaimingMoreThanItsDataOrTheDeviceHoldsIsRefusedBeforeAnyPixelsAreMade)
{
    const std::vector<uint8_t> png = EncodeTestImage();
    RecordingGfxDevice device;
    GraphicsCaps& caps = GetGraphicsCaps();
    const uint32_t savedLargest = caps.maxTextureSize;
    struct Case
    {
        uint32_t width, height;
        bool withDevice; // a device whose largest texture is 2048
        const char* logged;
    } cases[] = {
        {16384, 16384, false, "its header claims 16384 by 16384 pixels, more than"},
        {16385, 2, false, "its header claims 16385 by 2 pixels, beyond the largest image here (16384 on a side)"},
        {4096, 2, true, "its header claims 4096 by 2 pixels, beyond the largest image here (2048 on a side)"},
    };
    for (const Case& c : cases)
    {
        if (c.withDevice)
        {
            caps.maxTextureSize = 2048;
            SetRealGfxDevice(&device);
        }
        const std::vector<uint8_t> claimed = WithPNGHeaderSize(png, c.width, c.height);
        TexturePtr texture(CreateTexture2DObject(kInstantiateOrCreateFromCodeAwakeFromLoad, kMemTexture));
        ASSERT_TRUE(texture->InitTexture(76, 76, kTexFormatARGB32, 0, 1));
        ConsoleCapture capture;
        const AllocationPeakWatch peak(kMemTexture);
        EXPECT_FALSE(LoadImageIntoTexture(*texture, claimed.data(), claimed.size(), 0)) << c.width;
        EXPECT_LT(peak.Rise(), size_t(1) << 20) << c.width;
        EXPECT_NE(capture.Text().find(std::string("could not be decoded (") + c.logged), std::string::npos)
            << capture.Text();
        EXPECT_EQ(texture->GetDataWidth(), 76);
        SetRealGfxDevice(nullptr);
        caps.maxTextureSize = savedLargest;
    }
    // Within the device's largest texture the image decodes.
    caps.maxTextureSize = 2048;
    SetRealGfxDevice(&device);
    TexturePtr texture(CreateTexture2DObject(kInstantiateOrCreateFromCodeAwakeFromLoad, kMemTexture));
    EXPECT_TRUE(LoadImageIntoTexture(*texture, png.data(), png.size(), 0));
    SetRealGfxDevice(nullptr);
    caps.maxTextureSize = savedLargest;
}
} // namespace
