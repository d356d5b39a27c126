/*
 * Turns a line's points into pairs of vertices, one on each side, with extra pairs for rounded
 * corners and caps. BuildLineGeometry has PrepareLinePoints move the points into the space where
 * the line is widened and find lengths, side directions and miters there; it then walks the points
 * in order and writes each vertex through the output matrix. The working arrays live in one
 * temporary block, freed before it returns. The caller's buffer must have room for
 * GetLineVertexCount vertices, so that count has to change together with the cap, corner and plain
 * branches.
 */
#include "Runtime/Renderers/LineBuilder.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Containers/PackedBlockLayout.h"
#include "Runtime/Core/Math/MathUtility.h"
#include "Runtime/Renderers/LineParameters.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

namespace
{
constexpr float kPi = 3.14159265358979323846f;

float LengthSquared4(const Vector4f& v)
{
    return v.x * v.x + v.y * v.y + v.z * v.z + v.w * v.w;
}

Vector4f Difference(const Vector4f& a, const Vector4f& b)
{
    return Vector4f(a.x - b.x, a.y - b.y, a.z - b.z, a.w - b.w);
}

// The unit vector of v, or the fallback for a zero vector, which has no direction.
Vector2f NormalizeOr(const Vector2f& v, const Vector2f& fallback)
{
    const float lengthSquared = v.x * v.x + v.y * v.y;
    // Written as a negation so that a NaN length also takes the fallback.
    if (!(lengthSquared > 0.0f))
        return fallback;
    const float length = std::sqrt(lengthSquared);
    return Vector2f(v.x / length, v.y / length);
}

// -x / y clamped to +-100000: the slope of the line through -v perpendicular to v. A vertical
// side gives the clamp's bound instead of dividing by zero.
float PerpendicularSlope(const Vector2f& v)
{
    constexpr float kLimit = 100000.0f;
    if (v.y == 0.0f)
        return -v.x > 0.0f ? kLimit : (-v.x < 0.0f ? -kLimit : 0.0f);
    return Clamp(-v.x / v.y, -kLimit, kLimit);
}

// A component moved away from zero to a magnitude of at least 0.01, keeping its sign (0 counts
// as positive).
float AwayFromZero(float value)
{
    if (value >= 0.0f)
        return std::max(value, 0.01f);
    return std::min(value, -0.01f);
}

Vector2f Rotate(const Vector2f& v, float angle)
{
    const float c = std::cos(angle);
    const float s = std::sin(angle);
    return Vector2f(c * v.x - s * v.y, s * v.x + c * v.y);
}

// Finds where the edges on the negative side of two neighbouring segments meet, as an offset from
// the point for a half width of 1; the opposite edge uses the negated offset. For sides (0, 1) and
// (1, 0) the edges meet at about (-1, -1).
Vector2f Miter(const Vector2f& a, const Vector2f& b, float widthRatio)
{
    const Vector2f outerA = -a;
    const Vector2f outerB = -b;
    // Limits the spike at a sharp turn. The limit is 1 for ratios up to a third and grows to 3 at
    // a ratio of 1, so short segments get short miters.
    const float limit = std::max(1.0f, 3.0f * Clamp(widthRatio, 0.0f, 1.0f));
    const float m1 = PerpendicularSlope(a);
    const float m2 = PerpendicularSlope(b);
    Vector2f offset = outerA;
    // Parallel sides (a straight line, or a U-turn) meet nowhere near: the side itself.
    if (std::fabs(m1 - m2) >= 1e-5f)
    {
        // Each edge is the line y = c + m * x through its outer point, and equating the two gives
        // x.
        const float c1 = outerA.y - m1 * outerA.x;
        const float c2 = outerB.y - m2 * outerB.x;
        const float x = (c2 - c1) / (m1 - m2);
        const Vector2f meet(x, c1 + m1 * x);
        const Vector2f turn = b - a;
        const Vector2f back = a + b;
        // Near a straight line or a U-turn the meeting point is unstable, so the offset blends
        // back to the plain side. Sides that differ by a length of 0.1 give 50 * 0.01 = 0.5,
        // halfway between the two.
        const float t = std::min(Clamp(50.0f * (turn.x * turn.x + turn.y * turn.y), 0.0f, 1.0f),
                                 Clamp(50.0f * (back.x * back.x + back.y * back.y), 0.0f, 1.0f));
        offset = outerA + (meet - outerA) * t;
    }
    const float lengthSquared = offset.x * offset.x + offset.y * offset.y;
    if (lengthSquared > limit * limit)
        offset = offset * (limit / std::sqrt(lengthSquared));
    return offset;
}

// The writer of the build's vertex format, all vertices of one point sharing colour and u.
struct PointWriter
{
    // A reference, so each write also advances the caller's cursor.
    uint8_t*& cursor;
    const Matrix4x4f& toOutput;
    bool lit;
    float z;
    ColorRGBA32 color;
    float u;

