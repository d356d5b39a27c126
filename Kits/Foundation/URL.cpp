/*
 * Builds URL values from text or file paths and takes them apart again on demand. A URL keeps just
 * its absolute string and a valid flag, so the scheme and path are found anew by each call rather
 * than stored. Both path directions share the escape helpers: FileURLWithPath encodes what GetPath
 * later decodes. A refused input gives a default, invalid URL, for which the part getters return
 * empty strings.
 */
#include "Kits/Foundation/URL.h"

#include <cstring>
#include <unistd.h>

namespace
{
bool IsSchemeCharacter(char c, bool first)
{
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (first)
        return letter;
    return letter || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

size_t SchemeLength(const core::string& text)
{
    for (size_t i = 0; i < text.size(); ++i)
    {
        if (text[i] == ':')
            return i;
        if (!IsSchemeCharacter(text[i], i == 0))
            return 0;
    }
    return 0;
}

int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

char Lower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
} // namespace

NSURL NSURL::URLWithString(const char* text)
{
    NSURL url;
    if (text == nullptr)
        return url;
    for (const char* c = text; *c != '\0'; ++c)
    {
        const unsigned char byte = static_cast<unsigned char>(*c);
        if (byte <= 0x20 || byte >= 0x7F || std::strchr("<>\"{}|^`\\", *c) != nullptr)
            return url;
    }
    url.m_Absolute = text;
    url.m_Valid = true;
    return url;
}

NSURL NSURL::FileURLWithPath(const char* path)
{
    NSURL url;
    if (path == nullptr || *path == '\0')
        return url;
    url.m_Absolute = "file://";
    if (path[0] != '/')
    {
        // A relative path names a file in the process's working directory.
        char directory[4096];
        if (getcwd(directory, sizeof(directory)) != nullptr && directory[0] == '/')
        {
            url.m_Absolute += AddPercentEscapes(directory);
            if (url.m_Absolute[url.m_Absolute.size() - 1] != '/')
                url.m_Absolute += "/";
        }
        else
            url.m_Absolute += "/";
    }
    url.m_Absolute += AddPercentEscapes(path);
    url.m_Valid = true;
    return url;
}

core::string NSURL::GetScheme() const
{
    if (!m_Valid)
        return core::string();
    return core::string(m_Absolute.c_str(), SchemeLength(m_Absolute));
}

bool NSURL::IsFileURL() const
{
    return EqualsIgnoringASCIICase(GetScheme().c_str(), "file");
}

core::string NSURL::GetPath() const
{
    if (!m_Valid)
        return core::string();
    size_t start = SchemeLength(m_Absolute);
    if (start > 0)
        ++start;
    if (m_Absolute.size() >= start + 2 && m_Absolute[start] == '/' && m_Absolute[start + 1] == '/')
    {
        start += 2;
        while (start < m_Absolute.size() && m_Absolute[start] != '/' && m_Absolute[start] != '?' &&
               m_Absolute[start] != '#')
            ++start;
    }
    size_t end = start;
    while (end < m_Absolute.size() && m_Absolute[end] != '?' && m_Absolute[end] != '#')
        ++end;
    return RemovePercentEscapes(core::string(m_Absolute.c_str() + start, end - start).c_str());
}

core::string AddPercentEscapes(const char* text)
{
    static const char kHex[] = "0123456789ABCDEF";
    core::string result;
    if (text == nullptr)
        return result;
    for (const char* c = text; *c != '\0'; ++c)
    {
        const unsigned char byte = static_cast<unsigned char>(*c);
        const bool plain = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
                           (byte >= '0' && byte <= '9') ||
                           (byte != 0 && std::strchr("!#$&'()*+,-./:;=?@_~", *c) != nullptr);
        if (plain)
        {
            result += *c;
            continue;
        }
        result += '%';
        // The high four bits come first: a space, 0x20, becomes "%20", and '%' itself becomes
        // "%25", so decoding gives the text back.
        result += kHex[byte >> 4];
        result += kHex[byte & 15];
    }
    return result;
}

core::string RemovePercentEscapes(const char* text)
{
    core::string result;
    if (text == nullptr)
        return result;
    for (const char* c = text; *c != '\0'; ++c)
    {
        // An incomplete or malformed escape is copied as it stands. The tests run left to right,
        // so at the end of the text the zero in c[1] stops the check before c[2] is read.
        if (*c == '%' && HexValue(c[1]) >= 0 && HexValue(c[2]) >= 0)
        {
            result += static_cast<char>(HexValue(c[1]) * 16 + HexValue(c[2]));
            c += 2;
            continue;
        }
        result += *c;
    }
    return result;
}

bool EqualsIgnoringASCIICase(const char* a, const char* b)
{
    if (a == nullptr || b == nullptr)
        return a == b;
    for (; *a != '\0' && *b != '\0'; ++a, ++b)
        if (Lower(*a) != Lower(*b))
            return false;
    // Equal only when both texts ended together, so a prefix does not match.
    return *a == *b;
}
