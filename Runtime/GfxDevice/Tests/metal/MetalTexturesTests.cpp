// Textures on the Metal device: formats, records, creation and uploads of every dimension, the
// mip levels a format allows, conversions and software decoding, and copy pairs.
#include "Kits/Metal/MTLTexture.h"
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/Core/Testing/ErrorLogCounter.h"
#include "Runtime/GfxDevice/GfxFormat.h"
#include "Runtime/GfxDevice/GfxTextureParams.h"
#include "Runtime/GfxDevice/TextureDecompression.h"
#include "Runtime/GfxDevice/TextureHandleTable.h"
#include "Runtime/GfxDevice/Testing/metal/GfxDeviceMetalTestSupport.h"
#include "Runtime/GfxDevice/metal/MetalTextures.h"

#include <vector>

namespace
{
// Uploads textures through the device interface, then checks the Metal texture and the record that
// each handle finds. The usual path is a handle from NewHandle, bytes from Pattern, an upload, a
// lookup with GetNativeTexture and a comparison of ReadBack with the source bytes or with what
// Converted makes of them. The two MetalPixelFormats tests need no device and call the mapping
// functions directly. Records and frame numbers live outside the fixture and are reached through
// free functions, so a test that changes the frame numbers has to put them back. The parameterized
// class at the end runs the same helpers in direct and threaded mode, where Sync must come before
// a lookup.
class MetalTexturesTest : public GfxDeviceMetalTest
{
protected:
    void SetUp() override { Create(); }
    void TearDown() override
    {
        // The base ends the device first, because the count below is about what is left after
        // that. Tests may therefore leave textures undeleted, as several here do, without failing
        // the check.
        GfxDeviceMetalTest::TearDown();
        EXPECT_EQ(0, GetMetalTextureRecordCount()) << "the device's end drops every record";
    }
    // Makes repeatable bytes whose value depends on their place, so data read from a wrong offset
    // shows up. The seed shifts the whole run by 13 a step, which tells two levels or two uploads
    // apart.
    static std::vector<uint8_t> Pattern(size_t size, uint8_t seed)
    {
        std::vector<uint8_t> bytes(size);
        // Sums wrap at 256. With seed 1, byte 0 is 13 and byte 8 is 13 + 56 + 1 = 70. Without the
        // i >> 3 term byte i + 256 would equal byte i, since 256 * 7 is a multiple of 256; with it
        // the two differ by 32.
        for (size_t i = 0; i < size; ++i)
            bytes[i] = uint8_t(seed * 13 + i * 7 + (i >> 3));
        return bytes;
    }
    // The tables name engine texture formats, while the upload calls take a GfxFormat; the colour
    // space is folded into that format here.
    static GfxFormat Format(int format, bool sRGB = false)
    {
        return GetGfxFormatForTextureFormat(TextureFormat(format), sRGB);
    }
    // The texels of a level, read back as the kit stores them (decoded formats as RGBA8).
    static std::vector<uint8_t> ReadBack(MTLTexture* texture, uint32_t level, uint32_t slice, uint32_t texelBytes)
    {
        // Halving stops at one texel: a height of 4 shifted down by 3 gives 0, which would be an
        // empty region, so both sides are held at 1.
        const uint32_t w = std::max(1u, texture->GetWidth() >> level);
        const uint32_t h = std::max(1u, texture->GetHeight() >> level);
        // Rows are packed without padding. texelBytes has to be the size as stored, which can
        // differ from the uploaded format: RGB24 comes back with 4 bytes a texel.
        std::vector<uint8_t> texels(size_t(w) * h * texelBytes);
        texture->GetBytes(texels.data(), w * texelBytes, 0, MTLRegionMake2D(0, 0, w, h), level, slice);
        return texels;
    }
    // What the engine's conversion makes of an image in the upload format.
    static std::vector<uint8_t> Converted(int from, const std::vector<uint8_t>& source, int to, int width, int height)
    {
        // The buffer is sized for the target format. The source must hold a full width by height
        // image in the format it comes from, rows packed.
        std::vector<uint8_t> out(ComputeTextureLevelSize(width, height, TextureFormat(to)));
        // EXPECT rather than ASSERT, because a fatal assertion returns without a value and cannot
        // stand in a function that returns a vector. A failed conversion is reported and the
        // comparison in the caller still runs.
        EXPECT_TRUE(ConvertImageSlicesTight(Format(from), source.data(), Format(to), out.data(), width, height, 1));
        return out;
    }
    // A new handle has no record until something is uploaded or registered under it, so a fresh
    // one also serves as a texture that does not exist.
    TextureHandle NewHandle() { return GfxDevice::NextTextureID(); }
};

TEST(MetalPixelFormats, EngineFormatsMapToTheirPixelAndUploadFormats)
{
    // One row gives an engine format and colour space, the Metal pixel format expected as its raw
    // number, and the engine format the texels must be in when handed to Metal.
    struct Case
    {
        int format;
        bool sRGB;
        uint32_t pixel;
        int upload;
    };
    // Where upload differs from format, the data has to be converted first: format 5 goes up as 4.
    // The sRGB flag changes the pixel format only where there is a counterpart: format 3 gives 70
    // or 71, but 13 stays at 42 with the flag set. The rows with pixel 0, MTLPixelFormatInvalid,
    // have no Metal format and still answer their own number as the upload format.
    const Case cases[] = {
        {1, false, 1, 1},     {2, false, 42, 13},   {13, true, 42, 13},   {3, false, 70, 4},    {3, true, 71, 4},
        {5, false, 70, 4},    {8, true, 71, 4},     {4, true, 71, 4},     {6, false, 125, 20},  {20, false, 125, 20},
        {7, false, 40, 7},    {9, false, 20, 9},    {14, true, 81, 14},   {15, false, 25, 15},  {16, false, 65, 16},
        {17, false, 115, 17}, {18, false, 55, 18},  {19, false, 105, 19}, {21, false, 240, 21}, {22, false, 93, 22},
        {30, true, 161, 30},  {33, false, 166, 33}, {41, false, 170, 41}, {44, true, 176, 44},  {45, true, 181, 45},
        {47, false, 178, 47}, {48, false, 204, 48}, {54, true, 186, 54},  {53, true, 200, 53},  {59, false, 218, 59},
        {62, true, 31, 62},   {63, false, 10, 63},  {10, false, 0, 10},   {34, false, 0, 34},   {0, false, 0, 0},
    };
    for (const Case& c : cases)
    {
        // No row expects -1, so a call that leaves the out parameter unwritten fails the check.
        int upload = -1;
        EXPECT_EQ(c.pixel, uint32_t(GetMetalPixelFormat(c.format, c.sRGB, &upload))) << c.format;
        EXPECT_EQ(c.upload, upload) << c.format;
    }
    struct Width
    {
        uint32_t pixel;
        int blockWidth;
    };
    // The width is that of a block in texels. Formats stored texel by texel, such as 70, answer 1
    // and not 0.
    for (const Width& w : {Width{160, 16}, Width{167, 8}, Width{170, 4}, Width{183, 4}, Width{186, 4}, Width{218, 12},
                           Width{198, 10}, Width{70, 1}, Width{130, 1}})
        EXPECT_EQ(w.blockWidth, GetMetalPixelFormatBlockWidth(MTLPixelFormat(w.pixel))) << w.pixel;
    // Being drawable and being blendable are separate answers: 125, the RGBA float format in the
    // table further down, can be drawn into but not blended, while 70 can be blended. Format 1,
    // used for Alpha8, is not a colour target at all.
    EXPECT_TRUE(IsMetalColorRenderableFormat(MTLPixelFormat(125)));
    EXPECT_FALSE(IsMetalBlendableFormat(MTLPixelFormat(125)));
    EXPECT_TRUE(IsMetalBlendableFormat(MTLPixelFormat(70)));
    EXPECT_FALSE(IsMetalColorRenderableFormat(MTLPixelFormat(1)));
}

TEST(MetalPixelFormats, LevelsBelowTheLeastBlockAreNotMade)
{
    struct Case
    {
        // mips is the number of levels asked for and levels the number expected; the call passes a
        // depth of 1 for each row.
        int dimension, format, width, height, mips, levels;
    };
    // The chain ends at the smallest size the format allows. Format 45 at 256 x 256 keeps 256 down
    // to 4, 7 levels of the 9 asked. Format 32 at 64 x 64 keeps 64, 32, 16 and 8 for dimension 2,
    // but stops at 16 for dimension 4, so 3 levels. Asking for too many is cut as well: a 4 x 4
    // image has 4, 2 and 1, so 9 becomes 3.
    const Case cases[] = {
        {2, 4, 256, 256, 9, 9}, {2, 45, 256, 256, 9, 7}, {4, 32, 64, 64, 7, 3}, {2, 32, 64, 64, 7, 4},
        {6, 33, 64, 64, 7, 3},  {2, 48, 16, 16, 5, 5},   {2, 45, 4, 4, 3, 1},   {2, 4, 4, 4, 9, 3},
        {3, 4, 4, 4, 3, 3},     {2, 30, 32, 32, 6, 2},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.levels, MetalMipCount(c.dimension, c.format, c.width, c.height, 1, c.mips))
            << c.dimension << " " << c.format << " " << c.width;
}

TEST_F(MetalTexturesTest, EachFormatIsCreatedUploadedAndReadBack)
{
    ASSERT_FALSE(HasFatalFailure());
    // Describes what ends up in the texture, which need not be what was uploaded: the pixel
    // format, the stored texel size and the engine format the expected bytes are converted to.
    struct Case
    {
        int format;
        bool sRGB;
        uint32_t pixel;
        int storedBytes; // of a texel as read back
        int comparedAs;  // the format the read-back holds
    };
    const Case cases[] = {
        {kTexFormatAlpha8, false, 1, 1, kTexFormatAlpha8},
        {kTexFormatARGB4444, false, 42, 2, kTexFormatRGBA4444},
        {kTexFormatRGBA4444, false, 42, 2, kTexFormatRGBA4444},
        {kTexFormatRGB24, false, 70, 4, kTexFormatRGBA32},
        {kTexFormatRGB24, true, 71, 4, kTexFormatRGBA32},
        {kTexFormatARGB32, false, 70, 4, kTexFormatRGBA32},
        {kTexFormatBGR24, false, 70, 4, kTexFormatRGBA32},
        {kTexFormatRGBA32, false, 70, 4, kTexFormatRGBA32},
        {kTexFormatRGB565, false, 40, 2, kTexFormatRGB565},
        {kTexFormatAlpha16, false, 20, 2, kTexFormatAlpha16},
        {kTexFormatBGRA32, true, 81, 4, kTexFormatBGRA32},
        {kTexFormatRHalf, false, 25, 2, kTexFormatRHalf},
        {kTexFormatRGHalf, false, 65, 4, kTexFormatRGHalf},
        {kTexFormatRGBAHalf, false, 115, 8, kTexFormatRGBAHalf},
        {kTexFormatRFloat, false, 55, 4, kTexFormatRFloat},
        {kTexFormatRGFloat, false, 105, 8, kTexFormatRGFloat},
        {kTexFormatARGBFloat, false, 125, 16, kTexFormatRGBAFloat},
        {kTexFormatRGBAFloat, false, 125, 16, kTexFormatRGBAFloat},
        {kTexFormatRGB9e5Float, false, 93, 4, kTexFormatRGB9e5Float},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.format);
        const TextureHandle handle = NewHandle();
        // Two levels of a non-square image with different seeds, so swapped sides, swapped levels
        // or a wrong offset for the second level change the bytes.
        const std::vector<uint8_t> level0 = Pattern(ComputeTextureLevelSize(8, 4, TextureFormat(c.format)), 1);
        const std::vector<uint8_t> level1 = Pattern(ComputeTextureLevelSize(4, 2, TextureFormat(c.format)), 2);
        // Levels lie one after the other, largest first, with no gap. For RGBA32 that is 128 bytes
        // for 8 x 4 and 32 for 4 x 2, 160 in all.
        std::vector<uint8_t> data = level0;
        data.insert(data.end(), level1.begin(), level1.end());
        // The colour space is given twice, in the graphics format and as the last argument, and
        // the two are kept in agreement.
        Gfx().UploadTexture2D(handle, 2, data.data(), int(data.size()), 8, 4, Format(c.format, c.sRGB), 2, 0,
                              c.sRGB ? 1 : 0);
        MTLTexture* texture = GetNativeTexture(handle);
        ASSERT_NE(nullptr, texture);
        EXPECT_EQ(texture, Gfx().GetNativeTexturePointer(handle));
        EXPECT_EQ(c.pixel, uint32_t(texture->GetPixelFormat()));
        EXPECT_EQ(2u, texture->GetMipmapLevelCount());
        // A format stored as it is must come back byte for byte. For the others, such as ARGB32
        // stored as RGBA32, both levels are compared with the engine's own conversion of the same
        // bytes.
        const bool same = c.comparedAs == c.format;
        EXPECT_EQ(same ? level0 : Converted(c.format, level0, c.comparedAs, 8, 4),
                  ReadBack(texture, 0, 0, uint32_t(c.storedBytes)));
        EXPECT_EQ(same ? level1 : Converted(c.format, level1, c.comparedAs, 4, 2),
                  ReadBack(texture, 1, 0, uint32_t(c.storedBytes)));
        // Deleting inside the loop shows that the record goes with the texture: the lookup
        // straight afterwards finds nothing.
        Gfx().DeleteTexture(handle);
        EXPECT_EQ(nullptr, FindTextureRecord(handle));
    }
}

