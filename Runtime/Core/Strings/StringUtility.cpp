#include "Runtime/Core/Strings/StringUtility.h"

#include "Runtime/Core/Allocator/Allocation.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{
const size_t kFormatBufferSize = 10240;
// Placeholder output shorter than this is rendered on the stack.
const size_t kPlaceholderStackSize = 2000;

inline unsigned char Fold(char c)
{
    const unsigned char u = static_cast<unsigned char>(c);
    return (u >= 'A' && u <= 'Z') ? static_cast<unsigned char>(u + ('a' - 'A')) : u;
}

inline const char* OrEmpty(const char* text)
{
    return text != nullptr ? text : "";
}

// Short output is formatted once on the stack; longer output is formatted again into a
// string of the right size rather than cut.
core::string VFormatWithLabel(MemoryLabel label, const char* format, va_list args)
{
    char buffer[kFormatBufferSize];
    va_list again;
    va_copy(again, args);
    const int written = std::vsnprintf(buffer, sizeof(buffer), OrEmpty(format), args);
    if (written < 0)
    {
        va_end(again);
        return core::string(label);
    }
    const size_t length = static_cast<size_t>(written);
    if (length < sizeof(buffer))
    {
        va_end(again);
        return core::string(buffer, length, label);
    }
    core::string result(label);
    result.resize(length);
    if (result.size() == length)
        std::vsnprintf(result.data(), length + 1, OrEmpty(format), again);
    va_end(again);
    return result;
}

// The placeholder rules, writing into out when it is non-null; returns the length produced.
size_t RenderPlaceholders(const char* message, const char* const* arguments, int argumentCount, char* out)
{
    size_t length = 0;
    auto put = [&](const char* text, size_t count)
    {
        if (out != nullptr)
            std::memcpy(out + length, text, count);
        length += count;
    };
    const char* p = message;
    while (*p != 0)
    {
        if (p[0] == '{' && p[1] == '{')
        {
            put("{", 1);
            p += 2;
        }
        else if (p[0] == '}' && p[1] == '}')
        {
            put("}", 1);
            p += 2;
        }
        else if (p[0] == '{')
        {
            const char* close = std::strchr(p + 1, '}');
            const char* end = close != nullptr ? close : p + std::strlen(p);
            if (p[1] >= '0' && p[1] <= '9')
            {
                const int n = p[1] - '0';
                if (n < argumentCount)
                {
                    put(arguments[n], std::strlen(arguments[n]));
                }
                else
                {
                    put(p, static_cast<size_t>(end - p));
                    put("}", 1);
                }
            }
            p = close != nullptr ? close + 1 : end;
        }
        else
        {
            put(p, 1);
            ++p;
        }
    }
    return length;
}

core::string ConcatRaw(const char* a, size_t aLength, const char* b, size_t bLength)
{
    core::string result(kMemString);
    result.reserve(aLength + bLength);
    result.append(a, aLength);
    result.append(b, bLength);
    return result;
}

core::string JoinRaw(const char* first, size_t firstLength, const char* separator, const char* second,
                     size_t secondLength)
{
    const size_t separatorLength = (firstLength != 0 && secondLength != 0) ? core::string::length_of(separator) : 0;
    core::string result(kMemString);
    result.reserve(firstLength + separatorLength + secondLength);
    result.append(first, firstLength);
    result.append(separator, separatorLength);
    result.append(second, secondLength);
    return result;
}

core::string TrimRaw(const char* text, size_t length, const char* characters)
{
    const char* set = OrEmpty(characters);
    auto inSet = [set](char c)
    {
        for (const char* p = set; *p != 0; ++p)
            if (*p == c)
                return true;
        return false;
    };
    size_t first = 0;
    while (first < length && inSet(text[first]))
        ++first;
    size_t last = length;
    while (last > first && inSet(text[last - 1]))
        --last;
    return core::string(text + first, last - first, kMemString);
}
} // namespace

bool BeginsWith(const char* text, const char* prefix)
{
    text = OrEmpty(text);
    for (prefix = OrEmpty(prefix); *prefix != 0; ++prefix, ++text)
        if (*text != *prefix)
            return false;
    return true;
}

bool BeginsWithNoCase(const char* text, const char* prefix)
{
    text = OrEmpty(text);
    for (prefix = OrEmpty(prefix); *prefix != 0; ++prefix, ++text)
        if (Fold(*text) != Fold(*prefix))
            return false;
    return true;
}

bool EndsWith(const char* text, size_t textLength, const char* suffix, size_t suffixLength)
{
    if (suffixLength > textLength)
        return false;
    return suffixLength == 0 || CompareN(text + textLength - suffixLength, suffix, suffixLength) == 0;
}

