/*
 * Checks that PNG and JPEG bytes end up as the right pixels in a texture, and that bytes which
 * can't be loaded leave a fixed 8 by 8 error image instead. The loader tests encode a small
 * picture in memory, load it into a texture that usually has another size or format, and compare
 * stored pixels, format, flags and logged text. Since a failed load still answers true, failures
 * are told apart by the error image and the console message. The decoder tests skip the texture
 * and drive a decoder straight into an image buffer. The pixel limit, the graphics caps and the
 * current device are shared by the whole process, so a test that changes them must put them back.
 */
#include "Runtime/Textures/ImageConversion.h"

#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/Core/Testing/PNGHeaderPatch.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/ImageRef.h"
#include "Runtime/GfxDevice/RecordingGfxDevice.h"
#include "Runtime/Textures/ImageDecoder.h"
#include "Runtime/Textures/Testing/TextureTestDevice.h"
#include "Runtime/Textures/Testing/ImageFixtures.h"
#include "Runtime/Textures/Texture2D.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace imagefixtures;

namespace
{
// Lets a unique_ptr release textures through Object::Delete rather than a plain delete, also when
// an ASSERT leaves the test early.
struct LoadedTextureDeleter
{
    void operator()(Object* object) const { Object::Delete(object); }
};
typedef std::unique_ptr<Texture2D, LoadedTextureDeleter> LoadedTexturePtr;

// The name set here is the one the failure message quotes, so the tests that search the log for
// 'Loaded' depend on it. EXPECT is used because ASSERT can't appear in a function that returns a
// value.
LoadedTexturePtr MakeLoadTarget(int width, int height, TextureFormat format, int flags = 0)
{
    LoadedTexturePtr texture(CreateTexture2DObject(kInstantiateOrCreateFromCodeAwakeFromLoad, kMemTexture));
    EXPECT_TRUE(texture->InitTexture(width, height, format, flags, 1));
    texture->SetName("Loaded");
    return texture;
}

// An empty vector may answer any pointer from data(), so null is passed explicitly and the "no
// data" case is the same on every platform.
bool LoadBytes(Texture2D& texture, const std::vector<uint8_t>& bytes, bool markNonReadable = false)
{
    return LoadImageIntoTexture(texture, bytes.empty() ? nullptr : bytes.data(), bytes.size(), 0, markNonReadable);
}

// Copies one pixel's bytes in the texture's own channel order, with y counted in stored rows,
// bottom of the picture first. In a 3 wide ARGB32 texture, x 1 and y 1 give (1 * 3 + 1) * 4 = byte
// 16. Nothing is range-checked: the caller must stay inside the first mip level of a texture that
// still holds its pixels in whole bytes.
std::vector<uint8_t> TexturePixel(const Texture2D& texture, int x, int y)
{
    const int bytes = BytesPerPixelForFormat(texture.GetTextureFormat());
    const uint8_t* at = texture.GetRawImageData() + (size_t(y) * size_t(texture.GetDataWidth()) + size_t(x)) * bytes;
    return std::vector<uint8_t>(at, at + bytes);
}

// The error image as it looks, rows as stored (the bottom of the picture first).
std::vector<uint8_t> ExpectedErrorImage()
{
    // W is white and R is red. Read from the last string up to the first, the rows show a red
    // question mark.
    const char* const rows[] = {"WWWRRWWW", "WWWRRWWW", "WWWWWWWW", "WWWRRWWW",
                                "WWWWRRWW", "WRRWWRRW", "WRRWWRRW", "WWRRRRWW"};
    // Red is 255 for either letter, so only green and blue depend on it: W gives 255, 255, 255 and
    // R gives 255, 0, 0. Eight rows of eight pixels make 192 bytes.
    std::vector<uint8_t> pixels;
    for (const char* row : rows)
        for (const char* c = row; *c != '\0'; ++c)
            pixels.insert(pixels.end(), {255, uint8_t(*c == 'W' ? 255 : 0), uint8_t(*c == 'W' ? 255 : 0)});
    return pixels;
}

// An ASSERT in here leaves only this helper, so a caller goes on with its own checks and any
// clean-up after them.
void ExpectTheErrorImage(const Texture2D& texture, const std::string& label)
{
    EXPECT_EQ(8, texture.GetDataWidth()) << label;
    EXPECT_EQ(8, texture.GetDataHeight()) << label;
    EXPECT_EQ(kTexFormatRGB24, texture.GetTextureFormat()) << label;
    // This must stop the helper on a mismatch, because the next check reads 192 bytes from the raw
    // pointer. 8 * 8 * 3 is 192, so the size also shows that there are no further mip levels.
    ASSERT_EQ(192u, texture.GetRawImageDataSize()) << label;
    EXPECT_EQ(ExpectedErrorImage(), std::vector<uint8_t>(texture.GetRawImageData(), texture.GetRawImageData() + 192))
        << label;
}

// A 3 by 2 picture: the top row red, half-transparent green and transparent blue; the bottom
// row white, mid grey and black. ARGB32 as the loader stores it, top row first.
const uint8_t kPictureARGB[2][3][4] = {{{255, 255, 0, 0}, {128, 0, 255, 0}, {0, 0, 0, 255}},
                                       {{255, 255, 255, 255}, {255, 128, 128, 128}, {255, 0, 0, 0}}};

// Turns the ARGB table into the sample order a PNG file uses, RGB or RGBA with the top row first:
// 18 bytes without alpha, 24 with it. Half-transparent green goes from 128, 0, 255, 0 to 0, 255,
// 0, 128.
std::vector<uint8_t> PictureBytes(bool alpha)
{
    std::vector<uint8_t> pixels;
    for (const auto& row : kPictureARGB)
        for (const auto& p : row)
        {
            // Index 0 of a table entry is alpha, so the colours start at index 1 and alpha goes
            // last.
            pixels.insert(pixels.end(), {p[1], p[2], p[3]});
            if (alpha)
                pixels.push_back(p[0]);
        }
    return pixels;
}

// Three bytes a pixel with no row padding, so the result is width * height * 3 bytes.
std::vector<uint8_t> SolidRGBBytes(int width, int height, uint8_t r, uint8_t g, uint8_t b)
{
    std::vector<uint8_t> pixels;
    for (int i = 0; i < width * height; ++i)
        pixels.insert(pixels.end(), {r, g, b});
    return pixels;
}

// 32 by 32: the top half red, the bottom half blue.
std::vector<uint8_t> RedOverBlueJpeg(bool progressive = false)
{
    std::vector<uint8_t> rgb = SolidRGBBytes(32, 32, 0, 0, 255);
    // The first 32 * 16 = 512 pixels are the top 16 rows. Swapping 255 from blue to red turns them
    // red, as green is already 0. The edge at row 16 falls on a JPEG block boundary, so the two
    // colours don't bleed into each other.
    for (size_t i = 0; i < 32 * 16; ++i)
    {
        rgb[i * 3] = 255;
        rgb[i * 3 + 2] = 0;
    }
    return EncodeJpeg(32, 32, rgb, 95, progressive);
}

// JPEG is lossy and gamma tables round, so those results are compared within a tolerance, which is
// inclusive: with 16, a 239 passes for 255 and a 238 doesn't. Different lengths never match, which
// also catches a pixel of the wrong format.
bool NearBytes(const std::vector<uint8_t>& got, const std::vector<uint8_t>& want, int tolerance)
{
    if (got.size() != want.size())
        return false;
    for (size_t i = 0; i < got.size(); ++i)
        if (std::abs(int(got[i]) - int(want[i])) > tolerance)
            return false;
    return true;
}
} // namespace