TEST_F(MetalTexturesTest, CompressedFamiliesAreDecodedOnTheCPUWhereLavapipeCannotSampleThem)
{
    ASSERT_FALSE(HasFatalFailure());
    // The pixel format tells who decoded. ETC_RGB4 is decoded by the device before the upload, so
    // its texture is plain 70; the other rows keep a compressed pixel format and the kit holds the
    // decoded texels behind it.
    struct Case
    {
        int format;
        bool warned; // decoded by the device (the caps say unsupported) rather than by the kit
        uint32_t pixel;
    };
    // ASTC belongs to GPU family 2, which the caps report over lavapipe: its blocks go to the kit
    // as they are and the kit stores them decoded.
    const Case cases[] = {
        {kTexFormatETC_RGB4, true, 70},       {kTexFormatETC2_RGB, false, 180},
        {kTexFormatETC2_RGBA8, false, 178},   {kTexFormatEAC_R, false, 170},
        {kTexFormatEAC_RG, false, 174},       {kTexFormatPVRTC_RGB4, false, 162},
        {kTexFormatPVRTC_RGBA2, false, 164},  {kTexFormatASTC_RGBA_4x4, false, 204},
        {kTexFormatASTC_RGB_8x8, false, 212},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.format);
        const TextureHandle handle = NewHandle();
        // 16 x 16 is a whole number of blocks for these formats: ASTC 4x4 gives 16 blocks and ASTC
        // 8x8 gives 4.
        const std::vector<uint8_t> blocks = Pattern(ComputeTextureLevelSize(16, 16, TextureFormat(c.format)), 7);
        // A new capture for each format, started before the upload, so the search below sees the
        // message of this upload and not of an earlier row.
        ConsoleCapture capture;
        Gfx().UploadTexture2D(handle, 2, blocks.data(), int(blocks.size()), 16, 16, Format(c.format), 1, 0, 0);
        EXPECT_EQ(c.warned, capture.Text().find("decompressing texture") != std::string::npos) << capture.Text();
        MTLTexture* texture = GetNativeTexture(handle);
        ASSERT_NE(nullptr, texture);
        EXPECT_EQ(c.pixel, uint32_t(texture->GetPixelFormat())) << "the pixel format keeps its Metal number";
        // Whichever side decoded, the read-back holds 4 bytes a texel, so one expectation serves
        // both kinds of row.
        EXPECT_EQ(Converted(c.format, blocks, kTexFormatRGBA32, 16, 16), ReadBack(texture, 0, 0, 4));
        Gfx().DeleteTexture(handle);
    }
}

