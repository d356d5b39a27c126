/*
 * Checks how a font turns its own data, its fallback fonts and the system's fonts into FreeType
 * faces, and how the face cache answers for a family and style. A fake platform stands behind the
 * system queries: it matches requests against a table and logs them, which lets a test prove what
 * was asked and that nothing was asked twice. The fake pointer, the query hook and the font tables
 * are shared by the whole process, so the fixture rebuilds the tables around each test and
 * InstallFake rebuilds them once more after changing the queries.
 */
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/Text/Testing/FontTestSupport.h"

#include <gtest/gtest.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <string>
#include <vector>

using namespace TextRendering;
using namespace fonttest;

namespace
{
// The platform stand-in: answers from a table and counts what it is asked.
struct FakeSystemFonts
{
    // The first three members are the request to match; the rest is the reply, which may name
    // another family or style, as a platform does when it substitutes a font.
    struct Answer
    {
        std::string family;
        bool bold, italic;
        std::string answeredFamily;
        std::string path;
        bool answeredBold, answeredItalic;
    };
    std::vector<Answer> answers;
    std::vector<std::string> asked;
    // Handed out as a bare array with no count, so a list that is not empty must end with a null
    // pointer.
    std::vector<const char*> fallbackNames;
};
// The queries are plain function pointers without a context argument, so they reach the fixture's
// table through this.
FakeSystemFonts* s_Fake = nullptr;

// The returned names point into the strings of the answer table, so they hold only while that
// table is unchanged. If several answers match, the last one wins; if none does, the description
// goes back as constructed.
SystemFontDescription FakeFind(const char* family, bool bold, bool italic)
{
    SystemFontDescription description;
    // Logged before the search, so misses are recorded too. A request for bold Helvetica reads
    // "Helvetica+b".
    s_Fake->asked.push_back(std::string(family) + (bold ? "+b" : "") + (italic ? "+i" : ""));
    for (const FakeSystemFonts::Answer& answer : s_Fake->answers)
        if (answer.family == family && answer.bold == bold && answer.italic == italic)
        {
            description.familyName = answer.answeredFamily.c_str();
            description.path = answer.path.c_str();
            description.bold = answer.answeredBold;
            description.italic = answer.answeredItalic;
        }
    return description;
}

const char* const* FakeFallbackNames()
{
    return s_Fake->fallbackNames.empty() ? nullptr : s_Fake->fallbackNames.data();
}

// Each test starts with an empty system font table and fallback list, and the fake platform.
class FontFaceTest : public testing::Test
{
protected:
    // Makes the fake's table reachable but does not install its queries; a test that wants its
    // answers calls InstallFake.
    void SetUp() override
    {
        s_Fake = &m_Fake;
        ResetFaceTables();
    }
    // The queries go first and the pointer last, because both fake functions dereference s_Fake
    // and the reset in between must not reach them.
    void TearDown() override
    {
        SetSystemFontQueries(nullptr);
        ResetFaceTables();
        s_Fake = nullptr;
    }
    // Call it before making fonts: it resets the face tables, so that nothing found under the
    // earlier queries is carried over.
    void InstallFake()
    {
        const SystemFontQueries queries = {&FakeFind, &FakeFallbackNames};
        SetSystemFontQueries(&queries);
        ResetFaceTables();
    }
    // Runs while the test holds no font: fonts are locals of the test bodies, made after the
    // resets and destroyed before TearDown.
    static void ResetFaceTables()
    {
        CleanupFreeType();
        InitializeFreeType();
    }

