#include "Runtime/GfxDevice/ConvertImage.h"

#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Core/Containers/String.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/GfxDevice/PixelBlit.h"

// The codec is a shared library whose entry points have C linkage.
#define ASTCENC_DYNAMIC_LIBRARY 1
#include <astcenc.h>

#include <cmath>
#include <cstring>
#include <mutex>

namespace
{
enum ChannelKind
{
    kKindUNorm,
    kKindSNorm,
    kKindUInt,
    kKindSInt,
    kKindFloat,
};

struct Field
{
    uint8_t channel;
    uint8_t shift;
    uint8_t bits;
};

struct Layout
{
    enum Type
    {
        kNone,
        kPlain,      // one to four components of one size, in memory order
        kPacked,     // fields of one 16- or 32-bit word
        kRGB9E5,     // shared exponent
        kR11G11B10F, // packed unsigned floats
        kASTC,
        kETC, // ETC, ETC2 and EAC blocks
    } type = kNone;
    ChannelKind kind = kKindUNorm;
    uint32_t componentBytes = 0;
    uint32_t components = 0;
    uint8_t channelOf[4] = {0, 0, 0, 0};
    Field fields[4] = {};
    uint32_t fieldCount = 0;
    uint32_t texelBytes = 0;
};

void SetPacked(Layout& layout, ChannelKind kind, uint32_t bytes, std::initializer_list<Field> fields)
{
    layout.type = Layout::kPacked;
    layout.kind = kind;
    layout.texelBytes = bytes;
    layout.fieldCount = 0;
    for (const Field& field : fields)
        layout.fields[layout.fieldCount++] = field;
}

Layout GetLayout(GfxFormat format)
{
    Layout layout;
    if (!IsValidGfxFormat(format) || format == kGfxFormatNone)
        return layout;
    const GfxFormatDesc& row = GetGfxFormatDesc(format);
    layout.texelBytes = row.blockSize;
    if (format >= kGfxFormatRGBA_ASTC4X4_SRGB && format <= kGfxFormatRGBA_ASTC12X12_UNorm)
    {
        layout.type = Layout::kASTC;
        return layout;
    }
    if (format >= kGfxFormatRGB_ETC_UNorm && format <= kGfxFormatRG_EAC_SNorm)
    {
        layout.type = Layout::kETC;
        return layout;
    }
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
    if (layout.kind == kKindFloat && layout.componentBytes != 2 && layout.componentBytes != 4)
        return layout;
    layout.components = components;
    for (uint32_t k = 0; k < components; ++k)
        layout.channelOf[k] = IsAlphaOnlyFormat(format) ? 3 : static_cast<uint8_t>(row.componentSelect[k]);
    for (uint32_t k = 0; k < components; ++k)
    {
        if (layout.channelOf[k] > 3)
            return layout;
    }
    layout.type = Layout::kPlain;
    return layout;
}

float HalfToFloat(uint16_t half)
{
    const uint32_t sign = static_cast<uint32_t>(half & 0x8000u) << 16;
    const uint32_t exponent = (half >> 10) & 0x1Fu;
    const uint32_t mantissa = half & 0x3FFu;
    float value;
    if (exponent == 0)
        value = std::ldexp(static_cast<float>(mantissa), -24);
    else if (exponent == 31)
        value = mantissa == 0 ? INFINITY : NAN;
    else
        value = std::ldexp(static_cast<float>(mantissa | 0x400u), static_cast<int>(exponent) - 25);
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof(bits));
    bits |= sign;
    std::memcpy(&value, &bits, sizeof(bits));
    return value;
}