TEST_F(MetalTexturesTest, AFormatWithoutADecoderMakesNoTexture)
{
    ASSERT_FALSE(HasFatalFailure());
    for (int format : {kTexFormatDXT1, kTexFormatDXT5, kTexFormatBC7})
    {
        const TextureHandle handle = NewHandle();
        const std::vector<uint8_t> blocks = Pattern(ComputeTextureLevelSize(16, 16, TextureFormat(format)), 7);
        ErrorLogCounter errors;
        ConsoleCapture capture;
        Gfx().UploadTexture2D(handle, 2, blocks.data(), int(blocks.size()), 16, 16, Format(format), 1, 0, 0);
        // At least one error is required and the exact number is left open. What matters is that
        // the handle stays without a record, so later lookups answer null and not a record with no
        // texture.
        EXPECT_GE(errors.Count(), 1) << format;
        EXPECT_EQ(nullptr, FindTextureRecord(handle)) << format;
    }
}

// The graphics formats reach no red or red-green engine format in sRGB, so these go in directly.
TEST_F(MetalTexturesTest, RedAndRedGreenTexturesInEitherColourSpace)
{
    ASSERT_FALSE(HasFatalFailure());
    struct Case
    {
        int format, colorSpace;
        MTLPixelFormat pixel;
        uint32_t texelBytes;
    };
    for (const Case& c :
         {Case{kTexFormatRG16, 0, MTLPixelFormatRG8Unorm, 2}, Case{kTexFormatRG16, 1, MTLPixelFormatRG8Unorm_sRGB, 2},
          Case{kTexFormatR8, 0, MTLPixelFormatR8Unorm, 1}, Case{kTexFormatR8, 1, MTLPixelFormatR8Unorm_sRGB, 1}})
    {
        const TextureHandle handle = NewHandle();
        const std::vector<uint8_t> texels = Pattern(4 * 4 * c.texelBytes, 5);
        // The last argument is the colour space, 0 for linear and 1 for sRGB.
        CreateMetalTexture(handle, 2, c.format, texels.data(), texels.size(), 0, 4, 4, 1, 1, c.colorSpace);
        ASSERT_NE(nullptr, GetNativeTexture(handle));
        EXPECT_EQ(c.pixel, GetNativeTexture(handle)->GetPixelFormat());
        // The colour space changes the pixel format only; the stored bytes stay as given in both
        // cases.
        EXPECT_EQ(texels, ReadBack(GetNativeTexture(handle), 0, 0, c.texelBytes));
    }
}

