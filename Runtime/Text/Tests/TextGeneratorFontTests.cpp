#include "Runtime/Core/Containers/String.h"
#include "Runtime/Text/FontGlyphSource.h"
#include "Runtime/Text/Testing/FontTestSupport.h"
#include "Runtime/Text/TextGeneratorData.h"

#include <gtest/gtest.h>

namespace
{
// Layouts with DejaVu Sans through the font's own glyph lookup and atlas.
class TextGeneratorFontTest : public testing::Test
{
protected:
    void SetUp() override { m_Font = fonttest::MakeDynamicFont(fonttest::DejaVuSans(), 16); }
    void TearDown() override { m_Font = fonttest::TestFont(); }

    TextGeneratorData Populate(const char* text, bool richText)
    {
        TextGeneratorData data;
        FontGlyphSource glyphs(m_Font.Impl());
        int32_t errorBits = -1;
        data.Populate(core::string(text), &glyphs, ColorRGBA32(255, 255, 255, 255), 0, 0, richText, false, 1.0f, 1.0f,
                      0, 0, 1, 1, false, 0, Vector2f(200.0f, 50.0f), Vector2f(0.0f, 1.0f), false, false, false,
                      errorBits);
        EXPECT_EQ(errorBits, 0);
        return data;
    }
    static float QuadWidth(const TextGeneratorData& data, int character)
    {
        return data.vertices[character * 4 + 1].position.x - data.vertices[character * 4].position.x;
    }

    fonttest::FontTestScope m_Scope;
    fonttest::TestFont m_Font;
};

TEST_F(TextGeneratorFontTest, GlyphsOfTheAtlasGiveEachCharacterItsQuadAndAdvance)
{
    const TextGeneratorData data = Populate("Hill", false);
    ASSERT_TRUE(data.populated);
    EXPECT_EQ(data.fontSizeUsed, 16);
    ASSERT_EQ(data.vertexCount, 20);
    EXPECT_GT(QuadWidth(data, 0), QuadWidth(data, 1)); // H is wider than i
    EXPECT_GT(data.characters[0].charWidth, data.characters[1].charWidth);
    EXPECT_EQ(data.characters[2].charWidth, data.characters[3].charWidth);
    for (int v = 0; v < 16; ++v)
    {
        const Vector2f uv = data.vertices[v].uv0;
        EXPECT_TRUE(uv.x >= 0.0f && uv.x <= 1.0f && uv.y >= 0.0f && uv.y <= 1.0f) << v;
    }
    // The glyph stands above the baseline: its top (y up) is above its bottom.
    EXPECT_GT(data.vertices[0].position.y, data.vertices[3].position.y);
    // The two l glyphs are one atlas entry.
    EXPECT_EQ(data.vertices[8].uv0, data.vertices[12].uv0);
}

TEST_F(TextGeneratorFontTest, ABoldSpanUsesGlyphsRenderedBold)
{
    const TextGeneratorData data = Populate("<b>W</b>W", true);
    ASSERT_TRUE(data.populated);
    // Characters 3 and 8 are the two W: the bold one has an atlas entry of its own, and is wider.
    EXPECT_NE(data.vertices[3 * 4].uv0, data.vertices[8 * 4].uv0);
    EXPECT_GE(data.characters[3].charWidth, data.characters[8].charWidth);
    EXPECT_GT(QuadWidth(data, 3), QuadWidth(data, 8));
}
} // namespace
