/*
 * Checks cube maps at the byte level: the shapes they accept, what an upload hands the device, how
 * mips are rebuilt, and how a stored cube is read back or refused. Cubes are made by the helpers,
 * put through one operation, then judged by their pixel block, the uploads the test device
 * recorded and the text logged meanwhile. The device's records build up over a test, so they are
 * cleared just before a call whose uploads are counted, and the console capture is opened before
 * the call whose messages matter. Stored cubes are read both with and without a type tree, and
 * both ways must agree.
 */
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/GfxDevice/GfxTextureParams.h"
#include "Runtime/Persistent/Testing/ObjectTransferTestSupport.h"
#include "Runtime/Textures/Cubemap.h"
#include "Runtime/Textures/Testing/TextureTestDevice.h"
#include "Runtime/Textures/Tests/StreamedTextureTestSupport.h"
#include "Runtime/Textures/TexturePixelData.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{

// Gives each test access to the recording device that stands in for a real one.
class CubemapTest : public ::testing::Test
{
protected:
    // Googletest builds a new fixture for every test, so this scope starts and ends with the test
    // and its device's records do not reach the next one.
    TextureTestScope m_Scope;
    TextureTestDevice& Device() { return m_Scope.device; }
};

// An 8 x 8 RGBA32 cube with its whole chain; face f's top level is the colour (f * 40, 10, 200 - f, 255).
TestCubemapPtr MakeFacedCube(int flags = Texture2D::kMipmapMask)
{
    // Only the top levels are written here. The smaller levels keep the fill left by InitTexture
    // until something rebuilds them, so tests must not expect face colours there beforehand.
    TestCubemapPtr cube = NewTestCubemap();
    cube->SetName("Sky");
    // One image is asked for, yet the loop below writes six faces: it relies on
    // Cubemap::InitTexture making six whatever the count passed.
    EXPECT_TRUE(cube->InitTexture(8, 8, kTexFormatRGBA32, flags, 1));
    uint8_t* pixels = cube->GetRawImageDataForWrite();
    // The stride from one face to the next covers the face's whole mip chain. With mips it is (64
    // + 16 + 4 + 1) * 4 = 340 bytes, so face 2 starts at byte 680; without mips it is 256.
    const size_t face = cube->GetCompleteImageSize();
    for (int f = 0; f < Cubemap::kFaceCount; ++f)
        for (size_t i = 0; i < 8 * 8; ++i)
        {
            uint8_t* texel = pixels + face * size_t(f) + i * 4;
            // Red tells the faces apart and peaks at 5 * 40 = 200, so it never wraps in a byte.
            // Blue runs from 200 down to 195.
            texel[0] = uint8_t(f * 40), texel[1] = 10, texel[2] = uint8_t(200 - f), texel[3] = 255;
        }
    return cube;
}