    void Write(const Vector2f& point, float v, const Vector2f& across)
    {
        cursor = lit ? WriteLitLineVertex(cursor, toOutput, point, z, color, u, v, across)
                     : WriteLineVertex(cursor, toOutput, point, z, color, u, v);
    }
};

// Writes a half circle as pairs of centre and rim, numCapVertices + 2 pairs in all. One cap vertex
// gives rim points at 0, 90 and 180 degrees, from the positive side to the negative one.
void WriteCap(PointWriter& writer, const Vector2f& center, const Vector2f& side, float halfWidth, int capVertices,
              bool endCap)
{
    // The start cap has to bulge backwards and the end cap forwards, so they turn in opposite
    // directions. Sides taken from the cross product in PrepareLinePoints change sign with z,
    // which reverses both turns.
    const bool flip = writer.z <= 0.0f ? endCap : !endCap;
    const float step = (flip ? -kPi : kPi) / float(capVertices + 1);
    for (int j = 0; j <= capVertices + 1; ++j)
    {
        const Vector2f rim = center + Rotate(side, float(j) * step) * halfWidth;
        // Runs from 0 on the positive side to 1 on the negative side, matching the v of the line's
        // own edge vertices.
        const float fraction = float(j) / float(capVertices + 1);
        if (flip)
        {
            writer.Write(center, 0.5f, side);
            writer.Write(rim, fraction, side);
        }
        else
        {
            writer.Write(rim, fraction, side);
            writer.Write(center, 0.5f, side);
        }
    }
}

// Writes a rounded corner as a fan: the inner corner stays fixed while the outer edge turns from
// the side of the arriving segment to that of the leaving one. Needs at least one corner vertex,
// since the angle is divided by that number.
void WriteCorner(PointWriter& writer, const LineBuildData& data, int i, const Vector2f& center, float halfWidth)
{
    const int k = data.numCornerVertices;
    const Vector2f a = data.sides[i];
    const Vector2f b = data.sides[i + 1];
    // The difference is brought into the range of half a turn either way, so the fan takes the
    // short way round: from 170 to -170 degrees it is 20 and not -340.
    float delta = std::atan2(b.y, b.x) - std::atan2(a.y, a.x);
    if (delta < -kPi)
        delta += 2.0f * kPi;
    if (delta > kPi)
        delta -= 2.0f * kPi;
    // Picks the side on which the inner corner lies: 1 for the negative side, -1 for the positive
    // one. It swaps for positive z, as the sides do there.
    float sigma = delta < 0.0f ? 1.0f : -1.0f;
    if (data.positions[i].z > 0.0f)
        sigma = -sigma;
    const Vector2f pivot = center + data.miters[i - 1] * (sigma * halfWidth);
    for (int j = 0; j <= k; ++j)
    {
        const float phi = float(j) * delta / float(k);
        // The pivot is on the inner edge, so the outer edge lies a full width away and not half of
        // one.
        const Vector2f outer = pivot + Rotate(a, phi) * (sigma * 2.0f * halfWidth);
        // The vertex on the negative side is written first with v 1 and the other second with v 0,
        // whichever of them is the pivot. This keeps the order of the plain pairs before and after
        // the corner.
        if (sigma < 0.0f)
        {
            writer.Write(outer, 1.0f, pivot - outer);
            writer.Write(pivot, 0.0f, pivot - outer);
        }
        else
        {
            writer.Write(pivot, 1.0f, outer - pivot);
            writer.Write(outer, 0.0f, outer - pivot);
        }
    }
}
} // namespace

