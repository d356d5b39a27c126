/*
 * Drives a dynamic font made from DejaVu Sans through its glyph atlas and checks both ends: the
 * records and metrics the font keeps, and the uploads that reach a mirroring graphics device.
 * Request turns a literal into 16-bit units for RequestCharacters, and the device's upload list
 * and texel mirror then show what was drawn. The release hook takes a plain function pointer, so
 * its counter is a file static; SetUp zeroes it before installing the hook and TearDown takes the
 * hook out again.
 */
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/Text/RichTextMarkup.h"
#include "Runtime/Text/Testing/FontTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace TextRendering;
using namespace fonttest;

namespace
{
// One byte becomes one unit with no UTF-8 decoding, so pass ASCII; characters beyond it need an
// explicit uint16_t array.
std::vector<uint16_t> Utf16(const char* text)
{
    std::vector<uint16_t> units;
    // The cast through uint8_t stops sign extension where char is signed: byte 0xE9 becomes 0x00E9
    // and not 0xFFE9.
    for (const char* c = text; *c != 0; ++c)
        units.push_back(static_cast<uint8_t>(*c));
    return units;
}

int s_ReleaseCount = 0;
void CountRelease()
{
    ++s_ReleaseCount;
}

class FontAtlasTest : public testing::Test
{
protected:
    void SetUp() override
    {
        s_ReleaseCount = 0;
        SetReleaseAllTextMeshesFunction(&CountRelease);
    }
    void TearDown() override { SetReleaseAllTextMeshesFunction(nullptr); }

    bool Request(FontImpl& impl, const char* text, int32_t size = 0, int32_t style = 0, float scale = 1.0f)
    {
        const std::vector<uint16_t> units = Utf16(text);
        return impl.RequestCharacters(units.data(), int32_t(units.size()), size, style, nullptr, scale);
    }

