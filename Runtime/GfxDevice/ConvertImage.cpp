/*
 * Converts slices of texture data from one graphics format to another. GetLayout turns each format
 * into a small description, and a source of compressed blocks is first decoded, one slice at a
 * time, into RGBA8 or float rows. Rows then take one of three ways: the pixel engine when it
 * handles both formats, a plain copy when the formats are equal, or else texel by texel through
 * four doubles with DecodeTexel and EncodeTexel. The texel path applies no sRGB curve, so encoded
 * values pass through as they are.
 */
#include "Runtime/GfxDevice/ConvertImage.h"

#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Core/Containers/String.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/GfxDevice/PixelBlit.h"
#include "Runtime/GfxDevice/TextureDecompression.h"

#include <cmath>
#include <cstring>

namespace
{
// Decides how a stored number maps to the double that travels between formats: normalized kinds
// scale to 0..1 or -1..1, integer kinds keep their value, and floats are widened.
enum ChannelKind
{
    kKindUNorm,
    kKindSNorm,
    kKindUInt,
    kKindSInt,
    kKindFloat,
};

// One bit field of a packed word: the channel it feeds (0 red to 3 alpha), the position of its
// lowest bit and its width.
struct Field
{
    uint8_t channel;
    uint8_t shift;
    uint8_t bits;
};

// What the texel functions need to know of a format. The type stays kNone until GetLayout has
// accepted the whole format, so a partly filled layout counts as unsupported.
struct Layout
{
    enum Type
    {
        kNone,
        kPlain,       // one to four components of one size, in memory order
        kPacked,      // fields of one 16- or 32-bit word
        kRGB9E5,      // shared exponent
        kR11G11B10F,  // packed unsigned floats
        kBlocks8,     // ETC, ETC2, PVRTC and ASTC blocks, decoded into RGBA8
        kBlocksFloat, // EAC R11 and RG11 blocks, decoded into floats
    } type = kNone;
    ChannelKind kind = kKindUNorm;
    // componentBytes, components and channelOf serve kPlain only; fields and fieldCount serve
    // kPacked only.
    uint32_t componentBytes = 0;
    uint32_t components = 0;
    uint8_t channelOf[4] = {0, 0, 0, 0};
    Field fields[4] = {};
    uint32_t fieldCount = 0;
    // For block layouts this is the size of a block, not of a texel, until ConvertImage swaps in
    // the layout of the decoded rows.
    uint32_t texelBytes = 0;
};

// Takes at most four fields, the size of the array. The word must be 2 or 4 bytes, the sizes
// LoadWord and StoreWord tell apart.
void SetPacked(Layout& layout, ChannelKind kind, uint32_t bytes, std::initializer_list<Field> fields)
{
    layout.type = Layout::kPacked;
    layout.kind = kind;
    layout.texelBytes = bytes;
    layout.fieldCount = 0;
    for (const Field& field : fields)
        layout.fields[layout.fieldCount++] = field;
}

// Classifies by elimination: block formats by enum range, then packed formats by name, then plain
// ones worked out from the flags of the description row. An early return before type is set means
// the format cannot be converted.
Layout GetLayout(GfxFormat format)
{
    Layout layout;
    if (!IsValidGfxFormat(format) || format == kGfxFormatNone)
        return layout;
    const GfxFormatDesc& row = GetGfxFormatDesc(format);
    layout.texelBytes = row.blockSize;
    // These ranges depend on the order of the GfxFormat enumerators. They have to be tested before
    // the filter below, which turns away every format whose blocks are not one texel wide.
    if ((format >= kGfxFormatRGBA_ASTC4X4_SRGB && format <= kGfxFormatRGBA_ASTC12X12_UNorm) ||
        (format >= kGfxFormatRGB_PVRTC_2Bpp_SRGB && format <= kGfxFormatRGBA_PVRTC_4Bpp_UNorm) ||
        (format >= kGfxFormatRGB_ETC_UNorm && format <= kGfxFormatRGBA_ETC2_UNorm))
    {
        layout.type = Layout::kBlocks8;
        return layout;
    }
    if (format >= kGfxFormatR_EAC_UNorm && format <= kGfxFormatRG_EAC_SNorm)
    {
        layout.type = Layout::kBlocksFloat;
        return layout;
    }
    // Depth, stencil and the compressed formats not caught above leave with kNone.
    const uint32_t excluded = kGfxFormatFlagCompressed | kGfxFormatFlagDepth | kGfxFormatFlagStencil;
    if ((row.flags & excluded) != 0 || row.blockWidth != 1)
        return layout;
    enum : uint8_t
    {
        R = 0,
        G = 1,
        B = 2,
        A = 3
    };
    switch (format)
    {
    // Each field is channel, shift, width: red sits in bits 11 to 15, green in 5 to 10, blue in 0
    // to 4, so 0xF800 is full red.
    case kGfxFormatR5G6B5_UNorm:
        SetPacked(layout, kKindUNorm, 2, {{R, 11, 5}, {G, 5, 6}, {B, 0, 5}});
        return layout;
    case kGfxFormatB5G6R5_UNorm:
        SetPacked(layout, kKindUNorm, 2, {{B, 11, 5}, {G, 5, 6}, {R, 0, 5}});
        return layout;
    case kGfxFormatRGB5A1_UNorm:
        SetPacked(layout, kKindUNorm, 2, {{R, 11, 5}, {G, 6, 5}, {B, 1, 5}, {A, 0, 1}});
        return layout;
    case kGfxFormatBGR5A1_UNorm:
        SetPacked(layout, kKindUNorm, 2, {{B, 11, 5}, {G, 6, 5}, {R, 1, 5}, {A, 0, 1}});
        return layout;
    case kGfxFormatRGBA4_UNorm:
    case kGfxFormatDefaultColor:
    case kGfxFormatDefaultHDRColor:
        SetPacked(layout, kKindUNorm, 2, {{R, 12, 4}, {G, 8, 4}, {B, 4, 4}, {A, 0, 4}});
        return layout;
    case kGfxFormatBGRA4_UNorm:
        SetPacked(layout, kKindUNorm, 2, {{B, 12, 4}, {G, 8, 4}, {R, 4, 4}, {A, 0, 4}});
        return layout;
    case kGfxFormatRGB10A2_UNorm:
    case kGfxFormatRGB10A2_UInt:
    case kGfxFormatRGB10A2_SInt:
        // Alpha follows the same kind as the colours, so in the signed variant its two bits span
        // -2 to 1.
        SetPacked(layout,
                  format == kGfxFormatRGB10A2_UNorm  ? kKindUNorm
                  : format == kGfxFormatRGB10A2_UInt ? kKindUInt
                                                     : kKindSInt,
                  4, {{R, 0, 10}, {G, 10, 10}, {B, 20, 10}, {A, 30, 2}});
        return layout;
    case kGfxFormatBGR10A2_UNorm:
    case kGfxFormatBGR10A2_UInt:
        SetPacked(layout, format == kGfxFormatBGR10A2_UNorm ? kKindUNorm : kKindUInt, 4,
                  {{B, 0, 10}, {G, 10, 10}, {R, 20, 10}, {A, 30, 2}});
        return layout;
    case kGfxFormatRGB9E5_UFloat:
        layout.type = Layout::kRGB9E5;
        return layout;
    case kGfxFormatRG11B10_UFloat:
        layout.type = Layout::kR11G11B10F;
        return layout;
    default:
        break;
    }
    if ((row.flags & kGfxFormatFlagPacked) != 0)
        return layout; // the extended-range layouts
    const uint32_t components = row.colorComponents + row.alphaComponents;
    // The block must split evenly into one to four components; 12 bytes over three components
    // gives 4 bytes each.
    if (components == 0 || components > 4 || row.blockSize % components != 0)
        return layout;
    const bool isSigned = (row.flags & kGfxFormatFlagSigned) != 0;
    if ((row.flags & kGfxFormatFlagIEEEFloat) != 0)
        layout.kind = kKindFloat;
    else if ((row.flags & kGfxFormatFlagInteger) != 0)
        layout.kind = isSigned ? kKindSInt : kKindUInt;
    else if ((row.flags & kGfxFormatFlagNormalized) != 0)
        layout.kind = isSigned ? kKindSNorm : kKindUNorm;
    else
        return layout;
    layout.componentBytes = row.blockSize / components;
    // DecodeComponent reads any float that is not 2 bytes as a 4-byte one, so other sizes must not
    // get through.
    if (layout.kind == kKindFloat && layout.componentBytes != 2 && layout.componentBytes != 4)
        return layout;
    layout.components = components;
    // Maps the k-th stored component to its channel. A selection of 2, 1, 0, 3 means blue comes
    // first in memory; an alpha-only format puts its component in channel 3.
    for (uint32_t k = 0; k < components; ++k)
        layout.channelOf[k] = IsAlphaOnlyFormat(format) ? 3 : static_cast<uint8_t>(row.componentSelect[k]);
    // A selector above 3 names no channel and would index past the four-entry texel array, so the
    // format is given up with type still kNone.
    for (uint32_t k = 0; k < components; ++k)
    {
        if (layout.channelOf[k] > 3)
            return layout;
    }
    layout.type = Layout::kPlain;
    return layout;
}

// Computes the magnitude from the 5-bit exponent and 10-bit mantissa, then adds the sign. For
// 0x3C00 the exponent is 15 and the mantissa 0, giving 1024 * 2^-10 = 1.
float HalfToFloat(uint16_t half)
{
    const uint32_t sign = static_cast<uint32_t>(half & 0x8000u) << 16;
    const uint32_t exponent = (half >> 10) & 0x1Fu;
    const uint32_t mantissa = half & 0x3FFu;
    float value;
    // Subnormals have no implied leading bit and count in steps of 2^-24; a zero mantissa gives
    // zero.
    if (exponent == 0)
        value = std::ldexp(static_cast<float>(mantissa), -24);
    else if (exponent == 31)
        value = mantissa == 0 ? INFINITY : NAN;
    else
        value = std::ldexp(static_cast<float>(mantissa | 0x400u), static_cast<int>(exponent) - 25);
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof(bits));
    // The sign goes in as a bit rather than by negating, which also turns a zero magnitude into
    // negative zero for 0x8000.
    bits |= sign;
    std::memcpy(&value, &bits, sizeof(bits));
    return value;
}

