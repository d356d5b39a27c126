/*
 * Lays UTF-16 text out as quads, four vertices per unit, so that a character's index also finds
 * its vertices, cursor, width and size. Prepare must run first: it resolves markup sizes, requests
 * the glyphs and sizes the arrays. Generate then walks the text with a pen, writing characters on
 * the current line; when a line ends or a word passes the width limit, the line is aligned about x
 * 0 and moved down to its baseline. Here y points down. An object serves one run, since Prepare
 * does not reset all of the layout state. GetTextAlignmentOffset afterwards places the finished
 * block in a rectangle.
 */
#include "Runtime/Text/TextMeshGenerator.h"

#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Objects/Object.h"
#include "Runtime/Text/TextGlyphSource.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace
{
int32_t CapSize(int32_t size)
{
    return size < kMaxTextSize ? size : kMaxTextSize;
}
} // namespace

TextMeshGenerator::TextMeshGenerator(const TextMeshGeneratorSettings& settings, UIVertex* vertices, size_t vertexCount)
    : m_Changes(kMemTempAlloc), m_NextChange(0), m_Vertices(vertices), m_VertexCount(vertexCount), m_WritePosition(0),
      m_Settings(settings), m_Font(settings.font), m_FontSize(0), m_TabWidth(0.0f), m_CharacterCount(0), m_ErrorBits(0),
      m_Pen(0.0f, 0.0f, 0.0f), m_PreviousCharacter(-1), m_LineStart(0), m_WordStart(0), m_LastWordEnd(0), m_Blanks(0),
      m_LineWidth(0.0f), m_WordWidth(0.0f), m_WordStartX(0.0f), m_WidestLine(0.0f), m_MinY(FLT_MAX), m_MaxY(0.0f),
      m_PreviousDescent(0.0f), m_LastLineAdvance(0.0f), m_MaterialCount(0), m_Fits(true),
      m_FormatStack(settings.color, 0, settings.style), m_CursorPositions(kMemTempAlloc),
      m_CharacterWidths(kMemTempAlloc), m_CharacterSizes(kMemTempAlloc), m_Lines(kMemTempAlloc)
{
    const TextFontMetrics metrics = m_Font->GetMetrics();
    m_Ascent = metrics.ascent;
    m_Descent = metrics.descent;
    m_LineSpacing = metrics.lineSpacing;
    m_OwnerFontSize = metrics.fontSize;
    m_HasKerning = m_Font->HasKerning();
    // Quads are widened only for glyphs without padding of their own, and only with a known
    // texture size, because AddCharacter divides by it.
    m_PadQuads = metrics.characterPadding == 0 && metrics.textureWidth > 0 && metrics.textureHeight > 0;
    m_TextureWidth = metrics.textureWidth;
    m_TextureHeight = metrics.textureHeight;
    m_UseLegacyBounds = metrics.useLegacyBounds;

    const int32_t size = settings.size != 0 ? settings.size : metrics.fontSize;
    // Adding a half before the floor recovers the wanted size even if the ratio is slightly off:
    // size 30 with ratio 20/30 gives 20, not 19.
    m_FontSize = static_cast<int32_t>(std::floor(static_cast<float>(size) * settings.sizeRatio + 0.5f));
    // The initializer list ran before the size was known and built the stack with size 0, so it is
    // built again.
    m_FormatStack = TextFormatStack(settings.color, m_FontSize, settings.style);
}

float TextMeshGenerator::Snap(float v) const
{
    if (!m_Settings.pixelSnap)
        return v;
    const float s = m_Settings.pixelScale;
    // Rounds to the nearest device pixel, halves upward: at scale 1, 2.5 gives 3 and -2.5 gives
    // -2; at scale 2, 1.3 gives 1.5.
    return std::floor(v * s + 0.5f) / s;
}

float TextMeshGenerator::Scaled(float metric, int32_t size) const
{
    if (size == 0 || m_OwnerFontSize == 0)
        return metric;
    // Metrics are given at the font's own size and grow in proportion: an ascent of 12 at size 16
    // becomes 24 at size 32.
    return metric * static_cast<float>(CapSize(size)) / static_cast<float>(m_OwnerFontSize);
}

