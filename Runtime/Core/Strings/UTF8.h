#pragma once
// Conversions between UTF-8 (engine strings), 16-bit units (the managed runtime's strings) and
// 32-bit code points. They never allocate: the caller sizes the output, and failure comes back
// through the result, never through the log. Any thread may call them.
//
// The Convert* routines work on [start, end) ranges and move the start pointers past what they
// consumed and produced; on any code other than kConversionOK the source pointer is left at the
// first unit that was not converted, so a caller can resume or report the position. Characters
// outside the 16-bit range travel as surrogate pairs in 16-bit text, and UTF-8 output never
// holds an encoded surrogate.

#include "Runtime/Core/Containers/StringFwd.h"

#include <cstddef>
#include <cstdint>

template <typename T, size_t Align> class dynamic_array;

enum ConversionResult : int32_t
{
    kConversionOK = 0,
    kSourceExhausted = 1, // a multi-byte sequence runs past the end of the input
    kTargetExhausted = 2, // the output would pass the given end
    kSourceIllegal = 3,
};

enum ConversionFlags : int32_t
{
    kStrictConversion = 0,  // an illegal unit stops the conversion with kSourceIllegal
    kLenientConversion = 1, // an illegal unit becomes U+FFFD and the conversion goes on
};

// Malformed UTF-8 (overlong forms, stray continuation bytes, encoded surrogates, values above
// U+10FFFF) stops with kSourceIllegal in both modes; the flags decide only about decoded values
// that 16-bit text cannot carry.
ConversionResult ConvertUTF8toUTF16(const uint8_t** sourceStart, const uint8_t* sourceEnd, uint16_t** targetStart,
                                    uint16_t* targetEnd, ConversionFlags flags);
ConversionResult ConvertUTF16toUTF8(const uint16_t** sourceStart, const uint16_t* sourceEnd, uint8_t** targetStart,
                                    uint8_t* targetEnd, ConversionFlags flags);
// Stores full code points; malformed UTF-8 stops with kSourceIllegal.
ConversionResult ConvertUTF8toUTF32(const uint8_t** sourceStart, const uint8_t* sourceEnd, uint32_t** targetStart,
                                    uint32_t* targetEnd);

// True when the bytes from source start with one complete, well-formed UTF-8 sequence.
bool IsLegalUTF8Sequence(const uint8_t* source, const uint8_t* sourceEnd);

// Removes, in place, every byte that does not begin a complete well-formed sequence (stray
// continuation bytes, overlong forms, encoded surrogates, a sequence cut short), keeping the rest
// in order; answers how many bytes went. What is left is well-formed UTF-8.
size_t DropMalformedUTF8(core::string& text);
// Lenient UTF-8 to 16-bit units. The output needs room for one unit per input byte. Returns false
// with outLength 0 on malformed UTF-8; input that ends inside a sequence is not an error, the
// units before that sequence are kept.
bool UTF8ToUTF16(const char* source, size_t length, uint16_t* output, size_t& outLength);
// Lenient 16-bit units to UTF-8 (lone surrogates become U+FFFD). The output needs room for four
// bytes per unit; no terminator is written.
bool UTF16ToUTF8(const uint16_t* source, size_t length, char* output, size_t& outLength);
// UTF-8 to code points. The output needs room for one value per input byte. Returns false with
// outLength 0 on malformed UTF-8.
bool UTF8ToUTF32(const char* source, size_t length, uint32_t* output, size_t& outLength);
// Sizes the array to the string's byte length, converts with UTF8ToUTF32, then shrinks the size to
// the values produced (0 on malformed UTF-8, with false). False also when the array cannot grow.
bool StringToUTF32Array(const core::string& text, dynamic_array<uint32_t, alignof(uint32_t)>& output);
