/*
 * Copies, converts, scales, flips and fills pixel rectangles in plain memory, one row at a time.
 * Tables map format pairs to row functions, and pairs without a direct function pass through an
 * ARGB32 scratch row. BlitPixels is the centre: it picks a plain copy, a conversion, or a scaler
 * running in one working format with conversions before or after it, and hands float and half
 * images to BlitFloatPixels. The placed and flipped blits only build adjusted image views and call
 * it. Scalers walk the source in unsigned 16.16 fixed point, so scaled sides are limited to 65535
 * pixels. The tables are built on first use and only read afterwards.
 */
#include "Runtime/GfxDevice/PixelBlit.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Math/Color.h"
#include "Runtime/Core/Math/Half.h"
#include "Runtime/GfxDevice/GfxDeviceTypes.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
// Errors of the engine name neither a file nor an object.
#define PixelEngineError(...) LogMessageFormat(kLogModeError, 0, "", 0, __VA_ARGS__)

// Copying the bytes lets a pixel start at any address, which a cast pointer would not allow for
// types that need alignment. The value comes out in the machine's own byte order, and the shifts
// used by the packed formats count on the lowest byte coming first.
template <typename T> inline T LoadAs(const uint8_t* at)
{
    T value;
    std::memcpy(&value, at, sizeof(T));
    return value;
}

template <typename T> inline void StoreAs(uint8_t* at, T value)
{
    std::memcpy(at, &value, sizeof(T));
}

// ---------------------------------------------------------------------------------------------
// Packed formats. Each decodes a pixel into 8-bit A, R, G, B (widening a field by repeating its
// bits, an absent alpha opaque) and encodes one from them (narrowing by keeping the top bits).

struct Argb
{
    uint32_t a, r, g, b;
};

inline uint32_t Widen4(uint32_t v)
{
    // Multiplying by 17 is the same as (v << 4) | v, so 0xA becomes 0xAA and 0xF becomes 255.
    return v * 17;
}
inline uint32_t Widen5(uint32_t v)
{
    // The top bits are repeated below so that the full range is reached: 31 gives 248 | 7 = 255,
    // where a plain shift would stop at 248. 16 gives 128 | 4 = 132.
    return (v << 3) | (v >> 2);
}
inline uint32_t Widen6(uint32_t v)
{
    // 63 gives 252 | 3 = 255 and 32 gives 128 | 2 = 130.
    return (v << 2) | (v >> 4);
}

// Only alpha is stored. Decoding yields black with that alpha, so a conversion from Alpha8 to a
// format without alpha writes black pixels, and encoding drops the colour.
struct PackedAlpha8
{
    enum
    {
        kBytes = 1
    };
    static Argb Decode(const uint8_t* p) { return {p[0], 0, 0, 0}; }
    static void Encode(uint8_t* p, const Argb& c) { p[0] = static_cast<uint8_t>(c.a); }
};
struct PackedRGB565
{
    enum
    {
        kBytes = 2
    };
    static Argb Decode(const uint8_t* p)
    {
        const uint32_t v = LoadAs<uint16_t>(p);
        // The red field needs no mask, because the value was loaded from 16 bits and nothing lies
        // above bit 15.
        return {255, Widen5(v >> 11), Widen6((v >> 5) & 0x3F), Widen5(v & 0x1F)};
    }
    static void Encode(uint8_t* p, const Argb& c)
    {
        StoreAs<uint16_t>(p, static_cast<uint16_t>(((c.r >> 3) << 11) | ((c.g >> 2) << 5) | (c.b >> 3)));
    }
};
struct PackedRGB24
{
    enum
    {
        kBytes = 3
    };
    static Argb Decode(const uint8_t* p) { return {255, p[0], p[1], p[2]}; }
    static void Encode(uint8_t* p, const Argb& c)
    {
        p[0] = static_cast<uint8_t>(c.r);
        p[1] = static_cast<uint8_t>(c.g);
        p[2] = static_cast<uint8_t>(c.b);
    }
};
// Alpha is a single bit. It decodes to 0 or 255, and encoding keeps the top bit of the 8-bit
// alpha, so 127 becomes transparent and 128 opaque.
struct PackedARGB1555
{
    enum
    {
        kBytes = 2
    };
    static Argb Decode(const uint8_t* p)
    {
        const uint32_t v = LoadAs<uint16_t>(p);
        return {(v & 0x8000) != 0 ? 255u : 0u, Widen5((v >> 10) & 0x1F), Widen5((v >> 5) & 0x1F), Widen5(v & 0x1F)};
    }
    static void Encode(uint8_t* p, const Argb& c)
    {
        StoreAs<uint16_t>(
            p, static_cast<uint16_t>(((c.a >> 7) << 15) | ((c.r >> 3) << 10) | ((c.g >> 3) << 5) | (c.b >> 3)));
    }
};
struct PackedARGB4444
{
    enum
    {
        kBytes = 2
    };
    static Argb Decode(const uint8_t* p)
    {
        const uint32_t v = LoadAs<uint16_t>(p);
        return {Widen4(v >> 12), Widen4((v >> 8) & 0xF), Widen4((v >> 4) & 0xF), Widen4(v & 0xF)};
    }
    static void Encode(uint8_t* p, const Argb& c)
    {
        StoreAs<uint16_t>(
            p, static_cast<uint16_t>(((c.a >> 4) << 12) | ((c.r >> 4) << 8) | ((c.g >> 4) << 4) | (c.b >> 4)));
    }
};
struct PackedRGBA4444
{
    enum
    {
        kBytes = 2
    };
    // The fields run R, G, B, A from the top bits down, so alpha sits in the lowest four bits
    // rather than in the highest as in PackedARGB4444.
    static Argb Decode(const uint8_t* p)
    {
        const uint32_t v = LoadAs<uint16_t>(p);
        return {Widen4(v & 0xF), Widen4(v >> 12), Widen4((v >> 8) & 0xF), Widen4((v >> 4) & 0xF)};
    }
    static void Encode(uint8_t* p, const Argb& c)
    {
        StoreAs<uint16_t>(
            p, static_cast<uint16_t>(((c.r >> 4) << 12) | ((c.g >> 4) << 8) | ((c.b >> 4) << 4) | (c.a >> 4)));
    }
};
// Four 8-bit channels in a byte order: the byte positions of A, R, G and B.
template <int IA, int IR, int IG, int IB> struct Packed8888
{
    enum
    {
        kBytes = 4
    };
    static Argb Decode(const uint8_t* p)
    {
        const uint32_t v = LoadAs<uint32_t>(p);
        // A byte position turns into a shift of eight times that position, which matches memory
        // order on a little-endian machine: with IR = 1, red is bits 8 to 15 of the word, the
        // second byte in memory.
        return {(v >> (8 * IA)) & 0xFF, (v >> (8 * IR)) & 0xFF, (v >> (8 * IG)) & 0xFF, (v >> (8 * IB)) & 0xFF};
    }
    static void Encode(uint8_t* p, const Argb& c)
    {
        StoreAs<uint32_t>(p, (c.a & 0xFF) << (8 * IA) | (c.r & 0xFF) << (8 * IR) | (c.g & 0xFF) << (8 * IG) |
                                 (c.b & 0xFF) << (8 * IB));
    }
};
// The arguments are positions and not a channel sequence. In PackedABGR32, for instance, red is 3
// because it is the last of the four bytes.
typedef Packed8888<0, 1, 2, 3> PackedARGB32;
typedef Packed8888<0, 3, 2, 1> PackedABGR32;
typedef Packed8888<3, 2, 1, 0> PackedBGRA32;
typedef Packed8888<3, 0, 1, 2> PackedRGBA32;
struct PackedBGR24
{
    enum
    {
        kBytes = 3
    };
    static Argb Decode(const uint8_t* p) { return {255, p[2], p[1], p[0]}; }
    static void Encode(uint8_t* p, const Argb& c)
    {
        p[0] = static_cast<uint8_t>(c.b);
        p[1] = static_cast<uint8_t>(c.g);
        p[2] = static_cast<uint8_t>(c.r);
    }
};

// Decodes each pixel to 8-bit channels and encodes it straight away, without any buffer. Since
// each pixel's destination is written only after its source is read, the row could be converted in
// place only if the destination pixels are no larger than the source ones.
template <class From, class To> void ConvertPackedRow(const RowJob& job)
{
    const uint8_t* src = job.src;
    uint8_t* dst = job.dst;
    for (int64_t i = 0; i < job.count; ++i, src += From::kBytes, dst += To::kBytes)
        To::Encode(dst, From::Decode(src));
}

