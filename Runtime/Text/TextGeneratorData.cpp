/*
 * Turns the caller's sizes, limits and anchor into generator settings, runs a fresh
 * TextMeshGenerator for each size tried and stores the output of the last run. The generator works
 * with y pointing down and lines aligned about x 0, so vertices, cursors and line tops are shifted
 * by one common offset and then negated in y. populated turns true only after all results are
 * stored.
 */
#include "Runtime/Text/TextGeneratorData.h"

#include "Runtime/Core/Containers/String.h"
#include "Runtime/Core/Strings/UTF16String.h"
#include "Runtime/Text/TextGlyphSource.h"
#include "Runtime/Text/TextMeshGenerator.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace
{
int32_t ScaledSize(int32_t size, float scaleFactor)
{
    const float scaled = std::floor(static_cast<float>(size) * scaleFactor);
    // The negated test also catches NaN, so NaN and huge products give kMaxTextSize and neither
    // cast meets a value an int32_t cannot hold. In range the product is floored: 15 at scale 1.5
    // is 22.5 and gives 22.
    if (!(scaled < static_cast<float>(kMaxTextSize)))
        return kMaxTextSize;
    return scaled > static_cast<float>(INT32_MIN) ? static_cast<int32_t>(scaled) : INT32_MIN;
}

int32_t AlignmentFromAnchor(int32_t anchor)
{
    // Anchors count row by row through a 3 by 3 grid, so the remainder is the column: 5 gives 2,
    // right aligned.
    return (anchor >= 0 && anchor <= 8) ? anchor % 3 : 0;
}
} // namespace

void TextGeneratorData::Populate(const core::string& text, TextGlyphSource* font, ColorRGBA32 color, int32_t size,
                                 int32_t style, bool richText, bool bestFit, float scaleFactor, float lineSpacing,
                                 int32_t minSize, int32_t maxSize, int32_t verticalOverflow, int32_t horizontalOverflow,
                                 bool updateBounds, int32_t anchor, const Vector2f& extents, const Vector2f& pivot,
                                 bool /*furtherFlag*/, bool generateOutOfBounds, bool alignByGeometry,
                                 int32_t& errorBits)
{
    errorBits = 0;
    populated = false;
    if (font == nullptr)
    {
        errorBits = kTextGeneratorNoFont;
        return;
    }
    const TextFontMetrics metrics = font->GetMetrics();

    // The small addition keeps text that exactly fills the rectangle from being refused over float
    // rounding.
    float widthLimit = extents.x * scaleFactor + 0.0001f;
    float heightLimit = extents.y * scaleFactor + 0.0001f;
    if (horizontalOverflow == 1)
        widthLimit = FLT_MAX;
    if (verticalOverflow == 1)
        heightLimit = FLT_MAX;
    // With both sides open no size could fail to fit, so the search is skipped and the requested
    // size is used without clamping.
    bestFit = bestFit && !(horizontalOverflow == 1 && verticalOverflow == 1);

    if (size == 0 && metrics.dynamic)
        size = metrics.fontSize;
    size = ScaledSize(size, scaleFactor);
    int32_t minimum = ScaledSize(minSize, scaleFactor);
    int32_t maximum = ScaledSize(std::max(minSize, maxSize), scaleFactor);
    const int32_t startSize = bestFit ? std::min(std::max(size, minimum), maximum) : size;

    const UTF16String utf16(text.c_str(), text.size(), kMemTempAlloc);

    TextMeshGeneratorSettings settings;
    settings.font = font;
    settings.text = utf16.GetData();
    settings.textLength = utf16.GetLength();
    settings.color = color;
    settings.size = startSize;
    settings.style = style;
    settings.richText = richText;
    settings.scaleFactor = scaleFactor;
    settings.widthLimit = widthLimit;
    settings.heightLimit = heightLimit;
    settings.lineSpacing = lineSpacing;
    settings.pixelScale = 1.0f;
    settings.pixelSnap = true;
    settings.tabWidth = 4;
    settings.alignment = AlignmentFromAnchor(anchor);
    settings.generateOutOfBounds = generateOutOfBounds;
    settings.alignByGeometry = alignByGeometry;

    // UTF-16 never needs more units than UTF-8 has bytes, so this holds four vertices per unit and
    // four for the closing line end the generator adds.
    const size_t vertexCapacity = text.size() * 4 + 4;
    int32_t trial = startSize;
    for (;;)
    {
        vertices.resize_initialized(vertexCapacity, UIVertex());
        // Passing a ratio instead of the trial size lets sizes set by markup shrink and grow with
        // the rest.
        settings.sizeRatio = startSize != 0 ? static_cast<float>(trial) / static_cast<float>(startSize) : 1.0f;
        TextMeshGenerator generator(settings, vertices.data(), vertices.size());
        generator.Prepare();
        const bool fitted = generator.Generate(errorBits);

        if (bestFit && minimum < maximum)
        {
            // Halve the range of sizes still in question: a run that fits raises the floor.
            if (fitted)
                minimum = trial;
            else
                maximum = trial - 1;
            // Rounding the middle up makes each pass narrow the range: with 14 and 15 left, trial
            // is 15, while rounding down would repeat 14 forever. Once the bounds meet, or cross
            // because the smallest size failed, one more run at trial produces the output.
            trial = static_cast<int32_t>(std::floor((static_cast<float>(minimum) + maximum + 1) / 2.0f));
            continue;
        }

        fontSizeUsed = trial;
        const Rectf layout = generator.GetTextExtents();
        reportedWidth = (horizontalOverflow == 1 && updateBounds) ? layout.width : extents.x * scaleFactor + 0.0001f;
        reportedHeight = (verticalOverflow == 1 && updateBounds) ? layout.height : extents.y * scaleFactor + 0.0001f;
        const Vector3f offset =
            GetTextAlignmentOffset(Vector2f(reportedWidth, reportedHeight), layout, anchor, pivot, true);

        const size_t written = generator.GetWrittenVertexCount();
        for (size_t v = 0; v < written; ++v)
        {
            Vector3f& p = vertices[v].position;
            p = Vector3f(p.x + offset.x, -(p.y + offset.y), p.z + offset.z);
        }
        const dynamic_array<Vector2f>& cursors = generator.GetCursorPositions();
        const dynamic_array<float>& widths = generator.GetCharacterWidths();
        characters.resize_uninitialized(cursors.size());
        for (size_t c = 0; c < cursors.size(); ++c)
        {
            characters[c].cursorPos = Vector2f(cursors[c].x + offset.x, -(cursors[c].y + offset.y));
            characters[c].charWidth = widths[c];
        }
        const dynamic_array<UILineInfo>& generatedLines = generator.GetLines();
        lines.resize_uninitialized(generatedLines.size());
        for (size_t l = 0; l < generatedLines.size(); ++l)
        {
            lines[l] = generatedLines[l];
            lines[l].topY = -(generatedLines[l].topY + offset.y);
        }
        vertexCount = static_cast<int32_t>(written);
        vertices.resize_uninitialized(written);
        populated = true;
        return;
    }
}
