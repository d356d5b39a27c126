// Feeds arbitrary format codes, sizes and texel bytes to the software decoders and the texel
// access. The first 24 bytes give, little-endian: the texture format (16 bits; codes below
// 0x8000 fold into 0..71, the rest into 997..1004 around the CPU-image codes), the image width
// and height (16 bits each, signed, folded into -299..299), the destination's extra width and
// height (4 bits each, -4..11), a rectangle's x, y, width and height (16 bits each, signed,
// folded into -299..299), two sample coordinates (32-bit floats, any bits), the addressing
// flags and the count of colours a rectangle write supplies; the rest is the level's bytes,
// copied into a block of exactly the level's size (zero-filled when short) so a read past it
// is caught.
// A decode that answers false must not have written; formats without a decoder must answer
// false; every buffer handed over is exactly as large as the call may use.

#include "Runtime/GfxDevice/TexelAccess.h"
#include "Runtime/GfxDevice/TextureDecompression.h"
#include "fuzz/FuzzSupport.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace
{
int FoldSize(int16_t value)
{
    return value % 300;
}

bool HasDecoder(int code)
{
    return (code >= 30 && code <= 34) || (code >= 45 && code <= 59);
}

bool IsCompressedCode(int code)
{
    return (code >= 10 && code <= 12) || (code >= 24 && code <= 36) || (code >= 41 && code <= 59);
}

// The bytes a call may read for a width x height image of the format.
size_t LevelBytes(TextureFormat format, int width, int height)
{
    if (width <= 0 || height <= 0)
        return 0;
    if (IsCompressedCode(format))
        return ComputeTextureLevelSize(width, height, format);
    const int texel = BytesPerPixelForFormat(format);
    return static_cast<size_t>(width) * static_cast<size_t>(height) * static_cast<size_t>(texel > 0 ? texel : 0);
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    StartFuzzedEngine(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size)
{
    const size_t kHeader = 24;
    if (size < kHeader)
        return 0;
    const auto u16 = [input](size_t at) { return static_cast<uint16_t>(input[at] | input[at + 1] << 8); };
    const auto s16 = [&u16](size_t at) { return static_cast<int16_t>(u16(at)); };
    const auto f32 = [input](size_t at)
    {
        float value;
        std::memcpy(&value, input + at, sizeof(value));
        return value;
    };
    const uint16_t code = u16(0);
    const TextureFormat format = static_cast<TextureFormat>(code < 0x8000 ? code % 72 : 997 + code % 8);
    const int width = FoldSize(s16(2));
    const int height = FoldSize(s16(4));
    const int destinationWidth = width + (input[6] & 15) - 4;
    const int destinationHeight = height + (input[6] >> 4) - 4;
    const int x = FoldSize(s16(7)), y = FoldSize(s16(9));
    const int rectWidth = FoldSize(s16(11)), rectHeight = FoldSize(s16(13));
    const float u = f32(15), v = f32(19);
    const bool clampU = (input[23] & 1) != 0, clampV = (input[23] & 2) != 0;
    const int colorCount = input[23] >> 2; // up to 63, often fewer than a rectangle needs

    const size_t bytes = LevelBytes(format, width, height);
    std::vector<uint8_t> level(bytes);
    const size_t given = size - kHeader;
    if (bytes > 0)
        std::memcpy(level.data(), input + kHeader, given < bytes ? given : bytes);
    const void* data = bytes > 0 ? level.data() : input + kHeader;

    // Whole-image decoding into an exact destination.
    if (destinationWidth > 0 && destinationHeight > 0)
    {
        std::vector<uint8_t> out(static_cast<size_t>(destinationWidth) * static_cast<size_t>(destinationHeight) * 4,
                                 0xCD);
        const bool decoded = DecodeCompressedImage(format, kTexFormatRGBA32, width, height, bytes > 0 ? data : nullptr,
                                                   destinationWidth, destinationHeight, out.data());
        if (!HasDecoder(format))
            FuzzCheck(!decoded);
        if (!decoded)
        {
            for (uint8_t byte : out)
                FuzzCheck(byte == 0xCD);
        }
    }

    // Rectangle reads: the colours hold the rectangle when it fits the image; a rectangle that
    // cannot fit is refused before anything is written, so one colour is enough.
    const bool fits = rectWidth > 0 && rectHeight > 0 && rectWidth <= width && rectHeight <= height;
    const size_t colors = fits ? static_cast<size_t>(rectWidth) * static_cast<size_t>(rectHeight) : 1;
    if (bytes > 0)
    {
        std::vector<ColorRGBA> floats(colors);
        std::vector<ColorRGBA32> bytes32(colors);
        GetImagePixels(data, width, height, format, x, y, rectWidth, rectHeight, floats.data());
        GetImagePixels32(data, width, height, format, x, y, rectWidth, rectHeight, bytes32.data());

        std::vector<ColorRGBA> sources(static_cast<size_t>(colorCount) + 1);
        for (size_t i = 0; i < sources.size(); ++i)
        {
            const size_t at = (i * 16) % (given + 1);
            float channels[4] = {};
            std::memcpy(channels, input + kHeader + at, given - at < 16 ? given - at : 16);
            sources[i] = ColorRGBA(channels[0], channels[1], channels[2], channels[3]);
        }
        std::vector<uint8_t> writable(level);
        SetImagePixels(writable.data(), width, height, format, x, y, rectWidth, rectHeight, colorCount, sources.data());
        GetImagePixel(data, width, height, format, clampU, clampV, x, y);
        GetImagePixelBilinear(data, width, height, format, clampU, clampV, u, v);
    }
    else
    {
        // Empty images: refused, whatever the pointer.
        ColorRGBA one;
        GetImagePixels(nullptr, width, height, format, x, y, rectWidth, rectHeight, &one);
        GetImagePixel(nullptr, width, height, format, clampU, clampV, x, y);
        GetImagePixelBilinear(nullptr, width, height, format, clampU, clampV, u, v);
    }

    // The single-texel converters on a texel of the largest layout.
    uint8_t texel[16] = {};
    std::memcpy(texel, input + kHeader, given < sizeof(texel) ? given : sizeof(texel));
    ColorRGBA32 color32(0);
    ColorRGBA color(0, 0, 0, 0);
    DecodePixelToColor32(texel, format, color32);
    DecodePixelToColorF(texel, format, color);
    EncodePixelFromColorF(texel, color, format);
    EncodePixelFromColor32(texel, color32, format);
    return 0;
}