// Pure byte permutations among the 32-bit formats run on whole words.
template <int Rotate> void RotateWordRow(const RowJob& job)
{
    const uint8_t* src = job.src;
    uint8_t* dst = job.dst;
    for (int64_t i = 0; i < job.count; ++i, src += 4, dst += 4)
    {
        const uint32_t v = LoadAs<uint32_t>(src);
        // Rotate 0 stands for a full byte reversal, which turns ARGB32 into BGRA32 and back.
        // Otherwise the word is rotated right: 24 brings the alpha of an RGBA32 pixel from the
        // last byte to the first, and 8 undoes that. The shift by 32 that Rotate 0 would cause in
        // the second arm is never evaluated.
        StoreAs<uint32_t>(dst, Rotate == 0 ? __builtin_bswap32(v) : (v >> Rotate) | (v << (32 - Rotate)));
    }
}

// The packed list, in table order.
enum PackedIndex
{
    // These values index the rows and columns of PackedConverterTable, and its two initializer
    // lists are written in this same order. A new entry must be added at the same place in all of
    // them.
    kPkAlpha8,
    kPkRGB565,
    kPkRGB24,
    kPkARGB1555,
    kPkARGB4444,
    kPkARGB32,
    kPkBGR24,
    kPkABGR32,
    kPkRGBA4444,
    kPkBGRA32,
    kPkRGBA32,
    kPackedCount
};

// Gives the table index of a format, or -1 for formats without packed converters, such as R8, RG16
// and YUY2. Two enum names differ from the layout used for them: kTexFormatImageRGB565 is handled
// as ARGB1555 and kTexFormatImageRGBA32 as ABGR32.
int PackedIndexOf(TextureFormat format)
{
    switch (format)
    {
    case kTexFormatAlpha8:
        return kPkAlpha8;
    case kTexFormatRGB565:
        return kPkRGB565;
    case kTexFormatRGB24:
        return kPkRGB24;
    case kTexFormatImageRGB565:
        return kPkARGB1555;
    case kTexFormatARGB4444:
        return kPkARGB4444;
    case kTexFormatARGB32:
        return kPkARGB32;
    case kTexFormatBGR24:
        return kPkBGR24;
    case kTexFormatImageRGBA32:
        return kPkABGR32;
    case kTexFormatRGBA4444:
        return kPkRGBA4444;
    case kTexFormatBGRA32:
        return kPkBGRA32;
    case kTexFormatRGBA32:
        return kPkRGBA32;
    default:
        return -1;
    }
}

template <class T> PixelRowFunction ToARGB32()
{
    return &ConvertPackedRow<T, PackedARGB32>;
}
template <class T> PixelRowFunction FromARGB32()
{
    return &ConvertPackedRow<PackedARGB32, T>;
}

// Row is the source format and column the destination. A null entry means that no direct function
// exists, either because both formats are the same or because the pair has to go through ARGB32 in
// two steps.
struct PackedConverterTable
{
    PixelRowFunction pairs[kPackedCount][kPackedCount] = {};

    PackedConverterTable()
    {
        // Every packed format except ARGB32 itself has an entry here and in fromArgb.
        // TwoStepConverters relies on this to join any two packed formats.
        const PixelRowFunction toArgb[kPackedCount] = {
            ToARGB32<PackedAlpha8>(),   ToARGB32<PackedRGB565>(),   ToARGB32<PackedRGB24>(),
            ToARGB32<PackedARGB1555>(), ToARGB32<PackedARGB4444>(), nullptr,
            ToARGB32<PackedBGR24>(),    ToARGB32<PackedABGR32>(),   ToARGB32<PackedRGBA4444>(),
            &RotateWordRow<0>,          &RotateWordRow<24>};
        const PixelRowFunction fromArgb[kPackedCount] = {FromARGB32<PackedAlpha8>(),
                                                         FromARGB32<PackedRGB565>(),
                                                         FromARGB32<PackedRGB24>(),
                                                         FromARGB32<PackedARGB1555>(),
                                                         FromARGB32<PackedARGB4444>(),
                                                         nullptr,
                                                         FromARGB32<PackedBGR24>(),
                                                         FromARGB32<PackedABGR32>(),
                                                         FromARGB32<PackedRGBA4444>(),
                                                         &RotateWordRow<0>,
                                                         &RotateWordRow<8>};
        for (int i = 0; i < kPackedCount; ++i)
        {
            pairs[i][kPkARGB32] = toArgb[i];
            pairs[kPkARGB32][i] = fromArgb[i];
        }
        pairs[kPkARGB32][kPkARGB32] = nullptr;
        // These pairs skip the intermediate row. They give the same pixels as the two-step route,
        // because ARGB32 holds the decoded 8-bit channels without loss; only the extra pass and
        // the scratch memory are saved.
        pairs[kPkRGB565][kPkRGB24] = &ConvertPackedRow<PackedRGB565, PackedRGB24>;
        pairs[kPkRGB565][kPkARGB4444] = &ConvertPackedRow<PackedRGB565, PackedARGB4444>;
        pairs[kPkRGB565][kPkBGR24] = &ConvertPackedRow<PackedRGB565, PackedBGR24>;
        pairs[kPkRGB24][kPkRGB565] = &ConvertPackedRow<PackedRGB24, PackedRGB565>;
        pairs[kPkRGB24][kPkARGB4444] = &ConvertPackedRow<PackedRGB24, PackedARGB4444>;
        pairs[kPkARGB1555][kPkRGBA32] = &ConvertPackedRow<PackedARGB1555, PackedRGBA32>;
        pairs[kPkARGB4444][kPkRGB565] = &ConvertPackedRow<PackedARGB4444, PackedRGB565>;
        pairs[kPkARGB4444][kPkRGB24] = &ConvertPackedRow<PackedARGB4444, PackedRGB24>;
        pairs[kPkARGB4444][kPkABGR32] = &ConvertPackedRow<PackedARGB4444, PackedABGR32>;
        pairs[kPkRGBA4444][kPkABGR32] = &ConvertPackedRow<PackedRGBA4444, PackedABGR32>;
        pairs[kPkBGRA32][kPkABGR32] = &ConvertPackedRow<PackedBGRA32, PackedABGR32>;
        pairs[kPkRGBA32][kPkABGR32] = &ConvertPackedRow<PackedRGBA32, PackedABGR32>;
        pairs[kPkRGBA32][kPkARGB1555] = &ConvertPackedRow<PackedRGBA32, PackedARGB1555>;
    }
};

const PackedConverterTable& PackedConverters()
{
    // A local static is constructed at the first call, and the language makes that construction
    // happen once even when several threads arrive together.
    static const PackedConverterTable s_Table;
    return s_Table;
}

// ---------------------------------------------------------------------------------------------
// Float and half formats: the component index of R, G, B and A (-1 absent) and the component
// type.

enum FloatIndex
{
    // The order must match the typedef order used in the initializers of FloatTables and in
    // VIREL_FLOAT_ROW, since those arrays are filled by position.
    kFlRFloat,
    kFlRGFloat,
    kFlRGBFloat,
    kFlRGBAFloat,
    kFlARGBFloat,
    kFlRHalf,
    kFlRGHalf,
    kFlRGBAHalf,
    kFloatCount
};

int FloatIndexOf(TextureFormat format)
{
    switch (format)
    {
    case kTexFormatRFloat:
        return kFlRFloat;
    case kTexFormatRGFloat:
        return kFlRGFloat;
    case kTexFormatRGBFloat:
        return kFlRGBFloat;
    case kTexFormatRGBAFloat:
        return kFlRGBAFloat;
    case kTexFormatARGBFloat:
        return kFlARGBFloat;
    case kTexFormatRHalf:
        return kFlRHalf;
    case kTexFormatRGHalf:
        return kFlRGHalf;
    case kTexFormatRGBAHalf:
        return kFlRGBAHalf;
    default:
        return -1;
    }
}