void TextMeshGenerator::Prepare()
{
    if (m_Settings.richText)
        ParseTextFormatChanges(m_Settings.text, m_Settings.textLength, m_Changes);

    m_MaterialCount = 1;
    for (TextFormatChange& change : m_Changes)
    {
        if ((change.flags & kFormatSize) != 0)
        {
            const float size = change.size != 0
                                   ? static_cast<float>(change.size) * m_Settings.scaleFactor * m_Settings.sizeRatio
                                   : static_cast<float>(m_FontSize) * m_Settings.scaleFactor;
            change.size = static_cast<int32_t>(std::floor(size));
        }
        if ((change.flags & (kFormatMaterial | kFormatQuad)) != 0)
        {
            // A negative index would address no index list either, so it is refused the same way.
            if (change.material >= kMaxTextMaterials || change.material < 0)
            {
                WarningStringMsg("Only %d materials are allowed per TextMesh.", static_cast<int>(kMaxTextMaterials));
                change.material = 0;
            }
            m_MaterialCount = std::max(m_MaterialCount, change.material + 1);
        }
    }

    // A font that grows its atlas here refreshes other text; nothing may be destroyed under it.
    const bool destroyWasForbidden = SetImmediateDestroyForbidden(true);
    const uint16_t space = ' ';
    const float pixelScale = m_Settings.pixelScale;
    // The space is requested on its own because the tab width below is measured from it, even when
    // the text contains none.
    m_Font->RequestCharacters(&space, 1, m_FontSize, m_Settings.style, nullptr, pixelScale);
    m_Font->RequestCharacters(m_Settings.text, m_Settings.textLength, m_FontSize, m_Settings.style,
                              m_Changes.empty() ? nullptr : &m_Changes, pixelScale);
    // Puts back the earlier value instead of false, so a caller that had already forbidden
    // destruction keeps that state.
    SetImmediateDestroyForbidden(destroyWasForbidden);

    int32_t ignored = 0;
    float spaceAdvance = m_Font->GetCharacterAdvance(' ', m_FontSize, m_Settings.style, pixelScale, ignored);
    // A font without a space must not give a tab width of zero, since AddTab divides by it.
    if (spaceAdvance == 0.0f)
        spaceAdvance = 4.0f;
    m_TabWidth = static_cast<float>(m_Settings.tabWidth) * spaceAdvance;

    m_MinY = FLT_MAX;
    m_MaxY = 0.0f;
    m_Pen = Vector3f(0.0f, 0.0f, 0.0f);

    // Four vertices are held back for the closing line end: 404 vertices leave room for 100
    // characters.
    const size_t byVertices = m_VertexCount >= 4 ? (m_VertexCount - 4) / 4 : 0;
    int32_t n =
        static_cast<int32_t>(std::min<size_t>(static_cast<size_t>(std::max(m_Settings.textLength, 0)), byVertices));
    // Indices are 16 bits wide. 16382 characters need 65532 vertices and pass; 16383 would need
    // 65536 and are cut.
    if (static_cast<int64_t>(n) * 4 + 4 > 65535)
    {
        ErrorString("String too long for TextMeshGenerator. Cutting off characters.");
        n = kMaxTextMeshCharacters;
    }
    m_CharacterCount = n;
    m_CursorPositions.resize_initialized(static_cast<size_t>(n) + 1, Vector2f(0.0f, 0.0f));
    m_CharacterWidths.resize_initialized(static_cast<size_t>(n) + 1, 0.0f);
    m_CharacterSizes.resize_initialized(static_cast<size_t>(n) + 1, 0);
    m_WritePosition = 0;
    m_Fits = true;
}

