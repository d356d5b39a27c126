/*
 * Parses short rich text strings, compares the change records that come out, and replays one set
 * of records on a format stack. The parser fills a list in text order with one record for an
 * opening tag and one for its close, and the close repeats the opening's flag bits plus 0x8000.
 * Two parameterized suites share the work: one checks where records lie and which flags they
 * carry, the other which value the opening record read. The test of unterminated tags calls the
 * parser directly instead of through the shared helper, because it needs control over where the
 * buffer ends.
 */
#include "Runtime/Text/RichTextMarkup.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
// The cast works because both types are 16-bit code units, and the length is passed separately. A
// std::u16string keeps a terminator behind its text, so a read one unit too far would go unnoticed
// through this helper.
TextFormatChanges ParseMarkup(const std::u16string& text)
{
    TextFormatChanges changes;
    ParseTextFormatChanges(reinterpret_cast<const uint16_t*>(text.data()), static_cast<int32_t>(text.size()), changes);
    return changes;
}

// Position and length count UTF-16 units of the source text with the markup included, so they can
// be checked by counting characters in the literal.
struct ExpectedRecord
{
    int32_t position;
    int32_t length;
    // One bit per kind of tag: 0x1 bold, 0x2 italic, 0x4 colour, 0x8 size, 0x10 material, 0x20
    // quad. 0x8000 marks the closing record.
    uint16_t flags;
};

struct MarkupCase
{
    // Becomes the last part of the test's name, so it must be unique in its suite and hold only
    // letters, digits and underscores.
    const char* name;
    std::u16string text;
    std::vector<ExpectedRecord> records;
};

class RichTextMarkupRecords : public testing::TestWithParam<MarkupCase>
{
};

TEST_P(RichTextMarkupRecords, ParsesPositionsLengthsAndFlags)
{
    const MarkupCase& c = GetParam();
    const TextFormatChanges changes = ParseMarkup(c.text);
    // Has to be an assertion that stops the test: the loop below indexes both lists with the same
    // i.
    ASSERT_EQ(changes.size(), c.records.size());
    for (size_t i = 0; i < changes.size(); ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(changes[i].position, c.records[i].position);
        EXPECT_EQ(changes[i].length, c.records[i].length);
        EXPECT_EQ(changes[i].flags, c.records[i].flags);
    }
}

// In BoldPair, "<b>" covers units 0 to 2, giving {0, 3}, and "</b>" starts after the four letters
// at 7, giving {7, 4}. A quad has no closing tag, so its second record has length 0 and sits at
// the same position as the first. An empty list stands both for text without tags and for markup
// that was rejected as a whole.
INSTANTIATE_TEST_SUITE_P(
    Text, RichTextMarkupRecords,
    testing::Values(MarkupCase{"BoldPair", u"<b>bold</b> plain", {{0, 3, 0x1}, {7, 4, 0x8001}}},
                    MarkupCase{"NamesWithoutRegardToCase",
                               u"<B>x</b><I>y</I>",
                               {{0, 3, 0x1}, {4, 4, 0x8001}, {8, 3, 0x2}, {12, 4, 0x8002}}},
                    MarkupCase{"NestedTags",
                               u"<color=red><size=20>a</size></color>",
                               {{0, 11, 0x4}, {11, 9, 0x8}, {21, 7, 0x8008}, {28, 8, 0x8004}}},
                    MarkupCase{"MaterialTag", u"<material=2>m</material>", {{0, 12, 0x10}, {13, 11, 0x8010}}},
                    MarkupCase{"QuadClosesItself", u"a<quad size=4>b", {{1, 13, 0x28}, {1, 0, 0x8028}}},
                    MarkupCase{"PlainText", u"no tags at all", {}},
                    MarkupCase{"LessThanBeforeBlankIsText", u"a < b", {}},
                    MarkupCase{"LessThanAtTheEndIsText", u"abc<", {}}, MarkupCase{"UnknownNameIsText", u"<bold>x", {}},
                    MarkupCase{"ClosingTagTakesNoValue", u"<b>x</b=1>", {}}, MarkupCase{"EmptyText", u"", {}},
                    // Any fault in the nesting drops every record, the well-formed ones too.
                    MarkupCase{"MismatchedClosing", u"<b>x</i>", {}}, MarkupCase{"NeverClosed", u"<b>x", {}},
                    MarkupCase{"ClosingWithoutOpening", u"x</b>", {}},
                    MarkupCase{"CrossedPairs", u"<b><i>x</b></i>", {}},
                    MarkupCase{"AttributeNameAsTag", u"<b>x</b><y>", {}},
                    MarkupCase{"ClosingAttributeNameAsTag", u"<i>x</i></width>", {}}),
    [](const testing::TestParamInfo<MarkupCase>& info) { return std::string(info.param.name); });