// Describes a float or half format at compile time. The channel arguments are component positions
// within the pixel, given in the order R, G, B, A whatever the storage order; FmtARGBFloat is
// therefore 1, 2, 3, 0.
template <bool Half, int Components, int IR, int IG, int IB, int IA> struct FloatFormat
{
    enum
    {
        kComponents = Components,
        kBytes = Components * (Half ? 2 : 4)
    };
    static constexpr int kIndex[4] = {IR, IG, IB, IA}; // R, G, B, A
    // The component is a storage position and not a channel, and it must not be -1. Callers that
    // start from a channel look it up in kIndex and test it first.
    static float Load(const uint8_t* p, int component)
    {
        return Half ? HalfToFloat(LoadAs<uint16_t>(p + component * 2)) : LoadAs<float>(p + component * 4);
    }
    static void Store(uint8_t* p, int component, float v)
    {
        if (Half)
            StoreAs<uint16_t>(p + component * 2, FloatToHalf(v));
        else
            StoreAs<float>(p + component * 4, v);
    }
};
typedef FloatFormat<false, 1, 0, -1, -1, -1> FmtRFloat;
typedef FloatFormat<false, 2, 0, 1, -1, -1> FmtRGFloat;
typedef FloatFormat<false, 3, 0, 1, 2, -1> FmtRGBFloat;
typedef FloatFormat<false, 4, 0, 1, 2, 3> FmtRGBAFloat;
typedef FloatFormat<false, 4, 1, 2, 3, 0> FmtARGBFloat;
typedef FloatFormat<true, 1, 0, -1, -1, -1> FmtRHalf;
typedef FloatFormat<true, 2, 0, 1, -1, -1> FmtRGHalf;
typedef FloatFormat<true, 4, 0, 1, 2, 3> FmtRGBAHalf;

inline uint8_t FloatToByte(float v)
{
    // The comparison is written in the negated form because any comparison with not-a-number is
    // false, so such a value ends here instead of in a cast with an undefined result.
    if (!(v >= 0.0f)) // negative and not-a-number
        return 0;
    // Adding a half before truncation rounds to the nearest byte: 0.5 gives 127.5 + 0.5 = 128.
    // Values above 1, infinity included, are held at 1 and give 255.
    return static_cast<uint8_t>((v < 1.0f ? v : 1.0f) * 255.0f + 0.5f);
}

// ARGB32 channel byte positions for R, G, B, A.
const int kArgbByteOf[4] = {1, 2, 3, 0};

// Writes ARGB32 pixels from float ones. A channel missing in the source becomes 255, colour as
// well as alpha, so an RFloat pixel of 0 turns into R 0, G 255, B 255, A 255.
template <class T> void FloatToARGB32Row(const RowJob& job)
{
    const uint8_t* src = job.src;
    uint8_t* dst = job.dst;
    for (int64_t i = 0; i < job.count; ++i, src += T::kBytes, dst += 4)
    {
        for (int c = 0; c < 4; ++c)
            dst[kArgbByteOf[c]] = T::kIndex[c] >= 0 ? FloatToByte(T::Load(src, T::kIndex[c])) : 255;
    }
}

// Only the channels that the float format has are stored and the others are dropped. Bytes map to
// the range 0 to 1, so 255 becomes 1 and 51 becomes about 0.2.
template <class T> void ARGB32ToFloatRow(const RowJob& job)
{
    const float kInv255 = 1.0f / 255.0f;
    const uint8_t* src = job.src;
    uint8_t* dst = job.dst;
    for (int64_t i = 0; i < job.count; ++i, src += 4, dst += T::kBytes)
    {
        for (int c = 0; c < 4; ++c)
        {
            if (T::kIndex[c] >= 0)
                T::Store(dst, T::kIndex[c], src[kArgbByteOf[c]] * kInv255);
        }
    }
}

// Matches the components by channel, so a change of order such as ARGB to RGBA is handled as well
// as a change of precision. Channels that the source lacks are written as 1. Values are not
// clamped to the range 0 to 1, unlike on the way through ARGB32.
template <class From, class To> void FloatToFloatRow(const RowJob& job)
{
    const uint8_t* src = job.src;
    uint8_t* dst = job.dst;
    for (int64_t i = 0; i < job.count; ++i, src += From::kBytes, dst += To::kBytes)
    {
        for (int c = 0; c < 4; ++c)
        {
            if (To::kIndex[c] >= 0)
                To::Store(dst, To::kIndex[c], From::kIndex[c] >= 0 ? From::Load(src, From::kIndex[c]) : 1.0f);
        }
    }
}

// Blends the four neighbours of each position, first along the two source rows and then between
// them. Components are taken in storage order, since each is interpolated alone and its channel
// doesn't matter.
template <class T> void FloatBilinearRow(const RowJob& job)
{
    const int64_t last = job.sourceCount - 1;
    uint32_t x = job.x;
    const float fy = job.fractionFloat;
    uint8_t* dst = job.dst;
    for (int64_t i = 0; i < job.count; ++i, x += job.step, dst += T::kBytes)
    {
        // The upper 16 bits are the pixel and the lower 16 the fraction: 0x18000 means pixel 1
        // with weight 0.5 towards pixel 2. Both indices are clamped, so at the right edge the last
        // pixel blends with itself and nothing beyond the row is read.
        const int64_t i0 = std::min<int64_t>(x >> 16, last);
        const int64_t i1 = std::min<int64_t>(i0 + 1, last);
        const float fx = static_cast<float>(x & 0xFFFF) / 65536.0f;
        const uint8_t* a = job.src + i0 * T::kBytes;
        const uint8_t* b = job.src + i1 * T::kBytes;
        const uint8_t* c = job.src2 + i0 * T::kBytes;
        const uint8_t* d = job.src2 + i1 * T::kBytes;
        for (int k = 0; k < T::kComponents; ++k)
        {
            const float top = (1.0f - fx) * T::Load(a, k) + fx * T::Load(b, k);
            const float bottom = (1.0f - fx) * T::Load(c, k) + fx * T::Load(d, k);
            T::Store(dst, k, (1.0f - fy) * top + fy * bottom);
        }
    }
}

#define VIREL_FLOAT_ROW(From)                                                                                          \
    {                                                                                                                  \
        &FloatToFloatRow<From, FmtRFloat>, &FloatToFloatRow<From, FmtRGFloat>, &FloatToFloatRow<From, FmtRGBFloat>,    \
            &FloatToFloatRow<From, FmtRGBAFloat>, &FloatToFloatRow<From, FmtARGBFloat>,                                \
            &FloatToFloatRow<From, FmtRHalf>, &FloatToFloatRow<From, FmtRGHalf>, &FloatToFloatRow<From, FmtRGBAHalf>   \
    }

// Indexed by the float list: bilinear scalers, converters to and from ARGB32, and the direct
// converters of every ordered pair of different float formats.
struct FloatTables
{
    PixelRowFunction bilinear[kFloatCount] = {&FloatBilinearRow<FmtRFloat>,    &FloatBilinearRow<FmtRGFloat>,
                                              &FloatBilinearRow<FmtRGBFloat>,  &FloatBilinearRow<FmtRGBAFloat>,
                                              &FloatBilinearRow<FmtARGBFloat>, &FloatBilinearRow<FmtRHalf>,
                                              &FloatBilinearRow<FmtRGHalf>,    &FloatBilinearRow<FmtRGBAHalf>};
    PixelRowFunction toArgb[kFloatCount] = {&FloatToARGB32Row<FmtRFloat>,    &FloatToARGB32Row<FmtRGFloat>,
                                            &FloatToARGB32Row<FmtRGBFloat>,  &FloatToARGB32Row<FmtRGBAFloat>,
                                            &FloatToARGB32Row<FmtARGBFloat>, &FloatToARGB32Row<FmtRHalf>,
                                            &FloatToARGB32Row<FmtRGHalf>,    &FloatToARGB32Row<FmtRGBAHalf>};
    PixelRowFunction fromArgb[kFloatCount] = {&ARGB32ToFloatRow<FmtRFloat>,    &ARGB32ToFloatRow<FmtRGFloat>,
                                              &ARGB32ToFloatRow<FmtRGBFloat>,  &ARGB32ToFloatRow<FmtRGBAFloat>,
                                              &ARGB32ToFloatRow<FmtARGBFloat>, &ARGB32ToFloatRow<FmtRHalf>,
                                              &ARGB32ToFloatRow<FmtRGHalf>,    &ARGB32ToFloatRow<FmtRGBAHalf>};
    // Filled for all pairs by the macro, in the order of FloatIndex: row for the source format,
    // column for the destination.
    PixelRowFunction pairs[kFloatCount][kFloatCount] = {VIREL_FLOAT_ROW(FmtRFloat),    VIREL_FLOAT_ROW(FmtRGFloat),
                                                        VIREL_FLOAT_ROW(FmtRGBFloat),  VIREL_FLOAT_ROW(FmtRGBAFloat),
                                                        VIREL_FLOAT_ROW(FmtARGBFloat), VIREL_FLOAT_ROW(FmtRHalf),
                                                        VIREL_FLOAT_ROW(FmtRGHalf),    VIREL_FLOAT_ROW(FmtRGBAHalf)};

