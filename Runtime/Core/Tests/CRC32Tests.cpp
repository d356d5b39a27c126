/*
 * Checks the standard CRC-32 along two routes: one ComputeCRC32 call over a whole buffer, and
 * CRC32Init followed by CRC32Update calls and a closing CRC32Final. Results are compared with
 * fixed published numbers, so two routes that agree on a wrong value still fail.
 */
#include "Runtime/Core/Hash/CRC32.h"

#include <gtest/gtest.h>

#include <cstring>

TEST(CRC32, KnownCheckValues)
{
    struct Row
    {
        const char* text;
        uint32_t crc;
    };
    // Published values of the standard CRC-32.
    const Row rows[] = {
        {"", 0x00000000u},
        {"a", 0xE8B7BE43u},
        {"abc", 0x352441C2u},
        {"123456789", 0xCBF43926u},
        {"The quick brown fox jumps over the lazy dog", 0x414FA339u},
    };
    for (const Row& row : rows)
        EXPECT_EQ(row.crc, ComputeCRC32(row.text, strlen(row.text))) << '"' << row.text << '"';
}

TEST(CRC32, IncrementalUpdatesMatchOneCall)
{
    const char text[] = "The quick brown fox jumps over the lazy dog";
    const size_t length = strlen(text);
    // Both ends are included: split 0 and split == length each make one zero-length update, which
    // must leave the running value unchanged.
    for (size_t split = 0; split <= length; ++split)
    {
        uint32_t crc = CRC32Init();
        crc = CRC32Update(crc, text, split);
        crc = CRC32Update(crc, text + split, length - split);
        EXPECT_EQ(0x414FA339u, CRC32Final(crc)) << "split at " << split;
    }
    EXPECT_EQ(0xFFFFFFFFu, CRC32Init());
}

TEST(CRC32, AllByteValuesAreHashed)
{
    unsigned char bytes[256];
    for (int i = 0; i < 256; ++i)
        bytes[i] = static_cast<unsigned char>(i);
    // Value of the 256 bytes 0x00..0xFF under the standard CRC-32.
    EXPECT_EQ(0x29058C73u, ComputeCRC32(bytes, sizeof(bytes)));
}
