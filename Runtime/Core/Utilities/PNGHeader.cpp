#include "Runtime/Core/Utilities/PNGHeader.h"

#include "Runtime/Core/Containers/String.h"
#include "Runtime/Core/Strings/StringUtility.h"

#include <cstring>

namespace
{
const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
// The signature, the header chunk's length and type, and its thirteen bytes of data.
const size_t kHeaderEnd = 8 + 8 + 13;
// The most bytes deflate can produce per byte of its input.
const uint64_t kMaxInflateRatio = 1032;

uint32_t ReadBigEndian32(const uint8_t* at)
{
    return uint32_t(at[0]) << 24 | uint32_t(at[1]) << 16 | uint32_t(at[2]) << 8 | uint32_t(at[3]);
}

// Samples per pixel of the colour type; 0 for a type PNG does not define.
uint32_t ChannelsOf(uint8_t colorType)
{
    switch (colorType)
    {
    case 0: // grey
    case 3: // palette indices
        return 1;
    case 4: // grey and alpha
        return 2;
    case 2: // RGB
        return 3;
    case 6: // RGBA
        return 4;
    default:
        return 0;
    }
}
} // namespace

bool ReadPNGHeader(const uint8_t* data, size_t size, PNGHeaderInfo& header)
{
    if (data == nullptr || size < kHeaderEnd || std::memcmp(data, kSignature, sizeof(kSignature)) != 0 ||
        ReadBigEndian32(data + 8) != 13 || std::memcmp(data + 12, "IHDR", 4) != 0)
        return false;
    header.width = ReadBigEndian32(data + 16);
    header.height = ReadBigEndian32(data + 20);
    header.bitDepth = data[24];
    header.colorType = data[25];
    return true;
}

bool CheckPNGImageSize(const uint8_t* data, size_t size, uint32_t maxSide, core::string& reason)
{
    PNGHeaderInfo header;
    if (!ReadPNGHeader(data, size, header))
    {
        reason = "no PNG header";
        return false;
    }
    if (header.width < 1 || header.height < 1 || header.width > maxSide || header.height > maxSide)
    {
        reason = FormatString("its header claims %u by %u pixels, beyond the largest image here (%u on a side)",
                              header.width, header.height, maxSide);
        return false;
    }
    const uint32_t channels = ChannelsOf(header.colorType);
    if (channels == 0 || header.bitDepth < 1 || header.bitDepth > 16)
    {
        reason = FormatString("its header names colour type %u with %u-bit samples", unsigned(header.colorType),
                              unsigned(header.bitDepth));
        return false;
    }
    // A row fits 64 bits (at most 2^32 pixels of 64 bits); the whole image may not, so the
    // bound is compared in floating point, which is exact enough for a plausibility test.
    const uint64_t rowBytes = 1 + (uint64_t(header.width) * channels * header.bitDepth + 7) / 8;
    const double imageBytes = double(rowBytes) * double(header.height);
    if (imageBytes > double(size) * double(kMaxInflateRatio))
    {
        reason = FormatString("its header claims %u by %u pixels, more than %zu bytes of data can hold", header.width,
                              header.height, size);
        return false;
    }
    return true;
}
