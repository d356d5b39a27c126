/*
 * Runs the text layout on a glyph source with fixed metrics, so that every expected coordinate can
 * be worked out by hand. The first group of tests builds a TextMeshGenerator through RunLayout and
 * reads its cursors, lines, indices and vertices, with y growing downwards. The second group goes
 * through TextGeneratorData::Populate, which adds the anchor and pivot offset, the search for a
 * best size and the turn to y up. At size 10 the tests count on an advance of 6 for a letter and 5
 * for a blank, and on ascent 8, descent 2 and leading 2.
 */
#include "Runtime/Text/TextMeshGenerator.h"

#include "Runtime/Core/Containers/String.h"
#include "Runtime/Core/Testing/ErrorLogCounter.h"
#include "Runtime/Text/Tests/FixedGlyphSource.h"
#include "Runtime/Text/TextGeneratorData.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace
{
// One layout run of a text with the fixed font: first line's baseline at y 8 (its ascent).
struct LayoutRun
{
    // The settings point into this copy. The run lives on the heap and is handed around by
    // pointer, because moving a short string would move its characters to another address.
    std::u16string text;
    std::vector<UIVertex> vertices;
    // Declared after the text and the vertices it was given pointers to, so it is destroyed before
    // them.
    std::unique_ptr<TextMeshGenerator> generator;
    bool fitted = false;
    int32_t errorBits = 0;

    Vector2f Cursor(int i) const { return generator->GetCursorPositions()[i]; }
    // Corners run from top left (0) through bottom right (2) to bottom left (3). Markup and
    // control characters own four vertices too, so the index is the character's position in the
    // source text.
    const UIVertex& Vertex(int character, int corner) const { return vertices[character * 4 + corner]; }
};

// Lays the text out with default settings plus whatever adjust changes, and keeps everything the
// generator points to alive in the result.
std::unique_ptr<LayoutRun> RunLayout(FixedGlyphSource& font, const std::u16string& text,
                                     const std::function<void(TextMeshGeneratorSettings&)>& adjust = {})
{
    auto run = std::make_unique<LayoutRun>();
    run->text = text;
    // Four vertices per character and four more for the end of the last line: "ab" needs 12, and
    // empty text still needs 4.
    run->vertices.resize(text.size() * 4 + 4);
    TextMeshGeneratorSettings settings;
    settings.font = &font;
    settings.text = reinterpret_cast<const uint16_t*>(run->text.data());
    settings.textLength = static_cast<int32_t>(run->text.size());
    settings.pixelSnap = true;
    // Has to happen before the generator is built from these settings.
    if (adjust)
        adjust(settings);
    run->generator = std::make_unique<TextMeshGenerator>(settings, run->vertices.data(), run->vertices.size());
    run->generator->Prepare();
    // The result tells whether the text fitted its limits. A run that did not fit still leaves
    // lines and vertices to look at.
    run->fitted = run->generator->Generate(run->errorBits);
    return run;
}

TEST(TextMeshGenerator, PlacesOneQuadPerCharacterOnTheFirstBaseline)
{
    FixedGlyphSource font;
    const auto run = RunLayout(font, u"ab");
    EXPECT_TRUE(run->fitted);
    EXPECT_EQ(run->generator->GetWrittenVertexCount(), 12u);
    // 'a': quad x 0..5, from 7 above the baseline (8) to 2 below it.
    EXPECT_EQ(run->Vertex(0, 0).position, Vector3f(0.0f, 1.0f, 0.0f));
    EXPECT_EQ(run->Vertex(0, 2).position, Vector3f(5.0f, 10.0f, 0.0f));
    EXPECT_EQ(run->Vertex(1, 0).position, Vector3f(6.0f, 1.0f, 0.0f));
    // uv0 corners: top left takes v + height.
    EXPECT_EQ(run->Vertex(0, 0).uv0, Vector2f(0.25f, 0.25f));
    EXPECT_EQ(run->Vertex(0, 2).uv0, Vector2f(0.375f, 0.5f));
    // A cursor's y is the top of its line, not the baseline, hence 0 here while the baseline is at
    // 8.
    EXPECT_EQ(run->Cursor(1), Vector2f(6.0f, 0.0f));
    EXPECT_EQ(run->Cursor(2), Vector2f(12.0f, 0.0f)); // the final line end
    const dynamic_array<uint16_t>& indices = run->generator->GetIndices(0);
    // Six indices per quad for two letters; the line end has vertices but no indices. The second
    // quad repeats the first one's pattern four vertices on, so its first index is 5 instead of 1.
    ASSERT_EQ(indices.size(), 12u);
    EXPECT_EQ(indices[0], 1);
    EXPECT_EQ(indices[6], 5);
    // Two advances of 6 make the width, and ascent 8 plus descent 2 the height; the leading isn't
    // counted.
    EXPECT_EQ(run->generator->GetTextExtents(), Rectf(0.0f, 0.0f, 12.0f, 10.0f));
}

TEST(TextMeshGenerator, EmptyTextIsOneEmptyLine)
{
    FixedGlyphSource font;
    const auto run = RunLayout(font, u"");
    EXPECT_TRUE(run->fitted);
    EXPECT_EQ(run->generator->GetWrittenVertexCount(), 4u);
    ASSERT_EQ(run->generator->GetLines().size(), 1u);
    EXPECT_EQ(run->generator->GetLines()[0].startCharIdx, 0);
    // Ascent 8, descent 2 and leading 2, taken from the font although there is no character.
    EXPECT_EQ(run->generator->GetLines()[0].height, 12);
    EXPECT_EQ(run->generator->GetLines()[0].leading, 2.0f);
}

TEST(TextMeshGenerator, WrapsTheSecondWordToXZeroAndAlignsWithoutTheTrailingBlank)
{
    FixedGlyphSource font;
    // "a b" is 17 wide; the first word is 6.
    const auto run = RunLayout(font, u"a b",
                               [](TextMeshGeneratorSettings& s)
                               {
                                   s.widthLimit = 10.0f;
                                   s.alignment = 2;
                               });
    EXPECT_TRUE(run->fitted);
    const dynamic_array<UILineInfo>& lines = run->generator->GetLines();
    // The blank still belongs to the first line, so the second starts at character 2, the 'b'.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1].startCharIdx, 2);
    // Right alignment puts the end of 'a' (not of the blank after it) on x 0.
    EXPECT_EQ(run->Cursor(0).x, -6.0f);
    EXPECT_EQ(run->Cursor(2), Vector2f(-6.0f, 12.0f));
    EXPECT_EQ(run->Vertex(2, 0).position.y, 13.0f); // 7 above the second baseline, 20
}

// Two letters take 12 of the 13 units and a third would reach 18, so the word is cut before 'c'.
// Cutting inside a word counts as not fitting, even though no height limit is set and both lines
// are kept.
TEST(TextMeshGenerator, BreaksAWordWiderThanTheLimitAndDoesNotFit)
{
    FixedGlyphSource font;
    const auto run = RunLayout(font, u"abcd", [](TextMeshGeneratorSettings& s) { s.widthLimit = 13.0f; });
    EXPECT_FALSE(run->fitted);
    const dynamic_array<UILineInfo>& lines = run->generator->GetLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1].startCharIdx, 2);
    EXPECT_EQ(run->Cursor(2), Vector2f(0.0f, 12.0f));
    EXPECT_EQ(run->Cursor(3), Vector2f(6.0f, 12.0f));
}

