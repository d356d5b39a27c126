/*
 * Pins down the storage rules of core::string: up to 15 characters live inside the object, longer
 * text in a heap block taken from the string's memory label, and external text is borrowed until
 * something wants to write. Storage tests use a label whose allocator counts calls and live
 * blocks, which makes growth, reuse and release visible from outside. Other tests cover labels,
 * searching, comparison and editing. Some feed a string its own characters or make allocation
 * fail, and expect the text to survive.
 */
#include "Runtime/Core/Containers/String.h"

#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/Core/Testing/LabelCountingAllocator.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace
{
// Twenty characters exceed the inline limit of 15, so a string made from this owns a heap block.
const char kTwenty[] = "0123456789abcdefghij";

class StringStorage : public ::testing::Test
{
protected:
    ScopedCountingLabel m_Label;
    LabelCountingAllocator& Counter() { return m_Label.allocator; }
};
} // namespace

TEST_F(StringStorage, CapacityFollowsLengthAcrossTheInlineLimit)
{
    struct Row
    {
        size_t length;
        size_t capacity;
        int blocks;
        size_t blockBytes;
    };
    // Past 15 characters the capacity equals the length, and the block has one more byte for the
    // terminator: 16 characters take 17 bytes, 40 take 41.
    const Row rows[] = {{0, 15, 0, 0}, {1, 15, 0, 0}, {15, 15, 0, 0}, {16, 16, 1, 17}, {40, 40, 1, 41}};
    const std::string text(64, 'x');
    for (const Row& row : rows)
    {
        const int before = Counter().allocations;
        {
            core::string s(text.c_str(), row.length, m_Label.label);
            EXPECT_EQ(row.length, s.size());
            EXPECT_EQ(row.capacity, s.capacity()) << "length " << row.length;
            EXPECT_EQ(row.blocks, Counter().allocations - before) << "length " << row.length;
            if (row.blocks != 0)
            {
                EXPECT_EQ(row.blockBytes, Counter().lastSize);
                EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(s.c_str()) % 16);
            }
            EXPECT_EQ('\0', s.c_str()[row.length]);
        }
        // Checked after the inner scope has destroyed s, to show that its block was returned.
        EXPECT_EQ(0, Counter().LiveBlocks()) << "length " << row.length;
    }
}

TEST(String, LabelsFollowTheirSource)
{
    core::string fromC("text");
    EXPECT_EQ(kMemString, fromC.get_memory_label());
    EXPECT_EQ(kMemString, core::string().get_memory_label());
    core::string labelled("text", kMemTempAlloc);
    EXPECT_EQ(kMemTempAlloc, labelled.get_memory_label());
    EXPECT_STREQ("text", labelled.c_str());
    // A size_t second argument is a length, not a label.
    core::string counted("text", size_t(2));
    EXPECT_STREQ("te", counted.c_str());
    EXPECT_EQ(kMemString, counted.get_memory_label());

    core::string source("a long source string of text", kMemManager);
    // Copies and substrings inherit the source's label unless one is passed in.
    EXPECT_EQ(kMemManager, core::string(source).get_memory_label());
    EXPECT_EQ(kMemUtility, core::string(source, kMemUtility).get_memory_label());
    EXPECT_EQ(kMemManager, source.substr(2, 4).get_memory_label());
    EXPECT_EQ(kMemUtility, core::string(std::string("std"), kMemUtility).get_memory_label());

    // Assignment keeps the target's label.
    core::string target(kMemThread);
    target = source;
    EXPECT_EQ(kMemThread, target.get_memory_label());
    EXPECT_EQ(source, target);
}

TEST(String, ConcatenationTakesTheEngineStringsLabel)
{
    const core::string left("left-", kMemManager);
    const core::string right("right", kMemThread);
    struct Row
    {
        core::string result;
        const char* text;
        MemoryLabel label;
    };
    // The left engine string decides; the right one does so only when the left side is plain
    // characters.
    const Row rows[] = {
        {left + right, "left-right", kMemManager},
        {left + "c", "left-c", kMemManager},
        {"c-" + right, "c-right", kMemThread},
        {left + '!', "left-!", kMemManager},
    };
    for (const Row& row : rows)
    {
        EXPECT_STREQ(row.text, row.result.c_str());
        EXPECT_EQ(row.label, row.result.get_memory_label()) << row.text;
    }
}

