/*
 * Exercises the glyph atlas of dynamic fonts: how it grows when it is full, how glyphs are packed,
 * turned and padded, and when one is refused. Text goes in through RequestCharacters, and the
 * results are read back from the font's glyph list, its atlas size and the uploads recorded by the
 * test device. Two counters watch what a rebuild sends out: one is raised by a script method
 * declared here, the other by the release function that SetUp installs. Loading a font can raise
 * them too, so tests that count a request clear them after making their fonts. Two tests cover
 * bitmap fonts and the mapping from characters to indices.
 */
#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/Scripting/ManagedRuntime.h"
#include "Runtime/Scripting/ModuleClassCaches.h"
#include "Runtime/Text/RichTextMarkup.h"
#include "Runtime/Text/Testing/FontTestSupport.h"

#include <gtest/gtest.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cmath>
#include <functional>
#include <string>
#include <vector>

using namespace TextRendering;
using namespace fonttest;

namespace
{
std::vector<uint16_t> Units(const char* text)
{
    std::vector<uint16_t> units;
    // Each byte becomes one unit. The step through uint8_t avoids sign extension: where char is
    // signed, byte 0xE9 would otherwise turn into 0xFFE9.
    for (const char* c = text; *c != 0; ++c)
        units.push_back(static_cast<uint8_t>(*c));
    return units;
}

// The script side of the rebuilt notification: a small "Font" class whose static method counts.
int s_Notifications = 0;
void InvokeTextureRebuiltInternal(OzmirtObject*)
{
    ++s_Notifications;
}

void DeclareScriptFont()
{
    static bool s_Declared = false;
    // Another test in the same process may have started the runtime already.
    if (!ozmirt_is_running())
        ManagedRuntime::Initialize("Managed", "Managed", 0, nullptr);
    // The class is declared once for the process, while the fixture calls this function before
    // every test.
    if (!s_Declared)
    {
        OzmirtImage* image = ozmirt_image_create(kTextRenderingModuleAssembly);
        OzmirtClass* font = ozmirt::DeclareClass(image, "VirelEngine", "Font", ozmirt::CorlibClass("System", "Object"),
                                                 kOzmirtObjectHeaderSize);
        ozmirt::AddStaticMethod<&InvokeTextureRebuiltInternal>(font, "InvokeTextureRebuilt_Internal");
        s_Declared = true;
    }
    // Runs on every call and after the declaration, because the cache can only pick up a class
    // that already exists.
    BuildTextRenderingModuleClassCache();
}

int s_Releases = 0;
std::function<void()> s_DuringRelease;
void CountReleaseRunningNested()
{
    // Counted before the nested call, so a release caused by that call adds to a total that
    // already holds this one.
    ++s_Releases;
    if (s_DuringRelease)
    {
        std::function<void()> nested;
        // The swap empties s_DuringRelease before the call. A nested request may itself cause a
        // release and come back here; it then finds nothing to run, and the recursion ends.
        nested.swap(s_DuringRelease);
        nested();
    }
}

class FontAtlasGrowthTest : public testing::Test
{
protected:
    void SetUp() override
    {
        DeclareScriptFont();
        s_Notifications = 0;
        s_Releases = 0;
        // The counter takes the place of the real release function, so these tests see the call
        // without any cached meshes being involved.
        SetReleaseAllTextMeshesFunction(&CountReleaseRunningNested);
    }
    void TearDown() override
    {
        SetReleaseAllTextMeshesFunction(nullptr);
        // A test's function may capture that test's locals by reference, so it must not outlive
        // the test.
        s_DuringRelease = nullptr;
    }

    static bool Request(FontImpl& impl, const std::vector<uint16_t>& units, int32_t size = 0, int32_t style = 0,
                        float scale = 1.0f, const TextFormatChanges* changes = nullptr)
    {
        return impl.RequestCharacters(units.data(), int32_t(units.size()), size, style, changes, scale);
    }
    // Looks only at style 0 and pixel scale 1; glyphs requested otherwise are not found by it.
    static bool AllCached(FontImpl& impl, const std::vector<uint16_t>& units, int32_t size)
    {
        for (uint16_t c : units)
        {
            int32_t errors = 0;
            if (!impl.IsCharacterCached(c, size, 0, errors, 1.0f))
                return false;
        }
        return true;
    }