TEST(ImageConversionTest, BytesThatDoNotLoadLeaveTheErrorImageAndAnswerTrue)
{
    // Intact files that the cases below cut short; the vectors copy their bytes, so the originals
    // stay whole.
    const std::vector<uint8_t> png = EncodePng8(3, 2, true, PictureBytes(true));
    const std::vector<uint8_t> jpeg = RedOverBlueJpeg();
    struct Case
    {
        const char* label;
        std::vector<uint8_t> bytes;
        // A part of the expected message. Where the exact reason isn't pinned, only the opening of
        // the bracket is looked for.
        const char* logged;
    } cases[] = {
        {"empty", {}, "(no data)"},
        {"text", {'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'}, "(neither a PNG nor a JPEG)"},
        {"PNG cut after its header", std::vector<uint8_t>(png.begin(), png.begin() + 41), "(Read Error)"},
        {"PNG cut halfway", std::vector<uint8_t>(png.begin(), png.begin() + std::ptrdiff_t(png.size() / 2)),
         "could not be loaded ("},
        {"JPEG cut inside its header", std::vector<uint8_t>(jpeg.begin(), jpeg.begin() + 20), "could not be loaded ("},
        {"0xFF then noise", {0xFF, 0x01, 0x02, 0x03}, "could not be loaded ("},
        {"0x89 then noise", {0x89, 'P', 'N', 'X'}, "could not be loaded ("},
    };
    TextureTestScope device;
    for (const Case& c : cases)
    {
        // 76 by 76 ARGB32 differs from the error image in both size and format, so an untouched
        // texture can't pass for it.
        LoadedTexturePtr texture = MakeLoadTarget(76, 76, kTexFormatARGB32);
        // A new capture for each case keeps one case's message from satisfying the next.
        ConsoleCapture capture;
        EXPECT_TRUE(LoadBytes(*texture, c.bytes)) << c.label;
        ExpectTheErrorImage(*texture, c.label);
        EXPECT_TRUE(capture.Contains("The image for texture 'Loaded' could not be loaded")) << capture.Text();
        EXPECT_TRUE(capture.Contains(c.logged)) << c.label << ": " << capture.Text();
        EXPECT_TRUE(texture->IsUploaded()) << c.label;
    }
}

