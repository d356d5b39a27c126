// Texel access on raw texture data: the single-texel converters, rectangles read and written in
// per-format loops, single and bilinear samples, and the partial decoding of compressed blocks.

#include "Runtime/GfxDevice/TexelAccess.h"

#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Math/Half.h"
#include "Runtime/GfxDevice/ConvertImage.h"
#include "Runtime/GfxDevice/TextureDecompression.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace
{
const char kReadFormatMessage[] = "Unsupported texture format - needs to be ARGB32, RGBA32, BGRA32, RGB24, Alpha8, "
                                  "RGBAFloat, RGBAHalf or one of supported compressed formats.";
const char kWriteFormatMessage[] =
    "Unsupported texture format - needs to be ARGB32, RGBA32, RGB24, Alpha8 or one of float formats";
const char kSizeMessage[] = "Width and height must be positive";
const char kNoDataMessage[] = "Texture has no pixel data";

// Turns a byte channel into 0..1.
const float kInv255 = 1.0f / 255.0f;
const float kInv15 = 1.0f / 15.0f;
// Opaque white, returned by the single and bilinear samples on failure. A caller cannot tell it
// from a white texel; the logged error is the only sign.
const ColorRGBA kFailedColor(1.0f, 1.0f, 1.0f, 1.0f);

// Depends on the order of the TextureFormat values: a format inserted into one of these three
// ranges counts as compressed. Writers refuse such formats, and readers send them through block
// decoding instead of TexelAt.
bool IsBlockCompressed(TextureFormat f)
{
    return (f >= kTexFormatDXT1 && f <= kTexFormatDXT5) || (f >= kTexFormatBC6H && f <= kTexFormatATC_RGBA8) ||
           (f >= kTexFormatEAC_R && f <= kTexFormatASTC_RGBA_12x12);
}

// ETC, ETC2 and ASTC blocks decode one by one; PVRTC only as a whole image.
bool DecodesInPart(TextureFormat f)
{
    return f == kTexFormatETC_RGB4 || (f >= kTexFormatETC2_RGB && f <= kTexFormatASTC_RGBA_12x12);
}

bool IsPvrtc(TextureFormat f)
{
    return f >= kTexFormatPVRTC_RGB2 && f <= kTexFormatPVRTC_RGBA4;
}

// Edge length in texels of a block, which is square for each format handled here. The ASTC values
// run through six sizes for RGB and then the same six for RGBA, hence the remainder: the ninth
// value has offset 8, 8 % 6 = 2, and a side of 6. Other formats use 4.
int BlockSide(TextureFormat f)
{
    static const int kAstcSides[6] = {4, 5, 6, 8, 10, 12};
    if (f >= kTexFormatASTC_RGB_4x4 && f <= kTexFormatASTC_RGBA_12x12)
        return kAstcSides[(f - kTexFormatASTC_RGB_4x4) % 6];
    return 4;
}

// Copies the bytes because a texel address need not be aligned for a 16-bit access. The value
// comes out in the machine's byte order, which the shifts in the 16-bit formats build on.
uint16_t Load16(const uint8_t* p)
{
    uint16_t v;
    std::memcpy(&v, p, sizeof(v));
    return v;
}

uint32_t Load32(const uint8_t* p)
{
    uint32_t v;
    std::memcpy(&v, p, sizeof(v));
    return v;
}

// The index counts channels, not bytes: channel 2 is read from byte 8.
float LoadFloat(const uint8_t* p, int index)
{
    float v;
    std::memcpy(&v, p + index * 4, sizeof(v));
    return v;
}

// As LoadFloat, but channels are 2 bytes apart and widened from half precision.
float LoadHalf(const uint8_t* p, int index)
{
    return HalfToFloat(Load16(p + index * 2));
}

// Keeps the low 16 bits. Callers pack their channels so that nothing lies above them.
void Store16(uint8_t* p, uint32_t v)
{
    const uint16_t value = static_cast<uint16_t>(v);
    std::memcpy(p, &value, sizeof(value));
}

void Store32(uint8_t* p, uint32_t v)
{
    std::memcpy(p, &v, sizeof(v));
}

void StoreFloat(uint8_t* p, int index, float v)
{
    std::memcpy(p + index * 4, &v, sizeof(v));
}

void StoreHalf(uint8_t* p, int index, float v)
{
    Store16(p + index * 2, FloatToHalf(v));
}

// trunc(min(x, 1) * n + 0.5); negatives and NaN give 0.
uint32_t Quantize(float x, int n)
{
    // Written as a negated comparison so that NaN lands here as well; converting NaN or a negative
    // value to an unsigned integer would be undefined.
    if (!(x >= 0.0f))
        return 0;
    // Clamping before scaling keeps the result at or below n, so it fits its bit field when
    // packed. With n = 15, an input of 0.5 gives 7.5 + 0.5 = 8, and 3.0 gives 15.
    return static_cast<uint32_t>((x < 1.0f ? x : 1.0f) * static_cast<float>(n) + 0.5f);
}

// Repeats the top bits in the low ones, so that 0 stays 0 and 31 becomes 248 | 7 = 255; a plain
// shift would stop at 248. The input must already be masked to 5 bits.
uint8_t Expand5(uint32_t v)
{
    return static_cast<uint8_t>((v << 3) | (v >> 2));
}

// The 6-bit counterpart of Expand5: 63 becomes 252 | 3 = 255 and 32 becomes 128 | 2 = 130.
uint8_t Expand6(uint32_t v)
{
    return static_cast<uint8_t>((v << 2) | (v >> 4));
}

ColorRGBA Scaled(ColorRGBA32 c)
{
    return ColorRGBA(c.GetR() * kInv255, c.GetG() * kInv255, c.GetB() * kInv255, c.GetA() * kInv255);
}

// Takes 4-bit values from 0 to 15. It agrees with the byte path, where a nibble is multiplied by
// 17 and then divided by 255, since 17 * 15 = 255.
ColorRGBA Nibbles(uint32_t r, uint32_t g, uint32_t b, uint32_t a)
{
    return ColorRGBA(static_cast<float>(r) * kInv15, static_cast<float>(g) * kInv15, static_cast<float>(b) * kInv15,
                     static_cast<float>(a) * kInv15);
}

// Three 9-bit mantissas, red lowest, share the 5-bit exponent in the top bits. The 24 is the
// exponent bias of 15 plus the 9 mantissa bits, because the mantissas are taken as whole numbers.
// With a stored exponent of 16 and a mantissa of 256, the result is 256 * 2^-8 = 1.0. The format
// has no alpha, so it reads as 1.
ColorRGBA DecodeRGB9E5ToFloat(uint32_t word)
{
    const int exponent = static_cast<int>(word >> 27) - 24;
    return ColorRGBA(std::ldexp(static_cast<float>(word & 0x1FFu), exponent),
                     std::ldexp(static_cast<float>((word >> 9) & 0x1FFu), exponent),
                     std::ldexp(static_cast<float>((word >> 18) & 0x1FFu), exponent), 1.0f);
}

// The formats read straight as bytes; false for the ones read through floats and the
// unsupported ones.
inline bool ReadBytes(const uint8_t* p, TextureFormat f, ColorRGBA32& c)
{
    switch (f)
    {
    // Only alpha is stored; the colour reads as white, not black.
    case kTexFormatAlpha8:
        c = ColorRGBA32(255, 255, 255, p[0]);
        return true;
    case kTexFormatARGB4444:
    {
        const uint32_t v = Load16(p);
        // The channels lie as A, R, G, B from the highest nibble down. Multiplying by 17 repeats a
        // nibble in both halves of the byte: 8 becomes 136 and 15 becomes 255.
        c = ColorRGBA32(static_cast<uint8_t>(((v >> 8) & 15) * 17), static_cast<uint8_t>(((v >> 4) & 15) * 17),
                        static_cast<uint8_t>((v & 15) * 17), static_cast<uint8_t>((v >> 12) * 17));
        return true;
    }
    case kTexFormatRGB24:
        c = ColorRGBA32(p[0], p[1], p[2], 255);
        return true;
    case kTexFormatRGBA32:
        c = ColorRGBA32(p[0], p[1], p[2], p[3]);
        return true;
    case kTexFormatARGB32:
        c = ColorRGBA32(p[1], p[2], p[3], p[0]);
        return true;
    case kTexFormatRGB565:
    {
        const uint32_t v = Load16(p);
        c = ColorRGBA32(Expand5(v >> 11), Expand6((v >> 5) & 63), Expand5(v & 31), 255);
        return true;
    }
    case kTexFormatBGR24:
        c = ColorRGBA32(p[2], p[1], p[0], 255);
        return true;
    case kTexFormatRGBA4444:
    {
        const uint32_t v = Load16(p);
        c = ColorRGBA32(static_cast<uint8_t>((v >> 12) * 17), static_cast<uint8_t>(((v >> 8) & 15) * 17),
                        static_cast<uint8_t>(((v >> 4) & 15) * 17), static_cast<uint8_t>((v & 15) * 17));
        return true;
    }
    case kTexFormatBGRA32:
        c = ColorRGBA32(p[2], p[1], p[0], p[3]);
        return true;
    // The bytes run A, B, G, R in memory, the reverse of kTexFormatRGBA32.
    case kTexFormatImageRGBA32:
        c = ColorRGBA32(p[3], p[2], p[1], p[0]);
        return true;
    // Unlike kTexFormatAlpha8, the single byte is a grey level, copied to all three colour
    // channels with full alpha.
    case kTexFormatImageAlpha8:
        c = ColorRGBA32(p[0], p[0], p[0], 255);
        return true;
    // Holds 5 bits for each colour channel and one alpha bit on top, so green goes through Expand5
    // here and not Expand6. The alpha bit gives 255 or 0.
    case kTexFormatImageRGB565:
    {
        const uint32_t v = Load16(p);
        c = ColorRGBA32(Expand5((v >> 10) & 31), Expand5((v >> 5) & 31), Expand5(v & 31), (v & 0x8000u) ? 255 : 0);
        return true;
    }
    // Leaves c untouched, which the callers rely on when they fall through to another reader or
    // keep a default colour.
    default:
        return false;
    }
}

// Reads a texel as floats. Formats with float or packed channels are converted directly, without a
// detour through 8 bits; the others come from ReadBytes and are scaled. Returns false, with c
// unchanged, if neither knows the format. The macros below pass a constant format, so after
// inlining the switch can shrink to one case.
inline bool ReadFloats(const uint8_t* p, TextureFormat f, ColorRGBA& c)
{
    switch (f)
    {
    case kTexFormatARGB4444:
    {
        const uint32_t v = Load16(p);
        c = Nibbles((v >> 8) & 15, (v >> 4) & 15, v & 15, v >> 12);
        return true;
    }
    case kTexFormatRGBA4444:
    {
        const uint32_t v = Load16(p);
        c = Nibbles(v >> 12, (v >> 8) & 15, (v >> 4) & 15, v & 15);
        return true;
    }
    // Alpha is stored first, so the colour starts at channel 1.
    case kTexFormatARGBFloat:
        c = ColorRGBA(LoadFloat(p, 1), LoadFloat(p, 2), LoadFloat(p, 3), LoadFloat(p, 0));
        return true;
    // Divides by the largest field value instead of expanding to a byte, which would add rounding:
    // 16 gives 16/31, about 0.5161, while the byte path gives 132/255, about 0.5176.
    case kTexFormatRGB565:
    {
        const uint32_t v = Load16(p);
        c = ColorRGBA(static_cast<float>(v >> 11) / 31.0f, static_cast<float>((v >> 5) & 63) / 63.0f,
                      static_cast<float>(v & 31) / 31.0f, 1.0f);
        return true;
    }
    // Channels a format does not store read as 1, here green, blue and alpha.
    case kTexFormatRHalf:
        c = ColorRGBA(LoadHalf(p, 0), 1.0f, 1.0f, 1.0f);
        return true;
    case kTexFormatRGHalf:
        c = ColorRGBA(LoadHalf(p, 0), LoadHalf(p, 1), 1.0f, 1.0f);
        return true;
    case kTexFormatRGBAHalf:
        c = ColorRGBA(LoadHalf(p, 0), LoadHalf(p, 1), LoadHalf(p, 2), LoadHalf(p, 3));
        return true;
    case kTexFormatRFloat:
        c = ColorRGBA(LoadFloat(p, 0), 1.0f, 1.0f, 1.0f);
        return true;
    case kTexFormatRGFloat:
        c = ColorRGBA(LoadFloat(p, 0), LoadFloat(p, 1), 1.0f, 1.0f);
        return true;
    case kTexFormatRGBAFloat:
        c = ColorRGBA(LoadFloat(p, 0), LoadFloat(p, 1), LoadFloat(p, 2), LoadFloat(p, 3));
        return true;
    case kTexFormatRGB9e5Float:
        c = DecodeRGB9E5ToFloat(Load32(p));
        return true;
    case kTexFormatRGBFloat:
        c = ColorRGBA(LoadFloat(p, 0), LoadFloat(p, 1), LoadFloat(p, 2), 1.0f);
        return true;
    case kTexFormatImageRGB565:
    {
        const uint32_t v = Load16(p);
        c = ColorRGBA(static_cast<float>((v >> 10) & 31) / 31.0f, static_cast<float>((v >> 5) & 31) / 31.0f,
                      static_cast<float>(v & 31) / 31.0f, (v & 0x8000u) ? 1.0f : 0.0f);
        return true;
    }
    default:
    {
        ColorRGBA32 bytes;
        // ReadBytes never calls back into this function, so the two readers cannot recurse.
        if (!ReadBytes(p, f, bytes))
            return false;
        c = Scaled(bytes);
        return true;
    }
    }
}

// Reads a texel as bytes. ReadBytes goes first, so byte and packed formats keep their exact
// integer expansion; only the formats it refuses pass through floats and are converted at the end.
inline bool ReadColor32(const uint8_t* p, TextureFormat f, ColorRGBA32& c)
{
    if (ReadBytes(p, f, c))
        return true;
    ColorRGBA floats;
    if (!ReadFloats(p, f, floats))
        return false;
    c = ColorRGBA32::FromFloatColor(floats);
    return true;
}

// The weights add up to 1, so the result stays in the range of the inputs. It is used both with
// 0..255 values and with 0..1 values.
float Luminance(float r, float g, float b)
{
    return r * 0.299f + g * 0.587f + b * 0.114f;
}

// Stores a byte colour, dropping the channels the format lacks. Bits that do not fit are cut off,
// whereas WriteFloats rounds, so the two can differ by a step for the same colour. False means the
// format has no case here and nothing was written.
bool WriteColor32(uint8_t* p, TextureFormat f, ColorRGBA32 c)
{
    const uint32_t r = c.GetR(), g = c.GetG(), b = c.GetB(), a = c.GetA();
    switch (f)
    {
    case kTexFormatAlpha8:
        p[0] = static_cast<uint8_t>(a);
        return true;
    case kTexFormatARGB4444:
        // Keeps the top four bits of each channel: 0x9F is stored as 9, and reads back as 153.
        Store16(p, (a >> 4) << 12 | (r >> 4) << 8 | (g >> 4) << 4 | (b >> 4));
        return true;
    case kTexFormatRGB24:
        p[0] = static_cast<uint8_t>(r), p[1] = static_cast<uint8_t>(g), p[2] = static_cast<uint8_t>(b);
        return true;
    case kTexFormatRGBA32:
        // Stores the packed word as it is, so its bytes have to lie in memory as R, G, B, A, the
        // order ReadBytes expects.
        Store32(p, c.rgba);
        return true;
    case kTexFormatARGB32:
        p[0] = static_cast<uint8_t>(a), p[1] = static_cast<uint8_t>(r), p[2] = static_cast<uint8_t>(g),
        p[3] = static_cast<uint8_t>(b);
        return true;
    case kTexFormatRGB565:
        Store16(p, (r >> 3) << 11 | (g >> 2) << 5 | (b >> 3));
        return true;
    case kTexFormatBGR24:
        p[0] = static_cast<uint8_t>(b), p[1] = static_cast<uint8_t>(g), p[2] = static_cast<uint8_t>(r);
        return true;
    case kTexFormatRGBA4444:
        Store16(p, (r >> 4) << 12 | (g >> 4) << 8 | (b >> 4) << 4 | (a >> 4));
        return true;
    case kTexFormatBGRA32:
        p[0] = static_cast<uint8_t>(b), p[1] = static_cast<uint8_t>(g), p[2] = static_cast<uint8_t>(r),
        p[3] = static_cast<uint8_t>(a);
        return true;
    case kTexFormatRHalf:
        // Float formats receive 0..1 values, not 0..255.
        StoreHalf(p, 0, r * kInv255);
        return true;
    case kTexFormatRGHalf:
        StoreHalf(p, 0, r * kInv255), StoreHalf(p, 1, g * kInv255);
        return true;
    case kTexFormatRGBAHalf:
        StoreHalf(p, 0, r * kInv255), StoreHalf(p, 1, g * kInv255), StoreHalf(p, 2, b * kInv255),
            StoreHalf(p, 3, a * kInv255);
        return true;
    case kTexFormatRFloat:
        StoreFloat(p, 0, r * kInv255);
        return true;
    case kTexFormatRGFloat:
        StoreFloat(p, 0, r * kInv255), StoreFloat(p, 1, g * kInv255);
        return true;
    case kTexFormatRGBAFloat:
        StoreFloat(p, 0, r * kInv255), StoreFloat(p, 1, g * kInv255), StoreFloat(p, 2, b * kInv255),
            StoreFloat(p, 3, a * kInv255);
        return true;
    case kTexFormatRGBFloat:
        StoreFloat(p, 0, r * kInv255), StoreFloat(p, 1, g * kInv255), StoreFloat(p, 2, b * kInv255);
        return true;
    case kTexFormatImageRGBA32:
        p[0] = static_cast<uint8_t>(a), p[1] = static_cast<uint8_t>(b), p[2] = static_cast<uint8_t>(g),
        p[3] = static_cast<uint8_t>(r);
        return true;
    case kTexFormatImageAlpha8:
        // Truncated, not rounded: pure red gives 76.245 and is stored as 76.
        p[0] = static_cast<uint8_t>(Luminance(static_cast<float>(r), static_cast<float>(g), static_cast<float>(b)));
        return true;
    case kTexFormatImageRGB565:
        // The alpha bit is the top bit of the byte, so values from 128 up count as opaque.
        Store16(p, (a >> 7) << 15 | (r >> 3) << 10 | (g >> 3) << 5 | (b >> 3));
        return true;
    default:
        return false;
    }
}

// Stores a float colour. Integer formats are clamped to 0..1 and rounded by Quantize; half and
// float formats take the value without that clamp, so values above 1 or below 0 survive. Returns
// false without writing if the format has no case.
inline bool WriteFloats(uint8_t* p, TextureFormat f, const ColorRGBA& c)
{
    switch (f)
    {
    case kTexFormatAlpha8:
        p[0] = static_cast<uint8_t>(Quantize(c.a, 255));
        return true;
    case kTexFormatARGB4444:
        Store16(p, Quantize(c.a, 15) << 12 | Quantize(c.r, 15) << 8 | Quantize(c.g, 15) << 4 | Quantize(c.b, 15));
        return true;
    case kTexFormatRGBA4444:
        Store16(p, Quantize(c.r, 15) << 12 | Quantize(c.g, 15) << 8 | Quantize(c.b, 15) << 4 | Quantize(c.a, 15));
        return true;
    case kTexFormatRGB24:
    case kTexFormatRGBA32:
    case kTexFormatARGB32:
    case kTexFormatBGR24:
    case kTexFormatBGRA32:
    case kTexFormatImageRGBA32:
        // The channels are already rounded to bytes here; WriteColor32 only puts them into the
        // byte order of the format.
        return WriteColor32(
            p, f,
            ColorRGBA32(static_cast<uint8_t>(Quantize(c.r, 255)), static_cast<uint8_t>(Quantize(c.g, 255)),
                        static_cast<uint8_t>(Quantize(c.b, 255)), static_cast<uint8_t>(Quantize(c.a, 255))));
    case kTexFormatARGBFloat:
        StoreFloat(p, 0, c.a), StoreFloat(p, 1, c.r), StoreFloat(p, 2, c.g), StoreFloat(p, 3, c.b);
        return true;
    case kTexFormatRGB565:
        Store16(p, Quantize(c.r, 31) << 11 | Quantize(c.g, 63) << 5 | Quantize(c.b, 31));
        return true;
    case kTexFormatRHalf:
        StoreHalf(p, 0, c.r);
        return true;
    case kTexFormatRGHalf:
        StoreHalf(p, 0, c.r), StoreHalf(p, 1, c.g);
        return true;
    case kTexFormatRGBAHalf:
        StoreHalf(p, 0, c.r), StoreHalf(p, 1, c.g), StoreHalf(p, 2, c.b), StoreHalf(p, 3, c.a);
        return true;
    case kTexFormatRFloat:
        StoreFloat(p, 0, c.r);
        return true;
    case kTexFormatRGFloat:
        StoreFloat(p, 0, c.r), StoreFloat(p, 1, c.g);
        return true;
    case kTexFormatRGBAFloat:
        StoreFloat(p, 0, c.r), StoreFloat(p, 1, c.g), StoreFloat(p, 2, c.b), StoreFloat(p, 3, c.a);
        return true;
    case kTexFormatRGB9e5Float:
        // The three colours share one exponent, and alpha is dropped.
        Store32(p, PackRGB9E5(c.r, c.g, c.b));
        return true;
    case kTexFormatRGBFloat:
        StoreFloat(p, 0, c.r), StoreFloat(p, 1, c.g), StoreFloat(p, 2, c.b);
        return true;
    case kTexFormatImageAlpha8:
        // The weighting is done on the floats and rounded once at the end.
        p[0] = static_cast<uint8_t>(Quantize(Luminance(c.r, c.g, c.b), 255));
        return true;
    case kTexFormatImageRGB565:
    {
        // Rounds alpha to a single bit: 0.5 gives 1, 0.49 gives 0. Negative values and NaN fail
        // the comparison and give 0, as in Quantize.
        const uint32_t alpha = c.a >= 0.0f ? static_cast<uint32_t>((c.a < 1.0f ? c.a : 1.0f) + 0.5f) : 0u;
        Store16(p, alpha << 15 | Quantize(c.r, 31) << 10 | Quantize(c.g, 31) << 5 | Quantize(c.b, 31));
        return true;
    }
    default:
        return false;
    }
}

// Returns 0 for a format without a positive size per pixel, so a negative answer never turns into
// a huge size_t.
size_t TexelBytes(TextureFormat format)
{
    const int bytes = BytesPerPixelForFormat(format);
    return bytes > 0 ? static_cast<size_t>(bytes) : 0;
}

// Address of a texel in an image whose rows follow each other without padding. The factors are
// widened before multiplying, so offsets in large images do not overflow an int. With a width of 4
// and 3 bytes per texel, (1, 2) lies at 2 * 4 * 3 + 1 * 3 = 27.
const uint8_t* TexelAt(const void* data, int width, TextureFormat format, int x, int y)
{
    const size_t bytes = TexelBytes(format);
    return static_cast<const uint8_t*>(data) + static_cast<size_t>(y) * static_cast<size_t>(width) * bytes +
           static_cast<size_t>(x) * bytes;
}

// A rectangle in one tight loop per format: the format is a constant inside each loop.
template <typename Color, typename Read>
void ReadRectangle(const void* data, int width, TextureFormat format, int x, int y, int w, int h, Color* out, Read read)
{
    const size_t bytes = TexelBytes(format);
    for (int j = 0; j < h; ++j)
    {
        // The source advances by the full image width per row, the output only by w: the result is
        // packed without gaps.
        const uint8_t* texel = TexelAt(data, width, format, x, y + j);
        Color* row = out + static_cast<size_t>(j) * static_cast<size_t>(w);
        for (int i = 0; i < w; ++i, texel += bytes)
            read(texel, row[i]);
    }
}

// The formats a rectangle read takes texel by texel; the rest are block-compressed or refused.
#define VIREL_READ_CASES(Reader)                                                                                       \
    VIREL_READ_CASE(kTexFormatAlpha8, Reader)                                                                          \
    VIREL_READ_CASE(kTexFormatRGB24, Reader)                                                                           \
    VIREL_READ_CASE(kTexFormatRGBA32, Reader)                                                                          \
    VIREL_READ_CASE(kTexFormatARGB32, Reader)                                                                          \
    VIREL_READ_CASE(kTexFormatRGB565, Reader)                                                                          \
    VIREL_READ_CASE(kTexFormatBGRA32, Reader)                                                                          \
    VIREL_READ_CASE(kTexFormatRGBAHalf, Reader)                                                                        \
    VIREL_READ_CASE(kTexFormatRGBAFloat, Reader)                                                                       \
    VIREL_READ_CASE(kTexFormatRGB9e5Float, Reader)
// Passes the case's constant, not the variable, on to the reader. The generic lambda lets one
// macro serve both colour types. It uses data, width, format, x, y, w, h and out by name, so the
// parameters of both functions below have to keep these names.
#define VIREL_READ_CASE(code, Reader)                                                                                  \
    case code:                                                                                                         \
        ReadRectangle(data, width, format, x, y, w, h, out, [](const uint8_t* p, auto& c) { Reader(p, code, c); });    \
        return true;

// One of two overloads chosen by the colour type, which lets GetImagePixelsOf stay a single
// template. Both expand the same case list, so a format added there becomes readable in both.
// False means the format is not listed and nothing was written.
bool ReadRectangleOf(const void* data, int width, TextureFormat format, int x, int y, int w, int h, ColorRGBA* out)
{
    switch (format)
    {
        VIREL_READ_CASES(ReadFloats)
    default:
        return false;
    }
}

bool ReadRectangleOf(const void* data, int width, TextureFormat format, int x, int y, int w, int h, ColorRGBA32* out)
{
    switch (format)
    {
        VIREL_READ_CASES(ReadColor32)
    default:
        return false;
    }
}
#undef VIREL_READ_CASE
#undef VIREL_READ_CASES

// The bounds checks of a rectangle read: the last failing check names the problem.
bool CheckReadRectangle(int width, int height, int x, int y, int w, int h)
{
    // An empty rectangle is an error, not a read of nothing.
    if (w <= 0 || h <= 0)
    {
        ErrorString(kSizeMessage);
        return false;
    }
    char message[255];
    // An empty message means that no check has failed so far.
    message[0] = '\0';
    if (x < 0)
        std::snprintf(message, sizeof(message), "Texture rectangle is out of bounds (%d < 0)", x);
    if (y < 0)
        std::snprintf(message, sizeof(message), "Texture rectangle is out of bounds (%d < 0)", y);
    // Added in 64 bits, since x + w may exceed the range of int for a far-off x and would then
    // appear to fit.
    if (static_cast<int64_t>(x) + w > width)
        std::snprintf(message, sizeof(message), "Texture rectangle is out of bounds (%d + %d > %d)", x, w, width);
    if (static_cast<int64_t>(y) + h > height)
        std::snprintf(message, sizeof(message), "Texture rectangle is out of bounds (%d + %d > %d)", y, h, height);
    if (message[0] != '\0')
    {
        ErrorString(message);
        return false;
    }
    return true;
}

// Reads a rectangle of compressed texels, or logs why it cannot.
template <typename Color, typename Convert>
bool ReadCompressedRectangle(const void* data, int width, int height, TextureFormat format, int x, int y, int w, int h,
                             Color* out, Convert convert)
{
    const bool whole = x == 0 && y == 0 && w == width && h == height;
    // A format that only decodes as a whole image is accepted just when the whole image was asked
    // for; a smaller rectangle would cost a full decode.
    if (!DecodesInPart(format) && !(IsPvrtc(format) && whole))
    {
        ErrorString("Cannot access pixel data of compressed texture formats which cannot be partially decompressed "
                    "(such as Crunch).");
        return false;
    }
    DecodedTextureRegion region;
    if (!DecompressTextureRegion(data, width, height, format, x, y, w, h, region))
        return false;
    // The decoded area starts at a block corner, which may lie before the rectangle. With 6-texel
    // blocks and x = 8 the area starts at 6, so the wanted column is 8 % 6 = 2.
    const size_t column = static_cast<size_t>(x % region.originModulus);
    const size_t row = static_cast<size_t>(y % region.originModulus);
    for (int j = 0; j < h; ++j)
    {
        // Rows are decodedWidth apart, not w, because the area was widened to whole blocks.
        const ColorRGBA32* decoded =
            region.pixels.data() + (row + static_cast<size_t>(j)) * static_cast<size_t>(region.decodedWidth) + column;
        for (int i = 0; i < w; ++i)
            out[static_cast<size_t>(j) * static_cast<size_t>(w) + i] = convert(decoded[i]);
    }
    return true;
}

// Wraps or clamps a coordinate into 0..size-1 (size is positive).
int AddressTexel(int value, int size, bool clamp)
{
    if (value >= 0 && value < size)
        return value;
    if (clamp)
        return value < 0 ? 0 : size - 1;
    // The remainder keeps the sign of the value, so negative results need the size added: for size
    // 4, -1 gives -1 and then 3, while 5 gives 1.
    value %= size;
    return value < 0 ? value + size : value;
}

// Runs before the coordinates are wrapped, because AddressTexel divides by the size and needs it
// positive.
bool CheckImage(const void* data, int width, int height)
{
    if (width <= 0 || height <= 0)
    {
        ErrorString(kSizeMessage);
        return false;
    }
    if (data == nullptr)
    {
        ErrorString(kNoDataMessage);
        return false;
    }
    return true;
}

// A sample coordinate as a texel index and the fraction past it; values far outside any image
// (and NaN) are pulled in so that the index stays an int.
int FloorSample(float value, float* fraction)
{
    // Well below the largest int, about 2.147e9, so the conversion is defined and the bilinear
    // sample can still add 1 to the index.
    const float limit = 1.0e9f;
    // The negated comparison also catches NaN, which becomes 0; anything else arriving here is
    // pulled up to the lower limit.
    if (!(value > -limit))
        value = value != value ? 0.0f : -limit;
    else if (value > limit)
        value = limit;
    // Rounds down, also below zero: -0.25 gives index -1 and fraction 0.75. A plain cast would
    // give index 0 and a negative fraction.
    const float floored = std::floor(value);
    *fraction = value - floored;
    return static_cast<int>(floored);
}
} // namespace