    FontTestScope m_Scope;
};

// 62 different characters, so a full atlas must hold exactly as many glyph entries as this text
// has units.
const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

TEST_F(FontAtlasGrowthTest, LoadingNotifiesScriptsAndReleasesTextMeshesByMode)
{
    const struct
    {
        AwakeFromLoadMode mode;
        int notifications;
        int releases;
    } cases[] = {
        {kDefaultAwakeFromLoad, 1, 1}, {kDidLoadFromDisk, 1, 0}, {kInstantiateOrCreateFromCodeAwakeFromLoad, 0, 1}};
    for (const auto& c : cases)
    {
        // Cleared before the font is made, because here the loading itself is what is counted. A
        // font read from disk notifies scripts but releases no meshes, one created from code does
        // the reverse, and the default mode does both.
        s_Notifications = s_Releases = 0;
        TestFont made = MakeDynamicFont(DejaVuSans(), 16, "Loaded", c.mode);
        EXPECT_EQ(c.notifications, s_Notifications) << c.mode;
        EXPECT_EQ(c.releases, s_Releases) << c.mode;
    }
}

TEST_F(FontAtlasGrowthTest, AFullAtlasGrowsOnceByTheEstimateAndRefillsWithOneNotification)
{
    TestFont made = MakeDynamicFont(DejaVuSans(), 16);
    FontImpl& impl = made.Impl();
    // Drops what loading the font added, so the counts below belong to the request alone.
    s_Notifications = s_Releases = 0;
    const std::vector<uint16_t> text = Units(kAlphabet);
    // A 256 by 256 atlas would leave 65536 / 62 = 1057 texels for each glyph, about 32 by 32,
    // which is too little at size 60.
    ASSERT_TRUE(Request(impl, text, 60));
    EXPECT_GT(int64_t(impl.GetAtlasWidth()) * impl.GetAtlasHeight(), 256 * 256);
    // Together with the next check this pins the shape: the height is at least the width and at
    // most twice it.
    EXPECT_GE(impl.GetAtlasWidth() * 2, impl.GetAtlasHeight());
    EXPECT_GE(impl.GetAtlasHeight(), impl.GetAtlasWidth());
    // The texture must follow the atlas size, since the glyphs' uv values are fractions of it.
    EXPECT_EQ(impl.GetAtlasWidth(), made.texture->GetDataWidth());
    EXPECT_EQ(impl.GetAtlasHeight(), made.texture->GetDataHeight());
    EXPECT_TRUE(AllCached(impl, text, 60));
    // Refilling after the growth must not list a glyph twice.
    EXPECT_EQ(text.size(), impl.GetCharacterRects().size());
    EXPECT_EQ(1, s_Notifications);
    EXPECT_EQ(1, s_Releases);

    // Packed rectangles never overlap.
    std::vector<std::vector<int>> owner(size_t(impl.GetAtlasHeight()),
                                        std::vector<int>(size_t(impl.GetAtlasWidth()), -1));
    for (size_t i = 0; i < impl.GetCharacterRects().size(); ++i)
    {
        const Rectf& uv = impl.GetCharacterRects()[i].uv;
        // Rounding undoes the division by the atlas size. The uv height is negative, so uv.y gives
        // the upper limit and the sum the lower one: with 256 rows, a y of 0.125 and a height of
        // -0.0625 give rows 16 up to 32.
        const int x0 = int(std::lround(uv.x * impl.GetAtlasWidth()));
        const int y1 = int(std::lround(uv.y * impl.GetAtlasHeight()));
        const int x1 = int(std::lround((uv.x + uv.width) * impl.GetAtlasWidth()));
        const int y0 = int(std::lround((uv.y + uv.height) * impl.GetAtlasHeight()));
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x)
            {
                // Each texel starts at -1 and takes the index of the glyph that covers it, so a
                // second glyph on the same texel fails here.
                ASSERT_EQ(-1, owner[size_t(y)][size_t(x)]) << "glyph " << i << " at " << x << "," << y;
                owner[size_t(y)][size_t(x)] = int(i);
            }
    }
}

