/*
 * These tests drive Texture2D from InitTexture through Apply and inspect what arrives at a
 * recording device. The usual path is to set the device capabilities, initialise, write pixels
 * through GetWritableImage, clear the recordings and apply, then compare the uploads and logged
 * calls. Capabilities and the global mip limit are shared state read by the texture code, so a
 * test sets them before the texture they should affect. The cases cover sizes the device cannot
 * take, mip limits, dropped pixels, shared pixel blocks, native textures and a reload of all
 * textures.
 */
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceHooks.h"
#include "Runtime/GfxDevice/ImageOperations.h"
#include "Runtime/Textures/Testing/TextureTestDevice.h"
#include "Runtime/Textures/Texture2D.h"
#include "Runtime/Textures/TexturePixelData.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace
{

// Counts the halvings down to zero, starting at -1, which gives the floor of the base-two
// logarithm: 8 passes through 8, 4, 2 and 1 and returns 3. Zero and negative values return -1.
int FloorLog(int value)
{
    int result = -1;
    for (; value > 0; value >>= 1)
        ++result;
    return result;
}

// The device lives in the fixture and therefore outlives the textures created in a test body,
// whose deletion still makes calls to it.
class Texture2DUploadTest : public ::testing::Test
{
protected:
    TextureTestScope m_Scope;
    TextureTestDevice& Device() { return m_Scope.device; }
};

TEST_F(Texture2DUploadTest, InitTextureKeepsItsLimitsAndFillsNewPixelsWithASparePixel)
{
    TestTexturePtr texture = NewTestTexture();
    // Before the first InitTexture the format is -1, not a usable format value.
    EXPECT_EQ(-1, int(texture->GetTextureFormat()));
    ASSERT_TRUE(texture->InitTexture(16384, 1, kTexFormatAlpha8, 0, 1));
    EXPECT_EQ(16384u, texture->GetRawImageDataSize());
    // 16384 x 1 texels of one byte, plus one more texel. The spare is counted in the allocation
    // only, so the raw data size above stays at 16384.
    EXPECT_EQ(16385u, texture->GetTexturePixelData()->GetAllocatedSize()) << "one spare pixel";
    EXPECT_EQ(0xCD, texture->GetRawImageData()[100]);

    struct Refused
    {
        int width, height, format;
        const char* message;
    };
    // Switches off one format the texture code knows, so that the last case is refused by the
    // device check and not as an invalid format.
    GetGraphicsCaps().supportsTextureFormat[kTexFormatRGBAHalf] = false;
    const Refused refused[] = {
        {16385, 4, kTexFormatRGBA32, "Texture has out of range width / height"},
        {-1, 4, kTexFormatRGBA32, "Texture has out of range width / height"},
        {4, 4, 0, "TextureFormat is invalid!"},
        {4, 4, 28, "TextureFormat is invalid!"},
        {4, 4, 40, "TextureFormat is invalid!"},
        {4, 4, kTexFormatRGBAHalf, "TextureFormat 17 is not supported on this platform"},
    };
    for (const Refused& r : refused)
    {
        ConsoleCapture console;
        EXPECT_FALSE(texture->InitTexture(r.width, r.height, TextureFormat(r.format), 0, 1)) << r.message;
        EXPECT_TRUE(console.Contains(r.message)) << console.Text();
        EXPECT_EQ(16384, texture->GetDataWidth()) << "left as it was";
    }
    // An overflowing size is refused without a word.
    ConsoleCapture console;
    // 16384 x 16384 x 4 is 2^30 bytes and 64 images make 2^36, more than 32 bits can hold. Each
    // side is within its limit, so only the size calculation can refuse this.
    EXPECT_FALSE(texture->InitTexture(16384, 16384, kTexFormatRGBA32, 0, 64));
    EXPECT_EQ("", console.Text());

    // Compressed textures have no spare pixel; flags bit 2 leaves the pixels as they come.
    ASSERT_TRUE(texture->InitTexture(8, 8, kTexFormatDXT1, Texture2D::kLeaveUnfilled, 2));
    // An 8 x 8 DXT1 image is four blocks of eight bytes, 32 in all, and two images give exactly
    // 64.
    EXPECT_EQ(64u, texture->GetTexturePixelData()->GetAllocatedSize());
}

TEST_F(Texture2DUploadTest, MipCountsAndDeviceSizesFollowTheFormatAndTheDevice)
{
    struct Case
    {
        int side, format, flags, mipCount;
        // In these cases 0 is a device without non-power-of-two support, 1 one with restricted
        // support and 2 one with full support.
        uint32_t npot;
        int gpuSide, mips;
    };
    // With the mip flag set, a count of -1 asks for the full chain. 100 becomes 128, which has 8
    // levels down to 1. 64 has 7 levels, so asking for 8 falls back to a single one instead of
    // being shortened to 7.
    const Case cases[] = {
        {30, kTexFormatDXT5, 0, -1, 2, 32, 1},       // rounded to whole blocks
        {30, kTexFormatPVRTC_RGB4, 0, -1, 2, 30, 1}, // not rounded
        {30, kTexFormatPVRTC_RGB4, 0, -1, 0, 32, 1}, // power of two without npot
        {100, kTexFormatRGBA32, 1, -1, 0, 128, 8},   // the full chain of the device size
        {64, kTexFormatRGBA32, 1, 3, 2, 64, 3},      // a chain asked for
        {64, kTexFormatRGBA32, 1, 8, 2, 64, 1},      // longer than the chain: one level
        {100, kTexFormatRGBA32, 1, -1, 1, 128, 8},   // restricted npot takes no mips at 100
        {100, kTexFormatRGBA32, 0, -1, 1, 100, 1},   // but a texture without them
    };
    for (const Case& c : cases)
    {
        // Set before the texture is made, because the device size and the level count are checked
        // straight after InitTexture with no upload in between.
        GetGraphicsCaps().npotSupport = c.npot;
        TestTexturePtr texture = NewTestTexture();
        ASSERT_TRUE(texture->InitTexture(c.side, c.side, TextureFormat(c.format), c.flags, 1, c.mipCount));
        EXPECT_EQ(c.gpuSide, texture->GetGPUWidth()) << c.side << " format " << c.format;
        EXPECT_EQ(c.mips, texture->GetMipmapCount()) << c.side << " format " << c.format;
        // Before an upload the texel size follows the device side: 30 rounded up to 32 gives 1/32.
        EXPECT_FLOAT_EQ(1.0f / float(c.gpuSide), texture->GetTexelSize().x);
    }
    // Devices that want compressed textures at powers of two get them.
    GetGraphicsCaps().npotSupport = 1;
    GetGraphicsCaps().compressedTexturesNeedPowerOfTwo = true;
    // At restricted support the uncompressed 20 is kept, so it is the extra capability that raises
    // the compressed one to 32.
    EXPECT_EQ(32, TextureSizeForDevice(20, false, kTexFormatETC_RGB4));
    EXPECT_EQ(20, TextureSizeForDevice(20, false, kTexFormatRGBA32));
}

TEST_F(Texture2DUploadTest, ATextureTheDeviceCannotTakeAtItsSizeGetsAScaledCopyAndAPaddedCopy)
{
    // Forces powers of two, so 100 x 60 has to become 128 x 64 on the device.
    GetGraphicsCaps().npotSupport = 0;
    TestTexturePtr texture = NewTestTexture();
    ASSERT_TRUE(texture->InitTexture(100, 60, kTexFormatRGBA32, Texture2D::kMipmapMask, 1));
    ImageRef top;
    ASSERT_TRUE(texture->GetWritableImage(0, 0, top));
    top.ClearImage(ColorRGBA32(10, 20, 30, 255), 3);
    // The last column is red, so the padding repeats red.
    for (int y = 0; y < 60; ++y)
        std::memcpy(top.RowPointer(y) + 99 * 4, "\xff\x00\x00\xff", 4);
    // The first argument rebuilds the mips from the top level and the second would discard the
    // pixels afterwards. The rebuild is needed here because only level 0 was written.
    texture->Apply(true, false);
    ASSERT_EQ(2u, Device().uploads.size());
    const TextureTestDevice::Upload& scaled = Device().uploads[0];
    const TextureTestDevice::Upload& padded = Device().uploads[1];
    EXPECT_EQ(texture->GetStoredTextureID().m_ID, scaled.texture);
    EXPECT_EQ(texture->GetSecondaryStoredTextureID().m_ID, padded.texture);
    // Both copies have the same size and a full chain: 128 down to 1 is 8 levels. They differ in
    // how the image was fitted into it, which the byte checks below tell apart.
    for (const TextureTestDevice::Upload* upload : {&scaled, &padded})
    {
        EXPECT_EQ(128, upload->width);
        EXPECT_EQ(64, upload->height);
        EXPECT_EQ(8, upload->mipCount);
        EXPECT_EQ(0, upload->usageMode);
    }
    // The main upload carries one more flag bit than the padded one; a non-readable texture is
    // uploaded with flags 1.
    EXPECT_EQ(3u, scaled.flags) << "readable";
    EXPECT_EQ(1u, padded.flags);
    // Padded: the image in the corner, the last column repeated to the right edge.
    EXPECT_EQ(10, padded.bytes[0]);
    // Texel 127 is the last of the first row. The image ends at column 99, so columns 100 to 127
    // repeat its red. The zero green byte rules out the fill colour, whose green is 20.
    EXPECT_EQ(255, padded.bytes[127 * 4]);
    EXPECT_EQ(0, padded.bytes[127 * 4 + 1]);
    // Scaled: the left texel keeps the image's colour.
    EXPECT_EQ(10, scaled.bytes[0]);
    // When a padded copy exists its id is the one handed out, and the texel size is then based on
    // the image side of 100 and not on the device side of 128.
    EXPECT_EQ(texture->GetSecondaryStoredTextureID(), texture->GetTextureID());
    EXPECT_FLOAT_EQ(1.0f / 100.0f, texture->GetTexelSize().x);
    EXPECT_EQ(texture.get(), Texture::FindTextureByID(texture->GetSecondaryStoredTextureID()));
    // Both ids get the sampler state.
    EXPECT_EQ(2, Device().GetLog().Count(TextureTestDevice::kSetTextureParams));

    // Usage mode 6 uploads only the padded copy, to the main id.
    TestTexturePtr paddedOnly = NewTestTexture();
    ASSERT_TRUE(paddedOnly->InitTexture(100, 60, kTexFormatRGBA32, 0, 1));
    paddedOnly->SetStoredColorSpaceNoDirty(0);
    paddedOnly->SetUsageMode(Texture2D::kUsageModePaddedOnly);
    // Drops earlier recordings so that index 0 below is the upload made by this Apply.
    Device().Clear();
    paddedOnly->Apply(false, false);
    ASSERT_EQ(1u, Device().uploads.size());
    EXPECT_EQ(paddedOnly->GetStoredTextureID().m_ID, Device().uploads[0].texture);
    EXPECT_EQ(6, Device().uploads[0].usageMode);
    EXPECT_EQ(paddedOnly->GetStoredTextureID(), paddedOnly->GetTextureID());
    // With only the padded copy under the main id, the texel size follows the device side: 1/128
    // where the texture with two copies gives 1/100.
    EXPECT_FLOAT_EQ(1.0f / 128.0f, paddedOnly->GetTexelSize().x);
}

TEST_F(Texture2DUploadTest, TheMipLimitSkipsTopLevelsKeepingTheTopAboveSevenTexels)
{
    struct Case
    {
        int side, limit, uploadedSide, uploadedMips;
    };
    // A limit of 2 turns 64 into 16, leaving five levels. 16 would become 4, but the skip stops at
    // 8 with four levels; 8 is never reduced, and a limit of 9 on 64 also stops at 8.
    const Case cases[] = {{64, 2, 16, 5}, {16, 2, 8, 4}, {8, 2, 8, 4}, {64, 0, 64, 7}, {64, 9, 8, 4}};
    for (const Case& c : cases)
    {
        // No texture of this loop exists yet, so there is nothing to upload again and false is
        // enough; the limit takes effect when the texture is applied.
        Texture::SetGlobalMipmapLimit(c.limit, false);
        TestTexturePtr texture = NewTestTexture();
        ASSERT_TRUE(texture->InitTexture(c.side, c.side, kTexFormatRGBA32, Texture2D::kMipmapMask, 1));
        // Level n holds the byte n, so the first uploaded byte names the first level sent.
        for (int level = 0; level < texture->GetMipmapCount(); ++level)
        {
            ImageRef image;
            ASSERT_TRUE(texture->GetWritableImage(0, level, image));
            image.ClearImage(ColorRGBA32(uint8_t(level), 0, 0, 255), 3);
        }
        Device().Clear();
        texture->Apply(false, false);
        ASSERT_EQ(1u, Device().uploads.size());
        const TextureTestDevice::Upload& upload = Device().uploads[0];
        EXPECT_EQ(c.uploadedSide, upload.width) << c.side << " limit " << c.limit;
        EXPECT_EQ(c.uploadedMips, upload.mipCount) << c.side << " limit " << c.limit;
        // The number of skipped levels is the difference of the logarithms: for 64 uploaded as 16
        // it is 6 - 4 = 2, and level 2 was filled with the byte 2.
        EXPECT_EQ(FloorLog(c.side) - FloorLog(c.uploadedSide), upload.bytes[0]);
    }
}

TEST_F(Texture2DUploadTest, ATextureBeyondTheDevicesLargestSideOnEveryLevelIsTheOneTexelFallback)
{
    // Set below the texture sizes. The first texture has smaller levels to fall back on: 256 x 128
    // skips two and arrives at 64 x 32. The second has one level only and nothing to skip to.
    GetGraphicsCaps().maxTextureSize = 64;
    TestTexturePtr large = NewTestTexture();
    ASSERT_TRUE(large->InitTexture(256, 128, kTexFormatRGBA32, Texture2D::kMipmapMask, 1));
    large->Apply(false, false);
    ASSERT_EQ(1u, Device().uploads.size());
    EXPECT_EQ(64, Device().uploads[0].width) << "levels skipped down to what fits";
    EXPECT_EQ(32, Device().uploads[0].height);

    TestTexturePtr single = NewTestTexture();
    ASSERT_TRUE(single->InitTexture(256, 16, kTexFormatRGBA32, 0, 1));
    Device().Clear();
    ConsoleCapture console;
    single->Apply(false, false);
    ASSERT_EQ(1u, Device().uploads.size());
    const TextureTestDevice::Upload& fallback = Device().uploads[0];
    EXPECT_EQ(1, fallback.width);
    EXPECT_EQ(1, fallback.height);
    EXPECT_EQ(1, fallback.mipCount);
    // The fallback has a format of its own, not the texture's RGBA32, so its four bytes must be
    // read as alpha, red, green and blue.
    EXPECT_EQ(int(GetGfxFormatForTextureFormat(kTexFormatARGB32, false)), fallback.format);
    EXPECT_EQ((std::vector<uint8_t>{255, 128, 128, 255}), fallback.bytes);
    EXPECT_EQ("", console.Text()) << "without a message";
}

TEST_F(Texture2DUploadTest, WithoutImmutableStorageTheChainIsRaisedOnlyAsFarAsThePixelsGo)
{
    // Without immutable storage the upload may ask for a longer chain than was requested, which
    // must not read past the pixel block.
    GetGraphicsCaps().hasTextureStorage = false;
    Device().SetRenderer(kGfxRendererOpenGLES20);
    TestTexturePtr partial = NewTestTexture();
    ASSERT_TRUE(partial->InitTexture(64, 64, kTexFormatRGBA32, Texture2D::kMipmapMask, 1, 3));
    partial->Apply(false, false);
    ASSERT_EQ(1u, Device().uploads.size());
    EXPECT_EQ(3, Device().uploads[0].mipCount) << "never more levels than the block holds";
    // Three levels are 16384 + 4096 + 1024 = 21504 bytes, while a full chain from 64 would have
    // seven levels and read beyond them.
    EXPECT_EQ(TotalMipLevelsByteSize(64, 64, kTexFormatRGBA32, 3), Device().uploads[0].bytes.size());

    TestTexturePtr single = NewTestTexture();
    ASSERT_TRUE(single->InitTexture(64, 64, kTexFormatRGBA32, 0, 1));
    Device().Clear();
    single->Apply(false, false);
    EXPECT_EQ(1, Device().uploads[0].mipCount);
}

TEST_F(Texture2DUploadTest, ANonReadableTextureDropsItsPixelsOnceUploadedAndADiscardedOneStaysDropped)
{
    TestTexturePtr texture = NewTestTexture();
    ASSERT_TRUE(texture->InitTexture(8, 8, kTexFormatRGBA32, 0, 1));
    // Must come before Apply, since the pixels are dropped as part of the upload.
    texture->SetIsReadable(false);
    texture->Apply(false, false);
    EXPECT_EQ(nullptr, texture->GetTexturePixelData());
    EXPECT_TRUE(texture->IsUploaded());
    EXPECT_EQ(1u, Device().uploads[0].flags);
    EXPECT_FALSE(texture->IsReloadable()) << "no pixels, not readable, not on disk";

    TestTexturePtr discarded = NewTestTexture();
    ASSERT_TRUE(discarded->InitTexture(8, 8, kTexFormatRGBA32, 0, 1));
    discarded->Apply(false, true);
    EXPECT_TRUE(discarded->IsDataDiscarded());
    EXPECT_FALSE(discarded->GetIsReadable());
    EXPECT_EQ(nullptr, discarded->GetTexturePixelData());
    Device().Clear();
    // Once the data is discarded the device copy is the only one, so an ordinary unload leaves it
    // alone and the following upload sends nothing. Only the forced unload further down deletes
    // it.
    discarded->UnloadFromGfxDevice(false);
    discarded->UploadToGfxDevice();
    EXPECT_EQ(0, Device().GetLog().Count(TextureTestDevice::kDeleteTexture));
    EXPECT_EQ(0u, Device().uploads.size());
    discarded->UnloadFromGfxDevice(true);
    EXPECT_EQ(1, Device().GetLog().Count(TextureTestDevice::kDeleteTexture));

    ConsoleCapture console;
    // Asking directly for an upload with no pixels left logs a message instead of sending an empty
    // texture.
    discarded->UploadTexture();
    EXPECT_TRUE(console.Contains("No texture data available to upload"));
}

TEST_F(Texture2DUploadTest, AnUploadKeepsTheBytesItWasGivenWhileTheTextureIsWrittenAgain)
{
    // Held by the device until released: a write in between must not change what it reads.
    Device().SetPassThrough(TextureTestDevice::kReleaseSharedTextureData, false);
    TestTexturePtr texture = NewTestTexture();
    ASSERT_TRUE(texture->InitTexture(4, 4, kTexFormatRGBA32, 0, 1));
    std::memset(texture->GetRawImageDataForWrite(), 7, texture->GetRawImageDataSize());
    texture->Apply(false, false);
    const std::vector<const GfxCallRecord*> released =
        Device().GetLog().Calls(TextureTestDevice::kReleaseSharedTextureData);
    ASSERT_EQ(1u, released.size()) << "the second image is the same block and was dropped at once";
    // The log keeps the argument as a const void pointer. The constness is removed because the
    // test has to release this block itself at the end.
    TexturePixelData* handed = static_cast<TexturePixelData*>(const_cast<void*>(released[0]->arguments[0].pointer));
    ASSERT_EQ(texture->GetTexturePixelData(), handed);
    EXPECT_EQ(2, handed->GetRefCount()) << "the texture's reference and the one the device holds";

    ImageRef image;
    // Asking for a writable image is what triggers the copy: the block has two owners, so the
    // texture moves to a block of its own before anything is written.
    ASSERT_TRUE(texture->GetWritableImage(0, 0, image));
    image.ClearImage(ColorRGBA32(9, 9, 9, 9), 3);
    EXPECT_NE(texture->GetTexturePixelData(), handed) << "copied on write";
    EXPECT_EQ(7, handed->GetImageData()[0]);
    EXPECT_EQ(9, texture->GetRawImageData()[0]);
    // Gives back the reference held for the device, as the release call was recorded but not
    // passed on. It comes after the last look at the block, which may be freed by it.
    handed->Release();
}

TEST_F(Texture2DUploadTest, MipsAreRebuiltFromTheTopLevelExceptForCompressedFormats)
{
    TestTexturePtr texture = NewTestTexture();
    // Two levels take 64 + 16 = 80 bytes, so the spare pixel starts at byte 80. A rebuild that ran
    // on to a third 1 x 1 level would write exactly there.
    ASSERT_TRUE(texture->InitTexture(4, 4, kTexFormatRGBA32, Texture2D::kMipmapMask, 1, 2));
    ImageRef top;
    ASSERT_TRUE(texture->GetWritableImage(0, 0, top));
    top.ClearImage(ColorRGBA32(200, 100, 50, 255), 3);
    texture->Apply(true, false);
    ImageRef second;
    ASSERT_TRUE(texture->GetWritableImage(0, 1, second));
    EXPECT_EQ(2, second.width);
    // Averaging a single colour gives the same colour, so level 1 must hold the values of the top
    // level exactly.
    EXPECT_EQ(200, second.data[0]);
    EXPECT_EQ(100, second.data[1]);
    EXPECT_EQ(TexturePixelData::kFillByte,
              texture->GetTexturePixelData()->GetImageData()[texture->GetRawImageDataSize()])
        << "the spare pixel is left alone: a two-level block is not written as a full chain";

    TestTexturePtr compressed = NewTestTexture();
    ASSERT_TRUE(compressed->InitTexture(8, 8, kTexFormatETC_RGB4, Texture2D::kMipmapMask, 1));
    ConsoleCapture console;
    compressed->RebuildMipMap();
    EXPECT_TRUE(console.Contains("Rebuilding mipmaps of compressed textures is not supported"));
}

TEST_F(Texture2DUploadTest, ANativeTextureIsRegisteredUnderTheMainIdAndKeepsNoPixels)
{
    // Only the address matters: it serves as a handle that can be recognised in the recorded call.
    int native = 0;
    TestTexturePtr texture = NewTestTexture();
    ASSERT_TRUE(texture->InitTexture(16, 16, kTexFormatRGBA32, 0, 1, -1, reinterpret_cast<intptr_t>(&native)));
    EXPECT_EQ(nullptr, texture->GetTexturePixelData());
    EXPECT_NE(0, texture->GetCreationFlags() & Texture2D::kNoCPUData);
    const std::vector<const GfxCallRecord*> registered =
        Device().GetLog().Calls(TextureTestDevice::kRegisterNativeTexture);
    ASSERT_EQ(1u, registered.size());
    EXPECT_EQ(texture->GetStoredTextureID().m_ID, registered[0]->arguments[0].unsignedValue);
    EXPECT_EQ(&native, registered[0]->arguments[1].pointer);
    // Deletes the texture now, so that the unregister call can be counted while the log is still
    // available.
    texture.reset();
    EXPECT_EQ(1, Device().GetLog().Count(TextureTestDevice::kUnregisterNativeTexture));
}
} // namespace

