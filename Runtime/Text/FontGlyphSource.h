#pragma once
// The text generator's view of a Font asset: its glyph lookup and atlas (which render on
// request), its kerning pairs and metrics. Holds the font by reference for one layout; main
// thread only.

#include "Runtime/Text/TextGlyphSource.h"

namespace TextRendering
{
class FontImpl;
}

class FontGlyphSource : public TextGlyphSource
{
public:
    explicit FontGlyphSource(TextRendering::FontImpl& font) : m_Font(font) {}

    bool RequestCharacters(const uint16_t* chars, int32_t count, int32_t size, int32_t style,
                           const TextFormatChanges* changes, float pixelScale) override;
    void GetCharacterInfo(uint16_t c, int32_t size, int32_t style, float pixelScale, Rectf& uv, Rectf& vert,
                          bool& flipped, int32_t& errorBits) override;
    float GetCharacterAdvance(uint16_t c, int32_t size, int32_t style, float pixelScale, int32_t& errorBits) override;
    bool HasKerning() const override;
    bool FindKerning(uint16_t first, uint16_t second, float& amount) const override;
    TextFontMetrics GetMetrics() const override;

private:
    TextRendering::FontImpl& m_Font;
};
