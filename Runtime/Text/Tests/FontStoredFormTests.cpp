/*
 * Checks the serialized form of a font: the order, types and flags of its fields, a round trip
 * through writing and reading, and the conversion of data from older versions. Present-day fonts
 * are written and read directly. Older data is imitated by small structs whose Transfer emits the
 * fields of a chosen version, and a checked read then matches that stored type tree against the
 * real class, so the field names and version numbers in the structs decide which conversion runs.
 * A grid font is finished only in AwakeFromLoad, which needs the texture to be set beforehand.
 */
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/GfxDevice/FastPropertyName.h"
#include "Runtime/Materials/Material.h"
#include "Runtime/Persistent/Testing/ObjectTransferTestSupport.h"
#include "Runtime/Serialize/StoredPair.h"
#include "Runtime/Text/Testing/FontTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace TextRendering;
using namespace fonttest;

namespace
{
FontPtr NewFont()
{
    FontPtr font(Object::Produce<Font>());
    font->Reset();
    return font;
}

// The rectangles are the same for each glyph and use values that binary floats hold exactly, so
// they can be compared with == after a round trip. Their heights are negative, as in the quads of
// rendered glyphs.
CharacterInfo Glyph(uint32_t index, float advance, bool flipped)
{
    CharacterInfo info;
    info.index = index;
    info.uv = Rectf(0.25f, 0.5f, 0.125f, -0.25f);
    info.vert = Rectf(1.0f, 9.0f, 7.0f, -10.0f);
    info.advance = advance;
    info.flipped = flipped;
    return info;
}

TEST(FontStoredFormTest, TheTypeTreeListsTheFieldsInStoredOrder)
{
    FontPtr font = NewFont();
    const TypeTree tree = SettingsTransfer::Tree(*font);
    // The version the older cases below are measured against: data stored with a lower number is
    // adjusted on reading.
    EXPECT_EQ(5, tree.Root().GetNode()->m_Version);
    // This order is the byte layout. Data read without a type tree is taken field by field in this
    // sequence, so moving, adding or removing a field changes what existing bytes mean. Stored
    // types may differ from those in memory: the size is set as a whole number but stored as a
    // float, and the kerning list is stored as a map.
    EXPECT_EQ((std::vector<std::string>{
                  "m_Name:string",          "m_LineSpacing:float",         "m_DefaultMaterial:PPtr<Material>",
                  "m_FontSize:float",       "m_Texture:PPtr<Texture>",     "m_AsciiStartOffset:int",
                  "m_Tracking:float",       "m_CharacterSpacing:int",      "m_CharacterPadding:int",
                  "m_ConvertCase:int",      "m_CharacterRects:vector",     "m_KerningValues:map",
                  "m_PixelScale:float",     "m_FontData:vector",           "m_Ascent:float",
                  "m_Descent:float",        "m_DefaultStyle:unsigned int", "m_FontNames:vector",
                  "m_FallbackFonts:vector", "m_FontRenderingMode:int",     "m_UseLegacyBoundsCalculation:bool"}),
              SettingsTransfer::RootFields(tree));
    const TypeTreeIterator root = tree.Root();
    // Alignment is part of the layout too: m_FontData can have any byte count, and without padding
    // the fields after it would start at uneven positions.
    EXPECT_TRUE(SettingsTransfer::IsAligned(SettingsTransfer::Child(root, "m_Texture")));
    EXPECT_TRUE(SettingsTransfer::IsAligned(SettingsTransfer::Child(root, "m_PixelScale")));
    EXPECT_TRUE(SettingsTransfer::IsAligned(SettingsTransfer::Child(root, "m_FontData")));
    // Masked to the lowest bit, so the other flag bits may change without failing the test.
    EXPECT_EQ(1u, SettingsTransfer::Child(root, "m_FontSize").GetNode()->m_MetaFlag & 1u);
    EXPECT_EQ(0u, SettingsTransfer::Child(root, "m_LineSpacing").GetNode()->m_MetaFlag & 1u);
    EXPECT_EQ(1u, SettingsTransfer::Child(root, "m_KerningValues").GetNode()->m_MetaFlag & 1u);

    // A vector appears in the tree as a node with an "Array" child, whose "data" child describes
    // one element.
    const TypeTreeIterator rects = SettingsTransfer::Child(root, "m_CharacterRects");
    const TypeTreeIterator element = SettingsTransfer::Child(SettingsTransfer::Child(rects, "Array"), "data");
    EXPECT_STREQ("CharacterInfo", element.Type());
    // The glyph record has a version of its own, separate from the font's; the last test reads its
    // version 1.
    EXPECT_EQ(2, element.GetNode()->m_Version);
    EXPECT_EQ((std::vector<std::string>{"index", "uv", "vert", "advance", "flipped"}),
              [&]
              {
                  std::vector<std::string> names;
                  for (TypeTreeIterator it = element.Children(); !it.IsNull(); it = it.Next())
                      names.push_back(it.Name());
                  return names;
              }());
    // A map element is a pair, and here its first half is again a pair, the two 16-bit characters;
    // the second half is the amount.
    const TypeTreeIterator kerning = SettingsTransfer::Child(
        SettingsTransfer::Child(SettingsTransfer::Child(root, "m_KerningValues"), "Array"), "data");
    EXPECT_STREQ("pair", kerning.Type());
    EXPECT_STREQ("pair", SettingsTransfer::Child(kerning, "first").Type());
    EXPECT_STREQ("UInt16", SettingsTransfer::Child(SettingsTransfer::Child(kerning, "first"), "second").Type());
}

TEST(FontStoredFormTest, ABitmapFontReadsBackWhatItWrote)
{
    // Almost every value set below is different from the others, so a swapped or skipped field
    // shows up in the comparison.
    FontPtr written = NewFont();
    written->SetName("Score");
    written->SetLineSpacing(18.5f);
    written->SetFontSize(16);
    // The numbers are plain instance IDs with no object behind them; the test compares IDs and
    // never loads what they refer to.
    written->SetDefaultMaterial(PPtr<Material>(1234));
    written->SetTexture(PPtr<Texture>(5678));
    FontImpl& impl = written->GetImpl();
    impl.SetAsciiStartOffset(32);
    impl.SetTracking(1.5f);
    impl.SetCharacterSpacing(2);
    impl.SetCharacterPadding(3);
    impl.GetCharacterRects().push_back(Glyph(0, 6.0f, false));
    impl.GetCharacterRects().push_back(Glyph(33, 8.0f, true));
    KerningValue pair;
    pair.characters.first = 'A';
    pair.characters.second = 'V';
    pair.amount = -1.25f;
    impl.GetKerningValues().push_back(pair);
    impl.SetPixelScale(0.5f);
    impl.SetAscent(12.0f);
    impl.SetDescent(-4.0f);
    impl.SetDefaultStyle(kFontStyleItalic);
    impl.GetFontNames().push_back(core::string("Score Face", kMemFont));
    impl.GetFallbackFonts().push_back(PPtr<Font>(91011));
    impl.SetFontRenderingMode(2);
    impl.SetUseLegacyBoundsCalculation(true);
    // The size includes the closing zero, so 11 bytes are stored. That is no multiple of four, so
    // the ascent that follows reads back correctly only if writer and reader pad alike.
    const char data[] = "font bytes";
    impl.SetFontData(data, sizeof(data));

    // The conversion setting was left at its default, so this is not a dynamic font and its glyph
    // records are written.
    const std::vector<uint8_t> bytes = SettingsTransfer::Write(*written);
    FontPtr read = NewFont();
    ASSERT_TRUE(SettingsTransfer::Read(bytes, *read));
    EXPECT_STREQ("Score", read->GetName());
    EXPECT_FLOAT_EQ(18.5f, read->GetLineSpacing());
    EXPECT_EQ(16, read->GetFontSize());
    EXPECT_EQ(1234, read->GetDefaultMaterial().GetInstanceID());
    const FontImpl& back = read->GetImpl();
    EXPECT_EQ(32, back.GetAsciiStartOffset());
    EXPECT_FLOAT_EQ(1.5f, back.GetTracking());
    EXPECT_EQ(2, back.GetCharacterSpacing());
    EXPECT_EQ(3, back.GetCharacterPadding());
    ASSERT_EQ(2u, back.GetCharacterRects().size());
    EXPECT_EQ(33u, back.GetCharacterRects()[1].index);
    EXPECT_TRUE(back.GetCharacterRects()[1].flipped);
    EXPECT_FLOAT_EQ(8.0f, back.GetCharacterRects()[1].advance);
    EXPECT_EQ(Rectf(1.0f, 9.0f, 7.0f, -10.0f), back.GetCharacterRects()[1].vert);
    // Kerning depends on the order of the characters: the pair A, V was stored, while V, A has no
    // entry and gives 0.
    EXPECT_FLOAT_EQ(-1.25f, back.GetKerning('A', 'V'));
    EXPECT_FLOAT_EQ(0.0f, back.GetKerning('V', 'A'));
    EXPECT_FLOAT_EQ(0.5f, back.GetPixelScale());
    EXPECT_FLOAT_EQ(12.0f, back.GetAscent());
    EXPECT_FLOAT_EQ(-4.0f, back.GetDescent());
    EXPECT_EQ(kFontStyleItalic, back.GetDefaultStyle());
    ASSERT_EQ(1u, back.GetFontNames().size());
    EXPECT_STREQ("Score Face", back.GetFontNames()[0].c_str());
    ASSERT_EQ(1u, back.GetFallbackFonts().size());
    EXPECT_EQ(91011, back.GetFallbackFonts()[0].GetInstanceID());
    EXPECT_EQ(2, back.GetFontRenderingMode());
    EXPECT_TRUE(back.GetUseLegacyBoundsCalculation());
    ASSERT_EQ(sizeof(data), back.GetFontData().size());
    EXPECT_EQ(0, std::memcmp(data, back.GetFontData().data(), sizeof(data)));

    // The checked read of the same bytes through their own tree agrees.
    FontPtr checked = NewFont();
    ASSERT_TRUE(SettingsTransfer::CheckedRead(bytes, SettingsTransfer::Tree(*written), *checked));
    EXPECT_EQ(2u, checked->GetImpl().GetCharacterRects().size());
    EXPECT_FLOAT_EQ(-4.0f, checked->GetImpl().GetDescent());
    EXPECT_EQ(16, checked->GetFontSize());

    // References: the material, the texture and each fallback font.
    SettingsTransfer::MapReferences references;
    SettingsTransfer::Remap(*written, references);
    // The references are visited in stored field order, which puts the material before the texture
    // and the fallback fonts last.
    EXPECT_EQ((std::vector<int32_t>{1234, 5678, 91011}), references.visited);
}

// An older writer's font: the fields a version stored, under the real class's root.
struct OlderFont
{
    // The version written with the data. Raising or lowering it selects the adjustments the reader
    // makes.
    int version = 5;
    float lineSpacing = 10.0f;
    float fontSize = 12.0f;
    int32_t asciiStartOffset = 0;
    int32_t convertCase = 0;
    dynamic_array<CharacterInfo> rects;
    bool gridFont = false;
    int32_t countX = 0;
    int32_t countY = 0;
    dynamic_array<StoredPair<int32_t, float>> perCharacterKerning;
    float ascent = 8.0f;