LineBuildData* AllocateLineBuildData(int32_t pointCount, MemoryLabel label)
{
    if (pointCount < 2)
        return nullptr;
    const size_t n = size_t(pointCount);
    LineBuildData* data = nullptr;
    // The struct and its arrays share one allocation with the struct at the front, so freeing the
    // struct's pointer releases everything.
    PackedBlockLayout layout;
    layout.AddArray(&data, 1);
    layout.AddArray(offsetof(LineBuildData, positions), 0, sizeof(Vector4f), n, 16);
    layout.AddArray(offsetof(LineBuildData, segmentLengths), 0, sizeof(float), n, alignof(float));
    layout.AddArray(offsetof(LineBuildData, widthRatios), 0, sizeof(float), n, alignof(float));
    layout.AddArray(offsetof(LineBuildData, sides), 0, sizeof(Vector2f), n, alignof(Vector2f));
    // Two points have no interior point: one spare entry keeps the array valid.
    layout.AddArray(offsetof(LineBuildData, miters), 0, sizeof(Vector2f), std::max<size_t>(n - 2, 1),
                    alignof(Vector2f));
    if (layout.Allocate(label) == nullptr)
        return nullptr;
    data->numCornerVertices = 0;
    data->numCapVertices = 0;
    data->pointCount = pointCount;
    data->alignment = 0;
    data->loop = false;
    return data;
}

void FreeLineBuildData(LineBuildData* data, MemoryLabel label)
{
    FreeWithLabel(data, label);
}