// Alignment is 0 for left, 1 for centre and 2 for right. firstX is where the longer first line
// starts, and extentsX is the left edge of the whole block.
struct AlignmentCase
{
    int32_t alignment;
    float firstX;
    float extentsX;
};

class TextMeshGeneratorAlignment : public testing::TestWithParam<AlignmentCase>
{
};

TEST_P(TextMeshGeneratorAlignment, CentresOrEndsEachLineOnXZero)
{
    FixedGlyphSource font;
    const AlignmentCase& c = GetParam();
    // The lines are 24 and 12 wide, and the newline is character 4, so cursor 5 is the start of
    // the second line. Centred, they start at -12 and -6; right aligned, at -24 and -12.
    const auto run = RunLayout(font, u"abcd\nab", [&](TextMeshGeneratorSettings& s) { s.alignment = c.alignment; });
    EXPECT_EQ(run->Cursor(0).x, c.firstX);
    EXPECT_EQ(run->Cursor(5).x, c.firstX / 2.0f); // the second line is half as long
    EXPECT_EQ(run->generator->GetTextExtents().x, c.extentsX);
    EXPECT_EQ(run->generator->GetTextExtents().width, 24.0f);
}

INSTANTIATE_TEST_SUITE_P(Text, TextMeshGeneratorAlignment,
                         testing::Values(AlignmentCase{0, 0.0f, 0.0f}, AlignmentCase{1, -12.0f, -12.0f},
                                         AlignmentCase{2, -24.0f, -24.0f}));