void EncodePixelFromColor32(void* texel, ColorRGBA32 color, TextureFormat format)
{
    // A null texel and an unsupported format are reported with the same message; in both cases
    // nothing is written.
    if (texel == nullptr || !WriteColor32(static_cast<uint8_t*>(texel), format, color))
        ErrorString(kWriteFormatMessage);
}

void EncodePixelFromColorF(void* texel, const ColorRGBA& color, TextureFormat format)
{
    if (texel == nullptr || !WriteFloats(static_cast<uint8_t*>(texel), format, color))
        ErrorString(kWriteFormatMessage);
}

void DecodePixelToColor32(const void* texel, TextureFormat format, ColorRGBA32& color)
{
    if (texel == nullptr || !ReadColor32(static_cast<const uint8_t*>(texel), format, color))
        ErrorString(kReadFormatMessage);
}

void DecodePixelToColorF(const void* texel, TextureFormat format, ColorRGBA& color)
{
    // On failure the caller's colour stays as it was. GetImagePixel depends on this to return its
    // default colour.
    if (texel == nullptr || !ReadFloats(static_cast<const uint8_t*>(texel), format, color))
        ErrorString(kReadFormatMessage);
}

ColorRGBA32 DecodeRGB9E5ToColor32(uint32_t texel)
{
    return ColorRGBA32::FromFloatColor(DecodeRGB9E5ToFloat(texel));
}