// Every PNG colour type and depth comes out as ARGB32 with the file's first row in the
// texture's last row; without alpha in the file, alpha is 255.
TEST(ImageConversionTest, PNGsOfEveryKindLoadAsARGB32BottomRowFirst)
{
    // The entries follow the picture's pixels row by row, so indices 0 to 5 draw it again. Alpha
    // isn't part of an entry; it comes from the separate tRNS list.
    const std::vector<png_color> palette = {{255, 0, 0},     {0, 255, 0},     {0, 0, 255},
                                            {255, 255, 255}, {128, 128, 128}, {0, 0, 0}};
    // What a file without alpha should give: the table's colours with the alpha byte, index 0,
    // forced to 255. Transparent blue thus becomes opaque blue.
    auto opaque = [](int x, int y)
    {
        std::vector<uint8_t> p(kPictureARGB[y][x], kPictureARGB[y][x] + 4);
        p[0] = 255;
        return p;
    };
    auto asIs = [](int x, int y) { return std::vector<uint8_t>(kPictureARGB[y][x], kPictureARGB[y][x] + 4); };
    struct Case
    {
        const char* label;
        PngLayout layout;
        // A plain function pointer, which is why the lambdas must not capture anything and the
        // named ones are converted with a unary plus.
        std::vector<uint8_t> (*expected)(int, int);
    };
    std::vector<Case> cases;
    {
        // One layout is changed step by step and copied into each case, so a setting stays on for
        // the later cases until it is reset. The order of these lines matters.
        PngLayout layout;
        layout.width = 3;
        layout.height = 2;
        layout.rows = PictureBytes(false);
        cases.push_back({"RGB", layout, +opaque});
        layout.interlaced = true;
        cases.push_back({"RGB interlaced", layout, +opaque});
        // Interlacing has to go off again here, or the RGBA cases would inherit it.
        layout.interlaced = false;
        layout.colorType = PNG_COLOR_TYPE_RGB_ALPHA;
        layout.rows = PictureBytes(true);
        cases.push_back({"RGBA", layout, +asIs});
        // 16-bit samples: each value v as v * 257, whose high byte is v.
        layout.bitDepth = 16;
        std::vector<uint8_t> wide;
        for (uint8_t v : PictureBytes(true))
            wide.insert(wide.end(), {v, v});
        layout.rows = wide;
        cases.push_back({"RGBA 16-bit", layout, +asIs});
    }
    {
        // Palette indices with tRNS alphas for the first three entries.
        PngLayout layout;
        layout.width = 3;
        layout.height = 2;
        layout.colorType = PNG_COLOR_TYPE_PALETTE;
        layout.palette = palette;
        // Only three alphas are given for six entries; a PNG decoder takes the entries past the
        // list as opaque, which matches the picture's bottom row.
        layout.paletteAlpha = {255, 128, 0};
        layout.rows = {0, 1, 2, 3, 4, 5};
        cases.push_back({"palette with tRNS", layout, +asIs});
        // The same indices packed two bits each (entries 4 and 5 do not fit: grey and black
        // are entries 0..3 of another palette).
        layout.palette = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
        layout.bitDepth = 2;
        // Each row starts on a new byte, with the leftmost pixel in the high bits. 0x18 is 00 01
        // 10 00, entries 0, 1, 2 and two bits of padding; 0xC0 is 11 00 00 00, entries 3, 0, 0.
        layout.rows = {0x18, 0xC0};
        cases.push_back({"2-bit palette with tRNS", layout,
                         [](int x, int y)
                         {
                             // The top row equals the shared picture, but the last two pixels of
                             // the bottom row are entry 0, opaque red, so this case needs its own
                             // table.
                             const uint8_t two[2][3][4] = {{{255, 255, 0, 0}, {128, 0, 255, 0}, {0, 0, 0, 255}},
                                                           {{255, 255, 255, 255}, {255, 255, 0, 0}, {255, 255, 0, 0}}};
                             return std::vector<uint8_t>(two[y][x], two[y][x] + 4);
                         }});
    }
    {
        // Grey 1-bit: white, black, white over black, white, black.
        PngLayout layout;
        layout.width = 3;
        layout.height = 2;
        layout.colorType = PNG_COLOR_TYPE_GRAY;
        layout.bitDepth = 1;
        // 0xA0 is 1010 0000, so the top row reads 1, 0, 1; 0x40 is 0100 0000, so the bottom row
        // reads 0, 1, 0. The low five bits of each byte are padding.
        layout.rows = {0xA0, 0x40};
        cases.push_back({"grey 1-bit", layout,
                         [](int x, int y)
                         {
                             // White where x + y is even: 0,0 and 2,0 in the top row, 1,1 in the
                             // bottom one.
                             const bool white = ((x + y) % 2) == 0;
                             const uint8_t v = white ? 255 : 0;
                             return std::vector<uint8_t>{255, v, v, v};
                         }});
        // Grey and alpha, 8 bits: grey levels 10, 20, 30 over 40, 50, 60, alpha 255 - grey.
        layout.colorType = PNG_COLOR_TYPE_GRAY_ALPHA;
        // The depth must go back up from 1, since each sample below takes a whole byte.
        layout.bitDepth = 8;
        layout.rows = {10, 245, 20, 235, 30, 225, 40, 215, 50, 205, 60, 195};
        cases.push_back({"grey with alpha", layout,
                         [](int x, int y)
                         {
                             // Rebuilds the grey level from the position: x 2, y 1 gives 10 * (1 +
                             // 2 + 3) = 60, whose alpha is 255 - 60 = 195.
                             const uint8_t v = uint8_t(10 * (1 + x + 3 * y));
                             return std::vector<uint8_t>{uint8_t(255 - v), v, v, v};
                         }});
        // Grey 8-bit with grey 20 transparent.
        layout.colorType = PNG_COLOR_TYPE_GRAY;
        layout.rows = {10, 20, 30, 40, 50, 60};
        layout.hasTransparentColor = true;
        // Matches the second pixel only. It is expected as 0, 20, 20, 20: alpha drops to 0 while
        // the grey level is kept.
        layout.transparentColor.gray = 20;
        cases.push_back({"grey with a transparent level", layout,
                         [](int x, int y)
                         {
                             const uint8_t v = uint8_t(10 * (1 + x + 3 * y));
                             return std::vector<uint8_t>{uint8_t(v == 20 ? 0 : 255), v, v, v};
                         }});
    }

    for (const Case& c : cases)
    {
        const std::vector<uint8_t> png = EncodePng(c.layout);
        ASSERT_FALSE(png.empty()) << c.label;
        // Neither the size nor the format fits any case, so each load has to make the texture
        // again.
        LoadedTexturePtr texture = MakeLoadTarget(5, 5, kTexFormatRGB24);
        ConsoleCapture capture;
        ASSERT_TRUE(LoadBytes(*texture, png)) << c.label;
        EXPECT_EQ("", capture.Text()) << c.label;
        // Size and format are asserted before the pixel loop, because the offsets in TexturePixel
        // are only valid for a 3 by 2 texture.
        ASSERT_EQ(3, texture->GetDataWidth()) << c.label;
        ASSERT_EQ(2, texture->GetDataHeight()) << c.label;
        ASSERT_EQ(kTexFormatARGB32, texture->GetTextureFormat()) << c.label;
        // The coordinates are the file's; 1 - y turns them into the texture's, so file row 0 is
        // looked up in texture row 1.
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 3; ++x)
                EXPECT_EQ(c.expected(x, y), TexturePixel(*texture, x, 1 - y))
                    << c.label << " file pixel " << x << "," << y;
    }
}