bool TextMeshGenerator::Generate(int32_t& errorBits)
{
    const int32_t n = m_CharacterCount;
    // Nothing to write into: the caller's vertex array cannot hold even the final line end.
    if (m_VertexCount < 4)
        return false;
    // The pass at n handles a line end that is not in the text, so the last line is aligned and
    // finished like the others. ApplyFormatChanges may move i past markup, and the character is
    // read only after that.
    for (int32_t i = 0; i <= n; ++i)
    {
        if (!ApplyFormatChanges(i))
        {
            errorBits |= m_ErrorBits;
            return false;
        }
        const uint16_t c = i < n ? m_Settings.text[i] : static_cast<uint16_t>('\n');
        const TextFormat& top = m_FormatStack.Top();
        // The cursor marks the top of the character, one ascent above the pen. The pen still
        // stands on the previous baseline, and FinishLine later moves the cursor down with its
        // line.
        m_CursorPositions[i] = Vector2f(m_Pen.x, m_Pen.y - Snap(Scaled(m_Ascent, top.size)));

        bool ok = true;
        if (c == '\t')
            ok = AddTab(i);
        else if (c == ' ')
            AddSpace(i);
        else if (c == '\n')
        {
            if (!AddNewline(i))
            {
                m_Fits = false;
                ok = m_Settings.generateOutOfBounds;
            }
        }
        else
            ok = AddCharacter(i, c);
        if (!ok)
        {
            errorBits |= m_ErrorBits;
            return false;
        }
    }
    errorBits |= m_ErrorBits;
    return m_Fits;
}

Rectf TextMeshGenerator::GetTextExtents() const
{
    const float top = Snap(m_MinY);
    const float bottom = Snap(m_MaxY);
    Rectf extents(0.0f, top, 0.0f, bottom - top);
    // AlignLine puts the left edges, centres or right edges of lines at x 0, so the box starts
    // there, straddles it or ends there: a widest line of 100 gives x 0, -50 or -100.
    switch (m_Settings.alignment)
    {
    case 2:
        extents.x = -Snap(m_WidestLine);
        extents.width = std::fabs(Snap(m_WidestLine));
        break;
    case 1:
        extents.x = -Snap(m_WidestLine / 2.0f);
        extents.width = Snap(m_WidestLine);
        break;
    default:
        extents.width = Snap(m_WidestLine);
        break;
    }
    return extents;
}

void TextMeshGenerator::WriteQuad(int32_t i, float left, float top, float right, float bottom, const Rectf& uv,
                                  bool flipped, ColorRGBA32 color, int32_t material)
{
    UIVertex* v = m_Vertices + static_cast<size_t>(i) * 4;
    const Vector3f& p = m_Pen;
    v[0].position = Vector3f(p.x + left, p.y + top, p.z);
    v[1].position = Vector3f(p.x + right, p.y + top, p.z);
    v[2].position = Vector3f(p.x + right, p.y + bottom, p.z);
    v[3].position = Vector3f(p.x + left, p.y + bottom, p.z);
    v[0].uv0 = Vector2f(uv.x, uv.y + uv.height);
    v[1].uv0 = Vector2f(uv.x + uv.width, uv.y + uv.height);
    v[2].uv0 = Vector2f(uv.x + uv.width, uv.y);
    v[3].uv0 = Vector2f(uv.x, uv.y);
    // Swapping two opposite corners turns the texture mapping over along the other diagonal, for
    // glyphs stored turned in the texture.
    if (flipped)
        std::swap(v[0].uv0, v[2].uv0);
    for (int k = 0; k < 4; ++k)
        v[k].color = color;
    m_WritePosition = static_cast<size_t>(i) * 4 + 4;

    const uint16_t base = static_cast<uint16_t>(i * 4);
    dynamic_array<uint16_t>& indices = m_Indices[material];
    // The third index of each six is the quad's lowest vertex; FinishLine relies on that place
    // when it drops quads.
    const uint16_t quad[6] = {static_cast<uint16_t>(base + 1), static_cast<uint16_t>(base + 2), base,
                              static_cast<uint16_t>(base + 2), static_cast<uint16_t>(base + 3), base};
    for (uint16_t index : quad)
        indices.push_back(index);
}

// Blanks, line ends and markup characters: only the positions are written, so the other fields
// of a caller's vertices stay as they were.
void TextMeshGenerator::WriteFlatQuad(int32_t i, float left, float right)
{
    UIVertex* v = m_Vertices + static_cast<size_t>(i) * 4;
    const Vector3f& p = m_Pen;
    v[0].position = Vector3f(p.x + left, p.y, p.z);
    v[1].position = Vector3f(p.x + right, p.y, p.z);
    v[2].position = Vector3f(p.x + right, p.y, p.z);
    v[3].position = Vector3f(p.x + left, p.y, p.z);
    m_WritePosition = static_cast<size_t>(i) * 4 + 4;
}