TEST_F(FontAtlasGrowthTest, GrowingDoublesTheSmallerSideHeightFirst)
{
    TestFont made = MakeDynamicFont(DejaVuSans(), 16);
    FontImpl& impl = made.Impl();
    // Width, height and cell size after each step from 256 by 256. With equal sides the height
    // doubles, otherwise the width catches up.
    const int32_t expected[][3] = {{256, 512, 128}, {512, 512, 128}, {512, 1024, 128}};
    for (const auto& step : expected)
    {
        impl.GrowTexture(20);
        EXPECT_EQ(step[0], impl.GetAtlasWidth());
        EXPECT_EQ(step[1], impl.GetAtlasHeight());
        EXPECT_EQ(step[2], impl.GetCellSize());
    }
    impl.GrowTexture(100);
    // The cell size answers to the argument: 20 gave 128 in all three steps, and 100 gives 512.
    EXPECT_EQ(512, impl.GetCellSize());
}

TEST_F(FontAtlasGrowthTest, ARequestDuringTheRefreshSendsNoSecondNotification)
{
    TestFont outer = MakeDynamicFont(DejaVuSans(), 16, "Outer");
    TestFont inner = MakeDynamicFont(DejaVuSans(), 16, "Inner");
    s_Notifications = s_Releases = 0;
    const std::vector<uint16_t> text = Units(kAlphabet);
    bool innerResult = false;
    // Runs inside the release call of the outer font, so the inner atlas fills up and grows while
    // the outer refresh is still under way.
    s_DuringRelease = [&] { innerResult = Request(inner.Impl(), text, 60); };
    ASSERT_TRUE(Request(outer.Impl(), text, 60));
    EXPECT_TRUE(innerResult);
    EXPECT_TRUE(AllCached(inner.Impl(), text, 60));
    // Both fonts release the meshes, but only one notification goes out: a refresh started within
    // another one stays silent towards the scripts.
    EXPECT_EQ(2, s_Releases);
    EXPECT_EQ(1, s_Notifications);
}

TEST_F(FontAtlasGrowthTest, AtlasesBeyondTheLimitAreRefusedWithTheMessage)
{
    // The limit equals the size the atlas starts with, so the first attempt to grow is already
    // refused.
    GetGraphicsCaps().maxTextureSize = 256;
    TestFont made = MakeDynamicFont(DejaVuSans(), 16, "Big");
    ConsoleCapture capture;
    EXPECT_FALSE(Request(made.Impl(), Units(kAlphabet), 60));
    EXPECT_TRUE(capture.Contains("Failed to update dynamic font (Big) texture; all the needed characters do not fit "
                                 "onto a single texture (max size 256). Try using less text or a smaller font size."))
        << capture.Text();
    // A refused growth leaves the atlas at its old size.
    EXPECT_EQ(256, made.Impl().GetAtlasWidth());
    EXPECT_EQ(256, made.Impl().GetAtlasHeight());
    // The glyphs packed before the refusal stay.
    EXPECT_FALSE(made.Impl().GetCharacterRects().empty());
}