// Decodes an area that contains the rectangle into region.pixels as RGBA32. For formats decoded
// block by block the area is the rectangle grown to block borders; region.originModulus and
// region.decodedWidth tell the caller how to find the rectangle in it. Returns false after logging
// if the checks, the format or the allocation fail.
bool DecompressTextureRegion(const void* data, int width, int height, TextureFormat format, int x, int y,
                             int regionWidth, int regionHeight, DecodedTextureRegion& region)
{
    if (!CheckImage(data, width, height) || !CheckReadRectangle(width, height, x, y, regionWidth, regionHeight))
        return false;
    if (IsPvrtc(format))
    {
        // The pixels need no initial value, since the decoder fills the whole image.
        if (!region.pixels.resize_uninitialized(static_cast<size_t>(width) * static_cast<size_t>(height)))
        {
            ErrorString("Not enough memory to decompress the texture region");
            return false;
        }
        DecodeCompressedImage(format, kTexFormatRGBA32, width, height, data, width, height, region.pixels.data());
        region.originModulus = width;
        region.decodedWidth = width;
        return true;
    }
    if (!DecodesInPart(format))
    {
        ErrorString("Cannot access pixel data of compressed texture formats which cannot be partially decompressed "
                    "(such as Crunch).");
        return false;
    }
    const int side = BlockSide(format);
    // Rounds the corner down and the size up to whole blocks. With a side of 6, x = 8 and
    // regionWidth = 5: x0 = 6 and areaWidth = (2 + 5 + 5) / 6 * 6 = 12, which covers columns 6 to
    // 17 and so the wanted 8 to 12.
    const int x0 = x - x % side;
    const int y0 = y - y % side;
    const int areaWidth = (x - x0 + regionWidth + side - 1) / side * side;
    const int areaHeight = (y - y0 + regionHeight + side - 1) / side * side;
    if (!region.pixels.resize_uninitialized(static_cast<size_t>(areaWidth) * static_cast<size_t>(areaHeight)))
    {
        ErrorString("Not enough memory to decompress the texture region");
        return false;
    }
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    // The size of a strip one block high and x0 texels wide, which equals the byte offset of the
    // first wanted block within its row of blocks.
    const size_t strip = ComputeTextureLevelSize(x0, side, format);
    // Goes one row of blocks at a time, because the rows of the area are not contiguous in the
    // source: blocks left and right of it lie between them.
    for (int top = 0; top < areaHeight; top += side)
    {
        // The size of the image cut off at height y0 + top is the offset of this row of blocks;
        // the strip then skips to the first wanted column.
        const uint8_t* blocks = bytes + ComputeTextureLevelSize(width, y0 + top, format) + strip;
        DecodeCompressedImage(format, kTexFormatRGBA32, areaWidth, side, blocks, areaWidth, side,
                              region.pixels.data() + static_cast<size_t>(top) * static_cast<size_t>(areaWidth));
    }
    // The area starts at a multiple of the block side, so x % side and y % side lead to the corner
    // of the rectangle.
    region.originModulus = side;
    region.decodedWidth = areaWidth;
    return true;
}

