#pragma once
// Free functions over C strings and engine strings: prefix, suffix and ordering comparisons
// (the NoCase forms fold only the ASCII letters A to Z), number-to-text, printf-style
// formatting, byte sizes, concatenation, trimming and splitting. All are pure functions of
// their arguments and may be called from any thread. Results are engine strings under the
// String label, except Format and FormatBytes, whose results are under TempAlloc (short-lived
// text; keep a copy under a lasting label). Formatted output of any length is kept whole.
// Nothing here logs; HexStringToBytes reports bad input through its result; a null text
// counts as empty.

#include "Runtime/Core/Containers/String.h"

#include <cstdarg>
#include <cstddef>
#include <cstdint>

bool BeginsWith(const char* text, const char* prefix);
bool BeginsWithNoCase(const char* text, const char* prefix);
inline bool BeginsWith(const core::string& text, const char* prefix)
{
    return BeginsWith(text.c_str(), prefix);
}
inline bool BeginsWithNoCase(const core::string& text, const char* prefix)
{
    return BeginsWithNoCase(text.c_str(), prefix);
}

// False when the suffix is longer than the text.
bool EndsWith(const char* text, size_t textLength, const char* suffix, size_t suffixLength);
bool EndsWithNoCase(const char* text, size_t textLength, const char* suffix, size_t suffixLength);
bool EndsWith(const char* text, const char* suffix);
bool EndsWithNoCase(const char* text, const char* suffix);
inline bool EndsWith(const core::string& text, const char* suffix)
{
    return EndsWith(text.c_str(), text.size(), suffix, core::string::length_of(suffix));
}
inline bool EndsWithNoCase(const core::string& text, const char* suffix)
{
    return EndsWithNoCase(text.c_str(), text.size(), suffix, core::string::length_of(suffix));
}

// Orderings: the difference of the first differing bytes, taken as unsigned (after folding
// for the NoCase forms); 0 when equal.
int CompareStrings(const char* a, const char* b);
// At most n bytes; stops after a NUL in a.
int CompareN(const char* a, const char* b, size_t n);
int CompareNoCase(const char* a, const char* b);
int CompareNoCaseN(const char* a, const char* b, size_t n);

// The first occurrence of pattern in text, as the C library finds it; null when there is none
// or text is null. An empty (or null) pattern is found at the start of text.
const char* FindSubstring(const char* text, const char* pattern);

char ToLowerASCII(char c);
char ToUpperASCII(char c);

// The decimal number at the start of text, after white space and an optional sign, as the C
// library reads it: 0 when there is none, and the nearest end of the range for a number that
// does not fit in a long.
long StringToLong(const char* text);
core::string IntToString(int value);
core::string UnsignedToString(unsigned int value);

core::string FormatString(const char* format, ...) __attribute__((format(printf, 1, 2)));
core::string VFormatString(const char* format, va_list args) __attribute__((format(printf, 1, 0)));
// text with each placeholder {n}, n from 0 to 9, replaced by the n-th of the C strings that follow
// (at most ten, the list ended by a null). A placeholder without a string stays as it is.
core::string FormatStringIndexed(const char* text, ...);

namespace core
{
// FormatString with the result under TempAlloc.
core::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
core::string VFormat(const char* format, va_list args) __attribute__((format(printf, 1, 0)));
} // namespace core
using core::Format;
using core::VFormat;

// Placeholder formatting with up to kMaxPlaceholderArguments texts, the list ending with a
// null: "{n}" (only the first digit counts) is argument n, or stays as written when there is
// no argument n; "{{" and "}}" give "{" and "}"; any other "{...}" is dropped. With no
// arguments the message is returned unchanged.
const int kMaxPlaceholderArguments = 10;
core::string FormatWithPlaceholders(const char* message, ...) __attribute__((sentinel));
core::string FormatWithPlaceholdersArray(const char* message, const char* const* arguments, int argumentCount);

// Decodes byteCount bytes from 2 * byteCount hexadecimal digits (either case), high digit
// first. False, with out untouched, when the text is shorter or holds anything else.
bool HexStringToBytes(const char* text, size_t byteCount, void* out);
// The value of one hexadecimal digit of either case; -1 for any other character.
int HexDigitValue(char c);

// True when every one of the count 16-bit units is below 128.
bool IsASCII(const uint16_t* units, size_t count);

// "Unknown" for a negative size, else "%lld B", "%01.1f KB", "%01.1f MB" or "%01.2f GB".
core::string FormatBytes(int64_t size);

core::string Concat(const char* a, const char* b);
core::string Concat(const core::string& a, const char* b);

// first, then the separator when both first and second are non-empty, then second.
core::string JoinWithSeparator(const char* first, const char* separator, const char* second);
core::string JoinWithSeparator(const core::string& first, const char* separator, const core::string& second);

// The part from the first to the last character not in the set; empty when all are in it.
core::string Trim(const char* text, const char* characters = " \t\r\n");
core::string Trim(const core::string& text, const char* characters = " \t\r\n");

// Calls emit for each part of text between delimiters; see Split.
void SplitText(const char* text, size_t length, char delimiter, int maximumParts,
               void (*emit)(void* userData, const char* part, size_t partLength), void* userData);

// Appends the non-empty parts between delimiters to out (anything with push_back of a
// core::string). With maximumParts n >= 2, after n - 1 parts the rest of the text after the
// delimiter that ended the last part becomes the final part unchanged; with 1 the whole
// text is one part; with 0 or less there is no limit.
template <typename TList> void Split(const char* text, size_t length, char delimiter, TList& out, int maximumParts = 0)
{
    SplitText(
        text, length, delimiter, maximumParts,
        [](void* userData, const char* part, size_t partLength)
        { static_cast<TList*>(userData)->push_back(core::string(part, partLength, kMemString)); },
        &out);
}
template <typename TList> void Split(const core::string& text, char delimiter, TList& out, int maximumParts = 0)
{
    Split(text.c_str(), text.size(), delimiter, out, maximumParts);
}
template <typename TList> void Split(const char* text, char delimiter, TList& out, int maximumParts = 0)
{
    Split(text, core::string::length_of(text), delimiter, out, maximumParts);
}
