/*
 * Computes the checksum one byte at a time through a table built at compile time; only CRC32Final
 * inverts the running value, so a buffer can be split between updates at any point.
 */
#include "Runtime/Core/Hash/CRC32.h"

namespace
{
struct CRC32Table
{
    uint32_t words[256];
};

constexpr CRC32Table MakeCRC32Table()
{
    CRC32Table table{};
    for (uint32_t i = 0; i < 256; ++i)
    {
        uint32_t value = i;
        // Entry 128 shifts down to 1 in seven steps, and the eighth turns it into 0xEDB88320.
        for (int bit = 0; bit < 8; ++bit)
            value = (value & 1) ? (value >> 1) ^ 0xEDB88320u : value >> 1;
        table.words[i] = value;
    }
    return table;
}

constexpr CRC32Table kCRC32Table = MakeCRC32Table();
} // namespace

uint32_t CRC32Init()
{
    return 0xFFFFFFFFu;
}

uint32_t CRC32Update(uint32_t crc, const void* data, size_t length)
{
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < length; ++i)
        crc = kCRC32Table.words[(crc ^ bytes[i]) & 0xFF] ^ (crc >> 8);
    return crc;
}

uint32_t CRC32Final(uint32_t crc)
{
    return ~crc;
}

uint32_t ComputeCRC32(const void* data, size_t length)
{
    return CRC32Final(CRC32Update(CRC32Init(), data, length));
}