TEST(ImageConversionTest, AFileGammaIsCorrectedForAScreenGammaOf2)
{
    PngLayout layout;
    layout.width = 3;
    layout.height = 1;
    layout.rows = {0, 0, 0, 128, 128, 128, 255, 255, 255};
    // With a screen gamma of 2 the exponent is 1 / (1 / 2.2 * 2) = 1.1. The middle level 128 then
    // becomes about 119, far enough from 128 for a tolerance of 1 to notice a missing correction.
    layout.gamma = 1.0 / 2.2;
    LoadedTexturePtr texture = MakeLoadTarget(3, 1, kTexFormatARGB32);
    ASSERT_TRUE(LoadBytes(*texture, EncodePng(layout)));
    // Out = in ^ (1 / (file gamma x screen gamma)).
    const int mid = int(std::lround(255.0 * std::pow(128.0 / 255.0, 2.2 / 2.0)));
    // 0 and 1 keep their value under any positive power, so black and white are compared exactly
    // and only the middle pixel needs a tolerance.
    EXPECT_EQ((std::vector<uint8_t>{255, 0, 0, 0}), TexturePixel(*texture, 0, 0));
    EXPECT_TRUE(NearBytes(TexturePixel(*texture, 1, 0), {255, uint8_t(mid), uint8_t(mid), uint8_t(mid)}, 1))
        << int(TexturePixel(*texture, 1, 0)[1]) << " against " << mid;
    EXPECT_EQ((std::vector<uint8_t>{255, 255, 255, 255}), TexturePixel(*texture, 2, 0));
}