// Rounds with nearbyint, so ties go to even in the default rounding mode. Overflow becomes
// infinity and NaN becomes a quiet NaN; both keep the sign.
uint16_t FloatToHalf(float value)
{
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof(bits));
    const uint16_t sign = static_cast<uint16_t>((bits >> 16) & 0x8000u);
    if (std::isnan(value))
        return static_cast<uint16_t>(sign | 0x7E00u);
    const float magnitude = std::fabs(value);
    // 65520 lies halfway between the largest half, 65504, and 65536, so from there on rounding
    // leads to infinity.
    if (magnitude >= 65520.0f)
        return static_cast<uint16_t>(sign | 0x7C00u);
    // If the scaled value rounds up to 1024 the result is 0x0400, which is the smallest normal
    // half, so this branch needs no carry handling.
    if (magnitude < std::ldexp(1.0f, -14))
    {
        // Subnormal halves: multiples of 2^-24, rounded to nearest even.
        const float scaled = std::nearbyint(magnitude * 16777216.0f);
        return static_cast<uint16_t>(sign | static_cast<uint16_t>(scaled));
    }
    int exponent = 0;
    const float fraction = std::frexp(magnitude, &exponent); // magnitude = fraction * 2^exponent, fraction in [0.5, 1)
    // Drops the implied leading one. For 1.5, frexp gives 0.75 and exponent 1, so the mantissa is
    // 512, the biased exponent 15 and the result 0x3E00.
    uint32_t mantissa = static_cast<uint32_t>(std::nearbyint((fraction * 2.0f - 1.0f) * 1024.0f));
    int biased = exponent - 1 + 15;
    // Rounding can fill the mantissa, as for 1.9999; the carry then moves into the exponent and
    // the value becomes 2.
    if (mantissa == 1024)
    {
        mantissa = 0;
        ++biased;
    }
    if (biased >= 31)
        return static_cast<uint16_t>(sign | 0x7C00u);
    return static_cast<uint16_t>(sign | (static_cast<uint32_t>(biased) << 10) | mantissa);
}

