#pragma once
// VirelEngine.UI.TextStyleData: a text's font settings, stored inline with the text that owns it:
// the font, its size and style, best fit between two sizes, the anchor, alignment on the glyphs'
// geometry, rich-text markup, the horizontal and vertical overflow modes and the line spacing.
// Every field has a plain property that stores what it is given; only reading stored data
// (OnAfterDeserialize) keeps the sizes in range: the font size in 0..300, the best-fit minimum
// in 0..size and the maximum in size..300, each clamp using the size already clamped.
//
// StandardStyle is the style a new text starts with: size 14, best fit 10..40, rich text on, line
// spacing 1, everything else zero; a record made by its plain constructor is all zero.
//
// Main thread only.

#include "Kits/ozmirt/ozmirt.h"

#include <cstdint>

namespace VirelEngine
{
struct Font;
}

namespace VirelEngineUI
{
struct TextStyleData
{
    OzmirtObject header;
    VirelEngine::Font* m_Font;
    int32_t m_FontSize;
    int32_t m_FontStyle;
    bool m_BestFit;
    int32_t m_MinSize;
    int32_t m_MaxSize;
    int32_t m_Alignment;
    bool m_AlignByGeometry;
    bool m_RichText;
    int32_t m_HorizontalOverflow;
    int32_t m_VerticalOverflow;
    float m_LineSpacing;

    static inline OzmirtClass* s_Class = nullptr;

    static constexpr int32_t kLargestFontSize = 300;

    // A new record with the standard values; null when the class is not declared.
    static TextStyleData* StandardStyle();
    static void OnAfterDeserialize(TextStyleData* self);
};

void DeclareTextStyleData(OzmirtImage* image);
} // namespace VirelEngineUI
