#pragma once
// A glyph source with fixed metrics for layout tests, so that every expected position can be
// worked out by hand: font size 10, ascent 8, descent -2, line spacing 12; every glyph advances
// 6 and its quad spans x 0..5 and y 7 above to 2 below the baseline; a blank advances 5; all of
// it scales with the requested size. A kerning pair (A, V) of -2.

#include "Runtime/Text/TextGlyphSource.h"

#include <vector>

class FixedGlyphSource : public TextGlyphSource
{
public:
    bool RequestCharacters(const uint16_t*, int32_t count, int32_t size, int32_t style, const TextFormatChanges*,
                           float) override
    {
        requests.push_back({count, size, style});
        return true;
    }
    void GetCharacterInfo(uint16_t c, int32_t size, int32_t style, float, Rectf& uv, Rectf& vert, bool& flipped,
                          int32_t& errorBits) override
    {
        const float k = Scale(size);
        uv = Rectf(0.25f, 0.5f, 0.125f, -0.25f);
        vert = Rectf(0.0f, 7.0f * k, 5.0f * k, -9.0f * k);
        flipped = false;
        lastStyle = style;
        lastSize = size;
        lastCharacter = c;
        errorBits |= errorBitsToAdd;
    }
    float GetCharacterAdvance(uint16_t c, int32_t size, int32_t, float, int32_t&) override
    {
        return (c == ' ' ? 5.0f : 6.0f) * Scale(size);
    }
    bool HasKerning() const override { return true; }
    bool FindKerning(uint16_t first, uint16_t second, float& amount) const override
    {
        if (first == 'A' && second == 'V')
        {
            amount = -2.0f;
            return true;
        }
        return false;
    }
    TextFontMetrics GetMetrics() const override { return metrics; }

    static float Scale(int32_t size) { return size == 0 ? 1.0f : static_cast<float>(size) / 10.0f; }

    struct Request
    {
        int32_t count;
        int32_t size;
        int32_t style;
    };
    std::vector<Request> requests;
    int32_t lastStyle = -1;
    int32_t lastSize = -1;
    uint16_t lastCharacter = 0;
    int32_t errorBitsToAdd = 0;
    TextFontMetrics metrics = MakeMetrics();

private:
    static TextFontMetrics MakeMetrics()
    {
        TextFontMetrics m;
        m.ascent = 8.0f;
        m.descent = -2.0f;
        m.lineSpacing = 12.0f;
        m.fontSize = 10;
        m.dynamic = true;
        return m;
    }
};