namespace
{
TEST_F(Texture2DUploadTest, AnExtractedImageIsPaddedToItsDestinationOrTakesTheBestFittingLevel)
{
    TestTexturePtr texture = NewTestTexture();
    ASSERT_TRUE(texture->InitTexture(4, 4, kTexFormatRGBA32, Texture2D::kMipmapMask, 1));
    for (int level = 0; level < texture->GetMipmapCount(); ++level)
    {
        ImageRef image;
        ASSERT_TRUE(texture->GetWritableImage(0, level, image));
        // Each level gets its own red value, 10, 11 and 12, so one byte of an extracted image
        // tells which level it came from.
        image.ClearImage(ColorRGBA32(uint8_t(10 + level), 0, 0, 255), 3);
    }
    ImageBuffer larger(6, 6, kTexFormatRGBA32);
    ASSERT_TRUE(texture->ExtractImage(larger, kImageCopyPlain, false, 0));
    // The 4 x 4 image covers indices 0 to 3; texel (5, 5) lies outside in both directions and
    // takes the corner's value.
    EXPECT_EQ(10, larger.RowPointer(5)[5 * 4]) << "the last column and row repeated";
    ImageBuffer smaller(2, 2, kTexFormatRGBA32);
    ASSERT_TRUE(texture->ExtractImage(smaller, kImageCopyBilinear, true, 0));
    // Scaling down the top level would give 10 here, so 11 shows that level 1 was taken.
    EXPECT_EQ(11, smaller.data[0]) << "level 1 fits 2 x 2";

    TestTexturePtr empty = NewTestTexture();
    ConsoleCapture console;
    EXPECT_FALSE(empty->ExtractImage(smaller, kImageCopyPlain, false, 0));
    EXPECT_TRUE(console.Contains("Texture is not accessible."));
}
} // namespace