TEST_F(MetalTexturesTest, APVRTCCubeKeepsLevelsDownToItsBlockAndUploadsWithoutPitches)
{
    ASSERT_FALSE(HasFatalFailure());
    // The size of a face covers all 7 levels of the 64 x 64 chain, although fewer are kept. It is
    // also the distance between faces, so the skipped levels still count when finding the next
    // face.
    const size_t face = TotalMipLevelsByteSize(64, 64, kTexFormatPVRTC_RGB4, 7);
    const std::vector<uint8_t> faces = Pattern(face * 6, 3);
    const TextureHandle cube = NewHandle();
    // Recording is switched on around this one upload, so the count and the entries below belong
    // to the cube alone.
    Provider().GetDevice()->GetCallLog().SetRecording(true);
    Gfx().UploadTextureCube(cube, faces.data(), int(faces.size()), int(face), 64, Format(kTexFormatPVRTC_RGB4), 7, 0,
                            0);
    Provider().GetDevice()->GetCallLog().SetRecording(false);
    MTLTexture* texture = GetNativeTexture(cube);
    ASSERT_NE(nullptr, texture);
    EXPECT_EQ(MTLTextureTypeCube, texture->GetTextureType());
    // A cube keeps 64, 32 and 16. With six faces that makes the 18 region uploads counted next.
    EXPECT_EQ(3u, texture->GetMipmapLevelCount());
    EXPECT_EQ(18, Provider().GetDevice()->GetCallLog().Count("replaceRegion:mipmapLevel:slice:withBytes:bytesPerRow:"
                                                             "bytesPerImage: "));
    for (const std::string& entry : Provider().GetDevice()->GetCallLog().GetEntries())
    {
        // rfind with position 0 tests for a prefix; other recorded calls are passed over.
        if (entry.rfind("replaceRegion", 0) == 0)
        {
            // The row and image pitches are the last two arguments, and Metal wants a row pitch of
            // 0 for PVRTC data. The leading space matters: a pitch of 10 followed by 0 ends in "10
            // 0" and does not match.
            EXPECT_EQ(" 0 0", entry.substr(entry.size() - 4)) << entry;
        }
    }
    // Face 5's second level came from its own place in the data.
    std::vector<uint8_t> level1(faces.begin() + face * 5 + ComputeTextureLevelSize(64, 64, kTexFormatPVRTC_RGB4),
                                faces.begin() + face * 5 + ComputeTextureLevelSize(64, 64, kTexFormatPVRTC_RGB4) +
                                    ComputeTextureLevelSize(32, 32, kTexFormatPVRTC_RGB4));
    EXPECT_EQ(Converted(kTexFormatPVRTC_RGB4, level1, kTexFormatRGBA32, 32, 32), ReadBack(texture, 1, 5, 4));

    // The first face's bytes again, now as a 2D texture, which keeps the 8 x 8 level that the cube
    // drops.
    const TextureHandle flat = NewHandle();
    Gfx().UploadTexture2D(flat, 2, faces.data(), int(face), 64, 64, Format(kTexFormatPVRTC_RGB4), 7, 0, 0);
    ASSERT_NE(nullptr, GetNativeTexture(flat));
    EXPECT_EQ(4u, GetNativeTexture(flat)->GetMipmapLevelCount()) << "down to 8 x 8 as a 2D texture";
}