TEST(ImageConversionTest, AJPEGLoadsAsRGB24ReCreatingATextureOfAnotherFormat)
{
    for (bool progressive : {false, true})
    {
        // Same size, format 5: the format differs, so the texture is made again as format 3.
        LoadedTexturePtr texture = MakeLoadTarget(32, 32, kTexFormatARGB32);
        ConsoleCapture capture;
        ASSERT_TRUE(LoadBytes(*texture, RedOverBlueJpeg(progressive)));
        EXPECT_EQ("", capture.Text());
        EXPECT_EQ(kTexFormatRGB24, texture->GetTextureFormat());
        EXPECT_EQ(32, texture->GetDataWidth());
        // The exact size also shows that the new texture has one level and no row padding.
        EXPECT_EQ(32u * 32u * 3u, texture->GetRawImageDataSize());
        // The file's top (red) lands at the texture's last rows.
        EXPECT_TRUE(NearBytes(TexturePixel(*texture, 5, 29), {255, 0, 0}, 16)) << progressive;
        // Rows 2 and 29 lie well away from the edge between the halves, so compression errors
        // there stay small.
        EXPECT_TRUE(NearBytes(TexturePixel(*texture, 5, 2), {0, 0, 255}, 16)) << progressive;
    }
}

TEST(ImageConversionTest, ACutJPEGEndsAtAnEndMarkerAndKeepsItsSize)
{
    for (bool progressive : {false, true})
    {
        // Cut a few bytes into the entropy-coded data of the first scan, after its 14-byte header.
        const std::vector<uint8_t> jpeg = RedOverBlueJpeg(progressive);
        // The search starts past the two-byte start marker and stops at the first 0xFF 0xDA, the
        // start of a scan. The frame header comes earlier in the file, so the cut below keeps the
        // image's size.
        size_t scan = 2;
        while (scan + 1 < jpeg.size() && !(jpeg[scan] == 0xFF && jpeg[scan + 1] == 0xDA))
            ++scan;
        ASSERT_LT(scan + 20, jpeg.size());
        // 18 bytes from the marker leave 18 - 14 = 4 bytes of image data. Unlike a file cut inside
        // its header, this one still loads at its own size and not as the 8 by 8 error image.
        const std::vector<uint8_t> cut(jpeg.begin(), jpeg.begin() + std::ptrdiff_t(scan + 18));
        LoadedTexturePtr texture = MakeLoadTarget(4, 4, kTexFormatARGB32);
        ASSERT_TRUE(LoadBytes(*texture, cut));
        EXPECT_EQ(32, texture->GetDataWidth()) << progressive;
        EXPECT_EQ(kTexFormatRGB24, texture->GetTextureFormat()) << progressive;
    }
}

