// Textures applied on the Metal device (lavapipe), directly and through the render thread: the
// texels reach the device's texture, as the kit reads them back, and the sampling settings its
// record, compressed formats, cube maps and streamed textures included. The Metal device's fixture brings the
// device, its texture records and the kit's textures.
#include "Runtime/GfxDevice/TextureDecompression.h"
#include "Runtime/Player/PlayerLoop.h"
#include "Runtime/Textures/AsyncUploadQueue.h"
#include "Runtime/Textures/Tests/StreamedTextureTestSupport.h"
#include "Runtime/GfxDevice/Testing/metal/GfxDeviceMetalTestSupport.h"

#include <vector>

namespace
{
// Each test writes known bytes into a texture's CPU memory, applies it, looks up the device's
// record through Record and compares the texels read back with the bytes it wrote. Level does that
// reading for plain and cube textures, while the volume and array test calls GetBytes itself to
// choose a depth slice or an element. AsyncUploadMetalTest derives from this fixture, so streamed
// textures go through the same two helpers. Both suites run once in direct and once in threaded
// mode.
class TextureMetalTest : public GfxDeviceMetalModesTest
{
protected:
    void SetUp() override { CreateInMode(); }
    // The record of a texture id once the render thread has caught up.
    const MetalTextureRecord* Record(TextureHandle texture)
    {
        // In threaded mode the commands behind an upload, a setting change or a deletion may still
        // be queued here. Without this wait the lookup could find no record, or one from before
        // the change.
        Sync();
        return FindTextureRecord(texture);
    }
    // Reads mip 0 of one slice as tightly packed rows. An 8 x 4 RGBA image gives rows of 32 bytes
    // and 128 bytes in all. The texelBytes argument has to match what the device's texture stores,
    // not the format the texture was made with.
    static std::vector<uint8_t> Level(MTLTexture* texture, uint32_t slice, uint32_t texelBytes)
    {
        std::vector<uint8_t> texels(size_t(texture->GetWidth()) * texture->GetHeight() * texelBytes);
        texture->GetBytes(texels.data(), texture->GetWidth() * texelBytes, 0,
                          MTLRegionMake2D(0, 0, texture->GetWidth(), texture->GetHeight()), 0, slice);
        return texels;
    }
};

TEST_P(TextureMetalTest, AnAppliedTextureHoldsItsTexelsAndSettingsOnTheDevice)
{
    ASSERT_FALSE(HasFatalFailure());
    TestTexturePtr texture = NewTestTexture();
    ASSERT_TRUE(texture->InitTexture(4, 2, kTexFormatRGBA32, 0, 1));
    std::vector<ColorRGBA32> texels;
    // Red climbs from 0 to 210 while green falls from 255 to 45, with no wrap, so a texel out of
    // place or swapped channels show in the comparison.
    for (int i = 0; i < 8; ++i)
        texels.push_back(ColorRGBA32(uint8_t(i * 30), uint8_t(255 - i * 30), uint8_t(i * 7), 255));
    texture->SetPixels32(0, texels.data(), 8);
    texture->SetFilterMode(0);
    texture->SetWrapMode(1);
    texture->Apply(false, false);
    const MetalTextureRecord* record = Record(texture->GetTextureID());
    ASSERT_NE(nullptr, record);
    ASSERT_TRUE(record->texture);
    EXPECT_EQ(MTLPixelFormatRGBA8Unorm, record->texture->GetPixelFormat());
    const std::vector<uint8_t> back = Level(record->texture.Get(), 0, 4);
    ASSERT_EQ(32u, back.size());
    for (int i = 0; i < 8; ++i)
    {
        EXPECT_EQ(texels[size_t(i)].GetR(), back[size_t(i) * 4]) << i;
        EXPECT_EQ(texels[size_t(i)].GetG(), back[size_t(i) * 4 + 1]) << i;
    }
    EXPECT_EQ(0, record->sampler.filter);
    EXPECT_EQ(1, record->sampler.wrapU);

    // A changed setting reaches the record without another upload.
    MTLTexture* uploaded = record->texture.Get();
    texture->SetFilterMode(1);
    record = Record(texture->GetTextureID());
    EXPECT_EQ(1, record->sampler.filter);
    EXPECT_EQ(uploaded, record->texture.Get());
    // The id is kept because the texture object is gone after the reset, and the lookup below
    // still has to ask for it.
    const TextureHandle id = texture->GetTextureID();
    texture.reset();
    EXPECT_EQ(nullptr, Record(id)) << "a texture that goes takes its device texture along";
}

TEST_P(TextureMetalTest, ACompressedTextureIsStoredDecodedUnderItsMetalFormat)
{
    ASSERT_FALSE(HasFatalFailure());
    TestTexturePtr texture = NewTestTexture();
    ASSERT_TRUE(texture->InitTexture(8, 8, kTexFormatETC2_RGB, 0, 1));
    uint8_t* blocks = texture->GetRawImageDataForWrite();
    // ETC2 RGB packs each 4 x 4 block into 8 bytes, so 8 x 8 texels take four blocks, 32 bytes.
    const size_t size = ComputeTextureLevelSize(8, 8, kTexFormatETC2_RGB);
    for (size_t i = 0; i < size; ++i)
        blocks[i] = uint8_t(i * 37 + 5);
    // Copied before Apply, so the expected image does not depend on what the texture keeps in CPU
    // memory afterwards.
    const std::vector<uint8_t> source(blocks, blocks + size);
    texture->Apply(false, false);
    const MetalTextureRecord* record = Record(texture->GetTextureID());
    ASSERT_NE(nullptr, record);
    ASSERT_TRUE(record->texture);
    EXPECT_EQ(MTLPixelFormatETC2_RGB8, record->texture->GetPixelFormat());
    std::vector<uint8_t> decoded(8 * 8 * 4);
    // The record reports the compressed pixel format, yet the texels read back are four bytes
    // each. They are therefore compared with the blocks decoded to RGBA32, 8 x 8 x 4 = 256 bytes,
    // and not with the blocks themselves.
    ASSERT_TRUE(DecodeCompressedImage(kTexFormatETC2_RGB, kTexFormatRGBA32, 8, 8, source.data(), 8, 8, decoded.data()));
    EXPECT_EQ(decoded, Level(record->texture.Get(), 0, 4));
}

TEST_P(TextureMetalTest, ACubeMapTakesItsSixFaces)
{
    ASSERT_FALSE(HasFatalFailure());
    TestCubemapPtr cube = NewTestCubemap();
    ASSERT_TRUE(cube->InitTexture(8, 8, kTexFormatRGBA32, 0, 1));
    uint8_t* pixels = cube->GetRawImageDataForWrite();
    // The distance from one face to the next in the CPU data. The comparison below starts at face
    // * f and takes only the 256 bytes of that face's 8 x 8 texels.
    const size_t face = cube->GetCompleteImageSize();
    for (int f = 0; f < Cubemap::kFaceCount; ++f)
        for (size_t i = 0; i < 8 * 8; ++i)
        {
            uint8_t* texel = pixels + face * size_t(f) + i * 4;
            // Red and blue name the face and green the texel: face 3 has red 120 and blue 197. A
            // face landing on another slice cannot compare equal.
            texel[0] = uint8_t(f * 40), texel[1] = uint8_t(i), texel[2] = uint8_t(200 - f), texel[3] = 255;
        }
    const std::vector<uint8_t> faces(pixels, pixels + face * 6);
    cube->Apply(false, false);
    const MetalTextureRecord* record = Record(cube->GetTextureID());
    ASSERT_NE(nullptr, record);
    ASSERT_TRUE(record->texture);
    EXPECT_EQ(MTLTextureTypeCube, record->texture->GetTextureType());
    for (uint32_t f : {0u, 3u, 5u})
        EXPECT_EQ(std::vector<uint8_t>(faces.begin() + face * f, faces.begin() + face * f + 8 * 8 * 4),
                  Level(record->texture.Get(), f, 4))
            << f;
}

TEST_P(TextureMetalTest, AVolumeTakesEachDepthSliceAndAnArrayEachElement)
{
    ASSERT_FALSE(HasFatalFailure());
    TestTexture3DPtr volume = NewTestBlockTexture<Texture3D>();
    ASSERT_TRUE(volume->InitTexture(4, 4, 2, kTexFormatRGBA32, false));
    uint8_t* texels = volume->GetImageData();
    for (size_t i = 0; i < 4 * 4 * 2 * 4; ++i)
        texels[i] = uint8_t(i * 3 + 1);
    // The second depth slice, bytes 64 to 127. The fill repeats no value within 128 bytes, so this
    // slice, which starts at 193, differs from the first, which starts at 1.
    const std::vector<uint8_t> deep(texels + 4 * 4 * 4, texels + 4 * 4 * 2 * 4);
    volume->Apply(false);
    const MetalTextureRecord* record = Record(volume->GetTextureID());
    ASSERT_NE(nullptr, record);
    ASSERT_TRUE(record->texture);
    EXPECT_EQ(MTLTextureType3D, record->texture->GetTextureType());
    std::vector<uint8_t> back(deep.size());
    // Rows are 4 x 4 = 16 bytes and a whole slice 64. A volume's depth is chosen by the region's z
    // origin, here 1, with the slice argument left at 0.
    record->texture->GetBytes(back.data(), 16, 64, MTLRegion{{0, 0, 1}, {4, 4, 1}}, 0, 0);
    EXPECT_EQ(deep, back);

    // An array's elements are its slices.
    ASSERT_TRUE(GetGraphicsCaps().hasTexture2DArrays);
    TestTexture2DArrayPtr array = NewTestBlockTexture<Texture2DArray>();
    ASSERT_TRUE(array->InitTexture(4, 4, 2, kTexFormatRGBA32, false));
    uint8_t* elements = array->GetImageData();
    for (size_t i = 0; i < 4 * 4 * 2 * 4; ++i)
        elements[i] = uint8_t(i * 5 + 2);
    const std::vector<uint8_t> second(elements + 4 * 4 * 4, elements + 4 * 4 * 2 * 4);
    array->Apply(false);
    const MetalTextureRecord* arrayRecord = Record(array->GetTextureID());
    ASSERT_NE(nullptr, arrayRecord);
    ASSERT_TRUE(arrayRecord->texture);
    EXPECT_EQ(MTLTextureType2DArray, arrayRecord->texture->GetTextureType());
    std::vector<uint8_t> element(second.size());
    // For an array it is the other way round: z stays 0 and the slice argument, 1, picks the
    // element.
    arrayRecord->texture->GetBytes(element.data(), 16, 64, MTLRegion{{0, 0, 0}, {4, 4, 1}}, 0, 1);
    EXPECT_EQ(second, element);
}

class AsyncUploadMetalTest : public TextureMetalTest
{
protected:
    void SetUp() override
    {
        // A fatal assertion inside CreateInMode leaves only that function, so the failure is
        // checked before anything else is set up on the device.
        CreateInMode();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(m_Files.Create());
        ASSERT_NE(nullptr, GetAsyncResourceUploadQueue());
    }
    // The file's bytes of an 8 x 4 RGBA image at the offset.
    std::vector<uint8_t> FileImage(size_t offset) const
    {
        // The 128 bytes match the size the test gives its streamed textures. The offset plus 128
        // must stay within the file's bytes.
        return std::vector<uint8_t>(m_Files.bytes.begin() + offset, m_Files.bytes.begin() + offset + 8 * 4 * 4);
    }
    StreamedTextureFiles m_Files;
};

TEST_P(AsyncUploadMetalTest, StreamedTexturesLandOnTheDeviceFromTheFrameSliceAndFromTheirOwnWait)
{
    ASSERT_FALSE(HasFatalFailure());
    TestTexturePtr framed = NewStreamedTexture("skins.resource", 512, 128, 8, 4);
    TestTexturePtr waited = NewStreamedTexture("skins.resource", 2048, 128, 8, 4);
    ASSERT_NE(nullptr, framed->GetAsyncUploadRequest());
    ASSERT_NE(nullptr, waited->GetAsyncUploadRequest());
    // Both requests exist before this frame slice runs. The texture requested second is then
    // awoken first, so its completion is asked for out of request order.
    RunAsyncUploadPhaseHook();
    waited->AwakeFromLoad(kDidLoadFromDisk);
    framed->AwakeFromLoad(kDidLoadFromDisk);
    Sync();
    EXPECT_TRUE(AsyncResourceUploadQueue::IsDone(waited->GetAsyncUploadRequest(), waited->GetAsyncUploadFence()));
    EXPECT_TRUE(AsyncResourceUploadQueue::IsDone(framed->GetAsyncUploadRequest(), framed->GetAsyncUploadFence()));
    // Each texture is paired with its own file offset, so swapped uploads would fail: one expects
    // bytes 512 to 639, the other 2048 to 2175.
    for (const auto& texture : {std::make_pair(framed.get(), size_t(512)), std::make_pair(waited.get(), size_t(2048))})
    {
        const MetalTextureRecord* record = Record(texture.first->GetTextureID());
        ASSERT_NE(nullptr, record);
        ASSERT_TRUE(record->texture);
        EXPECT_EQ(FileImage(texture.second), Level(record->texture.Get(), 0, 4)) << texture.second;
    }
    // With both uploads done, another frame slice brings the ring's capacity down to 0. The
    // textures are still alive here, so this does not depend on their destruction.
    RunAsyncUploadPhaseHook();
    Sync();
    EXPECT_EQ(0u, GetAsyncResourceUploadQueue()->GetRingCapacity());
    framed.reset();
    waited.reset();
}

// A derived fixture is a suite of its own to GoogleTest, so instantiating TextureMetalTest does
// not cover its tests.
INSTANTIATE_TEST_SUITE_P(Modes, AsyncUploadMetalTest,
                         testing::Values(MetalDeviceMode::kDirect, MetalDeviceMode::kThreaded), MetalModeName);

INSTANTIATE_TEST_SUITE_P(Modes, TextureMetalTest, testing::Values(MetalDeviceMode::kDirect, MetalDeviceMode::kThreaded),
                         MetalModeName);
} // namespace