namespace
{
template <typename Color>
bool GetImagePixelsOf(const void* data, int width, int height, TextureFormat format, int x, int y, int blockWidth,
                      int blockHeight, Color* colors)
{
    // The rectangle is checked first, so for an image without a size the rectangle error is the
    // one that gets logged.
    if (!CheckReadRectangle(width, height, x, y, blockWidth, blockHeight) || !CheckImage(data, width, height))
        return false;
    if (colors == nullptr)
    {
        ErrorString("No colours to read the texels into");
        return false;
    }
    // Compressed formats have no address per texel and must not reach the loops below. The lambda
    // converts the decoded byte colour to whichever colour type was asked for.
    if (IsBlockCompressed(format))
        return ReadCompressedRectangle(data, width, height, format, x, y, blockWidth, blockHeight, colors,
                                       [](ColorRGBA32 c) { return Color(c); });
    if (!ReadRectangleOf(data, width, format, x, y, blockWidth, blockHeight, colors))
    {
        ErrorString(kReadFormatMessage);
        return false;
    }
    return true;
}
} // namespace

// The colours are written row by row, blockWidth to a row, starting with the texel at (x, y).
// Returns false after logging an error.
bool GetImagePixels(const void* data, int width, int height, TextureFormat format, int x, int y, int blockWidth,
                    int blockHeight, ColorRGBA* colors)
{
    return GetImagePixelsOf(data, width, height, format, x, y, blockWidth, blockHeight, colors);
}