// Repeating a progressive JPEG's last scan only warns, so a file can make the decoder pass over
// the image without end; past a bound on the scans it loads as the error image.
TEST(ImageConversionTest, AJPEGWithEndlessScansLoadsTheErrorImage)
{
    const std::vector<uint8_t> jpeg = RedOverBlueJpeg(true);
    // The file's length stands for "not found" and fails the check after the loop. The loop has no
    // break, so it ends with the last scan and not the first.
    size_t lastScan = jpeg.size();
    for (size_t i = 0; i + 1 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xDA)
            lastScan = i;
    ASSERT_LT(lastScan, jpeg.size() - 2);
    // Runs from the last scan's marker up to the end marker, which is the final two bytes of the
    // file.
    const std::vector<uint8_t> scan(jpeg.begin() + std::ptrdiff_t(lastScan), jpeg.end() - 2);
    for (int repeats : {20, 600})
    {
        // The end marker is left off here and put back after the copies, because a decoder stops
        // at it and would not reach scans placed behind it.
        std::vector<uint8_t> bytes(jpeg.begin(), jpeg.end() - 2);
        for (int i = 0; i < repeats; ++i)
            bytes.insert(bytes.end(), scan.begin(), scan.end());
        bytes.insert(bytes.end(), {0xFF, 0xD9});
        LoadedTexturePtr texture = MakeLoadTarget(4, 4, kTexFormatARGB32);
        ConsoleCapture capture;
        ASSERT_TRUE(LoadBytes(*texture, bytes));
        // 20 repeats must still load, so the bound may not be so tight that it refuses files with
        // a moderate number of extra scans. The log isn't required to be empty here, as the
        // repeats may warn.
        if (repeats < 500)
        {
            EXPECT_EQ(32, texture->GetDataWidth()) << capture.Text();
            continue;
        }
        ExpectTheErrorImage(*texture, "600 scans");
        EXPECT_TRUE(capture.Contains("more scans than an image needs")) << capture.Text();
    }
}

// The texture is kept when it holds pixels of the image's size and format; otherwise it is
// made again, with mip maps when it was made with them.
TEST(ImageConversionTest, ATextureIsReCreatedOnlyWhenItsSizeOrFormatDiffers)
{
    const std::vector<uint8_t> png = EncodePng8(3, 2, false, PictureBytes(false));
    struct Case
    {
        int width, height;
        TextureFormat format;
        int flags;
        // The creation flags tell the two outcomes apart: a re-created texture gains the 4, giving
        // 1 + 4 = 5 or 0 + 4 = 4, while a kept one still has exactly the flags it was made with.
        int flagsAfter;
    } cases[] = {
        {3, 2, kTexFormatARGB32, 1, 1}, // kept as it was made
        {3, 2, kTexFormatRGBA32, 1, 5}, // another format: made again, mip maps and unfilled
        {4, 2, kTexFormatARGB32, 0, 4}, // another size, no mip maps
    };
    for (const Case& c : cases)
    {
        LoadedTexturePtr texture = MakeLoadTarget(c.width, c.height, c.format, c.flags);
        ASSERT_TRUE(LoadBytes(*texture, png));
        EXPECT_EQ(c.flagsAfter, texture->GetCreationFlags()) << c.width << " " << c.format;
        EXPECT_EQ(kTexFormatARGB32, texture->GetTextureFormat());
        // File row 0 is texture row 1, and its first pixel is red. This proves that a kept texture
        // also received the new pixels.
        EXPECT_EQ((std::vector<uint8_t>{255, 255, 0, 0}), TexturePixel(*texture, 0, 1));
    }
}

TEST(ImageConversionTest, MarkedNonReadableATextureDropsItsPixelsWhenApplied)
{
    const std::vector<uint8_t> png = EncodePng8(3, 2, false, PictureBytes(false));
    TextureTestScope device;
    // The empty vector sends the second round through the error image, which must obey the flag
    // just as a loaded picture does.
    for (const std::vector<uint8_t>& bytes : {png, std::vector<uint8_t>()})
        for (bool markNonReadable : {false, true})
        {
            LoadedTexturePtr texture = MakeLoadTarget(3, 2, kTexFormatARGB32);
            ConsoleCapture capture;
            ASSERT_TRUE(LoadBytes(*texture, bytes, markNonReadable));
            EXPECT_EQ(!markNonReadable, texture->GetIsReadable());
            EXPECT_TRUE(texture->IsUploaded());
            EXPECT_EQ(markNonReadable, texture->IsDataDiscarded());
            // The size outlives the discarded pixels, so it can be checked whether or not the data
            // was dropped.
            EXPECT_EQ(bytes.empty() ? 8 : 3, texture->GetDataWidth());
            EXPECT_EQ(markNonReadable, texture->GetRawImageDataSize() == 0) << markNonReadable;
        }
}

