#pragma once
// What the text generator asks of a font: render the characters a text needs, then each glyph's
// texture rectangle, quad and advance, the kerning between two characters and the metrics that
// stack lines. FontGlyphSource answers it for a Font asset; tests may answer it with fixed
// metrics. Main thread only, like the fonts behind it. A lookup of a glyph the font does not
// hold answers zero rectangles and a zero advance.

#include "Runtime/Core/Math/Rect.h"
#include "Runtime/Text/RichTextMarkup.h"

#include <cstdint>

struct TextFontMetrics
{
    float ascent = 0.0f;
    float descent = 0.0f;
    float lineSpacing = 0.0f;
    int32_t fontSize = 0;         // the font's own size in pixels
    int32_t characterPadding = 0; // pixels of padding around each glyph in the texture
    bool useLegacyBounds = false; // the top of the text includes the first line's leading
    bool dynamic = false;         // glyphs are rendered on demand at any size and style
    int32_t textureWidth = 0;     // 0 when the font has no texture
    int32_t textureHeight = 0;
};

class TextGlyphSource
{
public:
    virtual ~TextGlyphSource() {}

    // Makes every character of chars[0, count) available at the size (0 = the font's) and style,
    // changed per character by the markup records when given. False when the font could not
    // make room for them (they then draw as whatever the lookup holds).
    virtual bool RequestCharacters(const uint16_t* chars, int32_t count, int32_t size, int32_t style,
                                   const TextFormatChanges* changes, float pixelScale) = 0;
    // uv: texture rectangle; vert: quad in pixels, y up, height negative downward. errorBits
    // gains 1 or 2 when a size or style override had to be dropped.
    virtual void GetCharacterInfo(uint16_t c, int32_t size, int32_t style, float pixelScale, Rectf& uv, Rectf& vert,
                                  bool& flipped, int32_t& errorBits) = 0;
    // Already multiplied by the font's tracking.
    virtual float GetCharacterAdvance(uint16_t c, int32_t size, int32_t style, float pixelScale,
                                      int32_t& errorBits) = 0;
    virtual bool HasKerning() const = 0;
    // The kerning amount of the pair at the font's size; false when the pair has none.
    virtual bool FindKerning(uint16_t first, uint16_t second, float& amount) const = 0;
    virtual TextFontMetrics GetMetrics() const = 0;
};