// Fills the arrays for all points and returns the line's length. Entry j of the lengths and sides
// describes the segment that ends at point j; entry 0 has length 0 and takes its side from the
// first segment.
float PrepareLinePoints(LineBuildData& data, const Matrix4x4f& toWidening, const Vector3f* points,
                        float widthMultiplier)
{
    const int n = data.pointCount;
    for (int j = 0; j < n; ++j)
    {
        const Vector3f& p = points[j];
        Vector4f& out = data.positions[j];
        out.x =
            toWidening.Get(0, 0) * p.x + toWidening.Get(0, 1) * p.y + toWidening.Get(0, 2) * p.z + toWidening.Get(0, 3);
        out.y =
            toWidening.Get(1, 0) * p.x + toWidening.Get(1, 1) * p.y + toWidening.Get(1, 2) * p.z + toWidening.Get(1, 3);
        out.z =
            toWidening.Get(2, 0) * p.x + toWidening.Get(2, 1) * p.y + toWidening.Get(2, 2) * p.z + toWidening.Get(2, 3);
        out.w =
            toWidening.Get(3, 0) * p.x + toWidening.Get(3, 1) * p.y + toWidening.Get(3, 2) * p.z + toWidening.Get(3, 3);
    }

    // These starting values serve a line whose first segments have no usable direction, for
    // example when all points coincide.
    float totalLength = 0.0f;
    Vector4f lastDirection(1.0f, 0.0f, 0.0f, 0.0f);
    Vector2f lastSide(0.0f, -1.0f);
    for (int j = 0; j < n; ++j)
    {
        const int k = std::max(j, 1);
        const Vector4f d = Difference(data.positions[k - 1], data.positions[k]);
        const float length = std::sqrt(LengthSquared4(d));
        data.segmentLengths[j] = j >= 1 ? length : 0.0f;
        if (j >= 1)
            totalLength += length;
        // With no width there is nothing to compare the segment with: no ratio, no smoothing.
        data.widthRatios[j] =
            widthMultiplier != 0.0f ? std::sqrt(d.x * d.x + d.y * d.y) / (2.0f * widthMultiplier) : 0.0f;

        Vector4f direction = d;
        // A segment shorter than about 0.001 has no reliable direction. It borrows that of the
        // next segment, or the last one used if that is too short as well.
        if (length * length < 1e-6f)
        {
            direction = k < n - 1 ? Difference(data.positions[k], data.positions[k + 1]) : d;
            if (LengthSquared4(direction) < 1e-6f)
                direction = lastDirection;
        }
        lastDirection = direction;

        Vector2f across;
        if (data.alignment == 1)
            across = Vector2f(direction.y, -direction.x);
        else
        {
            const Vector4f& p = data.positions[j];
            // The cross product of the point and the segment's direction is perpendicular to both,
            // so the line's width faces the origin of this space. Keeping the components off zero
            // prevents a point at the origin from giving no side at all.
            const float qx = AwayFromZero(p.x);
            const float qy = AwayFromZero(p.y);
            const float qz = AwayFromZero(p.z);
            across = Vector2f(qy * direction.z - qz * direction.y, qz * direction.x - qx * direction.z);
        }
        data.sides[j] = NormalizeOr(across, lastSide);

        // On a segment shorter than the full width, sides that differ much would make the edges
        // cross, so both are drawn towards their average. A ratio of 0.75 gives f = 0.5 and halves
        // their distance from it; at 0.5 or less they become equal.
        if (j >= 1 && length < 2.0f * widthMultiplier)
        {
            const float f = 2.0f * std::max(data.widthRatios[j] - 0.5f, 0.0f);
            Vector2f& previous = data.sides[j - 1];
            Vector2f& current = data.sides[j];
            const Vector2f center = (previous + current) * 0.5f;
            previous = NormalizeOr(center + (previous - center) * f, previous);
            current = NormalizeOr(center + (current - center) * f, current);
        }
        lastSide = data.sides[j];
    }

    // A separate pass, because the smoothing above still changes the side of point j - 1 while
    // handling point j.
    for (int p = 1; p <= n - 2; ++p)
        data.miters[p - 1] = Miter(data.sides[p], data.sides[p + 1], data.widthRatios[p - 1]);
    // Callers divide by the length, so it is kept above zero even when all points coincide.
    return std::max(totalLength, 1e-6f);
}

uint8_t* WriteLineVertex(uint8_t* cursor, const Matrix4x4f& m, const Vector2f& point, float z, ColorRGBA32 color,
                         float u, float v)
{
    float position[3];
    for (int r = 0; r < 3; ++r)
        position[r] = m.Get(r, 0) * point.x + m.Get(r, 1) * point.y + m.Get(r, 2) * z + m.Get(r, 3);
    const float uv[2] = {u, v};
    // Position at byte 0, colour at 12 and texture coordinates at 16. Copying bytes means the
    // cursor needs no particular alignment.
    std::memcpy(cursor, position, 12);
    std::memcpy(cursor + 12, &color, 4);
    std::memcpy(cursor + 16, uv, 8);
    return cursor + kLineVertexStride;
}

uint8_t* WriteLitLineVertex(uint8_t* cursor, const Matrix4x4f& m, const Vector2f& point, float z, ColorRGBA32 color,
                            float u, float v, const Vector2f& across)
{
    float position[3];
    float normal[3];
    float tangent[4];
    for (int r = 0; r < 3; ++r)
    {
        position[r] = m.Get(r, 0) * point.x + m.Get(r, 1) * point.y + m.Get(r, 2) * z + m.Get(r, 3);
        // The matrix's third column is the output direction of the z axis, so every vertex of the
        // line gets the same normal. It is not normalised here.
        normal[r] = m.Get(r, 2);
        tangent[r] = m.Get(r, 0) * across.y + m.Get(r, 1) * across.x;
    }
    tangent[3] = 1.0f;
    const float uv[2] = {u, v};
    std::memcpy(cursor, position, 12);
    std::memcpy(cursor + 12, normal, 12);
    std::memcpy(cursor + 24, &color, 4);
    std::memcpy(cursor + 28, uv, 8);
    std::memcpy(cursor + 36, tangent, 16);
    return cursor + kLitLineVertexStride;
}

