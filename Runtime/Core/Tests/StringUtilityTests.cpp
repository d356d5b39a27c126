/*
 * Pins down the results of the free string helpers and of UTF16String, mostly by looping over
 * tables of inputs and expected outputs. Each table check streams its row's text into the failure
 * message, so that one bad row can be told from its neighbours. Memory labels are checked beside
 * the text, because closely related helpers return strings under different labels: FormatString
 * uses kMemString, Format uses kMemTempAlloc. The UTF16String test instead follows live blocks in
 * a counting allocator through construction, copy, assignment and a failed conversion.
 */
#include "Runtime/Core/Strings/StringUtility.h"

#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Core/Strings/UTF16String.h"
#include "Runtime/Core/Testing/LabelCountingAllocator.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

namespace
{
// Reduces a comparison result to -1, 0 or 1, for example -7 gives 0 - 1 = -1. It lets the
// length-limited comparisons be checked by direction without fixing the size of their result.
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
    // An empty affix matches at both ends, even in an empty text, and an affix longer than the
    // text matches at neither. The first two rows differ from their text only in case, so just the
    // NoCase column of the matching end is true.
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
        // The same expectations go through a core::string as first argument; here only BeginsWith
        // and EndsWithNoCase are called that way.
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
    // Exact differences are expected, not just signs. Bytes count as unsigned: "\xff" against "a"
    // gives 255 - 97 = 158, where signed chars would give -98. A shorter string differs at its
    // terminator, so "ab" against "abc" gives 0 - 'c' = -99. Folding goes to lower case: the '['
    // row expects 91 - 97 = -6, while folding to upper case would give 91 - 65 = 26.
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
    // The "ab\0x" row is equal over 4 bytes because the comparison ends at the terminator, before
    // the differing byte. "HELLO" and "help" agree without case for 3 bytes and part at the
    // fourth, 'l' against 'p'. A count of 0 makes any two strings equal.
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

TEST(StringUtility, FindSubstring)
{
    // A null or empty pattern is found at index 0, whereas a null text holds nothing and gives -1.
    // The search respects case, so "lane" is not found in "Lane". In "aaab" the match for "aab"
    // starts inside a failed attempt at index 0, so the search must resume at index 1.
    const struct
    {
        const char* text;
        const char* pattern;
        long at; // -1: not found
    } rows[] = {
        {"bowling lane", "lane", 8}, {"bowling lane", "bowl", 0}, {"aaab", "aab", 1}, {"abc", "", 0},
        {"abc", nullptr, 0},         {"abc", "abcd", -1},         {"", "a", -1},      {"Lane", "lane", -1},
        {nullptr, "a", -1},
    };
    for (const auto& row : rows)
    {
        const char* found = FindSubstring(row.text, row.pattern);
        // The subtraction is made only for a match, so the row with a null text never takes part
        // in pointer arithmetic.
        const long at = found != nullptr ? static_cast<long>(found - row.text) : -1;
        EXPECT_EQ(row.at, at) << (row.text ? row.text : "(null)") << " / " << (row.pattern ? row.pattern : "(null)");
    }
}

TEST(StringUtility, StringToLong)
{
    // Leading blanks and one sign are accepted, and reading stops at the first character that is
    // not a decimal digit: "0x10" gives 0 because it stops at 'x'. Text without digits and a null
    // pointer also give 0, so a caller cannot tell them from a real zero. Values out of range
    // clamp to LONG_MAX or LONG_MIN.
    const struct
    {
        const char* text;
        long value;
    } rows[] = {
        {"42", 42},
        {"  -17 pins", -17},
        {"+8", 8},
        {"007", 7},
        {"0x10", 0},
        {"pins", 0},
        {"", 0},
        {nullptr, 0},
        {"99999999999999999999999", LONG_MAX},
        {"-99999999999999999999999", LONG_MIN},
    };
    for (const auto& row : rows)
        EXPECT_EQ(row.value, StringToLong(row.text)) << (row.text ? row.text : "(null)");
}

TEST(StringUtility, NumbersToText)
{
    EXPECT_STREQ("-5", IntToString(-5).c_str());
    EXPECT_STREQ("0", IntToString(0).c_str());
    // INT_MIN has no positive counterpart in int, so a conversion that simply negated its argument
    // would overflow here.
    EXPECT_STREQ("-2147483648", IntToString(INT_MIN).c_str());
    EXPECT_STREQ("4294967295", UnsignedToString(4294967295u).c_str());
    EXPECT_EQ(kMemString, IntToString(1).get_memory_label());
}

TEST(StringUtility, FormattingKeepsLongOutputWhole)
{
    core::string formatted = FormatString("%d-%s-%.2f", 7, "x", 1.5);
    EXPECT_STREQ("7-x-1.50", formatted.c_str());
    EXPECT_EQ(kMemString, formatted.get_memory_label());
    EXPECT_EQ(kMemTempAlloc, core::Format("%d", 1).get_memory_label());
    EXPECT_STREQ("a1", Format("a%d", 1).c_str());

    // Around the stack buffer's size: one below, exactly at and above it.
    const std::string longText(20000, 'L');
    // The output is longer than the argument: 10239 letters become 10241 characters through "<%s>"
    // and 10240 through "%s%d". Comparing the whole text as well as its size also catches a
    // damaged tail of the right length.
    for (size_t length : {10239u, 10240u, 10241u, 20000u})
    {
        const std::string text = longText.substr(0, length);
        const core::string whole = FormatString("<%s>", text.c_str());
        EXPECT_EQ(length + 2, whole.size()) << length;
        EXPECT_EQ("<" + text + ">", whole.c_str()) << length;
        EXPECT_EQ(kMemString, whole.get_memory_label());
        EXPECT_EQ(length + 1, Format("%s%d", text.c_str(), 5).size()) << length;
    }
}

TEST(StringUtility, FormatBytesPicksTheUnit)
{
    struct Row
    {
        int64_t size;
        const char* text;
    };
    // A unit takes over at half its size: 511 stays in bytes, while 512 is 512 / 1024 = 0.5 KB.
    // Just below the next switch the rounding shows: 524287 / 1024 = 511.999 prints as "512.0 KB",
    // and one byte more prints as "0.5 MB". Gigabytes carry two decimals and are the last unit, so
    // INT64_MAX gives 2^63 / 2^30 = 8589934592. Negative sizes have no text of their own.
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
    // The label depends on the path taken: the fixed answer for a negative size is a kMemString
    // string, a formatted size a kMemTempAlloc one.
    EXPECT_EQ(kMemString, FormatBytes(-1).get_memory_label());
    EXPECT_EQ(kMemTempAlloc, FormatBytes(1).get_memory_label());
}

TEST(StringUtility, ConcatJoinAndTrim)
{
    EXPECT_STREQ("foobar", Concat("foo", "bar").c_str());
    // The operand gets a label of its own so that the check below shows the result does not
    // inherit it.
    const core::string left("a string longer than fifteen", kMemManager);
    const core::string joined = Concat(left, "!");
    EXPECT_EQ(std::string(left.c_str()) + "!", joined.c_str());
    // Equal size and capacity mean the result was sized for exactly 28 + 1 characters, with no
    // spare room left over from growing.
    EXPECT_EQ(joined.size(), joined.capacity());
    EXPECT_EQ(kMemString, joined.get_memory_label());

    struct Join
    {
        const char* first;
        const char* second;
        const char* joined;
    };
    // The separator appears only between two parts that are both non-empty, so joining with an
    // empty part adds no stray "/".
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
    // The set is a list of single characters, and only the two ends are cut: "xxaxbxx" keeps its
    // inner x. A text made up entirely of set characters becomes empty, and an empty set removes
    // nothing.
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
    // A maximum of 0 or below sets no limit. With ",a,,b," and 2, the leading comma is skipped,
    // "a" is taken, and the last part is everything after the comma that ended it, ",b,",
    // separators included. With 1 the whole text comes back untouched, even its leading comma. In
    // "a," the rest after "a" is empty, so no second part is added.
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
        // The parts are copied into standard strings so that they can be compared with the row's
        // vector in one step.
        std::vector<std::string> got;
        for (const core::string& part : parts)
            got.push_back(part.c_str());
        EXPECT_EQ(row.parts, got) << "[" << row.text << "] max " << row.maximum;
    }
}