// Headers that claim more than the data can hold, more than the device's largest texture or
// more pixels than the setting allows load as the error image, and nothing of their size is
// ever allocated.
TEST(ImageConversionTest, OversizedHeadersLoadTheErrorImageWithoutAllocatingTheirSize)
{
    const std::vector<uint8_t> png = EncodePng8(3, 2, true, PictureBytes(true));
    const std::vector<uint8_t> jpeg = RedOverBlueJpeg();
    RecordingGfxDevice device;
    GraphicsCaps& caps = GetGraphicsCaps();
    // The caps are global, so the value is kept here and restored after each case.
    const uint32_t savedLargest = caps.maxTextureSize;
    struct Case
    {
        std::vector<uint8_t> bytes;
        bool withDevice; // a device whose largest texture is 2048
        // The limit counts pixels, not bytes, and refuses only what exceeds it: 3 * 2 = 6 is over
        // 5, and 32 * 32 = 1024 is over 1023.
        uint64_t maxPixels;
        const char* logged;
    } cases[] = {
        {WithPNGHeaderSize(png, 16384, 16384), false, kDefaultMaxLoadedImagePixels,
         "its header claims 16384 by 16384 pixels, more than"},
        {WithPNGHeaderSize(png, 16385, 2), false, kDefaultMaxLoadedImagePixels,
         "its header claims 16385 by 2 pixels, beyond the largest image here (16384 on a side)"},
        {WithPNGHeaderSize(png, 4096, 2), true, kDefaultMaxLoadedImagePixels,
         "its header claims 4096 by 2 pixels, beyond the largest image here (2048 on a side)"},
        {png, false, 5, "its header claims 3 by 2 pixels, more than the 5 an image may have"},
        {jpeg, false, 1023, "its header claims 32 by 32 pixels, more than the 1023 an image may have"},
    };
    for (const Case& c : cases)
    {
        if (c.withDevice)
        {
            // Without a device the refusal names 16384 as the largest side; with this one it must
            // name 2048 instead.
            caps.maxTextureSize = 2048;
            SetRealGfxDevice(&device);
        }
        SetMaxLoadedImagePixels(c.maxPixels);
        LoadedTexturePtr texture = MakeLoadTarget(76, 76, kTexFormatARGB32);
        ConsoleCapture capture;
        // Starts after the 76 by 76 texture exists, so only what the load itself allocates is
        // counted.
        const AllocationPeakWatch peak(kMemTexture);
        EXPECT_TRUE(LoadBytes(*texture, c.bytes));
        // At four bytes a pixel, 16384 by 16384 would take 1 GiB, so a 1 MiB bound shows at once
        // if the claimed size is allocated, yet leaves room for the error image.
        EXPECT_LT(peak.Rise(), size_t(1) << 20) << c.logged;
        EXPECT_TRUE(capture.Contains(c.logged)) << capture.Text();
        ExpectTheErrorImage(*texture, c.logged);
        // The restoring lines run for every case, with or without a device. The checks above must
        // not leave the loop body early, or later tests would inherit these settings.
        SetRealGfxDevice(nullptr);
        caps.maxTextureSize = savedLargest;
        SetMaxLoadedImagePixels(kDefaultMaxLoadedImagePixels);
    }
    // At the limits the images load.
    SetMaxLoadedImagePixels(6);
    LoadedTexturePtr texture = MakeLoadTarget(1, 1, kTexFormatARGB32);
    // 3 * 2 is exactly the 6 pixels allowed, so this fails if the limit ever becomes exclusive.
    EXPECT_TRUE(LoadBytes(*texture, png));
    EXPECT_EQ(3, texture->GetDataWidth());
    SetMaxLoadedImagePixels(1024);
    // The same texture goes from the PNG's 3 by 2 to 32 by 32, whose 1024 pixels are again exactly
    // the limit.
    EXPECT_TRUE(LoadBytes(*texture, jpeg));
    EXPECT_EQ(32, texture->GetDataWidth());
    SetMaxLoadedImagePixels(kDefaultMaxLoadedImagePixels);
}

TEST(ImageConversionTest, TheKeepCompressedRequestIsMadeForDXTFormatsOnly)
{
    // Goes through 64 raw values, so that besides 10, 11 and 12, which answer 2, each neighbouring
    // value is shown to answer 0.
    for (int format = 0; format < 64; ++format)
        EXPECT_EQ(format >= 10 && format <= 12 ? 2 : 0, GetKeepCompressedRequest(TextureFormat(format))) << format;
}

