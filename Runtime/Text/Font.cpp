/*
 * Loads fonts, converts their older stored forms, and finds FreeType faces and metrics for them.
 * Font is the stored object and owns a FontImpl, which holds the glyph data, font names and face
 * cache and calls back to its owner for line spacing, size and texture. Loading runs in two steps:
 * Transfer reads the fields, then AwakeFromLoad calls AfterLoad, which converts grid data,
 * rebuilds the character lookup and, for dynamic fonts, opens faces and computes missing metrics.
 * InitializeClass has to run before that, because faces need the FreeType library and the texture
 * lookup needs the registered property name.
 */
#include "Runtime/Text/Font.h"

#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Strings/StringUtility.h"
#include "Runtime/GfxDevice/FastPropertyName.h"
#include "Runtime/Materials/Material.h"
#include "Runtime/Objects/TypeRegistry.h"
#include "Runtime/Player/BuiltinResourceTable.h"
#include "Runtime/Serialize/BinaryReadTransfer.h"
#include "Runtime/Serialize/BinaryWriteTransfer.h"
#include "Runtime/Serialize/CheckedReadTransfer.h"
#include "Runtime/Serialize/FieldRenameRegistry.h"
#include "Runtime/Serialize/RemapTransfer.h"
#include "Runtime/Serialize/StoredMapTransfer.h"
#include "Runtime/Serialize/StoredPair.h"
#include "Runtime/Serialize/TypeTreeTransfer.h"
#include "Runtime/Text/FontFaces.h"
#include "Runtime/Textures/Texture2D.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cmath>
#include <cstring>

