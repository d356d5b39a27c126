/*
 * Maps tag names to small integers through one sorted map guarded by a spin lock. A lookup first
 * searches under the shared lock and registers a missing name under the exclusive one, taking the
 * map's size as the new id. That scheme relies on entries never being removed singly: they go
 * together at cleanup. Start-up fills the map from the built-in table in order, then caches the
 * ids of the pass type names in an array that is read without the lock.
 */
#include "Runtime/Shaders/ShaderTags.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Containers/StlContainers.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Threads/ReadWriteSpinLock.h"

#include <cstring>

namespace
{
// The position in this table becomes the tag's id, so the order must match BuiltinShaderTag and no
// two names may be equal when case is ignored; a duplicate would shift the ids after it.
const char* const kBuiltinTagNames[kBuiltinShaderTagCount] = {
    "<invalid>",
    "LIGHTMODE",
    "SHADOWCASTER",
    "SHADOWCOLLECTOR",
    "Vertex",
    "VertexLM",
    "VertexLMRGBM",
    "true",
    "QUEUE",
    "REQUIREOPTIONS",
    "FORCENOSHADOWCASTING",
    "IGNOREPROJECTOR",
    "SHADOWSUPPORT",
    "PASSFLAGS",
    "RenderType",
    "DisableBatching",
    "LodFading",
    "RenderPipeline",
    "ALWAYS",
    "FORWARDBASE",
    "FORWARDADD",
    "PREPASSBASE",
    "PREPASSFINAL",
    "DEFERRED",
    "META",
    "MOTIONVECTORS",
    "NEVEREXECUTED",
};
// Indexed by ShaderPassType. These names also occur in the built-in table, ignoring case, so
// looking them up adds no ids: "VERTEX" finds "Vertex" and gives 4.
const char* const kPassTypeNames[kShaderPassTypeCount] = {
    "ALWAYS",       "VERTEX",       "VERTEXLM",        "VERTEXLMRGBM", "FORWARDBASE", "FORWARDADD",    "PREPASSBASE",
    "PREPASSFINAL", "SHADOWCASTER", "SHADOWCOLLECTOR", "DEFERRED",     "META",        "MOTIONVECTORS", "NEVEREXECUTED",
};

// A key is a counted text: tag names from files are not terminated where they end.
struct TagKey
{
    const char* text;
    size_t length;
};

// Folds only A to Z, independent of locale; bytes from 0x80 up stay as they are.
inline unsigned char FoldCase(unsigned char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + ('a' - 'A')) : c;
}

// Orders by folded bytes and then by length, so "Vertex" sorts before "VertexLM" and equals
// "VERTEX". Comparing as unsigned char gives the same order whether or not char is signed.
struct CaseInsensitiveLess
{
    bool operator()(const TagKey& a, const TagKey& b) const
    {
        const size_t common = a.length < b.length ? a.length : b.length;
        for (size_t i = 0; i < common; ++i)
        {
            const unsigned char x = FoldCase(static_cast<unsigned char>(a.text[i]));
            const unsigned char y = FoldCase(static_cast<unsigned char>(b.text[i]));
            if (x != y)
                return x < y;
        }
        return a.length < b.length;
    }
};
typedef core::map<TagKey, ShaderTagID, CaseInsensitiveLess, kMemShader> TagMap;

TagMap* s_Tags = nullptr;
ReadWriteSpinLock s_Lock;
ShaderTagID s_PassTypeTags[kShaderPassTypeCount];

// Exactly 1024 bytes is still accepted. An embedded zero byte counts as a control character and is
// refused, so a stored name ends at its terminator.
bool IsAcceptableTagName(const char* name, size_t length)
{
    if (length > kMaxShaderTagNameLength)
    {
        ErrorStringMsg("Shader tag name of %u bytes is longer than %d bytes; the tag is ignored.",
                       static_cast<unsigned>(length), static_cast<int>(kMaxShaderTagNameLength));
        return false;
    }
    for (size_t i = 0; i < length; ++i)
        if (static_cast<unsigned char>(name[i]) < 0x20 || name[i] == 0x7F)
        {
            ErrorStringMsg("Shader tag name holds the control character 0x%02X; the tag is ignored.",
                           static_cast<unsigned>(static_cast<unsigned char>(name[i])));
            return false;
        }
    return true;
}
} // namespace