bool EndsWithNoCase(const char* text, size_t textLength, const char* suffix, size_t suffixLength)
{
    if (suffixLength > textLength)
        return false;
    return suffixLength == 0 || CompareNoCaseN(text + textLength - suffixLength, suffix, suffixLength) == 0;
}

bool EndsWith(const char* text, const char* suffix)
{
    return EndsWith(OrEmpty(text), core::string::length_of(text), OrEmpty(suffix), core::string::length_of(suffix));
}

bool EndsWithNoCase(const char* text, const char* suffix)
{
    return EndsWithNoCase(OrEmpty(text), core::string::length_of(text), OrEmpty(suffix),
                          core::string::length_of(suffix));
}

int CompareStrings(const char* a, const char* b)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(OrEmpty(a));
    const unsigned char* q = reinterpret_cast<const unsigned char*>(OrEmpty(b));
    while (*p != 0 && *p == *q)
        ++p, ++q;
    return static_cast<int>(*p) - static_cast<int>(*q);
}

int CompareN(const char* a, const char* b, size_t n)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(OrEmpty(a));
    const unsigned char* q = reinterpret_cast<const unsigned char*>(OrEmpty(b));
    for (size_t i = 0; i < n; ++i)
    {
        if (p[i] != q[i])
            return static_cast<int>(p[i]) - static_cast<int>(q[i]);
        if (p[i] == 0)
            break;
    }
    return 0;
}

int CompareNoCase(const char* a, const char* b)
{
    a = OrEmpty(a);
    b = OrEmpty(b);
    for (;; ++a, ++b)
    {
        const unsigned char x = Fold(*a);
        const unsigned char y = Fold(*b);
        if (x != y || x == 0)
            return static_cast<int>(x) - static_cast<int>(y);
    }
}

int CompareNoCaseN(const char* a, const char* b, size_t n)
{
    a = OrEmpty(a);
    b = OrEmpty(b);
    for (size_t i = 0; i < n; ++i)
    {
        const unsigned char x = Fold(a[i]);
        const unsigned char y = Fold(b[i]);
        if (x != y)
            return static_cast<int>(x) - static_cast<int>(y);
        if (x == 0)
            break;
    }
    return 0;
}

const char* FindSubstring(const char* text, const char* pattern)
{
    if (text == nullptr)
        return nullptr;
    return std::strstr(text, OrEmpty(pattern));
}

char ToLowerASCII(char c)
{
    return static_cast<char>(Fold(c));
}

char ToUpperASCII(char c)
{
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - ('a' - 'A')) : c;
}

long StringToLong(const char* text)
{
    // strtol rather than atol: a number out of range is clamped instead of undefined.
    return std::strtol(OrEmpty(text), nullptr, 10);
}

core::string IntToString(int value)
{
    char buffer[255];
    const int written = std::snprintf(buffer, sizeof(buffer), "%i", value);
    return core::string(buffer, written > 0 ? static_cast<size_t>(written) : 0, kMemString);
}

core::string UnsignedToString(unsigned int value)
{
    char buffer[255];
    const int written = std::snprintf(buffer, sizeof(buffer), "%u", value);
    return core::string(buffer, written > 0 ? static_cast<size_t>(written) : 0, kMemString);
}

core::string FormatString(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    core::string result = VFormatWithLabel(kMemString, format, args);
    va_end(args);
    return result;
}

core::string FormatStringIndexed(const char* text, ...)
{
    const char* strings[10] = {};
    int count = 0;
    va_list args;
    va_start(args, text);
    while (count < 10)
    {
        const char* next = va_arg(args, const char*);
        if (next == nullptr)
            break;
        strings[count++] = next;
    }
    va_end(args);
    core::string result(kMemString);
    if (text == nullptr)
        return result;
    for (const char* p = text; *p != 0; ++p)
    {
        if (p[0] == '{' && p[1] >= '0' && p[1] <= '9' && p[2] == '}' && p[1] - '0' < count)
        {
            result += strings[p[1] - '0'];
            p += 2;
            continue;
        }
        result += *p;
    }
    return result;
}

core::string VFormatString(const char* format, va_list args)
{
    return VFormatWithLabel(kMemString, format, args);
}

namespace core
{
core::string Format(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    core::string result = VFormatWithLabel(kMemTempAlloc, format, args);
    va_end(args);
    return result;
}

core::string VFormat(const char* format, va_list args)
{
    return VFormatWithLabel(kMemTempAlloc, format, args);
}
} // namespace core

