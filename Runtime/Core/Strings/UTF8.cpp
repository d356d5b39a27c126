#include "Runtime/Core/Strings/UTF8.h"

#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Core/Containers/String.h"

namespace
{
const uint32_t kReplacementChar = 0xFFFD;
const uint32_t kMaxBMP = 0xFFFF;
const uint32_t kMaxUTF16 = 0x10FFFF;
const uint32_t kSurrogateHighStart = 0xD800;
const uint32_t kSurrogateHighEnd = 0xDBFF;
const uint32_t kSurrogateLowStart = 0xDC00;
const uint32_t kSurrogateLowEnd = 0xDFFF;
const uint32_t kHalfBase = 0x10000;
const int kHalfShift = 10;
const uint32_t kHalfMask = 0x3FF;

// Continuation bytes that follow each first byte. 0xF8..0xFF announce the old 5- and 6-byte
// forms, which the legality test then rejects.
// clang-format off
const uint8_t kTrailingBytesForUTF8[256] = {
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5,
};
// clang-format on

// What the marker bits of a sequence add up to, subtracted after the bytes are summed.
const uint32_t kOffsetsFromUTF8[6] = {0x00000000UL, 0x00003080UL, 0x000E2080UL,
                                      0x03C82080UL, 0xFA082080UL, 0x82082080UL};

// Marks the first byte of a sequence of 0..4 bytes.
const uint8_t kFirstByteMark[5] = {0x00, 0x00, 0xC0, 0xE0, 0xF0};

// length is the whole sequence, first byte included, and all its bytes are in the input.
bool IsLegalUTF8(const uint8_t* source, int length)
{
    const uint8_t first = source[0];
    if (length == 1)
        return first < 0x80;
    if (length > 4 || first < 0xC2 || first > 0xF4)
        return false;

    // The second byte's range narrows after the first bytes whose full range would admit overlong
    // forms, surrogates or values above U+10FFFF.
    uint8_t low = 0x80;
    uint8_t high = 0xBF;
    switch (first)
    {
    case 0xE0:
        low = 0xA0;
        break;
    case 0xED:
        high = 0x9F;
        break;
    case 0xF0:
        low = 0x90;
        break;
    case 0xF4:
        high = 0x8F;
        break;
    default:
        break;
    }
    if (source[1] < low || source[1] > high)
        return false;
    for (int i = 2; i < length; ++i)
    {
        if (source[i] < 0x80 || source[i] > 0xBF)
            return false;
    }
    return true;
}

// Sums a legal sequence of extraBytes + 1 bytes into its code point.
uint32_t DecodeUTF8(const uint8_t* source, int extraBytes)
{
    uint32_t ch = 0;
    for (int i = 0; i < extraBytes; ++i)
    {
        ch += source[i];
        ch <<= 6;
    }
    ch += source[extraBytes];
    return ch - kOffsetsFromUTF8[extraBytes];
}

// Reads the sequence at source: its code point and its length in bytes, or why it cannot be read.
ConversionResult ReadUTF8Sequence(const uint8_t* source, const uint8_t* sourceEnd, uint32_t& ch, int& length)
{
    const int extraBytes = kTrailingBytesForUTF8[*source];
    if (extraBytes >= sourceEnd - source)
        return kSourceExhausted;
    if (!IsLegalUTF8(source, extraBytes + 1))
        return kSourceIllegal;
    ch = DecodeUTF8(source, extraBytes);
    length = extraBytes + 1;
    return kConversionOK;
}

inline bool IsHighSurrogate(uint32_t ch)
{
    return ch >= kSurrogateHighStart && ch <= kSurrogateHighEnd;
}

inline bool IsLowSurrogate(uint32_t ch)
{
    return ch >= kSurrogateLowStart && ch <= kSurrogateLowEnd;
}

// The loop of every conversion from UTF-8: reads each sequence and lets emit write its code
// point at target (emit answers kConversionOK, or why it cannot). Stops at the first problem
// with source on the sequence that could not be taken.
template <typename Unit, typename Emit>
ConversionResult ConvertFromUTF8(const uint8_t** sourceStart, const uint8_t* sourceEnd, Unit** targetStart,
                                 Unit* targetEnd, Emit emit)
{
    ConversionResult result = kConversionOK;
    const uint8_t* source = *sourceStart;
    Unit* target = *targetStart;
    while (source < sourceEnd)
    {
        uint32_t ch = 0;
        int length = 0;
        result = ReadUTF8Sequence(source, sourceEnd, ch, length);
        if (result != kConversionOK)
            break;
        if (target >= targetEnd)
        {
            result = kTargetExhausted;
            break;
        }
        result = emit(ch, target, targetEnd);
        if (result != kConversionOK)
            break;
        source += length;
    }
    *sourceStart = source;
    *targetStart = target;
    return result;
}

// Writes one code point as UTF-16 (one unit or a surrogate pair); surrogate halves and values
// above U+10FFFF are illegal, or the replacement character when lenient. target < end.
ConversionResult WriteUTF16(uint32_t ch, uint16_t*& target, uint16_t* end, ConversionFlags flags)
{
    if ((ch <= kMaxBMP && (IsHighSurrogate(ch) || IsLowSurrogate(ch))) || ch > kMaxUTF16)
    {
        if (flags == kStrictConversion)
            return kSourceIllegal;
        *target++ = static_cast<uint16_t>(kReplacementChar);
    }
    else if (ch <= kMaxBMP)
    {
        *target++ = static_cast<uint16_t>(ch);
    }
    else
    {
        if (end - target < 2)
            return kTargetExhausted;
        const uint32_t offset = ch - kHalfBase;
        *target++ = static_cast<uint16_t>((offset >> kHalfShift) + kSurrogateHighStart);
        *target++ = static_cast<uint16_t>((offset & kHalfMask) + kSurrogateLowStart);
    }
    return kConversionOK;
}

// A whole buffer at once: an empty input converts to nothing, and only an illegal input fails
// (a sequence cut off at the end is dropped).
template <typename In, typename Out, typename Convert>
bool ConvertWhole(const In* source, size_t length, Out* output, size_t capacity, size_t& outLength, Convert convert)
{
    outLength = 0;
    if (length == 0)
        return true;
    const In* in = source;
    Out* out = output;
    if (convert(&in, in + length, &out, output + capacity) == kSourceIllegal)
        return false;
    outLength = static_cast<size_t>(out - output);
    return true;
}
} // namespace