TEST_F(MetalTexturesTest, VolumesArraysAndCubeArraysTakeEverySlice)
{
    ASSERT_FALSE(HasFatalFailure());
    // A volume is linear whatever the format says.
    const std::vector<uint8_t> volume = Pattern(4 * 4 * 4 * 4 + 2 * 2 * 2 * 4, 1);
    const TextureHandle v = NewHandle();
    Gfx().UploadTexture3D(v, volume.data(), int(volume.size()), 4, 4, 4, Format(kTexFormatRGBA32, true), 2, 0);
    MTLTexture* v3 = GetNativeTexture(v);
    ASSERT_NE(nullptr, v3);
    EXPECT_EQ(MTLTextureType3D, v3->GetTextureType());
    EXPECT_EQ(MTLPixelFormatRGBA8Unorm, v3->GetPixelFormat());
    // Level 1 of a 4 x 4 x 4 volume is 2 x 2 x 2, so a slice is 16 bytes and its second slice is
    // the last 16 bytes of the data.
    std::vector<uint8_t> deep(2 * 2 * 4);
    // The depth slice is picked by the region's z origin of 1; the slice argument stays 0, since a
    // 3D texture is not an array.
    v3->GetBytes(deep.data(), 8, 16, MTLRegion{{0, 0, 1}, {2, 2, 1}}, 1, 0);
    EXPECT_EQ(std::vector<uint8_t>(volume.end() - 16, volume.end()), deep) << "level 1's second slice";

    // A float volume stored alpha first reaches the shader as red, green, blue, alpha, every
    // slice of it.
    std::vector<float> argb(2 * 2 * 2 * 4);
    // Each value tells its texel and channel: texel 4 holds 40, 41, 42, 43, with 40 as its alpha.
    for (size_t texel = 0; texel < argb.size() / 4; ++texel)
        for (size_t channel = 0; channel < 4; ++channel)
            argb[texel * 4 + channel] = float(texel * 10 + channel);
    const TextureHandle f = NewHandle();
    Gfx().UploadTexture3D(f, reinterpret_cast<const uint8_t*>(argb.data()), int(argb.size() * sizeof(float)), 2, 2, 2,
                          Format(kTexFormatARGBFloat), 1, 0);
    MTLTexture* f3 = GetNativeTexture(f);
    ASSERT_NE(nullptr, f3);
    EXPECT_EQ(MTLPixelFormatRGBA32Float, f3->GetPixelFormat());
    std::vector<float> rgba(2 * 2 * 4);
    f3->GetBytes(rgba.data(), 2 * 16, 4 * 16, MTLRegion{{0, 0, 1}, {2, 2, 1}}, 0, 0);
    for (size_t texel = 0; texel < 4; ++texel)
    {
        // Four texels are skipped to reach the second slice. Its first texel, stored as 40, 41,
        // 42, 43, is expected as 41, 42, 43, 40; a conversion that stopped after the first slice
        // would fail here.
        const float* stored = argb.data() + (texel + 4) * 4;
        EXPECT_EQ((std::vector<float>{stored[1], stored[2], stored[3], stored[0]}),
                  std::vector<float>(rgba.begin() + long(texel * 4), rgba.begin() + long(texel * 4 + 4)))
            << "second slice, texel " << texel;
    }

    const size_t element = 4 * 4 * 4;
    const std::vector<uint8_t> elements = Pattern(element * 3, 2);
    const TextureHandle a = NewHandle();
    // The size passed is that of one element, 64 bytes, not of the whole buffer of 192; the number
    // of elements follows separately.
    Gfx().UploadTexture2DArray(a, elements.data(), int(element), 4, 4, 3, Format(kTexFormatRGBA32), 1, 0);
    ASSERT_NE(nullptr, GetNativeTexture(a));
    EXPECT_EQ(MTLTextureType2DArray, GetNativeTexture(a)->GetTextureType());
    EXPECT_EQ(std::vector<uint8_t>(elements.begin() + element * 2, elements.end()),
              ReadBack(GetNativeTexture(a), 0, 2, 4));

    // Two cubes: twelve faces, each from its own place, none written past the texture.
    const std::vector<uint8_t> cubeFaces = Pattern(element * 12, 3);
    const TextureHandle c = NewHandle();
    // As for the 2D array, the size is that of one face. The 2 counts cubes, so the buffer has to
    // hold 2 * 6 = 12 faces.
    Gfx().UploadTextureCubeArray(c, cubeFaces.data(), int(element), 4, 2, Format(kTexFormatRGBA32), 1, 0);
    MTLTexture* cubes = GetNativeTexture(c);
    ASSERT_NE(nullptr, cubes);
    EXPECT_EQ(MTLTextureTypeCubeArray, cubes->GetTextureType());
    EXPECT_EQ(12u, cubes->GetSliceCount());
    // Slices run through the faces of one cube and then the next: 0 is the first face, 6 the first
    // of the second cube, 11 the last.
    for (uint32_t face : {0u, 6u, 11u})
        EXPECT_EQ(std::vector<uint8_t>(cubeFaces.begin() + element * face, cubeFaces.begin() + element * (face + 1)),
                  ReadBack(cubes, 0, face, 4))
            << face;
}

