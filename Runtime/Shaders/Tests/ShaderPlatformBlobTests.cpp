/*
 * Checks how the program blob for the running renderer is picked out of a stored shader and
 * decompressed. The renderer type maps to a compiler platform number, the number is looked up in
 * the platform list, and the entry found selects an offset and two lengths that mark an LZ4 block
 * in the shared compressed bytes. SelectAndDecompressPlatformBlob runs the whole path, while the
 * mapping, the lookup and DecompressPlatformBlob are also tested alone. PlatformBlobFixture builds
 * the stored arrays, and ConsoleCapture shows which cases log and which stay silent.
 */
#include "Runtime/Core/Compression/IDecompressor.h"
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Shaders/ShaderProgramBlob.h"
#include "Runtime/Shaders/ShaderBlobWriter.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace
{
// The part of the message that does not depend on the platform number, used to find the line when
// asking for its channel.
const char* const kPlatformMissingText = "is not available in shader blob";

// The per-platform arrays and the compressed bytes of a stored shader, built platform by platform.
struct PlatformBlobFixture
{
    // Parallel arrays: entry i of each describes the same platform, so they must grow together.
    std::vector<uint32_t> platforms, offsets, compressedLengths, decompressedLengths;
    ShaderBlobTestBytes compressedBlob;

    // A platform whose blob is bytes, LZ4-compressed.
    void AddPlatform(uint32_t platform, const ShaderBlobTestBytes& bytes)
    {
        const ShaderBlobTestBytes compressed = CompressShaderBlobTestBytes(bytes);
        AddRaw(platform, compressed, static_cast<uint32_t>(bytes.size()));
    }
    // A platform whose stored bytes are not LZ4 data: decompressing them fails.
    void AddCorruptPlatform(uint32_t platform) { AddRaw(platform, ShaderBlobTestBytes(24, 0xFF), 4096); }
    // The offset is taken before the bytes are appended, so the blocks lie end to end. After a
    // corrupt platform of 24 bytes, the next one starts at offset 24.
    void AddRaw(uint32_t platform, const ShaderBlobTestBytes& stored, uint32_t decompressedLength)
    {
        platforms.push_back(platform);
        offsets.push_back(static_cast<uint32_t>(compressedBlob.size()));
        compressedLengths.push_back(static_cast<uint32_t>(stored.size()));
        decompressedLengths.push_back(decompressedLength);
        compressedBlob.insert(compressedBlob.end(), stored.begin(), stored.end());
    }

    // The view only borrows the fixture's memory. The fixture must outlive it, and adding a
    // platform afterwards can reallocate the vectors and leave the pointers dangling, so take the
    // view last.
    ShaderPlatformBlobs View() const
    {
        ShaderPlatformBlobs view;
        view.platforms = platforms.data();
        view.platformCount = platforms.size();
        view.offsets = offsets.data();
        view.offsetCount = offsets.size();
        view.compressedLengths = compressedLengths.data();
        view.compressedLengthCount = compressedLengths.size();
        view.decompressedLengths = decompressedLengths.data();
        view.decompressedLengthCount = decompressedLengths.size();
        view.compressedBlob = compressedBlob.data();
        view.compressedBlobSize = compressedBlob.size();
        return view;
    }
};

// Each fifth byte adds its position to the seed and the others are the seed alone: seed 3 gives 3
// 3 3 3 3 8 3 3 3 3 13. The repeats give LZ4 something to compress, the changing bytes reveal
// shifted output, and different seeds keep platforms apart. Sums above 255 wrap.
ShaderBlobTestBytes PlatformTestBytes(uint8_t seed, size_t size)
{
    ShaderBlobTestBytes bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<uint8_t>(seed + (i % 5 == 0 ? i : 0));
    return bytes;
}

// The loader fills a different container type from the one the test helpers use, so the bytes are
// copied over to be compared with EXPECT_EQ.
ShaderBlobTestBytes ToTestBytes(const ShaderProgramBlobBytes& bytes)
{
    return ShaderBlobTestBytes(bytes.begin(), bytes.end());
}

// Frees with the same memory label that MakePlatformTestDecompressor allocates with; the two have
// to be changed together.
struct DecompressorDeleter
{
    void operator()(IDecompressor* decompressor) const { VIREL_DELETE(decompressor, kMemTempAlloc); }
};
typedef std::unique_ptr<IDecompressor, DecompressorDeleter> PlatformTestDecompressor;

PlatformTestDecompressor MakePlatformTestDecompressor()
{
    return PlatformTestDecompressor(CreateDecompressor(kCompressionLz4HC, kMemTempAlloc));
}

// Renderer types without a platform of their own give 20, and so do numbers outside the range,
// such as -1 and 1000. The mapping is not one to one: types 2 and 18 both give 4.
TEST(ShaderPlatformBlob, RendererTypesMapToTheirCompilerPlatforms)
{
    struct Case
    {
        int rendererType;
        uint32_t platform;
    };
    const Case cases[] = {
        {0, 20},
        {1, 1},
        {2, 4},
        {3, 20},
        {kGfxRendererNull, 20},
        {kGfxRendererOpenGLES20, 5},
        {9, 20},
        {10, 20},
        {kGfxRendererOpenGLES3x, 9},
        {12, 10},
        {13, 11},
        {14, 12},
        {15, 20},
        {kGfxRendererMetal, 14},
        {kGfxRendererOpenGLCore, 15},
        {18, 4},
        {19, 16},
        {20, 17},
        {21, 18},
        {22, 19},
        {23, 20},
        {-1, 20},
        {1000, 20},
    };
    for (const Case& row : cases)
        EXPECT_EQ(row.platform, GetShaderCompilerPlatformForRenderer(row.rendererType)) << row.rendererType;
}

// The first match wins, so {14, 9, 14} gives 0 for Metal. A missing platform also gives 0, and
// only the log line tells it from a match at the front. The null renderer gives 0 without logging,
// even for an empty list.
TEST(ShaderPlatformBlob, FindsTheRendererPlatformFromTheFront)
{
    struct Case
    {
        std::vector<uint32_t> platforms;
        int rendererType;
        size_t index;
        bool logsMissing;
    };
    const Case cases[] = {
        {{9, 14}, kGfxRendererMetal, 1, false},     {{9, 14}, kGfxRendererOpenGLES3x, 0, false},
        {{14, 9, 14}, kGfxRendererMetal, 0, false}, {{5, 9, 15}, kGfxRendererOpenGLCore, 2, false},
        {{5}, kGfxRendererMetal, 0, true},          {{}, kGfxRendererMetal, 0, true},
        {{5, 9}, kGfxRendererNull, 0, false},       {{}, kGfxRendererNull, 0, false},
    };
    for (const Case& row : cases)
    {
        ConsoleCapture capture;
        EXPECT_EQ(row.index, FindPlatformBlobIndex(row.platforms.data(), row.platforms.size(), row.rendererType))
            << row.rendererType;
        EXPECT_EQ(row.logsMissing ? 1u : 0u, capture.Size()) << capture.Text();
    }
}

// Metal needs platform 14 and only 5 is stored. The message must name the number that was wanted,
// not the one used in its place.
TEST(ShaderPlatformBlob, MissingPlatformIsLoggedAsAnErrorWithItsNumber)
{
    const uint32_t platforms[] = {5};
    ConsoleCapture capture;
    EXPECT_EQ(0u, FindPlatformBlobIndex(platforms, 1, kGfxRendererMetal));
    EXPECT_EQ(1, capture.Count("Desired shader compiler platform 14 is not available in shader blob"))
        << capture.Text();
    EXPECT_EQ(GetConsoleChannelForMode(kLogModeError), capture.ChannelOf(kPlatformMissingText));
}

TEST(ShaderPlatformBlob, OnlyTheChosenPlatformIsDecompressed)
{
    // The first platform's bytes are not LZ4 data: decompressing them would fail and log.
    PlatformBlobFixture fixture;
    // Takes up the first 24 bytes, so the Metal block also proves that a non-zero offset is
    // honoured.
    fixture.AddCorruptPlatform(9);
    const ShaderBlobTestBytes metal = PlatformTestBytes(3, 300);
    fixture.AddPlatform(14, metal);

    ShaderProgramBlobBytes destination;
    ConsoleCapture capture;
    EXPECT_TRUE(SelectAndDecompressPlatformBlob(fixture.View(), kGfxRendererMetal, destination));
    EXPECT_EQ(metal, ToTestBytes(destination));
    EXPECT_EQ(0u, capture.Size()) << capture.Text();
}

// The fallback still counts as success: the result is true and the bytes are those of entry 0, so
// the error line is the only sign that they belong to another platform.
TEST(ShaderPlatformBlob, MissingPlatformFallsBackToTheFirstBlob)
{
    PlatformBlobFixture fixture;
    const ShaderBlobTestBytes gles = PlatformTestBytes(5, 120);
    fixture.AddPlatform(5, gles);

    ShaderProgramBlobBytes destination;
    ConsoleCapture capture;
    EXPECT_TRUE(SelectAndDecompressPlatformBlob(fixture.View(), kGfxRendererMetal, destination));
    EXPECT_EQ(gles, ToTestBytes(destination));
    EXPECT_EQ(1, capture.Count("Desired shader compiler platform 14 is not available in shader blob"))
        << capture.Text();
    EXPECT_EQ(1u, capture.Size()) << capture.Text();
}

// The null renderer maps to platform 20, which is not stored here. It still takes entry 0 and,
// unlike a real renderer, logs nothing about it.
TEST(ShaderPlatformBlob, NullDeviceTakesTheFirstBlobSilently)
{
    PlatformBlobFixture fixture;
    const ShaderBlobTestBytes first = PlatformTestBytes(1, 64);
    fixture.AddPlatform(9, first);
    fixture.AddPlatform(14, PlatformTestBytes(2, 64));

    ShaderProgramBlobBytes destination;
    ConsoleCapture capture;
    EXPECT_TRUE(SelectAndDecompressPlatformBlob(fixture.View(), kGfxRendererNull, destination));
    EXPECT_EQ(first, ToTestBytes(destination));
    EXPECT_EQ(0u, capture.Size()) << capture.Text();
}

// An empty platform list is success without work. The lookup on its own would log a missing
// platform for Metal, so the empty list has to be dealt with before the lookup.
TEST(ShaderPlatformBlob, NoPlatformsLeaveTheBytesAlone)
{
    PlatformBlobFixture fixture;
    ShaderProgramBlobBytes destination = {1, 2, 3};
    ConsoleCapture capture;
    EXPECT_TRUE(SelectAndDecompressPlatformBlob(fixture.View(), kGfxRendererMetal, destination));
    EXPECT_EQ((ShaderBlobTestBytes{1, 2, 3}), ToTestBytes(destination));
    EXPECT_EQ(0u, capture.Size()) << capture.Text();
}

// A zero in either length means there is nothing to do: the call succeeds and keeps the old
// contents. This differs from a failure, which empties them.
TEST(ShaderPlatformBlob, ZeroLengthsLeaveTheBytesAsTheyWere)
{
    PlatformTestDecompressor decompressor = MakePlatformTestDecompressor();
    ASSERT_NE(nullptr, decompressor);
    const ShaderBlobTestBytes compressed = CompressShaderBlobTestBytes(PlatformTestBytes(4, 40));
    struct Case
    {
        uint32_t decompressedLength, compressedLength, offset;
    };
    const Case cases[] = {
        {40, 0, 0},
        {0, static_cast<uint32_t>(compressed.size()), 0},
        {40, 0, 100000}, // the offset of an empty range is not looked at
    };
    for (const Case& row : cases)
    {
        ShaderProgramBlobBytes destination = {7, 8, 9};
        ConsoleCapture capture;
        EXPECT_TRUE(DecompressPlatformBlob(*decompressor, compressed.data(), compressed.size(), destination,
                                           row.decompressedLength, row.compressedLength, row.offset));
        EXPECT_EQ((ShaderBlobTestBytes{7, 8, 9}), ToTestBytes(destination));
        EXPECT_EQ(0u, capture.Size()) << capture.Text();
    }
}

// Each row breaks one value of a request that is otherwise good. The call must return false, empty
// the destination and log the matching error, so a caller is not left with old or half-written
// bytes.
TEST(ShaderPlatformBlob, BadRangesAndLengthsEmptyTheBytesAndAreLogged)
{
    PlatformTestDecompressor decompressor = MakePlatformTestDecompressor();
    ASSERT_NE(nullptr, decompressor);
    const ShaderBlobTestBytes raw = PlatformTestBytes(6, 200);
    // Eight bytes in front, so a valid block starts at offset 8.
    ShaderBlobTestBytes stored(8, 0);
    const ShaderBlobTestBytes compressed = CompressShaderBlobTestBytes(raw);
    stored.insert(stored.end(), compressed.begin(), compressed.end());
    // The good request is offset 8 with this length, and it ends exactly at the end of stored. One
    // byte more already reaches outside.
    const uint32_t length = static_cast<uint32_t>(compressed.size());
    const uint32_t size = static_cast<uint32_t>(raw.size());

    struct Case
    {
        const char* name;
        uint32_t decompressedLength, compressedLength, offset;
        const char* message;
    };
    // The overflow row adds 0xFFFFFFF0 and 0x20, which is 0x10 in 32 bits and would look in range,
    // so the check needs wider arithmetic or a subtraction. The raw data has 200 bytes: a claim of
    // 201 decompresses but comes up one short, while a claim of 199 leaves too little room and
    // fails in the decompressor. The last row is turned down because a block of this length could
    // not expand to the claimed size.
    const Case cases[] = {
        {"offset past the end", size, length, static_cast<uint32_t>(stored.size()), "reaches past the end"},
        {"range one byte too long", size, length + 1, 8, "reaches past the end"},
        {"offset and length overflow 32 bits", size, 0x20, 0xFFFFFFF0u, "reaches past the end"},
        {"block shorter than its claim", size + 1, length, 8, "decompressed to 200 bytes instead of its 201"},
        {"block longer than its claim", size - 1, length, 8, "could not be decompressed"},
        {"block cut short", size, length - 3, 8, "could not be decompressed"},
        {"not LZ4 data", size, 8, 0, "could not be decompressed"},
        {"more than LZ4 can expand to", 0x7FFFFFF0u, length, 8, "more than LZ4 data can hold"},
    };
    for (const Case& row : cases)
    {
        // Starts with contents, since emptying an already empty destination would prove nothing.
        ShaderProgramBlobBytes destination = {7, 8, 9};
        ConsoleCapture capture;
        EXPECT_FALSE(DecompressPlatformBlob(*decompressor, stored.data(), stored.size(), destination,
                                            row.decompressedLength, row.compressedLength, row.offset))
            << row.name;
        EXPECT_TRUE(destination.empty()) << row.name;
        EXPECT_TRUE(capture.Contains(row.message)) << row.name << ": " << capture.Text();
        EXPECT_EQ(GetConsoleChannelForMode(kLogModeError), capture.ChannelOf(row.message)) << row.name;
    }

    // The same bytes at the right place and length decompress whole.
    ShaderProgramBlobBytes destination;
    EXPECT_TRUE(DecompressPlatformBlob(*decompressor, stored.data(), stored.size(), destination, size, length, 8));
    EXPECT_EQ(raw, ToTestBytes(destination));
}

// The platform list names two entries, but one of the arrays beside it holds only one. The chosen
// index must be checked against each array's own count, not just against the number of platforms.
TEST(ShaderPlatformBlob, ArraysTooShortForTheChosenPlatformAreLogged)
{
    PlatformBlobFixture fixture;
    fixture.AddPlatform(9, PlatformTestBytes(1, 32));
    fixture.AddPlatform(14, PlatformTestBytes(2, 32));
    struct Case
    {
        const char* name;
        // A pointer to member lets one loop body shorten a different array in each row.
        size_t ShaderPlatformBlobs::*count;
    };
    const Case cases[] = {
        {"offsets", &ShaderPlatformBlobs::offsetCount},
        {"compressed lengths", &ShaderPlatformBlobs::compressedLengthCount},
        {"decompressed lengths", &ShaderPlatformBlobs::decompressedLengthCount},
    };
    for (const Case& row : cases)
    {
        ShaderPlatformBlobs view = fixture.View();
        view.*row.count = 1; // the Metal blob, at index 1, has no entry there
        // Has contents beforehand, so the emptiness check below shows that this failure clears the
        // destination too.
        ShaderProgramBlobBytes destination = {7, 8, 9};
        ConsoleCapture capture;
        EXPECT_FALSE(SelectAndDecompressPlatformBlob(view, kGfxRendererMetal, destination)) << row.name;
        EXPECT_TRUE(destination.empty()) << row.name;
        EXPECT_TRUE(capture.Contains("hold no offset and lengths for platform entry 1")) << capture.Text();
    }
}

// The same failure as in the direct decompression test, now through the outer call, which must
// pass on both the false result and the emptied destination.
TEST(ShaderPlatformBlob, FailedDecompressionInTheReadStepEmptiesTheBytes)
{
    PlatformBlobFixture fixture;
    fixture.AddCorruptPlatform(14);
    ShaderProgramBlobBytes destination = {7, 8, 9};
    ConsoleCapture capture;
    EXPECT_FALSE(SelectAndDecompressPlatformBlob(fixture.View(), kGfxRendererMetal, destination));
    EXPECT_TRUE(destination.empty());
    EXPECT_TRUE(capture.Contains("could not be decompressed")) << capture.Text();
}
} // namespace
