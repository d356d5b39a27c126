#include "Runtime/Core/Strings/CommonStrings.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Containers/HashFunctions.h"
#include "Runtime/Core/CoreLibrary.h"
#include "Runtime/Core/Startup/RuntimeInitializeAndCleanup.h"

#include <cstring>

// Byte offsets are given beside each name: stored type trees refer to names by them, so the
// table's bytes must stay exactly as they are.
// clang-format off
#define VIREL_COMMON_STRING_TABLE \
    "AABB\0" /* 0 */ \
    "AnimationClip\0" /* 5 */ \
    "AnimationCurve\0" /* 19 */ \
    "AnimationState\0" /* 34 */ \
    "Array\0" /* 49 */ \
    "Base\0" /* 55 */ \
    "BitField\0" /* 60 */ \
    "bitset\0" /* 69 */ \
    "bool\0" /* 76 */ \
    "char\0" /* 81 */ \
    "ColorRGBA\0" /* 86 */ \
    "Component\0" /* 96 */ \
    "data\0" /* 106 */ \
    "deque\0" /* 111 */ \
    "double\0" /* 117 */ \
    "dynamic_array\0" /* 124 */ \
    "FastPropertyName\0" /* 138 */ \
    "first\0" /* 155 */ \
    "float\0" /* 161 */ \
    "Font\0" /* 167 */ \
    "GameObject\0" /* 172 */ \
    "Generic Mono\0" /* 183 */ \
    "GradientNEW\0" /* 196 */ \
    "GUID\0" /* 208 */ \
    "GUIStyle\0" /* 213 */ \
    "int\0" /* 222 */ \
    "list\0" /* 226 */ \
    "long long\0" /* 231 */ \
    "map\0" /* 241 */ \
    "Matrix4x4f\0" /* 245 */ \
    "MdFour\0" /* 256 */ \
    "MonoBehaviour\0" /* 263 */ \
    "MonoScript\0" /* 277 */ \
    "m_ByteSize\0" /* 288 */ \
    "m_Curve\0" /* 299 */ \
    "m_EditorClassIdentifier\0" /* 307 */ \
    "m_EditorHideFlags\0" /* 331 */ \
    "m_Enabled\0" /* 349 */ \
    "m_ExtensionPtr\0" /* 359 */ \
    "m_GameObject\0" /* 374 */ \
    "m_Index\0" /* 387 */ \
    "m_IsArray\0" /* 395 */ \
    "m_IsStatic\0" /* 405 */ \
    "m_MetaFlag\0" /* 416 */ \
    "m_Name\0" /* 427 */ \
    "m_ObjectHideFlags\0" /* 434 */ \
    "m_PrefabInternal\0" /* 452 */ \
    "m_PrefabParentObject\0" /* 469 */ \
    "m_Script\0" /* 490 */ \
    "m_StaticEditorFlags\0" /* 499 */ \
    "m_Type\0" /* 519 */ \
    "m_Version\0" /* 526 */ \
    "Object\0" /* 536 */ \
    "pair\0" /* 543 */ \
    "PPtr<Component>\0" /* 548 */ \
    "PPtr<GameObject>\0" /* 564 */ \
    "PPtr<Material>\0" /* 581 */ \
    "PPtr<MonoBehaviour>\0" /* 596 */ \
    "PPtr<MonoScript>\0" /* 616 */ \
    "PPtr<Object>\0" /* 633 */ \
    "PPtr<Prefab>\0" /* 646 */ \
    "PPtr<Sprite>\0" /* 659 */ \
    "PPtr<TextAsset>\0" /* 672 */ \
    "PPtr<Texture>\0" /* 688 */ \
    "PPtr<Texture2D>\0" /* 702 */ \
    "PPtr<Transform>\0" /* 718 */ \
    "Prefab\0" /* 734 */ \
    "Quaternionf\0" /* 741 */ \
    "Rectf\0" /* 753 */ \
    "RectInt\0" /* 759 */ \
    "RectOffset\0" /* 767 */ \
    "second\0" /* 778 */ \
    "set\0" /* 785 */ \
    "short\0" /* 789 */ \
    "size\0" /* 795 */ \
    "SInt16\0" /* 800 */ \
    "SInt32\0" /* 807 */ \
    "SInt64\0" /* 814 */ \
    "SInt8\0" /* 821 */ \
    "staticvector\0" /* 827 */ \
    "string\0" /* 840 */ \
    "TextAsset\0" /* 847 */ \
    "TextMesh\0" /* 857 */ \
    "Texture\0" /* 866 */ \
    "Texture2D\0" /* 874 */ \
    "Transform\0" /* 884 */ \
    "TypelessData\0" /* 894 */ \
    "UInt16\0" /* 907 */ \
    "UInt32\0" /* 914 */ \
    "UInt64\0" /* 921 */ \
    "UInt8\0" /* 928 */ \
    "unsigned int\0" /* 934 */ \
    "unsigned long long\0" /* 947 */ \
    "unsigned short\0" /* 966 */ \
    "vector\0" /* 981 */ \
    "Vector2f\0" /* 988 */ \
    "Vector3f\0" /* 997 */ \
    "Vector4f\0" /* 1006 */ \
    "m_ScriptingClassIdentifier\0" /* 1015 */ \
    "Gradient\0" /* 1042 */ \
    "Type*\0" /* 1051 */ \
    "int2_storage\0" /* 1057 */ \
    "int3_storage\0" /* 1070 */ \
    "BoundsInt\0" /* 1083 */
