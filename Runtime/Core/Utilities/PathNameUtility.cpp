/*
 * Takes paths apart and joins them by searching for separators and copying the part wanted. The
 * index searches return -1 for nothing found and accept limits outside the string, which lets the
 * path functions pass a size or an index minus one without checking it first. RebasePath
 * normalises its copies and then relies on JoinPath for the seam. The functions taking raw
 * pointers work on NUL-terminated text or an explicit length, and SkipPathPrefix returns a pointer
 * into its argument instead of a new string.
 */
#include "Runtime/Core/Utilities/PathNameUtility.h"

#include "Runtime/Core/Hash/CRC32.h"
#include "Runtime/Core/Strings/UTF8.h"

#include <cstring>

namespace
{
// strchr also finds the set's terminator, so without the first test a NUL inside the text would
// count as a member of every set.
bool InSet(char c, const char* set)
{
    return c != '\0' && strchr(set, c) != nullptr;
}

// Clamps a limit past the end to the last character. An empty text gives -1, and a negative limit
// stays negative, so the backward loops end before reading anything.
int LastIndex(const core::string& text, int limit)
{
    const int last = static_cast<int>(text.size()) - 1;
    return limit < last ? limit : last;
}

// Checks no range: position + count must not exceed the text's size.
core::string Substring(const core::string& text, size_t position, size_t count)
{
    return core::string(text.c_str() + position, count, kMemString);
}

void ConvertBackslashes(core::string& text)
{
    for (size_t i = 0; i < text.size(); ++i)
    {
        if (text[i] == '\\')
            text[i] = '/';
    }
}
} // namespace

int FindFirstNotOf(const core::string& text, const char* set, int start)
{
    for (int i = start < 0 ? 0 : start; i < static_cast<int>(text.size()); ++i)
    {
        if (!InSet(text[i], set))
            return i;
    }
    return -1;
}

int FindLastNotOf(const core::string& text, const char* set, int limit)
{
    for (int i = LastIndex(text, limit); i >= 0; --i)
    {
        if (!InSet(text[i], set))
            return i;
    }
    return -1;
}

int FindLastOf(const core::string& text, const char* set, int limit)
{
    for (int i = LastIndex(text, limit); i >= 0; --i)
    {
        if (InSet(text[i], set))
            return i;
    }
    return -1;
}

// The range must lie outside text, whose storage may move as it grows. An empty or reversed range
// appends nothing.
void AppendCharacters(core::string& text, const char* first, const char* last)
{
    for (const char* p = first; p < last; ++p)
        text.push_back(*p);
}

core::string JoinPath(const core::string& a, const core::string& b)
{
    if (a.empty())
        return core::string(b, kMemString);
    if (b.empty())
        return core::string(a, kMemString);

    core::string result(kMemString);
    result.reserve(a.size() + b.size() + 1);
    const bool aEndsWithSlash = a[a.size() - 1] == '/';
    const bool bStartsWithSlash = b[0] == '/';
    result.append(a.c_str(), a.size());
    // Exactly one slash is dropped, so a/ and //b give a//b.
    if (aEndsWithSlash && bStartsWithSlash)
        result.append(b.c_str() + 1, b.size() - 1);
    else
    {
        if (!aEndsWithSlash && !bStartsWithSlash)
            result.push_back('/');
        result.append(b.c_str(), b.size());
    }
    return result;
}

core::string AppendExtension(const core::string& path, const core::string& extension)
{
    core::string result(path, kMemString);
    if (extension.empty())
        return result;
    result.reserve(path.size() + extension.size() + 1);
    result.push_back('.');
    result.append(extension.c_str(), extension.size());
    return result;
}

// Scanning backwards, whichever of '/' and '.' comes first decides: a.tar.gz gives gz, a.b/c gives
// nothing, and .x gives x.
core::string GetPathExtension(const core::string& path)
{
    for (int i = static_cast<int>(path.size()) - 1; i >= 0; --i)
    {
        if (path[i] == '/')
            break;
        if (path[i] == '.')
            return Substring(path, i + 1, path.size() - i - 1);
    }
    return core::string(kMemString);
}