uint16_t FloatToHalf(float value)
{
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof(bits));
    const uint16_t sign = static_cast<uint16_t>((bits >> 16) & 0x8000u);
    if (std::isnan(value))
        return static_cast<uint16_t>(sign | 0x7E00u);
    const float magnitude = std::fabs(value);
    if (magnitude >= 65520.0f)
        return static_cast<uint16_t>(sign | 0x7C00u);
    if (magnitude < std::ldexp(1.0f, -14))
    {
        // Subnormal halves: multiples of 2^-24, rounded to nearest even.
        const float scaled = std::nearbyint(magnitude * 16777216.0f);
        return static_cast<uint16_t>(sign | static_cast<uint16_t>(scaled));
    }
    int exponent = 0;
    const float fraction = std::frexp(magnitude, &exponent); // magnitude = fraction * 2^exponent, fraction in [0.5, 1)
    uint32_t mantissa = static_cast<uint32_t>(std::nearbyint((fraction * 2.0f - 1.0f) * 1024.0f));
    int biased = exponent - 1 + 15;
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
    if (exponent == 0)
        return std::ldexp(static_cast<double>(mantissa), -14 - static_cast<int>(mantissaBits));
    if (exponent == 31)
        return mantissa == 0 ? INFINITY : NAN;
    return std::ldexp(static_cast<double>(mantissa | (1u << mantissaBits)),
                      static_cast<int>(exponent) - 15 - static_cast<int>(mantissaBits));
}

uint32_t DoubleToSmallFloat(double value, uint32_t mantissaBits)
{
    if (std::isnan(value))
        return (31u << mantissaBits) | 1u;
    if (value <= 0.0)
        return 0;
    const uint32_t maxMantissa = (1u << mantissaBits) - 1;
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
    if (mantissa > maxMantissa)
    {
        mantissa = 0;
        ++biased;
    }
    return (static_cast<uint32_t>(biased) << mantissaBits) | mantissa;
}

void DecodeRGB9E5(uint32_t word, double* v)
{
    const int exponent = static_cast<int>(word >> 27) - 15 - 9;
    for (int i = 0; i < 3; ++i)
        v[i] = std::ldexp(static_cast<double>((word >> (9 * i)) & 0x1FFu), exponent);
}

uint32_t EncodeRGB9E5(const double* v)
{
    const double largest = std::ldexp(511.0, 31 - 15 - 9);
    double c[3];
    double highest = 0.0;
    for (int i = 0; i < 3; ++i)
    {
        c[i] = std::isnan(v[i]) || v[i] < 0.0 ? 0.0 : v[i] > largest ? largest : v[i];
        highest = c[i] > highest ? c[i] : highest;
    }
    int exponent = highest > 0.0 ? std::ilogb(highest) + 1 : 0;
    exponent = exponent < -15 ? -15 : exponent;
    int biased = exponent + 15;
    double scale = std::ldexp(1.0, exponent - 9);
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

double Clamp(double value, double low, double high)
{
    if (std::isnan(value))
        return 0.0;
    return value < low ? low : value > high ? high : value;
}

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
        return value < -1.0 ? -1.0 : value;
    }
    case kKindUInt:
        return bytes == 1 ? at[0] : bytes == 2 ? Load<uint16_t>(at) : Load<uint32_t>(at);
    case kKindSInt:
        return bytes == 1 ? static_cast<int8_t>(at[0]) : bytes == 2 ? Load<int16_t>(at) : Load<int32_t>(at);
    }
    return 0.0;
}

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
        v[0] = SmallFloatToDouble(word & 0x7FFu, 6);
        v[1] = SmallFloatToDouble((word >> 11) & 0x7FFu, 6);
        v[2] = SmallFloatToDouble(word >> 22, 5);
        return;
    }
    default:
        return;
    }
}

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
                const double high = static_cast<double>(mask >> 1);
                q = std::nearbyint(Clamp(v[field.channel], -high - 1.0, high));
            }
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

bool Encodable(const Layout& layout)
{
    return layout.type != Layout::kNone && layout.type != Layout::kASTC && layout.type != Layout::kETC;
}