TEST_F(FontAtlasGrowthTest, WideGlyphsAreStoredTurned)
{
    TestFont made = MakeDynamicFont(DejaVuSans(), 32);
    FontImpl& impl = made.Impl();
    // Clears earlier uploads, so the one that follows can only be the dash.
    m_Scope.device.subUploads.clear();
    // The em dash is much wider than it is tall, which makes it a glyph worth turning.
    const uint16_t dash[] = {0x2014};
    ASSERT_TRUE(impl.RequestCharacters(dash, 1, 0, 0, nullptr, 1.0f));
    ASSERT_EQ(1u, m_Scope.device.subUploads.size());
    const AtlasMirrorDevice::SubUpload& stored = m_Scope.device.subUploads[0];
    Rectf uv, vert;
    bool flipped = false;
    int32_t errors = 0;
    impl.GetCharacterInfo(0x2014, 0, 0, uv, vert, flipped, errors, 1.0f);
    EXPECT_TRUE(flipped);

    // The same glyph straight from FreeType: each source texel (column c, row r) lies at byte
    // (width * rows - 1) - c * rows - r of the stored rectangle.
    FT_Face face = impl.FindFaceForCharacter(0, 0x2014);
    ASSERT_NE(nullptr, face);
    // The face is shared with the font, which may have left a transform on it; two null arguments
    // restore the identity.
    FT_Set_Transform(face, nullptr, nullptr);
    // FreeType takes sizes in 64ths of a point. At 72 dots per inch a point is a pixel, so 32 * 64
    // asks for 32 pixels.
    FT_Set_Char_Size(face, 0, 32 * 64, 72, 72);
    // The load flags have to match those the font renders with, or the two bitmaps would differ in
    // their texels.
    ASSERT_EQ(0, FT_Load_Glyph(face, FT_Get_Char_Index(face, 0x2014), FT_LOAD_NO_HINTING));
    ASSERT_EQ(0, FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL));
    const FT_Bitmap& bitmap = face->glyph->bitmap;
    const int width = int(bitmap.width);
    const int rows = int(bitmap.rows);
    // The comparison below only means something if the glyph really is wider than tall.
    ASSERT_LT(rows, width);
    // The stored rectangle has its sides swapped.
    EXPECT_EQ(rows, stored.width);
    EXPECT_EQ(width, stored.height);
    // The quad keeps the glyph's upright width, plus one texel of padding on either side.
    EXPECT_FLOAT_EQ(float(width + 2), vert.width);
    const AtlasMirrorDevice::Mirror& mirror = m_Scope.device.MirrorOf(*made.texture);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < width; ++c)
        {
            // With width 4 and 2 rows, the source texel at column 0, row 0 gets index 7, which is
            // x 1, y 3 of the stored rectangle, its last texel. Column 3, row 1 gets index 0, the
            // first.
            const int index = width * rows - 1 - c * rows - r;
            const int x = stored.x + index % rows;
            const int y = stored.y + index / rows;
            // The source steps by its pitch, which need not equal the width, and the mirror by the
            // width of the whole atlas.
            ASSERT_EQ(bitmap.buffer[r * bitmap.pitch + c], mirror.texels[size_t(y) * size_t(mirror.width) + size_t(x)])
                << c << "," << r;
        }
}

TEST_F(FontAtlasGrowthTest, PaddingAndSpacingSurroundEachGlyph)
{
    TestFont made = MakeDynamicFont(DejaVuSans(), 16);
    FontImpl& impl = made.Impl();
    impl.SetCharacterPadding(2);
    impl.SetCharacterSpacing(1);
    m_Scope.device.subUploads.clear();
    // At pixel scale 2 the glyphs are rendered at twice the font size, so the uploads are in
    // texels and not in layout units.
    ASSERT_TRUE(Request(impl, Units("HI"), 0, 0, 2.0f));
    ASSERT_EQ(2u, m_Scope.device.subUploads.size());
    const AtlasMirrorDevice::SubUpload& h = m_Scope.device.subUploads[0];
    const AtlasMirrorDevice::SubUpload& i = m_Scope.device.subUploads[1];
    // H's rectangle takes its width plus 5 (twice the padding and the spacing); I sits beside it.
    EXPECT_EQ(2, h.x);
    EXPECT_EQ(2, h.y);
    EXPECT_EQ(h.x - 2 + h.width + 5 + 2, i.x);
    EXPECT_EQ(2, i.y);
    Rectf uv, vert;
    bool flipped = false;
    int32_t errors = 0;
    impl.GetCharacterInfo('H', 0, 0, uv, vert, flipped, errors, 2.0f);
    // At pixel scale 2 the quad is half the texels, and 2 / 2 larger on every side.
    EXPECT_FLOAT_EQ(float(h.width) / 2.0f + 2.0f, vert.width);
    // The uv takes in the padding on both sides, 4 texels, but not the spacing. The atlas is still
    // 256 wide.
    EXPECT_FLOAT_EQ(float(h.width + 4) / 256.0f, uv.width);
}

