// The glyph lookup of every font and the dynamic fonts' atlas: glyphs rendered through FreeType
// on request and packed into square cells of a single-channel texture.

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Strings/StringUtility.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxFormat.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/Player/TimeManager.h"
#include "Runtime/Scripting/ManagedCall.h"
#include "Runtime/Scripting/ManagedWrappers.h"
#include "Runtime/Scripting/ModuleClassCaches.h"
#include "Runtime/Text/Font.h"
#include "Runtime/Text/FontFaces.h"
#include "Runtime/Textures/Texture2D.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_BITMAP_H
#include FT_OUTLINE_H

#include <algorithm>
#include <cmath>
#include <cstring>

namespace TextRendering
{
namespace
{
// The device's form of the Alpha8 texture format.
const int kAtlasGraphicsFormat = kGfxFormatA8_UNorm;
static_assert(kGfxFormatA8_UNorm == 61, "the atlas uploads 8-bit alpha");
// Below this many bytes a cleared atlas comes from the stack.
const size_t kStackClearBytes = 2000;

// Non-8-bit glyph bitmaps are converted into this one, kept between glyphs.
FT_Bitmap s_ConvertedBitmap;
// Tells whether s_ConvertedBitmap has been through FT_Bitmap_Init, so that it is initialised once,
// on the first conversion, and handed to FT_Bitmap_Done only when it holds something.
bool s_ConvertedBitmapInitialised = false;
// Rebuilt notifications are held back while a refresh after a reset runs.
int s_RebuildNesting = 0;

// Falls back to frame 0 without a time manager; glyphs stamped then all count as used in the same
// frame.
int32_t CurrentFrame()
{
    const TimeManager* time = GetTimeManager();
    return time != nullptr ? time->GetFrameCount() : 0;
}

// Smallest power of two that is not below the value: 100 gives 128, 128 stays 128, zero and
// negative values give 1. The doubling stops at 2^30, so the shift cannot overflow.
int32_t NextPowerOfTwo(int64_t value)
{
    int32_t power = 1;
    while (power < value && power < (1 << 30))
        power <<= 1;
    return power;
}

// A glyph size in atlas pixels; sizes and scales from stored data or scripts may be anything.
int32_t ScaledGlyphSize(int64_t size, float pixelScale)
{
    // Rounds to the nearest pixel, so size 13 at scale 1.5 is 19.5 and becomes 20. The result is
    // held within 0 and 2^20; a NaN fails both comparisons and ends as 0.
    const double scaled = std::floor(double(size) * double(pixelScale) + 0.5);
    return scaled > 0.0 && scaled < double(1 << 20) ? int32_t(scaled) : (scaled >= double(1 << 20) ? (1 << 20) : 0);
}

// The sort order of m_Lookup and of the needed list in RequestCharacters: index, size, style, then
// scale. Any change here must be matched in KeyEqual, because the binary searches rely on both
// agreeing.
bool KeyLess(const CharacterInfo& a, const CharacterInfo& b)
{
    if (a.index != b.index)
        return a.index < b.index;
    if (a.size != b.size)
        return a.size < b.size;
    if (a.style != b.style)
        return a.style < b.style;
    return a.scale < b.scale;
}

// Scales are compared exactly, so a glyph is found only with the very pixel scale it was made for.
bool KeyEqual(const CharacterInfo& a, const CharacterInfo& b)
{
    return a.index == b.index && a.size == b.size && a.style == b.style && a.scale == b.scale;
}

// Position of the first record that is not less than the key, or the end when there is none. It
// serves both as the search result and as the place to insert, and needs records sorted by
// KeyLess.
template <typename Record> Record* LowerBound(dynamic_array<Record>& records, const CharacterInfo& key)
{
    size_t low = 0;
    size_t high = records.size();
    while (low < high)
    {
        const size_t middle = low + (high - low) / 2;
        if (KeyLess(records[middle], key))
            low = middle + 1;
        else
            high = middle;
    }
    return records.begin() + low;
}
} // namespace

// Must run while the FreeType library still exists, since the bitmap's memory is released through
// it. The flag is cleared in either case, so a later conversion initialises the bitmap afresh.
void ReleaseGlyphConversionBitmap()
{
    if (s_ConvertedBitmapInitialised && GetFreeTypeLibrary() != nullptr)
        FT_Bitmap_Done(GetFreeTypeLibrary(), &s_ConvertedBitmap);
    s_ConvertedBitmapInitialised = false;
}

// What RenderGlyph makes of one glyph: the bitmap (rows top first) and its placement.
struct FontImpl::RenderedGlyph
{
    // Borrowed memory: it belongs to the face's glyph slot or to s_ConvertedBitmap, and the next
    // glyph rendered may overwrite it. PackGlyph therefore uses it before it returns.
    const uint8_t* pixels = nullptr;
    int32_t width = 0;
    int32_t rows = 0;
    // Bytes from one row to the next; can be larger than width.
    int32_t pitch = 0;
    // Quad and advance are already divided by the pixel scale, unlike width and rows, which are
    // atlas pixels.
    Rectf vert = Rectf(0.0f, 0.0f, 0.0f, 0.0f);
    float advance = 0.0f;
    // Set, with the bitmap's size and nothing rendered, when the outline is larger than any atlas.
    bool oversized = false;
};

// Subtracts m_AsciiStartOffset from the code after an optional ASCII case change: mode 1 makes
// upper case, mode 2 lower case. With mode 2 and offset 32, 'A' (65) becomes 97 and then index 65.
// A code below the offset gives a negative index, which callers wrap into uint32_t.
int32_t FontImpl::GetCharacterIndex(uint32_t code) const
{
    if (m_ConvertCase == 1 || m_ConvertCase == 2)
    {
        // Case conversion works on the low byte only, taken as signed: 0xE9 becomes -23 and passes
        // through both letter ranges unchanged.
        int32_t byte = static_cast<int8_t>(code & 0xFF);
        if (m_ConvertCase == 2 && byte >= 'A' && byte <= 'Z')
            byte += 'a' - 'A';
        else if (m_ConvertCase == 1 && byte >= 'a' && byte <= 'z')
            byte -= 'a' - 'A';
        return static_cast<int32_t>(int64_t(byte) - m_AsciiStartOffset);
    }
    return static_cast<int32_t>(int64_t(code) - m_AsciiStartOffset);
}

// Changes size and style in place and only adds to errorBits, so the caller must have initialised
// them. key.scale is not touched here: each caller sets it itself before searching.
void FontImpl::MakeLookupKey(uint32_t code, int32_t& size, int32_t& style, int32_t& errorBits, CharacterInfo& key) const
{
    const int32_t fontSize = m_Owner.GetFontSize();
    // Zero is replaced before the cap, so the font's own size is capped as well.
    if (size == 0)
        size = fontSize;
    if (size > kMaxFontSize)
        size = kMaxFontSize;
    if (!IsDynamic())
    {
        // A prepared texture holds one size and style only.
        if (size != fontSize)
        {
            size = fontSize;
            errorBits |= kFontErrorSizeOverrideDropped;
        }
        if (style != 0)
        {
            style = 0;
            errorBits |= kFontErrorStyleOverrideDropped;
        }
    }
    key.index = static_cast<uint32_t>(GetCharacterIndex(code));
    key.size = size;
    key.style = style;
}

// The pointer leads into m_Lookup and is good only until the next insertion or clear.
CharacterInfo* FontImpl::FindInLookup(const CharacterInfo& key)
{
    CharacterInfo* found = LowerBound(m_Lookup, key);
    return found != m_Lookup.end() && KeyEqual(*found, key) ? found : nullptr;
}

// Keeps m_Lookup sorted and free of duplicates; when a key is already there, the older entry stays
// and the new one is dropped.
void FontImpl::InsertIntoLookup(const CharacterInfo& info)
{
    CharacterInfo* position = LowerBound(m_Lookup, info);
    if (position != m_Lookup.end() && KeyEqual(*position, info))
        return;
    m_Lookup.insert(position, info);
}

// Size and style are passed by value, so the defaults and caps applied by MakeLookupKey stay
// inside this call; only the error bits reach the caller. Nothing is rendered and the glyph is not
// stamped as used.
void FontImpl::GetCharacterInfo(uint32_t code, int32_t size, int32_t style, Rectf& uv, Rectf& vert, bool& flipped,
                                int32_t& errorBits, float pixelScale)
{
    CharacterInfo key;
    key.scale = pixelScale;
    MakeLookupKey(code, size, style, errorBits, key);
    const CharacterInfo* found = FindInLookup(key);
    uv = found != nullptr ? found->uv : Rectf(0.0f, 0.0f, 0.0f, 0.0f);
    vert = found != nullptr ? found->vert : Rectf(0.0f, 0.0f, 0.0f, 0.0f);
    flipped = found != nullptr && found->flipped;
}

bool FontImpl::IsCharacterCached(uint32_t code, int32_t size, int32_t style, int32_t& errorBits, float pixelScale)
{
    CharacterInfo key;
    key.scale = pixelScale;
    MakeLookupKey(code, size, style, errorBits, key);
    CharacterInfo* found = FindInLookup(key);
    if (found == nullptr)
        return false;
    // The stamp matters when the atlas overflows: RequestCharacters puts glyphs stamped in the
    // current frame back into the new atlas, and the others are dropped.
    found->lastUsedFrame = CurrentFrame();
    return true;
}

float FontImpl::GetCharacterAdvance(uint32_t code, int32_t size, int32_t style, int32_t& errorBits, float pixelScale)
{
    CharacterInfo key;
    key.scale = pixelScale;
    MakeLookupKey(code, size, style, errorBits, key);
    const CharacterInfo* found = FindInLookup(key);
    return found != nullptr ? found->advance * m_Tracking : 0.0f;
}

// No face is consulted for a dynamic font, so true does not promise that a face has the character.
// For other fonts the lookup is asked at the font's own size, style 0 and scale 1.
bool FontImpl::HasCharacter(uint32_t code)
{
    if (IsDynamic())
        return code >= 32;
    int32_t errorBits = 0;
    return IsCharacterCached(code, 0, 0, errorBits, 1.0f);
}

// Fills in missing key parts before inserting, because the lookup is sorted by them: an unset
// index becomes the record's position, a size of 0 the font's size. The defaults are written back
// into m_CharacterRects too. Of several records with one key, the first wins.
void FontImpl::RebuildCharacterLookup()
{
    m_Lookup.clear();
    for (size_t i = 0; i < m_CharacterRects.size(); ++i)
    {
        CharacterInfo& info = m_CharacterRects[i];
        if (info.index == 0xFFFFFFFFu)
            info.index = static_cast<uint32_t>(i);
        if (info.size == 0)
            info.size = m_Owner.GetFontSize();
        InsertIntoLookup(info);
    }
}

// Leaves the result in glyph, whose pixels are borrowed. False means no face, no such character or
// a FreeType failure, except when glyph.oversized is set: PackGlyph logs and refuses that case,
// while the others become empty glyphs.
bool FontImpl::RenderGlyph(uint32_t code, int32_t size, int32_t style, float pixelScale, RenderedGlyph& glyph)
{
    FT_Face face = FindFaceForCharacter(style, code);
    if (face == nullptr)
    {
        // The built-in font is the last resort. The comparison with this keeps that font from
        // searching its own faces a second time.
        Font* builtin = GetBuiltinFont();
        if (builtin != nullptr && &builtin->GetImpl() != this)
            face = builtin->GetImpl().FindFaceForCharacter(style, code);
    }
    if (face == nullptr)
        return false;

    // Styles the face lacks are simulated: bold widens, italic slants.
    FT_Matrix matrix;
    // The matrix is in 16.16 fixed point: 0x14000 is 1.25, so simulated bold stretches x by a
    // quarter, and 0x4000 is 0.25, so simulated italic moves a point right by a quarter of its
    // height.
    matrix.xx = (style & kFontStyleBold) != 0 && (face->style_flags & FT_STYLE_FLAG_BOLD) == 0 ? 0x14000 : 0x10000;
    matrix.xy = (style & kFontStyleItalic) != 0 && (face->style_flags & FT_STYLE_FLAG_ITALIC) == 0 ? 0x4000 : 0;
    matrix.yx = 0;
    matrix.yy = 0x10000;
    // The transform stays on the face until replaced, so it is set for each glyph, even as
    // identity; otherwise a bold request would leave its stretch on the next regular one. It must
    // precede FT_Load_Glyph, which applies it.
    FT_Set_Transform(face, &matrix, nullptr);

    // Height in FreeType's 26.6 units: size 16 at scale 2 gives 2048, that is 32 pixels. The
    // negated test also rejects NaN, and the upper bound keeps the conversion to FT_F26Dot6 in
    // range.
    const double height = double(size) * double(pixelScale) * 64.0;
    if (!(height >= 1.0 && height < double(1 << 30)))
        return false;
    // At 72 dpi one point is one pixel, so the height set is in pixels; a width of 0 means the
    // same as the height.
    if (FT_Set_Char_Size(face, 0, FT_F26Dot6(height), 72, 72) != 0)
        return false;

    // Index 0 is the face's missing-character glyph. Giving up here avoids drawing its box.
    const FT_UInt glyphIndex = FT_Get_Char_Index(face, code);
    if (glyphIndex == 0)
        return false;
    const int32_t loadFlags = GetFontLoadFlags(m_FontRenderingMode);
    if (FT_Load_Glyph(face, glyphIndex, loadFlags) != 0)
        return false;
    FT_GlyphSlot slot = face->glyph;
    if (slot->format == FT_GLYPH_FORMAT_OUTLINE)
    {
        // Rendering costs the bitmap's area: a glyph no atlas can hold is not rendered at all.
        FT_BBox box;
        // The control box encloses the outline's control points, so it is at least as large as the
        // outline. It is in 1/64 pixel; the extra 2 make up for rounding at both edges: a box 660
        // units wide counts as 660 / 64 + 2 = 12 pixels.
        FT_Outline_Get_CBox(&slot->outline, &box);
        const int64_t width = (int64_t(box.xMax) - int64_t(box.xMin)) / 64 + 2;
        const int64_t rows = (int64_t(box.yMax) - int64_t(box.yMin)) / 64 + 2;
        const int64_t limit = GetAtlasSizeLimit();
        if (width > limit || rows > limit)
        {
            glyph.oversized = true;
            glyph.width = int32_t(std::min<int64_t>(width, INT32_MAX));
            glyph.rows = int32_t(std::min<int64_t>(rows, INT32_MAX));
            return false;
        }
    }
    // Bits 16 to 19 of the load flags carry the FreeType render mode. Glyphs the face already
    // supplies as bitmaps need no rendering.
    if (slot->format != FT_GLYPH_FORMAT_BITMAP &&
        FT_Render_Glyph(slot, static_cast<FT_Render_Mode>((loadFlags >> 16) & 15)) != 0)
        return false;

    const FT_Bitmap* bitmap = &slot->bitmap;
    if (bitmap->pixel_mode != FT_PIXEL_MODE_GRAY)
    {
        if (!s_ConvertedBitmapInitialised)
        {
            FT_Bitmap_Init(&s_ConvertedBitmap);
            s_ConvertedBitmapInitialised = true;
        }
        // Converts to one byte per pixel with rows aligned to 4 bytes, so the pitch can exceed the
        // width; PackGlyph closes those gaps before the upload.
        if (FT_Bitmap_Convert(GetFreeTypeLibrary(), bitmap, &s_ConvertedBitmap, 4) != 0)
            return false;
        // Converted pixels run from 0 to grays - 1 and are stretched to 0..255. A one-bit bitmap
        // has 2 grays, so the factor is 255 and its set pixels become 255. Requiring more than 1
        // avoids dividing by zero.
        const int grays = s_ConvertedBitmap.num_grays;
        if (grays != 256 && grays > 1)
        {
            const float factor = 255.0f * (1.0f / float(grays - 1));
            const size_t bytes = size_t(s_ConvertedBitmap.rows) * size_t(std::abs(s_ConvertedBitmap.pitch));
            for (size_t i = 0; i < bytes; ++i)
                s_ConvertedBitmap.buffer[i] = uint8_t(int(float(s_ConvertedBitmap.buffer[i]) * factor));
        }
        bitmap = &s_ConvertedBitmap;
    }

    const float scale = pixelScale;
    glyph.width = int32_t(bitmap->width);
    glyph.rows = int32_t(bitmap->rows);
    glyph.pitch = bitmap->pitch;
    // Dividing by the pixel scale gives a quad independent of it: a bitmap 20 pixels wide at scale
    // 2 makes a quad 10 wide.
    glyph.vert = Rectf(float(slot->bitmap_left) / scale, float(slot->bitmap_top) / scale, float(glyph.width) / scale,
                       -float(glyph.rows) / scale);
    // The advance is rounded to a whole unit after the scale is removed: 1216 / 64 is 19 pixels,
    // at scale 2 that is 9.5, and the result is 10.
    glyph.advance = std::floor(float(slot->advance.x) / 64.0f / scale + 0.5f);
    // A blank character such as a space has no pixels but still succeeds, so that its advance is
    // recorded.
    glyph.pixels = glyph.width * glyph.rows != 0 ? bitmap->buffer : nullptr;
    // Rows that run upwards in memory are not produced by the renderers used here.
    if (glyph.pitch < 0)
        glyph.pixels = nullptr;
    return true;
}

// Coordinates are relative to the current cell, and m_PlacedRects holds only that cell's
// rectangles. Rectangles that merely share an edge do not overlap: one covering x 0 to 10 leaves x
// = 10 free.
bool FontImpl::GlyphFitsInCell(int32_t x, int32_t y, int32_t width, int32_t height) const
{
    if (x < 0 || y < 0 || x + width > m_CellSize || y + height > m_CellSize)
        return false;
    for (const PackerRect& placed : m_PlacedRects)
        if (x < placed.x + placed.width && placed.x < x + width && y < placed.y + placed.height &&
            placed.y < y + height)
            return false;
    return true;
}

// Starts an empty cell whose only free corner is its origin. m_CellIndex is left to the callers:
// FindPlaceInAtlas steps it on, ResetTexture sets it back to 0.
void FontImpl::ResetPacker()
{
    m_PlacedRects.clear();
    m_FreeCorners.clear();
    m_FreeCorners.push_back(PackerCorner{0, 0});
    m_SearchPosition = 0;
}

namespace
{
// Orders corners by their distance along the diagonal so that places near the cell's origin are
// tried first: (4,4) comes before (0,10), which comes before (10,0).
template <typename Corner> bool CornerLess(const Corner& a, const Corner& b)
{
    if (a.x + a.y != b.x + b.y)
        return a.x + a.y < b.x + b.y;
    return a.x < b.x;
}

// The deduced Corner type lets this free function work on FontImpl's private PackerCorner without
// naming it.
template <typename Corner> size_t CornerLowerBound(const dynamic_array<Corner>& corners, const Corner& corner)
{
    size_t low = 0;
    size_t high = corners.size();
    while (low < high)
    {
        const size_t middle = low + (high - low) / 2;
        if (CornerLess(corners[middle], corner))
            low = middle + 1;
        else
            high = middle;
    }
    return low;
}

// Two placed rectangles can yield the same corner; it is kept once, so that a search does not test
// it twice.
template <typename Corner> void InsertCorner(dynamic_array<Corner>& corners, const Corner& corner)
{
    const size_t position = CornerLowerBound(corners, corner);
    if (position < corners.size() && corners[position].x == corner.x && corners[position].y == corner.y)
        return;
    corners.insert(corners.begin() + position, corner);
}
} // namespace

// A place for a width x height rectangle in the current cell, moving on to the next cells; false
// when the atlas is full.
bool FontImpl::FindPlaceInAtlas(int32_t width, int32_t height, int32_t& x, int32_t& y)
{
    // No cell holds a rectangle wider than the cells: looking through every cell of the atlas
    // would find none.
    if (width > m_CellSize || height > m_CellSize)
        return false;
    // Each turn searches the current cell from m_SearchPosition to the end of the corner list. If
    // that fails, the next turn searches again from 0, and only a failed search from 0 moves on to
    // the next cell. A cell once left is not filled further until the atlas is reset.
    for (;;)
    {
        const size_t start = m_SearchPosition;
        for (size_t i = start; i < m_FreeCorners.size(); ++i)
        {
            // Copied, because the erase and the insertions below move the array's elements.
            const PackerCorner corner = m_FreeCorners[i];
            if (!GlyphFitsInCell(corner.x, corner.y, width, height))
                continue;
            // The taken corner is replaced by the ones to the right of and beyond the rectangle.
            // In an empty 128 cell, a 20x30 rectangle at (0,0) leaves (20,0) and (0,30). Corners
            // on the cell's edge are left out, as nothing fits there.
            m_PlacedRects.push_back(PackerRect{corner.x, corner.y, width, height});
            m_FreeCorners.erase(m_FreeCorners.begin() + i);
            if (corner.x + width < m_CellSize)
                InsertCorner(m_FreeCorners, PackerCorner{corner.x + width, corner.y});
            if (corner.y + height < m_CellSize)
                InsertCorner(m_FreeCorners, PackerCorner{corner.x, corner.y + height});
            // The next search starts at the corner that followed the one taken.
            size_t next = CornerLowerBound(m_FreeCorners, corner);
            // A rectangle with no width or height, as from an empty glyph without padding and
            // spacing, puts the same corner back into the list; this steps past it.
            while (next < m_FreeCorners.size() && !CornerLess(corner, m_FreeCorners[next]))
                ++next;
            m_SearchPosition = next;
            // Turns the cell's number into its position, row by row. With 128 cells in an atlas
            // 512 wide, cell 5 has origin 640, so x starts at 640 % 512 = 128, and row 5 / 4 = 1
            // puts y at 128. This needs an atlas width that is a multiple of the cell size.
            const int32_t cellsPerRow = m_AtlasWidth / m_CellSize;
            const int64_t origin = int64_t(m_CellSize) * m_CellIndex;
            x = corner.x + int32_t(origin % m_AtlasWidth);
            y = corner.y + m_CellSize * (cellsPerRow > 0 ? m_CellIndex / cellsPerRow : 0);
            return true;
        }
        if (start == 0)
        {
            // Only whole cells count: a 512x256 atlas with 128 cells has 8, numbered 0 to 7.
            const int64_t cells = int64_t(m_AtlasHeight / m_CellSize) * int64_t(m_AtlasWidth / m_CellSize);
            if (m_CellIndex + 1 >= cells)
                return false;
            ++m_CellIndex;
            ResetPacker();
        }
        else
            m_SearchPosition = 0;
    }
}

// Expects tightly packed rows, width * height bytes in all. The position is 64-bit, so adding a
// huge padding cannot overflow before the bounds test.
void FontImpl::UploadGlyphPixels(const uint8_t* pixels, int64_t x, int64_t y, int32_t width, int32_t height)
{
    Texture2D* texture = m_Owner.GetTexture2D();
    if (texture == nullptr || !IsGfxDevicePresent())
        return;
    // Odd stored padding can place the pixels off the atlas: those are not sent.
    if (x < 0 || y < 0 || x + width > m_AtlasWidth || y + height > m_AtlasHeight)
        return;
    GetGfxDevice().UploadTextureSubData2D(texture->GetTextureID(), pixels, width * height, 0, int(x), int(y), width,
                                          height, kAtlasGraphicsFormat);
}

// A device that reports 0 is treated as having no limit of its own: 2048 gives 2048, while 16384
// and 0 both give 4096.
int32_t FontImpl::GetAtlasSizeLimit()
{
    const int32_t deviceLimit = int32_t(std::min<uint32_t>(GetGraphicsCaps().maxTextureSize, uint32_t(INT32_MAX)));
    return std::min(deviceLimit > 0 ? deviceLimit : kMaxAtlasSize, kMaxAtlasSize);
}

void FontImpl::LogRefusedGlyph(uint32_t code, int32_t size, float pixelScale, int64_t width, int64_t height) const
{
    ErrorStringObject(FormatString("Failed to add character U+%04X of dynamic font (%s) at size %i and pixel scale %g "
                                   "to its texture: with padding %i and spacing %i it needs %lldx%lld pixels, which "
                                   "no texture up to the largest (max size %i) can hold. Try a smaller font size or "
                                   "padding.",
                                   code, m_Owner.GetName(), size == 0 ? m_Owner.GetFontSize() : size,
                                   double(pixelScale), m_CharacterPadding, m_CharacterSpacing,
                                   static_cast<long long>(width), static_cast<long long>(height), GetAtlasSizeLimit())
                          .c_str(),
                      m_Owner.GetInstanceID());
}

// Renders the glyph, turns or tightens its rows, finds a place, uploads the pixels and records the
// result, in that order. Only kGlyphPacked leaves a record. After kAtlasFull the caller must make
// room and call again, which renders the glyph anew.
FontImpl::PackResult FontImpl::PackGlyph(uint32_t code, int32_t size, int32_t style, float pixelScale,
                                         int32_t& neededSide)
{
    neededSide = 0;
    RenderedGlyph glyph;
    // The font's default style affects only the rendering. The record below keeps the requested
    // style, since later lookups ask for that one.
    if (!RenderGlyph(code, size, style | m_DefaultStyle, pixelScale, glyph))
    {
        if (glyph.oversized)
        {
            // Smaller side first, larger second: the refused glyph would have been stored turned
            // if it were wider than tall.
            const int64_t extra = int64_t(m_CharacterSpacing) + 2 * int64_t(m_CharacterPadding);
            LogRefusedGlyph(code, size, pixelScale, std::min(glyph.width, glyph.rows) + extra,
                            std::max(glyph.width, glyph.rows) + extra);
            return kGlyphRefused;
        }
        // Goes on with an empty glyph of zero advance, so the character gets a record and later
        // requests find it instead of searching the faces again.
        glyph = RenderedGlyph();
    }

    // Wide glyphs are stored turned by 90 degrees, so that every packed rectangle is at least as
    // tall as it is wide.
    dynamic_array<uint8_t> stored(kMemTempAlloc);
    const uint8_t* pixels = glyph.pixels;
    int32_t storedWidth = glyph.width;
    int32_t storedHeight = glyph.rows;
    bool flipped = false;
    if (pixels != nullptr && glyph.rows < glyph.width)
    {
        const int32_t width = glyph.width;
        const int32_t rows = glyph.rows;
        if (!stored.resize_uninitialized(size_t(width) * size_t(rows)))
            return kGlyphRefused;
        // The source's last column becomes the first stored row, read from the bottom up. For a
        // 3x2 bitmap, the pixel at row 0, column 0 goes to 5, row 1, column 0 to 4, and row 1,
        // column 2 to 0.
        for (int32_t r = 0; r < rows; ++r)
            for (int32_t c = 0; c < width; ++c)
                stored[size_t(width) * size_t(rows) - 1 - size_t(c) * size_t(rows) - size_t(r)] =
                    pixels[size_t(r) * size_t(glyph.pitch) + size_t(c)];
        pixels = stored.data();
        storedWidth = rows;
        storedHeight = width;
        flipped = true;
    }
    else if (pixels != nullptr && glyph.width < glyph.pitch)
    {
        // Drops the unused bytes at the end of each row, because the upload takes rows without
        // gaps.
        if (!stored.resize_uninitialized(size_t(glyph.width) * size_t(glyph.rows)))
            return kGlyphRefused;
        for (int32_t r = 0; r < glyph.rows; ++r)
            std::memcpy(stored.data() + size_t(r) * size_t(glyph.width), pixels + size_t(r) * size_t(glyph.pitch),
                        size_t(glyph.width));
        pixels = stored.data();
    }

    // The quad grows by the padding on every side, matching the uv rectangle, which covers the
    // padding too. At scale 2, a padding of 2 pixels adds 1 unit per side.
    const int32_t padding = m_CharacterPadding;
    const float paddingInQuad = float(padding) / pixelScale;
    const Rectf vert(glyph.vert.x - paddingInQuad, glyph.vert.y + paddingInQuad, glyph.vert.width + 2 * paddingInQuad,
                     glyph.vert.height - 2 * paddingInQuad);

    // Padding and spacing come from stored data: a rectangle no atlas can hold never fits, and
    // growing the atlas for it would only repeat the work up to the largest.
    const int64_t packedWidth = int64_t(storedWidth) + m_CharacterSpacing + 2 * int64_t(padding);
    const int64_t packedHeight = int64_t(storedHeight) + m_CharacterSpacing + 2 * int64_t(padding);
    const int64_t limit = GetAtlasSizeLimit();
    if (packedWidth < 0 || packedHeight < 0 || packedWidth > limit || packedHeight > limit)
    {
        LogRefusedGlyph(code, size, pixelScale, packedWidth, packedHeight);
        return kGlyphRefused;
    }
    int32_t atlasX = 0;
    int32_t atlasY = 0;
    if (!FindPlaceInAtlas(int32_t(packedWidth), int32_t(packedHeight), atlasX, atlasY))
    {
        // Tells the caller how wide the cells must become for this rectangle.
        neededSide = int32_t(std::max(packedWidth, packedHeight));
        return kAtlasFull;
    }
    if (pixels != nullptr)
        UploadGlyphPixels(pixels, int64_t(atlasX) + padding, int64_t(atlasY) + padding, storedWidth, storedHeight);

    const float atlasWidth = float(m_AtlasWidth);
    const float atlasHeight = float(m_AtlasHeight);
    CharacterInfo info;
    // The same index GetCharacterIndex gives for a dynamic font, whose convert case is neither 1
    // nor 2.
    info.index = static_cast<uint32_t>(int64_t(code) - m_AsciiStartOffset);
    const float paddedWidth = float(storedWidth) + 2.0f * float(padding);
    const float paddedHeight = float(storedHeight) + 2.0f * float(padding);
    // The uv starts at the far row and has a negative height, as bitmap rows are stored top first.
    // At y 64 with padded height 32 in an atlas 256 high, uv.y is 0.375 and the height -0.125.
    // Spacing is left out. Since these are fractions of the atlas size, a resize makes them
    // useless, and ResetTexture drops them all.
    info.uv = Rectf(float(atlasX) / atlasWidth, (float(atlasY) + paddedHeight) / atlasHeight, paddedWidth / atlasWidth,
                    -paddedHeight / atlasHeight);
    info.vert = vert;
    info.advance = glyph.advance;
    info.size = size == 0 ? m_Owner.GetFontSize() : size;
    info.style = style;
    info.scale = pixelScale;
    info.lastUsedFrame = CurrentFrame();
    info.flipped = flipped;
    m_CharacterRects.push_back(info);
    InsertIntoLookup(info);
    return kGlyphPacked;
}

// Changes only the numbers: 256x256 becomes 256x512, then 512x512. The texture and the packer
// follow in ResetTexture, which must be called before anything more is packed.
void FontImpl::GrowTexture(int32_t glyphSize, int32_t rectSide)
{
    if (m_AtlasWidth < m_AtlasHeight)
        m_AtlasWidth *= 2;
    else
        m_AtlasHeight *= 2;
    // Cells are at least four times the glyph size, rounded up: 40 gives 160 and so 256. They do
    // not shrink unless the atlas width forces it.
    const int32_t wanted = std::max(NextPowerOfTwo(4 * int64_t(glyphSize)), NextPowerOfTwo(rectSide));
    m_CellSize = std::min(m_AtlasWidth, std::max(m_CellSize, wanted));
}

// Leaves the atlas empty; glyphs return only as they are requested again. Fonts that are not
// dynamic keep their prepared texture and report success.
bool FontImpl::ResetTexture()
{
    if (!IsDynamic())
        return true;
    const int32_t limit = GetAtlasSizeLimit();
    if (m_AtlasWidth > limit || m_AtlasHeight > limit)
    {
        ErrorStringObject(FormatString("Failed to update dynamic font (%s) texture; all the needed characters do not "
                                       "fit onto a single texture (max size %i). Try using less text or a smaller "
                                       "font size.",
                                       m_Owner.GetName(), limit)
                              .c_str(),
                          m_Owner.GetInstanceID());
        // Brings the sides back within the limit before failing, so that a later call does not
        // start from a size already refused.
        m_AtlasWidth = m_AtlasHeight = limit;
        if (m_CellSize > limit)
            m_CellSize = limit;
        return false;
    }
    m_CharacterRects.clear();
    m_Lookup.clear();

    Texture2D* texture = m_Owner.GetTexture2D();
    if (texture == nullptr)
        return false;
    // The atlas lives on the device only; glyphs reach it as sub-rectangle uploads.
    texture->SetIsReadable(false);
    if (!texture->InitTexture(m_AtlasWidth, m_AtlasHeight, kTexFormatAlpha8, 0, 1, 1))
        return false;
    texture->Apply(false, false);

    const size_t bytes = size_t(m_AtlasWidth) * size_t(m_AtlasHeight);
    // Glyph uploads write only the bitmap itself, not the padding around it, though the uv covers
    // both. The padding is blank only because the whole atlas is zeroed here.
    if (IsGfxDevicePresent())
    {
        uint8_t onStack[kStackClearBytes];
        uint8_t* zeros = onStack;
        if (bytes > sizeof(onStack))
            zeros = static_cast<uint8_t*>(VIREL_MALLOC(kMemTempAlloc, bytes));
        if (zeros != nullptr)
        {
            std::memset(zeros, 0, bytes);
            GetGfxDevice().UploadTextureSubData2D(texture->GetTextureID(), zeros, int(bytes), 0, 0, 0, m_AtlasWidth,
                                                  m_AtlasHeight, kAtlasGraphicsFormat);
            if (zeros != onStack)
                VIREL_FREE(kMemTempAlloc, zeros);
        }
    }

    ResetPacker();
    m_CellIndex = 0;
    // Starts with cells of at least eight times the font size, so size 16 asks for 128. A wider
    // size set by GrowTexture or RequestCharacters is kept, up to the atlas width.
    const int32_t wanted = NextPowerOfTwo(8 * int64_t(m_Owner.GetFontSize()));
    m_CellSize = std::min(m_AtlasWidth, std::max(m_CellSize, wanted));
    return true;
}

// Collects the distinct glyphs of the text first, then packs the missing ones. If the atlas fills
// up, it is enlarged or given wider cells, cleared, and the whole list is packed again from the
// start.
bool FontImpl::RequestCharacters(const uint16_t* chars, int32_t count, int32_t size, int32_t style,
                                 const TextFormatChanges* changes, float pixelScale)
{
    if (!IsDynamic())
        return true;
    if (m_Owner.GetTexture2D() == nullptr && !ResetTexture())
        return false;

    // The glyphs the text needs, each once, in key order.
    dynamic_array<CharacterInfo> needed(kMemTempAlloc);
    int64_t largestSize = 0;
    int64_t sumOfSquares = 0;
    // The list stays sorted by key, and the two totals count each glyph once. They feed the
    // estimate of the new atlas size below.
    const auto addNeeded = [&](const CharacterInfo& key)
    {
        CharacterInfo* position = LowerBound(needed, key);
        if (position != needed.end() && KeyEqual(*position, key))
            return;
        needed.insert(position, key);
        largestSize = std::max<int64_t>(largestSize, key.size);
        sumOfSquares += int64_t(key.size) * key.size;
    };
    TextFormatStack formats(ColorRGBA32(255, 255, 255, 255), size, style);
    size_t nextChange = 0;
    const size_t changeCount = changes != nullptr ? changes->size() : 0;
    for (int32_t i = 0; i < count;)
    {
        // Applies every change due at this position before the character is read, one per turn.
        // Markup characters are stepped over: a change at 5 with length 3 continues at 8, at most
        // at count.
        if (nextChange < changeCount && (*changes)[nextChange].position <= i)
        {
            const TextFormatChange& change = (*changes)[nextChange++];
            formats.Apply(change);
            if (change.position == i && change.length > 0)
                i = int32_t(std::min<int64_t>(count, int64_t(change.position) + change.length));
            continue;
        }
        CharacterInfo key;
        key.index = static_cast<uint32_t>(GetCharacterIndex(chars[i]));
        // Size 0 and the cap are resolved as in MakeLookupKey; otherwise the glyph would be stored
        // under a key that later lookups do not ask for.
        key.size = formats.Top().size == 0 ? m_Owner.GetFontSize() : formats.Top().size;
        if (key.size > kMaxFontSize)
            key.size = kMaxFontSize;
        key.style = formats.Top().style;
        key.scale = pixelScale;
        addNeeded(key);
        ++i;
    }

    const int32_t frame = CurrentFrame();
    bool wasReset = false;
    bool grew = false;
    bool allPlaced = true;
    for (size_t k = 0; k < needed.size();)
    {
        const CharacterInfo key = needed[k];
        // Recovers the character from its index. With offset 32, code 10 has the wrapped index
        // 0xFFFFFFEA; adding 32 and masking gives 10 again.
        const uint32_t code = uint32_t(int64_t(key.index) + m_AsciiStartOffset) & 0xFFFFu;
        // Control characters below 32 are passed over without a record, so their advance reads as
        // 0.
        if (code < 32 || FindInLookup(key) != nullptr)
        {
            if (code >= 32)
                FindInLookup(key)->lastUsedFrame = frame;
            ++k;
            continue;
        }
        int32_t neededSide = 0;
        const PackResult packed = PackGlyph(code, key.size, key.style, key.scale, neededSide);
        if (packed != kAtlasFull)
        {
            // A refused glyph makes the result false but does not stop the others. It gets no
            // record, so the next request tries it again.
            allPlaced = allPlaced && packed == kGlyphPacked;
            ++k;
            continue;
        }
        // Full: make room for everything the frame uses, clear and start over. A rectangle wider
        // than the cells needs wider cells, which an atlas that can hold such a cell gets as it is.
        const int32_t glyphSize = ScaledGlyphSize(largestSize, pixelScale);
        // A rectangle of 150 pixels needs cells of 256; a 512x512 atlas with 128 cells gets them
        // without growing.
        const int32_t neededCell = NextPowerOfTwo(neededSide);
        if (neededCell > m_CellSize && neededCell <= std::min(m_AtlasWidth, m_AtlasHeight))
            m_CellSize = neededCell;
        else if (grew)
            GrowTexture(glyphSize, neededSide);
        else
        {
            // Text already prepared in this frame still needs its glyphs, and the clear would lose
            // them, so they join the list to be packed again.
            for (const CharacterInfo& used : m_Lookup)
                if (used.lastUsedFrame == frame)
                    addNeeded(used);
            // Measures how much squared glyph size the full atlas held per pixel and scales the
            // new area by it, with 10% to spare. If 256x256 held 25600, the density is about 0.39;
            // a need of 51200 then asks for 144179 pixels, so the atlas grows to 256x512 and on to
            // 512x512. With nothing packed yet, 2.0 is assumed.
            int64_t covered = 0;
            for (const CharacterInfo& glyph : m_Lookup)
                covered += int64_t(glyph.size) * glyph.size;
            const double density =
                covered != 0 ? double(covered) / (double(m_AtlasWidth) * double(m_AtlasHeight)) : 2.0;
            const double required = std::floor(double(sumOfSquares) / density * 1.1 + 0.5);
            // Grows at least once, even if the estimate says the area suffices, because the atlas
            // has just proved full. The loop may leave a side above the maximum; ResetTexture then
            // logs the failure and ends the request.
            do
                GrowTexture(glyphSize, neededSide);
            while (double(m_AtlasWidth) * double(m_AtlasHeight) < required &&
                   std::max(m_AtlasWidth, m_AtlasHeight) <= kMaxAtlasSize);
            grew = true;
        }
        wasReset = true;
        if (!ResetTexture())
            return false;
        // The clear removed every glyph, including those placed before, so the list starts over
        // and refused glyphs are met and counted again.
        allPlaced = true;
        k = 0;
    }

    if (wasReset)
    {
        // The counter is raised around the refresh so that a request made from within it, if it
        // resets an atlas too, does not notify; only the outermost one does, once the refresh is
        // over.
        ++s_RebuildNesting;
        RefreshAllTextMeshes();
        --s_RebuildNesting;
        if (s_RebuildNesting == 0)
            InvokeTextureRebuilt();
    }
    return allPlaced;
}

int32_t FontImpl::GetCharactersThatFit(const uint16_t* text, int32_t length, int32_t size, int32_t style, float width)
{
    RequestCharacters(text, length, 0, 0, nullptr, 1.0f);
    float sum = 0.0f;
    for (int32_t i = 0; i < length; ++i)
    {
        int32_t errorBits = 0;
        const float advance = GetCharacterAdvance(text[i], size, style, errorBits, 1.0f);
        if (advance == 0.0f)
            return -1;
        sum += advance;
        // Returns the number of characters before the one that overflows: with advances of 10 and
        // a width of 25, the sum passes at i = 2, so 2 fit. An exact fit counts as fitting.
        // Characters after this point are not examined, so they cannot cause -1.
        if (sum > width)
            return i;
    }
    return length;
}

// Does nothing when the script class or its method is not available.
void FontImpl::InvokeTextureRebuilt()
{
    const TextRenderingModuleClassCache* classes = GetTextRenderingModuleClassCache();
    if (classes == nullptr || classes->m_FontInvokeTextureRebuiltInternal == nullptr)
        return;
    ManagedCall call(classes->m_FontInvokeTextureRebuiltInternal);
    call.AddObject(ManagedRuntime::GetOrCreateManagedObject(&m_Owner));
    call.Invoke();
}

// Failures of single fonts do not stop the loop. The text meshes are refreshed once, after every
// atlas is cleared, and no rebuilt notification is sent from here.
void ResetAllFontTextures()
{
    dynamic_array<Object*> fonts(kMemTempAlloc);
    Object::CollectObjectsOfType(Font::GetTypeStatic(), fonts, false);
    for (Object* font : fonts)
        static_cast<Font*>(font)->GetImpl().ResetTexture();
    RefreshAllTextMeshes();
}
} // namespace TextRendering