    FloatTables()
    {
        // The member initializers have already run here and put a converter on the diagonal too.
        // Clearing it makes equal formats look the same as in the packed table, where null stands
        // for no conversion.
        for (int i = 0; i < kFloatCount; ++i)
            pairs[i][i] = nullptr;
    }
};
#undef VIREL_FLOAT_ROW

const FloatTables& FloatRowTables()
{
    static const FloatTables s_Tables;
    return s_Tables;
}

// ---------------------------------------------------------------------------------------------
// Scalers.

template <int Bytes> void NearestRow(const RowJob& job)
{
    const int64_t last = job.sourceCount - 1;
    uint32_t x = job.x;
    uint8_t* dst = job.dst;
    for (int64_t i = 0; i < job.count; ++i, x += job.step, dst += Bytes)
        std::memcpy(dst, job.src + std::min<int64_t>(x >> 16, last) * Bytes, Bytes);
}

inline uint32_t Lerp(uint32_t p, uint32_t q, uint32_t w, uint32_t shift)
{
    // The weight w runs from 0 to (1 << shift) - 1 and the result is truncated. Equal inputs come
    // back unchanged, while Lerp(0, 255, 128, 8) is 32640 >> 8 = 127. The result never exceeds the
    // larger input, so it fits the field it came from.
    return (p * ((1u << shift) - w) + q * w) >> shift;
}

// Pixels of Bytes 8-bit channels.
template <int Bytes> void BilinearBytesRow(const RowJob& job)
{
    const int64_t last = job.sourceCount - 1;
    // The vertical fraction has 16 bits, of which the top 8 serve as the weight. The horizontal
    // weight wx is cut from the position in the same way.
    const uint32_t wy = job.fraction >> 8;
    uint32_t x = job.x;
    uint8_t* dst = job.dst;
    for (int64_t i = 0; i < job.count; ++i, x += job.step, dst += Bytes)
    {
        const int64_t i0 = std::min<int64_t>(x >> 16, last);
        const int64_t i1 = std::min<int64_t>(i0 + 1, last);
        const uint32_t wx = (x >> 8) & 0xFF;
        const uint8_t* a = job.src + i0 * Bytes;
        const uint8_t* b = job.src + i1 * Bytes;
        const uint8_t* c = job.src2 + i0 * Bytes;
        const uint8_t* d = job.src2 + i1 * Bytes;
        for (int k = 0; k < Bytes; ++k)
            dst[k] = static_cast<uint8_t>(Lerp(Lerp(a[k], b[k], wx, 8), Lerp(c[k], d[k], wx, 8), wy, 8));
    }
}

// Four 8-bit channels, two at a time: the even and the odd bytes of the word each sit in 16-bit
// lanes, where p x (256 - w) + q x w cannot carry into the next lane.
template <> void BilinearBytesRow<4>(const RowJob& job)
{
    const int64_t last = job.sourceCount - 1;
    const uint32_t wy = job.fraction >> 8;
    // The largest lane value is 255 x 256 = 65280, which still fits in 16 bits. After the shift,
    // the low bits of the upper lane land above the lower lane's result, and the mask removes
    // them.
    const auto lerpPairs = [](uint32_t p, uint32_t q, uint32_t w)
    { return ((p * (256 - w) + q * w) >> 8) & 0x00FF00FFu; };
    const auto lerpWord = [&lerpPairs](uint32_t p, uint32_t q, uint32_t w)
    {
        // The odd bytes are moved down into the lanes before blending and back up afterwards, so
        // all four channels get the same truncated result that the byte-by-byte version would
        // compute.
        return lerpPairs(p & 0x00FF00FFu, q & 0x00FF00FFu, w) |
               (lerpPairs((p >> 8) & 0x00FF00FFu, (q >> 8) & 0x00FF00FFu, w) << 8);
    };
    uint32_t x = job.x;
    uint8_t* dst = job.dst;
    for (int64_t i = 0; i < job.count; ++i, x += job.step, dst += 4)
    {
        const int64_t i0 = std::min<int64_t>(x >> 16, last);
        const int64_t i1 = std::min<int64_t>(i0 + 1, last);
        const uint32_t wx = (x >> 8) & 0xFF;
        const uint32_t top = lerpWord(LoadAs<uint32_t>(job.src + i0 * 4), LoadAs<uint32_t>(job.src + i1 * 4), wx);
        const uint32_t bottom = lerpWord(LoadAs<uint32_t>(job.src2 + i0 * 4), LoadAs<uint32_t>(job.src2 + i1 * 4), wx);
        StoreAs<uint32_t>(dst, lerpWord(top, bottom, wy));
    }
}

// 16-bit words of fields given by (shift, bits), interpolated with Weight-bit weights.
template <int Weight> void BilinearWordRow(const RowJob& job, const int (*fields)[2], int fieldCount)
{
    const int64_t last = job.sourceCount - 1;
    // The weight has only as many bits as the template argument says. With 5 bits, a fraction of
    // 0x8000 gives 0x8000 >> 11 = 16, which is one half of 32.
    const uint32_t wy = job.fraction >> (16 - Weight);
    uint32_t x = job.x;
    uint8_t* dst = job.dst;
    for (int64_t i = 0; i < job.count; ++i, x += job.step, dst += 2)
    {
        const int64_t i0 = std::min<int64_t>(x >> 16, last);
        const int64_t i1 = std::min<int64_t>(i0 + 1, last);
        const uint32_t wx = (x >> (16 - Weight)) & ((1u << Weight) - 1);
        const uint32_t a = LoadAs<uint16_t>(job.src + i0 * 2);
        const uint32_t b = LoadAs<uint16_t>(job.src + i1 * 2);
        const uint32_t c = LoadAs<uint16_t>(job.src2 + i0 * 2);
        const uint32_t d = LoadAs<uint16_t>(job.src2 + i1 * 2);
        uint32_t out = 0;
        // Each field is taken out of the four words, blended by itself and put back at its own
        // shift. No field can spill into its neighbour, because the blend stays within the field's
        // own range. Halfway between 0 and 31 the 5-bit version gives 496 >> 5 = 15.
        for (int f = 0; f < fieldCount; ++f)
        {
            const uint32_t shift = static_cast<uint32_t>(fields[f][0]);
            const uint32_t mask = (1u << fields[f][1]) - 1;
            const uint32_t top = Lerp((a >> shift) & mask, (b >> shift) & mask, wx, Weight);
            const uint32_t bottom = Lerp((c >> shift) & mask, (d >> shift) & mask, wx, Weight);
            out |= Lerp(top, bottom, wy, Weight) << shift;
        }
        StoreAs<uint16_t>(dst, static_cast<uint16_t>(out));
    }
}

void BilinearRGB565Row(const RowJob& job)
{
    static const int kFields[3][2] = {{11, 5}, {5, 6}, {0, 5}};
    BilinearWordRow<5>(job, kFields, 3);
}

// Serves ARGB4444 and RGBA4444 alike: both have four fields at the same shifts, and which channel
// a field holds makes no difference to the blend.
void Bilinear4444Row(const RowJob& job)
{
    static const int kFields[4][2] = {{12, 4}, {8, 4}, {4, 4}, {0, 4}};
    BilinearWordRow<4>(job, kFields, 4);
}

// Returns null for packed formats that can't be blended directly, among them kTexFormatImageRGB565
// with its single alpha bit. BlitPixels then scales in ARGB32 instead.
PixelRowFunction PackedBilinear(TextureFormat format)
{
    switch (format)
    {
    case kTexFormatAlpha8:
        return &BilinearBytesRow<1>;
    case kTexFormatRGB565:
        return &BilinearRGB565Row;
    case kTexFormatRGB24:
    case kTexFormatBGR24:
        return &BilinearBytesRow<3>;
    case kTexFormatARGB4444:
    case kTexFormatRGBA4444:
        return &Bilinear4444Row;
    case kTexFormatARGB32:
    case kTexFormatImageRGBA32:
    case kTexFormatBGRA32:
    case kTexFormatRGBA32:
        return &BilinearBytesRow<4>;
    default:
        return nullptr;
    }
}