bool GetImagePixels32(const void* data, int width, int height, TextureFormat format, int x, int y, int blockWidth,
                      int blockHeight, ColorRGBA32* colors)
{
    return GetImagePixelsOf(data, width, height, format, x, y, blockWidth, blockHeight, colors);
}

// Writes a rectangle from colours packed blockWidth to a row. Every check comes before the first
// store, so a refused call leaves the image as it was.
bool SetImagePixels(void* data, int width, int height, TextureFormat format, int x, int y, int blockWidth,
                    int blockHeight, int colorCount, const ColorRGBA* colors)
{
    if (IsBlockCompressed(format))
    {
        ErrorString(kWriteFormatMessage);
        return false;
    }
    if (blockWidth <= 0 || blockHeight <= 0)
    {
        ErrorString(kSizeMessage);
        return false;
    }
    // Multiplied in 64 bits: 65536 * 65536 would overflow an int and could let a short array pass.
    if (colors == nullptr || static_cast<int64_t>(colorCount) < static_cast<int64_t>(blockWidth) * blockHeight)
    {
        ErrorString("Array size must be at least width*height");
        return false;
    }
    if (x < 0 || y < 0 || static_cast<int64_t>(x) + blockWidth > width ||
        static_cast<int64_t>(y) + blockHeight > height)
    {
        ErrorString("Texture rectangle is out of bounds");
        return false;
    }
    if (data == nullptr)
    {
        ErrorString(kNoDataMessage);
        return false;
    }
    // Narrower than what WriteFloats can store: kTexFormatBGRA32, for example, is refused here but
    // accepted by EncodePixelFromColorF. Each format listed has a case in WriteFloats, which is
    // why the loop below can ignore its result; keep that true when adding one.
    switch (format)
    {
    case kTexFormatAlpha8:
    case kTexFormatRGB24:
    case kTexFormatRGBA32:
    case kTexFormatARGB32:
    case kTexFormatRGB565:
    case kTexFormatRHalf:
    case kTexFormatRGHalf:
    case kTexFormatRGBAHalf:
    case kTexFormatRFloat:
    case kTexFormatRGFloat:
    case kTexFormatRGBAFloat:
    case kTexFormatRGB9e5Float:
        break;
    default:
        ErrorString(kWriteFormatMessage);
        return false;
    }
    const size_t bytes = TexelBytes(format);
    for (int j = 0; j < blockHeight; ++j)
    {
        // TexelAt returns a const pointer for the readers' sake; the cast only undoes that, since
        // data came in writable.
        uint8_t* texel = const_cast<uint8_t*>(TexelAt(data, width, format, x, y + j));
        const ColorRGBA* row = colors + static_cast<size_t>(j) * static_cast<size_t>(blockWidth);
        for (int i = 0; i < blockWidth; ++i, texel += bytes)
            WriteFloats(texel, format, row[i]);
    }
    return true;
}

