/*
 * These tests write textures to their stored form with SettingsTransfer, read them back into fresh
 * textures and compare fields, pixels and log text. Two sources feed the reads: real textures, and
 * a hand-written layout struct that can produce an older version, swapped byte order or pixels
 * kept in a resource file. Reads go through a plain streamed path that needs the bytes alone and a
 * checked path that also takes the type tree. The later tests carry on past the read into
 * AwakeFromLoad and a reload from a real file, counting what reaches the recording test device
 * held by the fixture.
 */
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/Core/Testing/ScopedTempDirectory.h"
#include "Runtime/Files/AsyncReadManager.h"
#include "Runtime/Files/FileSystem.h"
#include "Runtime/GfxDevice/GfxTextureParams.h"
#include "Runtime/Objects/PPtr.h"
#include "Runtime/Persistent/ObjectWriting.h"
#include "Runtime/Persistent/PersistentManager.h"
#include "Runtime/Persistent/Testing/ObjectTransferTestSupport.h"
#include "Runtime/Serialize/TransferBase.h"
#include "Runtime/Textures/Testing/TextureTestDevice.h"
#include "Runtime/Textures/Texture2D.h"
#include "Runtime/Textures/TexturePixelData.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

namespace
{

// Copies the whole block, every level of every image, so two textures can be compared with one
// vector equality. The copy stays valid after the texture drops its pixels.
std::vector<uint8_t> PixelsOf(const Texture2D& texture)
{
    return std::vector<uint8_t>(texture.GetRawImageData(), texture.GetRawImageData() + texture.GetRawImageDataSize());
}

// A 6 x 4 RGBA32 texture with three levels and two images, every byte its own, and settings,
// usage mode and colour space away from their defaults.
TestTexturePtr MakeStoredTexture()
{
    TestTexturePtr texture = NewTestTexture();
    texture->SetName("Skin");
    EXPECT_TRUE(texture->InitTexture(6, 4, kTexFormatRGBA32, Texture2D::kMipmapMask, 2, 3));
    uint8_t* pixels = texture->GetRawImageDataForWrite();
    // Three levels take 96 + 24 + 4 = 124 bytes and two images 248. Since 7 shares no factor with
    // 256, the pattern i * 7 + 1 does not repeat within those 248 bytes, so a shifted, swapped or
    // missing level shows up in a comparison.
    for (size_t i = 0; i < texture->GetRawImageDataSize(); ++i)
        pixels[i] = uint8_t(i * 7 + 1);
    texture->GetSettings().m_WrapU = 1;
    texture->GetSettings().m_FilterMode = 2;
    texture->GetSettings().m_MipBias = -0.5f;
    texture->SetUsageMode(3);
    texture->SetStoredColorSpaceNoDirty(1);
    return texture;
}

// The scope is a fixture member, so the test device exists before a test body starts and outlives
// the textures the body holds in its local pointers.
class Texture2DStoredFormTest : public ::testing::Test
{
protected:
    TextureTestScope m_Scope;
};

TEST_F(Texture2DStoredFormTest, AStoredTextureReadsBackWholeInEveryReadKindAndWritesTheSameBytes)
{
    TestTexturePtr stored = MakeStoredTexture();
    // The bytes and the tree come from the same object and belong together: the checked read
    // interprets the bytes through this tree, while the streamed read relies on the fixed field
    // order.
    const std::vector<uint8_t> bytes = SettingsTransfer::Write(*stored);
    const TypeTree tree = SettingsTransfer::Tree(*stored);
    // This list pins the stored names and their order. The usage mode is stored as
    // "m_LightmapFormat", so a field must keep its stored name even where the accessor is called
    // something else.
    EXPECT_EQ((std::vector<std::string>{"m_Name:string", "m_Width:int", "m_Height:int", "m_CompleteImageSize:int",
                                        "m_TextureFormat:int", "m_MipCount:int", "m_IsReadable:bool",
                                        "m_ImageCount:int", "m_TextureDimension:int",
                                        "m_TextureSettings:GLTextureSettings", "m_LightmapFormat:int",
                                        "m_ColorSpace:int", "image data:TypelessData", "m_StreamData:StreamingInfo"}),
              SettingsTransfer::RootFields(tree));
    // The bool takes one byte, so without the alignment after it "m_ImageCount" and all that
    // follows would start off a four-byte boundary and old data would be read from the wrong
    // offsets.
    EXPECT_TRUE(SettingsTransfer::IsAligned(SettingsTransfer::Child(tree.Root(), "m_IsReadable")));
    for (bool checked : {false, true})
    {
        TestTexturePtr read = NewTestTexture();
        ConsoleCapture console;
        // Both read kinds must give the same texture; the kind is added to each message below
        // because the loop body is shared.
        EXPECT_TRUE(checked ? SettingsTransfer::CheckedRead(bytes, tree, *read) : SettingsTransfer::Read(bytes, *read));
        const char* kind = checked ? "checked" : "streamed";
        EXPECT_STREQ("Skin", read->GetName()) << kind;
        EXPECT_EQ(6, read->GetDataWidth()) << kind;
        EXPECT_EQ(4, read->GetDataHeight()) << kind;
        EXPECT_EQ(2, read->GetImageCount()) << kind;
        EXPECT_EQ(3, read->GetMipmapCount()) << kind;
        EXPECT_EQ(kTexFormatRGBA32, read->GetTextureFormat()) << kind;
        EXPECT_EQ(1, read->GetSettings().m_WrapU) << kind;
        EXPECT_EQ(2, read->GetSettings().m_FilterMode) << kind;
        EXPECT_FLOAT_EQ(-0.5f, read->GetSettings().m_MipBias) << kind;
        EXPECT_EQ(3, read->GetUsageMode()) << kind;
        EXPECT_EQ(1, read->GetStoredColorSpace()) << kind;
        EXPECT_EQ(PixelsOf(*stored), PixelsOf(*read)) << kind;
        EXPECT_EQ("", console.Text()) << kind;
        // Writing the read texture again also covers stored fields that have no check of their own
        // above: a value lost on the way in would change the bytes on the way out.
        EXPECT_EQ(bytes, SettingsTransfer::Write(*read)) << kind;
    }
    // Remapping touches no field of the texture.
    SettingsTransfer::MapReferences remap;
    SettingsTransfer::Remap(*stored, remap);
    EXPECT_TRUE(remap.visited.empty());

    // A texture without pixels writes the empty sizes and reads back empty.
    TestTexturePtr empty = NewTestTexture();
    const std::vector<uint8_t> none = SettingsTransfer::Write(*empty);
    TestTexturePtr read = NewTestTexture();
    EXPECT_TRUE(SettingsTransfer::Read(none, *read));
    EXPECT_EQ(0, read->GetDataWidth());
    EXPECT_EQ(nullptr, read->GetRawImageData());
}

// Stored sizes that do not agree with what width, height, format, mips and images need are
// refused, in both read kinds: logged, no pixels kept, the engine goes on.
TEST_F(Texture2DStoredFormTest, StoredSizesThatDisagreeAreRefusedKeepingNoPixels)
{
    TestTexturePtr stored = NewTestTexture();
    stored->SetName("Skin");
    // One image of one level: 3 x 2 x 4 = 24 bytes. Every case below changes one number so that it
    // no longer agrees with these 24 bytes or leaves its allowed range.
    ASSERT_TRUE(stored->InitTexture(3, 2, kTexFormatARGB32, 0, 1));
    const std::vector<uint8_t> bytes = SettingsTransfer::Write(*stored);
    const TypeTree tree = SettingsTransfer::Tree(*stored);
    // After the name ("Skin": length and four characters): width 8, height 12, image size 16,
    // format 20, mip count 24, readable 28, image count 32, image data size 72.
    struct Case
    {
        size_t offset;
        int32_t value;
        const char* why;
    };
    // Worked against the 24 stored bytes: width 4 needs 32 and height 3 needs 36, so the image
    // size no longer matches. Width 16385 is one past the largest side. A 3 x 2 image has two
    // levels at most, so 9 mips cannot fit. Two images need 48 bytes where 24 are stored, and
    // 0x7fffffff images need about 51 GB.
    const Case cases[] = {
        {8, 4, "its image size does not match"},
        {12, 3, "its image size does not match"},
        {8, 16385, "its size is out of range"},
        {12, -2, "its size is out of range"},
        {16, 99, "its image size does not match"},
        {20, 28, "its format code is not one a texture takes"},
        {20, 40, "its format code is not one a texture takes"},
        {20, 1000, "its format code is not one a texture takes"},
        {24, 0, "its mip count does not fit"},
        {24, 9, "its mip count does not fit"},
        {32, 2, "its image data does not hold its images"},
        {32, 0x7fffffff, "its images do not fit in memory"},
        {32, -1, "its image count is negative"},
    };
    for (const Case& c : cases)
    {
        std::vector<uint8_t> bad = bytes;
        // Overwrites one field in place and leaves the length and every other field as written, so
        // the refusal can only come from this value. memcpy avoids an int32_t access through a
        // byte pointer.
        std::memcpy(bad.data() + c.offset, &c.value, sizeof(c.value));
        for (bool checked : {false, true})
        {
            TestTexturePtr read = NewTestTexture();
            ConsoleCapture console;
            // The return value is deliberately not part of the check: what counts is that the
            // texture ends up empty and the reason is logged. The tree still describes the changed
            // bytes, since only a value differs and not the layout.
            checked ? SettingsTransfer::CheckedRead(bad, tree, *read) : SettingsTransfer::Read(bad, *read);
            EXPECT_EQ(0, read->GetDataWidth()) << c.offset << " = " << c.value;
            EXPECT_EQ(nullptr, read->GetTexturePixelData()) << c.offset << " = " << c.value;
            // The name is read before the sizes, which is why the message can quote 'Skin' even
            // though the texture is refused.
            EXPECT_TRUE(console.Contains(std::string("Texture 'Skin' is refused: ") + c.why)) << console.Text();
        }
    }
    // Cut short inside the pixels: nothing is kept.
    for (size_t length : {size_t(60), size_t(80), bytes.size() - 8})
    {
        // The cuts fall in different places: 60 ends before the image data size at 72, and 80 ends
        // four bytes into the pixels, which begin at 76. Unlike a disagreeing size, running out of
        // data must also make the read return false.
        std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + std::ptrdiff_t(length));
        TestTexturePtr read = NewTestTexture();
        ConsoleCapture console;
        EXPECT_FALSE(SettingsTransfer::Read(cut, *read));
        EXPECT_EQ(nullptr, read->GetTexturePixelData()) << length;
    }
}

