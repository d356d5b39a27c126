/*
 * Keeps laid-out text as meshes in one list and answers placement questions about them.
 * GetCachedTextMesh first normalises the request, then walks the list for an equal entry; on a
 * miss it fills a new one, whose Generate runs the text generator and hands the result to
 * BuildMesh. Layout does not know the target rectangle, so the position methods add the anchor
 * position afterwards and one entry can serve several rectangles. The list owns its entries, and a
 * returned reference holds until one of the release functions destroys that entry.
 */
#include "Runtime/Text/CachedTextMesh.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Math/AABB.h"
#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/GfxDevice/MeshVertexFormat.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Objects/PPtr.h"
#include "Runtime/Player/TimeManager.h"
#include "Runtime/Text/Font.h"
#include "Runtime/Text/FontGlyphSource.h"
#include "Runtime/Text/TextMeshGenerator.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

namespace
{
typedef dynamic_array<CachedTextMesh*> CachedTextMeshList;
CachedTextMeshList* s_CachedTextMeshes = nullptr;
StaticVertexFormat s_TextMeshVertexFormat(kTextMeshChannelMask);

// Indices past this many vertices would not fit 16 bits.
const size_t kMaxTextMeshVertices = 65532;

CachedTextMeshList& GetList()
{
    // Normally made at runtime initialise; a request before it still gets a list.
    if (s_CachedTextMeshes == nullptr)
        CreateCachedTextMeshList();
    return *s_CachedTextMeshes;
}

// Without a time manager the frame reads as 0, so requests and releases made in that state see no
// time pass between them.
int32_t CurrentFrame()
{
    const TimeManager* time = GetTimeManager();
    return time != nullptr ? time->GetFrameCount() : 0;
}

TextRendering::Font* ResolveFont(int32_t instanceID)
{
    return instanceID != 0 ? PPtr<TextRendering::Font>(instanceID).Get() : nullptr;
}

// The mesh is an object of its own, so it must be destroyed while the entry still points to it.
// The caller takes the pointer out of the list.
void DestroyEntry(CachedTextMesh* entry)
{
    if (entry->mesh != nullptr)
        DestroySingleObject(entry->mesh);
    VIREL_DELETE(entry, kMemUtility);
}

// Lengths are compared first, so memcmp stays within both buffers; for empty text it is skipped,
// since the pointer may be null.
bool SameText(const CachedTextMesh& entry, const uint16_t* text, int32_t length)
{
    return entry.text.size() == static_cast<size_t>(length) &&
           (length == 0 || std::memcmp(entry.text.data(), text, static_cast<size_t>(length) * sizeof(uint16_t)) == 0);
}

// Halves go up, not away from zero: 2.5 gives 3 and -2.5 gives -2.
float Round(float v)
{
    return std::floor(v + 0.5f);
}
} // namespace

StaticVertexFormat& GetTextMeshVertexFormat()
{
    return s_TextMeshVertexFormat;
}

void CreateCachedTextMeshList()
{
    if (s_CachedTextMeshes == nullptr)
        s_CachedTextMeshes = VIREL_NEW(CachedTextMeshList, kMemUtility)(kMemUtility);
}

void DestroyCachedTextMeshList()
{
    if (s_CachedTextMeshes == nullptr)
        return;
    // The entries are held by raw pointer, so deleting the list before them would leak them and
    // their meshes.
    ReleaseAllTextMeshes();
    VIREL_DELETE(s_CachedTextMeshes, kMemUtility);
    s_CachedTextMeshes = nullptr;
}

size_t GetCachedTextMeshCount()
{
    return s_CachedTextMeshes != nullptr ? s_CachedTextMeshes->size() : 0;
}