// Unsigned small floats of 5 exponent bits and 6 or 5 mantissa bits (the packed float format).
double SmallFloatToDouble(uint32_t bits, uint32_t mantissaBits)
{
    const uint32_t exponent = bits >> mantissaBits;
    const uint32_t mantissa = bits & ((1u << mantissaBits) - 1);
    // Zero and subnormals: with 6 mantissa bits the step is 2^-20.
    if (exponent == 0)
        return std::ldexp(static_cast<double>(mantissa), -14 - static_cast<int>(mantissaBits));
    if (exponent == 31)
        return mantissa == 0 ? INFINITY : NAN;
    // With 6 mantissa bits, 0x3C0 has exponent 15 and mantissa 0, which gives 64 * 2^-6 = 1.
    return std::ldexp(static_cast<double>(mantissa | (1u << mantissaBits)),
                      static_cast<int>(exponent) - 15 - static_cast<int>(mantissaBits));
}

// The format has no sign bit, so negative values become 0. Unlike FloatToHalf, values too large,
// infinity included, saturate to the largest finite value; NaN keeps a nonzero mantissa under
// exponent 31.
uint32_t DoubleToSmallFloat(double value, uint32_t mantissaBits)
{
    if (std::isnan(value))
        return (31u << mantissaBits) | 1u;
    if (value <= 0.0)
        return 0;
    const uint32_t maxMantissa = (1u << mantissaBits) - 1;
    // 127 * 2^9 = 65024 for 6 mantissa bits and 63 * 2^10 = 64512 for 5.
    const double largest =
        std::ldexp(static_cast<double>((1u << mantissaBits) | maxMantissa), 15 - static_cast<int>(mantissaBits));
    if (value >= largest)
        return (30u << mantissaBits) | maxMantissa;
    if (value < std::ldexp(1.0, -14))
        return static_cast<uint32_t>(std::nearbyint(std::ldexp(value, 14 + static_cast<int>(mantissaBits))));
    int exponent = 0;
    const double fraction = std::frexp(value, &exponent);
    uint32_t mantissa = static_cast<uint32_t>(std::nearbyint((fraction * 2.0 - 1.0) * (1u << mantissaBits)));
    int biased = exponent - 1 + 15;
    // The carry cannot produce exponent 31, which would mean infinity, because values from the
    // largest upwards have already returned.
    if (mantissa > maxMantissa)
    {
        mantissa = 0;
        ++biased;
    }
    return (static_cast<uint32_t>(biased) << mantissaBits) | mantissa;
}