// secondTop is the second baseline less the ascent: factor 2 puts the baseline at 8 + 24 = 32 and
// the top at 24.
struct SpacingCase
{
    float factor;
    float secondTop;
};

class TextMeshGeneratorLineSpacing : public testing::TestWithParam<SpacingCase>
{
};

TEST_P(TextMeshGeneratorLineSpacing, StacksLinesByLeadingAscentAndDescent)
{
    FixedGlyphSource font;
    const SpacingCase& c = GetParam();
    const auto run = RunLayout(font, u"a\nb", [&](TextMeshGeneratorSettings& s) { s.lineSpacing = c.factor; });
    // Baselines: 8, then 8 + factor * (leading 2 + ascent 8 + descent 2).
    EXPECT_EQ(run->Cursor(2).y, c.secondTop);
    EXPECT_EQ(run->generator->GetLines()[1].topY, c.secondTop);
    // The second line adds its ascent and descent, 10 in all, which the factor does not scale.
    EXPECT_EQ(run->generator->GetTextExtents().height, c.secondTop + 10.0f);
}

INSTANTIATE_TEST_SUITE_P(Text, TextMeshGeneratorLineSpacing,
                         testing::Values(SpacingCase{1.0f, 12.0f}, SpacingCase{2.0f, 24.0f}, SpacingCase{0.5f, 6.0f}));

TEST(TextMeshGenerator, TabsStopAtMultiplesOfTheTabWidth)
{
    FixedGlyphSource font; // four blanks of 5: stops every 20
    const auto first = RunLayout(font, u"\tx");
    EXPECT_EQ(first->Cursor(1).x, 20.0f);
    EXPECT_EQ(first->generator->GetCharacterWidths()[0], 20.0f);
    const auto second = RunLayout(font, u"\t\tx");
    EXPECT_EQ(second->Cursor(2).x, 40.0f);
    const auto partway = RunLayout(font, u"aaa\tx"); // from 18 to the stop at 20
    EXPECT_EQ(partway->Cursor(4).x, 20.0f);
    // A tab is as wide as the distance left to the next stop, not a full tab width.
    EXPECT_EQ(partway->generator->GetCharacterWidths()[3], 2.0f);
}

// The pair A and V moves the V's quad 2 to the left, from 6 to 4, while its cursor stays at 6.
// With a blank between them the quad would stand at 6 + 5 = 11 and is drawn at 9, so the pair is
// still recognised. A and B have no such adjustment.
TEST(TextMeshGenerator, KerningAppliesAcrossBlanks)
{
    FixedGlyphSource font;
    EXPECT_EQ(RunLayout(font, u"AV")->Cursor(1).x, 6.0f);
    EXPECT_EQ(RunLayout(font, u"AV")->Vertex(1, 0).position.x, 4.0f);
    EXPECT_EQ(RunLayout(font, u"A V")->Vertex(2, 0).position.x, 9.0f);
    EXPECT_EQ(RunLayout(font, u"AB")->Vertex(1, 0).position.x, 6.0f);
}

