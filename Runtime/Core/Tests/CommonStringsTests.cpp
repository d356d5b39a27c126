/*
 * Checks a packed table of NUL-terminated names and the hashed pool that turns a text back into
 * its pointer or byte offset in that table. The table tests step through the bytes from offset 0,
 * adding a name's length plus one, and the pool tests reuse that walk to look names up from copies
 * held elsewhere. Lookup results are compared as addresses, so an equal text at another place does
 * not pass. Several tests share the global pool and expect it to exist when they start, so the one
 * that destroys it has to create it again before it ends.
 */
#include "Runtime/Core/Strings/CommonStrings.h"

#include "Runtime/Core/Containers/HashFunctions.h"
#include "Runtime/Core/Testing/LabelCountingAllocator.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{
struct NameAtOffset
{
    const char* name;
    // Byte position of the first character: "AABB" and its NUL take bytes 0 to 4, so
    // "AnimationClip" starts at 5 and, being 13 characters long, puts "AnimationCurve" at 19.
    int32_t offset;
};

// Offsets that stored type trees refer to; a shifted byte anywhere before a name moves it.
const NameAtOffset kKnownOffsets[] = {
    {"AABB", 0},     {"AnimationClip", 5}, {"AnimationCurve", 19}, {"Array", 49},       {"Base", 55},
    {"char", 81},    {"int", 222},         {"m_Name", 427},        {"Object", 536},     {"SInt64", 814},
    {"string", 840}, {"Transform", 884},   {"vector", 981},        {"BoundsInt", 1083}, {"", 1093},
};

// Reads up to the next NUL, so an offset inside a name yields the tail of that name.
std::string TextAt(uint32_t offset)
{
    return std::string(kCommonStringTable + offset);
}
} // namespace

TEST(CommonStringTable, HoldsItsNamesAtTheirStoredOffsets)
{
    for (const NameAtOffset& known : kKnownOffsets)
    {
        SCOPED_TRACE(known.name);
        EXPECT_EQ(known.name, TextAt(static_cast<uint32_t>(known.offset)));
        // The text alone does not prove a start: the tail of "unsigned int" also reads "int".
        // Offset 0 has no byte before it to look at.
        if (known.offset > 0)
        {
            EXPECT_EQ('\0', kCommonStringTable[known.offset - 1]) << "a name must start right after a NUL";
        }
    }
}

TEST(CommonStringTable, Is104NamesThenTheEmptyStringInExactly1094Bytes)
{
    int names = 0;
    uint32_t cursor = 0;
    while (cursor < kCommonStringEmptyOffset)
    {
        const size_t length = std::strlen(kCommonStringTable + cursor);
        ASSERT_GT(length, 0u) << "no empty name before the end, at offset " << cursor;
        // The extra 1 steps over the NUL. A name of length 0 would move the cursor by that 1 alone
        // and still be counted, which is why the length is asserted first.
        cursor += static_cast<uint32_t>(length) + 1;
        ++names;
    }
    // The loop ends at the first cursor at or past the empty string, so equality shows that the
    // last name stopped exactly there and did not run over.
    EXPECT_EQ(kCommonStringEmptyOffset, cursor);
    EXPECT_EQ(static_cast<int>(kCommonStringCount), names);
    EXPECT_EQ('\0', kCommonStringTable[kCommonStringEmptyOffset]);
    EXPECT_EQ(GetCommonEmptyString(), kCommonStringTable + 1093);
    // A digest of every byte, worked out independently from the list of names.
    EXPECT_EQ(0x99c9a54au, core::HashFNV1a32(kCommonStringTable, kCommonStringTableSize));
}

TEST(CommonStringPool, HashIsFnv1aOverUnsignedBytes)
{
    EXPECT_EQ(0x811c9dc5u, CommonStringPool::Hash(""));
    EXPECT_EQ(0xe40c292cu, CommonStringPool::Hash("a"));
    // The byte has to enter the hash as 255. A sign-extended char would be XORed in as 0xFFFFFFFF
    // and disturb the upper 24 bits as well.
    EXPECT_EQ(0x7a0b824eu, CommonStringPool::Hash("\xff"));
    EXPECT_EQ(0xcae8a266u, CommonStringPool::Hash("m_Name"));
    // The bucket layout test further down relies on this number when it looks for the empty string
    // in bucket 1.
    EXPECT_EQ(1u, CommonStringPool::BucketOf(CommonStringPool::Hash("")));
}

TEST(CommonStringPool, ExistsWhileTheRuntimeIsUpUnderTheStringLabel)
{
    const CommonStringPool* pool = GetCommonStringPool();
    ASSERT_NE(nullptr, pool);
    EXPECT_EQ(kMemString, pool->GetLabel());
    for (int i = 0; i < CommonStringPool::kBucketCount; ++i)
        EXPECT_EQ(kMemString, pool->GetBucket(i).get_memory_label());
}