namespace TextRendering
{
namespace
{
// A grid font of more cells than 16-bit character codes can name is corrupt data.
const int64_t kMaxGridFontCells = 65536;

FastPropertyName s_MainTex;
// Set from outside through SetReleaseAllTextMeshesFunction, so this code needs no knowledge of the
// mesh cache. While it is null, requests to drop the meshes do nothing.
ReleaseAllTextMeshesFunction s_ReleaseAllTextMeshes = nullptr;

// The stored size is a float; sizes that are not numbers or do not fit an int32 read as 0.
int32_t TruncateFontSize(float size)
{
    // The test is negated because a comparison with NaN is false: NaN then takes the return too,
    // where the plain opposite test would let it reach the cast.
    if (!(std::fabs(size) < 2147483520.0f))
        return 0;
    return static_cast<int32_t>(size);
}
} // namespace

// FontImpl

FontImpl::FontImpl(Font& owner)
    : m_KerningValues(owner.GetMemoryLabel()), m_Tracking(1.0f), m_CharacterSpacing(0), m_CharacterPadding(1),
      m_AsciiStartOffset(0), m_UseLegacyBoundsCalculation(false), m_ConvertCase(0), m_PixelScale(0.1f),
      m_CharacterRects(owner.GetMemoryLabel()), m_Lookup(kMemFont), m_Owner(owner), m_FontData(owner.GetMemoryLabel()),
      m_FontNames(kMemFont), m_FallbackFonts(owner.GetMemoryLabel()), m_PlacedRects(kMemFont), m_FreeCorners(kMemFont),
      m_SearchPosition(0), m_AtlasWidth(256), m_AtlasHeight(256), m_CellIndex(0), m_CellSize(1), m_DefaultStyle(0),
      m_Ascent(0.0f), m_Descent(0.0f), m_FontRenderingMode(0), m_FaceCache(nullptr)
{
    // Made in the body, once the other members are initialised, since the cache is handed this
    // object.
    m_FaceCache = VIREL_NEW(FontFaceCache, kMemFont)(*this);
}

FontImpl::~FontImpl()
{
    // The faces read m_FontData in place: they go first.
    VIREL_DELETE(m_FaceCache, kMemFont);
}

void FontImpl::SetFontData(const void* data, size_t size)
{
    m_FontData.clear();
    const char* bytes = static_cast<const char*>(data);
    // With size 0 the data pointer is not used and may be null; the font then has no faces of its
    // own to load.
    if (size != 0)
        m_FontData.assign(bytes, bytes + size);
}

// A pair without an entry has kerning 0; FindKerning tells a missing pair from one stored as 0.
float FontImpl::GetKerning(uint16_t first, uint16_t second) const
{
    float amount = 0.0f;
    FindKerning(first, second, amount);
    return amount;
}

// Binary search, so m_KerningValues must be sorted by first character, then second. Both are
// packed into one number to compare them in that order: 65 and 86 give 65 * 65536 + 86 = 4259926.
// On a miss amount is left as it was.
bool FontImpl::FindKerning(uint16_t first, uint16_t second, float& amount) const
{
    size_t low = 0;
    size_t high = m_KerningValues.size();
    const uint32_t key = (uint32_t(first) << 16) | second;
    while (low < high)
    {
        const size_t middle = low + (high - low) / 2;
        const KerningCharacters& pair = m_KerningValues[middle].characters;
        const uint32_t value = (uint32_t(pair.first) << 16) | pair.second;
        if (value == key)
        {
            amount = m_KerningValues[middle].amount;
            return true;
        }
        if (value < key)
            low = middle + 1;
        else
            high = middle;
    }
    return false;
}

// One routine serves reading and writing, so the order of the calls is the stored order.
// m_ConvertCase has to come before the character rectangles, because its value decides how they
// are handled.
template <typename TransferFunction> void FontImpl::TransferFields(TransferFunction& transfer)
{
    transfer.Transfer(m_AsciiStartOffset, "m_AsciiStartOffset");
    transfer.Transfer(m_Tracking, "m_Tracking");
    transfer.Transfer(m_CharacterSpacing, "m_CharacterSpacing");
    transfer.Transfer(m_CharacterPadding, "m_CharacterPadding");
    transfer.Transfer(m_ConvertCase, "m_ConvertCase");
    // A dynamic font's glyphs are made at run time: none are stored, and any stored are dropped.
    if (m_ConvertCase == kDynamicFont)
    {
        // The field is still transferred, through an empty array, so the stored layout is the same
        // for both kinds of font.
        dynamic_array<CharacterInfo> dropped(kMemTempAlloc);
        transfer.Transfer(dropped, "m_CharacterRects");
    }
    else
        transfer.Transfer(m_CharacterRects, "m_CharacterRects");
    TransferStoredMap(transfer, m_KerningValues, "m_KerningValues", 1);
    transfer.Transfer(m_PixelScale, "m_PixelScale", 1);
    transfer.Align();
    // The grid fields sit between the pixel scale and the font data in the old form, so they must
    // be read at this point.
    if (transfer.IsReading() && transfer.IsVersionOlderOrSame(3))
        TransferGridFont(transfer);
    transfer.Transfer(m_FontData, "m_FontData", 1);
    transfer.Align();
    transfer.Transfer(m_Ascent, "m_Ascent", 1);
    // Old data has no descent, so it is derived: ascent 15 with line spacing 18 gives -3. This
    // relies on Font::Transfer having read the line spacing before calling here.
    if (transfer.IsReading() && transfer.IsVersionOlderOrSame(4))
        m_Descent = m_Ascent - m_Owner.GetLineSpacing();
    else
        transfer.Transfer(m_Descent, "m_Descent", 1);
    // The style is stored unsigned but held signed, so it passes through a local in both
    // directions.
    uint32_t defaultStyle = static_cast<uint32_t>(m_DefaultStyle);
    transfer.Transfer(defaultStyle, "m_DefaultStyle", 1);
    m_DefaultStyle = static_cast<int32_t>(defaultStyle);
    transfer.Transfer(m_FontNames, "m_FontNames", 1);
    transfer.Align();
    transfer.Transfer(m_FallbackFonts, "m_FallbackFonts", 1);
    transfer.Align();
    transfer.Transfer(m_FontRenderingMode, "m_FontRenderingMode");
    transfer.Transfer(m_UseLegacyBoundsCalculation, "m_UseLegacyBoundsCalculation", 1);
}

// Fonts of the third stored form and before could be a grid of equal cells over the texture.
template <typename TransferFunction> void FontImpl::TransferGridFont(TransferFunction& transfer)
{
    bool gridFont = false;
    transfer.Transfer(gridFont, "m_GridFont");
    if (!gridFont)
        return;
    int32_t countX = 0;
    int32_t countY = 0;
    dynamic_array<StoredPair<int32_t, float>> kerning(kMemTempAlloc);
    transfer.Transfer(countX, "m_FontCountX");
    transfer.Transfer(countY, "m_FontCountY");
    transfer.Transfer(kerning, "m_PerCharacterKerning");
    // The product is taken in 64 bits: 65536 x 65536 would wrap to 0 in 32 bits and pass the
    // limit.
    if (countX <= 0 || countY <= 0 || int64_t(countX) * int64_t(countY) > kMaxGridFontCells)
    {
        ErrorStringObject(
            FormatString("Font grid of %d x %d cells is out of range; no grid characters were read", countX, countY)
                .c_str(),
            m_Owner.GetInstanceID());
        return;
    }
    // The negated column count marks the font for ConvertLegacyPixelScale, which needs the texture
    // width; the texture is looked up after loading, not here.
    m_PixelScale = -float(countX);
    const int32_t count = countX * countY;
    const size_t first = m_CharacterRects.size();
    if (!m_CharacterRects.resize_initialized(first + size_t(count)))
        return;
    for (int32_t i = 0; i < count; ++i)
    {
        CharacterInfo& info = m_CharacterRects[first + size_t(i)];
        const int32_t column = i % countX;
        const int32_t row = i / countX;
        info.index = uint32_t(i);
        // Row 0 is the top of the texture while v grows upwards. In a 16 x 16 grid, cell 17 is
        // column 1, row 1, with u 0.0625 and v 1 - 0.0625 - 0.0625 = 0.875.
        info.uv = Rectf(float(column) / float(countX), 1.0f - float(row) / float(countY) - 1.0f / float(countY),
                        1.0f / float(countX), 1.0f / float(countY));
        // One unit square for now, with a negative height; the conversion after loading scales it
        // to pixels.
        info.vert = Rectf(0.0f, 0.0f, 1.0f, -1.0f);
        info.advance = 1.0f;
        // The stored keys are character codes and the cells count from m_AsciiStartOffset: with
        // offset 32, code 65 sets the advance of cell 33. If a code appears twice, the later entry
        // wins.
        for (const StoredPair<int32_t, float>& entry : kerning)
            if (int64_t(entry.first) - m_AsciiStartOffset == i)
                info.advance = entry.second;
    }
}

// Legacy grid data keeps its pixel scale negative until the texture is known.
void FontImpl::ConvertLegacyPixelScale()
{
    // The scale becomes positive below, so a second load of the same font does not scale its
    // characters again.
    if (!(m_PixelScale < 0.0f))
        return;
    float scale = 1.0f;
    const Texture* texture = PPtr<Texture>(m_Owner.GetTexture()).Get();
    // Columns divided by texture width: 16 columns over 256 pixels give 0.0625, and 1 / 0.0625
    // makes a character 16 pixels wide, the size of its cell. Without a usable texture the scale
    // is 1 and sizes stay as they are.
    if (texture != nullptr && texture->GetDataWidth() > 0)
        scale = -m_PixelScale / float(texture->GetDataWidth());
    m_PixelScale = scale;
    for (CharacterInfo& info : m_CharacterRects)
    {
        info.vert = Rectf(0.0f, 0.0f, 1.0f / scale, -1.0f / scale);
        info.advance = info.advance / scale;
    }
    // Line spacing was in cell units like the advances, so it is divided by the same scale.
    m_Owner.SetLineSpacing(m_Owner.GetLineSpacing() / scale);
}

void FontImpl::AfterLoad(int32_t mode)
{
    ConvertLegacyPixelScale();
    RebuildCharacterLookup();
    if (IsDynamic())
    {
        // A name must be in place before LoadFontData, which goes through the names to find a face
        // for the metrics.
        if (m_FontNames.empty())
        {
            ErrorStringObject("Font does not contain font names!", m_Owner.GetInstanceID());
            m_FontNames.push_back(core::string("Arial", kMemFont));
        }
        LoadFontData();
        ResetTexture();
        if (mode == 0 || (mode & kDidLoadFromDisk) != 0)
            InvokeTextureRebuilt();
    }
    // Cached meshes are found by font instance id, so after a change to a live font the old
    // layouts would still match. A load from disk skips this.
    if ((mode & kDidLoadFromDisk) == 0 && s_ReleaseAllTextMeshes != nullptr)
        s_ReleaseAllTextMeshes();
}

// Opens the font's embedded data as a face and files it in the cache under its family name and
// style. FreeType does not copy the bytes, so m_FontData must stay unchanged in memory as long as
// the faces are open.
bool FontImpl::LoadOwnFaces()
{
    FT_Library library = GetFreeTypeLibrary();
    const FT_Byte* data = reinterpret_cast<const FT_Byte*>(m_FontData.data());
    const FT_Long size = static_cast<FT_Long>(m_FontData.size());
    FT_Face face = nullptr;
    // A missing library leaves the error at 0, so the test below has to check the two separately.
    const FT_Error error = library != nullptr ? FT_New_Memory_Face(library, data, size, 0, &face) : 0;
    if (library == nullptr || error != 0)
    {
        // What the user needs to find the damaged asset: which font, how much data, and why.
        core::string why;
        if (library == nullptr)
            why = "FreeType is not initialised";
        else
        {
            const char* text = FT_Error_String(error);
            why = text != nullptr ? FormatString("FreeType error 0x%02x, %s", error, text)
                                  : FormatString("FreeType error 0x%02x", error);
        }
        const core::string message = FormatString("Failed to load font from memory: the font '%s' (%zu bytes of font "
                                                  "data) cannot be read (%s)",
                                                  m_Owner.GetName(), m_FontData.size(), why.c_str());
        ErrorStringObject(message.c_str(), m_Owner.GetInstanceID());
        return false;
    }
    const char* family = face->family_name != nullptr ? face->family_name : "Unreadeable font name.";
    // Faces are looked up by name, so the family has to be in the list for the embedded face to be
    // found. At the front, it is tried before the other names.
    if (m_FontNames.empty() || std::strcmp(m_FontNames[0].c_str(), family) != 0)
        m_FontNames.insert(m_FontNames.begin(), core::string(family, kMemFont));
    const int32_t style = GetFaceStyle(face);
    const FontFaceKey key(family, style);
    m_FaceCache->Insert(key, face);
    // A styled face also answers for the regular style, as its own instance.
    if (style != 0)
    {
        FT_Face regular = nullptr;
        // If this second open fails, the styled face is still usable and the load counts as
        // successful.
        if (FT_New_Memory_Face(library, data, size, 0, &regular) == 0)
            m_FaceCache->Insert(FontFaceKey(family, 0), regular);
    }
    return true;
}

// Opens the embedded faces if none are cached yet, then fills in missing metrics. An ascent of 0
// stands for unknown; another value, stored or computed earlier, is kept. The font's own names are
// tried first, then the fallback families, then the built-in font's metrics are copied.
void FontImpl::LoadFontData()
{
    if (!m_FontData.empty() && m_FaceCache->IsEmpty())
        LoadOwnFaces();
    if (m_Ascent != 0.0f)
        return;
    if (ComputeMetricsFromFaces(m_FontNames) || ComputeMetricsFromFaces(GetFallbackFontFamilies()))
        return;
    Font* builtin = GetBuiltinFont();
    // The built-in font comes through here as well and must not take its metrics from itself.
    if (builtin != nullptr && builtin != &m_Owner)
    {
        m_Ascent = builtin->GetImpl().GetAscent();
        m_Owner.SetLineSpacing(builtin->GetLineSpacing());
    }
}

// Takes the metrics from the first name that has a regular face, and reports false, with nothing
// changed, if none has.
bool FontImpl::ComputeMetricsFromFaces(const dynamic_array<core::string>& names)
{
    for (const core::string& name : names)
    {
        FT_Face face = m_FaceCache->GetFace(FontFaceKey(name.c_str(), 0));
        if (face == nullptr)
            continue;
        const FT_UInt width = m_Owner.GetFontSize() > 0 ? FT_UInt(m_Owner.GetFontSize()) : 0u;
        // A height of 0 makes FreeType use the width for both.
        FT_Set_Pixel_Sizes(face, width, 0);
        const float ppem = face->size != nullptr ? float(face->size->metrics.y_ppem) : 0.0f;
        // Faces that cannot be scaled have no units per em; 1 avoids a division by zero.
        const float unitsPerEM = face->units_per_EM != 0 ? float(face->units_per_EM) : 1.0f;
        // Face metrics are in font units: an ascender of 1800 at 2000 units per em and 20 pixels
        // per em gives 18 pixels.
        m_Ascent = float(face->ascender) * ppem / unitsPerEM;
        m_Owner.SetLineSpacing(float(face->height) * ppem / unitsPerEM);
        return true;
    }
    return false;
}

// Returns the first face that has a glyph for the character. The font's own names go first, in
// order, each as written and then with its style words removed; the fallback families follow with
// the style asked for. Null means no face has the glyph.
FT_Face FontImpl::FindFaceForCharacter(int32_t style, uint32_t code)
{
    for (const core::string& name : m_FontNames)
    {
        if (FT_Face face = m_FaceCache->GetFaceWithGlyph(FontFaceKey(name.c_str(), style), code))
            return face;
        // A name that says its style ("Helvetica Bold") is also its family with that style.
        core::string family(name.c_str(), kMemTempAlloc);
        int32_t familyStyle = style;
        const size_t bold = family.find(" Bold");
        if (bold != core::string::npos)
        {
            // The lengths erased are those of " Bold" and " Italic" with their leading space, so
            // "Helvetica Bold Italic" ends as "Helvetica" with both style bits added to the ones
            // requested.
            family.erase(bold, 5);
            familyStyle |= kFontStyleBold;
        }
        const size_t italic = family.find(" Italic");
        if (italic != core::string::npos)
        {
            family.erase(italic, 7);
            familyStyle |= kFontStyleItalic;
        }
        if (FT_Face face = m_FaceCache->GetFaceWithGlyph(FontFaceKey(family.c_str(), familyStyle), code))
            return face;
    }
    for (const core::string& family : GetFallbackFontFamilies())
        if (FT_Face face = m_FaceCache->GetFaceWithGlyph(FontFaceKey(family.c_str(), style), code))
            return face;
    return nullptr;
}

// Font

VIREL_IMPLEMENT_OBJECT_CLASS(Font, "TextRendering", Font::kPersistentTypeID)
VIREL_IMPLEMENT_SERIALIZE(Font)

Font::Font(MemoryLabel label, ObjectCreationMode mode)
    : Super(label, mode), m_LineSpacing(0.1f), m_FontSize(0), m_DefaultMaterial(), m_Texture(), m_Impl(nullptr)
{
    // Allocated under the font's own label, which the destructor must use again to free it. The
    // base class is already built, so FontImpl can ask for the label.
    m_Impl = VIREL_NEW(FontImpl, label)(*this);
}

Font::~Font()
{
    VIREL_DELETE(m_Impl, GetMemoryLabel());
}

void Font::InitializeClass()
{
    InitializeFreeType();
    // Lets data that stored a character's advance under the name "width" still be read.
    RegisterFieldRename("CharacterInfo", "width", "advance");
    s_MainTex.SetFromName("_MainTex");
}

void Font::CleanupClass()
{
    CleanupFreeType();
}

void Font::Reset()
{
    Super::Reset();
    m_Impl->m_Tracking = 1.0f;
    m_Impl->m_AsciiStartOffset = 0;
    m_Impl->m_ConvertCase = 0;
    m_LineSpacing = 0.1f;
}

// The implementation goes last, as it works on the fields Transfer has read and on the awakened
// base object.
void Font::AwakeFromLoad(AwakeFromLoadMode mode)
{
    Super::AwakeFromLoad(mode);
    m_Impl->AfterLoad(mode);
}

// The line spacing is read and corrected before TransferFields, which derives the descent of old
// fonts from it.
template <typename TransferFunction> void Font::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.SetVersion(kSerializedVersion);
    transfer.Transfer(m_LineSpacing, "m_LineSpacing");
    transfer.Transfer(m_DefaultMaterial, "m_DefaultMaterial");
    // The first stored form measured line spacing without the line itself.
    if (transfer.IsReading() && transfer.IsOldVersion(1))
        m_LineSpacing += 1.0f;
    // The size is stored as a float but held as an integer, so a stored 16.7 reads as 16.
    float fontSize = float(m_FontSize);
    transfer.Transfer(fontSize, "m_FontSize", 1);
    if (transfer.IsReading())
        m_FontSize = TruncateFontSize(fontSize);
    transfer.Transfer(m_Texture, "m_Texture", 1);
    transfer.Align();
    m_Impl->TransferFields(transfer);
}

