/*
 * Exercises CopyTexture in its whole, element, mip level and region forms against a test device
 * that logs the calls it receives. A successful copy is usually checked on two sides: the CPU
 * bytes of the destination, and the call with its arguments in the device's log. The fixture makes
 * textures with seeded bytes, so a test can work out what the destination must hold and compare it
 * with memcmp or a snapshot. The log keeps growing during a test, so a test that counts calls for
 * a later copy clears it first. Refused copies go through one table, where each case must log one
 * message and leave device and pixels alone.
 */
#include "Runtime/Textures/TextureCopy.h"

#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/Textures/RenderTexture.h"
#include "Runtime/Textures/Testing/TextureTestDevice.h"
#include "Runtime/Textures/TexturePixelData.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace
{
// Slots under which the device's log files the three kinds of copy. They must match the numbering
// the log uses, because counts and arguments are looked up by these values alone.
constexpr int kCopyWhole = 137;
constexpr int kCopyElement = 138;
constexpr int kCopyRegion = 139;

// Owns the test device scope and the render textures made during a test. Tests hold their other
// textures in local pointers, which are gone before the fixture is destroyed.
class TextureCopyTest : public ::testing::Test
{
protected:
    ~TextureCopyTest() override
    {
        // Runs in the destructor's body, before any member is destroyed, so the render textures
        // are deleted while m_Scope and its device still exist.
        for (RenderTexture* texture : m_RenderTextures)
            Object::Delete(texture);
    }

    // A side x side texture whose every byte is seed plus its position, so copied bytes show
    // where they came from.
    TestTexturePtr MakeTexture(int side, int mipCount, int seed, TextureFormat format = kTexFormatRGBA32)
    {
        // The mip flag and the count must agree: a count of 1 passes no flag, anything larger
        // passes kMipmapMask along with the count. A full chain for side 64 is 7 levels (64, 32,
        // 16, 8, 4, 2, 1).
        TestTexturePtr texture = NewTestTexture();
        EXPECT_TRUE(texture->InitTexture(side, side, format, mipCount > 1 ? Texture2D::kMipmapMask : 0, 1, mipCount));
        Fill(texture->GetRawImageDataForWrite(), texture->GetRawImageDataSize(), seed);
        return texture;
    }
    static void Fill(uint8_t* bytes, size_t size, int seed)
    {
        // The sum is cut to its low eight bits, so seed 1 gives 1, 8, 15 and so on, repeating
        // after 256 bytes. As 7 is odd, the 256 bytes of one period all differ. Two textures whose
        // seeds differ by less than 256 differ at every offset, so a copy that did nothing cannot
        // pass for one that worked.
        for (size_t i = 0; i < size; ++i)
            bytes[i] = uint8_t(seed + i * 7);
    }
    // Returns a copy rather than a pointer, so a snapshot taken before CopyTexture still holds the
    // old bytes afterwards. It covers the whole raw image data, every level and face included.
    static std::vector<uint8_t> Bytes(const Texture2D& texture)
    {
        const uint8_t* data = texture.GetRawImageData();
        return std::vector<uint8_t>(data, data + texture.GetRawImageDataSize());
    }

    // The fixture keeps the pointer and deletes the texture itself, so callers must not. Size and
    // format are set before AwakeFromLoad.
    RenderTexture* MakeRenderTexture(int side, int colorFormat)
    {
        RenderTexture* texture = Object::Produce<RenderTexture>();
        texture->SetWidth(side);
        texture->SetHeight(side);
        texture->SetColorFormat(colorFormat);
        texture->AwakeFromLoad(kInstantiateOrCreateFromCodeAwakeFromLoad);
        m_RenderTextures.push_back(texture);
        return texture;
    }

    // Sums the three forms since the log was last cleared; zero means that none of them reached
    // the device.
    int DeviceCopies()
    {
        const GfxCallLog& log = m_Scope.device.GetLog();
        return log.Count(kCopyWhole) + log.Count(kCopyElement) + log.Count(kCopyRegion);
    }
    // Flattens the latest call in the slot to plain integers, so a test can compare the whole
    // argument list at once. With no such call the list is empty, and the comparison fails instead
    // of reading past the end.
    std::vector<int64_t> LastArguments(int slot)
    {
        std::vector<int64_t> values;
        const auto calls = m_Scope.device.GetLog().Calls(slot);
        if (calls.empty())
            return values;
        // A byte argument is reduced to its length. For other kinds the signed and unsigned fields
        // are added, which gives the value whichever field holds it, provided the other is zero.
        for (const GfxCallArgument& argument : calls.back()->arguments)
            values.push_back(argument.kind == GfxCallArgument::kBytes
                                 ? int64_t(argument.bytes.size())
                                 : argument.integer + int64_t(argument.unsignedValue));
        return values;
    }

    // Declared first so that it is destroyed last, after the list of render textures.
    TextureTestScope m_Scope;
    std::vector<RenderTexture*> m_RenderTextures;
};

// Every refusal, in each form, with its message; nothing reaches the device and the destination
// keeps its pixels.
TEST_F(TextureCopyTest, EachFailedCheckLogsItsMessageAndCopiesNothing)
{
    // big and other differ in their seed alone, so a call between them fails just for the bad
    // argument a case passes. The other textures each bring one kind of mismatch: threeMips and
    // twoMips share a size but not a mip count, while flat and flatBlocks share size and count but
    // hold 8 * 8 * 4 = 256 and 8 * 8 * 3 = 192 bytes.
    TestTexturePtr big = MakeTexture(64, 7, 1);
    TestTexturePtr other = MakeTexture(64, 7, 2);
    TestTexturePtr small = MakeTexture(32, 6, 3);
    TestTexturePtr threeMips = MakeTexture(16, 3, 4);
    TestTexturePtr twoMips = MakeTexture(16, 2, 5);
    TestTexturePtr flat = MakeTexture(8, 1, 6);
    TestTexturePtr flatBlocks = MakeTexture(8, 1, 7, kTexFormatRGB24);
    // Same size and single level as flat, so the whole copy between them is refused for its type,
    // and the element copy for face 6, one past the last of 0 to 5.
    TestCubemapPtr cube = NewTestCubemap();
    ASSERT_TRUE(cube->InitTexture(8, 8, kTexFormatRGBA32, 0, 1));
    RenderTexture* depth = MakeRenderTexture(64, kRTFormatDepth);
    RenderTexture* depthTarget = MakeRenderTexture(64, kRTFormatDepth);
    // A variable with a static type, so a null argument picks the same overloads as a real
    // texture.
    Texture* none = nullptr;

    // The copies are lambdas that capture the textures above by reference, so they have to run
    // inside this test.
    struct Case
    {
        const char* what;
        std::function<bool()> copy;
        std::string message;
    };
    // Some cases also pin the order of the checks. big onto small differs in mip count too (7 and
    // 6), yet the size message is expected; element 5 with mip 9 is wrong twice, and the mip is
    // reported. The region limits are those of the chosen level: y 30 plus 4 is 34, past the 32
    // rows of level 1 though well inside level 0. The wrapping case adds 8 to 2147483647, which
    // overflows an int and could come out negative, so it must still be refused as too large.
    const std::vector<Case> cases = {
        {"whole, null source", [&] { return CopyTexture(none, other.get()); },
         "Graphics.CopyTexture called with null source texture"},
        {"whole, null destination", [&] { return CopyTexture(big.get(), none); },
         "Graphics.CopyTexture called with null destination texture"},
        {"whole, 2D onto cube", [&] { return CopyTexture(flat.get(), cube.get()); },
         "Graphics.CopyTexture called with mismatching texture types (src=2 dst=4)"},
        {"whole, sizes", [&] { return CopyTexture(big.get(), small.get()); },
         "Graphics.CopyTexture called with mismatching texture sizes (src 64x64x1 dst 32x32x1)"},
        {"whole, mip counts", [&] { return CopyTexture(threeMips.get(), twoMips.get()); },
         "Graphics.CopyTexture called with mismatching mip counts (src 3 dst 2)"},
        {"whole, itself", [&] { return CopyTexture(big.get(), big.get()); },
         "Graphics.CopyTexture(Texture, Texture) called with identical source and destination texture."},
        {"whole, data sizes", [&] { return CopyTexture(flat.get(), flatBlocks.get()); },
         "Graphics.CopyTexture called with mismatching texture data sizes, perhaps formats are incompatible? "
         "(srcsize=256 dstsize=192)"},
        {"element, null source", [&] { return CopyTexture(none, 0, other.get(), 0); },
         "Graphics.CopyTexture called with null source texture"},
        {"element, mip counts after validation", [&] { return CopyTexture(threeMips.get(), 0, twoMips.get(), 0); },
         "Graphics.CopyTexture called with mismatching mip counts (src 3 dst 2)"},
        {"element, source element", [&] { return CopyTexture(big.get(), 1, other.get(), 0); },
         "Graphics.CopyTexture called with invalid source element index (got 1, have 1 elements/layers)"},
        {"element, destination element", [&] { return CopyTexture(flat.get(), 0, cube.get(), 6); },
         "Graphics.CopyTexture called with invalid destination element index (got 6, have 6 elements/layers)"},
        {"element, itself", [&] { return CopyTexture(cube.get(), 2, cube.get(), 2); },
         "Graphics.CopyTexture called with identical source and destination element (srcElement 2, srcMip 0, "
         "dstElement 2, dstMip 0)."},
        {"mip, source mip", [&] { return CopyTexture(big.get(), 0, 7, other.get(), 0, 0); },
         "Graphics.CopyTexture called with invalid source mip level (got 7, have 7 mips)"},
        {"mip, negative destination mip", [&] { return CopyTexture(big.get(), 0, 0, other.get(), 0, -1); },
         "Graphics.CopyTexture called with invalid destination mip level (got -1, have 7 mips)"},
        {"mip, mip before element", [&] { return CopyTexture(big.get(), 5, 9, other.get(), 0, 0); },
         "Graphics.CopyTexture called with invalid source mip level (got 9, have 7 mips)"},
        {"mip, negative source element", [&] { return CopyTexture(big.get(), -1, 0, other.get(), 0, 0); },
         "Graphics.CopyTexture called with invalid source element index (got -1, have 1 elements/layers)"},
        {"mip, level sizes", [&] { return CopyTexture(big.get(), 0, 0, small.get(), 0, 0); },
         "Graphics.CopyTexture called with mismatching sizes (src 64x64 dst 32x32)"},
        {"mip, level data sizes", [&] { return CopyTexture(flat.get(), 0, 0, flatBlocks.get(), 0, 0); },
         "Graphics.CopyTexture called with mismatching mip data sizes, perhaps formats are incompatible? "
         "(srcsize=256 dstsize=192)"},
        {"mip, same level of itself", [&] { return CopyTexture(big.get(), 0, 3, big.get(), 0, 3); },
         "Graphics.CopyTexture called with identical source and destination element (srcElement 0, srcMip 3, "
         "dstElement 0, dstMip 3)."},
        {"region, null destination", [&] { return CopyTexture(big.get(), 0, 0, 0, 0, 1, 1, none, 0, 0, 0, 0); },
         "Graphics.CopyTexture called with null destination texture"},
        {"region, negative", [&] { return CopyTexture(big.get(), 0, 0, 0, 0, 4, -4, other.get(), 0, 0, 0, 0); },
         "Graphics.CopyTexture called with negative region coordinate or size (srcX 0, srcY 0, srcWidth 4, "
         "srcHeight -4, dstX 0, dstY 0)"},
        {"region, past the source", [&] { return CopyTexture(big.get(), 0, 0, 60, 0, 8, 8, other.get(), 0, 0, 0, 0); },
         "Graphics.CopyTexture called with region not fitting in source element (srcX 60, srcY 0, srcWidth 8, "
         "srcHeight 8, srcMip 0)"},
        {"region, past the source's mip",
         [&] { return CopyTexture(big.get(), 0, 1, 0, 30, 4, 4, small.get(), 0, 0, 0, 0); },
         "Graphics.CopyTexture called with region not fitting in source element (srcX 0, srcY 30, srcWidth 4, "
         "srcHeight 4, srcMip 1)"},
        {"region, wrapping sum",
         [&] { return CopyTexture(big.get(), 0, 0, 8, 0, 0x7fffffff, 1, other.get(), 0, 0, 0, 0); },
         "Graphics.CopyTexture called with region not fitting in source element (srcX 8, srcY 0, srcWidth "
         "2147483647, srcHeight 1, srcMip 0)"},
        {"region, past the destination",
         [&] { return CopyTexture(big.get(), 0, 0, 0, 0, 16, 16, small.get(), 0, 0, 20, 0); },
         "Graphics.CopyTexture called with region not fitting in destination element (dstX 20, dstY 0, srcWidth "
         "16, srcHeight 16, dstMip 0)"},
        {"region, part of a depth level",
         [&] { return CopyTexture(depth, 0, 0, 0, 0, 32, 64, depthTarget, 0, 0, 0, 0); },
         "Graphics.CopyTexture called with depth resource with region not fitting whole subresource"},
        {"region, depth level moved", [&] { return CopyTexture(depth, 0, 0, 0, 0, 32, 32, depthTarget, 0, 0, 32, 32); },
         "Graphics.CopyTexture called with depth resource with region not fitting whole subresource"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Snapshots are taken anew for each case, so a failure is reported against the case that
        // changed the pixels.
        const std::vector<uint8_t> otherBefore = Bytes(*other);
        const std::vector<uint8_t> smallBefore = Bytes(*small);
        const std::vector<uint8_t> bigBefore = Bytes(*big);
        // Drops what earlier work left in the log, so the count below belongs to this case.
        m_Scope.device.GetLog().Clear();
        ConsoleCapture console;
        EXPECT_FALSE(c.copy());
        // Exactly one message: a refusal stops at the first failed check, even where several
        // arguments are wrong.
        EXPECT_EQ(console.Count("Graphics.CopyTexture"), 1) << console.Text();
        EXPECT_TRUE(console.Contains(c.message)) << console.Text();
        EXPECT_EQ(DeviceCopies(), 0);
        EXPECT_EQ(Bytes(*other), otherBefore);
        EXPECT_EQ(Bytes(*small), smallBefore);
        // big is the source in many cases but also the destination in those that copy a texture
        // onto itself, so it has to stay unchanged as well.
        EXPECT_EQ(Bytes(*big), bigBefore);
    }
}

TEST_F(TextureCopyTest, AWholeCopyMirrorsTheBytesAndCopiesOnTheDevice)
{
    TestTexturePtr source = MakeTexture(16, 5, 11);
    TestTexturePtr destination = MakeTexture(16, 5, 90);
    ConsoleCapture console;
    ASSERT_TRUE(CopyTexture(source.get(), destination.get()));
    // A plain whole copy must not log anything, not even a warning.
    EXPECT_EQ(console.Size(), 0u) << console.Text();
    EXPECT_EQ(Bytes(*destination), Bytes(*source));
    EXPECT_EQ(LastArguments(kCopyWhole),
              (std::vector<int64_t>{source->GetTextureID().m_ID, destination->GetTextureID().m_ID}));
}

TEST_F(TextureCopyTest, AWholeCubeCopyMirrorsEverySixFaces)
{
    TestCubemapPtr source = NewTestCubemap();
    TestCubemapPtr destination = NewTestCubemap();
    ASSERT_TRUE(source->InitTexture(8, 8, kTexFormatRGBA32, Texture2D::kMipmapMask, 1));
    ASSERT_TRUE(destination->InitTexture(8, 8, kTexFormatRGBA32, Texture2D::kMipmapMask, 1));
    // Makes sure the raw data holds six images, so the byte comparison below really covers all the
    // faces.
    ASSERT_EQ(source->GetTexturePixelData()->GetImageCount(), 6);
    Fill(source->GetRawImageDataForWrite(), source->GetRawImageDataSize(), 3);
    ASSERT_TRUE(CopyTexture(source.get(), destination.get()));
    EXPECT_EQ(Bytes(*destination), Bytes(*source));
    // The six faces and their levels go to the device as one call, not one per face.
    EXPECT_EQ(m_Scope.device.GetLog().Count(kCopyWhole), 1);
}

TEST_F(TextureCopyTest, WholeCopiesOfArraysAndVolumesMirrorTheirBlocks)
{
    TestTexture2DArrayPtr array = NewTestBlockTexture<Texture2DArray>();
    TestTexture2DArrayPtr arrayCopy = NewTestBlockTexture<Texture2DArray>();
    ASSERT_TRUE(array->InitTexture(4, 4, 3, kTexFormatRGBA32, true));
    ASSERT_TRUE(arrayCopy->InitTexture(4, 4, 3, kTexFormatRGBA32, true));
    Fill(array->GetImageData(), array->GetDataSize(), 5);
    ASSERT_TRUE(CopyTexture(array.get(), arrayCopy.get()));
    EXPECT_EQ(std::memcmp(array->GetImageData(), arrayCopy->GetImageData(), array->GetDataSize()), 0);

    TestTexture3DPtr volume = NewTestBlockTexture<Texture3D>();
    TestTexture3DPtr volumeCopy = NewTestBlockTexture<Texture3D>();
    ASSERT_TRUE(volume->InitTexture(4, 4, 4, kTexFormatRGBA32, false));
    ASSERT_TRUE(volumeCopy->InitTexture(4, 4, 4, kTexFormatRGBA32, false));
    Fill(volume->GetImageData(), volume->GetDataSize(), 9);
    ASSERT_TRUE(CopyTexture(volume.get(), volumeCopy.get()));
    EXPECT_EQ(std::memcmp(volume->GetImageData(), volumeCopy->GetImageData(), volume->GetDataSize()), 0);
    // One whole copy for the array and one for the volume; the log is not cleared in between.
    EXPECT_EQ(m_Scope.device.GetLog().Count(kCopyWhole), 2);
}

// Mip 1 of a 64 x 64 texture is the same size as mip 0 of a 32 x 32 one; an element copy goes
// through every mip, one device copy each.
TEST_F(TextureCopyTest, ElementCopiesMoveTheLevelsBetweenFacesAndTextures)
{
    TestTexturePtr big = MakeTexture(64, 7, 1);
    TestTexturePtr small = MakeTexture(32, 6, 2);
    ASSERT_TRUE(CopyTexture(big.get(), 0, 1, small.get(), 0, 0));
    // Levels lie largest first, so the size of level 0 is the offset of level 1: 64 * 64 * 4 =
    // 16384 bytes, followed by 32 * 32 * 4 = 4096 bytes to compare.
    const size_t level0 = ComputeMipLevelSize(64, 64, kTexFormatRGBA32, 0);
    const size_t level1 = ComputeMipLevelSize(64, 64, kTexFormatRGBA32, 1);
    EXPECT_EQ(std::memcmp(small->GetRawImageData(), big->GetRawImageData() + level0, level1), 0);
    // For each side the arguments are the texture id, element, mip and mip count, source first:
    // mip 1 of 7 goes to mip 0 of 6.
    EXPECT_EQ(LastArguments(kCopyElement),
              (std::vector<int64_t>{big->GetTextureID().m_ID, 0, 1, 7, small->GetTextureID().m_ID, 0, 0, 6}));

    TestCubemapPtr cube = NewTestCubemap();
    ASSERT_TRUE(cube->InitTexture(8, 8, kTexFormatRGBA32, Texture2D::kMipmapMask, 1));
    Fill(cube->GetRawImageDataForWrite(), cube->GetRawImageDataSize(), 40);
    TestTexturePtr face = MakeTexture(8, 4, 0);
    // The level copy above was logged in the same slot and would otherwise be counted below.
    m_Scope.device.GetLog().Clear();
    ASSERT_TRUE(CopyTexture(cube.get(), 4, face.get(), 0));
    const size_t perFace = cube->GetTexturePixelData()->GetBytesPerImage();
    // An 8 x 8 face with four levels takes (64 + 16 + 4 + 1) * 4 = 340 bytes, so face 4 starts at
    // byte 1360. The assertion keeps the comparison below within both buffers.
    ASSERT_EQ(face->GetRawImageDataSize(), perFace);
    EXPECT_EQ(std::memcmp(face->GetRawImageData(), cube->GetRawImageData() + 4 * perFace, perFace), 0);
    // One call per level: 8, 4, 2 and 1.
    EXPECT_EQ(m_Scope.device.GetLog().Count(kCopyElement), 4);
}

// Without non-power-of-two support a 12 x 12 texture is 16 x 16 on the device, but its CPU
// levels lie one after another at 12 x 12; the mirrored level must be found there.
TEST_F(TextureCopyTest, ALevelCopyFindsTheLevelAtTheDataSizeOfAPaddedTexture)
{
    // Has to be set before InitTexture, since the device size is checked straight after it.
    GetGraphicsCaps().npotSupport = 0;
    TestTexturePtr source = NewTestTexture();
    TestTexturePtr destination = NewTestTexture();
    ASSERT_TRUE(source->InitTexture(12, 12, kTexFormatRGBA32, Texture2D::kMipmapMask, 1));
    ASSERT_TRUE(destination->InitTexture(12, 12, kTexFormatRGBA32, Texture2D::kMipmapMask, 1));
    // Proves that the padding is in effect; with equal device and data sizes the test would show
    // nothing.
    ASSERT_EQ(source->GetGPUWidth(), 16);
    ASSERT_GE(source->GetMipmapCount(), 2);
    // Level 1 of a 12 x 12 texture is 6 x 6. It starts 12 * 12 * 4 = 576 bytes into the CPU data,
    // whereas an offset worked out from the padded 16 x 16 size would be 1024.
    std::vector<ColorRGBA32> colors(6 * 6);
    // Red runs from 0 to 175 and green from 200 down to 165, so nothing wraps and each texel is
    // distinct.
    for (size_t i = 0; i < colors.size(); ++i)
        colors[i] = ColorRGBA32(uint8_t(i * 5), uint8_t(200 - i), 7, 255);
    source->SetPixels32(1, colors.data(), int(colors.size()));
    ASSERT_TRUE(CopyTexture(source.get(), 0, 1, destination.get(), 0, 1));
    std::vector<ColorRGBA32> copied(colors.size());
    ASSERT_TRUE(destination->GetPixels32(0, 0, 6, 6, 1, copied.data(), 0));
    EXPECT_EQ(std::memcmp(copied.data(), colors.data(), colors.size() * sizeof(ColorRGBA32)), 0);
}

TEST_F(TextureCopyTest, ARegionCopyMirrorsTheRectangleAndCopiesItOnTheDevice)
{
    TestTexturePtr source = MakeTexture(64, 7, 1);
    TestTexturePtr destination = MakeTexture(32, 1, 2);
    // Starts from the destination's old bytes and overwrites just the rectangle, so the comparison
    // also catches texels changed outside it.
    std::vector<uint8_t> expected = Bytes(*destination);
    ASSERT_TRUE(CopyTexture(source.get(), 0, 1, 4, 6, 8, 3, destination.get(), 0, 0, 20, 29));
    const size_t level0 = ComputeMipLevelSize(64, 64, kTexFormatRGBA32, 0);
    // Source level 1 and the destination are both 32 texels wide, so both offsets use 32 as the
    // row length. For row 0 the destination offset is (29 * 32 + 20) * 4 = 3792 and the source
    // offset is 16384 + (6 * 32 + 4) * 4 = 17168. Rows 29 to 31 end exactly at the destination's
    // edge.
    for (int row = 0; row < 3; ++row)
        std::memcpy(&expected[((29 + row) * 32 + 20) * 4],
                    source->GetRawImageData() + level0 + ((6 + row) * 32 + 4) * 4, 8 * 4);
    EXPECT_EQ(Bytes(*destination), expected);
    // Each side gives id, element, mip, mip count and position; the size 8 x 3 appears once, after
    // the source's position.
    EXPECT_EQ(LastArguments(kCopyRegion), (std::vector<int64_t>{source->GetTextureID().m_ID, 0, 1, 7, 4, 6, 8, 3,
                                                                destination->GetTextureID().m_ID, 0, 0, 1, 20, 29}));

    // Right at the edge still fits.
    EXPECT_TRUE(CopyTexture(source.get(), 0, 0, 56, 56, 8, 8, destination.get(), 0, 0, 24, 24));
}

TEST_F(TextureCopyTest, ACompressedRegionIsCopiedOnTheDeviceOnlyWithAWarning)
{
    TestTexturePtr source = MakeTexture(8, 1, 1, kTexFormatETC2_RGBA8);
    TestTexturePtr destination = MakeTexture(8, 1, 2, kTexFormatETC2_RGBA8);
    const std::vector<uint8_t> before = Bytes(*destination);
    ConsoleCapture console;
    ASSERT_TRUE(CopyTexture(source.get(), 0, 0, 0, 0, 4, 4, destination.get(), 0, 0, 4, 4));
    // Both textures are compressed here, and the warning names the source's format.
    EXPECT_TRUE(console.Contains("Graphics.CopyTexture with a region will not copy readable texture data for "
                                 "compressed formats (source texture format 47)"))
        << console.Text();
    // The copy succeeds, yet the readable bytes stay as they were, so CPU and device contents
    // differ from here on.
    EXPECT_EQ(Bytes(*destination), before);
    EXPECT_EQ(m_Scope.device.GetLog().Count(kCopyRegion), 1);

    // With an uncompressed source the warning names the destination instead. before is still the
    // right reference, as neither copy touches the readable bytes.
    TestTexturePtr plain = MakeTexture(8, 1, 3);
    ASSERT_TRUE(CopyTexture(plain.get(), 0, 0, 0, 0, 4, 4, destination.get(), 0, 0, 0, 0));
    EXPECT_TRUE(console.Contains("(destination texture format 47)")) << console.Text();
    EXPECT_EQ(Bytes(*destination), before);
}

TEST_F(TextureCopyTest, ADepthRegionIsCopiedAsTheWholeLevel)
{
    RenderTexture* depth = MakeRenderTexture(64, kRTFormatDepth);
    RenderTexture* target = MakeRenderTexture(64, kRTFormatDepth);
    ASSERT_TRUE(CopyTexture(depth, 0, 0, 0, 0, 64, 64, target, 0, 0, 0, 0));
    // A region covering the full 64 x 64 level at the origin on both sides is accepted and sent as
    // an element copy. Smaller or moved depth regions are refused, as the table of failed checks
    // shows.
    EXPECT_EQ(m_Scope.device.GetLog().Count(kCopyRegion), 0);
    EXPECT_EQ(LastArguments(kCopyElement),
              (std::vector<int64_t>{depth->GetTextureID().m_ID, 0, 0, 1, target->GetTextureID().m_ID, 0, 0, 1}));
}
} // namespace