// The three 9-bit mantissas have no implied leading one and share the top five bits as exponent.
// The bias is 15, and a further 9 is taken off because the mantissas count in 512ths.
void DecodeRGB9E5(uint32_t word, double* v)
{
    const int exponent = static_cast<int>(word >> 27) - 15 - 9;
    for (int i = 0; i < 3; ++i)
        v[i] = std::ldexp(static_cast<double>((word >> (9 * i)) & 0x1FFu), exponent);
}

// Picks the exponent from the brightest channel and scales all three by it. For (1, 0.5, 0) the
// exponent is 1 and the scale 1/256, so the mantissas are 256, 128 and 0 and the word is
// 0x80010100.
uint32_t EncodeRGB9E5(const double* v)
{
    const double largest = std::ldexp(511.0, 31 - 15 - 9);
    double c[3];
    double highest = 0.0;
    for (int i = 0; i < 3; ++i)
    {
        // NaN and negative values become 0; the upper limit is 511 * 2^7 = 65408.
        c[i] = std::isnan(v[i]) || v[i] < 0.0 ? 0.0 : v[i] > largest ? largest : v[i];
        highest = c[i] > highest ? c[i] : highest;
    }
    // ilogb plus one puts the highest channel between 0.5 and 1 times 2^exponent, which uses all
    // nine mantissa bits. Zero is kept away from ilogb, whose result for it is a special value.
    int exponent = highest > 0.0 ? std::ilogb(highest) + 1 : 0;
    // The biased exponent cannot go below 0, so very dark colours lose mantissa bits instead.
    exponent = exponent < -15 ? -15 : exponent;
    int biased = exponent + 15;
    double scale = std::ldexp(1.0, exponent - 9);
    // A mantissa of 512 does not fit in nine bits. With a highest value of 0.9999 it would occur,
    // so the exponent goes up by one and the mantissa becomes 256.
    if (std::nearbyint(highest / scale) >= 512.0)
    {
        ++biased;
        scale *= 2.0;
    }
    biased = biased > 31 ? 31 : biased;
    uint32_t word = static_cast<uint32_t>(biased) << 27;
    for (int i = 0; i < 3; ++i)
    {
        double m = std::nearbyint(c[i] / scale);
        m = m > 511.0 ? 511.0 : m;
        word |= static_cast<uint32_t>(m) << (9 * i);
    }
    return word;
}

// NaN becomes 0, which lies inside every range used here, so the casts to integer that follow have
// a defined result.
double Clamp(double value, double low, double high)
{
    if (std::isnan(value))
        return 0.0;
    return value < low ? low : value > high ? high : value;
}

// Copies byte by byte through memcpy, so texels may sit at any alignment; the value is in the
// machine's byte order.
template <typename T> T Load(const uint8_t* at)
{
    T value;
    std::memcpy(&value, at, sizeof(T));
    return value;
}

template <typename T> void Store(uint8_t* at, T value)
{
    std::memcpy(at, &value, sizeof(T));
}

// A double holds every 32-bit integer and float exactly, so widening loses nothing for the integer
// and float kinds.
double DecodeComponent(const uint8_t* at, uint32_t bytes, ChannelKind kind)
{
    switch (kind)
    {
    case kKindFloat:
        return bytes == 2 ? HalfToFloat(Load<uint16_t>(at)) : Load<float>(at);
    case kKindUNorm:
        return bytes == 1   ? at[0] / 255.0
               : bytes == 2 ? Load<uint16_t>(at) / 65535.0
                            : Load<uint32_t>(at) / 4294967295.0;
    case kKindSNorm:
    {
        const double value = bytes == 1   ? static_cast<int8_t>(at[0]) / 127.0
                             : bytes == 2 ? Load<int16_t>(at) / 32767.0
                                          : Load<int32_t>(at) / 2147483647.0;
        // Signed normalized values have one code too many: -128 / 127 is a little below -1 and is
        // raised to -1, the same as -127.
        return value < -1.0 ? -1.0 : value;
    }
    case kKindUInt:
        return bytes == 1 ? at[0] : bytes == 2 ? Load<uint16_t>(at) : Load<uint32_t>(at);
    case kKindSInt:
        return bytes == 1 ? static_cast<int8_t>(at[0]) : bytes == 2 ? Load<int16_t>(at) : Load<int32_t>(at);
    }
    return 0.0;
}