// The font's own texture wins; otherwise the default material's main texture is used. The result
// is an instance id, 0 when there is neither.
int32_t Font::GetTexture() const
{
    if (Texture* texture = m_Texture.Get())
        return texture->GetInstanceID();
    if (Material* material = m_DefaultMaterial.Get())
    {
        Texture* texture = material->GetTexture(s_MainTex.index);
        return texture != nullptr ? texture->GetInstanceID() : 0;
    }
    return 0;
}

Texture2D* Font::GetTexture2D() const
{
    Object* object = PPtr<Object>::Resolve(GetTexture());
    // The type must be exactly Texture2D. Other texture types give null, which is what makes the
    // static cast valid.
    return object != nullptr && object->GetType() == Texture2D::GetTypeStatic() ? static_cast<Texture2D*>(object)
                                                                                : nullptr;
}

// Null while the resource table does not exist, so callers have to test the result.
Font* GetBuiltinFont()
{
    BuiltinResourceTable* table = GetBuiltinResourceTable();
    if (table == nullptr)
        return nullptr;
    return static_cast<Font*>(table->Find(Font::GetTypeStatic(), "Arial.ttf"));
}

void SetReleaseAllTextMeshesFunction(ReleaseAllTextMeshesFunction function)
{
    s_ReleaseAllTextMeshes = function;
}

// Makes cached text be laid out again by dropping the meshes; the next request for a label builds
// a new one.
void RefreshAllTextMeshes()
{
    if (s_ReleaseAllTextMeshes != nullptr)
        s_ReleaseAllTextMeshes();
}

// Hands the registry the two class callbacks that set up and shut down FreeType.
void RegisterFontClass(TypeRegistry& registry)
{
    TypeCallbacks callbacks;
    callbacks.initializer = &Font::InitializeClass;
    callbacks.cleanup = &Font::CleanupClass;
    Font::RegisterClassType(registry, callbacks);
}
} // namespace TextRendering
