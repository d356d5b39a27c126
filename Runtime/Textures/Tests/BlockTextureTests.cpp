// Texture arrays, volume textures and cube-map arrays on the recording device: creation limits
// and their messages, new-block fills, uploads (and none where the device lacks the kind), mip
// rebuilds, their stored forms in every transfer kind and what a read refuses.

#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/GfxDevice/GfxTextureParams.h"
#include "Runtime/GfxDevice/ImageOperations.h"
#include "Runtime/GfxDevice/ImageRef.h"
#include "Runtime/Persistent/Testing/ObjectTransferTestSupport.h"
#include "Runtime/Serialize/TransferBase.h"
#include "Runtime/Textures/Testing/TextureTestDevice.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <type_traits>
#include <vector>

namespace
{

class BlockTextureTest : public ::testing::Test
{
protected:
    // Googletest builds a new fixture for each test, so each one starts with its own scope and
    // recording device.
    TextureTestScope m_Scope;
    TextureTestDevice& Device() { return m_Scope.device; }
};

std::vector<uint8_t> BlockOf(const BlockTexture& texture)
{
    // The copy outlives later changes to the texture. A texture with no block gives an empty
    // vector, so it can be compared like the others.
    const uint8_t* data = texture.GetImageData();
    return data != nullptr ? std::vector<uint8_t>(data, data + texture.GetDataSize()) : std::vector<uint8_t>();
}

// Every byte its own, so that a misplaced slice or face shows.
void FillCounting(BlockTexture& texture, int seed = 1)
{
    uint8_t* data = texture.GetImageData();
    // The byte wraps at 256: index 0 gives 1, index 1 gives 8 and index 37 gives 260, kept as 4.
    // As 7 and 256 share no factor, a value comes back only after 256 bytes.
    for (uint32_t i = 0; i < texture.GetDataSize(); ++i)
        data[i] = uint8_t(i * 7 + seed);
}

// One of the three kinds made from code, so that a case table can name its kind.
struct MadeTexture
{
    // Set even when InitTexture refuses, so that a test can look at what a refused texture holds.
    std::unique_ptr<BlockTexture, TextureTestDeleter> texture;
    // What InitTexture returned.
    bool made = false;
};
enum KindCode
{
    kArray,
    kVolume,
    kCubeArray
};
// Labels for failure messages. They are not the names the code under test logs in every case: a
// refused cube-map array calls itself TextureCubeArray.
const char* KindName(KindCode kind)
{
    return kind == kArray ? "Texture2DArray" : kind == kVolume ? "Texture3D" : "CubemapArray";
}
// The depth is passed on as slices, volume depth or number of cube maps, according to the kind.
// InitTexture runs through the pointer to the concrete class, before release hands the object to
// the base-class pointer in the result.
MadeTexture Make(KindCode kind, int width, int height, int depth, TextureFormat format, bool mipmap)
{
    MadeTexture made;
    if (kind == kArray)
    {
        TestTexture2DArrayPtr array = NewTestBlockTexture<Texture2DArray>();
        made.made = array->InitTexture(width, height, depth, format, mipmap);
        made.texture.reset(array.release());
    }
    else if (kind == kVolume)
    {
        TestTexture3DPtr volume = NewTestBlockTexture<Texture3D>();
        made.made = volume->InitTexture(width, height, depth, format, mipmap);
        made.texture.reset(volume.release());
    }
    else
    {
        TestCubemapArrayPtr cubes = NewTestBlockTexture<CubemapArray>();
        made.made = cubes->InitTexture(width, height, depth, format, mipmap);
        made.texture.reset(cubes.release());
    }
    return made;
}

TEST_F(BlockTextureTest, InitialiseChecksTheDeviceFormatAndSizesWithTheirMessages)
{
    struct Case
    {
        KindCode kind;
        int width, height, depth;
        // Kept as an int so that a case can pass 0, which is no valid format; it is cast only at
        // the call.
        int format;
        bool mipmap;
        // Applied to freshly restored caps just before the texture is made, so a case states only
        // what differs from the full device.
        std::function<void(GraphicsCaps&)> caps;
        const char* error; // null: made
        // The bytes of the whole block, all images and levels; 0 where the case is refused.
        uint32_t dataSize;
        int mipCount;
    };
    const auto none = [](GraphicsCaps&) {};
    // Sizes add up level by level, then by image. The 4x2 array takes 32 + 8 + 4 = 44 bytes a
    // slice, so 132 for three; the 4x4 Alpha8 cube maps take 21 bytes a face, so 252 for twelve
    // faces. Limits are tried on both sides where that is cheap: 256 slices are made and 257
    // refused. The overlarge cases keep every single size in range, so only the total can refuse
    // them.
    const Case cases[] = {
        // Texture arrays.
        {kArray, 4, 2, 3, kTexFormatRGBA32, true, none, nullptr, 3 * (32 + 8 + 4), 3},
        {kArray, 4, 4, 256, kTexFormatAlpha8, false, none, nullptr, 256 * 16, 1},
        {kArray, 4, 4, 2, kTexFormatRGBA32, false, [](GraphicsCaps& c) { c.hasTexture2DArrays = false; },
         "Texture2DArray is not supported on this platform/GPU", 0, 0},
        {kArray, 4, 4, 2, 0, false, none, "Invalid texture format (0) for Texture2DArray", 0, 0},
        {kArray, 0, 4, 2, kTexFormatRGBA32, false, none,
         "Texture2DArray has out of range width (got 0 max supported 4096)", 0, 0},
        {kArray, 4, 4097, 2, kTexFormatRGBA32, false, none,
         "Texture2DArray has out of range height (got 4097 max supported 4096)", 0, 0},
        {kArray, 4, 4, 0, kTexFormatRGBA32, false, none,
         "Texture2DArray has out of range depth (got 0 max supported 256)", 0, 0},
        {kArray, 4, 4, 257, kTexFormatRGBA32, false, none,
         "Texture2DArray has out of range depth (got 257 max supported 256)", 0, 0},
        // 4096 x 4096 x 16 bytes x 8 slices is 2^31 bytes.
        {kArray, 4096, 4096, 8, kTexFormatRGBAFloat, false, none,
         "Texture2DArray is too large; only support up to 2GB sizes", 0, 0},
        // Volume textures: 4x2x2, 2x1x1 and 1x1x1 texels of 4 bytes.
        {kVolume, 4, 2, 2, kTexFormatRGBA32, true, none, nullptr, 64 + 8 + 4, 3},
        {kVolume, 3, 5, 7, kTexFormatRGBA32, false, none, nullptr, 3 * 5 * 7 * 4, 1},
        {kVolume, 3, 4, 4, kTexFormatRGBA32, false, [](GraphicsCaps& c) { c.npotSupport = 0; },
         "NPOT Texture3D is not supported (3x4x4)", 0, 0},
        {kVolume, 4, 4, 6, kTexFormatRGBA32, true, [](GraphicsCaps& c) { c.npotSupport = 1; },
         "NPOT Texture3D is not supported (4x4x6)", 0, 0},
        {kVolume, 4, 4, 4, 0, false, none, "Invalid texture format (0) for Texture3D", 0, 0},
        {kVolume, 4, 4, 4, kTexFormatDXT1, false, none, "Texture3D does not support compressed formats (format 10)", 0,
         0},
        {kVolume, 2049, 1, 1, kTexFormatRGBA32, false, none,
         "Texture3D has out of range width / height / depth (2049x1x1, max allowed 2048)", 0, 0},
        {kVolume, 4, 0, 4, kTexFormatRGBA32, false, none,
         "Texture3D has out of range width / height / depth (4x0x4, max allowed 2048)", 0, 0},
        {kVolume, 2048, 2048, 2048, kTexFormatRGBA32, true, none,
         "Texture3D (2048x2048x2048) is too large, currently up to 2GB is allowed", 0, 0},
        // Cube-map arrays: six faces per cube.
        {kCubeArray, 1, 1, 1, kTexFormatRGBA32, false, none, nullptr, 24, 1},
        {kCubeArray, 4, 4, 2, kTexFormatAlpha8, true, none, nullptr, 2 * 6 * (16 + 4 + 1), 3},
        {kCubeArray, 4, 4, 1, kTexFormatRGBA32, false, [](GraphicsCaps& c) { c.hasCubemapArrays = false; },
         "TextureCubeArray is not supported on this platform/GPU", 0, 0},
        {kCubeArray, 4, 4, 1, 0, false, none, "Invalid texture format (0) for TextureCubeArray", 0, 0},
        {kCubeArray, 0, 4, 1, kTexFormatRGBA32, false, none,
         "TextureCubeArray has out of range width (got 0 max supported 2048)", 0, 0},
        {kCubeArray, 2049, 4, 1, kTexFormatRGBA32, false, none,
         "TextureCubeArray has out of range width (got 2049 max supported 2048)", 0, 0},
        {kCubeArray, 4, 0, 1, kTexFormatRGBA32, false, none,
         "TextureCubeArray has out of range height (got 0 max supported 2048)", 0, 0},
        {kCubeArray, 4, 4, 0, kTexFormatRGBA32, false, none,
         "TextureCubeArray has out of range cubemap count (got 0 max supported 42)", 0, 0},
        {kCubeArray, 4, 4, 43, kTexFormatRGBA32, false, none,
         "TextureCubeArray has out of range cubemap count (got 43 max supported 42)", 0, 0},
        // 2048 x 2048 x 16 bytes x 6 faces x 6 cubes passes 2^31 bytes.
        {kCubeArray, 2048, 2048, 6, kTexFormatRGBAFloat, false, none,
         "TextureCubeArray is too large; only support up to 2GB sizes", 0, 0},
    };
    // A copy, not a reference: each round writes it back over the live caps, so that a cap lowered
    // for one case does not decide the next.
    const GraphicsCaps saved = GetGraphicsCaps();
    for (const Case& c : cases)
    {
        GetGraphicsCaps() = saved;
        c.caps(GetGraphicsCaps());
        const std::string what = std::string(KindName(c.kind)) + " " + std::to_string(c.width) + "x" +
                                 std::to_string(c.height) + "x" + std::to_string(c.depth) + " format " +
                                 std::to_string(c.format);
        // Opened before the texture is made, because the messages come from inside InitTexture.
        ConsoleCapture console;
        MadeTexture made = Make(c.kind, c.width, c.height, c.depth, TextureFormat(c.format), c.mipmap);
        ASSERT_NE(nullptr, made.texture) << what;
        BlockTexture& texture = *made.texture;
        EXPECT_EQ(c.error == nullptr, made.made) << what;
        if (c.error != nullptr)
        {
            EXPECT_TRUE(console.Contains(c.error)) << what << ": " << console.Text();
            // A new texture that was refused has neither block nor width, so nothing half made is
            // left behind.
            EXPECT_EQ(nullptr, texture.GetImageData()) << what;
            EXPECT_EQ(0, texture.GetDataWidth()) << what;
            continue;
        }
        EXPECT_EQ("", console.Text()) << what;
        EXPECT_EQ(c.dataSize, texture.GetDataSize()) << what;
        EXPECT_EQ(int64_t(c.dataSize), texture.GetRuntimeMemorySize()) << what;
        EXPECT_EQ(c.mipCount, texture.GetMipmapCount()) << what;
        // Cube faces are square, so the height of a cube-map array is taken from its width.
        EXPECT_EQ(c.kind == kCubeArray ? c.width : c.height, texture.GetDataHeight()) << what;
        // GetDepth counts faces for a cube-map array: two cube maps give 12. The recorded upload
        // counts cube maps instead, so the two numbers must not be mixed up.
        EXPECT_EQ(c.kind == kCubeArray ? c.depth * 6 : c.depth, texture.GetDepth()) << what;
        EXPECT_EQ(c.kind == kArray    ? kTexDim2DArray
                  : c.kind == kVolume ? kTexDim3D
                                      : kTexDimCubeArray,
                  texture.GetDimension())
            << what;
        // Arrays and cube-map arrays start as 0xFF bytes, volumes as 0xCD.
        const std::vector<uint8_t> filled(c.dataSize, c.kind == kVolume ? 0xCD : 0xFF);
        EXPECT_EQ(filled, BlockOf(texture)) << what;
    }
}

// A refused initialise leaves the texture as it was: its block, sizes and GPU copy.
TEST_F(BlockTextureTest, ARefusedInitialiseKeepsThePreviousBlock)
{
    for (KindCode kind : {kArray, kVolume, kCubeArray})
    {
        MadeTexture made = Make(kind, 4, 4, 2, kTexFormatRGBA32, false);
        ASSERT_TRUE(made.made) << KindName(kind);
        BlockTexture& texture = *made.texture;
        FillCounting(texture);
        // The texture is uploaded first, so that the test can tell whether a refusal also drops
        // the GPU copy.
        texture.Apply(false);
        // Taken after Apply and before the second InitTexture, as the state that must survive.
        const std::vector<uint8_t> before = BlockOf(texture);
        ConsoleCapture console;
        bool again = false;
        // The three sizes lie within the limits for each side and fail on the total alone: 2^31
        // bytes for the array, 2^35 for the volume's top level and 36 x 2^26 for the cube maps.
        // The casts rely on kind matching the class that Make built.
        if (kind == kArray)
            again = static_cast<Texture2DArray&>(texture).InitTexture(4096, 4096, 8, kTexFormatRGBAFloat, false);
        else if (kind == kVolume)
            again = static_cast<Texture3D&>(texture).InitTexture(2048, 2048, 2048, kTexFormatRGBA32, true);
        else
            again = static_cast<CubemapArray&>(texture).InitTexture(2048, 2048, 6, kTexFormatRGBAFloat, false);
        EXPECT_FALSE(again) << KindName(kind);
        EXPECT_TRUE(console.Contains("2GB")) << console.Text();
        // The old block must be neither freed nor refilled: a new block's fill of 0xFF or 0xCD
        // would show against the counting bytes.
        EXPECT_EQ(before, BlockOf(texture)) << KindName(kind);
        EXPECT_EQ(4, texture.GetDataWidth()) << KindName(kind);
        EXPECT_TRUE(texture.IsUploaded()) << KindName(kind);
    }
}

TEST_F(BlockTextureTest, UploadSendsTheWholeBlockAsTheKindsTextureAndDropsItUnlessReadable)
{
    struct Case
    {
        KindCode kind;
        int dimension;
        int width, height, depth; // depth: slices, volume depth or cube maps
        int elementSize;          // one slice, the volume or one face
    };
    // Three slices, one volume or twelve faces make up the block, but the element size covers just
    // one of them: 44 bytes for a 4x2 slice, 76 for the 4x2x2 volume and 84 for a 4x4 face.
    const Case cases[] = {
        {kArray, kTexDim2DArray, 4, 2, 3, 32 + 8 + 4},
        {kVolume, kTexDim3D, 4, 2, 2, 64 + 8 + 4},
        {kCubeArray, kTexDimCubeArray, 4, 4, 2, 64 + 16 + 4},
    };
    for (const Case& c : cases)
        for (bool readable : {true, false})
        {
            const std::string what = std::string(KindName(c.kind)) + (readable ? " readable" : " not readable");
            MadeTexture made = Make(c.kind, c.width, c.height, c.depth, kTexFormatRGBA32, true);
            ASSERT_TRUE(made.made) << what;
            BlockTexture& texture = *made.texture;
            texture.SetName("Stack");
            // Must come before Apply, which looks at the flag to decide whether the block is kept.
            texture.SetIsReadable(readable);
            // Marks the data as sRGB, so that the format check below has something to tell apart.
            texture.SetStoredColorSpaceNoDirty(1);
            FillCounting(texture);
            // Copied before Apply, since the texture that is not readable no longer has its block
            // afterwards.
            const std::vector<uint8_t> block = BlockOf(texture);
            Device().Clear();
            ConsoleCapture console;
            texture.Apply(false);
            EXPECT_EQ("", console.Text()) << what;
            ASSERT_EQ(1u, Device().blockUploads.size()) << what;
            // The block goes up in one call for all images and levels, so the device's other
            // upload list stays empty.
            EXPECT_TRUE(Device().uploads.empty()) << what;
            const TextureTestDevice::BlockUpload& upload = Device().blockUploads[0];
            EXPECT_EQ(c.dimension, upload.dimension) << what;
            EXPECT_EQ(texture.GetTextureID().m_ID, upload.texture) << what;
            EXPECT_EQ(c.width, upload.width) << what;
            EXPECT_EQ(c.height, upload.height) << what;
            // Slices, volume depth or cube maps. For the cube-map array this is 2, although
            // GetDepth would say 12.
            EXPECT_EQ(c.depth, upload.depth) << what;
            // A longest side of 4 gives the levels 4, 2 and 1.
            EXPECT_EQ(3, upload.mipCount) << what;
            EXPECT_EQ(c.elementSize, upload.elementSize) << what;
            EXPECT_EQ(0u, upload.flags) << what;
            // Volumes take the linear format even when their data says sRGB (the project's
            // colour space is gamma here, so no kind takes the sRGB one).
            EXPECT_EQ(int(GetGfxFormatForTextureFormat(kTexFormatRGBA32, false)), upload.format) << what;
            EXPECT_EQ(block, upload.bytes) << what;
            EXPECT_TRUE(texture.IsUploaded()) << what;
            EXPECT_EQ(&texture, Texture::FindTextureByID(texture.GetTextureID())) << what;
            const std::vector<GfxTextureParams> params = Device().Params();
            ASSERT_FALSE(params.empty()) << what;
            EXPECT_EQ(c.dimension, params.back().dimension) << what;
            EXPECT_EQ(readable, texture.GetImageData() != nullptr) << what;
            // Dropping the block also sets the data size to 0, so the size never speaks of bytes
            // that are gone.
            EXPECT_EQ(readable ? block.size() : 0u, size_t(texture.GetDataSize())) << what;

            // Unloading deletes the device texture; a readable texture uploads again.
            Device().Clear();
            texture.UnloadFromGfxDevice(false);
            EXPECT_FALSE(texture.IsUploaded()) << what;
            EXPECT_EQ(1u, Device().GetLog().Calls(TextureTestDevice::kDeleteTexture).size()) << what;
            texture.UploadToGfxDevice();
            // Without a block there is nothing to send again, so a texture that is not readable
            // stays off the device after an unload.
            EXPECT_EQ(readable ? 1u : 0u, Device().blockUploads.size()) << what;
        }
}

TEST_F(BlockTextureTest, NothingIsUploadedWhereTheDeviceLacksTheKind)
{
    for (KindCode kind : {kArray, kVolume, kCubeArray})
    {
        // Made while the caps are still full; with the cap off, InitTexture would refuse and there
        // would be nothing to apply.
        MadeTexture made = Make(kind, 4, 4, 2, kTexFormatRGBA32, false);
        ASSERT_TRUE(made.made) << KindName(kind);
        GraphicsCaps& caps = GetGraphicsCaps();
        // Only the cap of the kind under test is off. With the other two on, an upload that asked
        // about the wrong cap would go through and show.
        caps.hasTexture2DArrays = kind != kArray;
        caps.has3DTextures = kind != kVolume;
        caps.hasCubemapArrays = kind != kCubeArray;
        Device().Clear();
        ConsoleCapture console;
        made.texture->Apply(false);
        EXPECT_EQ("", console.Text()) << KindName(kind);
        EXPECT_TRUE(Device().blockUploads.empty()) << KindName(kind);
        EXPECT_FALSE(made.texture->IsUploaded()) << KindName(kind);
        // The block is kept when no upload took place, as the pixels exist nowhere else.
        EXPECT_NE(nullptr, made.texture->GetImageData()) << KindName(kind);
        // The next round makes another kind, which needs its cap back.
        caps.hasTexture2DArrays = caps.has3DTextures = caps.hasCubemapArrays = true;
    }
}

// The top-level colour of each slice, face or (for volumes) the average of the slices reaches
// every level of its own chain.
TEST_F(BlockTextureTest, RebuildingMipsBuildsEachImagesChainFromItsOwnTopLevel)
{
    for (KindCode kind : {kArray, kCubeArray})
    {
        MadeTexture made = Make(kind, 4, 4, 2, kTexFormatRGBA32, true);
        ASSERT_TRUE(made.made);
        BlockTexture& texture = *made.texture;
        // One slice or face with its levels: 4x4, 2x2 and 1x1 texels of 4 bytes, 84 in all. The
        // images lie one after another, each with its own chain, so image i starts at byte 84 x i.
        const size_t image = 64 + 16 + 4;
        // Two cube maps have twelve faces, and each face has a chain of its own.
        const int images = kind == kArray ? 2 : 12;
        // Only the 64 bytes of the top level are set; the lower levels keep the 0xFF of a new
        // block. The values run from 10 to at most 230 for the twelfth face, so none wraps and
        // none equals 0xFF, and a level that was not rebuilt shows.
        for (int i = 0; i < images; ++i)
            std::memset(texture.GetImageData() + image * size_t(i), 10 + i * 20, 64);
        ConsoleCapture console;
        // The argument asks for the mips to be rebuilt before the upload.
        texture.Apply(true);
        EXPECT_EQ("", console.Text());
        for (int i = 0; i < images; ++i)
        {
            const uint8_t* chain = texture.GetImageData() + image * size_t(i);
            // Byte 64 is the first of level 1, and byte 83 below is the last of level 2, the end
            // of the chain. A uniform top level must give the same value at both.
            EXPECT_EQ(uint8_t(10 + i * 20), chain[64]) << KindName(kind) << " image " << i << " level 1";
            EXPECT_EQ(uint8_t(10 + i * 20), chain[64 + 16 + 3]) << KindName(kind) << " image " << i << " level 2";
        }
    }
    // A 2 x 2 x 2 volume: its one texel of level 1 averages the eight.
    MadeTexture volume = Make(kVolume, 2, 2, 2, kTexFormatAlpha8, true);
    ASSERT_TRUE(volume.made);
    // One slice is all 0 and the other all 80. Averaging across both gives 320 / 8 = 40, while a
    // filter that stayed within one slice would give 0 or 80.
    const uint8_t texels[8] = {0, 0, 0, 0, 80, 80, 80, 80};
    std::memcpy(volume.texture->GetImageData(), texels, 8);
    volume.texture->RebuildMipMap();
    // Level 1 starts right after the eight texels of the top level. The margin of 1 leaves room
    // for rounding.
    EXPECT_NEAR(40, int(volume.texture->GetImageData()[8]), 1);

    // Without mips nothing changes; block formats are refused with the kind's message.
    MadeTexture single = Make(kArray, 4, 4, 2, kTexFormatRGBA32, false);
    FillCounting(*single.texture);
    const std::vector<uint8_t> before = BlockOf(*single.texture);
    single.texture->RebuildMipMap();
    EXPECT_EQ(before, BlockOf(*single.texture));
    // One capture serves both refusals; the messages name the kind, so each check finds its own.
    ConsoleCapture refused;
    MadeTexture blocks = Make(kArray, 8, 8, 2, kTexFormatETC2_RGBA8, true);
    // Making a compressed array with mips is allowed; it is only the rebuilding that is refused.
    ASSERT_TRUE(blocks.made);
    blocks.texture->RebuildMipMap();
    EXPECT_TRUE(refused.Contains("Rebuilding mipmaps of compressed 2DArray textures is not supported"))
        << refused.Text();
    MadeTexture cubeBlocks = Make(kCubeArray, 8, 8, 1, kTexFormatETC2_RGBA8, true);
    ASSERT_TRUE(cubeBlocks.made);
    cubeBlocks.texture->RebuildMipMap();
    EXPECT_TRUE(refused.Contains("Rebuilding mipmaps of compressed CubemapArray textures is not supported"))
        << refused.Text();
}

TEST_F(BlockTextureTest, ExtractImageCopiesTheFirstImagesTopLevel)
{
    for (KindCode kind : {kArray, kVolume, kCubeArray})
    {
        MadeTexture made = Make(kind, 2, 2, 2, kTexFormatRGBA32, true);
        ASSERT_TRUE(made.made);
        FillCounting(*made.texture);
        // The target has the same size and format as the top level, so the copy can be compared
        // byte for byte.
        ImageBuffer image(2, 2, kTexFormatRGBA32);
        ASSERT_TRUE(made.texture->ExtractImage(image, kImageCopyPlain, true, 1)) << KindName(kind);
        // 2 x 2 x 4 = 16 bytes are the first image's top level. What follows in the block is level
        // 1 for arrays and cube maps but the second slice for a volume, and the counting bytes
        // differ there.
        EXPECT_EQ(0, std::memcmp(made.texture->GetImageData(), image.data, 16)) << KindName(kind);
    }
    // A texture that was never initialised has no pixels to copy, so the call reports failure.
    TestTexture2DArrayPtr empty = NewTestBlockTexture<Texture2DArray>();
    ImageBuffer image(2, 2, kTexFormatRGBA32);
    EXPECT_FALSE(empty->ExtractImage(image, kImageCopyPlain, false, 0));
}

// The stored forms: each kind reads back whole, streamed and checked, with its fields in their
// order; a stored size or block that disagrees with the sizes is refused, logged, keeping no data.
TEST_F(BlockTextureTest, StoredFormsReadBackWholeInEveryReadKind)
{
    struct Case
    {
        KindCode kind;
        // Name and type of each root field, in the order they are stored.
        std::vector<std::string> fields;
    };
    // The fields the kinds share at their end. The volume leaves out tail[1], the colour space;
    // the cube-map array stores no height, since its faces are square, and a cube-map count in
    // place of the depth.
    const std::vector<std::string> tail = {"m_TextureSettings:GLTextureSettings", "m_ColorSpace:int",
                                           "m_IsReadable:bool", "image data:TypelessData",
                                           "m_StreamData:StreamingInfo"};
    const Case cases[] = {
        {kArray,
         {"m_Name:string", "m_Width:int", "m_Height:int", "m_Depth:int", "m_Format:int", "m_MipCount:int",
          "m_DataSize:unsigned int", tail[0], tail[1], tail[2], tail[3], tail[4]}},
        {kVolume,
         {"m_Name:string", "m_Width:int", "m_Height:int", "m_Depth:int", "m_Format:int", "m_MipCount:int",
          "m_DataSize:unsigned int", tail[0], tail[2], tail[3], tail[4]}},
        {kCubeArray,
         {"m_Name:string", "m_Width:int", "m_CubemapCount:int", "m_Format:int", "m_MipCount:int",
          "m_DataSize:unsigned int", tail[0], tail[1], tail[2], tail[3], tail[4]}},
    };
    for (const Case& c : cases)
    {
        MadeTexture made = Make(c.kind, 4, 4, 2, kTexFormatRGBA32, true);
        ASSERT_TRUE(made.made);
        BlockTexture& stored = *made.texture;
        stored.SetName("Stack");
        stored.GetSettings().m_FilterMode = 2;
        stored.SetStoredColorSpaceNoDirty(1);
        FillCounting(stored);
        // Written before any upload, so the block is still there and is stored inline.
        const std::vector<uint8_t> bytes = SettingsTransfer::Write(stored);
        const TypeTree tree = SettingsTransfer::Tree(stored);
        EXPECT_EQ(c.fields, SettingsTransfer::RootFields(tree)) << KindName(c.kind);
        // The flag takes one byte, so the padding after it is what puts the block's byte count on
        // a multiple of four.
        EXPECT_TRUE(SettingsTransfer::IsAligned(SettingsTransfer::Child(tree.Root(), "m_IsReadable")));
        // The plain read takes the bytes in the order of the class's own fields; the checked one
        // is guided by the type tree stored with them. Both must end in the same texture.
        for (bool checked : {false, true})
        {
            // The target starts as a valid texture of another size and format, so the read must
            // replace all of it, not just fill in blanks.
            MadeTexture read = Make(c.kind, 1, 1, 1, kTexFormatAlpha8, false);
            ConsoleCapture console;
            EXPECT_TRUE(checked ? SettingsTransfer::CheckedRead(bytes, tree, *read.texture)
                                : SettingsTransfer::Read(bytes, *read.texture))
                << KindName(c.kind);
            EXPECT_EQ("", console.Text()) << KindName(c.kind);
            EXPECT_EQ(BlockOf(stored), BlockOf(*read.texture)) << KindName(c.kind);
            EXPECT_EQ(stored.GetDepth(), read.texture->GetDepth()) << KindName(c.kind);
            EXPECT_EQ(3, read.texture->GetMipmapCount()) << KindName(c.kind);
            EXPECT_EQ(2, read.texture->GetSettings().m_FilterMode) << KindName(c.kind);
            // Volumes store no colour space.
            EXPECT_EQ(c.kind == kVolume ? 0 : 1, read.texture->GetStoredColorSpace()) << KindName(c.kind);
            // One texel of a width of 4 is a quarter of the texture; the value must be worked out
            // again after a read.
            EXPECT_FLOAT_EQ(0.25f, read.texture->GetTexelSize().x);
            // Writing the texture again gives the same bytes, which also covers fields without a
            // check of their own here.
            EXPECT_EQ(bytes, SettingsTransfer::Write(*read.texture)) << KindName(c.kind);
            // Read from a file, it uploads in its after-load.
            Device().Clear();
            read.texture->AwakeFromLoad(kDidLoadFromDisk);
            EXPECT_EQ(1u, Device().blockUploads.size()) << KindName(c.kind);
        }
    }
}

TEST_F(BlockTextureTest, StoredSizesOrBlocksThatDisagreeWithTheLayoutAreRefused)
{
    // Offsets of the stored int32 fields after an empty name (4 bytes): the array's width, height,
    // depth, format, mips and data size, then the settings (24 bytes), colour space, readable and
    // the block's size at 60; the volume has no colour space (block size at 56); the cube-map
    // array stores width, count, format, mips, data size, settings, colour space, readable (56).
    struct Case
    {
        const char* what;
        KindCode kind;
        size_t offset; // of the int32 to change
        int32_t value;
        // The part of the logged reason that must appear after the words "is refused: ".
        const char* why;
    };
    // Each case changes one field of a valid 4x4x2 texture with three levels, so the others
    // contradict it. The array stores 2 x 84 = 168 bytes; a depth of 3 calls for 252, and a fourth
    // level does not exist for a side of 4. A cube-map width of 8 calls for 12 x 336 = 4032 bytes
    // against the stored 1008. A count of 0x40000000 means over six thousand million faces, so the
    // size sum must not be done in 32 bits.
    const Case cases[] = {
        {"array data size", kArray, 24, 100, "its data size does not match its size, format and mips"},
        {"array depth", kArray, 12, 3, "its data size does not match"},
        {"array mips", kArray, 20, 4, "its mip count does not fit its size"},
        {"array format", kArray, 16, 29, "its format code is not one a texture takes"},
        {"array block", kArray, 60, 100, "its image data does not hold its images"},
        {"volume data size", kVolume, 24, 4, "its data size does not match"},
        {"volume depth", kVolume, 12, 2049, "its size is out of range"},
        {"volume block", kVolume, 56, 100, "its image data does not hold its images"},
        {"cube array count", kCubeArray, 8, 0x40000000, "its images do not fit in memory"},
        {"cube array width", kCubeArray, 4, 8, "its data size does not match"},
        {"cube array data size", kCubeArray, 20, 0x7FFFFFFF, "its data size does not match"},
        {"cube array mips", kCubeArray, 16, 0, "its mip count does not fit its size"},
    };
    for (const Case& c : cases)
    {
        MadeTexture made = Make(c.kind, 4, 4, 2, kTexFormatRGBA32, true);
        ASSERT_TRUE(made.made);
        FillCounting(*made.texture);
        // No name is set, so the name takes just its 4-byte length and the offsets above hold.
        std::vector<uint8_t> bytes = SettingsTransfer::Write(*made.texture);
        const TypeTree tree = SettingsTransfer::Tree(*made.texture);
        ASSERT_LT(c.offset + 4, bytes.size());
        // Written straight into the bytes; the tree was taken from the sound texture, as only a
        // value changes and not the layout.
        std::memcpy(bytes.data() + c.offset, &c.value, 4);
        for (bool checked : {false, true})
        {
            MadeTexture read = Make(c.kind, 1, 1, 1, kTexFormatAlpha8, false);
            ConsoleCapture console;
            // The result is left unused: the log and the state of the texture are what this test
            // checks.
            checked ? SettingsTransfer::CheckedRead(bytes, tree, *read.texture)
                    : SettingsTransfer::Read(bytes, *read.texture);
            EXPECT_TRUE(console.Contains(std::string("is refused: ") + c.why)) << c.what << ": " << console.Text();
            // The target had a block of its own before the read, so a null block shows that a
            // refusal also clears the old data instead of leaving it beside new sizes.
            EXPECT_EQ(nullptr, read.texture->GetImageData()) << c.what;
            EXPECT_EQ(0u, read.texture->GetDataSize()) << c.what;
            EXPECT_EQ(0, read.texture->GetDataWidth()) << c.what;
            Device().Clear();
            read.texture->AwakeFromLoad(kDidLoadFromDisk);
            // The after-load must cope with a texture that has no data and send nothing.
            EXPECT_TRUE(Device().blockUploads.empty()) << c.what;
        }
    }

    // Bytes cut short, so the block's byte count (which fits the layout) runs past the bytes
    // left: refused before anything is allocated, logged, no pixels kept.
    for (KindCode kind : {kArray, kVolume})
    {
        MadeTexture made = Make(kind, 4, 4, 2, kTexFormatRGBA32, false);
        std::vector<uint8_t> bytes = SettingsTransfer::Write(*made.texture);
        // The last 12 of the 40 bytes are the stream reference, so the block loses 28: its count
        // still says 128 while 100 are left.
        bytes.resize(bytes.size() - 40);
        MadeTexture read = Make(kind, 1, 1, 1, kTexFormatAlpha8, false);
        ConsoleCapture console;
        // Here the read itself fails, because the bytes run out before the stored form ends.
        EXPECT_FALSE(SettingsTransfer::Read(bytes, *read.texture)) << KindName(kind);
        EXPECT_NE("", console.Text()) << KindName(kind);
        EXPECT_EQ(nullptr, read.texture->GetImageData()) << KindName(kind);
        EXPECT_EQ(0u, read.texture->GetDataSize()) << KindName(kind);
    }
}

// A texture stored without its block: a readable one keeps an empty block (its pixels come from a
// resource file), one that is not readable keeps none, and neither uploads from memory.
TEST_F(BlockTextureTest, ATextureStoredWithoutItsBlockUploadsNothingFromMemory)
{
    for (KindCode kind : {kArray, kVolume, kCubeArray})
        for (bool readable : {true, false})
        {
            MadeTexture made = Make(kind, 4, 4, 1, kTexFormatRGBA32, false);
            // Set before Apply, so the upload drops the block of the texture that is not readable
            // and the write then finds none to store.
            made.texture->SetIsReadable(readable);
            made.texture->Apply(false);
            // Uploaded: one that is not readable dropped its block, and is stored without it.
            const std::vector<uint8_t> bytes = SettingsTransfer::Write(*made.texture);
            MadeTexture read = Make(kind, 1, 1, 1, kTexFormatAlpha8, false);
            ConsoleCapture console;
            const bool ok = SettingsTransfer::Read(bytes, *read.texture);
            EXPECT_TRUE(ok) << KindName(kind);
            EXPECT_EQ("", console.Text()) << KindName(kind);
            // The sizes are stored apart from the pixels, so they come back even when no block
            // does.
            EXPECT_EQ(4, read.texture->GetDataWidth()) << KindName(kind);
            // The readable texture kept its block through Apply and was stored with it, so the
            // same bytes return; the other must come back empty.
            EXPECT_EQ(readable ? BlockOf(*made.texture) : std::vector<uint8_t>(), BlockOf(*read.texture))
                << KindName(kind);
            if (!readable)
            {
                EXPECT_EQ(nullptr, read.texture->GetImageData()) << KindName(kind);
            }
        }
}

// Version 1 of the volume's stored form said only whether it had mips.
struct StoredVolume
{
    // Decides which mip field is written: 1 writes the flag, other values write the count.
    int version = 1;
    // Writes the integers sent through Field and the block's byte count with their bytes reversed,
    // as if stored on a machine of the other byte order.
    bool swapped = false;
    int32_t width = 16, height = 8, depth = 32, format = kTexFormatAlpha8;
    // Stored for version 1 only, where the reader has to work out the number of levels from the
    // sizes.
    bool mipMap = true;
    // Stored for the later form only; unused while version is 1.
    int32_t mipCount = 1;
    // Not derived from pixels: a test sets both, and they must agree with the sizes for the read
    // to be accepted.
    uint32_t dataSize = 0;
    GLTextureSettings settings;
    bool readable = true;
    std::vector<uint8_t> pixels;
    StreamingInfo stream;