size_t GetLineVertexCount(const LineParameters& parameters, int32_t pointCount)
{
    if (pointCount < 2)
        return 0;
    // Each end has its own pair and, with caps, 2 * (caps + 2) more. Three points with two cap
    // vertices and no corner vertices need 2 * (2 + 8) + 2 = 22.
    const size_t ends = 2 * (2 + (parameters.numCapVertices >= 1 ? 2 * (size_t(parameters.numCapVertices) + 2) : 0));
    const size_t interior =
        parameters.numCornerVertices >= 1 ? 2 * (size_t(parameters.numCornerVertices) + 1) : size_t(2);
    return ends + size_t(pointCount - 2) * interior;
}

// Writes the vertices and leaves the cursor behind the last one. With fewer than two points, no
// points or no memory for the working data, nothing is written and the cursor stays put.
void BuildLineGeometry(uint8_t*& cursor, const LineParameters& parameters, const Matrix4x4f& toWidening,
                       const Matrix4x4f& toOutput, const Vector3f* points, int32_t pointCount)
{
    if (pointCount < 2 || points == nullptr)
        return;
    LineBuildData* data = AllocateLineBuildData(pointCount, kMemTempAlloc);
    if (data == nullptr)
        return;
    data->numCornerVertices = parameters.numCornerVertices;
    data->numCapVertices = parameters.numCapVertices;
    data->alignment = parameters.alignment;
    const float totalLength = PrepareLinePoints(*data, toWidening, points, parameters.widthMultiplier);

    const int n = pointCount;
    float distance = 0.0f;
    for (int i = 0; i < n; ++i)
    {
        distance += data->segmentLengths[i];
        float g;
        float u;
        // g is the position along the line that drives width and colour; u is the texture
        // coordinate. For points at lengths 0, 1 and 4 the middle one gets g 0.25 with u 0.25 by
        // default and u 1 in mode 1; g is 0.5 in modes 2 and 3, with u 0.5 and 1.
        switch (parameters.textureMode)
        {
        case 1:
            g = distance / totalLength;
            u = g * totalLength;
            break;
        case 2:
            g = float(i) / float(n - 1);
            u = g;
            break;
        case 3:
            g = float(i) / float(n - 1);
            u = float(i);
            break;
        default:
            g = distance / totalLength;
            u = g;
            break;
        }
        // Rounding in the summed distance can take g slightly past 1.
        const float t = Clamp(g, 0.0f, 1.0f);
        const float halfWidth = parameters.widthCurve.EvaluateWithoutCache(t) * parameters.widthMultiplier * 0.5f;
        const Vector4f& p = data->positions[i];
        const Vector2f center(p.x, p.y);
        PointWriter writer{
            cursor, toOutput, parameters.generateLightingData, p.z, parameters.colorGradient.EvaluateColor32(t), u};

        // The side of the segment that leaves the point; the last point has none and uses the
        // segment that arrives.
        const Vector2f side = data->sides[std::min(i + 1, n - 1)];
        if (i > 0 && i < n - 1)
        {
            if (data->numCornerVertices >= 1)
                WriteCorner(writer, *data, i, center, halfWidth);
            else
            {
                const Vector2f offset = data->miters[i - 1] * halfWidth;
                writer.Write(center + offset, 1.0f, side);
                writer.Write(center - offset, 0.0f, side);
            }
            continue;
        }
        // The start cap goes before the first pair and the end cap after the last one, so the
        // vertices stay in order along the line.
        if (i == 0 && data->numCapVertices >= 1)
            WriteCap(writer, center, side, halfWidth, data->numCapVertices, false);
        writer.Write(center - side * halfWidth, 1.0f, side);
        writer.Write(center + side * halfWidth, 0.0f, side);
        if (i == n - 1 && data->numCapVertices >= 1)
            WriteCap(writer, center, side, halfWidth, data->numCapVertices, true);
    }
    FreeLineBuildData(data, kMemTempAlloc);
}