TEST_F(FontAtlasGrowthTest, MissingStylesAreSimulatedAndRenderingModesKeepTheirLoadFlags)
{
    TestFont regular = MakeDynamicFont(DejaVuSans(), 32);
    ASSERT_TRUE(Request(regular.Impl(), Units("H"), 0, 0));
    // The style is part of a glyph's key, so each of these requests adds an H of its own.
    ASSERT_TRUE(Request(regular.Impl(), Units("H"), 0, kFontStyleBold));
    ASSERT_TRUE(Request(regular.Impl(), Units("H"), 0, kFontStyleItalic));
    Rectf uv, plain, bold, italic;
    bool flipped = false;
    int32_t errors = 0;
    regular.Impl().GetCharacterInfo('H', 0, 0, uv, plain, flipped, errors, 1.0f);
    regular.Impl().GetCharacterInfo('H', 0, kFontStyleBold, uv, bold, flipped, errors, 1.0f);
    regular.Impl().GetCharacterInfo('H', 0, kFontStyleItalic, uv, italic, flipped, errors, 1.0f);
    // The 2 texels of padding are taken off both widths first, as they would dilute the ratio.
    EXPECT_GT(bold.width - 2.0f, (plain.width - 2.0f) * 1.2f);
    // Slanting widens the glyph and leaves its height as it was.
    EXPECT_GT(italic.width, plain.width + 4.0f);
    EXPECT_FLOAT_EQ(plain.height, italic.height);

    // A bold face asked for bold is not widened again.
    TestFont boldFace = MakeDynamicFont(ReadFileBytes(DejaVuPath("DejaVuSans-Bold.ttf")), 32);
    ASSERT_TRUE(Request(boldFace.Impl(), Units("H"), 0, kFontStyleBold));
    ASSERT_TRUE(Request(boldFace.Impl(), Units("H"), 0, 0));
    Rectf boldOfBold, regularOfBold;
    boldFace.Impl().GetCharacterInfo('H', 0, kFontStyleBold, uv, boldOfBold, flipped, errors, 1.0f);
    boldFace.Impl().GetCharacterInfo('H', 0, 0, uv, regularOfBold, flipped, errors, 1.0f);
    EXPECT_FLOAT_EQ(regularOfBold.width, boldOfBold.width);

    // Monochrome rendering converts one-bit glyphs to full coverage; the default keeps grey levels.
    for (int mode : {0, 2})
    {
        TestFont font = MakeDynamicFont(DejaVuSans(), 24);
        // Set before the first request, since the glyph is rendered when it is requested.
        font.Impl().SetFontRenderingMode(mode);
        m_Scope.device.subUploads.clear();
        ASSERT_TRUE(Request(font.Impl(), Units("O")));
        ASSERT_EQ(1u, m_Scope.device.subUploads.size());
        const AtlasMirrorDevice::SubUpload& o = m_Scope.device.subUploads[0];
        const AtlasMirrorDevice::Mirror& mirror = m_Scope.device.MirrorOf(*font.texture);
        int greys = 0;
        for (int y = o.y; y < o.y + o.height; ++y)
            for (int x = o.x; x < o.x + o.width; ++x)
            {
                const uint8_t texel = mirror.texels[size_t(y) * size_t(mirror.width) + size_t(x)];
                greys += texel != 0 && texel != 255 ? 1 : 0;
            }
        // Compares two truth values, so it checks both directions: mode 2 must leave no grey
        // texel, and mode 0 must leave at least one.
        EXPECT_EQ(mode == 2, greys == 0) << mode;
    }
}