TEST(CommonStringPool, FindsEveryNameOfTheTableAtItsOwnPointer)
{
    const CommonStringPool* pool = GetCommonStringPool();
    ASSERT_NE(nullptr, pool);
    // The bound is the table size and not the offset of the empty string, so the walk also looks
    // up the empty string, then advances by 0 + 1 and ends.
    for (uint32_t cursor = 0; cursor < kCommonStringTableSize;)
    {
        const char* name = kCommonStringTable + cursor;
        // A copy outside the table, so the lookup has to hash and compare.
        const std::string copy(name);
        // Both sides are const char*, which EXPECT_EQ compares by address.
        EXPECT_EQ(name, pool->Find(copy.c_str())) << "\"" << copy << "\" at " << cursor;
        EXPECT_EQ(static_cast<int32_t>(cursor), pool->FindOffset(copy.c_str()));
        cursor += static_cast<uint32_t>(copy.size()) + 1;
    }
}

TEST(CommonStringPool, FindEdgeCases)
{
    const CommonStringPool* pool = GetCommonStringPool();
    ASSERT_NE(nullptr, pool);

    EXPECT_EQ(nullptr, pool->Find(nullptr));
    EXPECT_EQ(-1, pool->FindOffset(nullptr));

    // Not names of the table: near misses in case, length and prefix.
    const char* const misses[] = {"m_name", "m_Name ", "m_Nam", "Bas", "PPtr<", "NotACommonName", "BoundsInt2"};
    for (const char* miss : misses)
    {
        // The temporary string lives until the end of the full expression, so its c_str() stays
        // valid during the lookup.
        EXPECT_EQ(nullptr, pool->Find(std::string(miss).c_str())) << miss;
        EXPECT_EQ(-1, pool->FindOffset(miss)) << miss;
    }

    // A pointer already inside the table comes back as it is, even in the middle of a name
    // ("ABB" is not itself a name of the table).
    EXPECT_EQ(kCommonStringTable + 1, pool->Find(kCommonStringTable + 1));
    EXPECT_EQ(1, pool->FindOffset(kCommonStringTable + 1));
    EXPECT_EQ(GetCommonEmptyString(), pool->Find(GetCommonEmptyString()));
}

// Takes the plain bucket scan as the reference for Find, which first tests the leading bytes. If
// that test turned away a real name, Find would give null where the scan gives a pointer.
TEST(CommonStringPool, FindAgreesWithTheBucketScan)
{
    const CommonStringPool* pool = GetCommonStringPool();
    ASSERT_NE(nullptr, pool);
    // Worked bytes for the last three: 'r' is 0x72 and '2' is 0x32, equal under the mask 0x3F;
    // likewise 'P' (0x50) and 0x10, '_' (0x5F) and 0x1F. A hex escape swallows all hex digits that
    // follow it, so the next character must not be one.
    std::vector<std::string> texts = {
        "", "P", "Pin x12", "Main Camera", "m", "m_", "\xC3\xA9t\xC3\xA9", "\xFF",
        // Second bytes whose low six bits equal those of a name's second byte ("Prefab",
        // "PPtr<...>", "m_Name"): they pass the leading-byte test and must miss in the scan.
        "P2efab", "P\x10tr<Object>", "m\x1FName"};
    for (uint32_t cursor = 0; cursor < kCommonStringTableSize;)
    {
        const std::string name(kCommonStringTable + cursor);
        texts.push_back(name);
        texts.push_back(name + "x");
        // The empty string has no shorter variants: substr(1) would throw on it.
        if (!name.empty())
        {
            texts.push_back(name.substr(0, name.size() - 1));
            texts.push_back(name.substr(1));
            std::string changed = name;
            // Flips one bit above the low six, so 'm' (0x6D) becomes '-' (0x2D) with the same low
            // six bits.
            changed[0] = static_cast<char>(changed[0] ^ 0x40);
            texts.push_back(changed);
        }
        cursor += static_cast<uint32_t>(name.size()) + 1;
    }
    for (const std::string& text : texts)
        EXPECT_EQ(pool->FindInBuckets(text.c_str()), pool->Find(text.c_str())) << "\"" << text << "\"";
    // The loop would also pass if both lookups were wrong in the same way, so two misses are held
    // against null directly.
    EXPECT_EQ(nullptr, pool->Find("Pin x12"));
    EXPECT_EQ(nullptr, pool->Find("P2efab"));
}