TEST_F(MetalTexturesTest, RegionsAreConvertedIntoTheTexturesUploadFormat)
{
    ASSERT_FALSE(HasFatalFailure());
    const TextureHandle handle = NewHandle();
    const std::vector<uint8_t> base(8 * 8 * 4, 0);
    Gfx().UploadTexture2D(handle, 2, base.data(), int(base.size()), 8, 8, Format(kTexFormatRGB24), 1, 0, 0);
    const std::vector<uint8_t> rgb = Pattern(2 * 3 * 3, 9);
    // Six RGB24 texels, 18 bytes, go to columns 4 and 5 of rows 2 to 4 in level 0. The texture
    // stores 4 bytes a texel, so the patch has to be converted as the whole image was, and 24
    // bytes are read back.
    Gfx().UploadTextureSubData2D(handle, rgb.data(), int(rgb.size()), 0, 4, 2, 2, 3, Format(kTexFormatRGB24));
    std::vector<uint8_t> region(2 * 3 * 4);
    GetNativeTexture(handle)->GetBytes(region.data(), 8, 0, MTLRegionMake2D(4, 2, 2, 3), 0, 0);
    EXPECT_EQ(Converted(kTexFormatRGB24, rgb, kTexFormatRGBA32, 2, 3), region);
}

TEST_F(MetalTexturesTest, DataThatDisagreesWithItsSizesIsLoggedAndNotUploaded)
{
    ASSERT_FALSE(HasFatalFailure());
    const TextureHandle handle = NewHandle();
    const std::vector<uint8_t> texels = Pattern(4 * 4 * 4, 1);
    Gfx().UploadTexture2D(handle, 2, texels.data(), int(texels.size()), 4, 4, Format(kTexFormatRGBA32), 1, 0, 0);
    // The strong reference keeps the first texture alive. Were it released by a replacement, a new
    // texture could get the same address and the pointer comparison below would prove nothing.
    MTLStrong<MTLTexture> kept(GetNativeTexture(handle));
    ErrorLogCounter errors;
    // Two levels announced, one given; a cube with faces closer than their levels; a region
    // larger than its bytes.
    Gfx().UploadTexture2D(handle, 2, texels.data(), int(texels.size()), 4, 4, Format(kTexFormatRGBA32), 2, 0, 0);
    Gfx().UploadTextureCube(handle, texels.data(), int(texels.size()), 8, 4, Format(kTexFormatRGBA32), 1, 0, 0);
    Gfx().UploadTextureSubData2D(handle, texels.data(), 10, 0, 0, 0, 4, 4, Format(kTexFormatRGBA32));
    // A negative size is refused like the others, each of the four calls logging one error. By
    // size, the first three need 80 bytes with 64 given, 64 bytes a face with faces 8 apart, and
    // 64 bytes with 10 given.
    Gfx().UploadTexture2D(handle, 2, texels.data(), -5, 4, 4, Format(kTexFormatRGBA32), 1, 0, 0);
    EXPECT_EQ(4, errors.Count());
    EXPECT_EQ(kept.Get(), GetNativeTexture(handle)) << "the texture stays as it was";
    EXPECT_EQ(texels, ReadBack(kept.Get(), 0, 0, 4));

    const TextureHandle empty = NewHandle();
    Gfx().UploadTexture2D(empty, 2, texels.data(), int(texels.size()), 0, 4, Format(kTexFormatRGBA32), 1, 0, 0);
    EXPECT_EQ(nullptr, FindTextureRecord(empty)) << "a width of 0 makes nothing";
    Gfx().DeleteTexture(empty); // no record: nothing happens
    // Still four: neither the upload of width 0 nor the deletion of a handle without a record logs
    // an error.
    EXPECT_EQ(4, errors.Count());
}