// ETC1, ETC2 and EAC blocks, decoded into RGBA8 (EAC R11 / RG11 into their red and green
// bytes). Each block is 4 x 4 texels; texel (x, y) is bit x * 4 + y of the index words.
const int kETCModifiers[8][2] = {{2, 8}, {5, 17}, {9, 29}, {13, 42}, {18, 60}, {24, 80}, {33, 106}, {47, 183}};
const int kETCDistances[8] = {3, 6, 11, 16, 23, 32, 41, 64};
const int kEACModifiers[16][8] = {
    {-3, -6, -9, -15, 2, 5, 8, 14}, {-3, -7, -10, -13, 2, 6, 9, 12}, {-2, -5, -8, -13, 1, 4, 7, 12},
    {-2, -4, -6, -13, 1, 3, 5, 12}, {-3, -6, -8, -12, 2, 5, 7, 11},  {-3, -7, -9, -11, 2, 6, 8, 10},
    {-4, -7, -8, -11, 3, 6, 7, 10}, {-3, -5, -8, -11, 2, 4, 7, 10},  {-2, -6, -8, -10, 1, 5, 7, 9},
    {-2, -5, -8, -10, 1, 4, 7, 9},  {-2, -4, -8, -10, 1, 3, 7, 9},   {-2, -5, -7, -10, 1, 4, 6, 9},
    {-3, -4, -7, -10, 2, 3, 6, 9},  {-1, -2, -3, -10, 0, 1, 2, 9},   {-4, -6, -8, -9, 3, 5, 7, 8},
    {-3, -5, -7, -9, 2, 4, 6, 8}};

uint64_t BigEndian64(const uint8_t* at)
{
    uint64_t value = 0;
    for (int i = 0; i < 8; ++i)
        value = value << 8 | at[i];
    return value;
}

uint32_t Bits(uint64_t word, int high, int low)
{
    return static_cast<uint32_t>((word >> low) & ((uint64_t(1) << (high - low + 1)) - 1));
}

int Clamp255(int value)
{
    return value < 0 ? 0 : value > 255 ? 255 : value;
}

int Extend4(uint32_t v)
{
    return static_cast<int>(v << 4 | v);
}

int Extend5(uint32_t v)
{
    return static_cast<int>(v << 3 | v >> 2);
}

int Extend6(uint32_t v)
{
    return static_cast<int>(v << 2 | v >> 4);
}

int Extend7(uint32_t v)
{
    return static_cast<int>(v << 1 | v >> 6);
}

