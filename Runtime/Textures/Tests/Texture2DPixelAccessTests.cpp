/*
 * Checks how a texture's pixels are written and read on the CPU, how a bad call is refused and
 * logged, and what ReadPixels asks of the device. MakePixelTexture builds each initialized texture
 * under the fixed name that the messages quote; the tests then write, read back and compare values
 * or captured console text. The fixture's scope supplies the test device, and its setup makes sure
 * the set behind once-only messages exists, on which the test of textures without pixels relies
 * when it counts repeats.
 */
#include "Runtime/Core/Log/LogMessageOnce.h"
#include "Runtime/Core/Startup/StaticHeapHolder.h"
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/Textures/Testing/TextureTestDevice.h"
#include "Runtime/Textures/Texture2D.h"
#include "Runtime/Textures/TexturePixelData.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace
{

TestTexturePtr MakePixelTexture(int width, int height, TextureFormat format = kTexFormatRGBA32, int flags = 0,
                                int images = 1)
{
    TestTexturePtr texture = NewTestTexture();
    texture->SetName("Pixels");
    // This is EXPECT, not ASSERT, since the latter needs a function returning void. A zero width
    // passes here too: the degenerate texture below is made this way.
    EXPECT_TRUE(texture->InitTexture(width, height, format, flags, images));
    return texture;
}

int CountOf(const std::string& text, const std::string& part)
{
    int count = 0;
    // The search goes on one character after each hit, so overlapping matches count: "aa" is found
    // twice in "aaa". part must not be empty, as it would match at each position.
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

class Texture2DPixelAccessTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A set that was already there is left alone; one made here is destroyed in TearDown, so
        // its record of logged texts doesn't reach the next test.
        m_HadOnceSet = GetLogMessageOnceSetHolder().IsCreated();
        if (!m_HadOnceSet)
            GetLogMessageOnceSetHolder().Create();
    }
    void TearDown() override
    {
        if (!m_HadOnceSet)
            GetLogMessageOnceSetHolder().Destroy();
    }

    TextureTestScope m_Scope;
    bool m_HadOnceSet = false;
};

TEST_F(Texture2DPixelAccessTest, BlocksOfColoursAreWrittenAndReadAtEveryLevelAndImage)
{
    // The levels are 4 x 4, 2 x 2 and 1 x 1, so level 2 has a single texel and a whole level 1 has
    // 4. SetPixels and GetPixels both take the image last, but SetPixels has the level after the
    // colours and GetPixels has it before them.
    TestTexturePtr texture = MakePixelTexture(4, 4, kTexFormatRGBA32, Texture2D::kMipmapMask, 2);
    const ColorRGBA red(1, 0, 0, 1), blue(0, 0, 1, 0.5f);
    std::vector<ColorRGBA> block(4, red);
    texture->SetPixels(1, 1, 2, 2, 4, block.data(), 0, 1);
    texture->SetPixels(0, 0, 1, 1, 1, &blue, 2, 0);
    std::vector<ColorRGBA> read(4);
    ASSERT_TRUE(texture->GetPixels(1, 1, 2, 2, 0, read.data(), 1));
    EXPECT_FLOAT_EQ(1.0f, read[3].r);
    ColorRGBA32 texel;
    ASSERT_TRUE(texture->GetPixels32(0, 0, 1, 1, 2, &texel, 0));
    EXPECT_EQ(255, texel.GetB());
    // Alpha 0.5 x 255 = 127.5 is rounded up to 128.
    EXPECT_EQ(128, texel.GetA());
    // Image 0's top level kept its fill.
    ASSERT_TRUE(texture->GetPixels32(1, 1, 1, 1, 0, &texel, 0));
    // 0xCD is what a new texture holds here; the red block at the same place went to image 1 only.
    EXPECT_EQ(0xCD, texel.GetR());

    // A whole level of 32-bit colours.
    std::vector<ColorRGBA32> level(4, ColorRGBA32(1, 2, 3, 4));
    texture->SetPixels32(1, level.data(), 4);
    ASSERT_TRUE(texture->GetPixels32(1, 1, 1, 1, 1, &texel, 0));
    EXPECT_EQ(3, texel.GetB());
    ConsoleCapture console;
    texture->SetPixels32(1, level.data(), 3);
    EXPECT_TRUE(console.Contains("SetPixels32 called with invalid number of pixels in the array"));
    ASSERT_TRUE(texture->GetPixels32(1, 1, 1, 1, 1, &texel, 0));
    EXPECT_EQ(3, texel.GetB()) << "left unchanged";
}

