#include "Kits/Foundation/WWWResponseParsing.h"

#include "Runtime/Core/Strings/StringUtility.h"

#include <curl/curl.h>

#include <cstdio>
#include <cstring>

namespace
{
bool IsTokenChar(unsigned char c)
{
    if (c <= 0x20 || c >= 0x7F)
        return false;
    return std::strchr("()<>@,;:\\\"/[]?={}", c) == nullptr;
}

bool IsSpaceOrTab(char c)
{
    return c == ' ' || c == '\t';
}

// Field values may hold any visible byte, spaces and TABs, and bytes of 0x80 and above (servers
// send UTF-8 and Latin-1 alike); other control bytes would break the engine's line-based text.
bool IsValueText(const char* data, size_t length)
{
    for (size_t i = 0; i < length; ++i)
    {
        const unsigned char c = static_cast<unsigned char>(data[i]);
        if ((c < 0x20 && c != '\t') || c == 0x7F)
            return false;
    }
    return true;
}

void TrimSpaces(const char*& begin, const char*& end)
{
    while (begin < end && IsSpaceOrTab(*begin))
        ++begin;
    while (end > begin && IsSpaceOrTab(end[-1]))
        --end;
}

core::string PercentDecode(const char* begin, const char* end)
{
    core::string out(kMemWebRequest);
    for (const char* p = begin; p < end; ++p)
    {
        if (*p == '%' && end - p >= 3 && HexDigitValue(p[1]) >= 0 && HexDigitValue(p[2]) >= 0)
        {
            out.push_back(static_cast<char>(HexDigitValue(p[1]) * 16 + HexDigitValue(p[2])));
            p += 2;
        }
        else
            out.push_back(*p);
    }
    return out;
}

struct StatusText
{
    int status;
    const char* text;
};

const StatusText kStatusTexts[] = {
    {100, "continue"},
    {101, "switching protocols"},
    {200, "no error"},
    {201, "created"},
    {202, "accepted"},
    {203, "non-authoritative information"},
    {204, "no content"},
    {205, "reset content"},
    {206, "partial content"},
    {300, "multiple choices"},
    {301, "moved permanently"},
    {302, "found"},
    {303, "see other"},
    {304, "not modified"},
    {305, "needs proxy"},
    {307, "redirected"},
    {308, "permanent redirect"},
    {400, "bad request"},
    {401, "unauthorized"},
    {402, "payment required"},
    {403, "forbidden"},
    {404, "not found"},
    {405, "method not allowed"},
    {406, "unacceptable"},
    {407, "proxy authentication required"},
    {408, "request timed out"},
    {409, "conflict"},
    {410, "no longer exists"},
    {411, "length required"},
    {412, "precondition failed"},
    {413, "request too large"},
    {414, "requested URL too long"},
    {415, "unsupported media type"},
    {416, "requested range not satisfiable"},
    {417, "expectation failed"},
    {429, "too many requests"},
    {500, "internal server error"},
    {501, "unimplemented"},
    {502, "bad gateway"},
    {503, "service unavailable"},
    {504, "gateway timed out"},
    {505, "unsupported version"},
};
} // namespace

const WWWHeaderField* FindHeaderField(const WWWHeaderFields& fields, const char* name)
{
    for (const WWWHeaderField& field : fields)
        if (CompareNoCase(field.name.c_str(), name) == 0)
            return &field;
    return nullptr;
}

void SetHeaderField(WWWHeaderFields& fields, const char* name, const char* value)
{
    for (WWWHeaderField& field : fields)
        if (CompareNoCase(field.name.c_str(), name) == 0)
        {
            field.value.assign(value);
            return;
        }
    fields.push_back(WWWHeaderField{core::string(name, kMemWebRequest), core::string(value, kMemWebRequest)});
}

bool ParseHTTPStatusLine(const char* line, size_t length, int* status)
{
    static const char kPrefix[] = "HTTP/";
    const size_t prefixLength = sizeof(kPrefix) - 1;
    if (length < prefixLength || std::memcmp(line, kPrefix, prefixLength) != 0)
        return false;
    size_t i = prefixLength;
    // The version: one digit, optionally "." and one more ("1.1", "2", "3").
    if (i >= length || line[i] < '0' || line[i] > '9')
        return false;
    ++i;
    if (i < length && line[i] == '.')
    {
        if (i + 1 >= length || line[i + 1] < '0' || line[i + 1] > '9')
            return false;
        i += 2;
    }
    if (i >= length || line[i] != ' ')
        return false;
    ++i;
    if (length - i < 3)
        return false;
    int code = 0;
    for (size_t k = 0; k < 3; ++k)
    {
        const char c = line[i + k];
        if (c < '0' || c > '9')
            return false;
        code = code * 10 + (c - '0');
    }
    i += 3;
    if (code < 100)
        return false;
    // The reason phrase is optional; when present it follows one space.
    if (i < length && line[i] != ' ')
        return false;
    if (i < length && !IsValueText(line + i, length - i))
        return false;
    *status = code;
    return true;
}