// Expected content of the opening record. A field the tag doesn't set is still compared, and is
// expected to hold its default: white, size 0, material 0.
struct ValueCase
{
    const char* name;
    std::u16string text;
    uint16_t flags;
    ColorRGBA32 color;
    int32_t size;
    int32_t material;
};

class RichTextMarkupValues : public testing::TestWithParam<ValueCase>
{
};

TEST_P(RichTextMarkupValues, ReadsTheTagValue)
{
    const ValueCase& c = GetParam();
    const TextFormatChanges changes = ParseMarkup(c.text);
    // One opening and one closing record. Only the opening one is checked for its value.
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(changes[0].flags, c.flags);
    EXPECT_EQ(changes[0].color.rgba, c.color.rgba);
    EXPECT_EQ(changes[0].size, c.size);
    EXPECT_EQ(changes[0].material, c.material);
}

// Doubles as the colour of a record whose tag names no colour or one that can't be parsed.
const ColorRGBA32 kWhite(255, 255, 255, 255);
const ColorRGBA32 kRed(255, 0, 0, 255);

// Bad values don't reject the tag; they fall back to a default or to what could be read. "12px"
// reads 12, "big" reads 0, and a number beyond int32 stops at 2147483647. Quotes are removed only
// as a matching pair with something between them: '7' reads 7, while '' and '7" keep their quotes
// and so read 0.
INSTANTIATE_TEST_SUITE_P(
    Text, RichTextMarkupValues,
    testing::Values(ValueCase{"NamedColour", u"<color=red>a</color>", 0x4, kRed, 0, 0},
                    ValueCase{"NamedColourAnyCase", u"<COLOR=ReD>a</color>", 0x4, kRed, 0, 0},
                    ValueCase{"ShortHex", u"<color=#F00>a</color>", 0x4, kRed, 0, 0},
                    ValueCase{"LongHexWithAlpha", u"<color=#11223344>a</color>", 0x4,
                              ColorRGBA32(0x11, 0x22, 0x33, 0x44), 0, 0},
                    ValueCase{"QuotedColour", u"<color=\"#00ff00\">a</color>", 0x4, ColorRGBA32(0, 255, 0, 255), 0, 0},
                    ValueCase{"InvalidColourIsWhite", u"<color=nonsense>a</color>", 0x4, kWhite, 0, 0},
                    ValueCase{"ColourWithoutValueIsWhite", u"<color>a</color>", 0x4, kWhite, 0, 0},
                    ValueCase{"NonAsciiNeverFoldsIntoAName", u"<color=\u0172ed>a</color>", 0x4, kWhite, 0, 0},
                    ValueCase{"Size", u"<size=30>a</size>", 0x8, kWhite, 30, 0},
                    ValueCase{"SizeLeadingDigitsOnly", u"<size=12px>a</size>", 0x8, kWhite, 12, 0},
                    ValueCase{"SizeWithoutDigitsIsZero", u"<size=big>a</size>", 0x8, kWhite, 0, 0},
                    ValueCase{"SizeOutOfRangeIsClamped", u"<size=99999999999999>a</size>", 0x8, kWhite, 2147483647, 0},
                    ValueCase{"QuotedSizeLosesItsQuotes", u"<size='7'>a</size>", 0x8, kWhite, 7, 0},
                    ValueCase{"TwoQuotesStayAndReadZero", u"<size=''>a</size>", 0x8, kWhite, 0, 0},
                    ValueCase{"MismatchedQuotesStay", u"<size='7\">a</size>", 0x8, kWhite, 0, 0},
                    ValueCase{"Material", u"<material=3>a</material>", 0x10, kWhite, 0, 3}),
    [](const testing::TestParamInfo<ValueCase>& info) { return std::string(info.param.name); });

// The quad starts after the 'x' at 1 and its tag is 54 units long up to and including '>'. The
// size and material attributes add their own flag bits next to 0x20, while the rectangle's four
// numbers add none.
TEST(RichTextMarkup, QuadReadsItsAttributes)
{
    const TextFormatChanges changes = ParseMarkup(u"x<QUAD material=1 size=20 x=0.5 y=0 width=0.5 height=1>y");
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(changes[0].position, 1);
    EXPECT_EQ(changes[0].length, 54);
    EXPECT_EQ(changes[0].flags, 0x20 | 0x8 | 0x10);
    EXPECT_EQ(changes[0].material, 1);
    EXPECT_EQ(changes[0].size, 20);
    EXPECT_EQ(changes[0].quadRect, Rectf(0.5f, 0.0f, 0.5f, 1.0f));
    EXPECT_EQ(changes[1].flags, 0x20 | 0x8 | 0x10 | 0x8000);
    EXPECT_EQ(changes[1].length, 0);
    EXPECT_EQ(changes[1].position, 1);
}