// One colour block into out[16][4] (row y, column x at out[y * 4 + x]); etc2 enables the T, H
// and planar modes, punchThrough the transparent texels of the alpha-one variant.
void DecodeETCColorBlock(const uint8_t* block, bool etc2, bool punchThrough, uint8_t out[16][4])
{
    const uint64_t w = BigEndian64(block);
    const bool diff = Bits(w, 33, 33) != 0;
    const bool opaque = !punchThrough || diff;
    const auto put = [out](int x, int y, int r, int g, int b, int a)
    {
        uint8_t* texel = out[y * 4 + x];
        texel[0] = static_cast<uint8_t>(Clamp255(r));
        texel[1] = static_cast<uint8_t>(Clamp255(g));
        texel[2] = static_cast<uint8_t>(Clamp255(b));
        texel[3] = static_cast<uint8_t>(a);
    };
    const auto index = [w](int x, int y)
    {
        const int bit = x * 4 + y;
        return static_cast<int>(Bits(w, 16 + bit, 16 + bit) << 1 | Bits(w, bit, bit));
    };
    if (!punchThrough && !diff)
    {
        // Individual: two 4-bit colours.
        const int base[2][3] = {{Extend4(Bits(w, 63, 60)), Extend4(Bits(w, 55, 52)), Extend4(Bits(w, 47, 44))},
                                {Extend4(Bits(w, 59, 56)), Extend4(Bits(w, 51, 48)), Extend4(Bits(w, 43, 40))}};
        const uint32_t tables[2] = {Bits(w, 39, 37), Bits(w, 36, 34)};
        const bool flip = Bits(w, 32, 32) != 0;
        for (int y = 0; y < 4; ++y)
        {
            for (int x = 0; x < 4; ++x)
            {
                const int sub = flip ? (y >= 2 ? 1 : 0) : (x >= 2 ? 1 : 0);
                const int i = index(x, y);
                const int magnitude = kETCModifiers[tables[sub]][i & 1];
                const int modifier = (i & 2) != 0 ? -magnitude : magnitude;
                put(x, y, base[sub][0] + modifier, base[sub][1] + modifier, base[sub][2] + modifier, 255);
            }
        }
        return;
    }
    const int r = static_cast<int>(Bits(w, 63, 59));
    const int g = static_cast<int>(Bits(w, 55, 51));
    const int b = static_cast<int>(Bits(w, 47, 43));
    const auto signed3 = [](uint32_t v) { return static_cast<int>(v & 3) - static_cast<int>(v & 4); };
    const int r2 = r + signed3(Bits(w, 58, 56));
    const int g2 = g + signed3(Bits(w, 50, 48));
    const int b2 = b + signed3(Bits(w, 42, 40));
    if (etc2 && (r2 < 0 || r2 > 31))
    {
        // T mode: one colour and a second spread by a distance.
        const int c1[3] = {Extend4(Bits(w, 60, 59) << 2 | Bits(w, 57, 56)), Extend4(Bits(w, 55, 52)),
                           Extend4(Bits(w, 51, 48))};
        const int c2[3] = {Extend4(Bits(w, 47, 44)), Extend4(Bits(w, 43, 40)), Extend4(Bits(w, 39, 36))};
        const int d = kETCDistances[Bits(w, 35, 34) << 1 | Bits(w, 32, 32)];
        const int paint[4][3] = {{c1[0], c1[1], c1[2]},
                                 {c2[0] + d, c2[1] + d, c2[2] + d},
                                 {c2[0], c2[1], c2[2]},
                                 {c2[0] - d, c2[1] - d, c2[2] - d}};
        for (int y = 0; y < 4; ++y)
        {
            for (int x = 0; x < 4; ++x)
            {
                const int i = index(x, y);
                if (!opaque && i == 2)
                    put(x, y, 0, 0, 0, 0);
                else
                    put(x, y, paint[i][0], paint[i][1], paint[i][2], 255);
            }
        }
        return;
    }
    if (etc2 && (g2 < 0 || g2 > 31))
    {
        // H mode: two colours, each spread by a distance.
        const uint32_t r1 = Bits(w, 62, 59), g1 = Bits(w, 58, 56) << 1 | Bits(w, 52, 52);
        const uint32_t b1 = Bits(w, 51, 51) << 3 | Bits(w, 49, 47);
        const uint32_t rr2 = Bits(w, 46, 43), gg2 = Bits(w, 42, 39), bb2 = Bits(w, 38, 35);
        const uint32_t first = r1 << 8 | g1 << 4 | b1;
        const uint32_t second = rr2 << 8 | gg2 << 4 | bb2;
        const int d = kETCDistances[Bits(w, 34, 34) << 2 | Bits(w, 32, 32) << 1 | (first >= second ? 1 : 0)];
        const int c1[3] = {Extend4(r1), Extend4(g1), Extend4(b1)};
        const int c2[3] = {Extend4(rr2), Extend4(gg2), Extend4(bb2)};
        const int paint[4][3] = {{c1[0] + d, c1[1] + d, c1[2] + d},
                                 {c1[0] - d, c1[1] - d, c1[2] - d},
                                 {c2[0] + d, c2[1] + d, c2[2] + d},
                                 {c2[0] - d, c2[1] - d, c2[2] - d}};
        for (int y = 0; y < 4; ++y)
        {
            for (int x = 0; x < 4; ++x)
            {
                const int i = index(x, y);
                if (!opaque && i == 2)
                    put(x, y, 0, 0, 0, 0);
                else
                    put(x, y, paint[i][0], paint[i][1], paint[i][2], 255);
            }
        }
        return;
    }
    if (etc2 && (b2 < 0 || b2 > 31))
    {
        // Planar: a colour at the origin and the gradients to the right and down.
        const int o[3] = {Extend6(Bits(w, 62, 57)), Extend7(Bits(w, 56, 56) << 6 | Bits(w, 54, 49)),
                          Extend6(Bits(w, 48, 48) << 5 | Bits(w, 44, 43) << 3 | Bits(w, 41, 39))};
        const int h[3] = {Extend6(Bits(w, 38, 34) << 1 | Bits(w, 32, 32)), Extend7(Bits(w, 31, 25)),
                          Extend6(Bits(w, 24, 19))};
        const int v[3] = {Extend6(Bits(w, 18, 13)), Extend7(Bits(w, 12, 6)), Extend6(Bits(w, 5, 0))};
        for (int y = 0; y < 4; ++y)
        {
            for (int x = 0; x < 4; ++x)
            {
                int c[3];
                for (int k = 0; k < 3; ++k)
                    c[k] = (x * (h[k] - o[k]) + y * (v[k] - o[k]) + 4 * o[k] + 2) >> 2;
                put(x, y, c[0], c[1], c[2], 255);
            }
        }
        return;
    }
    // Differential: a 5-bit colour and a 3-bit signed difference.
    const int base[2][3] = {
        {Extend5(static_cast<uint32_t>(r)), Extend5(static_cast<uint32_t>(g)), Extend5(static_cast<uint32_t>(b))},
        {Extend5(static_cast<uint32_t>(r2 & 31)), Extend5(static_cast<uint32_t>(g2 & 31)),
         Extend5(static_cast<uint32_t>(b2 & 31))}};
    const uint32_t tables[2] = {Bits(w, 39, 37), Bits(w, 36, 34)};
    const bool flip = Bits(w, 32, 32) != 0;
    for (int y = 0; y < 4; ++y)
    {
        for (int x = 0; x < 4; ++x)
        {
            const int sub = flip ? (y >= 2 ? 1 : 0) : (x >= 2 ? 1 : 0);
            const int i = index(x, y);
            if (!opaque && i == 2)
            {
                put(x, y, 0, 0, 0, 0);
                continue;
            }
            // Without the opaque bit the first modifier of each pair is zero.
            const int magnitude = !opaque && (i & 1) == 0 ? 0 : kETCModifiers[tables[sub]][i & 1];
            const int modifier = (i & 2) != 0 ? -magnitude : magnitude;
            put(x, y, base[sub][0] + modifier, base[sub][1] + modifier, base[sub][2] + modifier, 255);
        }
    }
}