TEST_F(FontAtlasGrowthTest, MarkupChangesTheSizeAndStyleOfTheCharactersItCovers)
{
    TestFont made = MakeDynamicFont(DejaVuSans(), 16);
    FontImpl& impl = made.Impl();
    const std::vector<uint16_t> text = Units("<size=30>A</size><b>B</b>C");
    TextFormatChanges changes;
    ParseTextFormatChanges(text.data(), int32_t(text.size()), changes);
    // Two opening and two closing tags.
    ASSERT_EQ(4u, changes.size());
    ASSERT_TRUE(Request(impl, text, 0, 0, 1.0f, &changes));
    // Only A, B and C are rendered. The characters of the tags take no room in the atlas, which
    // the check for the "s" of "size" confirms.
    EXPECT_EQ(3u, impl.GetCharacterRects().size());
    int32_t errors = 0;
    EXPECT_TRUE(impl.IsCharacterCached('A', 30, 0, errors, 1.0f));
    EXPECT_TRUE(impl.IsCharacterCached('B', 0, kFontStyleBold, errors, 1.0f));
    EXPECT_TRUE(impl.IsCharacterCached('C', 0, 0, errors, 1.0f));
    EXPECT_FALSE(impl.IsCharacterCached('s', 0, 0, errors, 1.0f));
    // The A exists at size 30 only; the size in the markup replaces the requested one in its key.
    EXPECT_FALSE(impl.IsCharacterCached('A', 0, 0, errors, 1.0f));
}

TEST_F(FontAtlasGrowthTest, CharactersThatFitStopAtTheWidth)
{
    TestFont made = MakeDynamicFont(DejaVuSans(), 16);
    FontImpl& impl = made.Impl();
    const std::vector<uint16_t> text = Units("HHHH");
    int32_t errors = 0;
    // The glyphs are requested before their advances are measured.
    ASSERT_TRUE(Request(impl, text));
    const float advance = impl.GetCharacterAdvance('H', 0, 0, errors, 1.0f);
    ASSERT_GT(advance, 0.0f);
    // Only whole characters count, so room for two and a half gives 2. A width that is met exactly
    // still fits, as the next line shows.
    EXPECT_EQ(2, impl.GetCharactersThatFit(text.data(), 4, 0, 0, advance * 2.5f));
    EXPECT_EQ(4, impl.GetCharactersThatFit(text.data(), 4, 0, 0, advance * 4.0f));
    const uint16_t control[] = {'H', '\t'};
    // The tab makes the whole answer -1 although there is plenty of room and the H before it could
    // be measured.
    EXPECT_EQ(-1, impl.GetCharactersThatFit(control, 2, 0, 0, 1000.0f));
}