// Covers pixel sizes of 1 to 4 bytes. Larger pixels, such as RGBAHalf with 8 bytes, get null.
PixelRowFunction NearestForBytes(int bytes)
{
    switch (bytes)
    {
    case 1:
        return &NearestRow<1>;
    case 2:
        return &NearestRow<2>;
    case 3:
        return &NearestRow<3>;
    case 4:
        return &NearestRow<4>;
    default:
        return nullptr;
    }
}

// ---------------------------------------------------------------------------------------------
// Layouts.

struct LayoutTable
{
    // Kept apart from the entries because GetPixelFormatLayout also returns it for formats that
    // are not in the table.
    PixelFormatLayout rgba32;
    struct Entry
    {
        TextureFormat format;
        PixelFormatLayout layout;
    } entries[22];
    // Doubles as the next free position while the constructor runs. The constructor fills all 22
    // entries, so adding a format means enlarging the array as well.
    int count = 0;

    // For packed formats the shift is a bit position in the pixel loaded as a little-endian word,
    // and the mask covers the field: Field(5, 11) gives 0x1F << 11 = 0xF800.
    static PixelChannelLayout Field(int bits, int shift) { return {bits, shift, ((1u << bits) - 1u) << shift}; }
    // For float formats the numbers count components instead of bits: component 2 has shift 2 and
    // mask 4. Such masks can't be applied to pixel bits.
    static PixelChannelLayout Comp(int index) { return {1, index, 1u << index}; }
    static PixelChannelLayout None() { return {0, 0, 0}; }

    // The channels are passed in the order alpha, red, green, blue, and an absent one is passed as
    // None(), whose zero mask FillPixels tests for.
    void AddPacked(TextureFormat f, int bytes, PixelChannelLayout a, PixelChannelLayout r, PixelChannelLayout g,
                   PixelChannelLayout b)
    {
        entries[count++] = {f, {1, 0, 0, bytes, None(), a, r, g, b}};
    }
    // Takes component positions in the order alpha, red, green, blue, with -1 for an absent one.
    // FloatFormat lists the same positions with alpha last, so the two must be kept in agreement.
    void AddFloat(TextureFormat f, bool half, int components, int ia, int ir, int ig, int ib)
    {
        const auto slot = [](int index) { return index >= 0 ? Comp(index) : None(); };
        entries[count++] = {f,
                            {0, static_cast<uint8_t>(half ? 0 : 1), static_cast<uint8_t>(half ? 1 : 0),
                             components * (half ? 2 : 4), None(), slot(ia), slot(ir), slot(ig), slot(ib)}};
    }

    LayoutTable()
    {
        rgba32 = {1, 0, 0, 4, None(), Field(8, 24), Field(8, 0), Field(8, 8), Field(8, 16)};
        AddPacked(kTexFormatAlpha8, 1, Field(8, 0), None(), None(), None());
        AddPacked(kTexFormatARGB4444, 2, Field(4, 12), Field(4, 8), Field(4, 4), Field(4, 0));
        AddPacked(kTexFormatRGB24, 3, None(), Field(8, 0), Field(8, 8), Field(8, 16));
        entries[count++] = {kTexFormatRGBA32, rgba32};
        AddPacked(kTexFormatARGB32, 4, Field(8, 0), Field(8, 8), Field(8, 16), Field(8, 24));
        AddFloat(kTexFormatARGBFloat, false, 4, 0, 1, 2, 3);
        AddPacked(kTexFormatRGB565, 2, None(), Field(5, 11), Field(6, 5), Field(5, 0));
        AddPacked(kTexFormatBGR24, 3, None(), Field(8, 16), Field(8, 8), Field(8, 0));
        AddPacked(kTexFormatRGBA4444, 2, Field(4, 0), Field(4, 12), Field(4, 8), Field(4, 4));
        AddPacked(kTexFormatBGRA32, 4, Field(8, 24), Field(8, 16), Field(8, 8), Field(8, 0));
        AddFloat(kTexFormatRHalf, true, 1, -1, 0, -1, -1);
        AddFloat(kTexFormatRGHalf, true, 2, -1, 0, 1, -1);
        AddFloat(kTexFormatRGBAHalf, true, 4, 3, 0, 1, 2);
        AddFloat(kTexFormatRFloat, false, 1, -1, 0, -1, -1);
        AddFloat(kTexFormatRGFloat, false, 2, -1, 0, 1, -1);
        AddFloat(kTexFormatRGBAFloat, false, 4, 3, 0, 1, 2);
        AddPacked(kTexFormatYUY2, 2, None(), Field(8, 8), Field(8, 0), None());
        AddFloat(kTexFormatRGBFloat, false, 3, -1, 0, 1, 2);
        AddPacked(kTexFormatRG16, 2, None(), Field(8, 8), Field(8, 0), None());
        AddPacked(kTexFormatR8, 1, None(), Field(8, 0), None(), None());
        AddPacked(kTexFormatImageRGBA32, 4, Field(8, 0), Field(8, 24), Field(8, 16), Field(8, 8));
        AddPacked(kTexFormatImageRGB565, 2, Field(1, 15), Field(5, 10), Field(5, 5), Field(5, 0));
    }
};

const LayoutTable& Layouts()
{
    static const LayoutTable s_Layouts;
    return s_Layouts;
}

bool IsFloatOrHalf(TextureFormat format)
{
    return FloatIndexOf(format) >= 0;
}

// Whether the image can take part in an operation: data, a size and a format with pixel access.
bool Usable(const ImageRef& image)
{
    return image.data != nullptr && image.width > 0 && image.height > 0 && ImageRef::HasPixelAccess(image.format);
}

const char* FormatLabel(TextureFormat format)
{
    // The names the pixel layouts are known by in messages.
    switch (format)
    {
    case kTexFormatAlpha8:
        return "Alpha8";
    case kTexFormatARGB4444:
        return "ARGB4444";
    case kTexFormatRGB24:
        return "RGB24";
    case kTexFormatRGBA32:
        return "RGBA32";
    case kTexFormatARGB32:
        return "ARGB32";
    case kTexFormatARGBFloat:
        return "ARGBFloat";
    case kTexFormatRGB565:
        return "RGB565";
    case kTexFormatBGR24:
        return "BGR24";
    case kTexFormatRGBA4444:
        return "RGBA4444";
    case kTexFormatBGRA32:
        return "BGRA32";
    case kTexFormatRHalf:
        return "RHalf";
    case kTexFormatRGHalf:
        return "RGHalf";
    case kTexFormatRGBAHalf:
        return "RGBAHalf";
    case kTexFormatRFloat:
        return "RFloat";
    case kTexFormatRGFloat:
        return "RGFloat";
    case kTexFormatRGBAFloat:
        return "RGBAFloat";
    case kTexFormatYUY2:
        return "YUY2";
    case kTexFormatRGB9e5Float:
        return "RGB9e5Float";
    case kTexFormatRGBFloat:
        return "RGBFloat";
    case kTexFormatRG16:
        return "RG16";
    case kTexFormatR8:
        return "R8";
    case kTexFormatImageRGBA32:
        return "ABGR32";
    case kTexFormatImageRGB565:
        return "ARGB1555";
    default:
        return "unknown";
    }
}

// Only logs; the caller returns the failure. The message promises that nothing was written, so
// callers have to find out that a converter is missing before they touch the destination.
void RefuseConversion(TextureFormat source, TextureFormat destination)
{
    PixelEngineError("Cannot convert pixels from %s (format %d) to %s (format %d): there is no converter between "
                     "them; nothing was written",
                     FormatLabel(source), source, FormatLabel(destination), destination);
}

// The one-step function of a pair, or null; both formats packed or float.
PixelRowFunction DirectConverter(TextureFormat source, TextureFormat destination)
{
    const int ps = PackedIndexOf(source), pd = PackedIndexOf(destination);
    if (ps >= 0 && pd >= 0)
        return PackedConverters().pairs[ps][pd];
    const int fs = FloatIndexOf(source), fd = FloatIndexOf(destination);
    if (fs >= 0 && fd >= 0)
        return FloatRowTables().pairs[fs][fd];
    if (fs >= 0 && destination == kTexFormatARGB32)
        return FloatRowTables().toArgb[fs];
    if (source == kTexFormatARGB32 && fd >= 0)
        return FloatRowTables().fromArgb[fd];
    return nullptr;
}