bool TextMeshGenerator::ApplyFormatChanges(int32_t& i)
{
    const int32_t n = m_CharacterCount;
    // Takes every change that starts at or before i. Markup characters get empty quads and zero
    // widths instead of being skipped, which keeps all arrays in step with the text.
    while (m_NextChange < m_Changes.size() && m_Changes[m_NextChange].position <= i)
    {
        const TextFormatChange& change = m_Changes[m_NextChange++];
        m_FormatStack.Apply(change);
        const int32_t start = i;
        // An opening quad tag draws its picture in the slot of its first character, and the loop
        // below empties the rest: a tag of 10 characters at 5 draws at 5 and flattens 6 to 14. The
        // closing line end at n never takes a picture.
        if ((change.flags & kFormatQuad) != 0 && !change.IsClosing() && i < n)
        {
            const TextFormat& top = m_FormatStack.Top();
            float size = Snap(static_cast<float>(top.size));
            if (size == 0.0f)
                size = Snap(m_OwnerFontSize != 0 ? static_cast<float>(m_OwnerFontSize) : m_Ascent);
            const Rectf& quad = change.quadRect;
            // Keeps the proportions of the rectangle at the height of the text: size 20 with a
            // rectangle of 0.5 by 0.25 gives a width of 40.
            const float width = Snap(size * quad.width / quad.height);

            WriteQuad(i, 0.0f, -size, width, 0.0f, Rectf(quad.x, quad.y, quad.width, quad.height), false, top.color,
                      top.material);
            m_CursorPositions[i] = Vector2f(m_Pen.x, m_Pen.y);
            m_CharacterWidths[i] = width;
            m_CharacterSizes[i] = static_cast<int32_t>(size);
            if (m_Blanks > 0)
            {
                m_Blanks = 0;
                m_WordStart = i;
                m_WordStartX = m_Pen.x;
            }
            if (m_Settings.widthLimit > 0.0f && m_Pen.x + width > m_Settings.widthLimit && !WrapWord(i))
                return false;
            m_Pen.x += width;
            m_WordWidth += width;
            m_LineWidth += width;
            // Stops the next character from being kerned against the one before the picture.
            m_PreviousCharacter = 0;
            ++i;
        }
        const int32_t end = std::min(start + change.length, n);
        for (; i < end; ++i)
        {
            WriteFlatQuad(i, 0.0f, 0.0f);
            m_CursorPositions[i] = Vector2f(m_Pen.x, m_Pen.y);
            m_CharacterWidths[i] = 0.0f;
            m_CharacterSizes[i] = 0;
        }
    }
    // FinishLine takes the largest of these sizes as the line's size, so the value must reflect
    // the changes just applied.
    m_CharacterSizes[i] = m_FormatStack.Top().size;
    return true;
}