// The decoders on their own: each target format's channel order, and the refusals that keep
// them from writing where they should not.
TEST(ImageDecoderTest, AJPEGDecodesIntoEachTargetFormatInItsChannelOrder)
{
    // A single colour leaves the compression almost nothing to lose, so a small tolerance is
    // enough to tell a swapped channel from a rounding error.
    const std::vector<uint8_t> jpeg = EncodeJpeg(16, 16, SolidRGBBytes(16, 16, 200, 40, 90));
    struct Case
    {
        TextureFormat format;
        // Its length doubles as the bytes per pixel when the last pixel is located below.
        std::vector<uint8_t> pixel;
    } cases[] = {
        {kTexFormatRGB24, {200, 40, 90}},       {kTexFormatRGBA32, {200, 40, 90, 255}},
        {kTexFormatARGB32, {255, 200, 40, 90}}, {kTexFormatBGR24, {90, 40, 200}},
        {kTexFormatBGRA32, {90, 40, 200, 255}},
    };
    for (const Case& c : cases)
    {
        // The decoder is given only a pointer to the stream, so the stream and the JPEG bytes have
        // to stay alive until decoding is done.
        ImageMemoryStream stream = {jpeg.data(), jpeg.size()};
        JpegDecoder decoder;
        ASSERT_TRUE(decoder.Open(&stream, &ReadImageMemory));
        ImageBuffer image(16, 16, c.format);
        ASSERT_TRUE(decoder.Decode(image, 0)) << c.format << ": " << decoder.GetError();
        // The last pixel of the last row, 45 bytes into it for three-byte formats and 60 for
        // four-byte ones. It is only right if every row and pixel before it was stepped over
        // correctly.
        const uint8_t* last = image.RowPointer(15) + 15 * c.pixel.size();
        EXPECT_TRUE(NearBytes(std::vector<uint8_t>(last, last + c.pixel.size()), c.pixel, 4)) << c.format;
    }
}

TEST(ImageDecoderTest, AWrongTargetOrDestinationFailsTheDecoderWithoutWriting)
{
    const std::vector<uint8_t> png = EncodePng8(3, 2, true, PictureBytes(true));
    const std::vector<uint8_t> jpeg = EncodeJpeg(16, 16, SolidRGBBytes(16, 16, 10, 20, 30));
    struct Case
    {
        bool isPng;
        int width, height;
        // The first four cases must be refused, for their format or their size; the last two are
        // accepted and show that the refusals aren't blanket ones.
        TextureFormat format;
    } cases[] = {
        {true, 3, 2, kTexFormatRGB24},   {true, 2, 2, kTexFormatARGB32}, {false, 16, 16, kTexFormatAlpha8},
        {false, 16, 8, kTexFormatRGB24}, {true, 3, 2, kTexFormatBGRA32}, {false, 16, 16, kTexFormatBGR24},
    };
    for (const Case& c : cases)
    {
        const std::vector<uint8_t>& bytes = c.isPng ? png : jpeg;
        ImageMemoryStream stream = {bytes.data(), bytes.size()};
        std::unique_ptr<ImageDecoder> decoder;
        if (c.isPng)
            decoder.reset(new PngDecoder());
        else
            decoder.reset(new JpegDecoder());
        ASSERT_TRUE(decoder->Open(&stream, &ReadImageMemory));
        ImageBuffer image(c.width, c.height, c.format);
        // A known fill makes a write visible: after a refusal the first byte must still be 0x5A.
        std::memset(image.data, 0x5A, size_t(image.rowBytes) * size_t(image.height));
        // Has to be worked out before Decode, because a failed decoder reports a width of 0
        // afterwards.
        const bool fits = c.width == decoder->GetWidth() && c.height == decoder->GetHeight();
        // Describes only the formats in the table above. ARGB32 appears there just with a wrong
        // size, so that case would be refused on its size alone.
        const bool known = c.isPng ? c.format == kTexFormatBGRA32 : c.format != kTexFormatAlpha8;
        EXPECT_EQ(fits && known, decoder->Decode(image, 0)) << c.isPng << " " << c.format;
        if (fits && known)
            continue;
        EXPECT_TRUE(decoder->IsFailed());
        // The size is cleared on failure, so a caller can't go on using the dimensions read by
        // Open.
        EXPECT_EQ(0, decoder->GetWidth());
        EXPECT_EQ(0x5A, image.data[0]) << c.isPng << " " << c.format;
        // A failed decoder stays failed.
        EXPECT_FALSE(decoder->Decode(image, 0));
    }
}