core::string FormatWithPlaceholdersArray(const char* message, const char* const* arguments, int argumentCount)
{
    message = OrEmpty(message);
    if (argumentCount <= 0 || arguments == nullptr)
        return core::string(message, kMemString);
    if (argumentCount > kMaxPlaceholderArguments)
        argumentCount = kMaxPlaceholderArguments;
    const size_t length = RenderPlaceholders(message, arguments, argumentCount, nullptr);
    if (length < kPlaceholderStackSize)
    {
        char buffer[kPlaceholderStackSize];
        RenderPlaceholders(message, arguments, argumentCount, buffer);
        return core::string(buffer, length, kMemString);
    }
    char* block = static_cast<char*>(VIREL_MALLOC(kMemTempAlloc, length));
    if (block == nullptr)
        return core::string(kMemString);
    RenderPlaceholders(message, arguments, argumentCount, block);
    core::string result(block, length, kMemString);
    VIREL_FREE(kMemTempAlloc, block);
    return result;
}

core::string FormatWithPlaceholders(const char* message, ...)
{
    const char* arguments[kMaxPlaceholderArguments];
    int count = 0;
    va_list list;
    va_start(list, message);
    for (const char* argument = va_arg(list, const char*); argument != nullptr && count < kMaxPlaceholderArguments;
         argument = va_arg(list, const char*))
        arguments[count++] = argument;
    va_end(list);
    return FormatWithPlaceholdersArray(message, arguments, count);
}

int HexDigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

bool HexStringToBytes(const char* text, size_t byteCount, void* out)
{
    text = OrEmpty(text);
    // Checked in full first, so a bad digit anywhere leaves the output as it was.
    for (size_t i = 0; i < 2 * byteCount; ++i)
        if (HexDigitValue(text[i]) < 0) // also stops at the terminator of a short text
            return false;
    unsigned char* bytes = static_cast<unsigned char*>(out);
    for (size_t i = 0; i < byteCount; ++i)
        bytes[i] = static_cast<unsigned char>((HexDigitValue(text[2 * i]) << 4) | HexDigitValue(text[2 * i + 1]));
    return true;
}

bool IsASCII(const uint16_t* units, size_t count)
{
    for (size_t i = 0; i < count; ++i)
        if (units[i] >= 128)
            return false;
    return true;
}

core::string FormatBytes(int64_t size)
{
    if (size < 0)
        return core::string("Unknown", kMemString);
    if (size <= 511)
        return core::Format("%lld B", static_cast<long long>(size));
    if (size < 524288)
        return core::Format("%01.1f KB", static_cast<double>(size) / 1024.0);
    if (size <= 536870911)
        return core::Format("%01.1f MB", static_cast<double>(size / 1024) / 1024.0);
    return core::Format("%01.2f GB", static_cast<double>(size / 1048576) / 1024.0);
}

core::string Concat(const char* a, const char* b)
{
    return ConcatRaw(OrEmpty(a), core::string::length_of(a), OrEmpty(b), core::string::length_of(b));
}

core::string Concat(const core::string& a, const char* b)
{
    return ConcatRaw(a.c_str(), a.size(), OrEmpty(b), core::string::length_of(b));
}

core::string JoinWithSeparator(const char* first, const char* separator, const char* second)
{
    return JoinRaw(OrEmpty(first), core::string::length_of(first), separator, OrEmpty(second),
                   core::string::length_of(second));
}

core::string JoinWithSeparator(const core::string& first, const char* separator, const core::string& second)
{
    return JoinRaw(first.c_str(), first.size(), separator, second.c_str(), second.size());
}

core::string Trim(const char* text, const char* characters)
{
    return TrimRaw(OrEmpty(text), core::string::length_of(text), characters);
}

core::string Trim(const core::string& text, const char* characters)
{
    return TrimRaw(text.c_str(), text.size(), characters);
}

void SplitText(const char* text, size_t length, char delimiter, int maximumParts,
               void (*emit)(void* userData, const char* part, size_t partLength), void* userData)
{
    if (text == nullptr || length == 0)
        return;
    if (maximumParts == 1)
    {
        emit(userData, text, length);
        return;
    }
    int parts = 0;
    size_t start = 0;
    for (size_t i = 0; i <= length; ++i)
    {
        if (i < length && text[i] != delimiter)
            continue;
        if (i > start)
        {
            emit(userData, text + start, i - start);
            ++parts;
            if (maximumParts >= 2 && parts == maximumParts - 1)
            {
                // The rest after the delimiter that ended this part, unchanged.
                if (i + 1 < length)
                    emit(userData, text + i + 1, length - i - 1);
                return;
            }
        }
        start = i + 1;
    }
}