    // Leaves out fields such as m_Texture and m_Descent, so the reader has to keep its own value
    // or derive one. The names must match those of the real class, because the checked read pairs
    // fields by name.
    template <typename TransferFunction> void Transfer(TransferFunction& transfer)
    {
        transfer.SetVersion(version);
        core::string name("Older", kMemTempAlloc);
        transfer.Transfer(name, "m_Name");
        transfer.Transfer(lineSpacing, "m_LineSpacing");
        // Stays null, so no texture can be reached through a material.
        PPtr<Material> material;
        transfer.Transfer(material, "m_DefaultMaterial");
        transfer.Transfer(fontSize, "m_FontSize");
        transfer.Transfer(asciiStartOffset, "m_AsciiStartOffset");
        transfer.Transfer(convertCase, "m_ConvertCase");
        transfer.Transfer(rects, "m_CharacterRects");
        // The grid fields and the kerning per character exist up to version 3; versions 4 and 5
        // are written without them.
        if (version <= 3)
        {
            transfer.Transfer(gridFont, "m_GridFont");
            transfer.Transfer(countX, "m_FontCountX");
            transfer.Transfer(countY, "m_FontCountY");
            transfer.Transfer(perCharacterKerning, "m_PerCharacterKerning");
        }
        transfer.Transfer(ascent, "m_Ascent");
    }
};

// Writes the struct's fields together with a type tree whose root is called "Font", then reads
// them into a real font through that tree.
FontPtr ReadOlder(OlderFont& older)
{
    std::vector<uint8_t> bytes;
    TypeTree tree;
    SettingsTransfer::StoredForm(older, "Font", bytes, tree);
    FontPtr font = NewFont();
    // An EXPECT and not an ASSERT, because googletest's fatal assertions return without a value
    // and this function returns a font.
    EXPECT_TRUE(SettingsTransfer::CheckedRead(bytes, tree, *font));
    return font;
}

TEST(FontStoredFormTest, TheTextureIsTheFontsOwnElseItsMaterialsMainTexture)
{
    FontTestScope scope;
    FontPtr font = NewFont();
    EXPECT_EQ(0, font->GetTexture());
    EXPECT_EQ(nullptr, font->GetTexture2D());

    TexturePtr fromMaterial(CreateTexture2DObject(kInstantiateOrCreateFromCodeAwakeFromLoad, kMemTexture));
    TexturePtr own(CreateTexture2DObject(kInstantiateOrCreateFromCodeAwakeFromLoad, kMemTexture));
    std::unique_ptr<Material, ObjectDeleter> material(Object::Produce<Material>());
    material->Reset();
    font->SetDefaultMaterial(PPtr<Material>(material.get()));
    // A material whose main texture is not set counts as having none, so the answer is still 0.
    EXPECT_EQ(0, font->GetTexture());
    // As a stored material holds it.
    material->m_SavedProperties.m_TexEnvs[FastPropertyName::FromName("_MainTex")].m_Texture =
        PPtr<Texture>(fromMaterial.get());
    // With no texture of its own, the font reports the one its material holds.
    EXPECT_EQ(fromMaterial->GetInstanceID(), font->GetTexture());
    EXPECT_EQ(fromMaterial.get(), font->GetTexture2D());
    EXPECT_EQ(material->GetInstanceID(), font->GetMaterial());

    font->SetTexture(PPtr<Texture>(own.get()));
    EXPECT_EQ(own->GetInstanceID(), font->GetTexture());
    // A texture that is gone gives way to the material's.
    own.reset();
    // The font still holds the reference to the destroyed texture, so checking for a set ID would
    // not be enough; the reference has to lead to a living object.
    EXPECT_EQ(fromMaterial->GetInstanceID(), font->GetTexture());
}

TEST(FontStoredFormTest, ADynamicFontNeitherWritesNorKeepsGlyphRecords)
{
    FontPtr withRecords = NewFont();
    withRecords->GetImpl().GetCharacterRects().push_back(Glyph(0, 6.0f, false));
    withRecords->GetImpl().SetConvertCase(FontImpl::kDynamicFont);
    FontPtr empty = NewFont();
    empty->GetImpl().SetConvertCase(FontImpl::kDynamicFont);
    // The two fonts differ only in the glyph record, so equal bytes prove that the record was left
    // out.
    EXPECT_EQ(SettingsTransfer::Write(*empty), SettingsTransfer::Write(*withRecords));

    // Records an older writer stored with a dynamic font are read and dropped.
    OlderFont older;
    older.convertCase = FontImpl::kDynamicFont;
    older.rects.push_back(Glyph(3, 5.0f, false));
    FontPtr read = ReadOlder(older);
    EXPECT_TRUE(read->GetImpl().IsDynamic());
    EXPECT_TRUE(read->GetImpl().GetCharacterRects().empty());
    // The same record with the setting at 0 is kept, which shows that the dynamic setting caused
    // the drop above.
    older.convertCase = 0;
    EXPECT_EQ(1u, ReadOlder(older)->GetImpl().GetCharacterRects().size());
}

TEST(FontStoredFormTest, OlderVersionsAdjustLineSpacingAndDescent)
{
    // Version 1 turns a spacing of 10 into 11. Up to version 4 the missing descent is the ascent
    // minus the spacing, taken after that change: 8 - 11 = -3 for version 1, and 8 - 10 = -2 for 2
    // and 4. Version 5 adjusts nothing and the descent stays 0.
    const struct
    {
        int version;
        float lineSpacing;
        float descent;
    } cases[] = {{1, 11.0f, 8.0f - 11.0f}, {2, 10.0f, 8.0f - 10.0f}, {4, 10.0f, -2.0f}, {5, 10.0f, 0.0f}};
    for (const auto& c : cases)
    {
        OlderFont older;
        older.version = c.version;
        FontPtr font = ReadOlder(older);
        EXPECT_FLOAT_EQ(c.lineSpacing, font->GetLineSpacing()) << c.version;
        EXPECT_FLOAT_EQ(c.descent, font->GetImpl().GetDescent()) << c.version;
        // Stored as the float 12.0 and read into a whole number.
        EXPECT_EQ(12, font->GetFontSize());
    }
}

TEST(FontStoredFormTest, AGridFontBecomesOneGlyphPerCellScaledByItsTexture)
{
    FontTestScope scope;
    OlderFont older;
    // The last version that still stores the grid fields.
    older.version = 3;
    older.gridFont = true;
    older.countX = 16;
    older.countY = 16;
    older.asciiStartOffset = 32;
    older.lineSpacing = 2.0f;
    StoredPair<int32_t, float> wide;
    // The entry is keyed by character code, while cells count from the start offset: 49 - 32 is
    // cell 17.
    wide.first = 32 + 17;
    wide.second = 0.75f;
    older.perCharacterKerning.push_back(wide);
    FontPtr font = ReadOlder(older);
    const FontImpl& impl = font->GetImpl();
    // Until the texture's width is known the scale holds the cells per row, negated, and
    // AwakeFromLoad turns it into the final value.
    EXPECT_FLOAT_EQ(-16.0f, impl.GetPixelScale());
    ASSERT_EQ(256u, impl.GetCharacterRects().size());
    const CharacterInfo& cell = impl.GetCharacterRects()[17];
    EXPECT_EQ(17u, cell.index);
    // Cell 17 is column 1 of row 1. Rows count from the top but v grows upward, so the lower edge
    // is 1 - 1/16 - 1/16 = 0.875.
    EXPECT_EQ(Rectf(1.0f / 16.0f, 1.0f - 1.0f / 16.0f - 1.0f / 16.0f, 1.0f / 16.0f, 1.0f / 16.0f), cell.uv);
    EXPECT_FLOAT_EQ(0.75f, cell.advance);
    // The neighbour has no kerning entry and keeps the full cell as its advance.
    EXPECT_FLOAT_EQ(1.0f, impl.GetCharacterRects()[18].advance);

    // After load the scale is the cells per row over the texture's width.
    TexturePtr texture(CreateTexture2DObject(kInstantiateOrCreateFromCodeAwakeFromLoad, kMemTexture));
    ASSERT_TRUE(texture->InitTexture(256, 256, kTexFormatAlpha8, 0, 1, 1));
    // Set before AwakeFromLoad, which divides by this texture's width.
    font->SetTexture(PPtr<Texture>(texture.get()));
    font->AwakeFromLoad(kDidLoadFromDisk);
    // The scale is 0.0625, so one cell becomes 16 pixels: the advance of 0.75 becomes 12 and the
    // line spacing of 2 becomes 32.
    const float scale = 16.0f / 256.0f;
    EXPECT_FLOAT_EQ(scale, font->GetImpl().GetPixelScale());
    EXPECT_EQ(Rectf(0.0f, 0.0f, 1.0f / scale, -1.0f / scale), font->GetImpl().GetCharacterRects()[0].vert);
    EXPECT_FLOAT_EQ(0.75f / scale, font->GetImpl().GetCharacterRects()[17].advance);
    EXPECT_FLOAT_EQ(2.0f / scale, font->GetLineSpacing());
    int32_t errors = 0;
    EXPECT_FLOAT_EQ(1.0f / scale, font->GetImpl().GetCharacterAdvance('A', 0, 0, errors, 1.0f));
}

TEST(FontStoredFormTest, GridsOutOfRangeAreLoggedAndReadNoCells)
{
    // A zero side, a negative side, and two sides whose product is 2^32. In 32 bits that product
    // wraps to 0, so the multiplication has to be checked for overflow and not just its result.
    const int32_t sides[][2] = {{0, 16}, {16, -1}, {65536, 65536}};
    for (const auto& side : sides)
    {
        OlderFont older;
        older.version = 2;
        older.gridFont = true;
        older.countX = side[0];
        older.countY = side[1];
        // Starts before the read, because the message is logged while the font is being read.
        ConsoleCapture capture;
        FontPtr font = ReadOlder(older);
        EXPECT_TRUE(font->GetImpl().GetCharacterRects().empty());
        EXPECT_TRUE(capture.Contains("out of range")) << capture.Text();
    }
}

// The first glyph record stored the quad's width under "width" and had no advance of its own.
struct OlderCharacterInfo
{
    uint32_t index = 7;
    Rectf uv = Rectf(0.0f, 0.0f, 0.5f, 0.5f);
    Rectf vert = Rectf(0.0f, 0.0f, 9.0f, -12.0f);
    // Differs from the quad's width of 9 on purpose, so the test can tell which of the two becomes
    // the advance.
    float width = 11.0f;
    bool flipped = false;