// Answers 0 before start-up and after cleanup, as well as for a null or empty name.
ShaderTagID GetShaderTagID(const char* name, size_t length)
{
    if (name == nullptr || length == 0 || s_Tags == nullptr)
        return kShaderTagNone;
    if (!IsAcceptableTagName(name, length))
        return kShaderTagNone;
    const TagKey key = {name, length};
    {
        ReadWriteSpinLock::AutoReadLock lock(s_Lock);
        TagMap::const_iterator found = s_Tags->find(key);
        if (found != s_Tags->end())
            return found->second;
    }
    // The copy is made between the two locks, so the allocation does not hold up readers. The map
    // keeps a pointer to the text, and the caller's buffer may not outlive this call.
    char* copy = static_cast<char*>(VIREL_MALLOC(kMemShader, length + 1));
    std::memcpy(copy, name, length);
    copy[length] = '\0';
    ShaderTagID id = kShaderTagNone;
    {
        ReadWriteSpinLock::AutoWriteLock lock(s_Lock);
        // Another thread may have registered the name after the shared lock was released; its id
        // is then used and the copy is freed below.
        TagMap::const_iterator found = s_Tags->find(key);
        if (found != s_Tags->end())
            id = found->second;
        else
        {
            // The size is read before the insertion: with 27 names stored, ids 0 to 26 are taken
            // and the new name gets 27.
            id = static_cast<ShaderTagID>(s_Tags->size());
            s_Tags->emplace(TagKey{copy, length}, id);
            // The map now owns the text, and clearing the pointer keeps it from being freed below.
            copy = nullptr;
        }
    }
    if (copy != nullptr)
        VIREL_FREE(kMemShader, copy);
    return id;
}

ShaderTagID GetShaderTagID(const core::string& name)
{
    return GetShaderTagID(name.c_str(), name.size());
}

// The map is sorted by name, so finding an id walks the entries one by one. The text is copied
// while the lock is held, which keeps the result usable after cleanup.
core::string GetShaderTagName(ShaderTagID id)
{
    core::string name(kMemString);
    if (id == kShaderTagNone)
        return name;
    if (s_Tags != nullptr)
    {
        ReadWriteSpinLock::AutoReadLock lock(s_Lock);
        for (TagMap::const_iterator it = s_Tags->begin(); it != s_Tags->end(); ++it)
            if (it->second == id)
            {
                name.assign(it->first.text, it->first.length);
                return name;
            }
    }
    name = "<unknown tag>";
    return name;
}

ShaderTagID GetShaderPassTypeTagID(int passType)
{
    return passType >= 0 && passType < kShaderPassTypeCount ? s_PassTypeTags[passType] : kShaderTagNone;
}

const char* GetShaderPassTypeName(int passType)
{
    return passType >= 0 && passType < kShaderPassTypeCount ? kPassTypeNames[passType] : nullptr;
}

void InitializeShaderTags()
{
    if (s_Tags != nullptr)
        return;
    // The map must exist before the loops below, because GetShaderTagID answers 0 without one.
    s_Tags = VIREL_NEW(TagMap, kMemShader)();
    // "<invalid>" takes id 0 directly: the lookup answers 0 for the empty name without storing it.
    char* invalid = static_cast<char*>(VIREL_MALLOC(kMemShader, std::strlen(kBuiltinTagNames[0]) + 1));
    std::memcpy(invalid, kBuiltinTagNames[0], std::strlen(kBuiltinTagNames[0]) + 1);
    s_Tags->emplace(TagKey{invalid, std::strlen(invalid)}, kShaderTagNone);
    // Starting at 1 with one entry stored gives "LIGHTMODE" id 1, and each following name the id
    // of its table position.
    for (int i = 1; i < kBuiltinShaderTagCount; ++i)
        GetShaderTagID(kBuiltinTagNames[i], std::strlen(kBuiltinTagNames[i]));
    for (int type = 0; type < kShaderPassTypeCount; ++type)
        s_PassTypeTags[type] = GetShaderTagID(kPassTypeNames[type], std::strlen(kPassTypeNames[type]));
}

void CleanupShaderTags()
{
    if (s_Tags == nullptr)
        return;
    ReadWriteSpinLock::AutoWriteLock lock(s_Lock);
    // The map holds bare pointers, so the texts are freed here first; deleting the map would not
    // release them.
    for (TagMap::iterator it = s_Tags->begin(); it != s_Tags->end(); ++it)
        VIREL_FREE(kMemShader, const_cast<char*>(it->first.text));
    VIREL_DELETE(s_Tags, kMemShader);
    s_Tags = nullptr;
    for (ShaderTagID& id : s_PassTypeTags)
        id = kShaderTagNone;
}