TEST(StringUtility, FormatWithPlaceholders)
{
    struct Row
    {
        const char* message;
        std::vector<const char*> arguments;
        const char* result;
    };
    // A placeholder is decided by the single digit after the brace, so ten arguments are the most
    // that can be addressed. In "{12}" the 1 picks "b" and the 2 is dropped with the closing
    // brace. An index without an argument is left as text, "{2}", while a brace followed by no
    // digit vanishes. Doubled braces collapse to one, and a lone closing brace stays.
    const Row rows[] = {
        {"{0} and {1}", {"a", "b"}, "a and b"},
        {"{2}", {"a"}, "{2}"},
        {"{x}y", {"a"}, "y"},
        {"{{0}}", {"a"}, "{0}"},
        {"{{0}}", {}, "{{0}}"},    // no arguments: unchanged
        {"{12}", {"a", "b"}, "b"}, // only the first digit counts
        {"{1", {"a"}, "{1}"},      // the closing brace is added at the end
        {"{0", {"a"}, "a"},
        {"tail {", {"a"}, "tail "},
        {"a}b", {"x"}, "a}b"},
        {"}}{{", {"x"}, "}{"},
        {"{1}{0}{1}", {"A", "B"}, "BAB"},
        {"{9}", {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"}, "9"},
        {"", {"a"}, ""},
    };
    for (const Row& row : rows)
    {
        // The row without arguments passes a count of 0 together with the data() of an empty
        // vector, which may be null.
        const core::string text =
            FormatWithPlaceholdersArray(row.message, row.arguments.data(), static_cast<int>(row.arguments.size()));
        EXPECT_STREQ(row.result, text.c_str()) << row.message;
        EXPECT_EQ(kMemString, text.get_memory_label());
    }
    // The variadic form finds the end of its arguments by the closing nullptr. A nullptr alone
    // therefore means no arguments and leaves the message unchanged, as the next check shows.
    EXPECT_STREQ("a and b", FormatWithPlaceholders("{0} and {1}", "a", "b", nullptr).c_str());
    EXPECT_STREQ("{{0}}", FormatWithPlaceholders("{{0}}", nullptr).c_str());

    // Output past the stack buffer goes through a temporary block.
    const std::string big(3000, 'z');
    // Using the same argument twice gives 2 * 3000 + 3 = 6003 characters.
    const core::string large = FormatWithPlaceholders("<{0}|{0}>", big.c_str(), nullptr);
    EXPECT_EQ("<" + big + "|" + big + ">", large.c_str());
}

TEST(StringUtility, HexStringToBytesRefusesNonHexInput)
{
    struct Row
    {
        const char* text;
        // Counts output bytes, not digits: 2 * count digits are needed, so "0a1" with a count of 2
        // is one digit short.
        size_t count;
        bool ok;
        std::vector<unsigned char> bytes;
    };
    const Row rows[] = {
        {"0aFf", 2, true, {0x0A, 0xFF}},
        {"deadBEEF", 4, true, {0xDE, 0xAD, 0xBE, 0xEF}},
        {"0123456789abcdef", 8, true, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}},
        {"0aFf99", 2, true, {0x0A, 0xFF}}, // only the digits asked for are read
        {"", 0, true, {}},
        {"0g", 1, false, {}},
        {"G0", 1, false, {}},
        {"0a:1", 2, false, {}},
        {"0a 1", 2, false, {}},
        {"0a1", 2, false, {}}, // too short
        {"zz", 1, false, {}},
        {nullptr, 1, false, {}},
    };
    for (const Row& row : rows)
    {
        // The fill pattern shows whether a refused input wrote anything. "0a:1" starts with a
        // valid byte, yet even out[0] must still be 0x55 afterwards, so a caller's buffer is
        // either converted as a whole or left alone.
        unsigned char out[8] = {0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55};
        EXPECT_EQ(row.ok, HexStringToBytes(row.text, row.count, out)) << (row.text ? row.text : "(null)");
        if (row.ok)
            EXPECT_EQ(row.bytes, std::vector<unsigned char>(out, out + row.count)) << row.text;
        else
            for (unsigned char byte : out)
                EXPECT_EQ(0x55, byte) << "output changed for " << (row.text ? row.text : "(null)");
    }
}

TEST(StringUtility, IsASCII)
{
    // A zero unit counts as ASCII and does not end the scan, since the length alone bounds it. 127
    // is the last accepted value and 128 the first refused one.
    const uint16_t ascii[] = {'a', 0, 127, ' '};
    const uint16_t high[] = {'a', 128};
    const uint16_t wide[] = {0x20AC};
    EXPECT_TRUE(IsASCII(ascii, 4));
    EXPECT_FALSE(IsASCII(high, 2));
    // A length of 1 stops the scan before the 128.
    EXPECT_TRUE(IsASCII(high, 1));
    EXPECT_FALSE(IsASCII(wide, 1));
    EXPECT_TRUE(IsASCII(nullptr, 0));
}

TEST(UTF16String, ConvertsOwnsAndCopies)
{
    ScopedCountingLabel counting;
    {
        // An empty text keeps a null pointer and takes no memory, and neither does a copy of it;
        // the zero allocation count after the block confirms both.
        UTF16String empty("", counting.label);
        EXPECT_EQ(nullptr, empty.GetData());
        EXPECT_EQ(0, empty.GetLength());
        EXPECT_FALSE(empty.OwnsData());
        UTF16String copyOfEmpty(empty, counting.label);
        EXPECT_FALSE(copyOfEmpty.OwnsData());
    }
    EXPECT_EQ(0, counting.allocator.allocations);
    EXPECT_EQ(0, counting.allocator.frees);

    {
        // "h", e-acute (2 bytes), euro (3 bytes), G clef (4 bytes, a surrogate pair).
        UTF16String text("h\xC3\xA9\xE2\x82\xAC\xF0\x9D\x84\x9E", counting.label);
        // Ten bytes of UTF-8 become five units. The last character, U+1D11E, lies above 0xFFFF:
        // less 0x10000 it is 0xD11E, whose upper ten bits give 0xD800 + 0x34 = 0xD834 and lower
        // ten bits 0xDC00 + 0x11E = 0xDD1E.
        const uint16_t expected[] = {'h', 0xE9, 0x20AC, 0xD834, 0xDD1E};
        ASSERT_EQ(5, text.GetLength());
        EXPECT_TRUE(text.OwnsData());
        EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(text.GetData()) % 16);
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(expected[i], text.GetData()[i]) << i;
        EXPECT_FALSE(IsASCII(text.GetData(), static_cast<size_t>(text.GetLength())));

        // The copy takes the label passed in and not that of its source, so the counting allocator
        // still holds one block.
        UTF16String copy(text, kMemDefault);
        ASSERT_EQ(5, copy.GetLength());
        EXPECT_NE(text.GetData(), copy.GetData());
        EXPECT_EQ(kMemDefault, copy.GetMemoryLabel());
        EXPECT_EQ(0x20AC, copy.GetData()[2]);
        EXPECT_EQ(1, counting.allocator.LiveBlocks());

        // Assignment keeps the target's own label: the source lives under kMemDefault, yet the
        // live blocks rise to 2.
        UTF16String assigned(counting.label);
        assigned = copy;
        EXPECT_EQ(5, assigned.GetLength());
        EXPECT_EQ(2, counting.allocator.LiveBlocks());

        // Malformed UTF-8 leaves the string empty and frees what it took.
        UTF16String broken("ok\xC0\xAF", counting.label);
        // C0 AF is an overlong encoding of '/', which UTF-8 forbids. The valid "ok" before it is
        // dropped as well, so the length is 0 and not 2.
        EXPECT_EQ(0, broken.GetLength());
        EXPECT_FALSE(broken.OwnsData());
        EXPECT_EQ(2, counting.allocator.LiveBlocks());
    }
    EXPECT_EQ(0, counting.allocator.LiveBlocks());
}