// Reads one texel as floats. Unlike in the rectangle functions, coordinates outside the image are
// allowed and are clamped or wrapped for each axis separately.
ColorRGBA GetImagePixel(const void* data, int width, int height, TextureFormat format, bool clampU, bool clampV, int x,
                        int y)
{
    if (!CheckImage(data, width, height))
        return kFailedColor;
    // Done before decoding, so the bounds check in DecompressTextureRegion sees coordinates inside
    // the image.
    x = AddressTexel(x, width, clampU);
    y = AddressTexel(y, height, clampV);
    if (DecodesInPart(format))
    {
        DecodedTextureRegion region;
        // Decodes a whole block for a single texel, so reading many neighbours is cheaper through
        // GetImagePixels.
        if (!DecompressTextureRegion(data, width, height, format, x, y, 1, 1, region))
            return kFailedColor;
        const int m = region.originModulus;
        return ColorRGBA(region.pixels[static_cast<size_t>(y % m) * region.decodedWidth + x % m]);
    }
    ColorRGBA color = kFailedColor;
    // Block formats that cannot be decoded in part, PVRTC among them, are refused here, as TexelAt
    // has no meaning for them.
    if (IsBlockCompressed(format))
    {
        ErrorString(kReadFormatMessage);
        return color;
    }
    DecodePixelToColorF(TexelAt(data, width, format, x, y), format, color);
    return color;
}