TEST_F(CubemapTest, InitialiseTakesSquareFacesWithinTheDevicesNonPowerOfTwoSupport)
{
    struct Case
    {
        int width, height, mipCount, flags;
        uint32_t npot;
        const char* error; // null: made
    };
    // 64 x 32 has power of two sides, so only its shape can refuse it. 48 x 32 breaks both rules
    // and must report the NPOT one. The full chain of 48 is 48, 24, 12, 6, 3, 1, six levels. The
    // 16385 row uses support level 2 so that its size, not its being NPOT, is what gets reported.
    const Case cases[] = {
        {64, 32, 1, 0, 2, "Cubemap faces must be square"},
        {64, 64, -1, Texture2D::kMipmapMask, 0, nullptr},
        {48, 48, 1, 0, 1, nullptr},
        {48, 48, 7, Texture2D::kMipmapMask, 1, "NPOT Cubemaps are not supported"},
        {48, 48, 6, Texture2D::kMipmapMask, 2, nullptr},
        // -1 asks for the whole chain but counts as no mips for this check.
        {48, 48, -1, Texture2D::kMipmapMask, 1, nullptr},
        {48, 48, 1, 0, 0, "NPOT Cubemaps are not supported"},
        {48, 32, 1, 0, 0, "NPOT Cubemaps are not supported"},
        {16385, 16385, 1, 0, 2, "Texture has out of range width / height"},
    };
    for (const Case& c : cases)
    {
        // InitTexture consults this global capability, so it has to be set before the call in each
        // round.
        GetGraphicsCaps().npotSupport = c.npot;
        TestCubemapPtr cube = NewTestCubemap();
        ConsoleCapture console;
        const bool made = cube->InitTexture(c.width, c.height, kTexFormatRGBA32, c.flags, 1, c.mipCount);
        const std::string what = std::to_string(c.width) + "x" + std::to_string(c.height) + " mips " +
                                 std::to_string(c.mipCount) + " npot " + std::to_string(c.npot);
        EXPECT_EQ(c.error == nullptr, made) << what;
        if (c.error != nullptr)
        {
            EXPECT_TRUE(console.Contains(c.error)) << what << ": " << console.Text();
            // A refused cube must not be left holding a half-made pixel block.
            EXPECT_EQ(nullptr, cube->GetTexturePixelData()) << what;
            continue;
        }
        EXPECT_EQ("", console.Text()) << what;
        // Six images whatever the caller asked for, each filled with 0xCD until written.
        ASSERT_NE(nullptr, cube->GetTexturePixelData()) << what;
        EXPECT_EQ(6, cube->GetImageCount()) << what;
        EXPECT_EQ(6, cube->GetTexturePixelData()->GetImageCount()) << what;
        EXPECT_EQ(6, cube->GetDepth()) << what;
        EXPECT_EQ(int(kTexDimCube), cube->GetDimension()) << what;
        EXPECT_EQ(cube->GetCompleteImageSize() * 6, cube->GetRawImageDataSize()) << what;
        // Comparing the entire block covers every face and every mip level, not just the top ones.
        const std::vector<uint8_t> filled(cube->GetRawImageDataSize(), 0xCD);
        EXPECT_EQ(0, std::memcmp(filled.data(), cube->GetRawImageData(), filled.size())) << what;
    }
}

TEST_F(CubemapTest, UploadSendsTheSixFacesAsOneCubeAndClampsItsWrapping)
{
    for (bool readable : {true, false})
    {
        // Built afresh each round because the upload of a cube that is not readable drops its
        // pixels.
        TestCubemapPtr cube = MakeFacedCube();
        // The wrap modes start at values other than 1, so finding 1 afterwards shows that the
        // upload path changed them.
        cube->SetWrapMode(0);
        cube->GetSettings().m_WrapW = 2;
        cube->SetIsReadable(readable);
        // Copied before Apply, since the pixels of a cube that is not readable are gone by the
        // time the bytes are compared.
        const std::vector<uint8_t> faces(cube->GetRawImageData(),
                                         cube->GetRawImageData() + cube->GetRawImageDataSize());
        Device().Clear();
        ConsoleCapture console;
        // The first false skips the mip rebuild, so the bytes sent must equal the copy exactly.
        // The second leaves the choice of keeping the pixels to SetIsReadable above.
        cube->Apply(false, false);
        EXPECT_EQ("", console.Text());
        ASSERT_EQ(1u, Device().cubeUploads.size());
        EXPECT_TRUE(Device().uploads.empty());
        const TextureTestDevice::Upload& upload = Device().cubeUploads[0];
        EXPECT_EQ(cube->GetTextureID().m_ID, upload.texture);
        EXPECT_EQ(8, upload.width);
        // 8, 4, 2 and 1 texels wide make four levels.
        EXPECT_EQ(4, upload.mipCount);
        EXPECT_EQ(1u, upload.flags);
        EXPECT_EQ(int(cube->GetCompleteImageSize()), upload.usageMode); // bytes of one face
        EXPECT_EQ(int(GetGfxFormatForTextureFormat(kTexFormatRGBA32, false)), upload.format);
        EXPECT_EQ(faces, upload.bytes);
        // Sampled as a cube, clamped on all three axes, whatever the wrap modes were.
        EXPECT_EQ(1, cube->GetSettings().m_WrapU);
        EXPECT_EQ(1, cube->GetSettings().m_WrapV);
        EXPECT_EQ(1, cube->GetSettings().m_WrapW);
        const std::vector<GfxTextureParams> params = Device().Params();
        ASSERT_FALSE(params.empty());
        EXPECT_EQ(int(kTexDimCube), params.back().dimension);
        EXPECT_EQ(1, params.back().wrapU);
        EXPECT_EQ(1, params.back().wrapV);
        EXPECT_EQ(1, params.back().wrapW);
        EXPECT_TRUE(cube->IsUploaded());
        EXPECT_EQ(cube.get(), Texture::FindTextureByID(cube->GetTextureID()));
        // The device has released its reference; a cube that is not readable keeps no pixels.
        if (readable)
        {
            ASSERT_NE(nullptr, cube->GetTexturePixelData());
            // A count of 1 means the cube alone holds the block; a higher one would show a
            // reference still held after the upload.
            EXPECT_EQ(1, cube->GetTexturePixelData()->GetRefCount());
        }
        else
            EXPECT_EQ(nullptr, cube->GetTexturePixelData());
    }
}