// The reverse of DecodeComponent. Every kind but float clamps to its range before rounding, so
// out-of-range input saturates instead of wrapping.
void EncodeComponent(uint8_t* at, uint32_t bytes, ChannelKind kind, double value)
{
    switch (kind)
    {
    case kKindFloat:
        if (bytes == 2)
            Store<uint16_t>(at, FloatToHalf(static_cast<float>(value)));
        else
            Store<float>(at, static_cast<float>(value));
        return;
    case kKindUNorm:
    {
        const double scale = bytes == 1 ? 255.0 : bytes == 2 ? 65535.0 : 4294967295.0;
        // In 8 bits 0.5 becomes 127.5, which rounds to the even 128.
        const double q = std::nearbyint(Clamp(value, 0.0, 1.0) * scale);
        if (bytes == 1)
            at[0] = static_cast<uint8_t>(q);
        else if (bytes == 2)
            Store<uint16_t>(at, static_cast<uint16_t>(q));
        else
            Store<uint32_t>(at, static_cast<uint32_t>(q));
        return;
    }
    case kKindSNorm:
    {
        const double scale = bytes == 1 ? 127.0 : bytes == 2 ? 32767.0 : 2147483647.0;
        // The lowest code is never written: -1 becomes -127 in 8 bits, not -128.
        const double q = std::nearbyint(Clamp(value, -1.0, 1.0) * scale);
        if (bytes == 1)
            at[0] = static_cast<uint8_t>(static_cast<int8_t>(q));
        else if (bytes == 2)
            Store<int16_t>(at, static_cast<int16_t>(q));
        else
            Store<int32_t>(at, static_cast<int32_t>(q));
        return;
    }
    case kKindUInt:
    {
        // Integer kinds are not rescaled, so a normalized 1.0 is stored as 1 and not as 255.
        const double high = bytes == 1 ? 255.0 : bytes == 2 ? 65535.0 : 4294967295.0;
        const double q = std::nearbyint(Clamp(value, 0.0, high));
        if (bytes == 1)
            at[0] = static_cast<uint8_t>(q);
        else if (bytes == 2)
            Store<uint16_t>(at, static_cast<uint16_t>(q));
        else
            Store<uint32_t>(at, static_cast<uint32_t>(q));
        return;
    }
    case kKindSInt:
    {
        const double high = bytes == 1 ? 127.0 : bytes == 2 ? 32767.0 : 2147483647.0;
        // Integers use the full two's complement range, -128 to 127 in 8 bits.
        const double q = std::nearbyint(Clamp(value, -high - 1.0, high));
        if (bytes == 1)
            at[0] = static_cast<uint8_t>(static_cast<int8_t>(q));
        else if (bytes == 2)
            Store<int16_t>(at, static_cast<int16_t>(q));
        else
            Store<int32_t>(at, static_cast<int32_t>(q));
        return;
    }
    }
}

uint32_t LoadWord(const uint8_t* at, uint32_t bytes)
{
    return bytes == 2 ? Load<uint16_t>(at) : Load<uint32_t>(at);
}

void StoreWord(uint8_t* at, uint32_t bytes, uint32_t word)
{
    if (bytes == 2)
        Store<uint16_t>(at, static_cast<uint16_t>(word));
    else
        Store<uint32_t>(at, word);
}

// Channel values (R, G, B, A); channels a format does not store read 0, alpha 1.
void DecodeTexel(const Layout& layout, const uint8_t* at, double* v)
{
    v[0] = v[1] = v[2] = 0.0;
    v[3] = 1.0;
    switch (layout.type)
    {
    case Layout::kPlain:
        for (uint32_t k = 0; k < layout.components; ++k)
            v[layout.channelOf[k]] =
                DecodeComponent(at + k * layout.componentBytes, layout.componentBytes, layout.kind);
        return;
    case Layout::kPacked:
    {
        const uint32_t word = LoadWord(at, layout.texelBytes);
        for (uint32_t i = 0; i < layout.fieldCount; ++i)
        {
            const Field& field = layout.fields[i];
            // The mask is also the field's highest value, so a full 5-bit field decodes as 31 / 31
            // = 1. In a signed field whose top bit is set, mask + 1 is subtracted: the 10-bit
            // 0x3FF gives 1023 - 1023 - 1 = -1.
            const uint32_t mask = (1u << field.bits) - 1;
            const uint32_t raw = (word >> field.shift) & mask;
            double value = raw;
            if (layout.kind == kKindUNorm)
                value = raw / static_cast<double>(mask);
            else if (layout.kind == kKindSInt && (raw >> (field.bits - 1)) != 0)
                value = static_cast<double>(raw) - static_cast<double>(mask) - 1.0;
            v[field.channel] = value;
        }
        return;
    }
    case Layout::kRGB9E5:
        DecodeRGB9E5(Load<uint32_t>(at), v);
        return;
    case Layout::kR11G11B10F:
    {
        const uint32_t word = Load<uint32_t>(at);
        // Red and green take 11 bits each with 6 mantissa bits; blue takes the top 10 bits with 5.
        v[0] = SmallFloatToDouble(word & 0x7FFu, 6);
        v[1] = SmallFloatToDouble((word >> 11) & 0x7FFu, 6);
        v[2] = SmallFloatToDouble(word >> 22, 5);
        return;
    }
    // Block layouts have no single texels to read; ConvertImage has replaced them with the layout
    // of the decoded rows by now.
    default:
        return;
    }
}