TEST_F(StringStorage, ConcatenationReservesOnce)
{
    const core::string left("a left side of twenty", m_Label.label);
    // Taken after left is built, so only the concatenation counts. The result has 21 + 28 = 49
    // characters, and a capacity equal to that shows the exact total was reserved up front.
    const int before = Counter().allocations + Counter().reallocations;
    const core::string joined = left + " and more characters past it";
    EXPECT_EQ(1, Counter().allocations + Counter().reallocations - before);
    EXPECT_EQ(joined.size(), joined.capacity());
}

TEST_F(StringStorage, AssignFromInsideMovesInPlaceAndClipsToTheRemainingText)
{
    struct Row
    {
        size_t offset;
        size_t count;
        const char* expected;
    };
    const Row rows[] = {
        {5, 10, "56789abcde"},
        {0, 4, "0123"},
        {15, 100, "fghij"}, // longer than what follows the source: clipped to it
        {0, 100, kTwenty},
    };
    for (const Row& row : rows)
    {
        core::string s(kTwenty, m_Label.label);
        const char* block = s.c_str();
        const int before = Counter().allocations + Counter().reallocations;
        // Source and target overlap in one buffer: offset 5 with count 10 moves characters 5 to 14
        // down to 0, which memcpy does not allow. The checks below also rule out a detour through
        // a new block.
        s.assign(s.c_str() + row.offset, row.count);
        EXPECT_STREQ(row.expected, s.c_str());
        EXPECT_EQ(std::strlen(row.expected), s.size());
        EXPECT_EQ(block, s.c_str());
        EXPECT_EQ(20u, s.capacity());
        EXPECT_EQ(before, Counter().allocations + Counter().reallocations);
    }

    core::string small("abcdef");
    small.assign(small.c_str() + 2, 50);
    EXPECT_STREQ("cdef", small.c_str());
}

TEST_F(StringStorage, AssignGrowsToExactlyTheNewLength)
{
    core::string s("short", m_Label.label);
    // assign reserves exactly 20, not twice the inline 15. append doubles instead, so 25
    // characters give a capacity of 40, and the last assign takes 50 where doubling would give 80.
    s.assign(kTwenty, 20);
    EXPECT_EQ(20u, s.capacity());
    s.assign("tiny", 4);
    EXPECT_EQ(20u, s.capacity()); // fits: copied in place
    EXPECT_STREQ("tiny", s.c_str());
    s.assign(kTwenty, 20);
    s.append(kTwenty, 5);
    EXPECT_EQ(40u, s.capacity());
    s.assign(std::string(50, 'z').c_str(), 50);
    EXPECT_EQ(50u, s.capacity());
    EXPECT_EQ(1, Counter().LiveBlocks());
}

TEST_F(StringStorage, AppendingItsOwnCharactersDoublesTheText)
{
    // The short text stays inline throughout, going from 3 to 6 to 12 characters; the other two
    // outgrow their block at each step, as with 16 to 32 to 64.
    const char* texts[] = {"abc", "0123456789abcdef", kTwenty};
    for (const char* text : texts)
    {
        core::string s(text, m_Label.label);
        const std::string expected = std::string(text) + text;
        // Growing may move or free the block the source pointer refers to, so append must not read
        // the characters through a stale pointer.
        s.append(s.c_str(), s.size());
        EXPECT_EQ(expected, s.c_str());
        EXPECT_EQ(expected.size(), s.size());
        s += s;
        EXPECT_EQ(expected + expected, s.c_str());
    }
}