// The device reads six faces' bytes from the block: an upload without six square faces is
// refused before it.
TEST_F(CubemapTest, AnUploadWithoutSixSquareFacesIsRefusedWithoutCallingTheDevice)
{
    const char* kMessage = "GetGPUWidth() != GetGPUHeight() || GetImageCount() != 6";
    TestCubemapPtr oneImage = NewTestCubemap();
    // The qualified call goes round Cubemap's own InitTexture, which would force six images and
    // refuse faces that are not square.
    ASSERT_TRUE(oneImage->Texture2D::InitTexture(8, 8, kTexFormatRGBA32, 0, 1));
    TestCubemapPtr flat = NewTestCubemap();
    // Six images but 8 x 4 faces, so only the shape can cause the refusal.
    ASSERT_TRUE(flat->Texture2D::InitTexture(8, 4, kTexFormatRGBA32, 0, 6));
    // Never initialised, which covers a cube with no pixel block at all.
    TestCubemapPtr empty = NewTestCubemap();
    for (Cubemap* cube : {oneImage.get(), flat.get(), empty.get()})
    {
        Device().Clear();
        ConsoleCapture console;
        cube->UploadTexture();
        EXPECT_TRUE(console.Contains(kMessage)) << console.Text();
        EXPECT_TRUE(Device().cubeUploads.empty());
        EXPECT_TRUE(Device().uploads.empty());
        EXPECT_FALSE(cube->IsUploaded());
    }
}

TEST_F(CubemapTest, RebuildingMipsBuildsEachFacesChainFromItsOwnTopLevel)
{
    // Each face is one flat colour, and averaging equal texels gives the same value, so exact
    // comparison works. Face 3 must stay at red 120 and blue 197 on every level; a chain built
    // from another face would show other numbers.
    TestCubemapPtr cube = MakeFacedCube();
    ConsoleCapture console;
    cube->RebuildMipMap();
    EXPECT_EQ("", console.Text());
    for (int f = 0; f < Cubemap::kFaceCount; ++f)
        for (int level = 1; level < 4; ++level)
        {
            ImageRef image;
            ASSERT_TRUE(cube->GetWritableImage(f, level, image));
            const uint8_t* texel = image.data;
            EXPECT_EQ(uint8_t(f * 40), texel[0]) << "face " << f << " level " << level;
            EXPECT_EQ(uint8_t(200 - f), texel[2]) << "face " << f << " level " << level;
        }

    // Without mips nothing is rebuilt and nothing logged.
    TestCubemapPtr single = MakeFacedCube(0);
    // With flags 0 the block is just six top levels, 6 * 256 = 1536 bytes, and all of them must
    // stay as they were.
    const std::vector<uint8_t> before(single->GetRawImageData(),
                                      single->GetRawImageData() + single->GetRawImageDataSize());
    ConsoleCapture quiet;
    single->RebuildMipMap();
    EXPECT_EQ("", quiet.Text());
    EXPECT_EQ(0, std::memcmp(before.data(), single->GetRawImageData(), before.size()));

    // Block formats and blocks without six faces are refused, logged.
    TestCubemapPtr blocks = NewTestCubemap();
    // This cube has its six faces, so the block format is the only ground for refusing it. The
    // next one is the reverse: a plain format with a single image.
    ASSERT_TRUE(blocks->InitTexture(8, 8, kTexFormatETC2_RGBA8, Texture2D::kMipmapMask, 6));
    TestCubemapPtr oneImage = NewTestCubemap();
    ASSERT_TRUE(oneImage->Texture2D::InitTexture(8, 8, kTexFormatRGBA32, Texture2D::kMipmapMask, 1));
    ConsoleCapture refused;
    blocks->RebuildMipMap();
    EXPECT_TRUE(refused.Contains("Rebuilding mipmaps of compressed textures is not supported")) << refused.Text();
    oneImage->RebuildMipMap();
    EXPECT_TRUE(refused.Contains("Cubemap must have 6 faces")) << refused.Text();
}