// The version 1 layout: "m_MipMap" (bool) in place of "m_MipCount".
struct StoredTextureVersion1
{
    // The defaults describe a 256 x 128 Alpha8 texture with mips but leave the image size at 0 and
    // the pixels empty, so a test sets both to agree with its own sizes.
    core::string name{"Old", kMemString};
    int32_t width = 256, height = 128, imageSize = 0, format = kTexFormatAlpha8;
    bool mipMap = true;
    bool readable = true;
    int32_t imageCount = 1, dimension = 2;
    GLTextureSettings settings;
    int32_t usageMode = 0, colorSpace = 0;
    std::vector<uint8_t> pixels;
    StreamingInfo stream;
    // Version 1 writes the bool "m_MipMap"; any other value writes "m_MipCount" with a count of 1,
    // so such a texture must be described with a single level.
    int version = 1;
    // When set, the integers and the pixel count are written byte-reversed. The pixel bytes are
    // passed on untouched, so a test supplies them already in stored order.
    bool swapped = false;

    // Writes one integer in the chosen byte order. The swap is done on a local copy, so the struct
    // keeps host values and can be stored again; a width of 2 goes out as 0x02000000.
    template <typename T> void Field(T& transfer, int32_t value, const char* fieldName)
    {
        int32_t stored = swapped ? int32_t(__builtin_bswap32(uint32_t(value))) : value;
        transfer.Transfer(stored, fieldName);
    }
    // Runs for both outputs of StoredForm, the bytes and the type tree. The order of the calls is
    // the layout itself, so moving one changes the offsets and the tree together.
    template <typename T> void Transfer(T& transfer)
    {
        transfer.SetVersion(version);
        transfer.Transfer(name, "m_Name");
        Field(transfer, width, "m_Width");
        Field(transfer, height, "m_Height");
        Field(transfer, imageSize, "m_CompleteImageSize");
        Field(transfer, format, "m_TextureFormat");
        if (version == 1)
            transfer.Transfer(mipMap, "m_MipMap");
        else
            Field(transfer, 1, "m_MipCount");
        transfer.Transfer(readable, "m_IsReadable");
        // Pads after the bools, one of them in the newer layout and two in version 1, so that the
        // image count starts on a four-byte boundary in both.
        transfer.Align();
        Field(transfer, imageCount, "m_ImageCount");
        Field(transfer, dimension, "m_TextureDimension");
        transfer.Transfer(settings, "m_TextureSettings");
        Field(transfer, usageMode, "m_LightmapFormat");
        Field(transfer, colorSpace, "m_ColorSpace");
        // The tree transfer describes the pixels without having any and takes no size or pointer
        // in its payload call. The choice must be made at compile time because each branch uses a
        // call form meant for its own transfer type.
        if constexpr (std::is_same<T, TypeTreeTransfer>::value)
        {
            transfer.TransferTypelessData("image data", 0);
            transfer.TransferTypelessDataPayload();
        }
        else
        {
            // The count is what the checked read meets first; it goes in the stored byte order.
            const uint32_t size = uint32_t(pixels.size());
            transfer.TransferTypelessData(swapped ? __builtin_bswap32(size) : size);
            // The payload takes the unswapped size, because here it says how many bytes to copy:
            // for 8 pixel bytes the stored count is 0x08000000, but 8 bytes must follow.
            transfer.TransferTypelessDataPayload(size, pixels.data());
        }
        transfer.TransferStreamingInfo(stream, "m_StreamData");
    }
};