TEST_F(MetalTexturesTest, RecordsAreRegisteredReplacedAndReusedFromThePool)
{
    ASSERT_FALSE(HasFatalFailure());
    // Counts are compared with this starting value, so the test does not depend on how many
    // records the device makes for itself.
    const int before = GetMetalTextureRecordCount();
    std::vector<TextureHandle> handles;
    const std::vector<uint8_t> texel(4, 1);
    for (int i = 0; i < 300; ++i)
    {
        handles.push_back(NewHandle());
        Gfx().UploadTexture2D(handles.back(), 2, texel.data(), 4, 1, 1, Format(kTexFormatRGBA32), 1, 0, 0);
    }
    EXPECT_EQ(before + 300, GetMetalTextureRecordCount()) << "more than one block of records";
    MetalTextureRecord* first = FindTextureRecord(handles[0]);
    ASSERT_NE(nullptr, first);
    EXPECT_EQ(handles[0], first->handle);
    // Held so that the replaced texture stays alive: the inequality below then compares two living
    // objects, and the same texture is registered as a native one at the end.
    MTLStrong<MTLTexture> old(first->texture.Get());
    // Set so that the re-upload has something to clear; a resolve texture left over would belong
    // to the replaced image.
    SetResolveTexture(handles[0], old.Get());
    Gfx().UploadTexture2D(handles[0], 2, texel.data(), 4, 1, 1, Format(kTexFormatRGBA32), 1, 0, 0);
    EXPECT_EQ(first, FindTextureRecord(handles[0])) << "a re-upload keeps the record";
    EXPECT_NE(old.Get(), first->texture.Get()) << "and replaces its texture";
    EXPECT_FALSE(first->resolveTexture);
    // Deletes the even handles, 150 of the 300. handles[0] is among them, so first must not be
    // read after this loop, while handles[1] is still alive for the frame test.
    for (int i = 0; i < 300; i += 2)
        Gfx().DeleteTexture(handles[i]);
    EXPECT_EQ(before + 150, GetMetalTextureRecordCount());
    const TextureHandle again = NewHandle();
    Gfx().UploadTexture2D(again, 2, texel.data(), 4, 1, 1, Format(kTexFormatRGBA32), 1, 0, 0);
    EXPECT_EQ(before + 151, GetMetalTextureRecordCount());

    // A record freed in a frame the GPU has not completed is not taken again until it has.
    SetMetalFrameNumbers(100, 98);
    // The address is taken before the deletion and later only compared, not read through.
    MetalTextureRecord* freed = FindTextureRecord(handles[1]);
    Gfx().DeleteTexture(handles[1]);
    const TextureHandle early = NewHandle();
    Gfx().UploadTexture2D(early, 2, texel.data(), 4, 1, 1, Format(kTexFormatRGBA32), 1, 0, 0);
    EXPECT_NE(freed, FindTextureRecord(early));
    // Frame 100, in which the record was freed, now counts as completed. The next upload is
    // expected to get this very record although others were freed earlier, so the order of reuse
    // is checked as well as the wait.
    SetMetalLastCompletedFrameNumber(100);
    const TextureHandle later = NewHandle();
    Gfx().UploadTexture2D(later, 2, texel.data(), 4, 1, 1, Format(kTexFormatRGBA32), 1, 0, 0);
    EXPECT_EQ(freed, FindTextureRecord(later));
    // The frame numbers outlive this test's device, so they are put back for what runs next.
    SetMetalFrameNumbers(0, 0);

    // Native textures come and go under their handles.
    const TextureHandle native = NewHandle();
    // The handle answers the very texture object it was given. Unregistering drops the record,
    // while the reference in old keeps the texture.
    Gfx().RegisterNativeTexture(native, old.Get(), 2);
    EXPECT_EQ(old.Get(), GetNativeTexture(native));
    Gfx().UnregisterNativeTexture(native);
    EXPECT_EQ(nullptr, FindTextureRecord(native));
}

TEST_F(MetalTexturesTest, SamplerSettingsReachTheRecordsKey)
{
    ASSERT_FALSE(HasFatalFailure());
    const TextureHandle handle = NewHandle();
    const std::vector<uint8_t> texel(4, 1);
    Gfx().UploadTexture2D(handle, 2, texel.data(), 4, 1, 1, Format(kTexFormatRGBA32), 1, 0, 0);
    GfxTextureParams params;
    params.filter = kTexFilterTrilinear;
    params.wrapU = kTexWrapClamp;
    params.wrapV = kTexWrapMirror;
    params.wrapW = kTexWrapMirrorOnce;
    // More than the key holds: 300 is expected as 255, where cutting it to 8 bits would give 44.
    params.anisotropy = 300;
    // A compareMode of 0 sets the compare flag and 1 clears it, as the second call below shows.
    params.compareMode = 0;
    Gfx().SetTextureParams(handle, params);
    const MetalSamplerKey& key = FindTextureRecord(handle)->sampler;
    EXPECT_EQ(2, key.filter);
    EXPECT_EQ(1, key.wrapU);
    EXPECT_EQ(2, key.wrapV);
    EXPECT_EQ(3, key.wrapW);
    EXPECT_EQ(255, key.anisotropy);
    EXPECT_EQ(kMetalSamplerCompare, key.flags);
    EXPECT_EQ(0u, key.reserved);
    params.compareMode = 1;
    Gfx().SetTextureParams(handle, params);
    EXPECT_EQ(0, FindTextureRecord(handle)->sampler.flags);
}