// Writes only the channels the layout stores and drops the others; going from colour to a red-only
// format keeps red and does not blend in the rest.
void EncodeTexel(const Layout& layout, uint8_t* at, const double* v)
{
    switch (layout.type)
    {
    case Layout::kPlain:
        for (uint32_t k = 0; k < layout.components; ++k)
            EncodeComponent(at + k * layout.componentBytes, layout.componentBytes, layout.kind, v[layout.channelOf[k]]);
        return;
    case Layout::kPacked:
    {
        uint32_t word = 0;
        for (uint32_t i = 0; i < layout.fieldCount; ++i)
        {
            const Field& field = layout.fields[i];
            const uint32_t mask = (1u << field.bits) - 1;
            double q;
            if (layout.kind == kKindUNorm)
                q = std::nearbyint(Clamp(v[field.channel], 0.0, 1.0) * mask);
            else if (layout.kind == kKindUInt)
                q = std::nearbyint(Clamp(v[field.channel], 0.0, mask));
            else
            {
                // Half the mask is the highest signed value: 511 for 10 bits, with -512 as the
                // lowest.
                const double high = static_cast<double>(mask >> 1);
                q = std::nearbyint(Clamp(v[field.channel], -high - 1.0, high));
            }
            // The cast goes through int64_t because converting a negative double straight to
            // unsigned is undefined. The mask then keeps the low bits: -1 in a 10-bit field is
            // stored as 0x3FF.
            const uint32_t raw = static_cast<uint32_t>(static_cast<int64_t>(q)) & mask;
            word |= raw << field.shift;
        }
        StoreWord(at, layout.texelBytes, word);
        return;
    }
    case Layout::kRGB9E5:
        Store<uint32_t>(at, EncodeRGB9E5(v));
        return;
    case Layout::kR11G11B10F:
        Store<uint32_t>(at, DoubleToSmallFloat(v[0], 6) | DoubleToSmallFloat(v[1], 6) << 11 |
                                DoubleToSmallFloat(v[2], 5) << 22);
        return;
    default:
        return;
    }
}

bool Decodable(const Layout& layout)
{
    return layout.type != Layout::kNone;
}

// Block layouts can only be a source, as EncodeTexel has no compressor.
bool Encodable(const Layout& layout)
{
    return layout.type != Layout::kNone && layout.type != Layout::kBlocks8 && layout.type != Layout::kBlocksFloat;
}

// Decodes one slice of compressed blocks: ETC, ETC2 and PVRTC colour blocks and ASTC into
// RGBA8 rows; EAC R11 / RG11 blocks into RGBA floats (red, green; blue 0, alpha 1), which keeps
// their 11 bits.
void DecodeCompressedSlice(GfxFormat format, const uint8_t* data, int width, int height, uint8_t* decoded)
{
    switch (format)
    {
    // The sRGB and linear variants share a decoder; ConvertImage keeps the difference in the
    // format it gives the decoded rows.
    case kGfxFormatRGB_ETC_UNorm:
    case kGfxFormatRGB_ETC2_SRGB:
    case kGfxFormatRGB_ETC2_UNorm:
        DecodeEtcImage(decoded, data, width, height, width, height);
        return;
    case kGfxFormatRGB_A1_ETC2_SRGB:
    case kGfxFormatRGB_A1_ETC2_UNorm:
        DecodeEtc2PunchthroughImage(decoded, data, width, height, width, height);
        return;
    case kGfxFormatRGBA_ETC2_SRGB:
    case kGfxFormatRGBA_ETC2_UNorm:
        DecodeEtc2RgbaImage(decoded, data, width, height, width, height);
        return;
    case kGfxFormatR_EAC_UNorm:
    case kGfxFormatR_EAC_SNorm:
    case kGfxFormatRG_EAC_UNorm:
    case kGfxFormatRG_EAC_SNorm:
    {
        const bool isSigned = format == kGfxFormatR_EAC_SNorm || format == kGfxFormatRG_EAC_SNorm;
        const int channels = format == kGfxFormatRG_EAC_UNorm || format == kGfxFormatRG_EAC_SNorm ? 2 : 1;
        // Blocks are stored whole at the edges, so the count rounds up: a width of 5 takes two
        // blocks.
        const int blocksX = (width + 3) / 4;
        const int blocksY = (height + 3) / 4;
        // Writes four floats per texel, so the caller's buffer needs 16 bytes for each.
        float* rgba = reinterpret_cast<float*>(decoded);
        for (int by = 0; by < blocksY; ++by)
        {
            for (int bx = 0; bx < blocksX; ++bx)
            {
                // A channel's block is 8 bytes and red comes before green. With two channels and a
                // width of 8, the first block of the second row starts at byte 32.
                const uint8_t* block = data + (static_cast<size_t>(by) * blocksX + bx) * 8 * channels;
                // Cleared for each block so that green reads 0 when the format has only red.
                float values[2][16] = {};
                for (int c = 0; c < channels; ++c)
                    DecodeEac11Block(ReadBigEndianBlock(block + 8 * c), isSigned, values[c]);
                // The extra conditions crop texels beyond the image edge, which would otherwise
                // land in the next row or past the buffer.
                for (int y = 0; y < 4 && by * 4 + y < height; ++y)
                {
                    for (int x = 0; x < 4 && bx * 4 + x < width; ++x)
                    {
                        float* out = rgba + (static_cast<size_t>(by * 4 + y) * width + bx * 4 + x) * 4;
                        out[0] = values[0][y * 4 + x];
                        out[1] = values[1][y * 4 + x];
                        out[2] = 0.0f;
                        out[3] = 1.0f;
                    }
                }
            }
        }
        return;
    }
    default:
        break;
    }
    if (format >= kGfxFormatRGB_PVRTC_2Bpp_SRGB && format <= kGfxFormatRGBA_PVRTC_4Bpp_UNorm)
    {
        const bool twoBits = GetGfxFormatDesc(format).blockWidth == 16;
        DecodePvrtcImage(data, width, height, width, height, decoded, twoBits);
        return;
    }
    // What is left is ASTC, whose block footprint comes from the description row.
    const GfxFormatDesc& row = GetGfxFormatDesc(format);
    DecodeAstcImage(data, width, height, width, height, decoded, row.blockWidth, row.blockHeight);
}
} // namespace

