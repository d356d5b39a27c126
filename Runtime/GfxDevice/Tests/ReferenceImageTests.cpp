/*
 * Generates small gradient images, writes them as PNG files and reads or compares them, which pins
 * down the PNG reader and writer, the tolerance comparison and the reference check with its accept
 * mode. Tests that touch the disk share a fixture with a fresh temporary folder per test; the
 * comparison tests stay in memory. A failed reference check leaves images under image-failures in
 * the working directory, outside that folder, so a test that provokes one lists the names in
 * m_Outputs for TearDown to delete. Accept mode is switched by environment variables, which belong
 * to the whole process and must not outlive a test.
 */
#include "Runtime/GfxDevice/ImageFilePNG.h"
#include "Runtime/GfxDevice/Testing/ReferenceImage.h"
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/Core/Testing/PNGHeaderPatch.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{
// Red follows x and green follows y, so a swapped, flipped or shifted row shows up as a wrong
// byte. The products wrap at 256, so pixels stay distinct up to 32 by 32; the largest size used
// here, 16 wide, reaches red 120. Blue is a constant 100, which the tolerance table relies on.
TestImage Gradient(int width, int height)
{
    TestImage image(width, height);
    for (int y = 0; y < height; ++y)
    {
        for (int x = 0; x < width; ++x)
        {
            uint8_t* p = image.At(x, y);
            p[0] = static_cast<uint8_t>(x * 8);
            p[1] = static_cast<uint8_t>(y * 8);
            p[2] = 100;
            p[3] = 255;
        }
    }
    return image;
}

bool Exists(const std::string& path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

class ReferenceImageFiles : public testing::Test
{
protected:
    void SetUp() override
    {
        // mkdtemp replaces the X characters in place, so the pattern has to be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/virel-reference-images-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(pattern));
        m_Folder = pattern;
        // A developer's shell may have accept mode on; with it set, a mismatch expected to fail
        // would overwrite the reference and pass.
        unsetenv("VIREL_ACCEPT_IMAGES");
        unsetenv("VIREL_ACCEPTED_IMAGES_LOG");
    }
    void TearDown() override
    {
        // Repeated here because a fatal assertion can leave a test before it reaches its own
        // unsetenv.
        unsetenv("VIREL_ACCEPT_IMAGES");
        unsetenv("VIREL_ACCEPTED_IMAGES_LOG");
        std::system(("rm -rf '" + m_Folder + "'").c_str());
        // Only this test's outputs: the tests of this executable may run at the same time in
        // the same folder.
        for (const std::string& name : m_Outputs)
            std::system(
                ("rm -f 'image-failures/" + name + ".actual.png' 'image-failures/" + name + ".diff.png'").c_str());
    }
    std::string Path(const char* name) const { return m_Folder + "/" + name; }
    std::string m_Folder;
    // Base names, without folder or suffix, of the references whose failure images this test may
    // write. Fill it before the first assertion that can end the test, or the files stay behind.
    std::vector<std::string> m_Outputs;
};
} // namespace

TEST_F(ReferenceImageFiles, PNGRoundTripKeepsPixelsAndReadsBottomUpRowsTopFirst)
{
    const TestImage image = Gradient(16, 8);
    // The row size is 64 bytes, 16 pixels of 4 bytes, and the last argument says that the first
    // row in memory is the top one.
    ASSERT_TRUE(WritePNGFile(Path("a.png").c_str(), image.width, image.height, image.pixels.data(), 64, false));
    int width = 0;
    int height = 0;
    dynamic_array<uint8_t> read;
    ASSERT_TRUE(ReadPNGFile(Path("a.png").c_str(), width, height, read));
    EXPECT_EQ(16, width);
    EXPECT_EQ(8, height);
    // Must be fatal: std::equal walks the length of the first range and would run past the end of
    // a shorter result.
    ASSERT_EQ(image.pixels.size(), read.size());
    EXPECT_TRUE(std::equal(image.pixels.begin(), image.pixels.end(), read.begin()));

    // The same rows handed bottom up, with padding between rows, give the same file contents.
    std::vector<uint8_t> bottomUp(8 * 80, 0xee);
    // Image row y goes to memory row 7 - y, so the top row starts at byte 560 and the bottom row
    // at 0. Each 80-byte row holds 64 bytes of pixels and 16 of 0xee padding, which would appear
    // in the picture if the stride were ignored.
    for (int y = 0; y < 8; ++y)
        std::memcpy(&bottomUp[static_cast<size_t>(7 - y) * 80], image.At(0, y), 64);
    ASSERT_TRUE(WritePNGFile(Path("b.png").c_str(), 16, 8, bottomUp.data(), 80, true));
    ASSERT_TRUE(ReadPNGFile(Path("b.png").c_str(), width, height, read));
    EXPECT_TRUE(std::equal(image.pixels.begin(), image.pixels.end(), read.begin()));
    EXPECT_TRUE(TestImage::FromBottomUp(bottomUp.data(), 16, 8, 80).pixels == image.pixels);
}

// A frame drawn with translucent pixels (alpha 0 included) is written as a screen shows it: the
// same colour bytes, not weighted by their alpha, every alpha 255; padding between rows is left.
TEST_F(ReferenceImageFiles, AnOpaqueFrameKeepsItsColourBytesWhateverItsAlpha)
{
    TestImage image = Gradient(16, 8);
    std::vector<uint8_t> bottomUp(8 * 80, 0xee);
    for (int y = 0; y < 8; ++y)
    {
        // Alpha runs from 0 at the first pixel to (15 + 16 * 7) * 2 = 254 at the last. It is never
        // 255, so an alpha passed through unchanged fails at any pixel.
        for (int x = 0; x < 16; ++x)
            image.At(x, y)[3] = static_cast<uint8_t>((x + 16 * y) * 2);
        std::memcpy(&bottomUp[static_cast<size_t>(7 - y) * 80], image.At(0, y), 64);
    }
    ASSERT_TRUE(WriteOpaquePNGFile(Path("opaque.png").c_str(), 16, 8, bottomUp.data(), 80, true));
    int width = 0;
    int height = 0;
    dynamic_array<uint8_t> read;
    ASSERT_TRUE(ReadPNGFile(Path("opaque.png").c_str(), width, height, read));
    ASSERT_EQ(image.pixels.size(), read.size());
    for (size_t i = 0; i < read.size(); ++i)
        ASSERT_EQ(i % 4 == 3 ? 255 : image.pixels[i], read[i]) << "pixel " << i / 4 << " channel " << i % 4;
    // This looks at the source buffer, not the file: bytes 64 to 79 of each row must still be 0xee
    // after the call.
    for (int y = 0; y < 8; ++y)
        for (size_t pad = 64; pad < 80; ++pad)
            ASSERT_EQ(0xee, bottomUp[static_cast<size_t>(y) * 80 + pad]) << "row " << y;
}

TEST_F(ReferenceImageFiles, BadFilesAndArgumentsAreRefusedAndLeaveTheOutputs)
{
    // These are six of the eight bytes of a PNG signature. The stream is a temporary, so the file
    // is flushed and closed before the reads below.
    std::ofstream(Path("truncated.png")) << "\x89PNG\r\n";
    // Recognisable starting values, like the single byte in the array, so that a refused read
    // which still touches its outputs is noticed.
    int width = 7;
    int height = 9;
    dynamic_array<uint8_t> read;
    read.push_back(1);
    EXPECT_FALSE(ReadPNGFile(Path("truncated.png").c_str(), width, height, read));
    EXPECT_FALSE(ReadPNGFile(Path("missing.png").c_str(), width, height, read));
    EXPECT_EQ(7, width);
    EXPECT_EQ(9, height);
    EXPECT_EQ(1u, read.size());
    const uint8_t pixel[4] = {1, 2, 3, 4};
    EXPECT_FALSE(WritePNGFile(Path("c.png").c_str(), 0, 1, pixel, 4, false));
    // Two pixels need 8 bytes a row but the stride is 4; accepting it would read beyond the 4-byte
    // array.
    EXPECT_FALSE(WritePNGFile(Path("c.png").c_str(), 2, 1, pixel, 4, false)) << "rows shorter than the width";
    EXPECT_FALSE(WritePNGFile(Path("no-folder/c.png").c_str(), 1, 1, pixel, 4, false));
}

TEST_F(ReferenceImageFiles, AHeaderClaimingMoreThanTheFileHoldsIsRefusedBeforeAnyPixelsAreMade)
{
    const TestImage image = Gradient(16, 8);
    ASSERT_TRUE(WritePNGFile(Path("small.png").c_str(), 16, 8, image.pixels.data(), 64, false));
    std::vector<uint8_t> bytes;
    {
        std::ifstream file(Path("small.png"), std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
    // The pixel data stays that of a 16 by 8 image while the header promises 16384 * 16384 * 4
    // bytes, which is 1 GiB.
    bytes = WithPNGHeaderSize(bytes, 16384, 16384);
    std::ofstream(Path("claimed.png"), std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    int width = 7;
    int height = 9;
    dynamic_array<uint8_t> read;
    ConsoleCapture console;
    // Started right before the read, so the rise covers what the reader itself takes from this
    // label.
    const AllocationPeakWatch peak(kMemDynamicArray);
    EXPECT_FALSE(ReadPNGFile(Path("claimed.png").c_str(), width, height, read));
    // One MiB leaves room for small working buffers but is far below the claimed 1 GiB, so sizing
    // the output from the header before checking it would fail here.
    EXPECT_LT(peak.Rise(), size_t(1) << 20);
    EXPECT_NE(console.Text().find("claimed.png': its header claims 16384 by 16384 pixels, more than"),
              std::string::npos)
        << console.Text();
    EXPECT_EQ(7, width);
    EXPECT_TRUE(read.empty());
}

TEST(ReferenceImageComparison, ToleranceTable)
{
    // With exactly 100 pixels, a share multiplied by 100 is directly a pixel count.
    const TestImage reference = Gradient(10, 10);
    struct Case
    {
        int changedPixels;
        int delta;
        int channelTolerance;
        double share;
        bool matches;
    };
    const Case cases[] = {
        {0, 0, 0, 0.0, true},     // identical
        {100, 3, 3, 0.0, true},   // every pixel within the channel tolerance
        {100, 4, 3, 0.0, false},  // every pixel just beyond it
        {1, 100, 3, 0.01, true},  // one pixel of 100 is within a 1 % share
        {2, 100, 3, 0.01, false}, // two are not
    };
    for (const Case& c : cases)
    {
        TestImage actual = reference;
        // Offset 2 is blue, which is 100 everywhere, so the difference is exactly delta. The
        // largest case gives 200 and still fits a byte.
        for (int i = 0; i < c.changedPixels; ++i)
            actual.pixels[static_cast<size_t>(i) * 4 + 2] = static_cast<uint8_t>(100 + c.delta);
        const ImageComparison comparison = CompareImages(actual, reference, c.channelTolerance);
        // The bound is inclusive: a share of 0.01 allows 1 pixel, so one differing pixel matches
        // and two do not.
        const bool matches = comparison.differingPixels <= c.share * 100;
        EXPECT_EQ(c.matches, matches) << c.changedPixels << " pixels off by " << c.delta;
        // The largest difference is reported even when it lies within the tolerance, as in the
        // second case, where it is 3 and no pixel counts as differing.
        EXPECT_EQ(c.delta, comparison.largestDifference);
    }
    TestImage smaller = Gradient(10, 9);
    // A channel tolerance of 255 forgives any colour, so the size alone has to be what is
    // reported.
    EXPECT_FALSE(CompareImages(smaller, reference, 255).sizesMatch);
}

TEST(ReferenceImageComparison, DifferenceImageMarksOnlyDifferingPixelsRed)
{
    const TestImage reference = Gradient(4, 4);
    TestImage actual = reference;
    // Green at row 2 is 16 and becomes 76, well beyond the tolerance of 3 used below.
    actual.At(1, 2)[1] = static_cast<uint8_t>(actual.At(1, 2)[1] + 60);
    const TestImage difference = MakeDifferenceImage(actual, reference, 3);
    for (int y = 0; y < 4; ++y)
    {
        for (int x = 0; x < 4; ++x)
        {
            const uint8_t* p = difference.At(x, y);
            const bool red = p[0] >= 128 && p[1] == 0 && p[2] == 0;
            EXPECT_EQ(x == 1 && y == 2, red) << x << "," << y;
            EXPECT_EQ(255, p[3]);
        }
    }
}

TEST_F(ReferenceImageFiles, FailureWritesActualAndDifferenceImagesAndNamesThem)
{
    m_Outputs = {"reference-under-test", "absent"};
    const TestImage reference = Gradient(8, 8);
    const std::string path = Path("reference-under-test.png");
    ASSERT_TRUE(WritePNGFile(path.c_str(), 8, 8, reference.pixels.data(), 32, false));
    EXPECT_TRUE(MatchesReferenceImage(reference, path));

    TestImage actual = reference;
    // Red is at most 56 in this gradient, so all eight pixels of row 3 move by at least 199.
    for (int x = 0; x < 8; ++x)
        actual.At(x, 3)[0] = 255;
    const testing::AssertionResult result = MatchesReferenceImage(actual, path);
    ASSERT_FALSE(result);
    const std::string message = result.message();
    EXPECT_NE(std::string::npos, message.find("pixels differ")) << message;
    EXPECT_NE(std::string::npos, message.find("image-failures/reference-under-test.actual.png")) << message;
    EXPECT_NE(std::string::npos, message.find("image-failures/reference-under-test.diff.png")) << message;
    EXPECT_TRUE(Exists("image-failures/reference-under-test.actual.png"));
    EXPECT_TRUE(Exists("image-failures/reference-under-test.diff.png"));

    const testing::AssertionResult missing = MatchesReferenceImage(actual, Path("absent.png"));
    ASSERT_FALSE(missing);
    EXPECT_NE(std::string::npos, std::string(missing.message()).find("no reference image")) << missing.message();
}

TEST_F(ReferenceImageFiles, AcceptModeWritesTheActualImageAndListsWhatChanged)
{
    m_Outputs = {"accepted"};
    // Kept in the temporary folder, so the log starts out absent and is removed with the folder.
    const std::string log = Path("accepted.txt");
    setenv("VIREL_ACCEPT_IMAGES", "1", 1);
    setenv("VIREL_ACCEPTED_IMAGES_LOG", log.c_str(), 1);
    const TestImage first = Gradient(8, 8);
    TestImage second = first;
    second.At(0, 0)[0] = 77;
    const std::string path = Path("accepted.png");
    EXPECT_TRUE(MatchesReferenceImage(first, path));  // new
    EXPECT_TRUE(MatchesReferenceImage(first, path));  // unchanged: not listed
    EXPECT_TRUE(MatchesReferenceImage(second, path)); // changed
    // A second drawing compares even while accepting: within the tolerance it passes and
    // leaves the reference as it is, beyond it it fails; neither is listed.
    TestImage near = second;
    // Flipping the lowest bit turns green 8 into 9, a difference of 1 that the tolerance of 3
    // covers.
    near.At(1, 1)[1] = static_cast<uint8_t>(near.At(1, 1)[1] ^ 1);
    EXPECT_TRUE(MatchesReferenceImage(near, path, ImageTolerance{3, 0.0}, ReferenceAcceptance::kCompareOnly));
    // The stored reference is the second image, whose first red byte is 77 where this one has 0.
    EXPECT_FALSE(MatchesReferenceImage(first, path, ImageTolerance{3, 0.0}, ReferenceAcceptance::kCompareOnly));
    unsetenv("VIREL_ACCEPT_IMAGES");
    // With zero tolerance this passes only if the file still holds the second image exactly, so
    // the near one was not written over it.
    EXPECT_TRUE(MatchesReferenceImage(second, path, ImageTolerance{0, 0.0}));
    EXPECT_FALSE(MatchesReferenceImage(first, path, ImageTolerance{0, 0.0}));

    std::ifstream in(log);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Five calls were made while accepting, but just the first and third wrote the reference, and
    // they are listed in that order.
    EXPECT_EQ("new " + path + "\nchanged " + path + "\n", all);
}