    template <typename T> void Field(T& transfer, int32_t value, const char* fieldName)
    {
        // The swap is done on a copy, so the member keeps its normal value and the same object can
        // be passed through both the tree and the byte transfers.
        int32_t stored = swapped ? int32_t(__builtin_bswap32(uint32_t(value))) : value;
        transfer.Transfer(stored, fieldName);
    }
    template <typename T> void Transfer(T& transfer)
    {
        // The calls below fix the stored order of the fields, so they must stay in the order the
        // Texture3D form has.
        transfer.SetVersion(version);
        core::string name(kMemString);
        transfer.Transfer(name, "m_Name");
        Field(transfer, width, "m_Width");
        Field(transfer, height, "m_Height");
        Field(transfer, depth, "m_Depth");
        Field(transfer, format, "m_Format");
        if (version == 1)
            transfer.Transfer(mipMap, "m_MipMap");
        else
            Field(transfer, mipCount, "m_MipCount");
        // Version 1 has just written a one-byte flag, so padding is needed before the data size.
        // After the four-byte count of the later form it adds nothing.
        transfer.Align();
        Field(transfer, int32_t(dataSize), "m_DataSize");
        transfer.Transfer(settings, "m_TextureSettings");
        transfer.Transfer(readable, "m_IsReadable");
        transfer.Align();
        // The tree describes only the layout, so it gets the name of the block and no bytes. The
        // other branch writes the count and the pixels.
        if constexpr (std::is_same<T, TypeTreeTransfer>::value)
        {
            transfer.TransferTypelessData("image data", 0);
            transfer.TransferTypelessDataPayload();
        }
        else
        {
            const uint32_t size = uint32_t(pixels.size());
            // Only the stored count is swapped. The payload call takes the true size, as it says
            // how many bytes to copy from pixels.
            transfer.TransferTypelessData(swapped ? __builtin_bswap32(size) : size);
            transfer.TransferTypelessDataPayload(size, pixels.data());
        }
        transfer.TransferStreamingInfo(stream, "m_StreamData");
    }
};

TEST_F(BlockTextureTest, AVersionOneVolumeTakesItsWholeChainFromItsMipFlag)
{
    for (bool mipMap : {true, false})
    {
        StoredVolume old;
        old.mipMap = mipMap;
        const int levels = mipMap ? 6 : 1; // 16 x 8 x 32: the depth halves five times
        // With mips, Alpha8 levels of 4096, 512, 64, 8, 2 and 1 bytes add up to 4683; without,
        // just the 4096 of the top level. A side that reaches 1 stays there while the depth goes
        // on halving.
        old.dataSize = uint32_t(MipChainBytes(16, 8, 32, true, kTexFormatAlpha8, levels));
        old.pixels.assign(old.dataSize, 0x42);
        std::vector<uint8_t> bytes;
        TypeTree tree;
        // Makes the bytes and the type tree from the same object, so that they match each other.
        SettingsTransfer::StoredForm(old, "Texture3D", bytes, tree);
        TestTexture3DPtr read = NewTestBlockTexture<Texture3D>();
        ConsoleCapture console;
        // The checked read is needed here, as the tree is what tells the reader that the old form
        // has a flag where the count now stands.
        EXPECT_TRUE(SettingsTransfer::CheckedRead(bytes, tree, *read)) << console.Text();
        EXPECT_EQ("", console.Text());
        // The old form holds no count, so the 6 or 1 must have been derived from the flag and the
        // sizes.
        EXPECT_EQ(levels, read->GetMipmapCount());
        EXPECT_EQ(old.pixels, BlockOf(*read));
    }
    // The other byte order: sizes swapped back, 16-bit texels too.
    StoredVolume swapped;
    swapped.version = 2;
    swapped.swapped = true;
    // Two texels of 2 bytes each make the data size of 4. A 16-bit format is used because
    // single-byte texels would look the same in either order.
    swapped.width = 2, swapped.height = 1, swapped.depth = 1, swapped.format = kTexFormatRGB565;
    swapped.dataSize = 4;
    swapped.pixels = {1, 2, 3, 4};
    std::vector<uint8_t> bytes;
    TypeTree tree;
    SettingsTransfer::StoredForm(swapped, "Texture3D", bytes, tree);
    TestTexture3DPtr read = NewTestBlockTexture<Texture3D>();
    ConsoleCapture console;
    EXPECT_TRUE(SettingsTransfer::CheckedRead(bytes, tree, *read, kTransferOtherByteOrder)) << console.Text();
    // Each texel's two bytes change places: 1, 2 becomes 2, 1 and 3, 4 becomes 4, 3. Reversing all
    // four as one 32-bit value would give 4, 3, 2, 1 instead.
    EXPECT_EQ((std::vector<uint8_t>{2, 1, 4, 3}), BlockOf(*read));
}

} // namespace
