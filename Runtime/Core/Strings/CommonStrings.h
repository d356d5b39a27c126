#pragma once
// The built-in table of common names and the process-wide pool that indexes it. The table is
// one static block of NUL-terminated names (class, field and type names) followed by one more
// NUL, the shared empty string; it lives for the whole process, so pointers into it never dangle.
// Serialized type trees refer to a name of the table by its byte offset, so the bytes and their
// order are part of the stored format and must never change.
// The pool is created by a runtime-initialise record and destroyed by its cleanup; outside that
// window GetCommonStringPool returns null. Once built it is read-only, so Find may be called
// from any thread (type trees are written on loading threads). Nothing here allocates after
// construction, and a miss is a null result, not an error.

#include "Runtime/Core/Allocator/MemoryLabels.h"
#include "Runtime/Core/Containers/DynamicArray.h"

#include <cstddef>
#include <cstdint>

enum : uint32_t
{
    kCommonStringTableSize = 1094,
    kCommonStringCount = 104,
    // The final NUL of the table: the one empty string every empty name points at.
    kCommonStringEmptyOffset = 1093,
};

extern const char kCommonStringTable[kCommonStringTableSize];

// True when the pointer lies inside the table's bytes (not necessarily at the start of a name).
inline bool IsCommonStringPointer(const char* text)
{
    return text >= kCommonStringTable && text < kCommonStringTable + kCommonStringTableSize;
}

inline const char* GetCommonEmptyString()
{
    return kCommonStringTable + kCommonStringEmptyOffset;
}

// The names the serializer uses most, as fixed pointers into the table: comparing one with a
// name read through the pool is a pointer comparison.
namespace CommonString
{
constexpr const char* kBool = kCommonStringTable + 76;
constexpr const char* kChar = kCommonStringTable + 81;
constexpr const char* kColorRGBA = kCommonStringTable + 86;
constexpr const char* kDouble = kCommonStringTable + 117;
constexpr const char* kFirst = kCommonStringTable + 155;
constexpr const char* kFloat = kCommonStringTable + 161;
constexpr const char* kInt = kCommonStringTable + 222;
constexpr const char* kMap = kCommonStringTable + 241;
constexpr const char* kPair = kCommonStringTable + 543;
constexpr const char* kPPtrObject = kCommonStringTable + 633;
constexpr const char* kQuaternionf = kCommonStringTable + 741;
constexpr const char* kRectf = kCommonStringTable + 753;
constexpr const char* kRectInt = kCommonStringTable + 759;
constexpr const char* kSecond = kCommonStringTable + 778;
constexpr const char* kSet = kCommonStringTable + 785;
constexpr const char* kSInt16 = kCommonStringTable + 800;
constexpr const char* kSInt32 = kCommonStringTable + 807;
constexpr const char* kSInt64 = kCommonStringTable + 814;
constexpr const char* kSInt8 = kCommonStringTable + 821;
constexpr const char* kString = kCommonStringTable + 840;
constexpr const char* kUInt16 = kCommonStringTable + 907;
constexpr const char* kUInt32 = kCommonStringTable + 914;
constexpr const char* kUInt64 = kCommonStringTable + 921;
constexpr const char* kUInt8 = kCommonStringTable + 928;
constexpr const char* kUnsignedInt = kCommonStringTable + 934;
constexpr const char* kVector = kCommonStringTable + 981;
constexpr const char* kVector2f = kCommonStringTable + 988;
constexpr const char* kVector3f = kCommonStringTable + 997;
constexpr const char* kVector4f = kCommonStringTable + 1006;
} // namespace CommonString

class CommonStringPool
{
public:
    enum
    {
        kBucketCount = 20
    };

    struct Entry
    {
        uint32_t hash;
        const char* text;
    };
    typedef dynamic_array<Entry> Bucket;

    // Indexes every name of the table and the trailing empty string; bucket storage is
    // allocated under the label and trimmed to its exact size.
    explicit CommonStringPool(MemoryLabel label);
    CommonStringPool(const CommonStringPool&) = delete;
    CommonStringPool& operator=(const CommonStringPool&) = delete;

    // The table's copy of the text, or null when the table does not hold it. A null text, or
    // a pointer already inside the table, comes back unchanged.
    const char* Find(const char* text) const;
    // The same answer as Find, always by hashing and scanning the text's bucket (Find first
    // turns away texts whose leading bytes begin no name of the table).
    const char* FindInBuckets(const char* text) const;
    // The byte offset of the text's table copy, or -1 when the table does not hold it.
    int32_t FindOffset(const char* text) const;

    MemoryLabel GetLabel() const { return m_Label; }
    const Bucket& GetBucket(int index) const { return m_Buckets[index]; }

    static uint32_t Hash(const char* text);
    static uint32_t BucketOf(uint32_t hash) { return hash % kBucketCount; }

private:
    MemoryLabel m_Label;
    Bucket m_Buckets[kBucketCount];
};

// Null outside the runtime-initialise/cleanup window.
CommonStringPool* GetCommonStringPool();
void CreateCommonStringPool();
void DestroyCommonStringPool();