TEST(TextMeshGenerator, HeightLimitDropsTheLineThatCrossesIt)
{
    FixedGlyphSource font;
    // Line bottoms at 10, 22 and 34.
    const auto run = RunLayout(font, u"a\nb\nc", [](TextMeshGeneratorSettings& s) { s.heightLimit = 25.0f; });
    EXPECT_FALSE(run->fitted);
    EXPECT_EQ(run->generator->GetLines().size(), 2u);
    // The four characters of the two kept lines, newlines included, give 4 cursors and 16
    // vertices. Only 'a' and 'b' have indices, six each.
    EXPECT_EQ(run->generator->GetCursorPositions().size(), 4u);
    EXPECT_EQ(run->generator->GetWrittenVertexCount(), 16u);
    EXPECT_EQ(run->generator->GetIndices(0).size(), 12u); // 'c' draws nothing

    const auto kept = RunLayout(font, u"a\nb\nc",
                                [](TextMeshGeneratorSettings& s)
                                {
                                    s.heightLimit = 25.0f;
                                    s.generateOutOfBounds = true;
                                });
    // Keeping the lines past the limit doesn't change the verdict. All five characters and the
    // final line end now have their vertices, 6 * 4 = 24.
    EXPECT_FALSE(kept->fitted);
    EXPECT_EQ(kept->generator->GetLines().size(), 3u);
    EXPECT_EQ(kept->generator->GetWrittenVertexCount(), 24u);
}

// Indices are 16 bits wide, and 16383 positions with four corners each make 65532 vertices, which
// such an index can still reach. The second run must report again, so the count goes up by exactly
// one for each run.
TEST(TextMeshGenerator, TooLongTextIsCutWithOneMessagePerRun)
{
    FixedGlyphSource font;
    const std::u16string text(20000, u'x');
    ErrorLogCounter errors;
    const auto run = RunLayout(font, text);
    EXPECT_EQ(errors.Count(), 1);
    EXPECT_EQ(errors.Last(), "String too long for TextMeshGenerator. Cutting off characters.");
    EXPECT_EQ(run->generator->GetCursorPositions().size(), 16383u);
    EXPECT_EQ(run->generator->GetWrittenVertexCount(), 16383u * 4);
    RunLayout(font, text);
    EXPECT_EQ(errors.Count(), 2);
}

TEST(TextMeshGenerator, MarkupCharactersAreEmptyAndTagsStyleTheirSpan)
{
    FixedGlyphSource font;
    const auto run = RunLayout(font, u"<b>x</b><color=#ff0000>y</color>",
                               [](TextMeshGeneratorSettings& s)
                               {
                                   s.richText = true;
                                   s.color = ColorRGBA32(0, 0, 255, 255);
                               });
    // Tag characters keep their place in every array but have no width, so indices into the source
    // text stay valid.
    EXPECT_EQ(run->generator->GetCharacterWidths()[0], 0.0f);
    EXPECT_EQ(run->Cursor(3).x, 0.0f); // 'x' starts where the tag was
    EXPECT_EQ(run->Cursor(4).x, 6.0f);
    EXPECT_EQ(run->Vertex(3, 0).color.rgba, ColorRGBA32(0, 0, 255, 255).rgba);
    // Character 23 is the 'y': the first eight units hold the bold span and the colour tag takes
    // 15 more.
    EXPECT_EQ(run->Vertex(23, 0).color.rgba, ColorRGBA32(255, 0, 0, 255).rgba);
    EXPECT_EQ(run->generator->GetIndices(0).size(), 12u); // only x and y draw
    // Both the request and the layout saw the markup; the last lookup was 'y', not bold.
    EXPECT_EQ(font.lastCharacter, 'y');
    EXPECT_EQ(font.lastStyle, 0);

    const auto plain = RunLayout(font, u"<b>x</b>");
    EXPECT_EQ(plain->Cursor(3).x, 18.0f); // without rich text the tag is drawn
}

// Size 20 is twice the font's 10, so 'b' advances 12 and the line's height becomes 24. The 'a'
// keeps its own size but moves down to the shared baseline at 16, which puts its bottom at 18.
TEST(TextMeshGenerator, SizeTagScalesGlyphsAndTheLine)
{
    FixedGlyphSource font;
    const auto run = RunLayout(font, u"a<size=20>b</size>",
                               [](TextMeshGeneratorSettings& s)
                               {
                                   s.richText = true;
                                   s.scaleFactor = 1.0f;
                               });
    EXPECT_EQ(font.lastSize, 20);
    EXPECT_EQ(run->Cursor(11).x, 6.0f + 12.0f); // 'b' advanced 12
    // The line takes its largest size: ascent 16 puts the baseline at 16.
    EXPECT_EQ(run->Vertex(0, 3).position.y, 16.0f + 2.0f);
    EXPECT_EQ(run->generator->GetLines()[0].height, 24);
}