    // Names the same type as the current record, so the old layout is recognized as an earlier
    // version of it.
    static const char* GetTypeString() { return "CharacterInfo"; }
    template <typename TransferFunction> void Transfer(TransferFunction& transfer)
    {
        // One below the current record version, which is what makes the reader convert.
        transfer.SetVersion(1);
        transfer.Transfer(index, "index");
        transfer.Transfer(uv, "uv");
        transfer.Transfer(vert, "vert");
        transfer.Transfer(width, "width");
        transfer.Transfer(flipped, "flipped");
        // Pads after the one-byte flag at the end of the record.
        transfer.Align();
    }
};

TEST(FontStoredFormTest, FirstGlyphRecordsTakeTheQuadWidthAsAdvance)
{
    OlderCharacterInfo older;
    std::vector<uint8_t> bytes;
    TypeTree tree;
    SettingsTransfer::StoredForm(older, "CharacterInfo", bytes, tree);
    CharacterInfo read;
    ASSERT_TRUE(SettingsTransfer::CheckedReadStoredRecord(bytes, tree, read));
    EXPECT_EQ(7u, read.index);
    // The advance is 9, taken from the quad, and not the 11 stored under "width".
    EXPECT_FLOAT_EQ(9.0f, read.advance);
    EXPECT_EQ(Rectf(0.0f, 0.0f, 9.0f, -12.0f), read.vert);
}
} // namespace
