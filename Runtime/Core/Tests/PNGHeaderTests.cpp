/*
 * Checks that an image is refused from its PNG header and data length alone when the claimed size
 * exceeds the side limit or what the compressed data could expand to. Stream builds a minimal byte
 * stream, and a table runs such streams through CheckPNGImageSize and compares the refusal text. A
 * second test reads the fields back through ReadPNGHeader.
 */
#include "Runtime/Core/Utilities/PNGHeader.h"

#include "Runtime/Core/Containers/String.h"
#include "Runtime/Core/Testing/PNGHeaderPatch.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace
{
// A PNG signature and header chunk for the image, then `following` bytes standing for the rest
// of the stream (the check reads nothing past the header).
std::vector<uint8_t> Stream(uint32_t width, uint32_t height, uint8_t bitDepth, uint8_t colorType, size_t following)
{
    std::vector<uint8_t> bytes = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    // The 33 bytes are 8 of signature, 4 of length, 4 of type, 13 of header data and 4 of
    // checksum. Bit depth and colour type sit at 24 and 25, after the two 4-byte sides at 16 and
    // 20.
    bytes.resize(33 + following, 0);
    bytes[24] = bitDepth;
    bytes[25] = colorType;
    return WithPNGHeaderSize(bytes, width, height);
}

std::vector<uint8_t> CutHeader()
{
    std::vector<uint8_t> bytes = Stream(3, 2, 8, 6, 0);
    // The header data takes bytes 16 to 28, so a 28-byte stream lacks its last one.
    bytes.resize(28);
    return bytes;
}

TEST(PNGHeader, TheClaimedSizeMustFitTheLargestSideAndTheData)
{
    // Deflate expands at most about 1032 to 1. The 16-bit RGBA case needs 4096 * (4096 * 8 + 1)
    // bytes = 134.2 MB against about 123.9 MB from 120033 bytes; counted at 4 bytes a pixel it
    // would need 67.1 MB and pass.
    struct Case
    {
        const char* what;
        std::vector<uint8_t> bytes;
        // The case with the largest sides sets this to 0xFFFFFFFF so that the data check has to
        // refuse it; its size, about 2^67 bytes, does not fit 64 bits and must not wrap to a small
        // number.
        uint32_t maxSide;
        const char* refusal; // null when the image passes
    } cases[] = {
        {"a small RGBA image", Stream(3, 2, 8, 6, 60), 16384, nullptr},
        {"16384 squared RGBA in 2 KB", Stream(16384, 16384, 8, 6, 2000), 16384,
         "its header claims 16384 by 16384 pixels, more than 2033 bytes of data can hold"},
        // 16384 rows of 2049 bytes: 33.6 MB, which 32.5 KB of deflate data can hold.
        {"16384 squared one-bit grey in 40 KB", Stream(16384, 16384, 1, 0, 40000), 16384, nullptr},
        {"16384 squared one-bit grey in 30 KB", Stream(16384, 16384, 1, 0, 30000), 16384,
         "its header claims 16384 by 16384 pixels, more than 30033 bytes of data can hold"},
        {"16-bit RGBA counts 8 bytes a pixel", Stream(4096, 4096, 16, 6, 120000), 16384,
         "its header claims 4096 by 4096 pixels, more than 120033 bytes of data can hold"},
        {"a side beyond the largest", Stream(16385, 1, 8, 6, 100), 16384,
         "its header claims 16385 by 1 pixels, beyond the largest image here (16384 on a side)"},
        {"a side beyond the caller's largest", Stream(3, 4097, 8, 2, 100), 4096,
         "its header claims 3 by 4097 pixels, beyond the largest image here (4096 on a side)"},
        {"no width", Stream(0, 5, 8, 6, 100), 16384,
         "its header claims 0 by 5 pixels, beyond the largest image here (16384 on a side)"},
        {"the largest possible sides", Stream(0xFFFFFFFFu, 0xFFFFFFFFu, 16, 6, 100), 0xFFFFFFFFu,
         "its header claims 4294967295 by 4294967295 pixels, more than 133 bytes of data can hold"},
        {"an unknown colour type", Stream(3, 2, 8, 5, 60), 16384, "its header names colour type 5 with 8-bit samples"},
        {"no bits a sample", Stream(3, 2, 0, 6, 60), 16384, "its header names colour type 6 with 0-bit samples"},
        {"a cut header", CutHeader(), 16384, "no PNG header"},
        {"not a PNG", std::vector<uint8_t>(64, 'x'), 16384, "no PNG header"},
    };
    for (const Case& c : cases)
    {
        core::string reason;
        const bool passes = CheckPNGImageSize(c.bytes.data(), c.bytes.size(), c.maxSide, reason);
        EXPECT_EQ(c.refusal == nullptr, passes) << c.what;
        if (c.refusal != nullptr)
        {
            EXPECT_STREQ(c.refusal, reason.c_str()) << c.what;
        }
    }
    core::string reason;
    EXPECT_FALSE(CheckPNGImageSize(nullptr, 100, 16384, reason));
}

TEST(PNGHeader, TheHeaderIsReadAsStored)
{
    const std::vector<uint8_t> bytes = Stream(640, 480, 16, 4, 0);
    PNGHeaderInfo header = {};
    ASSERT_TRUE(ReadPNGHeader(bytes.data(), bytes.size(), header));
    EXPECT_EQ(640u, header.width);
    EXPECT_EQ(480u, header.height);
    EXPECT_EQ(16, header.bitDepth);
    EXPECT_EQ(4, header.colorType);
    std::vector<uint8_t> otherChunk = bytes;
    // Turns the chunk type IHDR into iHDR; the type must match exactly, case included.
    otherChunk[12] = 'i';
    EXPECT_FALSE(ReadPNGHeader(otherChunk.data(), otherChunk.size(), header));
}
} // namespace
