#pragma once
// TextGeneratorData: the native record behind a script TextGenerator. Populate lays a UTF-8 text
// out in a rectangle, with an optional best-fit search for the largest size that fits, and keeps
// the vertices, characters and lines in the script's y-up space until the next populate. Main
// thread only.

#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Core/Containers/StringFwd.h"
#include "Runtime/Core/Math/Color.h"
#include "Runtime/Core/Math/Vector2.h"
#include "Runtime/Text/UIVertex.h"

#include <cstdint>

class TextGlyphSource;

struct TextGeneratorData
{
    dynamic_array<UIVertex> vertices;
    dynamic_array<UICharInfo> characters;
    dynamic_array<UILineInfo> lines;
    bool populated = false;
    float reportedWidth = 0.0f;
    float reportedHeight = 0.0f;
    int32_t vertexCount = 0;
    int32_t fontSizeUsed = 0;

    // Overflow modes: 1 lets the text overflow that side, anything else limits it. errorBits is
    // set to 0, then gains 4 when there is no font (nothing else happens) and 1 or 2 when a font
    // that is not dynamic dropped a size or style override. The further flag callers pass after
    // the pivot is always false from scripts and changes nothing here.
    void Populate(const core::string& text, TextGlyphSource* font, ColorRGBA32 color, int32_t size, int32_t style,
                  bool richText, bool bestFit, float scaleFactor, float lineSpacing, int32_t minSize, int32_t maxSize,
                  int32_t verticalOverflow, int32_t horizontalOverflow, bool updateBounds, int32_t anchor,
                  const Vector2f& extents, const Vector2f& pivot, bool furtherFlag, bool generateOutOfBounds,
                  bool alignByGeometry, int32_t& errorBits);
};