// One EAC block: 8-bit alpha, or 11-bit red / green as a normalized value.
void DecodeEACBlock(const uint8_t* block, int mode, double out[16])
{
    const uint64_t w = BigEndian64(block);
    const int multiplier = static_cast<int>(Bits(w, 55, 52));
    const int* modifiers = kEACModifiers[Bits(w, 51, 48)];
    for (int x = 0; x < 4; ++x)
    {
        for (int y = 0; y < 4; ++y)
        {
            const int bit = 45 - 3 * (x * 4 + y);
            const int modifier = modifiers[Bits(w, bit + 2, bit)];
            double value;
            if (mode == 0)
            {
                const int base = static_cast<int>(Bits(w, 63, 56));
                value = Clamp255(base + modifier * multiplier) / 255.0;
            }
            else if (mode == 1)
            {
                const int base = static_cast<int>(Bits(w, 63, 56));
                int v = base * 8 + 4 + (multiplier != 0 ? modifier * multiplier * 8 : modifier);
                v = v < 0 ? 0 : v > 2047 ? 2047 : v;
                value = v / 2047.0;
            }
            else
            {
                int base = static_cast<int8_t>(Bits(w, 63, 56));
                base = base == -128 ? -127 : base;
                int v = base * 8 + (multiplier != 0 ? modifier * multiplier * 8 : modifier);
                v = v < -1023 ? -1023 : v > 1023 ? 1023 : v;
                value = v / 1023.0;
            }
            out[y * 4 + x] = value;
        }
    }
}