// Source to ARGB32 and ARGB32 to destination, for the pairs without a direct function.
bool TwoStepConverters(TextureFormat source, TextureFormat destination, PixelRowFunction& first,
                       PixelRowFunction& second)
{
    const int ps = PackedIndexOf(source), pd = PackedIndexOf(destination);
    const int fs = FloatIndexOf(source), fd = FloatIndexOf(destination);
    // A pair with ARGB32 at either end is turned away, since one of its two steps would be a
    // conversion of ARGB32 to itself. Other equal formats are not caught here, which is why the
    // callers compare the formats first.
    if ((ps < 0 && fs < 0) || (pd < 0 && fd < 0) || source == kTexFormatARGB32 || destination == kTexFormatARGB32)
        return false;
    // Going through ARGB32 limits each channel to 8 bits and to the range 0 to 1, even when one
    // end is a float format.
    first = ps >= 0 ? PackedConverters().pairs[ps][kPkARGB32] : FloatRowTables().toArgb[fs];
    second = pd >= 0 ? PackedConverters().pairs[kPkARGB32][pd] : FloatRowTables().fromArgb[fd];
    return first != nullptr && second != nullptr;
}

const uint32_t kMaximumScaledSide = 0xFFFF; // positions are unsigned 16.16 numbers

// The place of the first destination pixel in the source and the distance between two of them,
// both as 16.16 numbers.
struct Positions
{
    uint32_t start;
    uint32_t step;
};

Positions ScalePositions(uint32_t s, uint32_t d, bool bilinear)
{
    // Fits in 32 bits only while s is at most 65535; 65536 would wrap to 0. CheckScaleSizes has to
    // pass before this is called, and d must not be 0.
    const uint32_t whole = s << 16;
    if (!bilinear)
    {
        const uint32_t step = whole / d;
        // Starting half a step in samples the middle of each destination pixel. From 4 to 2 pixels
        // the step is 2.0 and the start 1.0, which picks pixels 1 and 3.
        return {step >> 1, step};
    }
    if (d < s)
    {
        const uint32_t step = whole / d;
        // The half pixel is taken off because blending treats whole positions as pixel centres.
        // From 4 to 2 pixels the start is 0.5, so the results average pixels 0 and 1, then 2 and
        // 3. Here d < s makes the step at least 1.0, so the subtraction can't go below zero.
        return {(step >> 1) - 0x8000u, step};
    }
    // When enlarging, the first and last pixels of both sides are lined up: from 2 to 3 pixels the
    // step is 0.5 and the positions are 0, 0.5 and 1. Equal sizes give a step of exactly 1.0,
    // leaving that axis unblended. The maximum avoids a division by zero when both sides are 1.
    return {0, (whole - 0x10000u) / std::max<uint32_t>(d - 1, 1)};
}

// The casts expect sizes that are already known to be positive, which the callers establish with
// Usable.
bool CheckScaleSizes(const ImageRef& src, const ImageRef& dst)
{
    const uint32_t limit = kMaximumScaledSide;
    if (static_cast<uint32_t>(src.width) > limit || static_cast<uint32_t>(src.height) > limit ||
        static_cast<uint32_t>(dst.width) > limit || static_cast<uint32_t>(dst.height) > limit)
    {
        PixelEngineError("Cannot scale a %d x %d image to %d x %d: scaled images are at most %u pixels on a side",
                         src.width, src.height, dst.width, dst.height, limit);
        return false;
    }
    return true;
}

// Copies the corner that both images share, so a size difference crops or leaves the rest of the
// destination alone. Both images must have the same format. Each row may overlap its own copy.
void CopyRows(const ImageRef& src, const ImageRef& dst)
{
    const int bytes = GetPixelFormatLayout(src.format).bytesPerPixel;
    const size_t rowBytes = static_cast<size_t>(std::min(src.width, dst.width)) * bytes;
    const int rows = std::min(src.height, dst.height);
    for (int y = 0; y < rows; ++y)
        std::memmove(dst.RowPointer(y), src.RowPointer(y), rowBytes);
}

// Handles the blits in which at least one side is float or half. When scaling is wanted it is
// always bilinear, including when the caller asked for nearest.
bool BlitFloatPixels(const ImageRef& src, const ImageRef& dst, bool scale)
{
    const bool srcFloat = IsFloatOrHalf(src.format);
    const bool dstFloat = IsFloatOrHalf(dst.format);
    if (!scale)
    {
        if (!CanConvertPixels(src.format, dst.format))
        {
            RefuseConversion(src.format, dst.format);
            return false;
        }
        RowConverter converter;
        MakeRowConverter(src.format, dst.format, converter);
        ConvertPixelRows(src, dst, converter);
        return true;
    }
    // Scaling between two float images works only when they have the same format; otherwise the
    // scaler logs an error and returns false.
    if (srcFloat && dstFloat)
        return ScaleFloatPixelsBilinear(src, dst);
    if (srcFloat)
    {
        if (!CanConvertPixels(src.format, dst.format))
        {
            RefuseConversion(src.format, dst.format);
            return false;
        }
        // The scaling is done in the float format first, so values are blended before they are cut
        // down to 8 bits. The temporary image has the destination's size, so the BlitPixels call
        // below only converts and doesn't come back here with scaling on.
        ImageBuffer scaled(dst.width, dst.height, src.format);
        if (!ScaleFloatPixelsBilinear(src, scaled))
            return false;
        return BlitPixels(scaled, dst, 0);
    }
    if (!CanConvertPixels(src.format, dst.format))
    {
        RefuseConversion(src.format, dst.format);
        return false;
    }
    // In this direction the conversion comes first, so that the blending runs in floating point
    // and not with 8-bit weights. The temporary image has the source's size, which again keeps the
    // nested blit from scaling.
    ImageBuffer converted(src.width, src.height, dst.format);
    if (!BlitPixels(src, converted, 0))
        return false;
    return ScaleFloatPixelsBilinear(converted, dst);
}

// Searched from the front, so the earlier of the two formats in this list becomes the working
// format: for RGB565 to RGB24 the blend runs in RGB24. Every format listed has a scaler in
// PackedBilinear.
const TextureFormat kBilinearPreference[] = {
    kTexFormatARGB32, kTexFormatImageRGBA32, kTexFormatBGRA32,   kTexFormatRGBA32,   kTexFormatRGB24,
    kTexFormatBGR24,  kTexFormatRGB565,      kTexFormatARGB4444, kTexFormatRGBA4444, kTexFormatAlpha8};
} // namespace

// ---------------------------------------------------------------------------------------------

const PixelFormatLayout& GetPixelFormatLayout(TextureFormat format)
{
    const LayoutTable& table = Layouts();
    for (int i = 0; i < table.count; ++i)
    {
        if (table.entries[i].format == format)
            return table.entries[i].layout;
    }
    return table.rgba32;
}

// For a conversion only direct packed pairs are found; null is returned for float formats and for
// pairs that need two steps, which RowConverter handles. The nearest and bilinear kinds depend on
// the source format alone and ignore the destination.
PixelRowFunction GetPixelRowFunction(TextureFormat source, TextureFormat destination, int kind)
{
    switch (kind)
    {
    case kPixelRowConvert:
    {
        const int ps = PackedIndexOf(source), pd = PackedIndexOf(destination);
        return ps >= 0 && pd >= 0 ? PackedConverters().pairs[ps][pd] : nullptr;
    }
    case kPixelRowNearest:
        return NearestForBytes(GetPixelFormatLayout(source).bytesPerPixel);
    case kPixelRowBilinear:
    {
        const int fs = FloatIndexOf(source);
        return fs >= 0 ? FloatRowTables().bilinear[fs] : PackedBilinear(source);
    }
    default:
        return nullptr;
    }
}

RowConverter::~RowConverter()
{
    VIREL_FREE(kMemTempAlloc, m_Scratch);
}

