#pragma once
// TextRendering::Font: the font asset, and FontImpl, the record the text layout works on.
//
// A font is a bitmap font (a prepared texture with CharacterInfo records saying where each
// character sits in it) or a dynamic font (m_ConvertCase == kDynamicFont): the bytes of a
// TrueType or OpenType file and a list of family names, whose glyphs are rendered on demand
// through FreeType into a single-channel atlas texture (format Alpha8, updated by sub-rectangle
// uploads). Glyphs are looked up by (index, size, style, pixel scale) in one sorted array; sizes
// are pixels, 0 meaning the font's own size, capped at kMaxFontSize. Quads are relative to the
// pen on the baseline, y up: x left edge, y top edge, negative height down to the bottom edge.
//
// A dynamic font's faces are its own data first (opened in place, so the data outlives them),
// then its fallback fonts, then the operating system's fonts by family (FontFaces.h), then the
// fixed fallback families; a character no face has is rendered by the built-in "Arial.ttf" font,
// else recorded as an empty glyph. When the atlas is full it grows (sides doubled up to
// min(device maximum, 4096)), is cleared and refilled: every cached text mesh is released and
// script code receives one rebuilt notification per outermost request. The atlas is split into
// square cells that a glyph's padded rectangle must fit; a rectangle wider than the cells widens
// them for the refill. A glyph whose rectangle (with the stored padding and spacing) no atlas up
// to the largest can hold is refused with a logged error before it is rendered, where its
// outline shows the size, and the request goes on without it, so that one such glyph cannot
// make every request grow, clear and refill the atlas up to the largest.
//
// Stored form (version 5), after the NamedObject part: "m_LineSpacing", "m_DefaultMaterial",
// "m_FontSize" (a float, truncated when read), "m_Texture", align, "m_AsciiStartOffset",
// "m_Tracking", "m_CharacterSpacing", "m_CharacterPadding", "m_ConvertCase", "m_CharacterRects"
// (empty for a dynamic font, dropped when read for one), "m_KerningValues" (a map of
// ((UInt16, UInt16), float) pairs sorted by the characters), "m_PixelScale", align,
// "m_FontData", align, "m_Ascent", "m_Descent", "m_DefaultStyle", "m_FontNames", align,
// "m_FallbackFonts", align, "m_FontRenderingMode", "m_UseLegacyBoundsCalculation". Older stored
// forms (grid fonts, missing descent, line spacing of version 1) are read through their trees.
//
// Main thread only (after-load, scripts, text layout, the immediate-mode GUI). Failures are
// logged and answered with false, 0 or empty glyphs; nothing throws.

#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Core/Containers/String.h"
#include "Runtime/Core/Math/Rect.h"
#include "Runtime/Objects/NamedObject.h"
#include "Runtime/Objects/PPtr.h"
#include "Runtime/Text/RichTextMarkup.h"

#include <cstddef>
#include <cstdint>

class Material;
class Texture;
class Texture2D;
class TypeRegistry;

typedef struct FT_FaceRec_* FT_Face;

namespace TextRendering
{
class Font;
class FontFaceCache;

// One glyph: where it sits in the font texture and how it is placed. Only index, uv, vert,
// advance and flipped are stored.
struct CharacterInfo
{
    uint32_t index = 0xFFFFFFFFu; // glyph index; all bits set when unset
    Rectf uv = Rectf(0.0f, 0.0f, 0.0f, 0.0f);
    Rectf vert = Rectf(0.0f, 0.0f, 0.0f, 0.0f);
    float advance = 0.0f;
    int32_t size = 0; // pixel size the glyph was made for; 0 = the font's size
    int32_t style = 0;
    float scale = 1.0f;
    int32_t lastUsedFrame = 0;
    bool flipped = false; // stored rotated by 90 degrees in the atlas

    static const char* GetTypeString() { return "CharacterInfo"; }
    template <typename TransferFunction> void Transfer(TransferFunction& transfer)
    {
        transfer.SetVersion(2);
        transfer.Transfer(index, "index");
        transfer.Transfer(uv, "uv");
        transfer.Transfer(vert, "vert");
        transfer.Transfer(advance, "advance");
        transfer.Transfer(flipped, "flipped");
        transfer.Align();
        // The first stored form had no advance of its own: the quad's width was the advance.
        if (transfer.IsReading() && transfer.IsVersionOlderOrSame(1))
            advance = vert.width;
    }
};

// The characters of a kerning pair, stored as a pair of their own.
struct KerningCharacters
{
    uint16_t first = 0;
    uint16_t second = 0;