core::string RemoveExtension(const core::string& path)
{
    const int dot = FindLastOf(path, ".", static_cast<int>(path.size()));
    const int slash = FindLastOf(path, "/", static_cast<int>(path.size()));
    // A dot before the last slash belongs to a directory: in a.b/c the dot is at 1 and the slash
    // at 3, so the path stays whole.
    if (dot < 0 || (slash >= 0 && slash >= dot))
        return core::string(path, kMemString);
    return Substring(path, 0, dot);
}

core::string ParentPath(const core::string& path)
{
    // Trailing slashes are passed over first. For a//b/ last is 3, separator 2 and parentEnd 0,
    // which leaves a. A path of slashes alone has no component and gives the empty string.
    const int last = FindLastNotOf(path, "/", static_cast<int>(path.size()));
    if (last < 0)
        return core::string(kMemString);
    const int separator = FindLastOf(path, "/", last - 1);
    if (separator < 0)
        return core::string(kMemString);
    const int parentEnd = FindLastNotOf(path, "/", separator - 1);
    // Nothing but slashes before the component means that the parent is the root, as for /a, where
    // the search starts at -1.
    if (parentEnd < 0)
        return core::string("/", 1, kMemString);
    return Substring(path, 0, parentEnd + 1);
}

// Unlike ParentPath this doesn't pass over a trailing slash: a/b/ gives the empty string.
core::string LastPathComponent(const core::string& path)
{
    const int slash = FindLastOf(path, "/", static_cast<int>(path.size()));
    if (slash < 0)
        return core::string(path, kMemString);
    return Substring(path, slash + 1, path.size() - slash - 1);
}

core::string PathAfterFirstSeparator(const core::string& path)
{
    const char* slash = strchr(path.c_str(), '/');
    if (slash == nullptr)
        return core::string(kMemString);
    const size_t position = static_cast<size_t>(slash - path.c_str()) + 1;
    return Substring(path, position, path.size() - position);
}

core::string StripSingleLeadingSlash(const core::string& path)
{
    // The size test keeps a lone / from becoming empty.
    if (path.size() >= 2 && path[0] == '/' && path[1] != '/')
        return Substring(path, 1, path.size() - 1);
    return core::string(path, kMemString);
}

char* ConvertBackslashesInPlace(char* path)
{
    char* p = path;
    for (; *p != '\0'; ++p)
    {
        if (*p == '\\')
            *p = '/';
    }
    return p;
}

const char* SkipPathPrefix(const char* text, const char* prefix, size_t prefixLength, bool mustStart)
{
    if (text == nullptr)
        return text;
    // A null prefix acts as an empty one: it matches at once, and only leading slashes are
    // skipped.
    if (prefix == nullptr)
        prefix = "";
    // A prefix shorter than the length given must not move the result past its own end.
    const size_t length = strnlen(prefix, prefixLength);
    const char* rest = text;
    if (mustStart)
    {
        // On a mismatch the text comes back with its leading slashes intact, unlike in the search
        // below.
        if (strncmp(text, prefix, length) != 0)
            return text;
        rest = text + length;
    }
    else if (length != 0)
    {
        // The match may begin inside a component: prefix ab in xab/c leaves /c, and then c once
        // the slash is skipped.
        for (const char* p = text; *p != '\0'; ++p)
        {
            if (strncmp(p, prefix, length) == 0)
            {
                rest = p + length;
                break;
            }
        }
    }
    while (*rest == '/')
        ++rest;
    return rest;
}