bool IsLegalUTF8Sequence(const uint8_t* source, const uint8_t* sourceEnd)
{
    uint32_t ch = 0;
    int length = 0;
    return source < sourceEnd && ReadUTF8Sequence(source, sourceEnd, ch, length) == kConversionOK;
}

ConversionResult ConvertUTF8toUTF16(const uint8_t** sourceStart, const uint8_t* sourceEnd, uint16_t** targetStart,
                                    uint16_t* targetEnd, ConversionFlags flags)
{
    return ConvertFromUTF8(sourceStart, sourceEnd, targetStart, targetEnd,
                           [flags](uint32_t ch, uint16_t*& target, uint16_t* end)
                           { return WriteUTF16(ch, target, end, flags); });
}

ConversionResult ConvertUTF16toUTF8(const uint16_t** sourceStart, const uint16_t* sourceEnd, uint8_t** targetStart,
                                    uint8_t* targetEnd, ConversionFlags flags)
{
    ConversionResult result = kConversionOK;
    const uint16_t* source = *sourceStart;
    uint8_t* target = *targetStart;
    while (source < sourceEnd)
    {
        const uint16_t* unitStart = source;
        uint32_t ch = *source++;
        if (IsHighSurrogate(ch))
        {
            if (source < sourceEnd && IsLowSurrogate(*source))
            {
                ch = ((ch - kSurrogateHighStart) << kHalfShift) + (*source - kSurrogateLowStart) + kHalfBase;
                ++source;
            }
            else if (flags == kStrictConversion)
            {
                // At the very end the pair may still be completed by the caller's next chunk.
                source = unitStart;
                result = source + 1 < sourceEnd ? kSourceIllegal : kSourceExhausted;
                break;
            }
            else
            {
                ch = kReplacementChar;
            }
        }
        else if (IsLowSurrogate(ch))
        {
            if (flags == kStrictConversion)
            {
                source = unitStart;
                result = kSourceIllegal;
                break;
            }
            ch = kReplacementChar;
        }

        const int bytesToWrite = ch < 0x80 ? 1 : ch < 0x800 ? 2 : ch < 0x10000 ? 3 : 4;
        if (targetEnd - target < bytesToWrite)
        {
            source = unitStart;
            result = kTargetExhausted;
            break;
        }
        for (int i = bytesToWrite - 1; i > 0; --i)
        {
            target[i] = static_cast<uint8_t>((ch & 0x3F) | 0x80);
            ch >>= 6;
        }
        target[0] = static_cast<uint8_t>(ch | kFirstByteMark[bytesToWrite]);
        target += bytesToWrite;
    }
    *sourceStart = source;
    *targetStart = target;
    return result;
}