    static const char* GetTypeString() { return "pair"; }
    template <typename TransferFunction> void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(first, "first");
        transfer.Transfer(second, "second");
    }
};

// Extra advance between two characters; the stored list is sorted by (first, second).
struct KerningValue
{
    KerningCharacters characters;
    float amount = 0.0f;

    static const char* GetTypeString() { return "pair"; }
    template <typename TransferFunction> void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(characters, "first");
        transfer.Transfer(amount, "second");
    }
};
static_assert(sizeof(KerningValue) == 8, "a kerning entry is 8 bytes");

// The error bits of glyph requests on a font that is not dynamic.
enum FontRequestErrorBits : int32_t
{
    kFontErrorSizeOverrideDropped = 1,
    kFontErrorStyleOverrideDropped = 2,
};

class FontImpl
{
public:
    static constexpr int32_t kDynamicFont = -2;
    static constexpr int32_t kMaxFontSize = 500;
    static constexpr int32_t kMaxAtlasSize = 4096;

    explicit FontImpl(Font& owner);
    ~FontImpl();
    FontImpl(const FontImpl&) = delete;
    FontImpl& operator=(const FontImpl&) = delete;

    Font& GetOwner() const { return m_Owner; }
    bool IsDynamic() const { return m_ConvertCase == kDynamicFont; }

    // Fields.
    const dynamic_array<KerningValue>& GetKerningValues() const { return m_KerningValues; }
    dynamic_array<KerningValue>& GetKerningValues() { return m_KerningValues; }
    // The kerning amount of the pair (binary search); false, amount untouched, when there is none.
    bool FindKerning(uint16_t first, uint16_t second, float& amount) const;
    // The amount, 0 when the pair has none.
    float GetKerning(uint16_t first, uint16_t second) const;
    float GetTracking() const { return m_Tracking; }
    void SetTracking(float tracking) { m_Tracking = tracking; }
    int32_t GetCharacterSpacing() const { return m_CharacterSpacing; }
    void SetCharacterSpacing(int32_t spacing) { m_CharacterSpacing = spacing; }
    int32_t GetCharacterPadding() const { return m_CharacterPadding; }
    void SetCharacterPadding(int32_t padding) { m_CharacterPadding = padding; }
    int32_t GetAsciiStartOffset() const { return m_AsciiStartOffset; }
    void SetAsciiStartOffset(int32_t offset) { m_AsciiStartOffset = offset; }
    bool GetUseLegacyBoundsCalculation() const { return m_UseLegacyBoundsCalculation; }
    void SetUseLegacyBoundsCalculation(bool legacy) { m_UseLegacyBoundsCalculation = legacy; }
    int32_t GetConvertCase() const { return m_ConvertCase; }
    void SetConvertCase(int32_t convertCase) { m_ConvertCase = convertCase; }
    float GetPixelScale() const { return m_PixelScale; }
    void SetPixelScale(float scale) { m_PixelScale = scale; }
    const dynamic_array<CharacterInfo>& GetCharacterRects() const { return m_CharacterRects; }
    dynamic_array<CharacterInfo>& GetCharacterRects() { return m_CharacterRects; }
    const dynamic_array<CharacterInfo>& GetCharacterLookup() const { return m_Lookup; }
    const dynamic_array<char>& GetFontData() const { return m_FontData; }
    void SetFontData(const void* data, size_t size);
    const dynamic_array<core::string>& GetFontNames() const { return m_FontNames; }
    dynamic_array<core::string>& GetFontNames() { return m_FontNames; }
    const dynamic_array<PPtr<Font>>& GetFallbackFonts() const { return m_FallbackFonts; }
    dynamic_array<PPtr<Font>>& GetFallbackFonts() { return m_FallbackFonts; }
    int32_t GetDefaultStyle() const { return m_DefaultStyle; }
    void SetDefaultStyle(int32_t style) { m_DefaultStyle = style; }
    float GetAscent() const { return m_Ascent; }
    void SetAscent(float ascent) { m_Ascent = ascent; }
    float GetDescent() const { return m_Descent; }
    void SetDescent(float descent) { m_Descent = descent; }
    int32_t GetFontRenderingMode() const { return m_FontRenderingMode; }
    void SetFontRenderingMode(int32_t mode) { m_FontRenderingMode = mode; }
    FontFaceCache& GetFaceCache() { return *m_FaceCache; }