// The colour value has to stop before " width", or "#F00" would not read as red. "wide" is no
// number, so the width stays 1, and "b=1" inside a quad adds no bold bit.
TEST(RichTextMarkup, QuadColourEndsAtABlankAndUnparsedNumbersKeepTheirDefaults)
{
    const TextFormatChanges changes = ParseMarkup(u"<quad color=#F00 width=wide b=1>");
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(changes[0].flags, 0x20 | 0x4);
    EXPECT_EQ(changes[0].color.rgba, kRed.rgba);
    EXPECT_EQ(changes[0].quadRect, Rectf(0.0f, 0.0f, 1.0f, 1.0f));
}

// A tag that never reaches its '>' must still stop at the end of the text it was given: the
// parser reads a copy that ends exactly there, so the address sanitizer sees any read past it.
TEST(RichTextMarkup, UnterminatedTagsStayInsideTheirText)
{
    const std::u16string texts[] = {u"<color=", u"<color=#ff", u"<size='", u"<b", u"</", u"<material=12"};
    for (const std::u16string& text : texts)
    {
        // The vector holds exactly the text's units with no terminator after them, unlike the
        // string it is copied from.
        std::vector<uint16_t> exact(text.begin(), text.end());
        TextFormatChanges changes;
        ParseTextFormatChanges(exact.data(), static_cast<int32_t>(exact.size()), changes);
        // An opening tag left open never validates.
        EXPECT_TRUE(changes.empty()) << std::string(text.begin(), text.end());
    }
    // A quad closes itself, so it validates without its '>' and its record ends at the text's end.
    const std::u16string quads[] = {u"<quad x=1 width", u"<quad ", u"<quad width=\"", u"ab<quad size=3"};
    for (const std::u16string& text : quads)
    {
        std::vector<uint16_t> exact(text.begin(), text.end());
        TextFormatChanges changes;
        ParseTextFormatChanges(exact.data(), static_cast<int32_t>(exact.size()), changes);
        ASSERT_EQ(changes.size(), 2u) << std::string(text.begin(), text.end());
        // For "ab<quad size=3" the record starts at 2 and is 12 long, which gives the 14 units of
        // the text.
        EXPECT_EQ(changes[0].position + changes[0].length, static_cast<int32_t>(text.size()));
    }
}

// Records 0 to 4 open bold, colour, size, material and italic; 5 to 9 close them in reverse. Each
// close must bring back the value from before its own opening.
TEST(RichTextMarkup, FormatStackAppliesAndPops)
{
    TextFormatStack stack(ColorRGBA32(1, 2, 3, 4), 16, 0);
    const TextFormatChanges changes =
        ParseMarkup(u"<b><color=red><size=30><material=2><i>x</i></material></size></color></b>");
    ASSERT_EQ(changes.size(), 10u);
    for (size_t i = 0; i < 5; ++i)
        stack.Apply(changes[i]);
    // Bold is 1 and italic 2, so both together give 3.
    EXPECT_EQ(stack.Top().style, 3);
    EXPECT_EQ(stack.Top().color.rgba, kRed.rgba);
    EXPECT_EQ(stack.Top().size, 30);
    EXPECT_EQ(stack.Top().material, 2);

    stack.Apply(changes[5]); // </i>
    EXPECT_EQ(stack.Top().style, 1);
    stack.Apply(changes[6]); // </material>
    // Back to the material the stack was built with, while the size is still the tag's 30 until
    // the next record is applied.
    EXPECT_EQ(stack.Top().material, 0);
    stack.Apply(changes[7]); // </size>
    EXPECT_EQ(stack.Top().size, 16);
    stack.Apply(changes[8]); // </color>
    stack.Apply(changes[9]); // </b>
    EXPECT_EQ(stack.Top().style, 0);
    EXPECT_EQ(stack.Top().color.rgba, ColorRGBA32(1, 2, 3, 4).rgba);
    EXPECT_EQ(stack.GetDepth(), 1u);

    // The run's own format stays at the bottom whatever is popped.
    stack.Apply(changes[9]);
    EXPECT_EQ(stack.GetDepth(), 1u);
    EXPECT_EQ(stack.Top().size, 16);
}
} // namespace