// Decodes one slice of ETC, ETC2 or EAC blocks into RGBA floats.
void DecodeETCSlice(GfxFormat format, const uint8_t* data, int width, int height, float* rgba)
{
    const size_t blockBytes = GetBlockSize(format);
    const int blocksX = (width + 3) / 4;
    const int blocksY = (height + 3) / 4;
    for (int by = 0; by < blocksY; ++by)
    {
        for (int bx = 0; bx < blocksX; ++bx)
        {
            const uint8_t* block = data + (static_cast<size_t>(by) * blocksX + bx) * blockBytes;
            double texels[16][4];
            for (auto& texel : texels)
            {
                texel[0] = texel[1] = texel[2] = 0.0;
                texel[3] = 1.0;
            }
            uint8_t color[16][4];
            double channel[16];
            const auto takeColor = [&texels, &color]()
            {
                for (int i = 0; i < 16; ++i)
                    for (int c = 0; c < 4; ++c)
                        texels[i][c] = color[i][c] / 255.0;
            };
            switch (format)
            {
            case kGfxFormatRGB_ETC_UNorm:
                DecodeETCColorBlock(block, false, false, color);
                takeColor();
                break;
            case kGfxFormatRGB_ETC2_SRGB:
            case kGfxFormatRGB_ETC2_UNorm:
                DecodeETCColorBlock(block, true, false, color);
                takeColor();
                break;
            case kGfxFormatRGB_A1_ETC2_SRGB:
            case kGfxFormatRGB_A1_ETC2_UNorm:
                DecodeETCColorBlock(block, true, true, color);
                takeColor();
                break;
            case kGfxFormatRGBA_ETC2_SRGB:
            case kGfxFormatRGBA_ETC2_UNorm:
                DecodeETCColorBlock(block + 8, true, false, color);
                takeColor();
                DecodeEACBlock(block, 0, channel);
                for (int i = 0; i < 16; ++i)
                    texels[i][3] = channel[i];
                break;
            default:
            {
                const bool isSigned = format == kGfxFormatR_EAC_SNorm || format == kGfxFormatRG_EAC_SNorm;
                const int channels = format == kGfxFormatRG_EAC_UNorm || format == kGfxFormatRG_EAC_SNorm ? 2 : 1;
                for (int c = 0; c < channels; ++c)
                {
                    DecodeEACBlock(block + 8 * c, isSigned ? 2 : 1, channel);
                    for (int i = 0; i < 16; ++i)
                        texels[i][c] = channel[i];
                }
                break;
            }
            }
            for (int y = 0; y < 4; ++y)
            {
                const int py = by * 4 + y;
                if (py >= height)
                    break;
                for (int x = 0; x < 4; ++x)
                {
                    const int px = bx * 4 + x;
                    if (px >= width)
                        break;
                    float* out = rgba + (static_cast<size_t>(py) * width + px) * 4;
                    for (int c = 0; c < 4; ++c)
                        out[c] = static_cast<float>(texels[y * 4 + x][c]);
                }
            }
        }
    }
}

// The codec's decoding contexts, one per ASTC format, made on first use and kept: making one
// costs far more than decoding a texture. A context decodes one image at a time, so decoding
// holds the lock.
std::mutex& ASTCLock()
{
    static std::mutex s_Lock;
    return s_Lock;
}

astcenc_context* ASTCContext(GfxFormat format, astcenc_error& error)
{
    static astcenc_context* s_Contexts[kGfxFormatRGBA_ASTC12X12_UNorm - kGfxFormatRGBA_ASTC4X4_SRGB + 1] = {};
    astcenc_context*& context = s_Contexts[format - kGfxFormatRGBA_ASTC4X4_SRGB];
    error = ASTCENC_SUCCESS;
    if (context != nullptr)
        return context;
    const GfxFormatDesc& row = GetGfxFormatDesc(format);
    const astcenc_profile profile = IsSRGBFormat(format) ? ASTCENC_PRF_LDR_SRGB : ASTCENC_PRF_LDR;
    astcenc_config config;
    error = astcenc_config_init(profile, row.blockWidth, row.blockHeight, 1, ASTCENC_PRE_FASTEST,
                                ASTCENC_FLG_DECOMPRESS_ONLY, &config);
    if (error == ASTCENC_SUCCESS)
        error = astcenc_context_alloc(&config, 1, &context);
    if (error != ASTCENC_SUCCESS)
        context = nullptr;
    return context;
}