TEST_F(Texture2DStoredFormTest, AVersionOneTextureWithMipsTakesTheFullChain)
{
    StoredTextureVersion1 old;
    // The chain from 256 x 128 down to 1 x 1 has nine levels: 32768 + 8192 + 2048 + 512 + 128 + 32
    // + 8 + 2 + 1 = 43691 bytes. Version 1 stores no count, so the reader has to arrive at 9 from
    // the sizes.
    old.imageSize = int32_t(TotalMipLevelsByteSize(256, 128, kTexFormatAlpha8, 9));
    old.pixels.assign(size_t(old.imageSize), 0x42);
    std::vector<uint8_t> bytes;
    TypeTree tree;
    SettingsTransfer::StoredForm(old, "Texture2D", bytes, tree);
    TestTexturePtr read = NewTestTexture();
    ConsoleCapture console;
    ASSERT_TRUE(SettingsTransfer::CheckedRead(bytes, tree, *read));
    EXPECT_EQ(9, read->GetMipmapCount());
    EXPECT_EQ(256, read->GetDataWidth());
    // The last byte belongs to the 1 x 1 level, so finding the fill value there shows the chain
    // was read to its end.
    EXPECT_EQ(0x42, read->GetRawImageData()[old.imageSize - 1]);
    EXPECT_EQ("", console.Text());

    // Without mips: one level, and a size of nine levels is then refused.
    old.mipMap = false;
    // Bytes and tree are both produced again from the changed struct. One level needs only 32768
    // bytes, which no longer matches the 43691 still stored.
    SettingsTransfer::StoredForm(old, "Texture2D", bytes, tree);
    TestTexturePtr single = NewTestTexture();
    SettingsTransfer::CheckedRead(bytes, tree, *single);
    EXPECT_EQ(nullptr, single->GetTexturePixelData());
    EXPECT_TRUE(console.Contains("is refused: its image size does not match"));
}