uint32_t PackRGB9E5(float r, float g, float b)
{
    const double values[3] = {r, g, b};
    return EncodeRGB9E5(values);
}

namespace
{
// The CPU image format whose pixel layout equals the graphics format's, for the formats the pixel
// engine converts; kTexFormatNone for the rest, which convert channel by channel here.
TextureFormat EngineFormatOf(GfxFormat format)
{
    // The sRGB and linear variants of a format map to the same engine format, since only the pixel
    // layout matters here.
    switch (format)
    {
    case kGfxFormatRGBA8_SRGB:
    case kGfxFormatRGBA8_UNorm:
        return kTexFormatRGBA32;
    case kGfxFormatRGB8_SRGB:
    case kGfxFormatRGB8_UNorm:
        return kTexFormatRGB24;
    case kGfxFormatBGRA8_SRGB:
    case kGfxFormatBGRA8_UNorm:
        return kTexFormatBGRA32;
    case kGfxFormatBGR8_SRGB:
    case kGfxFormatBGR8_UNorm:
        return kTexFormatBGR24;
    case kGfxFormatARGB8_SRGB:
    case kGfxFormatARGB8_UNorm:
        return kTexFormatARGB32;
    case kGfxFormatA8_UNorm:
        return kTexFormatAlpha8;
    case kGfxFormatR5G6B5_UNorm:
        return kTexFormatRGB565;
    case kGfxFormatRGBA4_UNorm:
        return kTexFormatRGBA4444;
    case kGfxFormatR16_SFloat:
        return kTexFormatRHalf;
    case kGfxFormatRG16_SFloat:
        return kTexFormatRGHalf;
    case kGfxFormatRGBA16_SFloat:
        return kTexFormatRGBAHalf;
    case kGfxFormatR32_SFloat:
        return kTexFormatRFloat;
    case kGfxFormatRG32_SFloat:
        return kTexFormatRGFloat;
    case kGfxFormatRGB32_SFloat:
        return kTexFormatRGBFloat;
    case kGfxFormatRGBA32_SFloat:
        return kTexFormatRGBAFloat;
    case kGfxFormatARGB32_SFloat:
        return kTexFormatARGBFloat;
    default:
        return kTexFormatNone;
    }
}
} // namespace

// Applies the same layout test as ConvertImage, without data. The conversion can still fail on a
// null pointer, an empty size or a short row pitch.
bool CanConvertImage(GfxFormat sourceFormat, GfxFormat destinationFormat)
{
    return Decodable(GetLayout(sourceFormat)) && Encodable(GetLayout(destinationFormat));
}