// The quad is drawn at the first character of its tag, index 1. The tag is 34 units long, so 'b'
// is character 35 and starts at 6 + 20 = 26. The top is at -2 because 10 above the baseline is
// more than the font's ascent of 8.
TEST(TextMeshGenerator, InlineQuadTakesTheSizeAndAspectOfItsTag)
{
    FixedGlyphSource font;
    const auto run = RunLayout(font, u"a<quad material=1 width=2 height=1>b",
                               [](TextMeshGeneratorSettings& s) { s.richText = true; });
    EXPECT_EQ(run->generator->GetMaterialCount(), 2);
    // No size: the font's 10 tall, twice that wide, standing on the baseline.
    EXPECT_EQ(run->Vertex(1, 0).position, Vector3f(6.0f, -2.0f, 0.0f));
    EXPECT_EQ(run->Vertex(1, 2).position, Vector3f(26.0f, 8.0f, 0.0f));
    EXPECT_EQ(run->Vertex(1, 0).uv0, Vector2f(0.0f, 1.0f));
    // Each material has an index list of its own; the quad's six indices go to list 1 and the
    // letters stay in list 0.
    EXPECT_EQ(run->generator->GetIndices(1).size(), 6u);
    EXPECT_EQ(run->Cursor(35).x, 26.0f); // 'b' follows the quad
}

TEST(TextMeshGenerator, MaterialIndexOutsideEightIsRefusedWithAWarning)
{
    FixedGlyphSource font;
    for (const std::u16string text : {u"<material=9>x</material>", u"<material=-3>x</material>"})
    {
        const auto run = RunLayout(font, text, [](TextMeshGeneratorSettings& s) { s.richText = true; });
        // The text under a refused index is still drawn, with material 0.
        EXPECT_EQ(run->generator->GetMaterialCount(), 1);
        EXPECT_EQ(run->generator->GetIndices(0).size(), 6u);
    }
}

// Anchors 0 to 8 go row by row from top left to bottom right, and 9 is treated as 0. For anchor 4,
// y starts at the rectangle's top, -30, and adds half the spare height, (60 - 20) / 2, giving -10.
// The block's width plays no part in x, since its lines are already aligned around x 0. The last
// case shows that the final argument decides on rounding: with false, half of 3 stays 1.5.
TEST(TextMeshGenerator, AlignmentOffsetPlacesTheBlockByAnchorAndPivot)
{
    const Rectf extents(0.0f, 0.0f, 40.0f, 20.0f);
    const Vector2f rect(100.0f, 60.0f);
    const Vector2f centre(0.5f, 0.5f);
    EXPECT_EQ(GetTextAlignmentOffset(rect, extents, 0, centre, true), Vector3f(-50.0f, -30.0f, 0.0f));
    EXPECT_EQ(GetTextAlignmentOffset(rect, extents, 4, centre, true), Vector3f(0.0f, -10.0f, 0.0f));
    EXPECT_EQ(GetTextAlignmentOffset(rect, extents, 8, centre, true), Vector3f(50.0f, 10.0f, 0.0f));
    EXPECT_EQ(GetTextAlignmentOffset(rect, extents, 8, Vector2f(1.0f, 0.0f), true), Vector3f(0.0f, -20.0f, 0.0f));
    EXPECT_EQ(GetTextAlignmentOffset(rect, extents, 9, centre, true), Vector3f(-50.0f, -30.0f, 0.0f));
    EXPECT_EQ(GetTextAlignmentOffset(Vector2f(3.0f, 3.0f), extents, 1, Vector2f(0.0f, 1.0f), false).x, 1.5f);
}

struct PopulateRun
{
    TextGeneratorData data;
    // Starts at -1 so that an expected 0 proves Populate wrote it.
    int32_t errorBits = -1;
};

// Size 0 leaves the choice to the font, whose own size is 10. The default anchor and pivot are
// both top left, which puts the start of the text at the origin.
std::unique_ptr<PopulateRun> Populate(FixedGlyphSource* font, const char* text, Vector2f extents, bool bestFit,
                                      int32_t minSize, int32_t maxSize, int32_t size = 0, int32_t anchor = 0,
                                      Vector2f pivot = Vector2f(0.0f, 1.0f))
{
    auto run = std::make_unique<PopulateRun>();
    run->data.Populate(core::string(text), font, ColorRGBA32(255, 255, 255, 255), size, 0, false, bestFit, 1.0f, 1.0f,
                       minSize, maxSize, 0, 0, false, anchor, extents, pivot, false, false, false, run->errorBits);
    return run;
}

