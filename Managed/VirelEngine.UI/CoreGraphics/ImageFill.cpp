// The image's filled mesh: a bar growing from one side, or a sweep around a corner, an edge's
// midpoint or the centre, each drawn part one quad whose corners the cut moves along its edges.
#include "Managed/VirelEngine.UI/CoreGraphics/Image.h"

#include "Managed/VirelEngine.UI/CoreGraphics/VertexHelper.h"
#include "Managed/VirelEngine/Mathf.h"
#include "Managed/VirelEngine/SpritesAndTextures.h"

#include <cmath>

namespace VirelEngineUI
{
namespace
{
using VirelEngine::Object;
using VirelEngine::Vector3;
using VirelEngine::Vector4;

constexpr float kNothingDrawn = 0.001f;
constexpr float kQuarterTurn = 1.5707964f;

// The filled mesh's corners (lower-left, upper-left, upper-right, lower-right), shared by every
// image (main thread).
Vector3 s_FillPositions[4];
Vector3 s_FillUVs[4];

using VirelEngine::Mathf;
// The part of the rectangle (x0, y0)-(x1, y1) between the fractions, in both arrays.
void SetPart(Vector3* xy, float x0, float y0, float x1, float y1, float fx0, float fx1, float fy0, float fy1)
{
    xy[0].x = xy[1].x = Mathf::Lerp(x0, x1, fx0);
    xy[2].x = xy[3].x = Mathf::Lerp(x0, x1, fx1);
    xy[0].y = xy[3].y = Mathf::Lerp(y0, y1, fy0);
    xy[1].y = xy[2].y = Mathf::Lerp(y0, y1, fy1);
}

// Cuts the quad along a ray from the pivot i0 by sliding neighbouring corners along the edges.
// Dividing c and s by the larger of them puts the ray's end on a far edge: at 22.5 degrees they
// become 1 and 0.414, so on a 100 by 100 quad with corner 0 and no invert, corners 1 and 2 both
// land on (100, 41.4) and a triangle on the bottom edge is left.
void CutCorner(Vector3* xy, float c, float s, bool invert, int32_t corner)
{
    const int32_t i0 = corner, i1 = (corner + 1) % 4, i2 = (corner + 2) % 4, i3 = (corner + 3) % 4;
    if ((corner & 1) == 1)
    {
        if (s > c)
        {
            c /= s;
            s = 1.0f;
            if (invert)
            {
                xy[i1].x = Mathf::Lerp(xy[i0].x, xy[i2].x, c);
                xy[i2].x = xy[i1].x;
            }
        }
        else if (c > s)
        {
            s /= c;
            c = 1.0f;
            if (!invert)
            {
                xy[i2].y = Mathf::Lerp(xy[i0].y, xy[i2].y, s);
                xy[i3].y = xy[i2].y;
            }
        }
        else
            c = s = 1.0f;
        if (!invert)
            xy[i3].x = Mathf::Lerp(xy[i0].x, xy[i2].x, c);
        else
            xy[i1].y = Mathf::Lerp(xy[i0].y, xy[i2].y, s);
    }
    else
    {
        // For even pivots i1 lies along y and i3 along x, the reverse of the odd case, so the
        // corners that move swap roles.
        if (c > s)
        {
            s /= c;
            c = 1.0f;
            if (!invert)
            {
                xy[i1].y = Mathf::Lerp(xy[i0].y, xy[i2].y, s);
                xy[i2].y = xy[i1].y;
            }
        }
        else if (s > c)
        {
            c /= s;
            s = 1.0f;
            if (invert)
            {
                xy[i2].x = Mathf::Lerp(xy[i0].x, xy[i2].x, c);
                xy[i3].x = xy[i2].x;
            }
        }
        else
            c = s = 1.0f;
        if (invert)
            xy[i3].y = Mathf::Lerp(xy[i0].y, xy[i2].y, s);
        else
            xy[i1].x = Mathf::Lerp(xy[i0].x, xy[i2].x, c);
    }
}
} // namespace

// Returns false when nothing of the part is to be drawn. The arrays are cut in place, so they must
// hold a whole part again before the next cut.
bool Image::CutRadial(Vector3* positions, Vector3* uvs, float fraction, bool invert, int32_t corner)
{
    if (fraction < kNothingDrawn)
        return false;
    corner = WrapCorner(corner);
    // Odd corners have x and y swapped between their neighbours, so the direction is flipped to
    // keep one meaning of clockwise for all four corners.
    if ((corner & 1) == 1)
        invert = !invert;
    // An uninverted cut near 1 leaves the part whole. An inverted one needs no such exit: its
    // angle falls to 0, where no corner moves.
    if (!invert && fraction > 0.999f)
        return true;
    float a = Mathf::Saturate(fraction);
    if (invert)
        a = 1.0f - a;
    a *= kQuarterTurn;
    const float c = std::cos(a), s = std::sin(a);
    // c and s are passed by value, so the rescaling done for the positions does not reach the UVs
    // and both get the same cut.
    CutCorner(positions, c, s, invert, corner);
    CutCorner(uvs, c, s, invert, corner);
    return true;
}

void Image::BuildFilledMesh(Image* self, VertexHelper* helper, bool keepAspect)
{
    // Cleared before the empty test, so a fraction of 0 leaves no quads from an earlier build.
    VertexHelper::Clear(helper);
    const float fraction = self->m_FillFraction;
    if (fraction < kNothingDrawn)
        return;
    const Vector4 v = ComputeDrawRect(self, keepAspect);
    VirelEngine::Sprite* sprite = EffectiveSprite(self);
    const Vector4 uv = Object::IsTrue(sprite) ? VirelEngine::Sprites::DataUtility::GetOuterUV(sprite) : Vector4();
    float x0 = v.x, y0 = v.y, x1 = v.z, y1 = v.w;
    float tx0 = uv.x, ty0 = uv.y, tx1 = uv.z, ty1 = uv.w;
    const int32_t mode = self->m_FillMode;
    // A stored start beyond the four corners or edges counts round them.
    const int32_t start = WrapCorner(self->m_FillStart);
    if (mode == kFillHorizontal)
    {
        const float f = (tx1 - tx0) * fraction;
        // Start 1 holds the right edge and moves the left: from 0 to 200 at a fraction of 0.25 the
        // bar covers 150 to 200. The UVs are cut by the same share, so the image is uncovered
        // rather than squeezed.
        if (start == 1)
        {
            x0 = x1 - (x1 - x0) * fraction;
            tx0 = tx1 - f;
        }
        else
        {
            x1 = x0 + (x1 - x0) * fraction;
            tx1 = tx0 + f;
        }
    }
    else if (mode == kFillVertical)
    {
        const float f = (ty1 - ty0) * fraction;
        if (start == 1)
        {
            y0 = y1 - (y1 - y0) * fraction;
            ty0 = ty1 - f;
        }
        else
        {
            y1 = y0 + (y1 - y0) * fraction;
            ty1 = ty0 + f;
        }
    }
    Vector3* q = s_FillPositions;
    Vector3* u = s_FillUVs;
    SetPart(q, x0, y0, x1, y1, 0.0f, 1.0f, 0.0f, 1.0f);
    SetPart(u, tx0, ty0, tx1, ty1, 0.0f, 1.0f, 0.0f, 1.0f);
    for (int i = 0; i < 4; ++i)
        q[i].z = u[i].z = 0.0f;
    const VirelEngine::Color32 color = ImageVertexColor(self);
    if (fraction >= 1.0f || mode == kFillHorizontal || mode == kFillVertical)
    {
        AddImageQuad(helper, q, color, u);
        return;
    }
    const bool clockwise = self->m_Clockwise;
    if (mode == kFillRadial90)
    {
        if (CutRadial(q, u, fraction, clockwise, start))
            AddImageQuad(helper, q, color, u);
    }
    else if (mode == kFillRadial180)
        for (int32_t side = 0; side < 2; ++side)
        {
            // Side 0 is the half that fills first when turning clockwise. With start 0 it is the
            // left half, pivoting on its corner 3, the middle of the bottom edge; with start 2 it
            // is the right half, pivoting on its corner 1, the middle of the top.
            const int32_t even = start > 1 ? 1 : 0;
            float fx0, fx1, fy0, fy1;
            if (start == 0 || start == 2)
            {
                fy0 = 0.0f;
                fy1 = 1.0f;
                fx0 = side == even ? 0.0f : 0.5f;
                fx1 = side == even ? 0.5f : 1.0f;
            }
            else
            {
                fx0 = 0.0f;
                fx1 = 1.0f;
                fy0 = side == even ? 0.5f : 0.0f;
                fy1 = side == even ? 1.0f : 0.5f;
            }
            SetPart(q, x0, y0, x1, y1, fx0, fx1, fy0, fy1);
            SetPart(u, tx0, ty0, tx1, ty1, fx0, fx1, fy0, fy1);
            // At a fraction of 0.75 clockwise, side 0 gets 1.5, held to 1, and side 1 gets 0.5.
            const float value = clockwise ? fraction * 2.0f - float(side) : fraction * 2.0f - float(1 - side);
            if (CutRadial(q, u, Mathf::Saturate(value), clockwise, (side + start + 3) % 4))
                AddImageQuad(helper, q, color, u);
        }
    else if (mode == kFillRadial360)
        for (int32_t corner = 0; corner < 4; ++corner)
        {
            // Quarter n lies at corner n of the rectangle and pivots on its own opposite corner,
            // (n + 2) % 4, which is the centre.
            const float fx0 = corner < 2 ? 0.0f : 0.5f, fx1 = corner < 2 ? 0.5f : 1.0f;
            const float fy0 = corner == 0 || corner == 3 ? 0.0f : 0.5f;
            const float fy1 = corner == 0 || corner == 3 ? 0.5f : 1.0f;
            SetPart(q, x0, y0, x1, y1, fx0, fx1, fy0, fy1);
            SetPart(u, tx0, ty0, tx1, ty1, fx0, fx1, fy0, fy1);
            // k is the quarter's turn in the clockwise order, and 3 - k its turn the other way. At
            // 0.6 clockwise the values are 1, 1, 0.4 and 0 for k from 0 to 3, so three quads are
            // drawn.
            const int32_t k = (corner + start) % 4;
            const float value = clockwise ? fraction * 4.0f - float(k) : fraction * 4.0f - float(3 - k);
            if (CutRadial(q, u, Mathf::Saturate(value), clockwise, (corner + 2) % 4))
                AddImageQuad(helper, q, color, u);
        }
}
} // namespace VirelEngineUI