    FakeSystemFonts m_Fake;
};

TEST_F(FontFaceTest, OwnDataGivesTheFamilyTheFirstNameTheMetricsAndTheGlyphs)
{
    FontTestScope scope;
    TestFont made = MakeDynamicFont(DejaVuSans(), 16, "TestFont", kDidLoadFromDisk, "Stored Name");
    FontImpl& impl = made.Impl();
    // The family read from the data goes in front of the stored name, which moves to second place.
    ASSERT_EQ(2u, impl.GetFontNames().size());
    EXPECT_STREQ("Stored Name", impl.GetFontNames()[1].c_str());
    EXPECT_STREQ("DejaVu Sans", impl.GetFontNames()[0].c_str());
    EXPECT_EQ(1u, impl.GetFaceCache().GetCount());

    // DejaVu Sans: 2048 units per em, ascender 1901, height 2384; 16 pixels per em.
    EXPECT_FLOAT_EQ(1901.0f * 16.0f / 2048.0f, impl.GetAscent());
    // Unlike the glyph advances, these metrics are not rounded: the ascent is about 14.85 and the
    // line spacing 18.625.
    EXPECT_FLOAT_EQ(2384.0f * 16.0f / 2048.0f, made.font->GetLineSpacing());

    FT_Face face = impl.FindFaceForCharacter(0, 'A');
    ASSERT_NE(nullptr, face);
    EXPECT_STREQ("DejaVu Sans", face->family_name);
    // A CJK ideograph is in no face the font can reach.
    EXPECT_EQ(nullptr, impl.FindFaceForCharacter(0, 0x4E00));

    // Opened once: a second load leaves the cache as it is.
    impl.LoadFontData();
    EXPECT_EQ(1u, impl.GetFaceCache().GetCount());
}

TEST_F(FontFaceTest, NamesAlreadyStartingWithTheFamilyAreKept)
{
    FontTestScope scope;
    ConsoleCapture capture;
    TestFont made = MakeDynamicFont({}, 16, "Named", kDidLoadFromDisk, nullptr);
    FontImpl& impl = made.Impl();
    // No data and no names: "Arial" stands in.
    EXPECT_TRUE(capture.Contains("Font does not contain font names!")) << capture.Text();
    ASSERT_EQ(1u, impl.GetFontNames().size());
    EXPECT_STREQ("Arial", impl.GetFontNames()[0].c_str());

    // Data whose family is already the first name adds none.
    TestFont named = MakeDynamicFont({}, 16);
    const std::vector<uint8_t> data = DejaVuSans();
    named.Impl().SetFontData(data.data(), data.size());
    named.Impl().LoadFontData();
    // One name remains, whereas data whose family was not yet the first name gave two in the test
    // above.
    ASSERT_EQ(1u, named.Impl().GetFontNames().size());
    EXPECT_STREQ("DejaVu Sans", named.Impl().GetFontNames()[0].c_str());
}

TEST_F(FontFaceTest, ABoldOnlyFaceAnswersBothStylesWithoutSimulation)
{
    FontTestScope scope;
    TestFont made = MakeDynamicFont(ReadFileBytes(DejaVuPath("DejaVuSans-Bold.ttf")), 16);
    FontFaceCache& cache = made.Impl().GetFaceCache();
    // One bold file fills two entries, its own bold key and the regular key, and the two hold
    // different face objects.
    ASSERT_EQ(2u, cache.GetCount());
    FT_Face bold = cache.Find(FontFaceKey("DejaVu Sans", kFontStyleBold));
    FT_Face regular = cache.Find(FontFaceKey("DejaVu Sans", 0));
    ASSERT_NE(nullptr, bold);
    ASSERT_NE(nullptr, regular);
    EXPECT_NE(bold, regular);
    EXPECT_EQ(regular, made.Impl().FindFaceForCharacter(0, 'A'));
    EXPECT_EQ(bold, made.Impl().FindFaceForCharacter(kFontStyleBold, 'A'));
    EXPECT_EQ(kFontStyleBold, GetFaceStyle(bold));
    // Bold italic falls back to the regular style of the same name.
    EXPECT_EQ(regular, made.Impl().FindFaceForCharacter(kFontStyleBold | kFontStyleItalic, 'A'));
}

// DejaVu Sans with an empty name table: FreeType reads it, but it names no family.
std::vector<uint8_t> DejaVuSansWithoutNames()
{
    std::vector<uint8_t> data = DejaVuSans();
    // Font files store numbers with the high byte first: bytes 0x00 0x13 read as 19. The lambda
    // reads nothing until it is called, so the size check below still comes before the first
    // access.
    const auto word = [&](size_t at) { return size_t(data[at]) << 8 | data[at + 1]; };
    if (data.size() < 12)
        return {};
    // The table count sits at byte 4 of the 12-byte header.
    for (size_t table = 0, count = word(4); table < count; ++table)
    {
        // Directory records take 16 bytes each after the header, so the record of table 2 starts
        // at 12 + 32 = 44. It opens with the four-letter tag.
        const size_t record = 12 + 16 * table;
        if (std::string(data.begin() + long(record), data.begin() + long(record) + 4) != "name")
            continue;
        // Bytes 8 to 11 of a record give the table's position from the start of the file.
        const size_t offset = size_t(data[record + 8]) << 24 | size_t(data[record + 9]) << 16 |
                              size_t(data[record + 10]) << 8 | data[record + 11];
        // The second 16-bit field of the name table is its record count. Zeroing it hides the
        // names while the file keeps its length, so the offsets of the other tables stay right.
        data[offset + 2] = 0;
        data[offset + 3] = 0;
        return data;
    }
    // Empty means that no name table was found; the test asserts against this before it makes a
    // font.
    return {};
}

TEST_F(FontFaceTest, AFaceWithoutAFamilyNameIsStoredUnderTheStandInName)
{
    FontTestScope scope;
    const std::vector<uint8_t> data = DejaVuSansWithoutNames();
    ASSERT_FALSE(data.empty());
    TestFont made = MakeDynamicFont(data, 16, "Nameless", kDidLoadFromDisk, nullptr);
    FontImpl& impl = made.Impl();
    ASSERT_FALSE(impl.GetFontNames().empty());
    // The exact text matters twice, as the first font name and as the family part of the cache
    // key, so the two must agree for the face to be found.
    EXPECT_STREQ("Unreadeable font name.", impl.GetFontNames()[0].c_str());
    EXPECT_NE(nullptr, impl.GetFaceCache().Find(FontFaceKey("Unreadeable font name.", 0)));
    EXPECT_NE(nullptr, impl.FindFaceForCharacter(0, 'A'));
}

TEST_F(FontFaceTest, DataFreeTypeRefusesIsLoggedAndMetricsComeFromTheBuiltinFont)
{
    FontTestScope scope;
    const std::vector<uint8_t> sans = DejaVuSans();
    // One input is a real font cut off after 100 bytes, the other is no font at all.
    const std::vector<std::vector<uint8_t>> refused = {
        std::vector<uint8_t>(sans.begin(), sans.begin() + 100),
        std::vector<uint8_t>{'P', 'K', 3, 4, 'n', 'o', 't', ' ', 'a', ' ', 'f', 'o', 'n', 't'},
    };
    BuiltinTableScope builtins;
    Font* builtin = builtins.BuiltinFont();
    ASSERT_NE(nullptr, builtin);
    // The two values differ from each other, so a mix-up of ascent and line spacing would show.
    builtin->SetLineSpacing(21.0f);
    builtin->GetImpl().SetAscent(17.0f);

    for (const std::vector<uint8_t>& data : refused)
    {
        // A capture for each input keeps the count at one message per refused font.
        ConsoleCapture capture;
        TestFont made = MakeDynamicFont(data, 16);
        // The font, its size and FreeType's reason follow the refusal.
        const std::string said = "Failed to load font from memory: the font 'TestFont' (" +
                                 std::to_string(data.size()) + " bytes of font data) cannot be read (FreeType error 0x";
        EXPECT_EQ(1, capture.Count(said)) << capture.Text();
        EXPECT_TRUE(made.Impl().GetFaceCache().IsEmpty());
        EXPECT_EQ(nullptr, made.Impl().FindFaceForCharacter(0, 'A'));
        EXPECT_FLOAT_EQ(17.0f, made.Impl().GetAscent());
        EXPECT_FLOAT_EQ(21.0f, made.font->GetLineSpacing());
    }

    // Without the built-in font the metrics stay as they were.
    Object::Delete(builtin);
    TestFont orphan = MakeDynamicFont(refused[0], 16);
    EXPECT_FLOAT_EQ(0.0f, orphan.Impl().GetAscent());
    EXPECT_FLOAT_EQ(0.1f, orphan.font->GetLineSpacing());
}

TEST_F(FontFaceTest, FallbackFontsAreSearchedBeforeTheSystem)
{
    FontTestScope scope;
    InstallFake();
    TestFont sans = MakeDynamicFont(DejaVuSans(), 16);
    // Has no data of its own, so a face can come only through its fallback fonts or from the
    // system.
    TestFont named = MakeDynamicFont({}, 16);
    named.Impl().GetFontNames()[0] = core::string("DejaVu Sans", kMemFont);
    named.Impl().GetFallbackFonts().push_back(PPtr<Font>(sans.font.get()));
    // Making the fonts may already have queried the platform; only the search below is to be
    // counted.
    m_Fake.asked.clear();
    // The very same face object comes back, so the fallback font's cache is used and the file is
    // not opened again for this font.
    EXPECT_EQ(sans.Impl().GetFaceCache().Find(FontFaceKey("DejaVu Sans", 0)),
              named.Impl().FindFaceForCharacter(0, 'A'));
    EXPECT_TRUE(m_Fake.asked.empty());
}

TEST_F(FontFaceTest, SystemFontsAreAskedOncePerFamilyAndStyle)
{
    FontTestScope scope;
    InstallFake();
    // The request names Helvetica, yet the reply names DejaVu Sans: a substitution, with the bold
    // style kept.
    m_Fake.answers.push_back({"Helvetica", true, false, "DejaVu Sans", DejaVuPath("DejaVuSans-Bold.ttf"), true, false});
    m_Fake.answers.push_back({"Serif", false, false, "DejaVu Serif", DejaVuPath("DejaVuSerif.ttf"), false, false});
    TestFont made = MakeDynamicFont({}, 16);
    made.Impl().GetFontNames()[0] = core::string("Helvetica Bold", kMemFont);
    // Its metrics were looked for under "Arial" and the fallback families.
    m_Fake.asked.clear();

    // "Helvetica Bold" is first asked as it is, then as Helvetica in bold: a substitute family
    // whose file holds (DejaVu Sans, bold), so the request aliases that entry.
    FT_Face face = made.Impl().FindFaceForCharacter(0, 'A');
    ASSERT_NE(nullptr, face);
    EXPECT_STREQ("DejaVu Sans", face->family_name);
    EXPECT_EQ(kFontStyleBold, GetFaceStyle(face));
    // A copy, so that the repeated search below can be compared with the log as it stood here.
    const std::vector<std::string> firstAsked = m_Fake.asked;
    EXPECT_EQ((std::vector<std::string>{"Helvetica Bold", "Helvetica+b"}), firstAsked);

    // Known and absent families alike are not asked again.
    EXPECT_EQ(face, made.Impl().FindFaceForCharacter(0, 'A'));
    EXPECT_EQ(firstAsked, m_Fake.asked);

    // A substitute whose file lacks the answered style: both keys are absent.
    m_Fake.answers.push_back({"Fancy", false, false, "DejaVu Sans", DejaVuPath("DejaVuSans-Bold.ttf"), false, true});
    // The platform claims an italic, but the bold file yields just a bold and a regular entry, so
    // the lookup comes back empty.
    EXPECT_EQ(nullptr, made.Impl().GetFaceCache().GetFace(FontFaceKey("Fancy", 0)));
    const size_t asked = m_Fake.asked.size();
    // Asks for the substitute by its own name. The failure above was recorded for this key as
    // well, so the log must not grow.
    EXPECT_EQ(nullptr, made.Impl().GetFaceCache().GetFace(FontFaceKey("DejaVu Sans", kFontStyleItalic)));
    EXPECT_EQ(asked, m_Fake.asked.size());

    // A substitute whose file holds the answered family and style stands for the request; the
    // substitute itself is then known from the scan.
    FT_Face serif = made.Impl().GetFaceCache().GetFace(FontFaceKey("Serif", 0));
    ASSERT_NE(nullptr, serif);
    EXPECT_STREQ("DejaVu Serif", serif->family_name);
    const size_t beforeSubstitute = m_Fake.asked.size();
    FT_Face dejaVuSerif = made.Impl().GetFaceCache().GetFace(FontFaceKey("DejaVu Serif", 0));
    ASSERT_NE(nullptr, dejaVuSerif);
    // The request's key and the substitute's key lead to separate face objects, though both come
    // from one file.
    EXPECT_NE(serif, dejaVuSerif);
    EXPECT_EQ(beforeSubstitute, m_Fake.asked.size());
}

TEST_F(FontFaceTest, TheFallbackListKeepsItsOrderAroundThePlatformNames)
{
    InstallFake();
    // The closing null ends the list.
    m_Fake.fallbackNames = {"Platform One", "Platform Two", nullptr};
    // InstallFake reset the tables while the names were still empty, so they are reset again for a
    // list that includes these.
    ResetFaceTables();
    std::vector<std::string> families;
    for (const core::string& family : GetFallbackFontFamilies())
        families.push_back(family.c_str());
    // Nine fixed families come first, then the platform's in their given order, and "LastResort"
    // stays at the end.
    EXPECT_EQ((std::vector<std::string>{"Arial", "Arial Unicode MS", "Helvetica Neue", "Microsoft Sans Serif",
                                        "Microsoft YaHei", "Gulim", "Malgun Gothic", "MS Gothic", "Nirmala UI",
                                        "Platform One", "Platform Two", "LastResort"}),
              families);
}

TEST_F(FontFaceTest, RenderingModesSelectTheirLoadFlags)
{
    // Modes 0 and 3 share their flags. 4 and -1 lie just outside the known range on either side:
    // both are logged and fall back to no hinting.
    const struct
    {
        int32_t mode;
        int32_t flags;
        bool logged;
    } cases[] = {
        {0, FT_LOAD_NO_HINTING, false}, {1, FT_LOAD_DEFAULT, false},   {2, FT_LOAD_TARGET_MONO, false},
        {3, FT_LOAD_NO_HINTING, false}, {4, FT_LOAD_NO_HINTING, true}, {-1, FT_LOAD_NO_HINTING, true},
    };
    for (const auto& c : cases)
    {
        // Fresh for each case, so a message logged for mode 4 cannot count for -1.
        ConsoleCapture capture;
        EXPECT_EQ(c.flags, GetFontLoadFlags(c.mode)) << c.mode;
        EXPECT_EQ(c.logged, capture.Contains("Unknown font rendering mode.")) << c.mode;
    }
}

TEST_F(FontFaceTest, KeysOrderByNameBytesThenStyle)
{
    // The name decides first and a prefix sorts ahead of the longer name, so style 3 against 0
    // does not matter here.
    EXPECT_TRUE(FontFaceKey("Ab", 3) < FontFaceKey("Abc", 0));
    EXPECT_TRUE(FontFaceKey("Abc", 0) < FontFaceKey("Abc", 1));
    // A key must not be less than itself, which ordered containers rely on to recognize equal
    // keys.
    EXPECT_FALSE(FontFaceKey("Abc", 1) < FontFaceKey("Abc", 1));
    // Bytes are compared without folding case: "B" is 0x42 and "a" is 0x61.
    EXPECT_TRUE(FontFaceKey("B", 0) < FontFaceKey("a", 0));
}
} // namespace