TEST(String, ResizeAmortisesOnlyWhenAsked)
{
    struct Row
    {
        size_t size;
        bool amortise;
        size_t capacity;
    };
    // Amortised growth takes the larger of twice the capacity and the requested size: from 20,
    // asking for 25 gives 40 but asking for 50 gives 50. A size within the capacity leaves it
    // alone.
    const Row rows[] = {{25, true, 40}, {50, true, 50}, {25, false, 25}, {20, true, 20}, {10, true, 20}};
    for (const Row& row : rows)
    {
        core::string s;
        s.reserve(20);
        ASSERT_EQ(20u, s.capacity());
        s.resize(row.size, row.amortise);
        EXPECT_EQ(row.size, s.size());
        EXPECT_EQ(row.capacity, s.capacity()) << row.size << (row.amortise ? " amortised" : "");
        EXPECT_EQ('\0', s.c_str()[row.size]);
    }

    core::string inlineText("abc");
    inlineText.resize(20, true);
    // The inline 15 doubles to 30. Only three bytes are compared below, as the test expects
    // nothing of the characters resize added.
    EXPECT_EQ(30u, inlineText.capacity());
    EXPECT_EQ(0, std::memcmp("abc", inlineText.c_str(), 3));
    core::string filled("abc");
    // A char as second argument picks the filling overload, not the amortise flag.
    filled.resize(5, 'q');
    EXPECT_STREQ("abcqq", filled.c_str());
}

TEST_F(StringStorage, ReserveGrowsOnlyAtOrAboveTheCapacity)
{
    core::string s("abc", m_Label.label);
    // 15 already fits inline, so nothing is allocated; 16 is the first size that needs a block.
    // Asking for less later does not shrink it.
    s.reserve(15);
    EXPECT_EQ(0, Counter().allocations);
    EXPECT_EQ(15u, s.capacity());
    s.reserve(16);
    EXPECT_EQ(1, Counter().allocations);
    EXPECT_EQ(16u, s.capacity());
    EXPECT_STREQ("abc", s.c_str());
    s.reserve(8);
    EXPECT_EQ(16u, s.capacity());
    s.reserve(64);
    EXPECT_EQ(64u, s.capacity());
    EXPECT_EQ(1, Counter().LiveBlocks());
    EXPECT_STREQ("abc", s.c_str());
}

TEST_F(StringStorage, ReleaseStorageFreesAndLeavesAnEmptyInlineString)
{
    core::string s(kTwenty, m_Label.label);
    EXPECT_EQ(1, Counter().LiveBlocks());
    // Giving up the block brings the string back to its inline buffer, hence a capacity of 15 and
    // not 0.
    s.release_storage();
    EXPECT_EQ(0, Counter().LiveBlocks());
    EXPECT_TRUE(s.empty());
    EXPECT_EQ(15u, s.capacity());
    EXPECT_STREQ("", s.c_str());
}

TEST_F(StringStorage, ExternalCharactersAreNeverWrittenOrFreed)
{
    char buffer[] = "external characters over twenty";
    const std::string original = buffer;
    {
        core::string view(kExternalMemory, buffer, original.size(), m_Label.label);
        EXPECT_TRUE(view.is_external());
        // Capacity 0 says that the string has no room of its own to write to.
        EXPECT_EQ(0u, view.capacity());
        EXPECT_EQ(buffer, static_cast<const core::string&>(view).c_str());

        // Writing through mutable data copies first.
        char* writable = view.data();
        ASSERT_NE(nullptr, writable);
        EXPECT_NE(buffer, writable);
        EXPECT_FALSE(view.is_external());
        writable[0] = 'E';
        EXPECT_EQ(original, buffer);
        EXPECT_EQ('E', view.c_str()[0]);
    }
    EXPECT_EQ(original, buffer);
    EXPECT_EQ(0, Counter().LiveBlocks());

    struct Mutation
    {
        const char* name;
        void (*apply)(core::string&);
        const char* expected;
    };
    // The rows are different routes to write access. end() has to copy before it returns, since
    // the write comes later through its result. Resizing to the current length is included because
    // rewriting just the terminator would already touch the literal.
    const Mutation mutations[] = {
        {"append", [](core::string& s) { s.append("!", 1); }, "read-only!"},
        {"shrink", [](core::string& s) { s.resize(4); }, "read"},
        {"resize to its length", [](core::string& s) { s.resize(9); }, "read-only"},
        {"end", [](core::string& s) { *(s.end() - 1) = 'Y'; }, "read-onlY"},
        {"operator[]", [](core::string& s) { s[0] = 'R'; }, "Read-only"},
        {"erase", [](core::string& s) { s.erase(0, 5); }, "only"},
    };
    for (const Mutation& mutation : mutations)
    {
        // A string literal lives in read-only memory: any write into it would crash.
        core::string view(kExternalMemory, "read-only", 9);
        mutation.apply(view);
        EXPECT_STREQ(mutation.expected, view.c_str()) << mutation.name;
    }
}

