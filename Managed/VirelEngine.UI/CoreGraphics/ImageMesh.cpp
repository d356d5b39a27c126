// The image's simple, sliced and tiled meshes, and the drawing rectangle and border fitting the
// filled mesh and the alpha test share.
#include "Managed/VirelEngine.UI/CoreGraphics/Image.h"

#include "Managed/VirelEngine.UI/CoreGraphics/VertexHelper.h"
#include "Managed/VirelEngine.UI/EventSystem/ManagedCalls.h"
#include "Managed/VirelEngine/Mathf.h"
#include "Managed/VirelEngine/RectTransform.h"
#include "Managed/VirelEngine/ScriptLogging.h"
#include "Managed/VirelEngine/SpritesAndTextures.h"

#include <cmath>
#include <cstdint>
#include <string>

namespace VirelEngineUI
{
namespace
{
using VirelEngine::Color32;
using VirelEngine::Object;
using VirelEngine::Rect;
using VirelEngine::Sprite;
using VirelEngine::Vector2;
using VirelEngine::Vector3;
using VirelEngine::Vector4;

constexpr int32_t kWrapRepeat = 0;
// The tile counts are scaled to about 65000 vertices (16250 quads; 16246 less the four corners
// when the strips are drawn alone), then held below the vertex helper's limit, which refuses a
// mesh of 65000 vertices.
constexpr double kQuadLimit = 16250.0;
constexpr double kStripQuadLimit = 16246.0;
// The integer division drops a last incomplete quad: with a limit of 65000 vertices, 64999 / 4
// gives 16249 quads.
constexpr double kMostQuads = double((VertexHelper::kVertexLimit - 1) / 4);
// The most tiles counted along one axis before the limit is applied; far beyond what the limit
// lets through, and small enough that counting them in whole numbers cannot overflow.
constexpr double kMostTiles = 1.0e12;

// The sliced mesh's corner positions and UVs, shared by every image (main thread).
Vector2 s_SlicedPositions[4];
Vector2 s_SlicedUVs[4];

Vector4 SpriteVector(Sprite* sprite, Vector4 (*get)(Sprite*))
{
    return Object::IsTrue(sprite) ? get(sprite) : Vector4();
}

// The sprite's padding; a side that is no number of pixels (infinite or NaN, as data may come)
// trims nothing, so a finite rect keeps finite corners.
Vector4 SpritePadding(Sprite* sprite)
{
    const Vector4 pad = SpriteVector(sprite, &VirelEngine::Sprites::DataUtility::GetPadding);
    const auto side = [](float v) { return std::isfinite(v) ? v : 0.0f; };
    return Vector4(side(pad.x), side(pad.y), side(pad.z), side(pad.w));
}

Vector4 Divided(Vector4 v, float d)
{
    return Vector4(v.x / d, v.y / d, v.z / d, v.w / d);
}

// Whole tiles of the size covering the extent, the last one partial; none for an empty extent.
int64_t TilesCovering(float extent, float tile)
{
    // Written as negated tests so that NaN, which fails a comparison, also gives no tiles.
    if (!(extent > 0.0f) || !(tile > 0.0f))
        return 0;
    // An extent of 250 with tiles of 100 gives 3, the last one half used. An infinite quotient is
    // held at kMostTiles before the conversion.
    const double count = std::ceil(double(extent) / double(tile));
    return count < kMostTiles ? int64_t(count) : int64_t(kMostTiles);
}

// Drops the fraction of a count and holds it between 1 and kMostTiles. NaN fails the first test
// and gives 1, so the counts can be divided by afterwards.
int64_t AtLeastOne(double count)
{
    return count >= 1.0 ? int64_t(count < kMostTiles ? count : kMostTiles) : 1;
}

void LogTooManyTiles(Image* self)
{
    OzmirtString* name = Object::GetName(VirelEngine::Component::GetGameObject(self));
    std::string text = "The tiled image on '";
    if (char* utf8 = ozmirt_string_to_utf8(name))
    {
        text += utf8;
        ozmirt_free(utf8);
    }
    text += "' would need more than 65000 vertices; it draws fewer, larger tiles.";
    VirelEngine::ScriptLog::Error(&ozmirt_string_new(text.c_str())->header, self);
}
} // namespace

// Asks the managed get_TintColor for the colour and falls back on m_Color when the call gives no
// object. The looked-up method is kept between calls, and looked up again once
// CanvasVisual::s_Class is a different class.
Color32 ImageVertexColor(Image* self)
{
    static OzmirtMethod* s_TintColor = nullptr;
    if (s_TintColor == nullptr || ozmirt_method_get_class(s_TintColor) != CanvasVisual::s_Class)
        s_TintColor = managed::OwnMethod(CanvasVisual::s_Class, "get_TintColor", 0);
    OzmirtObject* boxed = managed::CallReference(s_TintColor, self);
    return Color32(boxed != nullptr ? *static_cast<const VirelEngine::Color*>(ozmirt_object_unbox(boxed))
                                    : self->m_Color);
}

// Corners go in as lower-left, upper-left, upper-right, lower-right. s is the count before adding,
// so the indices stay right behind quads already in the helper.
void AddImageQuad(VertexHelper* helper, Vector2 posMin, Vector2 posMax, Color32 color, Vector2 uvMin, Vector2 uvMax)
{
    const int32_t s = VertexHelper::GetVertexCount(helper);
    VertexHelper::AddVertexBasic(helper, Vector3(posMin.x, posMin.y, 0.0f), color, Vector2(uvMin.x, uvMin.y));
    VertexHelper::AddVertexBasic(helper, Vector3(posMin.x, posMax.y, 0.0f), color, Vector2(uvMin.x, uvMax.y));
    VertexHelper::AddVertexBasic(helper, Vector3(posMax.x, posMax.y, 0.0f), color, Vector2(uvMax.x, uvMax.y));
    VertexHelper::AddVertexBasic(helper, Vector3(posMax.x, posMin.y, 0.0f), color, Vector2(uvMax.x, uvMin.y));
    VertexHelper::AddTriangle(helper, s, s + 1, s + 2);
    VertexHelper::AddTriangle(helper, s + 2, s + 3, s);
}

// Takes four free corners in the same order. Where a radial cut has put two neighbouring corners
// on one point, one triangle has no area and the other draws the part.
void AddImageQuad(VertexHelper* helper, const Vector3* positions, Color32 color, const Vector3* uvs)
{
    const int32_t s = VertexHelper::GetVertexCount(helper);
    for (int i = 0; i < 4; ++i)
        VertexHelper::AddVertexBasic(helper, positions[i], color, Vector2(uvs[i].x, uvs[i].y));
    VertexHelper::AddTriangle(helper, s, s + 1, s + 2);
    VertexHelper::AddTriangle(helper, s + 2, s + 3, s);
}

// Returns left, bottom, right and top in x, y, z and w. The padding becomes fractions of the
// sprite's size, applied last: a sprite 100 wide with padding 10 and 20, drawn on a width of 200,
// covers 20 to 160.
Vector4 Image::ComputeDrawRect(Image* self, bool keepAspect)
{
    Sprite* sprite = EffectiveSprite(self);
    const Vector4 pad = SpritePadding(sprite);
    const Rect spriteRect = Object::IsTrue(sprite) ? Sprite::GetRect(sprite) : Rect(0.0f, 0.0f, 0.0f, 0.0f);
    const Vector2 size(spriteRect.m_Width, spriteRect.m_Height);
    Rect r = GetPixelSnappedRect(self);
    const float w = VirelEngine::Mathf::Round(size.x), h = VirelEngine::Mathf::Round(size.y);
    // A sprite of no (whole) pixels has nothing to trim: its padding fractions are the full rect.
    const float fx0 = w != 0.0f ? pad.x / w : 0.0f, fx1 = w != 0.0f ? (w - pad.z) / w : 1.0f;
    const float fy0 = h != 0.0f ? pad.y / h : 0.0f, fy1 = h != 0.0f ? (h - pad.w) / h : 1.0f;
    // A sprite flat along one axis has no aspect to keep.
    if (keepAspect && size.x > 0.0f && size.y > 0.0f)
    {
        // The axis that is too long is shortened and the freed space shared out by the pivot. A
        // 100 by 50 sprite in a 200 by 200 rect has a = 2 and b = 1, so the height becomes 100
        // and, at a pivot of 0.5, the bottom moves up by 50.
        const Vector2 pivot = VirelEngine::RectTransformMembers::GetPivot(GetCachedRectTransform(self));
        const float a = size.x / size.y, b = r.m_Width / r.m_Height;
        if (a > b)
        {
            const float oldHeight = r.m_Height;
            r.m_Height = r.m_Width * (1.0f / a);
            r.m_YMin += (oldHeight - r.m_Height) * pivot.y;
        }
        else
        {
            const float oldWidth = r.m_Width;
            r.m_Width = r.m_Height * a;
            r.m_XMin += (oldWidth - r.m_Width) * pivot.x;
        }
    }
    return Vector4(r.m_XMin + r.m_Width * fx0, r.m_YMin + r.m_Height * fy0, r.m_XMin + r.m_Width * fx1,
                   r.m_YMin + r.m_Height * fy1);
}

// Handles the horizontal pair, b[0] and b[2], then the vertical pair, b[1] and b[3]. Borders are
// first scaled by how much rect differs from the transform's own rect, then shrunk together if
// they do not fit.
Vector4 Image::FitBordersToRect(Image* self, Vector4 border, Rect rect)
{
    const Rect own = VirelEngine::RectTransformMembers::GetRect(GetCachedRectTransform(self));
    float b[4] = {border.x, border.y, border.z, border.w};
    const float ownSize[2] = {own.m_Width, own.m_Height};
    const float size[2] = {rect.m_Width, rect.m_Height};
    for (int i = 0; i < 2; ++i)
    {
        if (ownSize[i] != 0.0f)
        {
            const float k = size[i] / ownSize[i];
            b[i] *= k;
            b[i + 2] *= k;
        }
        const float sum = b[i] + b[i + 2];
        // Borders of 30 and 50 on a size of 40 are halved to 15 and 25: they meet, keep their
        // proportion and leave no centre.
        if (sum != 0.0f && size[i] < sum)
        {
            const float k = size[i] / sum;
            b[i] *= k;
            b[i + 2] *= k;
        }
    }
    return Vector4(b[0], b[1], b[2], b[3]);
}

void Image::BuildSimpleMesh(Image* self, VertexHelper* helper, bool keepAspect)
{
    const Vector4 d = ComputeDrawRect(self, keepAspect);
    const Vector4 uv = SpriteVector(EffectiveSprite(self), &VirelEngine::Sprites::DataUtility::GetOuterUV);
    const Color32 color = ImageVertexColor(self);
    VertexHelper::Clear(helper);
    VertexHelper::AddVertexBasic(helper, Vector3(d.x, d.y, 0.0f), color, Vector2(uv.x, uv.y));
    VertexHelper::AddVertexBasic(helper, Vector3(d.x, d.w, 0.0f), color, Vector2(uv.x, uv.w));
    VertexHelper::AddVertexBasic(helper, Vector3(d.z, d.w, 0.0f), color, Vector2(uv.z, uv.w));
    VertexHelper::AddVertexBasic(helper, Vector3(d.z, d.y, 0.0f), color, Vector2(uv.z, uv.y));
    VertexHelper::AddTriangle(helper, 0, 1, 2);
    VertexHelper::AddTriangle(helper, 2, 3, 0);
}

// Cuts each axis at four points, the padding edges outside and the borders inside, and draws the
// cells between them. With no border the simple mesh does the job.
void Image::BuildSlicedMesh(Image* self, VertexHelper* helper)
{
    if (!HasSpriteBorder(self))
    {
        BuildSimpleMesh(self, helper, false);
        return;
    }
    Sprite* sprite = EffectiveSprite(self);
    const Vector4 outer = VirelEngine::Sprites::DataUtility::GetOuterUV(sprite);
    const Vector4 inner = VirelEngine::Sprites::DataUtility::GetInnerUV(sprite);
    const float density = GetPixelsPerUnit(self);
    const Vector4 pad = Divided(SpritePadding(sprite), density);
    const Rect r = GetPixelSnappedRect(self);
    const Vector4 a = FitBordersToRect(self, Divided(Sprite::GetBorder(sprite), density), r);

    Vector2* p = s_SlicedPositions;
    Vector2* t = s_SlicedUVs;
    // x and y of each entry are used apart: p[1].x is a vertical cut, p[1].y a horizontal one. On
    // a width of 200 with borders 20 and 30 and no padding the x cuts are 0, 20, 170 and 200.
    p[0] = Vector2(pad.x, pad.y);
    p[3] = Vector2(r.m_Width - pad.z, r.m_Height - pad.w);
    p[1] = Vector2(a.x, a.y);
    p[2] = Vector2(r.m_Width - a.z, r.m_Height - a.w);
    for (int i = 0; i < 4; ++i)
        p[i] = Vector2(p[i].x + r.m_XMin, p[i].y + r.m_YMin);
    t[0] = Vector2(outer.x, outer.y);
    t[1] = Vector2(inner.x, inner.y);
    t[2] = Vector2(inner.z, inner.w);
    t[3] = Vector2(outer.z, outer.w);

    VertexHelper::Clear(helper);
    for (int x = 0; x < 3; ++x)
        for (int y = 0; y < 3; ++y)
        {
            if (!self->m_DrawCenter && x == 1 && y == 1)
                continue;
            AddImageQuad(helper, Vector2(p[x].x, p[y].y), Vector2(p[x + 1].x, p[y + 1].y), ImageVertexColor(self),
                         Vector2(t[x].x, t[y].y), Vector2(t[x + 1].x, t[y + 1].y));
        }
}

// Repeats the sprite's inner region between the borders, as one quad where the texture can repeat
// itself, else as one quad per tile with the borders tiled along the sides.
void Image::BuildTiledMesh(Image* self, VertexHelper* helper)
{
    Sprite* sprite = EffectiveSprite(self);
    const bool hasSprite = Object::IsTrue(sprite);
    Vector4 outer, inner, border;
    Vector2 size(100.0f, 100.0f);
    if (hasSprite)
    {
        outer = VirelEngine::Sprites::DataUtility::GetOuterUV(sprite);
        inner = VirelEngine::Sprites::DataUtility::GetInnerUV(sprite);
        border = Sprite::GetBorder(sprite);
        const Rect spriteRect = Sprite::GetRect(sprite);
        size = Vector2(spriteRect.m_Width, spriteRect.m_Height);
    }
    const Rect r = GetPixelSnappedRect(self);
    const float density = GetPixelsPerUnit(self);
    float tw = (size.x - border.x - border.z) / density;
    float th = (size.y - border.y - border.w) / density;
    const Vector4 a = FitBordersToRect(self, Divided(border, density), r);
    const Vector2 uvMin(inner.x, inner.y), uvMax(inner.z, inner.w);
    const float xMin = a.x, xMax = r.m_Width - a.z, yMin = a.y, yMax = r.m_Height - a.w;

    VertexHelper::Clear(helper);
    // Borders that take up the whole sprite leave a tile of no size, so one tile across the region
    // stands in.
    if (tw <= 0.0f)
        tw = xMax - xMin;
    if (th <= 0.0f)
        th = yMax - yMin;

    const bool hasBorder = HasSpriteBorder(self);
    // UVs past the texture's edge repeat only with repeat wrapping. A packed sprite shares its
    // texture, and a border has to stay out of the repetition, so both are tiled quad by quad.
    bool textureTiling = !hasSprite;
    if (hasSprite && !hasBorder && !Sprite::GetPacked(sprite))
    {
        VirelEngine::Texture2D* texture = Sprite::GetTexture(sprite);
        textureTiling = Object::IsTrue(texture) && VirelEngine::Texture::GetWrapMode(texture) == kWrapRepeat;
    }
    if (textureTiling)
    {
        if (self->m_DrawCenter)
        {
            // A region 250 wide with tiles of 100 has a scale of 2.5, so a UV end of 1 becomes 2.5
            // and the texture shows two and a half times.
            const Vector2 scale(tw != 0.0f ? (xMax - xMin) / tw : 0.0f, th != 0.0f ? (yMax - yMin) / th : 0.0f);
            AddImageQuad(helper, Vector2(xMin + r.m_XMin, yMin + r.m_YMin), Vector2(xMax + r.m_XMin, yMax + r.m_YMin),
                         ImageVertexColor(self), Vector2(uvMin.x * scale.x, uvMin.y * scale.y),
                         Vector2(uvMax.x * scale.x, uvMax.y * scale.y));
        }
        return;
    }

    int64_t nw = 0, nh = 0;
    if (self->m_DrawCenter || hasBorder)
    {
        nw = TilesCovering(xMax - xMin, tw);
        nh = TilesCovering(yMax - yMin, th);
    }
    // Too many tiles: fewer, larger ones in the tiles' proportions, at least one each way, the
    // quads kept within what the vertex helper takes.
    const double extra = hasBorder ? 2.0 : 0.0;
    const double w = double(nw), h = double(nh);
    if (self->m_DrawCenter && (w + extra) * (h + extra) * 4.0 > 65000.0)
    {
        LogTooManyTiles(self);
        // The counts plus extra keep the ratio q and multiply to about kQuadLimit. 400 by 100
        // tiles without a border have q = 4, giving 254 by 63, or 16002 quads.
        const double q = (w + extra) / (h + extra);
        nw = AtLeastOne(std::floor(std::sqrt(kQuadLimit * q) - extra));
        nh = AtLeastOne(std::floor(std::sqrt(kQuadLimit / q) - extra));
        // Where one count had to be raised to 1, the other takes what is left.
        while ((double(nw) + extra) * (double(nh) + extra) > kMostQuads && (nw > 1 || nh > 1))
        {
            // From 1 by 100000 tiles without a border the roots give 1 by 40311, and this cuts the
            // larger to 16249 at a limit of 65000 vertices. On a tie the two choices still pick
            // different counts.
            int64_t& larger = nw >= nh ? nw : nh;
            const int64_t other = nw >= nh ? nh : nw;
            larger = AtLeastOne(std::floor(kMostQuads / (double(other) + extra) - extra));
        }
        tw = (xMax - xMin) / float(nw);
        th = (yMax - yMin) / float(nh);
    }
    else if (!self->m_DrawCenter && hasBorder && (h + w + 2.0) * 2.0 * 4.0 > 65000.0)
    {
        // Without the centre there is a row of nw tiles above and below, a column of nh at each
        // side and four corners, so the quads number 2 * (nw + nh) + 4.
        LogTooManyTiles(self);
        const double total = kStripQuadLimit / 2.0;
        // Shares total, 8123, in the ratio of w to h: 30000 by 10000 gives 6092 and 2030. With h
        // at 0 the ratio is set to total, so nearly all go to nw and nh is raised to 1.
        const double q = h > 0.0 ? w / h : total;
        nw = AtLeastOne(std::floor(total * q / (1.0 + q)));
        nh = AtLeastOne(std::floor(total / (1.0 + q)));
        // Raising a count to 1 can push the sum past what fits, so the larger gives up the
        // difference: with a limit of 65000 vertices, 8122 and 1 become 8121 and 1.
        const double most = std::floor((kMostQuads - 4.0) / 2.0);
        if (double(nw) + double(nh) > most)
        {
            int64_t& larger = nw >= nh ? nw : nh;
            larger = AtLeastOne(most - double(nw >= nh ? nh : nw));
        }
        tw = (xMax - xMin) / float(nw);
        th = (yMax - yMin) / float(nh);
    }

    const Color32 color = ImageVertexColor(self);
    const Vector2 origin(r.m_XMin, r.m_YMin);
    auto quad = [&](float x1, float y1, float x2, float y2, Vector2 uv0, Vector2 uv1)
    {
        AddImageQuad(helper, Vector2(x1 + origin.x, y1 + origin.y), Vector2(x2 + origin.x, y2 + origin.y), color, uv0,
                     uv1);
    };
    // The span of row j (column i), the last one cut at the region's end with its UVs.
    auto span = [](int64_t index, float start, float end, float tile, float uvLow, float uvHigh, float& low,
                   float& high, float& uvEnd)
    {
        // Both ends are computed from the index, so one tile's high equals the next tile's low,
        // and rounding errors do not add up along the row.
        low = start + float(index) * tile;
        high = start + float(index + 1) * tile;
        uvEnd = uvHigh;
        if (high > end)
        {
            // Needs high before it is cut back to end. A tile from 200 to 300 in a region ending
            // at 250 keeps half its UV range.
            uvEnd = uvLow + (uvHigh - uvLow) * (end - low) / (high - low);
            high = end;
        }
    };

    if (self->m_DrawCenter)
        for (int64_t j = 0; j < nh; ++j)
        {
            float y1, y2, clippedY;
            span(j, yMin, yMax, th, uvMin.y, uvMax.y, y1, y2, clippedY);
            for (int64_t i = 0; i < nw; ++i)
            {
                float x1, x2, clippedX;
                span(i, xMin, xMax, tw, uvMin.x, uvMax.x, x1, x2, clippedX);
                quad(x1, y1, x2, y2, uvMin, Vector2(clippedX, clippedY));
            }
        }
    if (!hasBorder)
        return;
    for (int64_t j = 0; j < nh; ++j)
    {
        float y1, y2, clippedY;
        span(j, yMin, yMax, th, uvMin.y, uvMax.y, y1, y2, clippedY);
        // The side columns span the strip between the outer and inner UVs across and repeat the
        // inner range upwards, cut on the last tile like the centre.
        quad(0.0f, y1, xMin, y2, Vector2(outer.x, uvMin.y), Vector2(uvMin.x, clippedY));
        quad(xMax, y1, r.m_Width, y2, Vector2(uvMax.x, uvMin.y), Vector2(outer.z, clippedY));
    }
    for (int64_t i = 0; i < nw; ++i)
    {
        float x1, x2, clippedX;
        span(i, xMin, xMax, tw, uvMin.x, uvMax.x, x1, x2, clippedX);
        quad(x1, 0.0f, x2, yMin, Vector2(uvMin.x, outer.y), Vector2(clippedX, uvMin.y));
        quad(x1, yMax, x2, r.m_Height, Vector2(uvMin.x, uvMax.y), Vector2(clippedX, outer.w));
    }
    // Corners are drawn once at their border size, and also when nw or nh is 0.
    quad(0.0f, 0.0f, xMin, yMin, Vector2(outer.x, outer.y), Vector2(uvMin.x, uvMin.y));
    quad(xMax, 0.0f, r.m_Width, yMin, Vector2(uvMax.x, outer.y), Vector2(outer.z, uvMin.y));
    quad(0.0f, yMax, xMin, r.m_Height, Vector2(outer.x, uvMax.y), Vector2(uvMin.x, outer.w));
    quad(xMax, yMax, r.m_Width, r.m_Height, Vector2(uvMax.x, uvMax.y), Vector2(outer.z, outer.w));
}
} // namespace VirelEngineUI