CachedTextMesh& GetCachedTextMesh(const uint16_t* text, int32_t length, TextRendering::FontImpl* font, int32_t anchor,
                                  int32_t alignment, bool richText, bool pixelSnap, ColorRGBA32 color, int32_t size,
                                  int32_t style, float widthLimit, float tabWidth, float lineSpacing, float pixelScale)
{
    if (font == nullptr)
    {
        // The built-in font is remembered by instance id, not by pointer: if it has been destroyed
        // the id no longer resolves and the font is looked up again.
        static int32_t s_BuiltinFont = 0;
        TextRendering::Font* builtin = ResolveFont(s_BuiltinFont);
        if (builtin == nullptr)
        {
            builtin = TextRendering::GetBuiltinFont();
            s_BuiltinFont = builtin != nullptr ? builtin->GetInstanceID() : 0;
        }
        font = builtin != nullptr ? &builtin->GetImpl() : nullptr;
    }
    if (length < 0 || text == nullptr)
        length = 0;

    const bool dynamic = font != nullptr && font->IsDynamic();
    const bool overridesAsked = size != 0 || style != 0;
    // Size and style have no effect on a font that is not dynamic, so both become 0 and requests
    // differing only in them share an entry. overridesAsked was taken before this, for the warning
    // below.
    if (!dynamic)
    {
        size = 0;
        style = 0;
    }
    size = std::min<int32_t>(size, kMaxTextSize);
    // Anchors run row by row, three to a row, so the remainder is the column: anchor 5 is the
    // right end of the middle row and gives alignment 2.
    if (alignment == kCachedTextMeshAlignmentFromAnchor && anchor >= 0 && anchor <= 8)
        alignment = anchor % 3;
    // NaN never equals itself: without this every request with it would add an entry.
    if (std::isnan(pixelScale))
        pixelScale = 1.0f;

    const int32_t fontID = font != nullptr ? font->GetOwner().GetInstanceID() : 0;
    const bool anyAnchor = anchor == kCachedTextMeshAnyAnchor;
    CachedTextMeshList& list = GetList();
    // The normalised values are compared, not those passed in, so whatever is adjusted above must
    // also be what the new entry stores below. A parameter that changes the layout has to appear
    // in this test, or a request would get a mesh made for another value.
    for (CachedTextMesh* entry : list)
    {
        if (entry->fontInstanceID == fontID &&
            (anyAnchor || (entry->anchor == anchor && entry->alignment == alignment)) &&
            entry->widthLimit == widthLimit && entry->tabWidth == tabWidth && entry->lineSpacing == lineSpacing &&
            SameText(*entry, text, length) && entry->size == size && entry->pixelScale == pixelScale &&
            entry->style == style && entry->richText == richText && entry->pixelSnap == pixelSnap &&
            entry->color.rgba == color.rgba)
        {
            // Marking the use here is what keeps a label that is still drawn from being released.
            entry->lastUsedFrame = CurrentFrame();
            return *entry;
        }
    }

    // Reached on a miss alone, so a label drawn frame after frame does not repeat the warning
    // while its entry lives.
    if (font != nullptr && !dynamic && overridesAsked)
        WarningString("Font size and style overrides are only supported for dynamic fonts.");

    CachedTextMesh* entry = VIREL_NEW(CachedTextMesh, kMemUtility)();
    entry->fontInstanceID = fontID;
    entry->anchor = anyAnchor ? 0 : anchor;
    entry->pixelSnap = pixelSnap;
    entry->widthLimit = widthLimit;
    entry->alignment = alignment;
    entry->lineSpacing = lineSpacing;
    entry->tabWidth = tabWidth;
    entry->richText = richText;
    entry->size = size;
    entry->pixelScale = pixelScale;
    entry->style = style;
    entry->color = color;
    // The entry takes its own copy, because later requests are compared with it after the caller's
    // buffer may be gone. With length 0 the range is empty even if text is null.
    entry->text.assign(text, text + length);
    entry->Generate();
    entry->lastUsedFrame = CurrentFrame();
    // The list holds pointers, so its growth moves no entry and references given out earlier stay
    // good.
    list.push_back(entry);
    return *entry;
}

// Resolves the font again from its id. If that fails the entry keeps whatever it had, which for a
// new one is no mesh, no cursor positions and empty extents.
void CachedTextMesh::Generate()
{
    TextRendering::Font* font = ResolveFont(fontInstanceID);
    if (font == nullptr)
        return;
    const size_t length = text.size();
    // Four vertices for a character's quad and four spare: 10 characters get 44. The generator
    // writes straight into this buffer, so it has to outlive the generator's use.
    dynamic_array<UIVertex> vertices(length * 4 + 4, UIVertex(), kMemTempAlloc);

    FontGlyphSource glyphs(font->GetImpl());
    TextMeshGeneratorSettings settings;
    settings.font = &glyphs;
    settings.text = text.data();
    settings.textLength = static_cast<int32_t>(length);
    settings.color = color;
    settings.size = size;
    settings.widthLimit = widthLimit;
    settings.heightLimit = FLT_MAX;
    settings.richText = richText;
    settings.style = style;
    settings.scaleFactor = 1.0f;
    settings.lineSpacing = lineSpacing;
    settings.pixelScale = pixelScale;
    settings.sizeRatio = 1.0f;
    settings.alignment = alignment;
    settings.tabWidth = static_cast<int32_t>(tabWidth);
    settings.pixelSnap = pixelSnap;
    settings.generateOutOfBounds = false;
    settings.alignByGeometry = false;

    TextMeshGenerator generator(settings, vertices.data(), vertices.size());
    // Two triangles to a quad make six indices for a character; reserving them up front saves
    // regrowth.
    generator.GetIndicesForWriting(0).reserve(length * 6);
    generator.Prepare();
    int32_t errorBits = 0;
    generator.Generate(errorBits);
    extents = generator.GetTextExtents();
    BuildMesh(generator, vertices.data(), vertices.size());
}