TEST_F(FontAtlasGrowthTest, BitmapFontsDropSizeAndStyleOverrides)
{
    FontPtr font(Object::Produce<Font>());
    font->Reset();
    font->SetFontSize(16);
    CharacterInfo glyph;
    glyph.index = 'A';
    glyph.advance = 9.0f;
    // The height is negative because y points up: the quad runs from 10 down to 0.
    glyph.vert = Rectf(0.0f, 10.0f, 8.0f, -10.0f);
    // Put in place before AwakeFromLoad, as the glyphs of a font read from disk would be by then.
    font->GetImpl().GetCharacterRects().push_back(glyph);
    font->AwakeFromLoad(kDidLoadFromDisk);
    FontImpl& impl = font->GetImpl();
    const struct
    {
        // A size of 16 is the font's own and so no override. Size 20 and a style each set their
        // own bit, and the last case sets both.
        int32_t size, style, errors;
    } cases[] = {{0, 0, 0},
                 {16, 0, 0},
                 {20, 0, kFontErrorSizeOverrideDropped},
                 {16, kFontStyleBold, kFontErrorStyleOverrideDropped},
                 {20, kFontStyleItalic, kFontErrorSizeOverrideDropped | kFontErrorStyleOverrideDropped}};
    for (const auto& c : cases)
    {
        int32_t errors = 0;
        // The advance is the same in every case, because a dropped override falls back to the one
        // glyph the font has.
        EXPECT_FLOAT_EQ(9.0f, impl.GetCharacterAdvance('A', c.size, c.style, errors, 1.0f)) << c.size;
        EXPECT_EQ(c.errors, errors) << c.size << " " << c.style;
    }
    EXPECT_TRUE(impl.HasCharacter('A'));
    EXPECT_FALSE(impl.HasCharacter('B'));
    const uint16_t text[] = {'B'};
    // For a bitmap font the request succeeds without adding anything, so a true result does not
    // mean that the glyph exists.
    EXPECT_TRUE(impl.RequestCharacters(text, 1, 0, 0, nullptr, 1.0f));
    EXPECT_FALSE(impl.HasCharacter('B'));
}

TEST_F(FontAtlasGrowthTest, CaseConversionMapsLettersBeforeTheOffset)
{
    FontPtr font(Object::Produce<Font>());
    font->Reset();
    FontImpl& impl = font->GetImpl();
    // Subtracted after the conversion: with case 1, "a" becomes "A", 65, and then index 33.
    impl.SetAsciiStartOffset(32);
    const struct
    {
        // 0 keeps the case, 1 maps to upper and 2 to lower. With 2, code 0x141 is reduced to its
        // low byte 0x41, an "A", which becomes 97 and gives index 65. With 0 the code stays whole
        // and gives 321 - 32 = 289.
        int32_t convertCase;
        uint32_t code;
        int32_t index;
    } cases[] = {{0, 'a', 'a' - 32}, {1, 'a', 'A' - 32},         {1, 'A', 'A' - 32},    {2, 'A', 'a' - 32},
                 {2, 'z', 'z' - 32}, {2, 0x141, 0x41 + 32 - 32}, {0, 0x141, 0x141 - 32}};
    for (const auto& c : cases)
    {
        impl.SetConvertCase(c.convertCase);
        EXPECT_EQ(c.index, impl.GetCharacterIndex(c.code)) << c.convertCase << " " << c.code;
    }
}
} // namespace

// Stored sizes and padding may leave the cells narrower than a glyph's rectangle: the cells widen
// for it instead of every cell of an atlas grown to the largest being searched, request after
// request, for a place none has.
TEST_F(FontAtlasGrowthTest, CellsNarrowerThanAGlyphWidenInsteadOfGrowingTheAtlasToTheLimit)
{
    const struct
    {
        // Zero and negative font sizes are among the cases, as are paddings that are large beside
        // the glyphs.
        int32_t fontSize;
        int32_t padding;
        int32_t requestSize;
    } cases[] = {{0, 1, 0}, {-5, 1, 0}, {0, 100, 0}, {1, 200, 0}, {1, 40, 12}};
    for (const auto& c : cases)
    {
        TestFont made = MakeDynamicFont(DejaVuSans(), c.fontSize);
        FontImpl& impl = made.Impl();
        impl.SetCharacterPadding(c.padding);
        const std::vector<uint16_t> text = Units("Hello World");
        ConsoleCapture capture;
        // The same text is requested three times, so the repeats must succeed as quietly as the
        // first.
        for (int request = 0; request < 3; ++request)
            EXPECT_TRUE(Request(impl, text, c.requestSize)) << c.fontSize << " " << c.padding << " " << request;
        EXPECT_FALSE(capture.Contains("Failed to update dynamic font")) << capture.Text();
        // 'l' and 'o' come twice.
        EXPECT_EQ(8u, impl.GetCharacterRects().size()) << c.fontSize << " " << c.padding;
        EXPECT_TRUE(AllCached(impl, text, c.requestSize)) << c.fontSize << " " << c.padding;
        // Padding on both sides alone needs this much, whatever the glyph measures: a padding of
        // 200 needs cells of at least 400.
        const int32_t side = 2 * c.padding;
        EXPECT_GE(impl.GetCellSize(), side) << c.fontSize << " " << c.padding;
        // The atlas must stay below the largest size, which is where a search for cells that are
        // too narrow would have driven it.
        EXPECT_LT(int64_t(impl.GetAtlasWidth()) * impl.GetAtlasHeight(), int64_t(4096) * 4096)
            << c.fontSize << " " << c.padding;
    }
}