// A device that lost its objects has every texture uploaded again through the hook the textures
// library installed at start-up.
TEST_F(Texture2DUploadTest, ADeviceThatLostItsObjectsUploadsEveryTextureAgain)
{
    ASSERT_NE(GetGfxDeviceTextureHooks().reloadAllTextures, nullptr)
        << "the textures library installs the hooks at start-up";
    TestTexturePtr texture = NewTestTexture();
    ASSERT_TRUE(texture->InitTexture(6, 2, kTexFormatRGBA32, 0, 1));
    texture->Apply(false, false);
    // Counts by id and size, because a reload can upload other live textures too. The lambda
    // captures by reference and reads the device's current list, so it can be used again after the
    // list is cleared.
    const auto uploadsOfTexture = [&]()
    {
        int count = 0;
        for (const TextureTestDevice::Upload& upload : Device().uploads)
            if (upload.texture == texture->GetStoredTextureID().m_ID && upload.width == 6 && upload.height == 2)
                ++count;
        return count;
    };
    ASSERT_EQ(1, uploadsOfTexture());
    // Emptied so that the count afterwards includes only uploads made by the reload. The texture
    // kept its pixels, which is where the second upload gets its data.
    Device().uploads.clear();
    ReloadGraphicsResources(kGfxReloadTextures);
    EXPECT_EQ(1, uploadsOfTexture());
}