bool WWWResponseHeaderParser::Fail(const char* reason)
{
    m_State = kFailed;
    m_Error = reason;
    return false;
}

void WWWResponseHeaderParser::Reset()
{
    m_State = kExpectStatus;
    m_Status = 0;
    m_BlockBytes = 0;
    m_Error = "";
    m_Fields.clear();
    m_LastField = -1;
}

bool WWWResponseHeaderParser::FeedLine(const char* data, size_t length)
{
    if (m_State == kFailed)
        return false;
    if (m_State == kComplete)
        return Fail("The server sent more header lines after the end of the header block.");
    if (length > kMaxHeaderBlockBytes - m_BlockBytes)
        return Fail("The server's response header block is larger than 65536 bytes.");
    m_BlockBytes += length;

    // The line end: CRLF, or a bare LF as lenient servers send it.
    if (length > 0 && data[length - 1] == '\n')
        --length;
    if (length > 0 && data[length - 1] == '\r')
        --length;

    if (m_State == kExpectStatus)
    {
        int status = 0;
        if (!ParseHTTPStatusLine(data, length, &status))
            return Fail("The server's response does not start with a valid HTTP status line.");
        m_Status = status;
        m_State = kInFields;
        return true;
    }

    if (length == 0)
    {
        m_State = kComplete;
        return true;
    }
    if (!IsValueText(data, length))
        return Fail("The server sent a header line with control characters.");

    const char* begin = data;
    const char* end = data + length;
    if (IsSpaceOrTab(*begin))
    {
        if (m_LastField < 0)
            return Fail("The server's first header line is a continuation line.");
        TrimSpaces(begin, end);
        core::string& value = m_Fields[static_cast<size_t>(m_LastField)].value;
        if (begin < end)
        {
            if (!value.empty())
                value.push_back(' ');
            value.append(begin, static_cast<size_t>(end - begin));
        }
        return true;
    }

    const char* colon = static_cast<const char*>(std::memchr(begin, ':', length));
    if (colon == nullptr || colon == begin)
        return Fail("The server sent a header line without a field name and colon.");
    for (const char* p = begin; p < colon; ++p)
        if (!IsTokenChar(static_cast<unsigned char>(*p)))
            return Fail("The server sent a header field name with invalid characters.");

    const char* valueBegin = colon + 1;
    const char* valueEnd = end;
    TrimSpaces(valueBegin, valueEnd);
    const core::string name(begin, static_cast<size_t>(colon - begin), kMemWebRequest);
    for (size_t i = 0; i < m_Fields.size(); ++i)
    {
        if (CompareNoCase(m_Fields[i].name.c_str(), name.c_str()) == 0)
        {
            m_Fields[i].value.append(", ");
            m_Fields[i].value.append(valueBegin, static_cast<size_t>(valueEnd - valueBegin));
            m_LastField = static_cast<ptrdiff_t>(i);
            return true;
        }
    }
    m_Fields.push_back(
        WWWHeaderField{name, core::string(valueBegin, static_cast<size_t>(valueEnd - valueBegin), kMemWebRequest)});
    m_LastField = static_cast<ptrdiff_t>(m_Fields.size() - 1);
    return true;
}

int64_t WWWResponseHeaderParser::GetContentLength() const
{
    const WWWHeaderField* field = FindHeaderField(m_Fields, "Content-Length");
    if (field == nullptr || field->value.empty() || field->value.size() > 18)
        return -1;
    int64_t length = 0;
    for (char c : field->value)
    {
        if (c < '0' || c > '9')
            return -1;
        length = length * 10 + (c - '0');
    }
    return length;
}

const char* GetHTTPStatusText(int status)
{
    for (const StatusText& entry : kStatusTexts)
        if (entry.status == status)
            return entry.text;
    if (status >= 100 && status < 200)
        return "informational";
    if (status >= 200 && status < 300)
        return "success";
    if (status >= 300 && status < 400)
        return "redirected";
    if (status >= 400 && status < 500)
        return "client error";
    return "server error";
}

core::string BuildResponseHeaderText(int status, const WWWHeaderFields& fields)
{
    core::string text(kMemWebRequest);
    text.reserve(1024);
    char line[64];
    std::snprintf(line, sizeof(line), "Status: HTTP/1.1 %d ", status);
    text.append(line);
    text.append(GetHTTPStatusText(status));
    text.push_back('\n');
    for (const WWWHeaderField& field : fields)
    {
        text.append(field.name);
        text.append(": ");
        text.append(field.value);
        text.push_back('\n');
    }
    return text;
}