TEST_F(StringStorage, CopiesOfAnExternalStringOwnTheirCharacters)
{
    char buffer[] = "a buffer that outlives nothing";
    core::string view(kExternalMemory, buffer, std::strlen(buffer), m_Label.label);

    core::string copy(view);
    EXPECT_FALSE(copy.is_external());
    EXPECT_NE(static_cast<const void*>(buffer), copy.c_str());

    core::string assigned("old owned text, long enough", m_Label.label);
    assigned = view;
    EXPECT_FALSE(assigned.is_external());
    EXPECT_NE(static_cast<const void*>(buffer), assigned.c_str());

    // Even a move must copy here: taking over the pointer would leave moved depending on buffer.
    core::string moved(std::move(view));
    EXPECT_FALSE(moved.is_external());

    // Once the foreign characters change, the copies still hold the text they were given.
    std::memset(buffer, '#', std::strlen(buffer));
    EXPECT_STREQ("a buffer that outlives nothing", copy.c_str());
    EXPECT_STREQ("a buffer that outlives nothing", assigned.c_str());
    EXPECT_STREQ("a buffer that outlives nothing", moved.c_str());
    EXPECT_EQ(copy.get_memory_label(), m_Label.label);
}

TEST(String, FindAndRfind)
{
    const core::string s("abcabcab");
    struct Row
    {
        const char* pattern;
        size_t pos;
        size_t count;
        size_t found;
    };
    const size_t npos = core::string::npos;
    // Columns are pattern, start position, pattern length and expected index. The last "bc" starts
    // at 4, so a search from 5 finds nothing; an empty pattern matches right at position 3; nine
    // characters cannot fit into eight.
    const Row rows[] = {
        {"bc", 0, 2, 1}, {"bc", 2, 2, 4},   {"bc", 5, 2, npos},        {"ab", 6, 2, 6},  {"abx", 0, 3, npos},
        {"", 3, 0, 3},   {"b", 8, 1, npos}, {"abcabcabc", 0, 9, npos}, {"cab", 0, 3, 2},
    };
    for (const Row& row : rows)
        EXPECT_EQ(row.found, s.find(row.pattern, row.pos, row.count)) << row.pattern << " at " << row.pos;

    EXPECT_EQ(6u, s.rfind("ab"));
    // The position limits where a match may start, not where it ends: the last "ab" starting at or
    // before 5 is at 3, and the last "abc" starting at or before 2 is at 0.
    EXPECT_EQ(3u, s.rfind("ab", 5));
    EXPECT_EQ(0u, s.rfind("abc", 2));
    EXPECT_EQ(npos, s.rfind("x"));
    EXPECT_EQ(5u, s.rfind('c'));
    EXPECT_EQ(2u, s.find('c'));
    EXPECT_EQ(2u, s.find_first_of("xc"));
    EXPECT_EQ(7u, s.find_last_of("b"));
}

TEST(String, EqualityAndOrderingAreBytewise)
{
    struct Row
    {
        const char* a;
        const char* b;
        int order; // sign of a compared with b
    };
    // Bytes compare as unsigned: 0x80 is 128 and sorts after 'a', 97, while as a signed char it
    // would be -128 and come first. A prefix sorts before the longer text.
    const Row rows[] = {
        {"abc", "abc", 0}, {"abc", "abd", -1}, {"ab", "abc", -1}, {"", "a", -1},
        {"b", "abc", 1},   {"\x80", "a", 1},   {"", "", 0},
    };
    for (const Row& row : rows)
    {
        const core::string a(row.a);
        const core::string b(row.b);
        EXPECT_EQ(row.order == 0, a == b) << row.a << " vs " << row.b;
        EXPECT_EQ(row.order != 0, a != b);
        EXPECT_EQ(row.order < 0, a < b) << row.a << " vs " << row.b;
        EXPECT_EQ(row.order > 0, b < a);
        const int compared = a.compare(b);
        // Only the sign of compare matters, so it is reduced to -1, 0 or 1 before it is matched
        // with the row.
        EXPECT_EQ(row.order, (compared > 0) - (compared < 0));
        EXPECT_EQ(row.order == 0, a == row.b);
    }
    // Embedded NULs count as characters.
    EXPECT_NE(core::string("a\0b", size_t(3)), core::string("a\0c", size_t(3)));
}