// Converts one row of count pixels, in two passes over the scratch row if there is no direct
// function. Since the scratch row belongs to the converter, one converter must not be used by two
// threads at the same time.
void RowConverter::ConvertRow(uint8_t* dst, const uint8_t* src, int64_t count)
{
    if (!m_TwoStep)
    {
        m_First({dst, src, nullptr, count, 0, 0, 0, 0.0f, count});
        return;
    }
    // The buffer only grows and its old content is dropped, because each call fills it anew. It
    // holds one pixel more than the row at 4 bytes each: 100 pixels need 404 bytes.
    if (count + 1 > m_ScratchCapacity)
    {
        VIREL_FREE(kMemTempAlloc, m_Scratch);
        m_ScratchCapacity = static_cast<int32_t>(count + 1);
        m_Scratch = static_cast<uint8_t*>(VIREL_MALLOC(kMemTempAlloc, static_cast<size_t>(m_ScratchCapacity) * 4));
    }
    // Clears the extra pixel behind the row. It fits as long as m_IntermediateBytes is no more
    // than the 4 bytes per pixel used for the allocation.
    std::memset(m_Scratch + count * m_IntermediateBytes, 0, static_cast<size_t>(m_IntermediateBytes));
    m_First({m_Scratch, src, nullptr, count, 0, 0, 0, 0.0f, count});
    m_Second({dst, m_Scratch, nullptr, count, 0, 0, 0, 0.0f, count});
}

// Sets up a converter and may be called again on a used one, since the old functions are cleared
// first and the scratch row is kept for reuse. Equal formats return false, as there is nothing to
// convert and the caller should copy.
bool MakeRowConverter(TextureFormat source, TextureFormat destination, RowConverter& converter)
{
    converter.m_First = converter.m_Second = nullptr;
    converter.m_TwoStep = false;
    if (source == destination)
        return false;
    if (PixelRowFunction direct = DirectConverter(source, destination))
    {
        converter.m_First = direct;
        return true;
    }
    PixelRowFunction first = nullptr, second = nullptr;
    if (!TwoStepConverters(source, destination, first, second))
        return false;
    converter.m_TwoStep = true;
    converter.m_First = first;
    converter.m_Second = second;
    return true;
}

// Looks for the same functions as MakeRowConverter, but answers true for equal formats, where
// MakeRowConverter returns false.
bool CanConvertPixels(TextureFormat source, TextureFormat destination)
{
    if (source == destination)
        return true;
    if (DirectConverter(source, destination) != nullptr)
        return true;
    PixelRowFunction first = nullptr, second = nullptr;
    return TwoStepConverters(source, destination, first, second);
}

// Converts the corner that both images share and doesn't scale. Unusable images or a converter
// without functions leave the destination as it is, with no message.
void ConvertPixelRows(const ImageRef& src, const ImageRef& dst, RowConverter& converter)
{
    if (!Usable(src) || !Usable(dst) || !converter.IsValid())
        return;
    const int rows = std::min(src.height, dst.height);
    const int64_t count = std::min(src.width, dst.width);
    for (int y = 0; y < rows; ++y)
        converter.ConvertRow(dst.RowPointer(y), src.RowPointer(y), count);
}

// Mode 1 scales with the nearest pixel and mode 2 bilinearly. With any other mode, images of
// different size are not scaled and only their common corner is written. When scaling, the two
// images must not share memory, because destination rows are written while source rows are still
// being read.
bool BlitPixels(const ImageRef& src, const ImageRef& dst, int mode)
{
    if (!Usable(src) || !Usable(dst))
        return false;
    const bool scale = (src.width != dst.width || src.height != dst.height) && (mode == 1 || mode == 2);
    // This comes before any converter lookup, so formats without converters, such as R8, can still
    // be copied.
    if (!scale && src.format == dst.format)
    {
        CopyRows(src, dst);
        return true;
    }
    if (IsFloatOrHalf(src.format) || IsFloatOrHalf(dst.format))
        return BlitFloatPixels(src, dst, scale);
    if (!scale)
    {
        RowConverter converter;
        if (!MakeRowConverter(src.format, dst.format, converter))
        {
            RefuseConversion(src.format, dst.format);
            return false;
        }
        ConvertPixelRows(src, dst, converter);
        return true;
    }
    if (!CheckScaleSizes(src, dst))
        return false;

    // The working format: the one the scaler runs in.
    const bool bilinear = mode == 2;
    TextureFormat work = kTexFormatNone;
    if (src.format == dst.format)
        work = src.format;
    else if (!bilinear)
        work = src.width > dst.width ? src.format : dst.format;
    else
    {
        for (TextureFormat candidate : kBilinearPreference)
        {
            if (candidate == src.format || candidate == dst.format)
            {
                work = candidate;
                break;
            }
        }
    }
    PixelRowFunction scaler = work == kTexFormatNone ? nullptr
                              : bilinear             ? PackedBilinear(work)
                                                     : NearestForBytes(GetPixelFormatLayout(work).bytesPerPixel);
    if (scaler == nullptr)
    {
        // Reached when the chosen format has no scaler or no preferred format was found. Two
        // kTexFormatImageRGB565 images, for example, are blended in ARGB32 and converted on both
        // sides.
        work = kTexFormatARGB32;
        scaler = bilinear ? PackedBilinear(work) : NearestForBytes(4);
    }
    RowConverter sourceConverter, destinationConverter;
    const bool convertSource = src.format != work;
    const bool convertDestination = dst.format != work;
    if ((convertSource && !MakeRowConverter(src.format, work, sourceConverter)) ||
        (convertDestination && !MakeRowConverter(work, dst.format, destinationConverter)))
    {
        // If the source converter is the one that failed, the message names the source and working
        // formats; otherwise it names the working and destination formats.
        RefuseConversion(convertSource && !sourceConverter.IsValid() ? src.format : work,
                         convertSource && !sourceConverter.IsValid() ? work : dst.format);
        return false;
    }

    const Positions horizontal =
        ScalePositions(static_cast<uint32_t>(src.width), static_cast<uint32_t>(dst.width), bilinear);
    const Positions vertical =
        ScalePositions(static_cast<uint32_t>(src.height), static_cast<uint32_t>(dst.height), bilinear);

    const int workBytes = GetPixelFormatLayout(work).bytesPerPixel;
    // One buffer holds the converted source rows and, behind them, the unconverted output row. All
    // rows share one length, the longer of the two plus one pixel. Bilinear scaling with
    // conversion on both sides takes three rows.
    const int64_t scratchPixels =
        std::max<int64_t>(convertSource ? src.width : 0, convertDestination ? dst.width : 0) + 1;
    const size_t scratchRowBytes = static_cast<size_t>(scratchPixels) * workBytes;
    const int sourceRows = convertSource ? (bilinear ? 2 : 1) : 0;
    const int scratchRows = sourceRows + (convertDestination ? 1 : 0);
    uint8_t* scratch = nullptr;
    if (scratchRows > 0)
    {
        scratch = static_cast<uint8_t*>(VIREL_MALLOC(kMemTempAlloc, scratchRowBytes * scratchRows));
        std::memset(scratch, 0, scratchRowBytes * scratchRows);
    }
    uint8_t* slots[2] = {scratch, sourceRows == 2 ? scratch + scratchRowBytes : nullptr};
    // The source row held by each slot; -1 marks an empty one and can't match a real row.
    int slotRow[2] = {-1, -1};
    uint8_t* destinationScratch = convertDestination ? scratch + scratchRowBytes * sourceRows : nullptr;

    // The converted row of a source row, from the two-slot cache; avoid evicts the other wanted row.
    const auto convertedRow = [&](int row, int keep) -> const uint8_t*
    {
        for (int s = 0; s < sourceRows; ++s)
        {
            if (slotRow[s] == row)
                return slots[s];
        }
        int slot = 0;
        // Takes slot 1 when slot 0 holds the row that is still needed. With rows 4 and 5 cached
        // and 5 and 6 wanted, row 5 is found in slot 1 and row 6 replaces row 4. Then row 7 goes
        // to slot 1, because slot 0 holds row 6. When enlarging, this converts each source row
        // only once.
        if (sourceRows == 2 && (slotRow[0] == keep && keep >= 0))
            slot = 1;
        sourceConverter.ConvertRow(slots[slot], src.RowPointer(row), src.width);
        slotRow[slot] = row;
        return slots[slot];
    };

    uint32_t y = vertical.start;
    for (int i = 0; i < dst.height; ++i, y += vertical.step)
    {
        // The whole part of the position is the upper source row. Both it and the row below are
        // clamped, so at the bottom edge the last row is blended with itself.
        const int row = std::min<int>(static_cast<int>(y >> 16), src.height - 1);
        const int below = std::min(row + 1, src.height - 1);
        const uint8_t* first;
        const uint8_t* second;
        if (convertSource)
        {
            // The first call is told to keep the lower row and the second to keep the upper one,
            // so the pointer from the first call still holds its row when the scaler runs. Nearest
            // scaling has a single slot and uses the same row twice.
            first = convertedRow(row, bilinear ? below : -1);
            second = bilinear ? convertedRow(below, row) : first;
        }
        else
        {
            first = src.RowPointer(row);
            second = src.RowPointer(below);
        }
        uint8_t* out = convertDestination ? destinationScratch : dst.RowPointer(i);
        // The vertical fraction is passed both as 16 bits and as a float, and the row function
        // takes the form it needs. The source width goes along so that it can clamp its indices.
        scaler({out, first, second, dst.width, horizontal.start, horizontal.step, y & 0xFFFFu,
                static_cast<float>(y & 0xFFFFu) / 65536.0f, src.width});
        if (convertDestination)
            destinationConverter.ConvertRow(dst.RowPointer(i), destinationScratch, dst.width);
    }
    // Nothing returns between the allocation and this point, so the buffer is released on every
    // path that created it.
    VIREL_FREE(kMemTempAlloc, scratch);
    return true;
}