core::string RebasePath(const core::string& path, const core::string& oldBase, const core::string& newBase)
{
    core::string convertedPath(path, kMemString);
    core::string convertedOldBase(oldBase, kMemString);
    core::string convertedNewBase(newBase, kMemString);
    ConvertBackslashes(convertedPath);
    ConvertBackslashes(convertedOldBase);
    ConvertBackslashes(convertedNewBase);

    const size_t baseLength = convertedOldBase.size();
    const bool startsWithBase =
        convertedPath.size() >= baseLength && memcmp(convertedPath.c_str(), convertedOldBase.c_str(), baseLength) == 0;
    // The base must end at a component boundary: old base a/b does not contain a/bc.
    const bool insideBase =
        startsWithBase && (baseLength == 0 || convertedPath.size() == baseLength ||
                           convertedOldBase[baseLength - 1] == '/' || convertedPath[baseLength] == '/');
    if (!insideBase)
        return convertedPath;
    // For path a/b/c and old base a/b the rest is /c, and JoinPath keeps a single slash before it:
    // new base x gives x/c. A path equal to the old base leaves an empty rest and gives the new
    // base itself.
    core::string rest = Substring(convertedPath, baseLength, convertedPath.size() - baseLength);
    return JoinPath(convertedNewBase, rest);
}

core::vector<core::string> SplitString(const char* text, size_t length, char separator)
{
    core::vector<core::string> pieces;
    size_t start = 0;
    // Runs one step past the last character so that the end closes the final piece; the length
    // test comes first, so text[length] isn't read.
    for (size_t i = 0; i <= length; ++i)
    {
        if (i == length || text[i] == separator)
        {
            // Adjacent, leading and trailing separators enclose no characters and add no piece:
            // /a//b gives a and b.
            if (i > start)
                pieces.push_back(core::string(text + start, i - start, kMemString));
            start = i + 1;
        }
    }
    return pieces;
}

int32_t PropertyNameFromString(const uint16_t* units, int length, bool isNull)
{
    if (isNull || units == nullptr)
        return 0;
    if (length < 0)
        length = 0;

    bool ascii = true;
    // An ASCII unit is its own single UTF-8 byte, so such text is hashed directly, with the same
    // id and no conversion buffer.
    for (int i = 0; i < length && ascii; ++i)
        ascii = units[i] < 128;

    uint32_t crc = CRC32Init();
    if (ascii)
    {
        for (int i = 0; i < length; ++i)
        {
            const uint8_t byte = static_cast<uint8_t>(units[i]);
            crc = CRC32Update(crc, &byte, 1);
        }
        return static_cast<int32_t>(CRC32Final(crc));
    }

    core::string utf8(kMemString);
    // Four bytes a unit is ample, since UTF-8 needs at most three for one UTF-16 unit. The length
    // is at least 1 here, because empty text counts as ASCII.
    utf8.resize(static_cast<size_t>(length) * 4);
    size_t byteCount = 0;
    // Text that fails to convert is hashed as zero bytes and so shares the id of an empty,
    // non-null string.
    if (!UTF16ToUTF8(units, static_cast<size_t>(length), &utf8[0], byteCount))
        byteCount = 0;
    crc = CRC32Update(crc, utf8.c_str(), byteCount);
    return static_cast<int32_t>(CRC32Final(crc));
}

bool HasDotDotComponent(const char* path)
{
    const char* part = path;
    while (*part != '\0')
    {
        const char* end = part;
        while (*end != '\0' && *end != '/' && *end != '\\')
            ++end;
        // The component must be exactly two dots, so ..a and ... don't count.
        if (end - part == 2 && part[0] == '.' && part[1] == '.')
            return true;
        // Steps over the separator but stays on the terminator, which ends the outer loop.
        part = *end != '\0' ? end + 1 : end;
    }
    return false;
}

// One letter before the colon is enough, so c:/x counts. In a/b:c the slash ends the scan before
// the colon is reached.
bool HasURLScheme(const char* path)
{
    const auto isLetter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (!isLetter(path[0]))
        return false;
    for (const char* c = path + 1; *c != '\0'; ++c)
    {
        if (*c == ':')
            return true;
        if (!isLetter(*c) && !(*c >= '0' && *c <= '9') && *c != '+' && *c != '-' && *c != '.')
            return false;
    }
    return false;
}