TEST(String, SubstringClipsToTheSource)
{
    const core::string s("0123456789");
    EXPECT_STREQ("234", core::string(s, 2, 3).c_str());
    // From 7 only three characters remain, so 50 is cut to 3. Position 10 equals the length and is
    // still valid, with nothing after it.
    EXPECT_STREQ("789", s.substr(7, 50).c_str());
    EXPECT_STREQ("56789", s.substr(5).c_str());
    EXPECT_STREQ("", s.substr(10).c_str());
    // A position past the end gives an empty string, not a read past the text.
    EXPECT_STREQ("", s.substr(11, 3).c_str());
}

TEST(String, EditingConveniences)
{
    core::string s;
    s += "abc";
    s += core::string("def");
    s += 'g';
    s.push_back('h');
    EXPECT_STREQ("abcdefgh", s.c_str());
    s.erase(2, 3);
    EXPECT_STREQ("abfgh", s.c_str());
    s.pop_back();
    EXPECT_STREQ("abfg", s.c_str());
    EXPECT_EQ('a', s.front());
    EXPECT_EQ('g', s.back());
    std::string collected(s.begin(), s.end());
    EXPECT_EQ("abfg", collected);
    s.clear();
    EXPECT_TRUE(s.empty());
    EXPECT_STREQ("", s.c_str());

    core::string a("first string, long enough");
    core::string b("second");
    // One string is on the heap and the other inline, so the swap has to exchange two kinds of
    // storage.
    a.swap(b);
    EXPECT_STREQ("second", a.c_str());
    EXPECT_STREQ("first string, long enough", b.c_str());
}

TEST_F(StringStorage, FailedAllocationKeepsTheOldContent)
{
    core::string owned(kTwenty, m_Label.label);
    core::string small("small", m_Label.label);
    const char* block = owned.c_str();
    ConsoleCapture capture;
    Counter().failing = true;

    EXPECT_FALSE(owned.reserve(100));
    // These calls need room for 40, 50 and 80 characters where 20 are available. On failure text,
    // size, capacity and block must stay as they were, so the old block cannot be given up before
    // a new one is obtained.
    owned.append(kTwenty, 20);
    owned.assign(std::string(50, 'y').c_str(), 50);
    owned.resize(80);
    EXPECT_STREQ(kTwenty, owned.c_str());
    EXPECT_EQ(20u, owned.size());
    EXPECT_EQ(20u, owned.capacity());
    EXPECT_EQ(block, owned.c_str());

    small += kTwenty;
    EXPECT_STREQ("small", small.c_str());
    // A new copy has no earlier text to keep, so it ends up empty but still terminated.
    core::string copy(owned);
    EXPECT_TRUE(copy.empty());
    EXPECT_STREQ("", copy.c_str());

    EXPECT_TRUE(capture.Contains("Could not allocate memory"));
    Counter().failing = false;
    // The failure leaves no lasting state: the same append works once the allocator does.
    small += kTwenty;
    EXPECT_EQ(std::string("small") + kTwenty, small.c_str());
}

TEST(String, ARequestTooLargeForMemoryIsRefused)
{
    ConsoleCapture capture;
    core::string s("keep me");
    EXPECT_FALSE(s.reserve(SIZE_MAX - 100));
    // A block needs one byte more than the capacity, and SIZE_MAX + 1 wraps to 0. Without an
    // overflow check this would request no memory and appear to succeed.
    EXPECT_FALSE(s.reserve(SIZE_MAX));
    EXPECT_STREQ("keep me", s.c_str());
    EXPECT_EQ(15u, s.capacity());
    EXPECT_FALSE(capture.Text().empty());
}