ColorRGBA GetImagePixelBilinear(const void* data, int width, int height, TextureFormat format, bool clampU, bool clampV,
                                float u, float v)
{
    if (!CheckImage(data, width, height))
        return kFailedColor;
    float tx = 0.0f, ty = 0.0f;
    // No half-texel shift is applied: u = 0 falls exactly on texel 0. With a width of 4, u = 0.375
    // gives 1.5, so x = 1 and tx = 0.5, halfway between texels 1 and 2.
    const int x = FloorSample(u * static_cast<float>(width), &tx);
    const int y = FloorSample(v * static_cast<float>(height), &ty);
    ColorRGBA c[4]; // (x, y), (x + 1, y), (x, y + 1), (x + 1, y + 1)
    if (DecodesInPart(format))
    {
        // When all four texels lie in the image, one 2 by 2 read fetches them together, and its
        // row order matches that of c. At an edge the neighbours may wrap to the far side, which a
        // single rectangle cannot cover.
        const bool inside = x >= 0 && y >= 0 && x + 1 < width && y + 1 < height;
        if (inside)
        {
            if (!GetImagePixels(data, width, height, format, x, y, 2, 2, c))
                return kFailedColor;
        }
        else
        {
            // Bit 0 of k steps in x and bit 1 in y. Each texel is addressed and decoded on its
            // own.
            for (int k = 0; k < 4; ++k)
                c[k] = GetImagePixel(data, width, height, format, clampU, clampV, x + (k & 1), y + (k >> 1));
        }
    }
    else if (IsBlockCompressed(format))
    {
        ErrorString(kReadFormatMessage);
        return kFailedColor;
    }
    else
    {
        for (int k = 0; k < 4; ++k)
        {
            // The neighbour is wrapped or clamped after the step: at x = 3 in a width of 4 the
            // next column is 0 when wrapping and 3 when clamping.
            const int cx = AddressTexel(x + (k & 1), width, clampU);
            const int cy = AddressTexel(y + (k >> 1), height, clampV);
            // Calls ReadFloats directly, so an unsupported format is reported once and ends the
            // sample, not once for each of the four texels.
            if (!ReadFloats(TexelAt(data, width, format, cx, cy), format, c[k]))
            {
                ErrorString(kReadFormatMessage);
                return kFailedColor;
            }
        }
    }
    const float sx = 1.0f - tx, sy = 1.0f - ty;
    // Blends along x in both rows, then between the rows. The four weights add up to 1; with tx =
    // 0.25 and ty = 0 the result is 0.75 * c[0] + 0.25 * c[1].
    return (c[0] * sx + c[1] * tx) * sy + (c[2] * sx + c[3] * tx) * ty;
}