TEST_F(Texture2DPixelAccessTest, WrongLevelsAndImagesAreLoggedWordForWord)
{
    TestTexturePtr texture = MakePixelTexture(4, 4);
    const ColorRGBA white(1, 1, 1, 1);
    std::vector<ColorRGBA> colors(16, white);
    struct Case
    {
        int mip, image;
        const char* message;
    };
    const Case cases[] = {
        {-1, 0, "Invalid mip level"},
        {1, 0, "Invalid mip level"},
        {0, 1, "called on an undefined image (valid values are 0 - 0"},
        {0, -1, "called on an undefined image (valid values are 0 - 0"},
    };
    for (const Case& c : cases)
    {
        ConsoleCapture console;
        texture->SetPixels(0, 0, 1, 1, 1, colors.data(), c.mip, c.image);
        EXPECT_FALSE(texture->GetPixels(0, 0, 1, 1, c.mip, colors.data(), c.image));
        // Image errors name the calling method, so each is looked for by itself; the level message
        // is looked for without a name and must appear once per call, two in all.
        if (c.image != 0)
        {
            EXPECT_TRUE(console.Contains(std::string("SetPixels ") + c.message)) << console.Text();
            EXPECT_TRUE(console.Contains(std::string("GetPixels ") + c.message)) << console.Text();
        }
        else
            EXPECT_EQ(2, CountOf(console.Text(), c.message)) << console.Text();
    }
    ConsoleCapture console;
    EXPECT_EQ(1.0f, texture->GetPixelBilinear(3, 0.5f, 0.5f).g);
    EXPECT_TRUE(console.Contains("GetPixelBilinear called on an undefined image (valid values are 0 - 0"));
}

TEST_F(Texture2DPixelAccessTest, ATextureWithoutPixelsSaysWhyOncePerText)
{
    TestTexturePtr discarded = MakePixelTexture(4, 4);
    discarded->Apply(false, true);
    TestTexturePtr degenerate = MakePixelTexture(0, 4);
    TestTexturePtr empty = NewTestTexture();
    empty->SetName("Pixels");
    struct Case
    {
        Texture2D* texture;
        const char* message;
    };
    const Case cases[] = {
        {discarded.get(), "Texture 'Pixels' is not readable, the texture memory can not be accessed from scripts. You "
                          "can make the texture readable in the Texture Import Settings."},
        {degenerate.get(), "Texture 'Pixels' is degenerate (dimensions 0x4)"},
        {empty.get(), "Texture 'Pixels' has no data"},
    };
    for (const Case& c : cases)
    {
        ConsoleCapture console;
        std::vector<ColorRGBA> colors(4);
        EXPECT_FALSE(c.texture->GetPixels(0, 0, 1, 1, 0, colors.data(), 0));
        // The same failure a second time must add no line, which is why the count below is 1.
        EXPECT_FALSE(c.texture->GetPixels(0, 0, 1, 1, 0, colors.data(), 0));
        EXPECT_EQ(1, CountOf(console.Text(), c.message)) << console.Text();
        // A block of no size reads nothing and succeeds, pixels or not.
        EXPECT_TRUE(c.texture->GetPixels(0, 0, 0, 4, 0, colors.data(), 0));
        // Failure shows differently by call: GetPixels and GetWritableImage return false, while
        // the sample falls back to 1 in red and alpha.
        const ColorRGBA sample = c.texture->GetPixelBilinear(0, 0.5f, 0.5f);
        EXPECT_EQ(1.0f, sample.r);
        EXPECT_EQ(1.0f, sample.a);
        ImageRef image;
        EXPECT_FALSE(c.texture->GetWritableImage(0, 0, image));
    }
}

TEST_F(Texture2DPixelAccessTest, TheBilinearSampleBlendsNeighboursAndWrapsOrClamps)
{
    TestTexturePtr texture = MakePixelTexture(2, 1);
    std::vector<ColorRGBA32> texels = {ColorRGBA32(0, 0, 0, 255), ColorRGBA32(255, 0, 0, 255)};
    texture->SetPixels32(0, texels.data(), 2);
    // Texel i lies at u = i / width, with no half-texel shift: 0.25 x 2 = 0.5, halfway between
    // black and red, so red is 0.5.
    EXPECT_NEAR(0.5f, texture->GetPixelBilinear(0, 0.25f, 0.0f).r, 0.01f);
    // Past the right edge: repeat reads the left texel again, clamp stays on the right one.
    texture->GetSettings().m_WrapU = 1;
    // Here 1.0 x 2 = 2 lies one past the last texel, 1: clamp takes it back to 1 (red), while
    // repeat wraps it to 0 (black).
    EXPECT_NEAR(1.0f, texture->GetPixelBilinear(0, 1.0f, 0.0f).r, 0.01f);
    texture->GetSettings().m_WrapU = 0;
    EXPECT_NEAR(0.0f, texture->GetPixelBilinear(0, 1.0f, 0.0f).r, 0.01f);
}