    // Faces.
    // Opens the font's own faces from its data (once: nothing while the cache holds any entry)
    // and, when the ascent is 0, fills the ascent and line spacing from the faces of its names,
    // of the fallback families, or else from the built-in font.
    void LoadFontData();
    // The first face that can draw the code: the font's names (each also without " Bold" and
    // " Italic", those styles then asked for), then the fallback families. Null when none.
    FT_Face FindFaceForCharacter(int32_t style, uint32_t code);
    // Ascent and line spacing at the font's size from the first name with a regular face; false
    // when none has one.
    bool ComputeMetricsFromFaces(const dynamic_array<core::string>& names);

    // Glyph lookup.
    int32_t GetCharacterIndex(uint32_t code) const;
    // Copies the glyph's uv, quad and flipped flag (all zero when the glyph is not there).
    void GetCharacterInfo(uint32_t code, int32_t size, int32_t style, Rectf& uv, Rectf& vert, bool& flipped,
                          int32_t& errorBits, float pixelScale);
    // Whether the glyph is there; stamps it with the current frame.
    bool IsCharacterCached(uint32_t code, int32_t size, int32_t style, int32_t& errorBits, float pixelScale);
    // The advance times m_Tracking; 0 when the glyph is not there.
    float GetCharacterAdvance(uint32_t code, int32_t size, int32_t style, int32_t& errorBits, float pixelScale);
    // A dynamic font has every code from 32 up; another font the glyphs of its lookup.
    bool HasCharacter(uint32_t code);
    // Renders every missing glyph of chars[0, count) into the atlas, the markup records (may be
    // null) changing size and style along the text and their own characters skipped. True when
    // every glyph is in place; false when the atlas cannot hold them, a glyph was refused or the
    // font has no texture.
    bool RequestCharacters(const uint16_t* chars, int32_t count, int32_t size, int32_t style,
                           const TextFormatChanges* changes, float pixelScale);
    // How many characters of the text fit into the width at (size, style); -1 when one of them
    // has no advance.
    int32_t GetCharactersThatFit(const uint16_t* text, int32_t length, int32_t size, int32_t style, float width);
    void RebuildCharacterLookup();

    // Atlas.
    // Drops every glyph and clears the atlas texture at the current atlas size; false when the
    // size exceeds the limit (logged), without a texture, or when the texture refuses the size.
    bool ResetTexture();
    // Doubles the smaller side (the height when equal) and widens the cells for the glyph size and
    // for a packed rectangle of rectSide pixels.
    void GrowTexture(int32_t glyphSize, int32_t rectSide = 0);
    // The largest atlas side: the device's maximum texture size, at most kMaxAtlasSize.
    static int32_t GetAtlasSizeLimit();
    void ResetPacker();
    int32_t GetAtlasWidth() const { return m_AtlasWidth; }
    int32_t GetAtlasHeight() const { return m_AtlasHeight; }
    int32_t GetCellSize() const { return m_CellSize; }
    // Sends the rebuilt notification to script code ("InvokeTextureRebuilt_Internal").
    void InvokeTextureRebuilt();

private:
    friend class Font;
    struct PackerRect
    {
        int32_t x, y, width, height;
    };
    struct PackerCorner
    {
        int32_t x, y;
    };
    struct RenderedGlyph;

    template <typename TransferFunction> void TransferFields(TransferFunction& transfer);
    template <typename TransferFunction> void TransferGridFont(TransferFunction& transfer);
    void AfterLoad(int32_t mode);
    void ConvertLegacyPixelScale();
    bool LoadOwnFaces();

    // The lookup key of a request: size defaulted and capped, overrides dropped on other fonts.
    void MakeLookupKey(uint32_t code, int32_t& size, int32_t& style, int32_t& errorBits, CharacterInfo& key) const;
    CharacterInfo* FindInLookup(const CharacterInfo& key);
    void InsertIntoLookup(const CharacterInfo& info);
    bool RenderGlyph(uint32_t code, int32_t size, int32_t style, float pixelScale, RenderedGlyph& glyph);
    enum PackResult
    {
        kGlyphPacked,
        kAtlasFull,    // neededSide gives the larger side of the rectangle that found no place
        kGlyphRefused, // no atlas can hold it (logged)
    };
    PackResult PackGlyph(uint32_t code, int32_t size, int32_t style, float pixelScale, int32_t& neededSide);
    void LogRefusedGlyph(uint32_t code, int32_t size, float pixelScale, int64_t width, int64_t height) const;
    bool GlyphFitsInCell(int32_t x, int32_t y, int32_t width, int32_t height) const;
    bool FindPlaceInAtlas(int32_t width, int32_t height, int32_t& x, int32_t& y);
    void UploadGlyphPixels(const uint8_t* pixels, int64_t x, int64_t y, int32_t width, int32_t height);