// Both images must have the same float or half format. No scratch row is needed, because source
// rows are read and destination rows written directly, which also means that the images must not
// overlap.
bool ScaleFloatPixelsBilinear(const ImageRef& src, const ImageRef& dst)
{
    if (!Usable(src) || !Usable(dst))
        return false;
    if (src.format != dst.format || !IsFloatOrHalf(src.format))
    {
        PixelEngineError("Bilinear floating-point blitter is not supported for different pixel formats");
        return false;
    }
    if (!CheckScaleSizes(src, dst))
        return false;
    const PixelRowFunction scaler = FloatRowTables().bilinear[FloatIndexOf(src.format)];
    const Positions horizontal =
        ScalePositions(static_cast<uint32_t>(src.width), static_cast<uint32_t>(dst.width), true);
    const Positions vertical =
        ScalePositions(static_cast<uint32_t>(src.height), static_cast<uint32_t>(dst.height), true);
    uint32_t y = vertical.start;
    for (int i = 0; i < dst.height; ++i, y += vertical.step)
    {
        const int row = std::min<int>(static_cast<int>(y >> 16), src.height - 1);
        const int below = std::min(row + 1, src.height - 1);
        scaler({dst.RowPointer(i), src.RowPointer(row), src.RowPointer(below), dst.width, horizontal.start,
                horizontal.step, y & 0xFFFFu, static_cast<float>(y & 0xFFFFu) / 65536.0f, src.width});
    }
    return true;
}

// Nothing is copied: the view starts at the last row and steps backwards. With 3 rows of 16 bytes,
// it starts 32 bytes in with a stride of -16. It shares the pixels of the image and must not
// outlive them. An image without data or rows is returned as it is.
ImageRef FlippedImageView(const ImageRef& image)
{
    ImageRef view = image;
    if (image.data != nullptr && image.height > 0)
    {
        view.data = image.RowPointer(image.height - 1);
        view.rowBytes = -image.rowBytes;
    }
    return view;
}

// Places the source at x, y without scaling and clips what falls outside. The position may be
// negative. Returns false when nothing of the source lands on the destination.
bool BlitPixelsAt(const ImageRef& src, const ImageRef& dst, int x, int y)
{
    if (!Usable(src) || !Usable(dst))
        return false;
    RectInt rect = {x, y, src.width, src.height};
    rect.Clamp({0, 0, dst.width, dst.height});
    if (rect.width <= 0 || rect.height <= 0)
        return false;
    const int srcBytes = GetPixelFormatLayout(src.format).bytesPerPixel;
    const int dstBytes = GetPixelFormatLayout(dst.format).bytesPerPixel;
    // The distance by which clipping moved the rectangle is skipped in the source too. With x =
    // -3, the clipped rectangle starts at 0, so reading begins at source pixel 3. The original
    // stride is kept, so flipped views work here as well.
    ImageRef from(rect.width, rect.height, src.rowBytes, src.format,
                  src.RowPointer(rect.y - y) + static_cast<intptr_t>(rect.x - x) * srcBytes);
    ImageRef to(rect.width, rect.height, dst.rowBytes, dst.format,
                dst.RowPointer(rect.y) + static_cast<intptr_t>(rect.x) * dstBytes);
    return BlitPixels(from, to, 0);
}

// Flipping happens only in the view of the source, so it combines with every scaling mode and
// costs no extra pass.
bool BlitPixelsFlipped(const ImageRef& src, const ImageRef& dst, int mode)
{
    return BlitPixels(FlippedImageView(src), dst, mode);
}

// The position still refers to the destination's own row order, and clipping cuts rows from the
// already flipped source.
bool BlitPixelsAtFlipped(const ImageRef& src, const ImageRef& dst, int x, int y)
{
    return BlitPixelsAt(FlippedImageView(src), dst, x, y);
}

// Turns the image upside down in its own memory by swapping rows from the outside in. With an odd
// height the middle row stays where it is.
void FlipPixelRows(const ImageRef& image)
{
    if (!Usable(image))
        return;
    const PixelFormatLayout& layout = GetPixelFormatLayout(image.format);
    if (layout.isPacked && (layout.bytesPerPixel < 1 || layout.bytesPerPixel > 4))
        return;
    // Counts only the bytes of the pixels and not the stride, so padding at the end of a row is
    // not moved.
    const size_t rowBytes = static_cast<size_t>(image.width) * layout.bytesPerPixel;
    for (int top = 0, bottom = image.height - 1; top < bottom; ++top, --bottom)
        std::swap_ranges(image.RowPointer(top), image.RowPointer(top) + rowBytes, image.RowPointer(bottom));
}

// Bit 1 of channels selects the colour channels and bit 2 alpha. Channels that aren't selected
// keep their present values.
void FillPixels(const ImageRef& image, const ColorRGBA32& color, int channels)
{
    if (!Usable(image))
        return;
    // This must come before the masks are used, because the masks of float layouts number
    // components and not bits.
    if (IsFloatOrHalf(image.format))
    {
        PixelEngineError("Clearing float images not supported in player");
        return;
    }
    const PixelFormatLayout& layout = GetPixelFormatLayout(image.format);
    // Each channel's 8-bit value with its top bit on the top bit of the field.
    const auto place = [](uint32_t value, int top, uint32_t mask) -> uint32_t
    {
        // An absent channel contributes nothing, and the test also keeps zero away from
        // __builtin_clz, whose result is undefined for it.
        if (mask == 0)
            return 0;
        const int maskTop = 31 - __builtin_clz(mask);
        // Moves the channel from its place in the colour word to its field, and the mask then cuts
        // off the low bits. Red 0xFF for RGB565 has top bit 7 and goes to bit 15: 0xFF << 8 =
        // 0xFF00, masked to 0xF800.
        const uint32_t shifted = maskTop >= top ? value << (maskTop - top) : value >> (top - maskTop);
        return shifted & mask;
    };
    const uint32_t word = color.rgba;
    const uint32_t packed = place(word & 0xFFu, 7, layout.red.mask) | place(word & 0xFF00u, 15, layout.green.mask) |
                            place(word & 0xFF0000u, 23, layout.blue.mask) |
                            place(word & 0xFF000000u, 31, layout.alpha.mask);
    uint32_t writeMask = 0;
    if ((channels & 1) != 0)
        writeMask |= layout.red.mask | layout.green.mask | layout.blue.mask;
    if ((channels & 2) != 0)
        writeMask |= layout.alpha.mask;
    const int bytes = layout.bytesPerPixel;
    // A format may lack the channels asked for, such as alpha in RGB24, and then nothing is
    // written.
    if (writeMask == 0 || bytes < 1 || bytes > 4)
        return;
    const uint32_t value = packed & writeMask;
    for (int y = 0; y < image.height; ++y)
    {
        uint8_t* p = image.RowPointer(y);
        for (int x = 0; x < image.width; ++x, p += bytes)
        {
            uint32_t pixel = 0;
            // Exactly one pixel is read and written, so a 3-byte pixel doesn't touch the first
            // byte of the next one. The unused high byte stays zero from the line above.
            std::memcpy(&pixel, p, static_cast<size_t>(bytes));
            // Only the bits under writeMask are replaced: an alpha fill of kTexFormatImageRGB565
            // changes just bit 15 and leaves the colour fields alone.
            pixel = value | (pixel & ~writeMask);
            std::memcpy(p, &pixel, static_cast<size_t>(bytes));
        }
    }
}