// clang-format on
static_assert(sizeof(VIREL_COMMON_STRING_TABLE) == kCommonStringTableSize,
              "the common-string table is exactly 1094 bytes: 104 names, their NULs and the empty string");

extern const char kCommonStringTable[kCommonStringTableSize] = VIREL_COMMON_STRING_TABLE;

namespace
{
CommonStringPool* s_CommonStringPool = nullptr;

// A text's first byte and the low 6 bits of its second (0 for a text shorter than two bytes).
// Every name of the table sets its bit here, so a text whose bit is clear is not in the table
// and Find answers it without hashing. Built at compile time: it costs the pool no allocation.
struct LeadingBytesFilter
{
    uint64_t masks[256];
};

constexpr LeadingBytesFilter BuildLeadingBytesFilter()
{
    LeadingBytesFilter filter{};
    const char table[] = VIREL_COMMON_STRING_TABLE;
    size_t at = 0;
    while (at < sizeof(table))
    {
        const unsigned first = static_cast<unsigned char>(table[at]);
        const unsigned second = first != 0 ? static_cast<unsigned char>(table[at + 1]) : 0u;
        filter.masks[first] |= uint64_t(1) << (second & 63u);
        while (table[at] != '\0')
            ++at;
        ++at;
    }
    return filter;
}

constexpr LeadingBytesFilter kLeadingBytesFilter = BuildLeadingBytesFilter();

bool MayBeInTable(const char* text)
{
    const unsigned first = static_cast<unsigned char>(text[0]);
    const unsigned second = first != 0 ? static_cast<unsigned char>(text[1]) : 0u;
    return ((kLeadingBytesFilter.masks[first] >> (second & 63u)) & 1u) != 0;
}

void InitializeCommonStringPool(void*)
{
    CreateCommonStringPool();
}

void CleanupCommonStringPool(void*)
{
    DestroyCommonStringPool();
}

} // namespace

CommonStringPool::CommonStringPool(MemoryLabel label) : m_Label(label)
{
    for (Bucket& bucket : m_Buckets)
    {
        Bucket labelled(label);
        bucket.swap(labelled);
    }

    // Walking to the table's end also enters the trailing empty string, after every name, so
    // each bucket keeps table order.
    const char* cursor = kCommonStringTable;
    const char* const end = kCommonStringTable + kCommonStringTableSize;
    while (cursor < end)
    {
        const uint32_t hash = Hash(cursor);
        m_Buckets[BucketOf(hash)].push_back(Entry{hash, cursor});
        cursor += std::strlen(cursor) + 1;
    }

    for (Bucket& bucket : m_Buckets)
    {
        Bucket trimmed(bucket, label);
        bucket.swap(trimmed);
    }
}

uint32_t CommonStringPool::Hash(const char* text)
{
    return core::HashFNV1a32(text);
}

const char* CommonStringPool::Find(const char* text) const
{
    if (text == nullptr || IsCommonStringPointer(text))
        return text;
    // Most object names are not in the table; they are turned away before the hash.
    if (!MayBeInTable(text))
        return nullptr;
    return FindInBuckets(text);
}

const char* CommonStringPool::FindInBuckets(const char* text) const
{
    if (text == nullptr || IsCommonStringPointer(text))
        return text;

    const uint32_t hash = Hash(text);
    for (const Entry& entry : m_Buckets[BucketOf(hash)])
    {
        if (entry.hash == hash && std::strcmp(entry.text, text) == 0)
            return entry.text;
    }
    return nullptr;
}

int32_t CommonStringPool::FindOffset(const char* text) const
{
    const char* found = Find(text);
    if (found == nullptr)
        return -1;
    return static_cast<int32_t>(found - kCommonStringTable);
}

CommonStringPool* GetCommonStringPool()
{
    return s_CommonStringPool;
}

void CreateCommonStringPool()
{
    if (s_CommonStringPool != nullptr)
        return;
    s_CommonStringPool = VIREL_NEW(CommonStringPool, kMemString)(kMemString);
}

void DestroyCommonStringPool()
{
    CommonStringPool* pool = s_CommonStringPool;
    s_CommonStringPool = nullptr;
    VIREL_DELETE(pool, kMemString);
}

void RegisterCommonStringPoolRecords()
{
    RegisterRuntimeInitializeAndCleanup::Register(InitializeCommonStringPool, CleanupCommonStringPool, 0);
}