    FontTestScope m_Scope;
};

TEST_F(FontAtlasTest, TheFirstResetMakesAClearedAtlasWithCellsForTheFontSize)
{
    TestFont made = MakeDynamicFont(DejaVuSans(), 16);
    FontImpl& impl = made.Impl();
    EXPECT_EQ(256, impl.GetAtlasWidth());
    EXPECT_EQ(256, impl.GetAtlasHeight());
    EXPECT_EQ(128, impl.GetCellSize());
    EXPECT_EQ(256, made.texture->GetDataWidth());
    EXPECT_EQ(kTexFormatAlpha8, made.texture->GetTextureFormat());
    ASSERT_FALSE(m_Scope.device.subUploads.empty());
    // The clear is the last upload of the font's creation: 256 by 256 texels at one byte each,
    // 65536 bytes.
    const AtlasMirrorDevice::SubUpload& clear = m_Scope.device.subUploads.back();
    EXPECT_EQ(0, clear.x);
    EXPECT_EQ(256, clear.width);
    EXPECT_EQ(256 * 256, clear.bytes);
    EXPECT_EQ(61, clear.format);
    for (uint8_t texel : m_Scope.device.MirrorOf(*made.texture).texels)
        ASSERT_EQ(0, texel);
}

TEST_F(FontAtlasTest, RequestedGlyphsArePackedOnceWithTheirPaddingAndAdvances)
{
    TestFont made = MakeDynamicFont(DejaVuSans(), 16);
    FontImpl& impl = made.Impl();
    // Drops the clear made at creation, so that entry 0 below is the "H" and the count is of
    // glyphs alone.
    m_Scope.device.subUploads.clear();
    ASSERT_TRUE(Request(impl, "Hello"));
    // H, e, l, o: the repeated l is made once.
    EXPECT_EQ(4u, impl.GetCharacterRects().size());
    EXPECT_EQ(4u, m_Scope.device.subUploads.size());
    int32_t errors = 0;
    // Size 0 stands for the font's own size, so 0 and 16 find the same glyph while 17 finds none.
    EXPECT_TRUE(impl.IsCharacterCached('l', 0, 0, errors, 1.0f));
    EXPECT_TRUE(impl.IsCharacterCached('l', 16, 0, errors, 1.0f));
    EXPECT_FALSE(impl.IsCharacterCached('l', 17, 0, errors, 1.0f));
    EXPECT_EQ(0, errors);

    // The "H" advance of DejaVu Sans at 16 pixels: 1540 units of 2048, rounded.
    EXPECT_FLOAT_EQ(std::floor(1540.0f * 16.0f / 2048.0f + 0.5f), impl.GetCharacterAdvance('H', 0, 0, errors, 1.0f));
    // Tracking multiplies the rounded advance: 1540 * 16 / 2048 is 12.03, which rounds to 12, and
    // a tracking of 2 makes it 24.
    impl.SetTracking(2.0f);
    EXPECT_FLOAT_EQ(2.0f * std::floor(1540.0f * 16.0f / 2048.0f + 0.5f),
                    impl.GetCharacterAdvance('H', 0, 0, errors, 1.0f));

    Rectf uv, vert;
    // Starts as true so that the check below proves the call wrote it.
    bool flipped = true;
    impl.GetCharacterInfo('H', 0, 0, uv, vert, flipped, errors, 1.0f);
    EXPECT_FALSE(flipped);
    // One pixel of padding on every side of the quad and the texture rectangle.
    const AtlasMirrorDevice::SubUpload& h = m_Scope.device.subUploads[0];
    EXPECT_FLOAT_EQ(float(h.width + 2), vert.width);
    EXPECT_FLOAT_EQ(-float(h.height + 2), vert.height);
    EXPECT_FLOAT_EQ(float(h.x - 1) / 256.0f, uv.x);
    // The rectangle starts at the far row and its negative height leads back: a 12-row upload at y
    // = 1 gives 14/256 with height -14/256, ending at 0.
    EXPECT_FLOAT_EQ(float(h.y - 1 + h.height + 2) / 256.0f, uv.y);
    EXPECT_FLOAT_EQ(-float(h.height + 2) / 256.0f, uv.height);
    // The glyph's texels are in the atlas.
    const AtlasMirrorDevice::Mirror& mirror = m_Scope.device.MirrorOf(*made.texture);
    int inked = 0;
    for (int y = h.y; y < h.y + h.height; ++y)
        for (int x = h.x; x < h.x + h.width; ++x)
            inked += mirror.texels[size_t(y) * 256 + size_t(x)] > 128 ? 1 : 0;
    EXPECT_GT(inked, h.width * 2);

    // Asked again: nothing new.
    ASSERT_TRUE(Request(impl, "Hello"));
    EXPECT_EQ(4u, m_Scope.device.subUploads.size());
    EXPECT_EQ(0, s_ReleaseCount);
}

TEST_F(FontAtlasTest, ControlCharactersAreNeverRenderedAndMissingOnesBecomeEmptyGlyphs)
{
    TestFont made = MakeDynamicFont(DejaVuSans(), 16);
    FontImpl& impl = made.Impl();
    // 31 is the last code below the space, and 0x4E00 is an ideograph DejaVu Sans lacks.
    const uint16_t text[] = {'\t', '\n', 31, 0x4E00};
    ASSERT_TRUE(impl.RequestCharacters(text, 4, 0, 0, nullptr, 1.0f));
    ASSERT_EQ(1u, impl.GetCharacterRects().size());
    const CharacterInfo& missing = impl.GetCharacterRects()[0];
    EXPECT_EQ(0x4E00u, missing.index);
    EXPECT_FLOAT_EQ(0.0f, missing.advance);
    // An empty quad still gets its pixel of padding on each side: x is 0 - 1, y is 0 + 1, and the
    // extents are 2 and -2.
    EXPECT_EQ(Rectf(-1.0f, 1.0f, 2.0f, -2.0f), missing.vert);
    EXPECT_FALSE(impl.HasCharacter(31));
    EXPECT_TRUE(impl.HasCharacter(32));
    EXPECT_TRUE(impl.HasCharacter(0x4E00));
}
} // namespace