TEST(TextGeneratorData, HandsCharactersLinesAndVerticesOutYUp)
{
    FixedGlyphSource font;
    const auto run = Populate(&font, "ab\ncd", Vector2f(100.0f, 100.0f), false, 0, 0);
    const TextGeneratorData& data = run->data;
    ASSERT_TRUE(data.populated);
    EXPECT_EQ(run->errorBits, 0);
    EXPECT_EQ(data.fontSizeUsed, 10);
    // Five characters, the newline among them, and the final line end, four vertices each.
    EXPECT_EQ(data.vertexCount, 24);
    EXPECT_EQ(data.vertices.size(), 24u);
    ASSERT_EQ(data.characters.size(), 6u);
    ASSERT_EQ(data.lines.size(), 2u);
    // Anchor top left with the pivot there too: the block's top is at y 0 and goes down.
    EXPECT_EQ(data.characters[0].cursorPos, Vector2f(0.0f, 0.0f));
    EXPECT_EQ(data.characters[3].cursorPos, Vector2f(0.0f, -12.0f));
    EXPECT_EQ(data.characters[1].charWidth, 6.0f);
    EXPECT_EQ(data.lines[1].topY, -12.0f);
    // The generator's 1 below the line's top turns into -1 here.
    EXPECT_EQ(data.vertices[0].position, Vector3f(0.0f, -1.0f, 0.0f));
    EXPECT_EQ(data.vertices[3].position, Vector3f(0.0f, -10.0f, 0.0f));
    EXPECT_EQ(data.vertices[0].normal, Vector3f(0.0f, 0.0f, -1.0f));
}

// At 14 the text is 33.6 wide and fits; at 15 it is 36 and would be cut inside the word. The
// height of 1000 is large enough that only the width decides.
TEST(TextGeneratorData, BestFitFindsTheLargestSizeThatFitsInAboutLog2Runs)
{
    FixedGlyphSource font;
    // "abcd" is 2.4 per pixel of size wide; one line in 34 pixels fits sizes up to 14.
    const auto run = Populate(&font, "abcd", Vector2f(34.0f, 1000.0f), true, 10, 20, 20);
    EXPECT_EQ(run->data.fontSizeUsed, 14);
    // Each run requests the blank, then the text. Sizes 10..20: 20, 15, 12, 13, 14 and the final
    // run at the size found.
    const size_t runs = font.requests.size() / 2;
    EXPECT_EQ(runs, 6u);
    // The layout must end with a run at the chosen size, whatever size the search tried last.
    EXPECT_EQ(font.requests.back().size, 14);
}

TEST(TextGeneratorData, WithoutAFontNothingIsPopulated)
{
    TextGeneratorData data;
    // Starts at 0, so the bit checked below can only come from Populate.
    int32_t errorBits = 0;
    data.Populate(core::string("abc"), nullptr, ColorRGBA32(255, 255, 255, 255), 0, 0, false, false, 1.0f, 1.0f, 0, 0,
                  0, 0, false, 0, Vector2f(10.0f, 10.0f), Vector2f(0.5f, 0.5f), false, false, false, errorBits);
    EXPECT_EQ(errorBits, kTextGeneratorNoFont);
    EXPECT_FALSE(data.populated);
    EXPECT_TRUE(data.vertices.empty());
}

// Bits the font reports reach the caller, but they don't stop the text from being populated,
// unlike a null font.
TEST(TextGeneratorData, PassesTheFontsOverrideBitsOn)
{
    FixedGlyphSource font;
    font.errorBitsToAdd = kTextGeneratorSizeOverrideDropped;
    const auto run = Populate(&font, "a", Vector2f(100.0f, 100.0f), false, 0, 0, 20);
    EXPECT_EQ(run->errorBits, kTextGeneratorSizeOverrideDropped);
    EXPECT_TRUE(run->data.populated);
}
} // namespace