// Source slices are read one after another with tightly packed rows; rowPitch applies to the
// destination alone, which must have room for count * height rows of that pitch. Each failure logs
// an error and returns false before anything is written.
bool ConvertImage(GfxFormat sourceFormat, const void* source, GfxFormat destinationFormat, void* destination,
                  size_t rowPitch, int width, int height, int count)
{
    if (source == nullptr || destination == nullptr || width <= 0 || height <= 0 || count <= 0)
    {
        ErrorStringMsg("Cannot convert %d x %d x %d texels of texture data (no data or no size).", width, height,
                       count);
        return false;
    }
    Layout from = GetLayout(sourceFormat);
    const Layout to = GetLayout(destinationFormat);
    if (!Decodable(from) || !Encodable(to))
    {
        ErrorStringMsg("Cannot convert texture data from %s to %s.", GetGfxFormatName(sourceFormat).c_str(),
                       GetGfxFormatName(destinationFormat).c_str());
        return false;
    }
    const size_t w = static_cast<size_t>(width);
    const size_t h = static_cast<size_t>(height);
    const size_t destinationRowBytes = w * to.texelBytes;
    // A pitch of 0 asks for tightly packed rows. Three RGB565 texels need 6 bytes; with a pitch of
    // 8 the next row starts 2 bytes later.
    const size_t pitch = rowPitch != 0 ? rowPitch : destinationRowBytes;
    if (pitch < destinationRowBytes)
    {
        ErrorStringMsg("Cannot convert texture data into rows of %zu bytes; a row of %s needs %zu.", pitch,
                       GetGfxFormatName(destinationFormat).c_str(), destinationRowBytes);
        return false;
    }

    // Taken from the source format itself, because the layout in from may be replaced below.
    const size_t sourceSliceBytes = ComputeGfxImageSize(width, height, sourceFormat);
    // Recorded now, since from stops being a block layout once it describes the decoded rows, and
    // the loop still has to know that it must decode.
    const bool blocks = from.type == Layout::kBlocks8 || from.type == Layout::kBlocksFloat;
    // Holds one decoded slice and is reused for each; it stays empty when the source is not
    // compressed.
    dynamic_array<uint8_t> decoded(kMemTempAlloc);
    GfxFormat rowsFormat = sourceFormat; // the format of the rows converted below
    if (from.type == Layout::kBlocks8)
    {
        decoded.resize_uninitialized(w * h * 4);
        rowsFormat = IsSRGBFormat(sourceFormat) ? kGfxFormatRGBA8_SRGB : kGfxFormatRGBA8_UNorm;
        from = GetLayout(rowsFormat);
    }
    else if (from.type == Layout::kBlocksFloat)
    {
        decoded.resize_uninitialized(w * h * 4 * sizeof(float));
        rowsFormat = kGfxFormatRGBA32_SFloat;
        // From here on from describes RGBA floats, 16 bytes a texel, which sets the source row
        // size in the loop.
        from = GetLayout(rowsFormat);
    }
    // Formats the pixel engine knows convert through its row functions.
    const TextureFormat engineFrom = EngineFormatOf(rowsFormat);
    const TextureFormat engineTo = EngineFormatOf(destinationFormat);
    // The row sizes are passed on as 32-bit signed numbers. The limit on the width leaves room for
    // 16 bytes a texel, the widest engine format listed above; larger images fall back to the
    // slower loop.
    const bool engine = engineFrom != kTexFormatNone && engineTo != kTexFormatNone &&
                        CanConvertPixels(engineFrom, engineTo) && w <= 0x7FFFFFFF / 16 && pitch <= 0x7FFFFFFF &&
                        h * pitch <= 0x7FFFFFFF;
    // Equal formats are never block formats here, because those have been refused as a
    // destination, so the rows can be copied directly.
    const bool same = sourceFormat == destinationFormat;
    const uint8_t* sourceBytes = static_cast<const uint8_t*>(source);
    uint8_t* destinationBytes = static_cast<uint8_t*>(destination);
    for (size_t slice = 0; slice < static_cast<size_t>(count); ++slice)
    {
        const uint8_t* rows = sourceBytes + slice * sourceSliceBytes;
        if (blocks)
        {
            DecodeCompressedSlice(sourceFormat, rows, width, height, decoded.data());
            rows = decoded.data();
        }
        const size_t sourceRowBytes = w * from.texelBytes;
        // Destination slices follow each other at height * pitch bytes, row padding included.
        uint8_t* out = destinationBytes + slice * h * pitch;
        if (engine)
        {
            BlitPixels(
                ImageRef(width, height, static_cast<int32_t>(sourceRowBytes), engineFrom, const_cast<uint8_t*>(rows)),
                ImageRef(width, height, static_cast<int32_t>(pitch), engineTo, out), 0);
            continue;
        }
        for (size_t y = 0; y < h; ++y)
        {
            const uint8_t* in = rows + y * sourceRowBytes;
            uint8_t* line = out + y * pitch;
            if (same)
            {
                // Copying also keeps bit patterns that decoding and encoding would change, such as
                // -128 in a signed normalized byte. Only the texel bytes are copied, so padding in
                // the destination row is left alone.
                std::memcpy(line, in, destinationRowBytes);
                continue;
            }
            double texel[4];
            for (size_t x = 0; x < w; ++x)
            {
                // From RGB5A1 to RGBA8, a red field of 16 becomes 16 / 31, about 0.516, and is
                // stored as 132; a set alpha bit becomes 255.
                DecodeTexel(from, in + x * from.texelBytes, texel);
                EncodeTexel(to, line + x * to.texelBytes, texel);
            }
        }
    }
    return true;
}
