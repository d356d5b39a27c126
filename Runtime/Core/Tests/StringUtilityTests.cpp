#include "Runtime/Core/Strings/StringUtility.h"

#include "Runtime/Core/Containers/DynamicArray.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

namespace
{
int Sign(int value)
{
    return (value > 0) - (value < 0);
}
} // namespace

TEST(StringUtility, PrefixesAndSuffixes)
{
    struct Row
    {
        const char* text;
        const char* affix;
        bool begins;
        bool beginsNoCase;
        bool ends;
        bool endsNoCase;
    };
    const Row rows[] = {
        {"Image.PNG", ".png", false, false, false, true},
        {"Image.PNG", "image", false, true, false, false},
        {"Image.PNG", "Image.PNG", true, true, true, true},
        {"Image.PNG", "", true, true, true, true},
        {"", "", true, true, true, true},
        {"ab", "abc", false, false, false, false},
        {"abc", "c", false, false, true, true},
        {"\xC4x", "\xE4", false, false, false, false}, // only A-Z fold
    };
    for (const Row& row : rows)
    {
        const std::string what = std::string(row.text) + " / " + row.affix;
        EXPECT_EQ(row.begins, BeginsWith(row.text, row.affix)) << what;
        EXPECT_EQ(row.beginsNoCase, BeginsWithNoCase(row.text, row.affix)) << what;
        EXPECT_EQ(row.ends, EndsWith(row.text, row.affix)) << what;
        EXPECT_EQ(row.endsNoCase, EndsWithNoCase(row.text, row.affix)) << what;
        const core::string text(row.text);
        EXPECT_EQ(row.begins, BeginsWith(text, row.affix)) << what;
        EXPECT_EQ(row.endsNoCase, EndsWithNoCase(text, row.affix)) << what;
    }
    EXPECT_TRUE(EndsWithNoCase("Image.PNG", 9, ".png", 4));
    // The explicit lengths are what count, not the terminators.
    EXPECT_TRUE(EndsWith("file.txt.bak", 8, ".txt", 4));
}

TEST(StringUtility, OrderingsReturnTheDifferenceOfTheFirstDifferingBytes)
{
    struct Row
    {
        const char* a;
        const char* b;
        int strings;
        int noCase;
    };
    const Row rows[] = {
        {"abc", "abc", 0, 0},
        {"abc", "abd", 'c' - 'd', 'c' - 'd'},
        {"ABC", "abc", 'A' - 'a', 0},
        {"ab", "abc", -'c', -'c'},
        {"\xff", "a", 0xff - 'a', 0xff - 'a'},
        {"Zebra", "apple", 'Z' - 'a', 'z' - 'a'},
        {"[", "a", '[' - 'a', '[' - 'a'}, // '[' sits between the cases and is not folded
    };
    for (const Row& row : rows)
    {
        EXPECT_EQ(row.strings, CompareStrings(row.a, row.b)) << row.a << " / " << row.b;
        EXPECT_EQ(row.noCase, CompareNoCase(row.a, row.b)) << row.a << " / " << row.b;
    }

    struct RowN
    {
        const char* a;
        const char* b;
        size_t n;
        int sign;
        int signNoCase;
    };
    const RowN rowsN[] = {
        {"abcX", "abcY", 3, 0, 0},   {"abcX", "abcY", 4, -1, -1},  {"ab\0x", "ab\0y", 4, 0, 0},
        {"HELLO", "help", 3, -1, 0}, {"HELLO", "help", 4, -1, -1}, {"a", "b", 0, 0, 0},
    };
    for (const RowN& row : rowsN)
    {
        EXPECT_EQ(row.sign, Sign(CompareN(row.a, row.b, row.n))) << row.a << " / " << row.b << " " << row.n;
        EXPECT_EQ(row.signNoCase, Sign(CompareNoCaseN(row.a, row.b, row.n))) << row.a << " / " << row.b;
    }
}

TEST(StringUtility, NumbersToText)
{
    EXPECT_STREQ("-5", IntToString(-5).c_str());
    EXPECT_STREQ("0", IntToString(0).c_str());
    EXPECT_STREQ("-2147483648", IntToString(INT_MIN).c_str());
    EXPECT_STREQ("4294967295", UnsignedToString(4294967295u).c_str());
    EXPECT_EQ(kMemString, IntToString(1).get_memory_label());
}