// A glyph no atlas up to the largest can hold, by its padding, its size or its pixel scale, is
// refused with the error naming it, before it is rendered, and the rest of the text is packed
// into the atlas as it is.
TEST_F(FontAtlasGrowthTest, AGlyphNoAtlasCanHoldIsRefusedAloneWithTheError)
{
    const struct
    {
        // A padding of 2100 needs 4200 texels for its two sides, more than the 4096 allowed. Size
        // 500 at pixel scale 40 asks for glyphs about 20000 texels high. A padding of -20 takes 40
        // texels off each side of a glyph of size 16.
        int32_t padding;
        int32_t size;
        float scale;
        const char* message;
    } cases[] = {
        {2100, 16, 1.0f,
         "Failed to add character U+0057 of dynamic font (Big) at size 16 and pixel scale 1 to its texture: with "
         "padding 2100 and spacing 0 it needs "},
        {1, 500, 40.0f,
         "Failed to add character U+0057 of dynamic font (Big) at size 500 and pixel scale 40 to its texture: with "
         "padding 1 and spacing 0 it needs "},
        {-20, 16, 1.0f,
         "Failed to add character U+0057 of dynamic font (Big) at size 16 and pixel scale 1 to its texture: with "
         "padding -20 and spacing 0 it needs "},
    };
    for (const auto& c : cases)
    {
        TestFont made = MakeDynamicFont(DejaVuSans(), 16, "Big");
        FontImpl& impl = made.Impl();
        impl.SetCharacterPadding(c.padding);
        ConsoleCapture capture;
        m_Scope.device.subUploads.clear();
        EXPECT_FALSE(Request(impl, Units("W"), c.size, 0, c.scale)) << c.padding;
        // The expected text stops before the size needed, which depends on the glyph; the end of
        // the message is checked separately.
        EXPECT_TRUE(capture.Contains(c.message)) << capture.Text();
        EXPECT_TRUE(capture.Contains("which no texture up to the largest (max size 4096) can hold.")) << capture.Text();
        EXPECT_FALSE(capture.Contains("Failed to update dynamic font")) << capture.Text();
        // Nothing was drawn for it, and the atlas kept its size.
        EXPECT_TRUE(m_Scope.device.subUploads.empty()) << c.padding;
        EXPECT_TRUE(impl.GetCharacterRects().empty()) << c.padding;
        // The atlas must not grow for a glyph that no growth could make room for.
        EXPECT_EQ(256, impl.GetAtlasWidth()) << c.padding;
        EXPECT_EQ(256, impl.GetAtlasHeight()) << c.padding;
    }

    // Beside glyphs that fit, the refused one is left out and the others are packed.
    TestFont made = MakeDynamicFont(DejaVuSans(), 16, "Big");
    ConsoleCapture capture;
    std::vector<uint16_t> text = Units("AB");
    // Puts A and B into the atlas at a size that fits, before the request that cannot be met.
    ASSERT_TRUE(Request(made.Impl(), text, 20));
    EXPECT_FALSE(Request(made.Impl(), Units("ABC"), 500, 0, 40.0f));
    EXPECT_TRUE(capture.Contains("Failed to add character U+0041")) << capture.Text();
    // The failed request leaves the glyphs stored earlier at size 20 where they were.
    EXPECT_TRUE(AllCached(made.Impl(), text, 20));
}