void CachedTextMesh::BuildMesh(const TextMeshGenerator& generator, const UIVertex* vertices, size_t vertexCount)
{
    // A rebuild empties the existing mesh and fills it again, so pointers to the mesh object stay
    // valid.
    if (mesh != nullptr)
        mesh->Clear(false);
    else
    {
        mesh = Object::Produce<Mesh>(0, kMemBaseObject);
        if (mesh == nullptr)
            return;
        mesh->Reset();
        mesh->AwakeFromLoad(kInstantiateOrCreateFromCodeAwakeFromLoad);
        mesh->SetHideFlags(61);
    }

    // The limit is a multiple of four, 16383 quads, so a cut falls between two quads and not
    // inside one.
    const size_t count = std::min(vertexCount, kMaxTextMeshVertices);
    dynamic_array<Vector3f> positions(kMemTempAlloc);
    dynamic_array<ColorRGBA32> colors(kMemTempAlloc);
    dynamic_array<Vector2f> uvs(kMemTempAlloc);
    positions.resize_uninitialized(count);
    colors.resize_uninitialized(count);
    uvs.resize_uninitialized(count);
    for (size_t v = 0; v < count; ++v)
    {
        positions[v] = vertices[v].position;
        colors[v] = vertices[v].color;
        uvs[v] = vertices[v].uv0;
    }
    mesh->SetVertices(positions.data(), count);
    mesh->SetColors32(colors.data(), count);
    // The coordinates are passed as plain floats, two to a vertex, which relies on Vector2f being
    // x and y side by side.
    mesh->SetUv(0, &uvs.data()->x, 2, count);

    const int32_t materials = generator.GetMaterialCount();
    // Submesh numbers match the generator's material numbers. A material without indices keeps its
    // empty submesh, since leaving it out would shift the ones after it.
    mesh->SetSubMeshCount(static_cast<size_t>(materials));
    for (int32_t m = 0; m < materials; ++m)
    {
        const dynamic_array<uint16_t>& indices = generator.GetIndices(m);
        if (!indices.empty())
            mesh->SetIndices(indices.data(), indices.size(), static_cast<size_t>(m), kPrimitiveTriangles,
                             Mesh::kIndices16Bit);
    }
    // The bounds are a centre and half sizes: extents with x 10 and width 40 give centre 30 and
    // half size 20.
    const Vector3f centre(extents.x + extents.width / 2.0f, extents.y + extents.height / 2.0f, 0.0f);
    mesh->SetBounds(AABB(centre, Vector3f(extents.width / 2.0f, extents.height / 2.0f, 0.0f)));
    mesh->UploadMeshData();

    // The generator lives on Generate's stack, so the positions are copied for the cursor queries
    // that come later.
    cursorPositions.assign(generator.GetCursorPositions().begin(), generator.GetCursorPositions().end());
}

// x depends on the rectangle alone, while y also takes the text height into account. For a
// rectangle at y 10 of height 100 and text 20 high, the rows give 10, 50 and 90. An anchor outside
// 0..8 gives the origin.
Vector2f CachedTextMesh::GetAnchorPosition(const Rectf& rect) const
{
    const float t = extents.height;
    if (anchor < 0 || anchor > 8)
        return Vector2f(0.0f, 0.0f);
    const int32_t column = anchor % 3;
    const int32_t row = anchor / 3;
    const float x = column == 0 ? rect.x : (column == 1 ? rect.x + rect.width / 2.0f : rect.x + rect.width);
    const float y = row == 0 ? rect.y : (row == 1 ? rect.y + (rect.height - t) / 2.0f : rect.y + rect.height - t);
    return Vector2f(x, y);
}

Vector2f CachedTextMesh::GetPlacedAnchorPosition(const Rectf& rect) const
{
    const Vector2f p = GetAnchorPosition(rect);
    return pixelSnap ? Vector2f(Round(p.x), Round(p.y)) : p;
}