bool TextMeshGenerator::AddCharacter(int32_t i, uint16_t c)
{
    const TextFormat& top = m_FormatStack.Top();
    const float s = m_Settings.pixelScale;
    Rectf uv(0.0f, 0.0f, 0.0f, 0.0f);
    Rectf q(0.0f, 0.0f, 0.0f, 0.0f);
    bool flipped = false;
    m_Font->GetCharacterInfo(c, top.size, top.style, s, uv, q, flipped, m_ErrorBits);
    const float advance = Snap(m_Font->GetCharacterAdvance(c, top.size, top.style, s, m_ErrorBits));
    m_CharacterWidths[i] = advance;
    // A glyph with nothing to draw still gets a quad as wide as its advance and without height.
    if (q.width == 0.0f)
        q = Rectf(q.x, q.y, advance, 0.0f);

    float left = Snap(q.x);
    float right = Snap(q.x + q.width);
    // The font's quad has y pointing up and a negative height, so both edges are negated: y 10
    // with height -14 gives a top of -10 and a bottom of 4 about the baseline.
    float quadTop = Snap(-q.y);
    float bottom = m_Settings.pixelSnap ? std::floor(0.5f - (q.y + q.height) * s) / s : -(q.y + q.height);

    if (m_HasKerning && m_PreviousCharacter != -1)
    {
        float amount = 0.0f;
        if (m_Font->FindKerning(static_cast<uint16_t>(m_PreviousCharacter), c, amount))
        {
            // The pair's amount is for the font's own size: -2 at size 16 becomes -4 at size 32.
            if (m_FontSize != 0 && top.size != 0 && m_OwnerFontSize != 0)
                amount *= static_cast<float>(top.size) / static_cast<float>(m_OwnerFontSize);
            amount = Snap(amount);
            m_Pen.x += amount;
            m_LineWidth += amount;
            m_WordWidth += amount;
        }
    }

    if (m_PadQuads)
    {
        // Bilinear filtering reads half a texel around each glyph; cover it.
        const float grow = 0.5f / s;
        // The quad grows by half a pixel per side and the texture rectangle by half a texel per
        // side, so the glyph keeps its scale. Sign keeps the growth outward when the rectangle has
        // a negative extent.
        left -= grow;
        right += grow;
        quadTop -= grow;
        bottom += grow;
        const float du = Sign(uv.width) / static_cast<float>(m_TextureWidth);
        uv.width += du;
        uv.x -= du * 0.5f;
        const float dv = Sign(uv.height) / static_cast<float>(m_TextureHeight);
        uv.height += dv;
        uv.y -= dv * 0.5f;
    }

    WriteQuad(i, left, quadTop, right, bottom, uv, flipped, top.color, top.material);

    // The first visible character after blanks starts a new word, the place where WrapWord may
    // break the line.
    if (m_Blanks > 0)
    {
        m_Blanks = 0;
        m_WordStart = i;
        m_WordStartX = m_Pen.x;
    }
    // Tested after the quad is written, because WrapWord moves the word's vertices up to and
    // including i. With a limit of 100, a pen at 95 and an advance of 8 wraps. A limit of zero or
    // less turns wrapping off.
    if (m_Settings.widthLimit > 0.0f && m_Pen.x + advance > m_Settings.widthLimit && !WrapWord(i))
        return false;
    m_WordWidth += advance;
    m_Pen.x += advance;
    m_LineWidth += advance;
    m_PreviousCharacter = c;
    return true;
}

void TextMeshGenerator::AddSpace(int32_t i)
{
    const TextFormat& top = m_FormatStack.Top();
    const float advance =
        Snap(m_Font->GetCharacterAdvance(' ', top.size, top.style, m_Settings.pixelScale, m_ErrorBits));
    WriteFlatQuad(i, 0.0f, advance);
    m_CharacterWidths[i] = advance;
    // Only the first blank records where the word ended, so the blanks before a wrap do not count
    // when the line is aligned.
    if (++m_Blanks == 1)
        m_LastWordEnd = i - 1;
    m_LineWidth += advance;
    m_WordWidth = 0.0f;
    m_Pen.x += advance;
}

bool TextMeshGenerator::AddTab(int32_t i)
{
    if (++m_Blanks == 1)
        m_LastWordEnd = i;
    const float t = m_TabWidth;
    // Moves to the next stop strictly beyond the pen: with tabs of 16, a pen at 20 goes to 32, and
    // so does a pen at 16.
    const float d = std::floor(m_Pen.x / t) + 1.0f;
    const float stop = Snap(t * d);
    m_CharacterWidths[i] = stop - m_Pen.x;
    m_Pen.x = stop;
    m_LineWidth = stop;
    WriteFlatQuad(i, 0.0f, 0.0f);
    m_WordWidth = 0.0f;
    if (m_Settings.widthLimit > 0.0f && m_Settings.widthLimit < t * d)
        return WrapWord(i);
    return true;
}

bool TextMeshGenerator::AddNewline(int32_t i)
{
    WriteFlatQuad(i, 0.0f, 0.0f);
    m_CharacterWidths[i] = 0.0f;
    // The line is measured up to the character before the line end, but the line end moves along
    // with it.
    AlignLine(m_LineStart, i - 1, i);
    m_WidestLine = std::max(m_WidestLine, m_LineWidth);
    // The range includes the line end itself, whose size gives an empty line its height.
    if (!FinishLine(m_LineStart, i + 1))
        return false;
    m_Pen.x = 0.0f;
    m_LineWidth = 0.0f;
    m_Blanks = 0;
    // m_WordWidth and m_WordStartX keep their old values: WrapWord sets both when the word starts
    // the line, and otherwise the blanks before the word have led to new ones.
    m_LineStart = m_WordStart = m_LastWordEnd = i + 1;
    return true;
}