TEST_F(Texture2DStoredFormTest, PixelsOfTheOtherByteOrderAreSwappedInTheirUnits)
{
    struct Case
    {
        int format;
        std::vector<uint8_t> stored, read;
    };
    // Formats packed in 16-bit units have each pair of bytes exchanged. RGBA32 is a sequence of
    // single bytes and must come through unchanged; swapping it as 32-bit words would reverse its
    // channels. The lengths are 2 x 2 texels at two or four bytes each.
    const Case cases[] = {
        {kTexFormatRGB565, {1, 2, 3, 4, 5, 6, 7, 8}, {2, 1, 4, 3, 6, 5, 8, 7}},
        {kTexFormatRGBA4444, {1, 2, 3, 4, 5, 6, 7, 8}, {2, 1, 4, 3, 6, 5, 8, 7}},
        {kTexFormatRGBA32,
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16},
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}},
    };
    for (const Case& c : cases)
    {
        StoredTextureVersion1 stored;
        // The newer layout stores the mip count as an integer, so that field takes part in the
        // byte swap as well.
        stored.version = 2;
        stored.swapped = true;
        stored.name = ""; // its length reads the same in both byte orders
        stored.width = 2;
        stored.height = 2;
        stored.format = c.format;
        stored.imageSize = int32_t(c.stored.size());
        stored.pixels = c.stored;
        std::vector<uint8_t> bytes;
        TypeTree tree;
        SettingsTransfer::StoredForm(stored, "Texture2D", bytes, tree);
        TestTexturePtr read = NewTestTexture();
        ConsoleCapture console;
        // The flag tells the read that the data is in the other byte order. Without it the width
        // of 2 would be taken as 33554432.
        EXPECT_TRUE(SettingsTransfer::CheckedRead(bytes, tree, *read, kTransferOtherByteOrder)) << console.Text();
        ASSERT_NE(nullptr, read->GetRawImageData()) << c.format << console.Text();
        EXPECT_EQ(c.read, PixelsOf(*read)) << c.format;
    }
}

