#pragma once
// Path-string helpers over engine strings, with '/' as the only separator (backslashes are
// turned into '/' only by ConvertBackslashesInPlace and RebasePath). Pure functions, callable
// from any thread; results are new strings under label String. Nothing here touches the file
// system, and nothing fails: odd input gives the result the rules below define.

#include "Runtime/Core/Containers/String.h"
#include "Runtime/Core/Containers/StlContainers.h"

#include <cstddef>
#include <cstdint>

// The string searches the helpers are built on; each returns -1 when nothing is found.
// First index at or after start whose character is not one of the NUL-terminated set.
int FindFirstNotOf(const core::string& text, const char* set, int start);
// Last index at or before limit whose character is not one of the set.
int FindLastNotOf(const core::string& text, const char* set, int limit);
// Last index at or before limit whose character is one of the set.
int FindLastOf(const core::string& text, const char* set, int limit);
// Appends the characters [first, last) one at a time.
void AppendCharacters(core::string& text, const char* first, const char* last);

// a empty: b; b empty: a; one '/' between the two whatever their own slashes at the seam
// (a/ + /b gives a/b; a + b gives a/b; a/ + b and a + /b keep their one slash).
core::string JoinPath(const core::string& a, const core::string& b);
// path.extension; the path unchanged when the extension is empty.
core::string AppendExtension(const core::string& path, const core::string& extension);
// The text after the last '.' of the last component; empty when the last component has none.
core::string GetPathExtension(const core::string& path);
// The path without the extension of its last component.
core::string RemoveExtension(const core::string& path);
// a/b/c gives a/b, a/b/ gives a, /a gives /, a//b gives a, a gives the empty string.
core::string ParentPath(const core::string& path);
// The text after the last '/' (empty for a path ending in '/'), the whole path when there is none.
core::string LastPathComponent(const core::string& path);
// The text after the first '/'; empty when there is none.
core::string PathAfterFirstSeparator(const core::string& path);
// /a gives a; //a, / and paths without a leading '/' are unchanged.
core::string StripSingleLeadingSlash(const core::string& path);
// Whether one of the path's components, split at '/' or '\\', is "..".
bool HasDotDotComponent(const char* path);
// Whether the path starts with a URL scheme ("http:", "file:", "archive:"): a letter, then
// letters, digits, '+', '-' or '.', then ':' before any separator.
bool HasURLScheme(const char* path);
// Turns every '\' into '/' in place; returns the position of the terminating NUL.
char* ConvertBackslashesInPlace(char* path);
// mustStart: text after the leading prefix (then its leading slashes skipped), or text itself
// when it does not start with the prefix. Otherwise: the text after the first occurrence of the
// prefix, or the text when there is none, its leading slashes skipped in both cases. Only the
// first prefixLength characters of the prefix count (fewer when it is shorter).
const char* SkipPathPrefix(const char* text, const char* prefix, size_t prefixLength, bool mustStart);
// With backslashes turned into '/' in all three: a path inside oldBase (equal to it, or
// continuing with a '/' after it) gets newBase in its place; any other path is returned
// unchanged (converted).
core::string RebasePath(const core::string& path, const core::string& oldBase, const core::string& newBase);
// The non-empty pieces of text[0, length) between separators, in order.
core::vector<core::string> SplitString(const char* text, size_t length, char separator);

// The property-name id of a script string given as UTF-16 units: 0 for a null string, else the
// CRC-32 of its UTF-8 bytes.
int32_t PropertyNameFromString(const uint16_t* units, int length, bool isNull);