TEST(StringUtility, FormattingIsCutAt10239Characters)
{
    core::string formatted = FormatString("%d-%s-%.2f", 7, "x", 1.5);
    EXPECT_STREQ("7-x-1.50", formatted.c_str());
    EXPECT_EQ(kMemString, formatted.get_memory_label());
    EXPECT_EQ(kMemTempAlloc, core::Format("%d", 1).get_memory_label());
    EXPECT_STREQ("a1", Format("a%d", 1).c_str());

    const std::string longText(20000, 'L');
    const core::string cut = FormatString("%s", longText.c_str());
    EXPECT_EQ(10239u, cut.size());
    EXPECT_EQ(longText.substr(0, 10239), cut.c_str());
    EXPECT_EQ(10239u, FormatString("ab%s", longText.c_str()).size());
    EXPECT_EQ(10239u, FormatString("%s", longText.substr(0, 10239).c_str()).size());
}

TEST(StringUtility, FormatBytesPicksTheUnit)
{
    struct Row
    {
        int64_t size;
        const char* text;
    };
    const Row rows[] = {
        {0, "0 B"},
        {511, "511 B"},
        {512, "0.5 KB"},
        {524287, "512.0 KB"},
        {524288, "0.5 MB"},
        {536870911, "512.0 MB"},
        {536870912, "0.50 GB"},
        {-1, "Unknown"},
        {INT64_MAX, "8589934592.00 GB"},
    };
    for (const Row& row : rows)
        EXPECT_STREQ(row.text, FormatBytes(row.size).c_str()) << row.size;
    EXPECT_EQ(kMemString, FormatBytes(-1).get_memory_label());
    EXPECT_EQ(kMemTempAlloc, FormatBytes(1).get_memory_label());
}

TEST(StringUtility, ConcatJoinAndTrim)
{
    EXPECT_STREQ("foobar", Concat("foo", "bar").c_str());
    const core::string left("a string longer than fifteen", kMemManager);
    const core::string joined = Concat(left, "!");
    EXPECT_EQ(std::string(left.c_str()) + "!", joined.c_str());
    EXPECT_EQ(joined.size(), joined.capacity());
    EXPECT_EQ(kMemString, joined.get_memory_label());

    struct Join
    {
        const char* first;
        const char* second;
        const char* joined;
    };
    const Join joins[] = {{"a", "b", "a/b"}, {"", "b", "b"}, {"a", "", "a"}, {"", "", ""}};
    for (const Join& row : joins)
    {
        EXPECT_STREQ(row.joined, JoinWithSeparator(row.first, "/", row.second).c_str());
        EXPECT_STREQ(row.joined, JoinWithSeparator(core::string(row.first), "/", core::string(row.second)).c_str());
    }

    struct TrimRow
    {
        const char* text;
        const char* set;
        const char* trimmed;
    };
    const TrimRow trims[] = {
        {"  padded \t\n", " \t\r\n", "padded"},
        {"xxaxbxx", "x", "axb"},
        {"xxxx", "x", ""},
        {"", "x", ""},
        {"keep", "", "keep"},
        {" inner  space ", " ", "inner  space"},
    };
    for (const TrimRow& row : trims)
    {
        EXPECT_STREQ(row.trimmed, Trim(row.text, row.set).c_str()) << "[" << row.text << "]";
        EXPECT_STREQ(row.trimmed, Trim(core::string(row.text), row.set).c_str());
    }
}

TEST(StringUtility, SplitSkipsEmptyPartsAndKeepsTheRestAfterTheLimit)
{
    struct Row
    {
        const char* text;
        int maximum;
        std::vector<std::string> parts;
    };
    const Row rows[] = {
        {",a,,b,", 0, {"a", "b"}},
        {",a,,b,", 2, {"a", ",b,"}},
        {",a,,b,", 1, {",a,,b,"}},
        {"a,b,c,d", 3, {"a", "b", "c,d"}},
        {"a,b", 5, {"a", "b"}},
        {"a,", 2, {"a"}},
        {"", 0, {}},
        {",,,", 0, {}},
        {"one", -1, {"one"}},
    };
    for (const Row& row : rows)
    {
        dynamic_array<core::string> parts;
        Split(row.text, ',', parts, row.maximum);
        std::vector<std::string> got;
        for (const core::string& part : parts)
            got.push_back(part.c_str());
        EXPECT_EQ(row.parts, got) << "[" << row.text << "] max " << row.maximum;
    }
}