bool TextMeshGenerator::WrapWord(int32_t i)
{
    if (m_WordStart == m_LineStart)
    {
        // One word fills the line: break it before this character.
        m_WordStart = i;
        m_WordWidth = 0.0f;
        m_WordStartX = m_Pen.x;
        m_LastWordEnd = i - 1;
        // Splitting a word counts as not fitting, so a best-fit search tries a smaller size, yet
        // the layout goes on.
        m_Fits = false;
    }
    AlignLine(m_LineStart, m_LastWordEnd, m_WordStart - 1);
    m_WidestLine = std::max(m_WidestLine, m_WordStartX);
    if (!FinishLine(m_LineStart, m_WordStart))
        return false;
    // The unfinished word was written on the old line and FinishLine moved only what stands before
    // it. For a word starting at 60 with the pen at 95, the word moves left by 60 and down by the
    // line's advance, and the pen continues at 35.
    OffsetCharacters(m_WordStart, i, -m_WordStartX, m_LastLineAdvance);
    m_Pen.x -= m_WordStartX;
    m_LineWidth = m_WordWidth;
    m_LineStart = m_LastWordEnd = m_WordStart;
    m_WordStartX = 0.0f;
    return true;
}

void TextMeshGenerator::AlignLine(int32_t first, int32_t last, int32_t shiftEnd)
{
    if (first > m_CharacterCount || shiftEnd < first)
        return;
    float left;
    float right;
    if (last < first)
    {
        // A line without characters (an empty line, or a break before its first one).
        left = right = m_CursorPositions[first].x;
    }
    else if (m_Settings.alignByGeometry)
    {
        // Measures the drawn quads, from the left edge of the first to the right edge of the last,
        // instead of cursors and advances.
        left = m_Vertices[static_cast<size_t>(first) * 4].position.x;
        right = m_Vertices[static_cast<size_t>(last) * 4 + 1].position.x;
    }
    else
    {
        left = m_CursorPositions[first].x;
        right = m_CursorPositions[last].x + m_CharacterWidths[last];
    }
    float dx;
    switch (m_Settings.alignment)
    {
    case 1:
        dx = -Snap((left + right) / 2.0f);
        break;
    case 2:
        dx = -Snap(right);
        break;
    default:
        dx = -Snap(left);
        break;
    }
    OffsetCharacters(first, shiftEnd, dx, 0.0f);
}