TEST_F(MetalTexturesTest, CopyPairsViewDestinationsOfOtherFormatsWithinTheirSlices)
{
    ASSERT_FALSE(HasFatalFailure());
    const size_t element = 4 * 4 * 4;
    const std::vector<uint8_t> data = Pattern(element * 4, 1);
    const TextureHandle source = NewHandle();
    const TextureHandle destination = NewHandle();
    const TextureHandle same = NewHandle();
    Gfx().UploadTexture2DArray(source, data.data(), int(element), 4, 4, 4, Format(kTexFormatBGRA32), 1, 0);
    Gfx().UploadTexture2DArray(destination, data.data(), int(element), 4, 4, 2, Format(kTexFormatRGBA32), 1, 0);
    Gfx().UploadTexture2DArray(same, data.data(), int(element), 4, 4, 2, Format(kTexFormatBGRA32), 1, 0);

    // Equal pixel formats: the pair points at the destination texture itself, without a view, and
    // carries the source's slice count.
    MetalTextureCopyPair direct = PrepareTextureCopyPair(source, same, false);
    EXPECT_TRUE(direct.valid);
    EXPECT_TRUE(direct.directCopy);
    EXPECT_EQ(4u, direct.sliceCount);
    EXPECT_EQ(GetNativeTexture(same), direct.destination.Get());

    MetalTextureCopyPair drawn = PrepareTextureCopyPair(source, destination, false);
    EXPECT_TRUE(drawn.valid);
    EXPECT_FALSE(drawn.directCopy) << "a renderable destination of another format is drawn into";

    // With the last argument true, the pair copies directly through a view of the destination in
    // the source's pixel format, BGRA8 over RGBA8, both 4 bytes a texel. The source's 4 slices are
    // cut to the destination's 2, in the pair and in the view.
    MetalTextureCopyPair viewed = PrepareTextureCopyPair(source, destination, true);
    ASSERT_TRUE(viewed.valid);
    EXPECT_TRUE(viewed.directCopy);
    ASSERT_TRUE(viewed.destination);
    EXPECT_EQ(GetNativeTexture(destination), viewed.destination->GetParentTexture());
    EXPECT_EQ(MTLPixelFormatBGRA8Unorm, viewed.destination->GetPixelFormat());
    EXPECT_EQ(2u, viewed.sliceCount) << "no more slices than the destination has";
    EXPECT_EQ(2u, viewed.destination->GetArrayLength());
    EXPECT_EQ(1u, viewed.mipCount);
    EXPECT_EQ(1u, viewed.blockWidth);

    // A handle without a record gives an invalid pair, so valid has to be checked before the other
    // fields.
    EXPECT_FALSE(PrepareTextureCopyPair(source, NewHandle(), false).valid);
}

class MetalTexturesModesTest : public MetalTexturesTest, public testing::WithParamInterface<MetalDeviceMode>
{
protected:
    // Replaces the inherited SetUp without calling it, since that would create a device in the
    // default mode first. TearDown is inherited, so the check for leftover records runs in both
    // modes.
    void SetUp() override { Create(GetParam()); }
};

TEST_P(MetalTexturesModesTest, UploadsThroughTheClientReachTheDevice)
{
    ASSERT_FALSE(HasFatalFailure());
    const TextureHandle handle = NewHandle();
    const std::vector<uint8_t> texels = Pattern(8 * 8 * 4 + 4 * 4 * 4, 4);
    Gfx().UploadTexture2D(handle, 2, texels.data(), int(texels.size()), 8, 8, Format(kTexFormatRGBA32), 2, 0, 0);
    const std::vector<uint8_t> patch = Pattern(2 * 2 * 4, 8);
    // Level 1 is 4 x 4, so the 2 x 2 patch at 2, 2 fills its last corner. Level 0 is compared as a
    // whole below and must not have changed.
    Gfx().UploadTextureSubData2D(handle, patch.data(), int(patch.size()), 1, 2, 2, 2, 2, Format(kTexFormatRGBA32));
    // The lookups below go straight to the records, past the client. In threaded mode the uploads
    // may still be waiting for the device's thread, so they have to be finished first; the
    // deletion further down needs the same.
    Sync();
    MTLTexture* texture = GetNativeTexture(handle);
    ASSERT_NE(nullptr, texture);
    EXPECT_EQ(std::vector<uint8_t>(texels.begin(), texels.begin() + 8 * 8 * 4), ReadBack(texture, 0, 0, 4));
    std::vector<uint8_t> corner(2 * 2 * 4);
    texture->GetBytes(corner.data(), 8, 0, MTLRegionMake2D(2, 2, 2, 2), 1, 0);
    EXPECT_EQ(patch, corner);
    Gfx().DeleteTexture(handle);
    Sync();
    EXPECT_EQ(nullptr, FindTextureRecord(handle));
}

// Runs the parameterized test once for each mode, with MetalModeName giving the suffix of the
// test's name.
INSTANTIATE_TEST_SUITE_P(Modes, MetalTexturesModesTest,
                         testing::Values(MetalDeviceMode::kDirect, MetalDeviceMode::kThreaded), MetalModeName);
} // namespace
