/*
 * Stores header fields as name and value pairs, checks the ones a caller wants to send, and fills
 * the store from response text. SetRequestHeader tests the name, the value and the reserved names
 * in that order before it hands over to AddOrReplace. ParseResponseHeaders goes to AddOrReplace
 * directly, so received fields skip those tests. Lookups are linear and ignore case.
 */
#include "Runtime/Networking/WebRequest/HeaderHelper.h"

#include "Runtime/Core/Strings/StringUtility.h"

#include <cctype>
#include <cstring>

namespace
{
// Matched as whole names. X-Virel-Version is listed although requests send it, because the
// pipeline writes it through AddOrReplace, which does not consult this table.
const char* const kSystemOnlyNames[] = {
    "Accept-Charset",
    "Access-Control-Request-Headers",
    "Access-Control-Request-Method",
    "Connection",
    "Content-Length",
    "Date",
    "DNT",
    "Expect",
    "Host",
    "Keep-Alive",
    "Origin",
    "Referer",
    "TE",
    "Trailer",
    "Transfer-Encoding",
    "Upgrade",
    "Via",
    "X-Virel-Version",
};
// For these fields a parenthesis outside quotes makes the value invalid.
const char* const kNoCommentNames[] = {"Accept-Encoding", "Accept-Language", "From"};

bool StartsWithNoCase(const char* text, const char* prefix)
{
    return CompareNoCaseN(text, prefix, std::strlen(prefix)) == 0;
}

bool IsSeparator(unsigned char c)
{
    // strchr also finds the terminating zero, so a zero byte would count as a separator;
    // IsValidToken stops before it.
    return std::strchr("()<>@,;:\\\"/[]?={}", c) != nullptr;
}
} // namespace

const HeaderHelper::Pair* HeaderHelper::Find(const char* name) const
{
    for (const Pair& pair : m_Pairs)
        if (CompareNoCase(pair.name.c_str(), name) == 0)
            return &pair;
    return nullptr;
}

const char* HeaderHelper::GetValue(const char* name) const
{
    const Pair* pair = Find(name);
    return pair != nullptr ? pair->value.c_str() : nullptr;
}

int32_t HeaderHelper::AddOrReplace(const char* name, const char* value, bool replace)
{
    for (Pair& pair : m_Pairs)
    {
        if (CompareNoCase(pair.name.c_str(), name) != 0)
            continue;
        if (replace)
            pair.value.assign(value);
        else
        {
            // Joins repeated fields into one list: "a" followed by "b" is stored as "a,b".
            pair.value.push_back(',');
            pair.value.append(value);
        }
        return 0;
    }
    m_Pairs.push_back(Pair{core::string(name, kMemWebRequest), core::string(value, kMemWebRequest)});
    return 0;
}

bool HeaderHelper::IsValidToken(const char* name)
{
    if (name == nullptr || *name == '\0')
        return false;
    // Accepts visible ASCII without separators: "X-Id" passes, while "X Id" and "X:Id" fail.
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p != 0; ++p)
        if (*p < 0x21 || *p > 0x7E || IsSeparator(*p))
            return false;
    return true;
}

// Walks the value once, tracking whether it is inside quotes and how deep in parentheses. In x (a
// "b)" c) the quoted parenthesis is plain text, so the depth goes 1, then 0, and the value passes.
// The value must not be null; SetRequestHeader checks that first.
bool HeaderHelper::IsValidValue(const char* value, bool allowComments)
{
    bool inQuote = false;
    int depth = 0;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(value);
    while (*p != 0)
    {
        const unsigned char c = *p;
        if (c == '"')
            inQuote = !inQuote;
        else if (c == '\\')
        {
            // A backslash is accepted only inside quotes and needs a byte after it. Skipping that
            // byte keeps an escaped quote from ending the quoted part.
            if (!inQuote || p[1] == 0)
                return false;
            ++p; // the escaped byte is taken as it is
        }
        else if (c == '\r')
        {
            // Only a line fold: CR LF and then a space or a TAB.
            if (p[1] != '\n' || (p[2] != ' ' && p[2] != '\t'))
                return false;
            // Together with the step at the end of the loop this passes all three bytes of the
            // fold. A line feed without the carriage return fails the control-character test
            // below.
            p += 2;
        }
        else if (!inQuote && c == '(')
        {
            if (!allowComments)
                return false;
            ++depth;
        }
        else if (!inQuote && c == ')')
        {
            // Refuses a closing parenthesis before its opening one, which a comparison of the
            // final counts alone would miss.
            if (--depth < 0)
                return false;
        }
        else if (c < 0x20 || c == 0x7F || c >= 0x80)
            return false;
        ++p;
    }
    return !inQuote && depth == 0;
}

int32_t HeaderHelper::SetRequestHeader(const char* name, const char* value, bool replace)
{
    if (!IsValidToken(name))
        return 32;
    bool allowComments = true;
    for (const char* noComment : kNoCommentNames)
        if (CompareNoCase(name, noComment) == 0)
            allowComments = false;
    // The value is judged before the reserved names, so "Host" with an invalid value gives 33
    // rather than 34.
    if (value == nullptr || !IsValidValue(value, allowComments))
        return 33;
    if (StartsWithNoCase(name, "sec-") || StartsWithNoCase(name, "proxy-"))
        return 34;
    for (const char* systemOnly : kSystemOnlyNames)
        if (CompareNoCase(name, systemOnly) == 0)
            return 34;
    return AddOrReplace(name, value, replace);
}

int32_t HeaderHelper::ParseResponseHeaders(const char* text)
{
    if (text == nullptr)
        return 0;
    const char* p = text;
    while (*p != 0 && std::isspace(static_cast<unsigned char>(*p)))
        ++p;
    if (*p == 0)
        return 0;
    p = text;
    while (*p != 0)
    {
        // Skipping the whole run of line-end bytes handles CR LF, a lone LF and blank lines alike.
        while (*p == '\r' || *p == '\n')
            ++p;
        if (*p == 0)
            break;
        const char* lineEnd = p + std::strcspn(p, "\r\n");
        // The search stays within the line and takes the first colon, so "Date: 10:20" splits into
        // "Date" and "10:20".
        const char* colon = static_cast<const char*>(std::memchr(p, ':', static_cast<size_t>(lineEnd - p)));
        if (colon == nullptr)
        {
            p = lineEnd; // a line without a colon is skipped
            continue;
        }
        const core::string name(p, static_cast<size_t>(colon - p), kMemWebRequest);
        const char* valueStart = colon + 1;
        while (valueStart < lineEnd && std::isspace(static_cast<unsigned char>(*valueStart)))
            ++valueStart;
        const core::string value(valueStart, static_cast<size_t>(lineEnd - valueStart), kMemWebRequest);
        // An empty value resets the field instead of adding a bare comma; other repeats are
        // joined, so two Vary lines with "a" and "b" become "a,b".
        if (value.empty())
            AddOrReplace(name.c_str(), "", true);
        else
            AddOrReplace(name.c_str(), value.c_str(), false);
        p = lineEnd;
    }
    return 0;
}
