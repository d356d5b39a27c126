#pragma once
// Shader keywords: the process-wide registry that gives each keyword name an index 0..255, and
// the 256-bit keyword set that variant selection does bit arithmetic on. The builtin keywords
// ("SPOT" .. "EDITOR_VISUALIZATION") are registered first at start-up, so their indexes are
// fixed; others get the next index the first time they are seen. Names are case-sensitive.
//
// The registry lives from InitializeShaderKeywords (a start-up record that runs before the
// property names come up) to CleanupShaderKeywords (after they are gone); both may be called again
// and then do nothing. Any thread may look keywords up: readers share one spin
// lock, registration takes it alone and searches again before inserting, so indexes stay
// unique. A keyword past the 256th is ignored: the limit is logged once for its text and the
// lookup answers -1, so no set gets a bit for it. Keyword texts come from asset files: an empty or null name is refused
// (-1) without a message, one longer than kMaxShaderKeywordNameLength or holding a space or a control character is
// logged and refused (-1).

#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Core/Containers/String.h"

#include <cstdint>

enum
{
    kMaxShaderKeywords = 256,
    kBuiltinShaderKeywordCount = 32,
    kMaxShaderKeywordNameLength = 1024
};

// A set of 256 shader keywords, one bit per keyword index.
struct ShaderKeywordSet
{
    uint64_t words[4] = {0, 0, 0, 0};

    // Indexes outside 0..255 (a refused keyword's -1) are ignored.
    void Enable(int index)
    {
        if (index >= 0 && index < kMaxShaderKeywords)
            words[index >> 6] |= uint64_t(1) << (index & 63);
    }
    void Disable(int index)
    {
        if (index >= 0 && index < kMaxShaderKeywords)
            words[index >> 6] &= ~(uint64_t(1) << (index & 63));
    }
    void Set(int index, bool enabled)
    {
        if (enabled)
            Enable(index);
        else
            Disable(index);
    }
    bool IsEnabled(int index) const
    {
        return index >= 0 && index < kMaxShaderKeywords && ((words[index >> 6] >> (index & 63)) & 1u);
    }
    void Reset() { words[0] = words[1] = words[2] = words[3] = 0; }
    int CountEnabled() const;
    bool operator==(const ShaderKeywordSet& other) const
    {
        return words[0] == other.words[0] && words[1] == other.words[1] && words[2] == other.words[2] &&
               words[3] == other.words[3];
    }
    bool operator!=(const ShaderKeywordSet& other) const { return !(*this == other); }
};

// The keyword's index, registering it when new; -1 for a refused name.
int GetShaderKeywordIndex(const char* name);
// The index of a registered keyword, or -1; registers nothing.
int FindShaderKeywordIndex(const char* name);
// The keyword's name, or the empty text for an index that was never issued.
core::string GetShaderKeywordName(int index);
// How many keywords are registered.
int GetShaderKeywordCount();

// Clears the set, then sets the bit of every space-separated word of the text.
void ParseShaderKeywordSet(const char* text, ShaderKeywordSet& set);
// The names of the set's keywords, sorted by byte order.
void GetShaderKeywordNames(const ShaderKeywordSet& set, dynamic_array<core::string>& names);
// Those sorted names joined by single spaces; an empty set gives the empty string.
void ShaderKeywordSetToString(const ShaderKeywordSet& set, core::string& text);

void InitializeShaderKeywords();
void CleanupShaderKeywords();