TEST_F(Texture2DPixelAccessTest, ReadPixelsChecksTheRectangleTheImageAndTheFormatAndClipsTheSource)
{
    TextureTestDevice& device = m_Scope.device;
    device.SetAnswer<bool>(107, true); // the back buffer is the target
    device.SetFrame(true);
    TestTexturePtr texture = MakePixelTexture(100, 50);
    struct Refused
    {
        int image, x, y, width, height, dx, dy;
        const char* message;
    };
    // The destination is 100 x 50, so column 100 and row 50 are the first ones outside it. A
    // negative source position, by contrast, is clipped and not refused.
    const Refused refused[] = {
        {0, 0, 0, 10, 10, 100, 0, "Trying to read pixels out of bounds"},
        {0, 0, 0, 10, 10, -1, 0, "Trying to read pixels out of bounds"},
        {0, 0, 0, 10, 10, 0, 50, "Trying to read pixels out of bounds"},
        {0, 0, 0, -1, 10, 0, 0, "Negative read pixels rectangle width|height"},
        {1, 0, 0, 10, 10, 0, 0, "ReadPixels called on undefined image 1 (valid values are 0 - 0"},
    };
    for (const Refused& r : refused)
    {
        device.Clear();
        ConsoleCapture console;
        texture->ReadPixels(r.image, r.x, r.y, r.width, r.height, r.dx, r.dy, 0);
        EXPECT_TRUE(console.Contains(r.message)) << console.Text();
        EXPECT_EQ(0, device.GetLog().Count(TextureTestDevice::kReadbackImage)) << r.message;
    }
    // A source x of -10 with width 100 reads 90 columns from x 0; the height is cut to the texture.
    device.Clear();
    texture->ReadPixels(0, -10, 5, 100, 80, 0, 0, 0);
    // The records belong to the device's log, so reads and a are valid only until the next Clear.
    const std::vector<const GfxCallRecord*> reads = device.GetLog().Calls(TextureTestDevice::kReadbackImage);
    ASSERT_EQ(1u, reads.size());
    const std::vector<GfxCallArgument>& a = reads[0]->arguments;
    EXPECT_EQ(0, a[1].integer);
    EXPECT_EQ(5, a[2].integer);
    EXPECT_EQ(90, a[3].integer);
    // Only the height needs cutting here: 80 rows from destination row 0 would pass the texture's
    // 50.
    EXPECT_EQ(50, a[4].integer);

    // Outside a frame, reading the back buffer is logged and goes on.
    device.SetFrame(false);
    device.Clear();
    {
        ConsoleCapture console;
        texture->ReadPixels(0, 0, 0, 4, 4, 0, 0, 0);
        EXPECT_TRUE(console.Contains(
            "ReadPixels was called to read pixels from system frame buffer, while not inside drawing frame."));
        EXPECT_EQ(1, device.GetLog().Count(TextureTestDevice::kReadbackImage));
    }
    // Back inside a frame, so the format cases below pass or fail by format and renderer alone.
    device.SetFrame(true);

    // Formats: RGB565 is refused; Alpha8 works on OpenGL ES and Metal only.
    struct FormatCase
    {
        TextureFormat format;
        GfxRendererType renderer;
        bool read;
    };
    const FormatCase formats[] = {{kTexFormatRGB565, kGfxRendererOpenGLES3x, false},
                                  {kTexFormatAlpha8, kGfxRendererOpenGLES3x, true},
                                  {kTexFormatAlpha8, kGfxRendererMetal, true},
                                  {kTexFormatAlpha8, kGfxRendererOpenGLCore, false},
                                  {kTexFormatRGB24, kGfxRendererOpenGLCore, true}};
    for (const FormatCase& f : formats)
    {
        device.SetRenderer(f.renderer);
        TestTexturePtr target = MakePixelTexture(8, 8, f.format);
        device.Clear();
        ConsoleCapture console;
        target->ReadPixels(0, 0, 0, 8, 8, 0, 0, 0);
        EXPECT_EQ(f.read ? 1 : 0, device.GetLog().Count(TextureTestDevice::kReadbackImage)) << f.format;
        // Message and readback exclude each other: a refused format logs and reads nothing, a
        // supported one reads and doesn't log this.
        EXPECT_EQ(!f.read, console.Contains("Unsupported texture format for ReadPixels - needs to be RGBA32, ARGB32, "
                                            "RGB24, RGBAFloat or RGBAHalf"))
            << f.format;
    }
}
} // namespace