TEST_F(CubemapTest, AStoredCubeReadsBackWholeInEveryReadKindWithItsSourceList)
{
    TestCubemapPtr stored = MakeFacedCube();
    stored->GetSettings().m_FilterMode = 2;
    const std::vector<uint8_t> bytes = SettingsTransfer::Write(*stored);
    const TypeTree tree = SettingsTransfer::Tree(*stored);
    const std::vector<std::string> fields = SettingsTransfer::RootFields(tree);
    ASSERT_FALSE(fields.empty());
    // The source list has to be the last field, because the offset below is counted back from the
    // end of the bytes.
    EXPECT_EQ("m_SourceTextures:vector", fields.back());
    EXPECT_TRUE(SettingsTransfer::IsAligned(SettingsTransfer::Child(tree.Root(), "m_SourceTextures")));
    // A new cube lists six null sources: count 6, then six (file id, path id) pairs.
    int32_t count = 0;
    // The list fills the last 4 + 6 * 12 = 76 bytes, and its count comes first.
    std::memcpy(&count, bytes.data() + bytes.size() - 4 - 6 * 12, 4);
    EXPECT_EQ(6, count);
    // The checked read is guided by the type tree, the other takes the bytes in order; both must
    // give the same cube.
    for (bool checked : {false, true})
    {
        TestCubemapPtr read = NewTestCubemap();
        ConsoleCapture console;
        EXPECT_TRUE(checked ? SettingsTransfer::CheckedRead(bytes, tree, *read) : SettingsTransfer::Read(bytes, *read));
        EXPECT_EQ("", console.Text());
        EXPECT_EQ(8, read->GetDataWidth());
        EXPECT_EQ(6, read->GetImageCount());
        EXPECT_EQ(4, read->GetMipmapCount());
        EXPECT_EQ(int(kTexDimCube), read->GetDimension());
        EXPECT_EQ(2, read->GetSettings().m_FilterMode);
        EXPECT_EQ(6u, read->GetSourceTextures().size());
        EXPECT_EQ(0, std::memcmp(stored->GetRawImageData(), read->GetRawImageData(), stored->GetRawImageDataSize()));
        // Writing the copy again and comparing all bytes also covers the fields not checked one by
        // one above.
        EXPECT_EQ(bytes, SettingsTransfer::Write(*read));
    }

    // A list of another length reads back as it was stored, and remapping passes each element.
    TestCubemapPtr three = MakeFacedCube();
    // Element 1 stays null, which shows that an empty entry in the middle keeps its place.
    three->GetSourceTextures().resize_initialized(3, PPtr<Texture2D>());
    three->GetSourceTextures()[0] = PPtr<Texture2D>(101);
    three->GetSourceTextures()[2] = PPtr<Texture2D>(103);
    const std::vector<uint8_t> threeBytes = SettingsTransfer::Write(*three);
    for (bool checked : {false, true})
    {
        TestCubemapPtr read = NewTestCubemap();
        EXPECT_TRUE(checked ? SettingsTransfer::CheckedRead(threeBytes, SettingsTransfer::Tree(*three), *read)
                            : SettingsTransfer::Read(threeBytes, *read));
        ASSERT_EQ(3u, read->GetSourceTextures().size());
        EXPECT_EQ(101, read->GetSourceTextures()[0].GetInstanceID());
        EXPECT_EQ(0, read->GetSourceTextures()[1].GetInstanceID());
        EXPECT_EQ(103, read->GetSourceTextures()[2].GetInstanceID());
    }
    SettingsTransfer::MapReferences remap;
    remap.table[101] = 501;
    SettingsTransfer::Remap(*three, remap);
    // The visited list includes the null entry as 0, so remapping must hand over each element in
    // order and not skip empty ones.
    EXPECT_EQ((std::vector<int32_t>{101, 0, 103}), remap.visited);
    // The new id is written back into the cube's own list.
    EXPECT_EQ(501, three->GetSourceTextures()[0].GetInstanceID());
}

