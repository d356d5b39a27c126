/*
 * Maps keyword texts to small indexes and turns keyword sets into text and back. Registration and
 * lookup go through one sorted map guarded by s_Lock, whose keys are heap copies that live until
 * cleanup. An index is the map's size at insertion and entries are not removed singly, so indexes
 * run without gaps and stay valid. The map pointer is tested before the lock is taken, so
 * initialization must come before lookups on other threads, and cleanup after them.
 */
#include "Runtime/GfxDevice/ShaderKeyword.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Containers/StlContainers.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Log/LogMessageOnce.h"
#include "Runtime/Core/Strings/StringUtility.h"
#include "Runtime/Core/Threads/ReadWriteSpinLock.h"

#include <algorithm>
#include <cstring>

namespace
{
const char* const kBuiltinKeywords[kBuiltinShaderKeywordCount] = {
    "SPOT",
    "DIRECTIONAL",
    "DIRECTIONAL_COOKIE",
    "POINT",
    "POINT_COOKIE",
    "SHADOWS_DEPTH",
    "SHADOWS_SCREEN",
    "SHADOWS_CUBE",
    "SHADOWS_SOFT",
    "SHADOWS_SPLIT_SPHERES",
    "SHADOWS_SINGLE_CASCADE",
    "LIGHTMAP_ON",
    "DIRLIGHTMAP_COMBINED",
    "DYNAMICLIGHTMAP_ON",
    "LIGHTMAP_SHADOW_MIXING",
    "SHADOWS_SHADOWMASK",
    "FOG_LINEAR",
    "FOG_EXP",
    "FOG_EXP2",
    "_EMISSION",
    "VERTEXLIGHT_ON",
    "SOFTPARTICLES_ON",
    "VIREL_HDR_ON",
    "LOD_FADE_PERCENTAGE",
    "LOD_FADE_CROSSFADE",
    "INSTANCING_ON",
    "PROCEDURAL_INSTANCING_ON",
    "VIREL_SINGLE_PASS_STEREO",
    "ETC1_EXTERNAL_ALPHA",
    "STEREO_INSTANCING_ON",
    "STEREO_MULTIVIEW_ON",
    "EDITOR_VISUALIZATION",
};

struct TextLess
{
    // Comparing texts rather than pointers lets a caller's own buffer find the stored key; the
    // default order would compare addresses.
    bool operator()(const char* a, const char* b) const { return std::strcmp(a, b) < 0; }
};
typedef core::map<const char*, int, TextLess, kMemShader> KeywordMap;

KeywordMap* s_Keywords = nullptr;
ReadWriteSpinLock s_Lock;

// The index of a keyword under a lock the caller holds, or -1.
int FindLocked(const char* name)
{
    KeywordMap::const_iterator found = s_Keywords->find(name);
    return found != s_Keywords->end() ? found->second : -1;
}

void LogKeywordLimit(const char* name)
{
    core::string message(kMemTempAlloc);
    message = FormatString("Maximum number (%i) of shader keywords exceeded, keyword %s will be ignored.\nYou will "
                           "have to delete some shaders or make them use less keywords.\nKeywords used in project now:",
                           static_cast<int>(kMaxShaderKeywords), name);
    {
        // The read lock is taken here, so the caller must have let go of the write lock first.
        ReadWriteSpinLock::AutoReadLock lock(s_Lock);
        for (KeywordMap::const_iterator it = s_Keywords->begin(); it != s_Keywords->end(); ++it)
        {
            message += ' ';
            message += it->first;
        }
    }
    LogMessageOnce(message.c_str(), kLogModeError);
}

// Keyword texts come from asset files; a name no shader compiler could have written is refused.
bool IsAcceptableKeyword(const char* name)
{
    size_t length = 0;
    for (; name[length] != '\0'; ++length)
    {
        const unsigned char c = static_cast<unsigned char>(name[length]);
        if (c < 0x20 || c == 0x7F || c == ' ')
        {
            ErrorStringMsg("Shader keyword holds the character 0x%02X; the keyword is ignored.",
                           static_cast<unsigned>(c));
            return false;
        }
        // Reached with a byte other than the terminator at this position, so a name of exactly
        // 1024 bytes passes and a 1025th byte refuses it.
        if (length >= kMaxShaderKeywordNameLength)
        {
            ErrorStringMsg("Shader keyword is longer than %d bytes; the keyword is ignored.",
                           static_cast<int>(kMaxShaderKeywordNameLength));
            return false;
        }
    }
    return true;
}
} // namespace

int ShaderKeywordSet::CountEnabled() const
{
    int count = 0;
    // word & (word - 1) clears the lowest set bit, so the inner loop runs once per keyword: binary
    // 1100 becomes 1000, then 0, counting 2.
    for (uint64_t word : words)
        for (; word != 0; word &= word - 1)
            ++count;
    return count;
}

int FindShaderKeywordIndex(const char* name)
{
    if (name == nullptr || name[0] == '\0' || s_Keywords == nullptr)
        return -1;
    ReadWriteSpinLock::AutoReadLock lock(s_Lock);
    return FindLocked(name);
}

