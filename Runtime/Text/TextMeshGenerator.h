#pragma once
// TextMeshGenerator lays a UTF-16 text out with one font in one run: one quad of four vertices per
// character (markup, blanks and line ends get flat quads), lines broken at the width limit and
// aligned, stacked with the font's line spacing, stopped or carried on at the height limit, with
// per-character cursor positions and per-line records. Layout space has y down with the first
// line's top at 0; sizes are pixels, capped at 500. The caller owns the vertex array (four
// vertices per character plus four for the final line end) and keeps it and the text alive for
// the run; at most 16382 characters are laid out so that every index fits 16 bits. Main thread
// only (the font renders glyphs while Prepare runs).

#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Core/Math/Color.h"
#include "Runtime/Core/Math/Rect.h"
#include "Runtime/Core/Math/Vector2.h"
#include "Runtime/Core/Math/Vector3.h"
#include "Runtime/Text/RichTextMarkup.h"
#include "Runtime/Text/UIVertex.h"

#include <cstdint>

class TextGlyphSource;

enum TextGeneratorErrorBits
{
    kTextGeneratorSizeOverrideDropped = 1,
    kTextGeneratorStyleOverrideDropped = 2,
    kTextGeneratorNoFont = 4
};

enum
{
    kMaxTextMaterials = 8,
    kMaxTextMeshCharacters = 16382,
    kMaxTextSize = 500
};

struct TextMeshGeneratorSettings
{
    TextGlyphSource* font = nullptr;
    const uint16_t* text = nullptr;
    int32_t textLength = 0;
    ColorRGBA32 color = ColorRGBA32(255, 255, 255, 255);
    int32_t size = 0; // 0 = the font's size
    int32_t style = 0;
    bool richText = false;
    float scaleFactor = 1.0f;
    float sizeRatio = 1.0f;
    float widthLimit = 0.0f; // 0 = no wrapping
    float heightLimit = 3.402823466e+38f;
    float lineSpacing = 1.0f;
    float pixelScale = 1.0f;
    int32_t alignment = 0; // 0 left, 1 centre, 2 right
    int32_t tabWidth = 4;  // in advances of the space character
    bool pixelSnap = false;
    bool generateOutOfBounds = false;
    bool alignByGeometry = false;
};

class TextMeshGenerator
{
public:
    TextMeshGenerator(const TextMeshGeneratorSettings& settings, UIVertex* vertices, size_t vertexCount);

    // Parses the markup, renders the characters and sizes the per-character arrays.
    void Prepare();
    // Lays the text out. True when it fitted the limits; errorBits gains the font's bits.
    bool Generate(int32_t& errorBits);
    Rectf GetTextExtents() const;

    int32_t GetFontSize() const { return m_FontSize; }
    size_t GetWrittenVertexCount() const { return m_WritePosition; }
    // One entry per laid-out character plus the final line end.
    const dynamic_array<Vector2f>& GetCursorPositions() const { return m_CursorPositions; }
    const dynamic_array<float>& GetCharacterWidths() const { return m_CharacterWidths; }
    const dynamic_array<UILineInfo>& GetLines() const { return m_Lines; }
    int32_t GetMaterialCount() const { return m_MaterialCount; }
    const dynamic_array<uint16_t>& GetIndices(int32_t material) const { return m_Indices[material]; }
    // Lets a caller hand the index list of material 0 preallocated storage.
    dynamic_array<uint16_t>& GetIndicesForWriting(int32_t material) { return m_Indices[material]; }

private:
    float Snap(float v) const;
    float Scaled(float metric, int32_t size) const;

    bool ApplyFormatChanges(int32_t& i);
    bool AddCharacter(int32_t i, uint16_t c);
    void AddSpace(int32_t i);
    bool AddTab(int32_t i);
    bool AddNewline(int32_t i);
    bool WrapWord(int32_t i);
    void AlignLine(int32_t first, int32_t last, int32_t shiftEnd);
    bool FinishLine(int32_t first, int32_t end);
    void OffsetCharacters(int32_t first, int32_t last, float dx, float dy);
    void WriteQuad(int32_t i, float left, float top, float right, float bottom, const Rectf& uv, bool flipped,
                   ColorRGBA32 color, int32_t material);
    void WriteFlatQuad(int32_t i, float left, float right);

    TextFormatChanges m_Changes;
    size_t m_NextChange;
    dynamic_array<uint16_t> m_Indices[kMaxTextMaterials];
    UIVertex* m_Vertices;
    size_t m_VertexCount;
    size_t m_WritePosition;

    TextMeshGeneratorSettings m_Settings;
    TextGlyphSource* m_Font;
    int32_t m_FontSize;
    float m_TabWidth;
    int32_t m_CharacterCount;
    int32_t m_ErrorBits;

    Vector3f m_Pen;
    int32_t m_PreviousCharacter;
    int32_t m_LineStart;
    int32_t m_WordStart;
    int32_t m_LastWordEnd;
    int32_t m_Blanks;
    float m_LineWidth;
    float m_WordWidth;
    float m_WordStartX;
    float m_WidestLine;
    float m_MinY;
    float m_MaxY;
    float m_PreviousDescent;
    float m_LastLineAdvance;
    int32_t m_MaterialCount;
    bool m_Fits;

    float m_Ascent;
    float m_Descent;
    float m_LineSpacing;
    int32_t m_OwnerFontSize;
    bool m_HasKerning;
    bool m_PadQuads;
    int32_t m_TextureWidth;
    int32_t m_TextureHeight;
    bool m_UseLegacyBounds;

    TextFormatStack m_FormatStack;
    dynamic_array<Vector2f> m_CursorPositions;
    dynamic_array<float> m_CharacterWidths;
    dynamic_array<int32_t> m_CharacterSizes;
    dynamic_array<UILineInfo> m_Lines;
};

// Where a laid-out block goes in a rectangle of the given size: by the anchor (0..8, rows top,
// middle, bottom; columns left, centre, right) and the pivot, optionally rounded to whole pixels.
Vector3f GetTextAlignmentOffset(const Vector2f& rectSize, const Rectf& extents, int32_t anchor, const Vector2f& pivot,
                                bool round);