// A stored cube is refused, logged and keeping no pixels, when its sizes disagree with what its
// width, format and mips need, or when its images are not six square faces.
TEST_F(CubemapTest, StoredCubesThatAreNotSixAgreeingSquareFacesAreRefused)
{
    struct Case
    {
        const char* what;
        int width, height, images;
        const char* why;
    };
    const Case cases[] = {
        {"one image", 4, 4, 1, "a cube map holds six faces"},
        {"not square", 4, 2, 6, "its faces are not square"},
    };
    for (const Case& c : cases)
    {
        // Stored from a plain texture, since a Cubemap would not take these shapes through its own
        // InitTexture.
        TestTexturePtr flat = NewTestTexture();
        flat->SetName("Sky");
        ASSERT_TRUE(flat->InitTexture(c.width, c.height, kTexFormatRGBA32, 0, c.images));
        // The Texture2D form with an empty source list after it.
        std::vector<uint8_t> bytes = SettingsTransfer::Write(*flat);
        // Four zero bytes are a list count of 0, which completes the layout a cube is read from.
        bytes.insert(bytes.end(), 4, 0);
        // Supplies the cube's type tree for the checked read, as the texture's own tree has no
        // source list.
        TestCubemapPtr tree = NewTestCubemap();
        for (bool checked : {false, true})
        {
            TestCubemapPtr read = NewTestCubemap();
            ConsoleCapture console;
            checked ? SettingsTransfer::CheckedRead(bytes, SettingsTransfer::Tree(*tree), *read)
                    : SettingsTransfer::Read(bytes, *read);
            EXPECT_TRUE(console.Contains(std::string("Texture 'Sky' is refused: ") + c.why))
                << c.what << ": " << console.Text();
            EXPECT_EQ(nullptr, read->GetTexturePixelData()) << c.what;
            EXPECT_EQ(0, read->GetDataWidth()) << c.what;
            Device().Clear();
            // Waking a refused cube must not send anything to the device either.
            read->AwakeFromLoad(kDefaultAwakeFromLoad);
            EXPECT_TRUE(Device().cubeUploads.empty()) << c.what;
        }
    }
    // A stored face size that disagrees with the stored width (offset of m_CompleteImageSize,
    // after the name "Sky" padded to 8 bytes, width and height).
    TestCubemapPtr stored = MakeFacedCube();
    std::vector<uint8_t> bytes = SettingsTransfer::Write(*stored);
    const int32_t wrongSize = 100;
    // Offset 16 is 4 bytes of name length, "Sky" padded to 4, then 4 each for width and height.
    // The true face size is 340, so 100 contradicts the 8 x 8 faces with four mips.
    std::memcpy(bytes.data() + 16, &wrongSize, 4);
    for (bool checked : {false, true})
    {
        TestCubemapPtr read = NewTestCubemap();
        ConsoleCapture console;
        checked ? SettingsTransfer::CheckedRead(bytes, SettingsTransfer::Tree(*stored), *read)
                : SettingsTransfer::Read(bytes, *read);
        EXPECT_TRUE(console.Contains("Texture 'Sky' is refused: its image size does not match")) << console.Text();
        EXPECT_EQ(nullptr, read->GetTexturePixelData());
    }
}

// Faces kept in a resource file reach the device only through the asynchronous upload queue:
// a cube whose file cannot be read logs and keeps no device copy, as a streamed Texture2D does.
TEST_F(CubemapTest, AStreamedCubeIsNotUploadedFromMemory)
{
    ConsoleCapture console;
    // Reading keeps only the path to the faces; the missing pixels matter once the cube wakes.
    TestCubemapPtr read = NewStreamedCube("sky.resource", 0, 4);
    EXPECT_STREQ("sky.resource", read->GetStreamData().path.c_str());
    Device().Clear();
    read->AwakeFromLoad(kDidLoadFromDisk);
    EXPECT_TRUE(
        console.Contains("No texture data available. Please mark the texture readable or don't instantiate it."))
        << console.Text();
    // The message alone is not enough: no upload may have been made without data, and no pixel
    // block may appear in its place.
    EXPECT_TRUE(Device().cubeUploads.empty());
    EXPECT_EQ(nullptr, read->GetTexturePixelData());
}

} // namespace