int GetShaderKeywordIndex(const char* name)
{
    if (name == nullptr || name[0] == '\0' || s_Keywords == nullptr)
        return -1;
    {
        ReadWriteSpinLock::AutoReadLock lock(s_Lock);
        const int found = FindLocked(name);
        if (found >= 0)
            return found;
    }
    if (!IsAcceptableKeyword(name))
        return -1;
    const size_t length = std::strlen(name);
    // The map keeps the pointer, and name may sit in a buffer the caller reuses, so the key needs
    // its own text. Allocating it here keeps that work outside the write lock.
    char* copy = static_cast<char*>(VIREL_MALLOC(kMemShader, length + 1));
    std::memcpy(copy, name, length + 1);
    bool full = false;
    int index = -1;
    {
        ReadWriteSpinLock::AutoWriteLock lock(s_Lock);
        // Another thread may have registered the same text between the two locks; its index is
        // then used and the copy is freed below.
        index = FindLocked(copy);
        if (index < 0)
        {
            if (s_Keywords->size() < kMaxShaderKeywords)
            {
                index = static_cast<int>(s_Keywords->size());
                s_Keywords->emplace(copy, index);
                // The map owns the text now; a null copy skips the free below.
                copy = nullptr;
            }
            else
                full = true;
        }
    }
    if (copy != nullptr)
        VIREL_FREE(kMemShader, copy);
    if (full)
    {
        // Answering an index here would set the bit of the keyword that holds it.
        LogKeywordLimit(name);
        return -1;
    }
    return index;
}

core::string GetShaderKeywordName(int index)
{
    core::string name(kMemString);
    if (s_Keywords == nullptr || index < 0)
        return name;
    // The map is ordered by text, so finding an index takes a walk over it. The name is copied
    // into the result while the lock is held.
    ReadWriteSpinLock::AutoReadLock lock(s_Lock);
    for (KeywordMap::const_iterator it = s_Keywords->begin(); it != s_Keywords->end(); ++it)
        if (it->second == index)
        {
            name = it->first;
            break;
        }
    return name;
}

int GetShaderKeywordCount()
{
    if (s_Keywords == nullptr)
        return 0;
    ReadWriteSpinLock::AutoReadLock lock(s_Lock);
    return static_cast<int>(s_Keywords->size());
}

void ParseShaderKeywordSet(const char* text, ShaderKeywordSet& set)
{
    set.Reset();
    if (text == nullptr)
        return;
    const size_t length = std::strlen(text);
    // Small texts are split on the stack; long ones in temporary memory.
    const size_t kStackBytes = 2000;
    // A text of 1999 bytes and its terminator just fill this buffer; one of 2000 goes to temporary
    // memory.
    char stackBuffer[kStackBytes];
    char* buffer = length < kStackBytes ? stackBuffer : static_cast<char*>(VIREL_MALLOC(kMemTempAlloc, length + 1));
    std::memcpy(buffer, text, length + 1);
    for (size_t begin = 0; begin < length;)
    {
        size_t end = begin;
        while (end < length && buffer[end] != ' ')
            ++end;
        if (end > begin)
        {
            // Ending the word in place overwrites the space or, at the end of the text, the
            // terminator itself. A word not seen before is registered by the lookup, and a refused
            // one gives -1, which Enable ignores.
            buffer[end] = '\0';
            set.Enable(GetShaderKeywordIndex(buffer + begin));
        }
        begin = end + 1;
    }
    if (buffer != stackBuffer)
        VIREL_FREE(kMemTempAlloc, buffer);
}

void GetShaderKeywordNames(const ShaderKeywordSet& set, dynamic_array<core::string>& names)
{
    names.clear();
    names.reserve(static_cast<size_t>(set.CountEnabled()));
    for (int index = 0; index < kMaxShaderKeywords; ++index)
        if (set.IsEnabled(index))
            names.push_back(GetShaderKeywordName(index));
    // Bits follow registration order, which depends on what was seen first; sorting makes the
    // result independent of it.
    std::sort(names.begin(), names.end(),
              [](const core::string& a, const core::string& b) { return std::strcmp(a.c_str(), b.c_str()) < 0; });
}

void ShaderKeywordSetToString(const ShaderKeywordSet& set, core::string& text)
{
    dynamic_array<core::string> names(kMemTempAlloc);
    GetShaderKeywordNames(set, names);
    // Counts one separator per name, one more than is written: A and BC reserve 5 bytes for the 4
    // of "A BC".
    size_t total = 0;
    for (const core::string& name : names)
        total += name.size() + 1;
    text.clear();
    text.reserve(total);
    for (size_t i = 0; i < names.size(); ++i)
    {
        if (i != 0)
            text += ' ';
        text += names[i];
    }
}

void InitializeShaderKeywords()
{
    if (s_Keywords != nullptr)
        return;
    // The map must exist before the loop, as GetShaderKeywordIndex answers -1 without one. Table
    // order sets the indexes: SPOT gets 0 and EDITOR_VISUALIZATION 31.
    s_Keywords = VIREL_NEW(KeywordMap, kMemShader)();
    for (const char* keyword : kBuiltinKeywords)
        GetShaderKeywordIndex(keyword);
}

void CleanupShaderKeywords()
{
    if (s_Keywords == nullptr)
        return;
    ReadWriteSpinLock::AutoWriteLock lock(s_Lock);
    // Deleting the map releases its nodes but not the texts they point to, so the keys are freed
    // first. No search may run in between, as it would compare freed texts.
    for (KeywordMap::iterator it = s_Keywords->begin(); it != s_Keywords->end(); ++it)
        VIREL_FREE(kMemShader, const_cast<char*>(it->first));
    VIREL_DELETE(s_Keywords, kMemShader);
    s_Keywords = nullptr;
}