bool TextMeshGenerator::FinishLine(int32_t first, int32_t end)
{
    int32_t lineSize = 0;
    for (int32_t k = first; k < end; ++k)
        lineSize = std::max(lineSize, m_CharacterSizes[k]);

    const float ascent = Snap(Scaled(m_Ascent, lineSize));
    const float descent = Snap(Scaled(m_Descent, lineSize));
    const float unsnappedHeight = Scaled(m_LineSpacing, lineSize);
    const float lineHeight = Snap(unsnappedHeight);
    // Leading is what the line height adds to the glyph box. Descent counts as negative below the
    // baseline: ascent 12, descent -4 and height 20 leave 4.
    const float leading = lineHeight - (ascent - descent);

    // The first line moves down by its ascent alone, which puts its top at 0. Later baselines also
    // clear the previous descent: with the metrics above and a line spacing of 1, the step is 4 +
    // 12 + 4 = 20.
    const float advance =
        m_Lines.empty() ? Snap(ascent) : Snap(m_Settings.lineSpacing * (leading + ascent - m_PreviousDescent));
    m_LastLineAdvance = advance;
    OffsetCharacters(first, end - 1, 0.0f, advance);
    m_Pen.y += advance;

    // Compares the bottom of the line with the limit, so a line that fits only in part is dropped
    // whole unless text out of bounds is wanted.
    if (m_Pen.y - descent > m_Settings.heightLimit)
    {
        m_Fits = false;
        if (!m_Settings.generateOutOfBounds)
        {
            m_WritePosition = static_cast<size_t>(first) * 4;
            m_CursorPositions.resize_uninitialized(static_cast<size_t>(first));
            m_CharacterWidths.resize_uninitialized(static_cast<size_t>(first));
            m_CharacterSizes.resize_uninitialized(static_cast<size_t>(first));
            // Dropped characters draw nothing either.
            const uint16_t firstDropped = static_cast<uint16_t>(std::min(first * 4, 65535));
            for (dynamic_array<uint16_t>& indices : m_Indices)
            {
                size_t kept = 0;
                // Characters are written in order, so each list has rising quads and everything
                // from the first dropped vertex on forms its tail.
                while (kept + 6 <= indices.size() && indices[kept + 2] < firstDropped)
                    kept += 6;
                indices.resize_uninitialized(kept);
            }
            return false;
        }
    }

    if (!m_Settings.alignByGeometry)
    {
        m_MinY = std::min(m_MinY, m_Pen.y - ascent - (m_UseLegacyBounds ? leading : 0.0f));
        m_MaxY = std::max(m_MaxY, m_Pen.y - descent);
    }
    else
    {
        for (int32_t k = first; k < end && k < m_CharacterCount + 1; ++k)
        {
            for (int v = 0; v < 4; ++v)
            {
                const float y = m_Vertices[static_cast<size_t>(k) * 4 + v].position.y;
                m_MinY = std::min(m_MinY, y);
                m_MaxY = std::max(m_MaxY, y);
            }
        }
    }

    m_PreviousDescent = descent;
    // 2147483520 is the largest float below 2 to the power of 31, so the cast stays in range; NaN
    // differs from itself and gives 0.
    UILineInfo line;
    line.startCharIdx = first;
    // Fonts read from data may carry any metrics: a height past an int32 is held at its range.
    line.height = unsnappedHeight == unsnappedHeight
                      ? static_cast<int32_t>(std::max(-2147483520.0f, std::min(unsnappedHeight, 2147483520.0f)))
                      : 0;
    line.topY = m_Pen.y - ascent;
    line.leading = leading;
    m_Lines.push_back(line);
    return true;
}

void TextMeshGenerator::OffsetCharacters(int32_t first, int32_t last, float dx, float dy)
{
    // Both ends are included, and the closing line end at m_CharacterCount may move too. A last
    // below first moves nothing.
    last = std::min(last, m_CharacterCount);
    for (int32_t k = std::max(first, 0); k <= last; ++k)
    {
        UIVertex* v = m_Vertices + static_cast<size_t>(k) * 4;
        for (int j = 0; j < 4; ++j)
        {
            v[j].position.x += dx;
            v[j].position.y += dy;
        }
        m_CursorPositions[k].x += dx;
        m_CursorPositions[k].y += dy;
    }
}

Vector3f GetTextAlignmentOffset(const Vector2f& rectSize, const Rectf& extents, int32_t anchor, const Vector2f& pivot,
                                bool round)
{
    const float w = rectSize.x;
    const float h = rectSize.y;
    float x = 0.0f;
    float y = 0.0f;
    if (anchor >= 0 && anchor <= 8)
    {
        const int32_t column = anchor % 3;
        const int32_t row = anchor / 3;
        x = column == 1 ? w / 2.0f : (column == 2 ? w : 0.0f);
        // Only y needs the extents, since AlignLine already put the lines about x 0. A block 40
        // high with its top at 0, in a rectangle 100 high, gets y 0, 30 or 60 for the three rows.
        if (row == 0)
            y = -extents.y;
        else if (row == 1)
            y = (h - extents.height) / 2.0f - extents.y;
        else
            y = h - (extents.y + extents.height);
    }
    x -= pivot.x * w;
    // The pivot is measured upward while y points down here, hence the 1 - pivot.y. In the middle
    // row of that example, a pivot of 0.5 turns 30 into -20.
    y -= (1.0f - pivot.y) * h;
    if (round)
    {
        x = std::floor(x + 0.5f);
        y = std::floor(y + 0.5f);
    }
    return Vector3f(x, y, 0.0f);
}
