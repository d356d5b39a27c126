/*
 * Adapts one font to the interface that text layout works against. Glyph requests and lookups are
 * forwarded to the FontImpl, kerning pairs are searched here in the font's own list, and metrics
 * are gathered from both the FontImpl and its owning Font. Nothing is cached here.
 */
#include "Runtime/Text/FontGlyphSource.h"

#include "Runtime/Text/Font.h"
#include "Runtime/Textures/Texture2D.h"

#include <algorithm>

bool FontGlyphSource::RequestCharacters(const uint16_t* chars, int32_t count, int32_t size, int32_t style,
                                        const TextFormatChanges* changes, float pixelScale)
{
    return m_Font.RequestCharacters(chars, count, size, style, changes, pixelScale);
}

void FontGlyphSource::GetCharacterInfo(uint16_t c, int32_t size, int32_t style, float pixelScale, Rectf& uv,
                                       Rectf& vert, bool& flipped, int32_t& errorBits)
{
    // The font takes pixelScale last, after the outputs, while this interface has it before them.
    m_Font.GetCharacterInfo(c, size, style, uv, vert, flipped, errorBits, pixelScale);
}

float FontGlyphSource::GetCharacterAdvance(uint16_t c, int32_t size, int32_t style, float pixelScale,
                                           int32_t& errorBits)
{
    return m_Font.GetCharacterAdvance(c, size, style, errorBits, pixelScale);
}

bool FontGlyphSource::HasKerning() const
{
    return !m_Font.GetKerningValues().empty();
}

bool FontGlyphSource::FindKerning(uint16_t first, uint16_t second, float& amount) const
{
    const dynamic_array<TextRendering::KerningValue>& values = m_Font.GetKerningValues();
    // The binary search needs the list sorted by first character, then second; in any other order
    // existing pairs could be missed.
    const TextRendering::KerningValue* found =
        std::lower_bound(values.begin(), values.end(), std::make_pair(first, second),
                         [](const TextRendering::KerningValue& value, const std::pair<uint16_t, uint16_t>& key)
                         {
                             return value.characters.first != key.first ? value.characters.first < key.first
                                                                        : value.characters.second < key.second;
                         });
    // The search yields the first pair not below the key, so it must still be compared: with
    // (65,86) and (84,97) stored, looking up (65,90) lands on (84,97). On a miss, amount stays
    // untouched.
    if (found == values.end() || found->characters.first != first || found->characters.second != second)
        return false;
    amount = found->amount;
    return true;
}

TextFontMetrics FontGlyphSource::GetMetrics() const
{
    const TextRendering::Font& owner = m_Font.GetOwner();
    TextFontMetrics metrics;
    metrics.ascent = m_Font.GetAscent();
    metrics.descent = m_Font.GetDescent();
    metrics.lineSpacing = owner.GetLineSpacing();
    metrics.fontSize = owner.GetFontSize();
    metrics.characterPadding = m_Font.GetCharacterPadding();
    metrics.useLegacyBounds = m_Font.GetUseLegacyBoundsCalculation();
    metrics.dynamic = m_Font.IsDynamic();
    // Without a texture, both sizes stay as TextFontMetrics constructs them.
    if (const Texture2D* texture = owner.GetTexture2D())
    {
        metrics.textureWidth = texture->GetDataWidth();
        metrics.textureHeight = texture->GetDataHeight();
    }
    return metrics;
}