Vector2f CachedTextMesh::GetCursorPosition(const Rectf& rect, int32_t index) const
{
    const Vector2f anchorPosition = GetPlacedAnchorPosition(rect);
    // An index equal to the text length is allowed: it is the cursor after the last character.
    int32_t k = index < 0 ? 0 : std::min<int32_t>(index, static_cast<int32_t>(text.size()));
    // The test first holds at character 16383, where 16383 * 4 + 4 is 65536. The product is taken
    // in 64 bits so a long text cannot overflow it.
    if (static_cast<int64_t>(k) * 4 + 4 > 65535)
        k = kMaxTextMeshCharacters;
    // An entry without a layout (no font) has no positions: its cursor stays at the anchor.
    if (cursorPositions.empty())
        return anchorPosition;
    // The layout may hold fewer positions than the text has characters. The empty case must have
    // returned by now, or the index would become -1.
    k = std::min<int32_t>(k, static_cast<int32_t>(cursorPositions.size()) - 1);
    return Vector2f(cursorPositions[k].x + anchorPosition.x, cursorPositions[k].y + anchorPosition.y);
}

// Binary search over the cursor positions, which must run in reading order: y growing line by line
// and x growing within a line. The cursor whose x is nearest on the line under the point is the
// answer. With cursors at x 0, 10 and 20 on one line, a point at 12 lies between the midpoints 5
// and 15 and gives index 1.
int32_t CachedTextMesh::GetCharacterIndexAtPosition(const Rectf& rect, const Vector2f& point) const
{
    const int32_t count = static_cast<int32_t>(cursorPositions.size());
    if (count == 0)
        return 0;
    const Vector2f a = GetPlacedAnchorPosition(rect);
    float lineHeight = 0.0f;
    if (TextRendering::Font* font = ResolveFont(fontInstanceID))
    {
        const int32_t capped = std::min<int32_t>(size, kMaxTextSize);
        // The font's line spacing belongs to its own size, so it is scaled to the entry's: spacing
        // 18 at size 16 becomes 36 at size 32. Size 0 means the font's own size.
        lineHeight = (capped != 0 && font->GetFontSize() != 0)
                         ? static_cast<float>(capped) * font->GetLineSpacing() / static_cast<float>(font->GetFontSize())
                         : font->GetLineSpacing();
    }
    const float dx = point.x - a.x;
    const float dy = point.y - a.y;
    // Subtracting the line height turns the test for being below a cursor's line into a plain
    // comparison with that cursor's y.
    const float target = dy - (pixelSnap ? Round(lineHeight) : lineHeight);

    int32_t lo = 0;
    int32_t hi = count - 1;
    int32_t answer = 0;
    while (true)
    {
        const int32_t mid = (lo + hi) / 2;
        const float o = cursorPositions[mid].y;
        bool goRight;
        if (target >= o)
        {
            // The point lies beyond this line, so the cursors up to mid are ruled out; hi is the
            // answer if nothing is left to search.
            answer = hi;
            goRight = true;
        }
        else
        {
            answer = mid - 1;
            goRight = false;
            // The point is level with this line, so x decides. A neighbour on another line is
            // replaced by a far-off value, which lets the first and last cursor of a line take
            // points well outside its ends.
            if (dy >= o)
            {
                const float x0 = cursorPositions[mid].x;
                const float next =
                    (mid + 1 < count && cursorPositions[mid + 1].y == o) ? cursorPositions[mid + 1].x : 10000.0f;
                const float prev =
                    (mid > 0 && cursorPositions[mid - 1].y == o) ? cursorPositions[mid - 1].x : -10000.0f;
                if (dx > (x0 + next) / 2.0f)
                {
                    answer = hi;
                    goRight = true;
                }
                else if (dx >= (x0 + prev) / 2.0f)
                {
                    answer = mid;
                    break;
                }
            }
        }
        if (goRight)
        {
            if (mid >= hi)
                break;
            lo = mid + 1;
        }
        else
        {
            if (lo >= mid)
                break;
            hi = answer;
        }
    }
    // Going left from the first cursor leaves -1, as for a point above the text; it becomes index
    // 0.
    return answer < 0 ? 0 : answer;
}

void ReleaseUnusedTextMeshes()
{
    if (s_CachedTextMeshes == nullptr)
        return;
    CachedTextMeshList& list = *s_CachedTextMeshes;
    const int32_t frame = CurrentFrame();
    // Walking backwards means an erase shifts only entries already checked. An entry last used in
    // frame 10 survives frame 15 and is destroyed in frame 16.
    for (size_t i = list.size(); i-- > 0;)
    {
        if (frame - list[i]->lastUsedFrame > kCachedTextMeshFrames)
        {
            DestroyEntry(list[i]);
            list.erase(list.begin() + i);
        }
    }
}

void ReleaseAllTextMeshes()
{
    if (s_CachedTextMeshes == nullptr)
        return;
    CachedTextMeshList& list = *s_CachedTextMeshes;
    // Entries go from the back so nothing is shifted. The list itself stays and can be filled
    // again.
    while (!list.empty())
    {
        DestroyEntry(list.back());
        list.pop_back();
    }
}