TEST_F(Texture2DStoredFormTest, ALoadedTextureUploadsAfterLoadAndAStreamedOneSaysItHasNoData)
{
    TestTexturePtr stored = MakeStoredTexture();
    const std::vector<uint8_t> bytes = SettingsTransfer::Write(*stored);
    TestTexturePtr read = NewTestTexture();
    ASSERT_TRUE(SettingsTransfer::Read(bytes, *read));
    // Clears what was recorded so far, so the single upload counted next comes from AwakeFromLoad.
    m_Scope.device.Clear();
    read->AwakeFromLoad(kDidLoadFromDisk);
    EXPECT_EQ(1u, m_Scope.device.uploads.size());
    EXPECT_TRUE(read->IsUploaded());

    // Pixels in a resource file reach the device only through the asynchronous upload queue.
    StoredTextureVersion1 streamed;
    streamed.version = 2;
    streamed.width = streamed.height = 4;
    streamed.format = kTexFormatRGBA32;
    // 4 x 4 x 4 = 64 bytes, the same as the stream size below. The pixel vector stays empty, so
    // the inline image data has a count of 0 and the read must accept that because the stream info
    // names a file.
    streamed.imageSize = 64;
    streamed.readable = false;
    streamed.stream.path = "sharedassets0.resource";
    streamed.stream.size = 64;
    std::vector<uint8_t> streamedBytes;
    TypeTree tree;
    SettingsTransfer::StoredForm(streamed, "Texture2D", streamedBytes, tree);
    TestTexturePtr fromFile = NewTestTexture();
    ASSERT_TRUE(SettingsTransfer::CheckedRead(streamedBytes, tree, *fromFile));
    m_Scope.device.Clear();
    ConsoleCapture console;
    // The threaded load step runs before the main-thread one. Neither may upload here, since the
    // pixels are not in memory.
    fromFile->AwakeFromLoadThreaded();
    fromFile->AwakeFromLoad(kDidLoadFromDisk);
    EXPECT_TRUE(
        console.Contains("No texture data available. Please mark the texture readable or don't instantiate it."));
    EXPECT_EQ(0u, m_Scope.device.uploads.size());
    EXPECT_EQ(nullptr, fromFile->GetTexturePixelData());
    // The texture is registered under its id even without pixels, so a lookup by id still finds
    // it.
    EXPECT_EQ(fromFile.get(), Texture::FindTextureByID(fromFile->GetStoredTextureID()));
}