    dynamic_array<KerningValue> m_KerningValues;
    float m_Tracking;
    int32_t m_CharacterSpacing;
    int32_t m_CharacterPadding;
    int32_t m_AsciiStartOffset;
    bool m_UseLegacyBoundsCalculation;
    int32_t m_ConvertCase;
    float m_PixelScale;
    dynamic_array<CharacterInfo> m_CharacterRects;
    dynamic_array<CharacterInfo> m_Lookup;
    Font& m_Owner;
    dynamic_array<char> m_FontData;
    dynamic_array<core::string> m_FontNames;
    dynamic_array<PPtr<Font>> m_FallbackFonts;
    dynamic_array<PackerRect> m_PlacedRects;
    dynamic_array<PackerCorner> m_FreeCorners; // ordered by x + y, then x
    size_t m_SearchPosition;
    int32_t m_AtlasWidth;
    int32_t m_AtlasHeight;
    int32_t m_CellIndex;
    int32_t m_CellSize;
    int32_t m_DefaultStyle;
    float m_Ascent;
    float m_Descent;
    int32_t m_FontRenderingMode;
    FontFaceCache* m_FaceCache;
};

class Font : public NamedObject
{
    VIREL_DECLARE_OBJECT_CLASS(Font, NamedObject)
    VIREL_DECLARE_SERIALIZE(Font)
    static constexpr int32_t kPersistentTypeID = 128;
    static constexpr int32_t kSerializedVersion = 5;

    Font(MemoryLabel label, ObjectCreationMode mode);
    ~Font() override;

    static void InitializeClass();
    static void CleanupClass();

    void Reset() override;
    void AwakeFromLoad(AwakeFromLoadMode mode) override;

    FontImpl& GetImpl() { return *m_Impl; }
    const FontImpl& GetImpl() const { return *m_Impl; }

    float GetLineSpacing() const { return m_LineSpacing; }
    void SetLineSpacing(float spacing) { m_LineSpacing = spacing; }
    int32_t GetFontSize() const { return m_FontSize; }
    void SetFontSize(int32_t size) { m_FontSize = size; }
    PPtr<Material> GetDefaultMaterial() const { return m_DefaultMaterial; }
    void SetDefaultMaterial(PPtr<Material> material) { m_DefaultMaterial = material; }
    void SetTexture(PPtr<Texture> texture) { m_Texture = texture; }

    // The instance id of the default material.
    int32_t GetMaterial() const { return m_DefaultMaterial.GetInstanceID(); }
    // The glyph texture's instance id: m_Texture when it resolves, else the default material's
    // "_MainTex" (0 when unset), else 0.
    int32_t GetTexture() const;
    // The glyph texture when it is a Texture2D, else null.
    Texture2D* GetTexture2D() const;

    template <typename TransferFunction> void Transfer(TransferFunction& transfer);

private:
    float m_LineSpacing;
    int32_t m_FontSize;
    PPtr<Material> m_DefaultMaterial;
    PPtr<Texture> m_Texture;
    FontImpl* m_Impl;
};

// The built-in font "Arial.ttf" of the built-in resource table; null when it is missing.
Font* GetBuiltinFont();

// Who releases every cached text mesh (the text-rendering module installs it; null removes it).
// Called when an atlas is rebuilt and when a font loads.
typedef void (*ReleaseAllTextMeshesFunction)();
void SetReleaseAllTextMeshesFunction(ReleaseAllTextMeshesFunction function);
// Releases every cached text mesh (text meshes of components would be regenerated here; this
// engine has none).
void RefreshAllTextMeshes();
// Resets the atlas of every loaded font, then refreshes the text meshes.
void ResetAllFontTextures();

void RegisterFontClass(TypeRegistry& registry);
} // namespace TextRendering