namespace
{
// True when the text parses to exactly itself and holds only the printable ASCII that URLs are
// written in. The URL library writes some texts it accepts in a form it refuses ("file:3//x"
// becomes "file://3//x"), with a scheme that is none (".file:///x") or with an escape of the host
// decoded to a byte of its own ("x:/P%D7"); such a text is no URL the engine can hand on.
bool ReadsBackAsItself(const char* text)
{
    if (GetURLScheme(text).empty())
        return false;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != 0; ++p)
        if (*p <= 0x20 || *p >= 0x7F)
            return false;
    CURLU* url = curl_url();
    char* again = nullptr;
    const bool same = url != nullptr && curl_url_set(url, CURLUPART_URL, text, CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK &&
                      curl_url_get(url, CURLUPART_URL, &again, 0) == CURLUE_OK && std::strcmp(again, text) == 0;
    curl_free(again);
    curl_url_cleanup(url);
    return same;
}

// Reads the URL of the handle after the texts were set; false when one did not parse or the
// result does not read back as itself.
bool ReadURL(CURLU* url, core::string& absolute)
{
    char* text = nullptr;
    const bool read = curl_url_get(url, CURLUPART_URL, &text, 0) == CURLUE_OK && ReadsBackAsItself(text);
    if (read)
        absolute.assign(text);
    curl_free(text);
    return read;
}
} // namespace

bool ResolveURLReference(const char* base, const char* reference, core::string& absolute)
{
    if (base == nullptr || reference == nullptr || *reference == '\0')
        return false;
    CURLU* url = curl_url();
    const bool resolved =
        url != nullptr && curl_url_set(url, CURLUPART_URL, base, CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK &&
        curl_url_set(url, CURLUPART_URL, reference, CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK && ReadURL(url, absolute);
    curl_url_cleanup(url);
    return resolved;
}

bool ParseAbsoluteURL(const char* text, core::string& absolute)
{
    if (text == nullptr || GetURLScheme(text).empty())
        return false;
    CURLU* url = curl_url();
    const bool parsed = url != nullptr &&
                        curl_url_set(url, CURLUPART_URL, text, CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK &&
                        ReadURL(url, absolute);
    curl_url_cleanup(url);
    return parsed;
}

core::string GetURLHost(const char* text)
{
    core::string host(kMemWebRequest);
    CURLU* url = curl_url();
    char* part = nullptr;
    if (url != nullptr && text != nullptr &&
        curl_url_set(url, CURLUPART_URL, text, CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK &&
        curl_url_get(url, CURLUPART_HOST, &part, 0) == CURLUE_OK)
        host.assign(part);
    curl_free(part);
    curl_url_cleanup(url);
    return host;
}

bool ResolveRedirectLocation(const char* base, const char* location, core::string& absolute)
{
    core::string target(kMemWebRequest);
    if (!ResolveURLReference(base, location, target))
        return false;
    const core::string scheme = GetURLScheme(target.c_str());
    if (scheme != "http" && scheme != "https")
        return false;
    absolute = target;
    return true;
}

bool ExtractURLUserInfo(const char* url, core::string& stripped, core::string& user, core::string& password,
                        bool& hasPassword)
{
    if (url == nullptr)
        return false;
    const char* separator = std::strstr(url, "://");
    if (separator == nullptr)
        return false;
    const char* authority = separator + 3;
    const char* authorityEnd = authority + std::strcspn(authority, "/?#");
    // The user information ends at the authority's last '@' (a password may hold an '@' only
    // escaped, but servers and users are lenient).
    const char* at = nullptr;
    for (const char* p = authority; p < authorityEnd; ++p)
        if (*p == '@')
            at = p;
    if (at == nullptr)
        return false;
    const char* colon = static_cast<const char*>(std::memchr(authority, ':', static_cast<size_t>(at - authority)));
    const char* userEnd = colon != nullptr ? colon : at;
    user = PercentDecode(authority, userEnd);
    hasPassword = colon != nullptr;
    password = colon != nullptr ? PercentDecode(colon + 1, at) : core::string(kMemWebRequest);
    stripped.assign(url, static_cast<size_t>(authority - url));
    stripped.append(at + 1);
    return true;
}

core::string GetURLScheme(const char* url)
{
    core::string scheme(kMemWebRequest);
    if (url == nullptr)
        return scheme;
    const char* colon = std::strchr(url, ':');
    if (colon == nullptr || colon == url)
        return scheme;
    for (const char* p = url; p < colon; ++p)
    {
        const char c = *p;
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!letter && (p == url || !((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.')))
            return core::string(kMemWebRequest);
        scheme.push_back(ToLowerASCII(c));
    }
    return scheme;
}