// A non-readable texture loaded from a file keeps no pixels once uploaded; a reupload (here for a
// new global mip limit) reads it from the file again and keeps the settings it was given since.
TEST_F(Texture2DStoredFormTest, ANonReadableTextureFromAFileIsReadAgainForAReuploadKeepingItsSettings)
{
    ScopedTempDirectory folder;
    ASSERT_TRUE(folder.Create("texture-reload"));
    CreateFileSystem();
    CreateAsyncReadManager();
    // A persistent manager may exist already; only one created here is destroyed at the end.
    const bool ownsManager = GetPersistentManagerPtr() == nullptr;
    if (ownsManager)
        CreatePersistentManager();
    PersistentManager& manager = *GetPersistentManagerPtr();
    manager.SetDataFolder(folder.Path().c_str());
    const std::string path = folder.PathOf("level0");
    // The id stands for local object 1 of a file that is not written yet. The write entry below
    // uses the same local id 1, which is what lets this id lead back to the stored texture.
    const int32_t id = manager.InstanceIdFromPathAndLocalId(path.c_str(), 1);
    {
        Texture2D* stored = Object::Produce<Texture2D>(id);
        ASSERT_NE(nullptr, stored);
        ASSERT_TRUE(stored->InitTexture(16, 16, kTexFormatRGBA32, Texture2D::kMipmapMask, 1));
        std::memset(stored->GetRawImageDataForWrite(), 0x5A, stored->GetRawImageDataSize());
        stored->SetIsReadable(false);
        stored->GetSettings().m_FilterMode = 2;
        const ObjectWriteEntry entry = {1, stored};
        dynamic_array<uint8_t> bytes(kMemTempAlloc);
        ASSERT_TRUE(WriteObjectsToSerializedFile(path.c_str(), &entry, 1, ObjectWritingOptions(), bytes));
        ASSERT_FALSE(folder.WriteFile("level0", bytes.data(), bytes.size()).empty());
        // The object must be gone before the next block, otherwise resolving the id would return
        // this instance instead of loading from the file.
        Object::Delete(stored);
    }

    {
        // Turning the pointer into an object loads it from the file. By then it has been uploaded,
        // and because it is not readable its pixels have been dropped.
        Texture2D* loaded = PPtr<Texture2D>(id);
        ASSERT_NE(nullptr, loaded);
        EXPECT_TRUE(loaded->IsUploaded());
        EXPECT_EQ(nullptr, loaded->GetTexturePixelData());
        EXPECT_TRUE(loaded->CanReloadFromDisk());
        EXPECT_TRUE(loaded->IsReloadable());
        // The file holds filter mode 2, so a reload that took its settings from disk would be seen
        // below.
        loaded->SetFilterMode(0);

        m_Scope.device.Clear();
        ConsoleCapture console;
        // Passing true uploads the existing textures again at once. With a limit of 1 the 16 x 16
        // texture skips its top level, hence the width of 8 below, and with no pixels in memory
        // they have to come from the file.
        Texture::SetGlobalMipmapLimit(1, true);
        const std::vector<TextureTestDevice::Upload> reloaded = m_Scope.device.UploadsOf(loaded->GetStoredTextureID());
        ASSERT_EQ(1u, reloaded.size());
        EXPECT_EQ(8, reloaded[0].width);
        EXPECT_EQ(0x5A, reloaded[0].bytes.at(0));
        EXPECT_EQ(0, loaded->GetSettings().m_FilterMode);
        // The last recorded parameters are the ones in force, so they must carry filter 0 and not
        // the stored 2.
        const std::vector<GfxTextureParams> params = m_Scope.device.ParamsOf(loaded->GetStoredTextureID());
        ASSERT_FALSE(params.empty());
        EXPECT_EQ(0, params.back().filter);
        EXPECT_EQ(nullptr, loaded->GetTexturePixelData());
        EXPECT_EQ("", console.Text());
        Object::Delete(loaded);
    }

    // Made in code: nothing on disk to read again.
    TestTexturePtr made = NewTestTexture();
    EXPECT_FALSE(made->CanReloadFromDisk());

    // Taken down in the reverse order of creation. The temporary folder is the first local, so it
    // is removed after the managers that used its files.
    if (ownsManager)
        DestroyPersistentManager();
    DestroyAsyncReadManager();
    DestroyFileSystem();
}
} // namespace