ConversionResult ConvertUTF8toUTF32(const uint8_t** sourceStart, const uint8_t* sourceEnd, uint32_t** targetStart,
                                    uint32_t* targetEnd)
{
    return ConvertFromUTF8(sourceStart, sourceEnd, targetStart, targetEnd,
                           [](uint32_t ch, uint32_t*& target, uint32_t*)
                           {
                               *target++ = ch;
                               return kConversionOK;
                           });
}

bool UTF8ToUTF16(const char* source, size_t length, uint16_t* output, size_t& outLength)
{
    // One unit per byte is always enough: a 4-byte sequence yields a 2-unit pair.
    return ConvertWhole(reinterpret_cast<const uint8_t*>(source), length, output, length, outLength,
                        [](const uint8_t** in, const uint8_t* inEnd, uint16_t** out, uint16_t* outEnd)
                        { return ConvertUTF8toUTF16(in, inEnd, out, outEnd, kLenientConversion); });
}

bool UTF16ToUTF8(const uint16_t* source, size_t length, char* output, size_t& outLength)
{
    return ConvertWhole(source, length, reinterpret_cast<uint8_t*>(output), length * 4, outLength,
                        [](const uint16_t** in, const uint16_t* inEnd, uint8_t** out, uint8_t* outEnd)
                        { return ConvertUTF16toUTF8(in, inEnd, out, outEnd, kLenientConversion); });
}

bool UTF8ToUTF32(const char* source, size_t length, uint32_t* output, size_t& outLength)
{
    return ConvertWhole(reinterpret_cast<const uint8_t*>(source), length, output, length, outLength,
                        &ConvertUTF8toUTF32);
}

size_t DropMalformedUTF8(core::string& text)
{
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const uint8_t* end = bytes + text.size();
    size_t kept = 0;
    size_t dropped = 0;
    for (const uint8_t* at = bytes; at < end;)
    {
        uint32_t ch = 0;
        int length = 0;
        if (ReadUTF8Sequence(at, end, ch, length) != kConversionOK)
        {
            ++dropped;
            ++at;
            continue;
        }
        for (int i = 0; i < length; ++i)
            text[kept++] = char(at[i]);
        at += length;
    }
    if (dropped > 0)
        text.resize(kept);
    return dropped;
}

bool StringToUTF32Array(const core::string& text, dynamic_array<uint32_t, alignof(uint32_t)>& output)
{
    if (!output.resize_uninitialized(text.size()))
    {
        output.clear();
        return false;
    }
    size_t count = 0;
    const bool converted = UTF8ToUTF32(text.data(), text.size(), output.data(), count);
    output.resize_uninitialized(count);
    return converted;
}
