#pragma once
// NSURL and NSError as values. A URL is kept as its absolute string; URLWithString refuses
// (an invalid URL) text with spaces, control or non-ASCII bytes, or a character URLs never
// hold ("<>\"{}|^`" and '\\'), and finds the scheme as the leading letters, digits, '+', '-'
// and '.' (a letter first) before a ':'. A file URL is "file://" and the percent-escaped
// absolute path (a relative path is taken from the working directory). Percent escapes are
// those of the platform's legacy form: every byte but letters, digits and
// "!#$&'()*+,-./:;=?@_~" becomes %XX (upper-case hex).
//
// NSError carries a domain, a code, the description shown to users and an optional failure
// reason. Both are plain values: any thread.

#include "Runtime/Core/Containers/String.h"

#include <cstdint>

class NSURL
{
public:
    NSURL() = default;

    static NSURL URLWithString(const char* text);
    static NSURL FileURLWithPath(const char* path);

    bool IsValid() const { return m_Valid; }
    const core::string& GetAbsoluteString() const { return m_Absolute; }
    // Empty without a scheme; as written (not lower-cased).
    core::string GetScheme() const;
    bool IsFileURL() const;
    // The path part (after "scheme://authority", before '?' or '#'), percent escapes decoded.
    core::string GetPath() const;

    bool operator==(const NSURL& other) const { return m_Valid == other.m_Valid && m_Absolute == other.m_Absolute; }
    bool operator!=(const NSURL& other) const { return !(*this == other); }

private:
    core::string m_Absolute;
    bool m_Valid = false;
};

core::string AddPercentEscapes(const char* text);
core::string RemovePercentEscapes(const char* text);
// Case-insensitive comparison of ASCII text, as scheme comparisons are.
bool EqualsIgnoringASCIICase(const char* a, const char* b);

struct NSError
{
    core::string domain;
    int64_t code = 0;
    core::string localizedDescription;
    core::string localizedFailureReason; // empty when there is none
};
