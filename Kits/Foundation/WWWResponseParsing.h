#pragma once
// The pieces of the URL connection that read what a server sent, kept apart from the transfer so
// they can be tested and fuzzed alone: the header block of one HTTP response as libcurl hands it
// over line by line, the header text the engine receives, the platform's status texts, the
// absolute target of a redirect, and the user information of a request URL. Pure functions and
// one parser object per response; any thread, nothing shared. Bad input is answered with false
// and a reason text, never by reading past what was given.

#include "Runtime/Core/Containers/StlContainers.h"
#include "Runtime/Core/Containers/String.h"

#include <cstddef>
#include <cstdint>

struct WWWHeaderField
{
    core::string name;
    core::string value;
};
typedef core::vector<WWWHeaderField, kMemWebRequest> WWWHeaderFields;

// The first field whose name equals name ASCII case-insensitively, or null.
const WWWHeaderField* FindHeaderField(const WWWHeaderFields& fields, const char* name);
// Sets the field (case-insensitive name), replacing its value, or appends it.
void SetHeaderField(WWWHeaderFields& fields, const char* name, const char* value);

// The header block of one response: a status line, field lines (a line that starts with a space
// or a TAB continues the field before it), and the empty line that ends the block. Fields of one
// name are joined in the first one's place with ", ", as the platform's header dictionary does.
class WWWResponseHeaderParser
{
public:
    // Larger header blocks are refused: a server cannot make the client hold unbounded headers.
    static constexpr size_t kMaxHeaderBlockBytes = 64 * 1024;

    WWWResponseHeaderParser() = default;

    // One line with or without its line end. False, with GetError, on a malformed status line or
    // field line, an oversized block, or a line after the block ended; the parser then stays failed.
    bool FeedLine(const char* data, size_t length);
    // Forgets the block, for the next response of the same transfer (after an interim 1xx one).
    void Reset();

    bool IsComplete() const { return m_State == kComplete; }
    bool HasFailed() const { return m_State == kFailed; }
    const char* GetError() const { return m_Error; }
    int GetStatus() const { return m_Status; }
    const WWWHeaderFields& GetFields() const { return m_Fields; }
    // The "Content-Length" value, or -1 when there is none or it is not one plain decimal number.
    int64_t GetContentLength() const;

private:
    enum State
    {
        kExpectStatus,
        kInFields,
        kComplete,
        kFailed,
    };
    bool Fail(const char* reason);

    State m_State = kExpectStatus;
    int m_Status = 0;
    size_t m_BlockBytes = 0;
    const char* m_Error = "";
    WWWHeaderFields m_Fields;
    // The field that a continuation line extends, or -1.
    ptrdiff_t m_LastField = -1;
};

// "HTTP/<version> <three digits>[ <reason>]": the status, or false.
bool ParseHTTPStatusLine(const char* line, size_t length, int* status);

// The platform's text for a status code ("not found" style); a generic text for unknown codes.
const char* GetHTTPStatusText(int status);

// The header text handed to the engine: "Status: HTTP/1.1 <code> <status text>\n", then one
// "<name>: <value>\n" per field in order.
core::string BuildResponseHeaderText(int status, const WWWHeaderFields& fields);

// The absolute URL that reference (absolute, or relative to base) names, of any scheme; false
// when either does not parse.
bool ResolveURLReference(const char* base, const char* reference, core::string& absolute);
// The normalised text of an absolute URL; false when the text is not one.
bool ParseAbsoluteURL(const char* text, core::string& absolute);
// The host of an absolute URL ("" when it has none or does not parse).
core::string GetURLHost(const char* url);

// The absolute URL that location (absolute, or relative to base) names, when it parses and its
// scheme is http or https; a redirect may not send a client to a file or any other scheme.
bool ResolveRedirectLocation(const char* base, const char* location, core::string& absolute);

// The parts of a URL with user information before its host ("scheme://user:password@host..."):
// stripped is the URL with "user[:password]@" taken out and every other byte as it stood; user
// and password are percent-decoded. False when the URL has no user information (or no
// "scheme://" authority at all); the outputs are then untouched.
bool ExtractURLUserInfo(const char* url, core::string& stripped, core::string& user, core::string& password,
                        bool& hasPassword);

// The URL's scheme in lower case ("" when it has none).
core::string GetURLScheme(const char* url);
