/*
 * Exercises textures of the Metal kit on a real Vulkan device. The usual path is to make a
 * texture, write known bytes with ReplaceRegion, read them back with GetBytes and compare;
 * refusals are checked by a null result or by the number of errors logged. The fixture gives each
 * test its own device and a shorthand for descriptors. Textures and views are released by hand in
 * the tests, and the texture decoder, being set through a free function, is cleared after each
 * test.
 */
#include "Kits/Metal/MTLDescriptors.h"
#include "Kits/Metal/MTLDevice.h"
#include "Kits/Metal/MTLTexture.h"
#include "Kits/Metal/Testing/MTLTestDevice.h"
#include "Runtime/Core/Testing/ErrorLogCounter.h"

#include <gtest/gtest.h>

#include <vulkan/vulkan.h>

#include <cstring>
#include <vector>

namespace
{
struct TextureFixture : public ::testing::Test
{
    // A fatal failure here makes gtest skip the test body, so Make may use the device without
    // checking it.
    void SetUp() override { ASSERT_NE(nullptr, test.device) << "lavapipe must give a Metal device"; }
    // The decoder is not part of the fixture and would stay set for the next test. One test
    // expects a compressed format to fail without a decoder, so clearing it keeps the tests
    // independent of their order.
    void TearDown() override { MTLSetTextureDecoder(nullptr); }
    // Builds a texture from the values a test cares about; the defaults give one slice, one level,
    // shader reads and memory the CPU can reach. The result is null when the device refuses the
    // descriptor, otherwise the caller must release it.
    MTLTexture* Make(MTLTextureType type, MTLPixelFormat format, uint32_t width, uint32_t height, uint32_t depth = 1,
                     uint32_t levels = 1, uint32_t arrayLength = 1, uint32_t usage = MTLTextureUsageShaderRead,
                     MTLStorageMode storage = MTLStorageModeShared)
    {
        MTLTextureDescriptor descriptor;
        descriptor.textureType = type;
        descriptor.pixelFormat = format;
        descriptor.width = width;
        descriptor.height = height;
        descriptor.depth = depth;
        descriptor.mipmapLevelCount = levels;
        descriptor.arrayLength = arrayLength;
        descriptor.usage = usage;
        descriptor.storageMode = storage;
        return test.device->NewTexture(&descriptor);
    }
    // Byte i is seed + 7 * i, cut to eight bits: seed 3 gives 3, 10, 17. As 7 is odd, 256 bytes in
    // a row all differ, so shifted or swapped texels show up, and two different seeds differ at
    // each position.
    static std::vector<uint8_t> Pattern(size_t size, uint8_t seed)
    {
        std::vector<uint8_t> bytes(size);
        for (size_t i = 0; i < size; ++i)
            bytes[i] = uint8_t(seed + i * 7);
        return bytes;
    }
    MTLTestDevice test;
};

TEST_F(TextureFixture, EveryStoredFormatTakesAndGivesBackItsTexels)
{
    struct Case
    {
        MTLPixelFormat format;
        // Size of a texel as the caller passes it, which can be smaller than the stored one:
        // R8Unorm_sRGB takes 1 byte but is kept in a 4-byte RGBA format.
        uint32_t texelBytes;
        VkFormat stored;
    };
    // Rows whose stored format is wider than texelBytes, such as RG8Unorm_sRGB and GBGR422, pass
    // only if the widening on upload is undone exactly on read-back.
    const Case cases[] = {
        {MTLPixelFormatA8Unorm, 1, VK_FORMAT_R8_UNORM},
        {MTLPixelFormatR8Unorm, 1, VK_FORMAT_R8_UNORM},
        {MTLPixelFormatR8Unorm_sRGB, 1, VK_FORMAT_R8G8B8A8_SRGB},
        {MTLPixelFormatR16Unorm, 2, VK_FORMAT_R16_UNORM},
        {MTLPixelFormatR16Float, 2, VK_FORMAT_R16_SFLOAT},
        {MTLPixelFormatRG8Unorm, 2, VK_FORMAT_R8G8_UNORM},
        {MTLPixelFormatRG8Unorm_sRGB, 2, VK_FORMAT_R8G8B8A8_SRGB},
        {MTLPixelFormatB5G6R5Unorm, 2, VK_FORMAT_R5G6B5_UNORM_PACK16},
        {MTLPixelFormatABGR4Unorm, 2, VK_FORMAT_B4G4R4A4_UNORM_PACK16},
        {MTLPixelFormatR32Float, 4, VK_FORMAT_R32_SFLOAT},
        {MTLPixelFormatRG16Float, 4, VK_FORMAT_R16G16_SFLOAT},
        {MTLPixelFormatRGBA8Unorm, 4, VK_FORMAT_R8G8B8A8_UNORM},
        {MTLPixelFormatRGBA8Unorm_sRGB, 4, VK_FORMAT_R8G8B8A8_SRGB},
        {MTLPixelFormatBGRA8Unorm, 4, VK_FORMAT_B8G8R8A8_UNORM},
        {MTLPixelFormatBGRA8Unorm_sRGB, 4, VK_FORMAT_B8G8R8A8_SRGB},
        {MTLPixelFormatRGB9E5Float, 4, VK_FORMAT_E5B9G9R9_UFLOAT_PACK32},
        {MTLPixelFormatRG32Float, 8, VK_FORMAT_R32G32_SFLOAT},
        {MTLPixelFormatRGBA16Float, 8, VK_FORMAT_R16G16B16A16_SFLOAT},
        {MTLPixelFormatRGBA32Float, 16, VK_FORMAT_R32G32B32A32_SFLOAT},
        {MTLPixelFormatGBGR422, 2, VK_FORMAT_R8G8B8A8_UNORM},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(int(c.format));
        MTLTexture* texture = Make(MTLTextureType2D, c.format, 4, 2);
        ASSERT_NE(nullptr, texture);
        EXPECT_EQ(c.format, texture->GetPixelFormat()) << "the Metal number is kept";
        EXPECT_EQ(int(c.stored), texture->GetStorageFormat());
        // Eight texels, from 8 bytes for A8Unorm to 128 for RGBA32Float, with a seed taken from
        // the format so that formats get different data.
        const std::vector<uint8_t> texels = Pattern(4 * 2 * c.texelBytes, uint8_t(c.format));
        texture->ReplaceRegion(MTLRegionMake2D(0, 0, 4, 2), 0, texels.data(), 4 * c.texelBytes);
        // The filler makes sure that a GetBytes which writes nothing cannot pass the comparison.
        std::vector<uint8_t> back(texels.size(), 0xCD);
        texture->GetBytes(back.data(), 4 * c.texelBytes, 0, MTLRegionMake2D(0, 0, 4, 2), 0, 0);
        EXPECT_EQ(texels, back);
        texture->Release();
    }
}

TEST_F(TextureFixture, BlockFormatsGoByWholeBlocks)
{
    MTLTexture* texture = Make(MTLTextureType2D, MTLPixelFormatBC1_RGBA, 8, 8);
    ASSERT_NE(nullptr, texture);
    // An 8 x 8 BC1 image is 2 x 2 blocks of 8 bytes, 32 in all. The row pitch of 16 counts one row
    // of blocks, which is four rows of texels.
    const std::vector<uint8_t> blocks = Pattern(4 * 8, 3);
    texture->ReplaceRegion(MTLRegionMake2D(0, 0, 8, 8), 0, blocks.data(), 16);
    std::vector<uint8_t> back(blocks.size());
    texture->GetBytes(back.data(), 16, 0, MTLRegionMake2D(0, 0, 8, 8), 0, 0);
    EXPECT_EQ(blocks, back);
    ErrorLogCounter errors;
    // The size is exactly one block, so it is the origin alone, x = 2 where blocks start at 0 and
    // 4, that must cause the refusal.
    texture->ReplaceRegion(MTLRegionMake2D(2, 0, 4, 4), 0, blocks.data(), 8);
    EXPECT_EQ(1, errors.Count()) << "a region off the block grid is refused";
    texture->Release();
}

// Decodes a block format into texels numbered by position, so a read-back shows what ran.
bool NumberingDecoder(MTLPixelFormat format, const void* blocks, size_t, uint32_t width, uint32_t height, uint8_t* rgba)
{
    // Refusing the other formats lets a test see what happens when a decoder is set but cannot
    // handle the format asked for.
    if (format != MTLPixelFormatETC2_RGB8 && format != MTLPixelFormatPVRTC_RGBA_4BPP)
        return false;
    // Null blocks ask only whether the format is handled, so the answer comes after the format
    // check and before rgba is touched.
    if (blocks == nullptr)
        return true;
    const uint8_t first = static_cast<const uint8_t*>(blocks)[0];
    for (uint32_t i = 0; i < width * height; ++i)
    {
        // Red is the texel's row-major index, green the first source byte and blue the width of
        // the call. In an 8-wide image, x = 5 and y = 4 gives red 37.
        rgba[4 * i] = uint8_t(i);
        rgba[4 * i + 1] = first;
        rgba[4 * i + 2] = uint8_t(width);
        rgba[4 * i + 3] = 255;
    }
    return true;
}

TEST_F(TextureFixture, CompressedFormatsLavapipeLacksAreStoredDecoded)
{
    {
        // This counter has its own scope because the refusals further down log errors that are not
        // meant for it.
        ErrorLogCounter errors;
        EXPECT_EQ(nullptr, Make(MTLTextureType2D, MTLPixelFormatETC2_RGB8, 8, 8)) << "no decoder, no texture";
        EXPECT_EQ(1, errors.Count());
    }
    MTLSetTextureDecoder(&NumberingDecoder);
    EXPECT_EQ(nullptr, Make(MTLTextureType2D, MTLPixelFormatASTC_4x4_LDR, 8, 8)) << "a format the decoder refuses";

    MTLTexture* etc = Make(MTLTextureType2D, MTLPixelFormatETC2_RGB8, 8, 8);
    ASSERT_NE(nullptr, etc);
    EXPECT_EQ(MTLPixelFormatETC2_RGB8, etc->GetPixelFormat());
    EXPECT_TRUE(etc->IsStoredConverted());
    std::vector<uint8_t> blocks(2 * 8, 0x42); // one row of two blocks: 8 x 4 texels
    // Only the lower row of blocks is written, starting at y = 4, with 16 bytes for its two 8-byte
    // blocks.
    etc->ReplaceRegion(MTLRegionMake2D(0, 4, 8, 4), 0, blocks.data(), 16);
    std::vector<uint8_t> rgba(8 * 4 * 4);
    // A converted texture is read back as the decoded RGBA texels, so the pitch is 8 * 4 bytes and
    // not a row of blocks.
    etc->GetBytes(rgba.data(), 8 * 4, 0, MTLRegionMake2D(0, 4, 8, 4), 0, 0);
    // Red is 5 and not 37, so the decoder was given just the written region and numbered it from
    // the region's own corner.
    EXPECT_EQ(5, rgba[4 * 5]);
    EXPECT_EQ(0x42, rgba[4 * 5 + 1]);
    EXPECT_EQ(8, rgba[4 * 5 + 2]);
    etc->Release();

    // PVRTC: square powers of two, whole levels, no row pitch.
    EXPECT_EQ(nullptr, Make(MTLTextureType2D, MTLPixelFormatPVRTC_RGBA_4BPP, 16, 8));
    // Two levels, 16 x 16 and 8 x 8, so that a whole level other than the first can be uploaded.
    MTLTexture* pvrtc = Make(MTLTextureType2D, MTLPixelFormatPVRTC_RGBA_4BPP, 16, 16, 1, 2);
    ASSERT_NE(nullptr, pvrtc);
    std::vector<uint8_t> level1(32, 0x11); // 8 x 8 at 4 bits a texel
    pvrtc->ReplaceRegion(MTLRegion{{0, 0, 0}, {8, 8, 1}}, 1, 0, level1.data(), 0, 0);
    std::vector<uint8_t> texels(8 * 8 * 4);
    pvrtc->GetBytes(texels.data(), 8 * 4, 0, MTLRegionMake2D(0, 0, 8, 8), 1, 0);
    // The green of texel 0 carries the source byte, and the red of texel 63 shows that decoding
    // reached the last of the 8 x 8 texels.
    EXPECT_EQ(0x11, texels[1]);
    EXPECT_EQ(63, texels[4 * 63]);
    ErrorLogCounter errors;
    // The same 8 x 8 region was accepted as the whole of level 1; at level 0 it covers a quarter
    // of 16 x 16.
    pvrtc->ReplaceRegion(MTLRegionMake2D(0, 0, 8, 8), 0, level1.data(), 0);
    EXPECT_EQ(1, errors.Count()) << "part of a PVRTC level";
    pvrtc->Release();
}

TEST_F(TextureFixture, SlicesLevelsAndDepthAreAddressedApart)
{
    struct Case
    {
        const char* name;
        MTLTextureType type;
        // The expected slices count cube faces one by one: a cube array of length 2 has 12. Depth
        // adds no slices, so the 3D case has 1.
        uint32_t depth, arrayLength, slices;
    };
    const Case cases[] = {
        {"cube", MTLTextureTypeCube, 1, 1, 6},
        {"2D array", MTLTextureType2DArray, 1, 3, 3},
        {"cube array", MTLTextureTypeCubeArray, 1, 2, 12},
        {"3D", MTLTextureType3D, 4, 1, 1},
        {"1D array", MTLTextureType1DArray, 1, 2, 2},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const uint32_t height = c.type == MTLTextureType1DArray ? 1 : 4;
        MTLTexture* texture = Make(c.type, MTLPixelFormatRGBA8Unorm, 4, height, c.depth, 3, c.arrayLength);
        ASSERT_NE(nullptr, texture);
        EXPECT_EQ(c.slices, texture->GetSliceCount());
        // Bytes in one 4-wide RGBA8 image: 64, or 16 for the 1D array whose height is 1.
        const size_t image = 4 * height * 4;
        for (uint32_t slice = 0; slice < c.slices; ++slice)
            for (uint32_t z = 0; z < c.depth; ++z)
            {
                // Each image gets a seed of its own. The largest slice is 11, giving 176, and z
                // stays below 16, so no two seeds meet or wrap past 255.
                const std::vector<uint8_t> texels = Pattern(image, uint8_t(slice * 16 + z));
                texture->ReplaceRegion(MTLRegion{{0, 0, z}, {4, height, 1}}, 0, slice, texels.data(), 16, image);
            }
        // Level 1 is half as large, 2 x 2 or 2 x 1 texels. It is written to the last slice before
        // anything is read, so an upload landing in the wrong level or slice would spoil a later
        // comparison.
        const std::vector<uint8_t> small = Pattern(2 * (height > 1 ? 2 : 1) * 4, 99);
        texture->ReplaceRegion(MTLRegion{{0, 0, 0}, {2, height > 1 ? 2u : 1u, 1}}, 1, c.slices - 1, small.data(), 8, 0);
        for (uint32_t slice = 0; slice < c.slices; ++slice)
            for (uint32_t z = 0; z < c.depth; ++z)
            {
                std::vector<uint8_t> back(image);
                texture->GetBytes(back.data(), 16, image, MTLRegion{{0, 0, z}, {4, height, 1}}, 0, slice);
                EXPECT_EQ(Pattern(image, uint8_t(slice * 16 + z)), back) << slice << " " << z;
            }
        std::vector<uint8_t> level(small.size());
        texture->GetBytes(level.data(), 8, 0, MTLRegion{{0, 0, 0}, {2, height > 1 ? 2u : 1u, 1}}, 1, c.slices - 1);
        EXPECT_EQ(small, level);
        texture->Release();
    }
}

TEST_F(TextureFixture, ViewsShareTheirTexturesLevelsAndSlices)
{
    MTLTexture* array = Make(MTLTextureType2DArray, MTLPixelFormatRGBA8Unorm, 4, 4, 1, 2, 3,
                             MTLTextureUsageShaderRead | MTLTextureUsagePixelFormatView);
    ASSERT_NE(nullptr, array);
    // The numbers are first level, level count, first slice and slice count: level 1 alone, slices
    // 1 and 2. The view's width is therefore 4 halved once.
    MTLTexture* view = array->NewTextureView(MTLPixelFormatBGRA8Unorm, MTLTextureType2DArray, 1, 1, 1, 2);
    ASSERT_NE(nullptr, view);
    EXPECT_EQ(array, view->GetParentTexture());
    EXPECT_EQ(2u, view->GetWidth());
    EXPECT_EQ(1u, view->GetMipmapLevelCount());
    EXPECT_EQ(2u, view->GetArrayLength());
    const std::vector<uint8_t> texels = Pattern(2 * 2 * 4, 5);
    // The view is BGRA over an RGBA texture, yet the bytes must come back unchanged: a view
    // reinterprets texels and does not swap their channels.
    view->ReplaceRegion(MTLRegionMake2D(0, 0, 2, 2), 0, 1, texels.data(), 8, 0);
    std::vector<uint8_t> back(texels.size());
    array->GetBytes(back.data(), 8, 0, MTLRegionMake2D(0, 0, 2, 2), 1, 2);
    EXPECT_EQ(texels, back) << "the view's slice 1 is the texture's slice 2 at level 1";
    MTLTexture* floats = array->NewTextureView(MTLPixelFormatR32Float);
    EXPECT_NE(nullptr, floats) << "texels of the same size";
    if (floats != nullptr)
        floats->Release();

    ErrorLogCounter errors;
    EXPECT_EQ(nullptr, array->NewTextureView(MTLPixelFormatRG32Float)) << "texels of another size";
    // Asks for three levels where the texture has two.
    EXPECT_EQ(nullptr, array->NewTextureView(MTLPixelFormatRGBA8Unorm, MTLTextureType2DArray, 0, 3, 0, 3));
    // Slices 2 and 3 are asked for, but the last slice is 2.
    EXPECT_EQ(nullptr, array->NewTextureView(MTLPixelFormatRGBA8Unorm, MTLTextureType2DArray, 0, 1, 2, 2));
    MTLTexture* plain = Make(MTLTextureType2D, MTLPixelFormatRGBA8Unorm, 4, 4);
    EXPECT_EQ(nullptr, plain->NewTextureView(MTLPixelFormatBGRA8Unorm)) << "made without format views";
    EXPECT_EQ(4, errors.Count());
    // The texture outlives its last owner while a view holds it.
    array->Release();
    // Clearing the buffer keeps the earlier read-back from satisfying the comparison below.
    back.assign(back.size(), 0);
    view->GetBytes(back.data(), 8, 0, MTLRegionMake2D(0, 0, 2, 2), 0, 1);
    EXPECT_EQ(texels, back);
    view->Release();
    plain->Release();
}

TEST_F(TextureFixture, BadDescriptorsAndAccessesAreRefusedLogged)
{
    ErrorLogCounter errors;
    EXPECT_EQ(nullptr, Make(MTLTextureType2D, MTLPixelFormatRGBA8Unorm, 0, 4));
    EXPECT_EQ(nullptr, Make(MTLTextureTypeCube, MTLPixelFormatRGBA8Unorm, 4, 8));
    // A 4 x 4 texture has at most three levels, 4, 2 and 1, so a fourth is refused.
    EXPECT_EQ(nullptr, Make(MTLTextureType2D, MTLPixelFormatRGBA8Unorm, 4, 4, 1, 4));
    EXPECT_EQ(nullptr, Make(MTLTextureType2D, MTLPixelFormatRGBA8Unorm, 4, 4, 2));
    EXPECT_EQ(nullptr, Make(MTLTextureType2D, MTLPixelFormat(9999), 4, 4));
    EXPECT_EQ(5, errors.Count());

    MTLTexture* hidden = Make(MTLTextureType2D, MTLPixelFormatRGBA8Unorm, 4, 4, 1, 1, 1, MTLTextureUsageShaderRead,
                              MTLStorageModePrivate);
    ASSERT_NE(nullptr, hidden);
    const std::vector<uint8_t> texels = Pattern(64, 1);
    // Private storage is closed to the CPU, so this upload must be refused although its region and
    // pitch are right.
    hidden->ReplaceRegion(MTLRegionMake2D(0, 0, 4, 4), 0, texels.data(), 16);
    MTLTexture* texture = Make(MTLTextureType2D, MTLPixelFormatRGBA8Unorm, 4, 4);
    // From 2, four texels reach 6 in a 4-wide texture. The calls after it break one rule each: a
    // level that is not there, a slice that is not there, a pitch of 8 where a row needs 16, and
    // null bytes.
    texture->ReplaceRegion(MTLRegionMake2D(2, 2, 4, 4), 0, texels.data(), 16);
    texture->ReplaceRegion(MTLRegionMake2D(0, 0, 4, 4), 1, texels.data(), 16);
    texture->ReplaceRegion(MTLRegionMake2D(0, 0, 4, 4), 0, 1, texels.data(), 16, 0);
    texture->ReplaceRegion(MTLRegionMake2D(0, 0, 4, 4), 0, texels.data(), 8);
    texture->ReplaceRegion(MTLRegionMake2D(0, 0, 4, 4), 0, nullptr, 16);
    // The counter has run since the start: five refused descriptors and six refused uploads, each
    // logging exactly one error.
    EXPECT_EQ(11, errors.Count());
    texture->SetLabel("Lane wood");
    EXPECT_STREQ("Lane wood", texture->GetLabel());
    hidden->Release();
    texture->Release();
}
} // namespace