TEST(CommonStringPool, BucketsHold105EntriesInTableOrderTrimmedToSize)
{
    const CommonStringPool* pool = GetCommonStringPool();
    ASSERT_NE(nullptr, pool);
    size_t total = 0;
    for (int i = 0; i < CommonStringPool::kBucketCount; ++i)
    {
        const CommonStringPool::Bucket& bucket = pool->GetBucket(i);
        EXPECT_EQ(bucket.size(), bucket.capacity()) << "bucket " << i;
        for (size_t e = 0; e < bucket.size(); ++e)
        {
            EXPECT_EQ(CommonStringPool::Hash(bucket[e].text), bucket[e].hash);
            EXPECT_EQ(static_cast<uint32_t>(i), CommonStringPool::BucketOf(bucket[e].hash));
            EXPECT_TRUE(IsCommonStringPointer(bucket[e].text));
            if (e > 0)
            {
                // The texts point into one array, so comparing their addresses compares their
                // table positions.
                EXPECT_LT(bucket[e - 1].text, bucket[e].text) << "bucket " << i << " out of table order";
            }
        }
        total += bucket.size();
    }
    // The 104 names plus the empty string.
    EXPECT_EQ(105u, total);

    const CommonStringPool::Bucket& emptyBucket = pool->GetBucket(1);
    ASSERT_FALSE(emptyBucket.empty());
    EXPECT_EQ(GetCommonEmptyString(), emptyBucket.back().text) << "the empty string is entered last";
}

TEST(CommonStringPool, AllocatesItsBucketsUnderItsLabelAndFreesThem)
{
    // Declared before the pool because the pool returns its blocks through this label when it is
    // destroyed.
    ScopedCountingLabel counting;
    {
        CommonStringPool pool(counting.label);
        // Every bucket holds at least one name, and each ends in one exact-size block.
        EXPECT_EQ(CommonStringPool::kBucketCount, counting.allocator.LiveBlocks());
        EXPECT_EQ(kCommonStringTable + 427, pool.Find("m_Name"));
    }
    EXPECT_EQ(0, counting.allocator.LiveBlocks());
}

TEST(CommonStringPool, DestroyClearsTheGlobalAndCreateBuildsItAgain)
{
    ASSERT_NE(nullptr, GetCommonStringPool());
    // Pool pointers fetched earlier dangle from here on, so the pool is fetched afresh below.
    DestroyCommonStringPool();
    EXPECT_EQ(nullptr, GetCommonStringPool());
    DestroyCommonStringPool(); // a second destroy finds nothing to free

    CreateCommonStringPool();
    ASSERT_NE(nullptr, GetCommonStringPool());
    EXPECT_EQ(kCommonStringTable + 55, GetCommonStringPool()->Find("Base"));
}

TEST(CommonStringTable, FixedPointersNameTheirTexts)
{
    const struct
    {
        const char* pointer;
        const char* text;
    } fixed[] = {
        {CommonString::kBool, "bool"},
        {CommonString::kChar, "char"},
        {CommonString::kColorRGBA, "ColorRGBA"},
        {CommonString::kDouble, "double"},
        {CommonString::kFirst, "first"},
        {CommonString::kFloat, "float"},
        {CommonString::kInt, "int"},
        {CommonString::kMap, "map"},
        {CommonString::kPair, "pair"},
        {CommonString::kPPtrObject, "PPtr<Object>"},
        {CommonString::kQuaternionf, "Quaternionf"},
        {CommonString::kRectf, "Rectf"},
        {CommonString::kRectInt, "RectInt"},
        {CommonString::kSecond, "second"},
        {CommonString::kSet, "set"},
        {CommonString::kSInt16, "SInt16"},
        {CommonString::kSInt32, "SInt32"},
        {CommonString::kSInt64, "SInt64"},
        {CommonString::kSInt8, "SInt8"},
        {CommonString::kString, "string"},
        {CommonString::kUInt16, "UInt16"},
        {CommonString::kUInt32, "UInt32"},
        {CommonString::kUInt64, "UInt64"},
        {CommonString::kUInt8, "UInt8"},
        {CommonString::kUnsignedInt, "unsigned int"},
        {CommonString::kVector, "vector"},
        {CommonString::kVector2f, "Vector2f"},
        {CommonString::kVector3f, "Vector3f"},
        {CommonString::kVector4f, "Vector4f"},
    };
    const CommonStringPool* pool = GetCommonStringPool();
    ASSERT_NE(nullptr, pool);
    // Looks the text up and compares addresses, so a constant that points at a neighbouring name
    // or into the middle of one fails.
    for (const auto& entry : fixed)
        EXPECT_EQ(entry.pointer, pool->Find(std::string(entry.text).c_str())) << entry.text;
}