// Decodes one ASTC slice into RGBA8 rows.
bool DecodeASTCSlice(GfxFormat format, const uint8_t* data, size_t size, int width, int height, uint8_t* rgba)
{
    std::lock_guard<std::mutex> lock(ASTCLock());
    astcenc_error error = ASTCENC_SUCCESS;
    if (astcenc_context* context = ASTCContext(format, error))
    {
        void* slices[1] = {rgba};
        astcenc_image image;
        image.dim_x = static_cast<unsigned int>(width);
        image.dim_y = static_cast<unsigned int>(height);
        image.dim_z = 1;
        image.data_type = ASTCENC_TYPE_U8;
        image.data = slices;
        const astcenc_swizzle swizzle = {ASTCENC_SWZ_R, ASTCENC_SWZ_G, ASTCENC_SWZ_B, ASTCENC_SWZ_A};
        error = astcenc_decompress_image(context, data, size, &image, &swizzle, 0);
    }
    if (error != ASTCENC_SUCCESS)
    {
        ErrorStringMsg("Decoding %s texture data failed: %s", GetGfxFormatName(format).c_str(),
                       astcenc_get_error_string(error));
        return false;
    }
    return true;
}
} // namespace

namespace
{
// The CPU image format whose pixel layout equals the graphics format's, for the formats the pixel
// engine converts; kTexFormatNone for the rest, which convert channel by channel here.
TextureFormat EngineFormatOf(GfxFormat format)
{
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

bool CanConvertImage(GfxFormat sourceFormat, GfxFormat destinationFormat)
{
    return Decodable(GetLayout(sourceFormat)) && Encodable(GetLayout(destinationFormat));
}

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
    const size_t pitch = rowPitch != 0 ? rowPitch : destinationRowBytes;
    if (pitch < destinationRowBytes)
    {
        ErrorStringMsg("Cannot convert texture data into rows of %zu bytes; a row of %s needs %zu.", pitch,
                       GetGfxFormatName(destinationFormat).c_str(), destinationRowBytes);
        return false;
    }

    const size_t sourceSliceBytes = ComputeGfxImageSize(width, height, sourceFormat);
    const bool astc = from.type == Layout::kASTC;
    const bool etc = from.type == Layout::kETC;
    dynamic_array<uint8_t> decoded(kMemTempAlloc);
    GfxFormat rowsFormat = sourceFormat; // the format of the rows converted below
    if (astc)
    {
        decoded.resize_uninitialized(w * h * 4);
        rowsFormat = IsSRGBFormat(sourceFormat) ? kGfxFormatRGBA8_SRGB : kGfxFormatRGBA8_UNorm;
        from = GetLayout(rowsFormat);
    }
    else if (etc)
    {
        decoded.resize_uninitialized(w * h * 4 * sizeof(float));
        rowsFormat = kGfxFormatRGBA32_SFloat;
        from = GetLayout(rowsFormat);
    }
    // Formats the pixel engine knows convert through its row functions.
    const TextureFormat engineFrom = EngineFormatOf(rowsFormat);
    const TextureFormat engineTo = EngineFormatOf(destinationFormat);
    const bool engine = engineFrom != kTexFormatNone && engineTo != kTexFormatNone &&
                        CanConvertPixels(engineFrom, engineTo) && w <= 0x7FFFFFFF / 16 && pitch <= 0x7FFFFFFF &&
                        h * pitch <= 0x7FFFFFFF;
    const bool same = sourceFormat == destinationFormat;
    const uint8_t* sourceBytes = static_cast<const uint8_t*>(source);
    uint8_t* destinationBytes = static_cast<uint8_t*>(destination);
    for (size_t slice = 0; slice < static_cast<size_t>(count); ++slice)
    {
        const uint8_t* rows = sourceBytes + slice * sourceSliceBytes;
        if (astc)
        {
            if (!DecodeASTCSlice(sourceFormat, rows, sourceSliceBytes, width, height, decoded.data()))
                return false;
            rows = decoded.data();
        }
        else if (etc)
        {
            DecodeETCSlice(sourceFormat, rows, width, height, reinterpret_cast<float*>(decoded.data()));
            rows = decoded.data();
        }
        const size_t sourceRowBytes = w * from.texelBytes;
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
                std::memcpy(line, in, destinationRowBytes);
                continue;
            }
            double texel[4];
            for (size_t x = 0; x < w; ++x)
            {
                DecodeTexel(from, in + x * from.texelBytes, texel);
                EncodeTexel(to, line + x * to.texelBytes, texel);
            }
        }
    }
    return true;
}
