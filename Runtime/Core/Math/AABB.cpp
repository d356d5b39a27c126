/*
 * Box arithmetic for two forms, centre plus extents and minimum plus maximum corners, converting
 * between them where one form is simpler. Growing a box and bounding transformed corners work on
 * the corners, while the transform and distance tests work on offsets from the centre. The
 * functions keep no state and hand results back through the return value or an output reference.
 */
#include "Runtime/Core/Math/AABB.h"

#include "Runtime/Core/Math/Matrix4x4.h"

AABB::AABB(const MinMaxAABB& box)
{
    SetMinMax(box.m_Min, box.m_Max);
}

void AABB::Encapsulate(const Vector3f& p)
{
    SetMinMax(Min(GetMin(), p), Max(GetMax(), p));
}

bool AABB::IsInside(const Vector3f& p) const
{
    const Vector3f d = Abs(p - m_Center);
    return d.x <= m_Extent.x && d.y <= m_Extent.y && d.z <= m_Extent.z;
}

namespace
{
void CornersOf(const Vector3f& min, const Vector3f& max, Vector3f outVertices[8])
{
    // Index 5 is binary 101, so it yields (max.x, min.y, max.z).
    for (int i = 0; i < 8; ++i)
        outVertices[i] = Vector3f(i & 1 ? max.x : min.x, i & 2 ? max.y : min.y, i & 4 ? max.z : min.z);
}
} // namespace

void AABB::CalculateVertices(Vector3f outVertices[8]) const
{
    CornersOf(GetMin(), GetMax(), outVertices);
}

void MinMaxAABB::CalculateVertices(Vector3f outVertices[8]) const
{
    CornersOf(m_Min, m_Max, outVertices);
}

void TransformAABB(const AABB& box, const Matrix4x4f& m, AABB& out)
{
    // Each new extent is the sum of |M(r, c)| * extent(c): the reach of the box's half
    // diagonal along each world axis.
    const Vector3f center = m.MultiplyPoint3(box.m_Center);
    // A quarter turn about z has a first row of (0, -1, 0), so extents (1, 2, 3) give a new x
    // extent of 2. Both results are held in locals until the end, so out may be the same object as
    // box.
    Vector3f extent;
    for (int row = 0; row < 3; ++row)
        extent[row] = std::fabs(m.Get(row, 0)) * box.m_Extent.x + std::fabs(m.Get(row, 1)) * box.m_Extent.y +
                      std::fabs(m.Get(row, 2)) * box.m_Extent.z;
    out = AABB(center, extent);
}

void TransformAABBByVertices(const AABB& box, const Matrix4x4f& m, AABB& out)
{
    Vector3f corners[8];
    box.CalculateVertices(corners);
    MinMaxAABB bounds;
    for (const Vector3f& corner : corners)
        bounds.Encapsulate(m.MultiplyPoint3(corner));
    out = AABB(bounds);
}

void TransformMinMaxAABB(const MinMaxAABB& box, const Matrix4x4f& m, MinMaxAABB& out)
{
    // The corners of an empty box are infinities, which would transform into not-a-numbers.
    if (!box.IsValid())
    {
        out = MinMaxAABB();
        return;
    }
    AABB transformed;
    TransformAABB(AABB(box), m, transformed);
    out = MinMaxAABB(transformed);
}

bool IntersectAABBAABB(const AABB& a, const AABB& b)
{
    // The comparison is strict, so two zero-size boxes at one point do not intersect: 0 < 0 is
    // false.
    const Vector3f d = Abs(a.m_Center - b.m_Center);
    const Vector3f reach = a.m_Extent + b.m_Extent;
    return d.x < reach.x && d.y < reach.y && d.z < reach.z;
}

bool IntersectAABBAABBInclusive(const AABB& a, const AABB& b)
{
    const Vector3f d = Abs(a.m_Center - b.m_Center);
    const Vector3f reach = a.m_Extent + b.m_Extent;
    return d.x <= reach.x && d.y <= reach.y && d.z <= reach.z;
}

bool IntersectMinMaxAABB(const MinMaxAABB& a, const MinMaxAABB& b)
{
    return a.m_Min.x <= b.m_Max.x && b.m_Min.x <= a.m_Max.x && a.m_Min.y <= b.m_Max.y && b.m_Min.y <= a.m_Max.y &&
           a.m_Min.z <= b.m_Max.z && b.m_Min.z <= a.m_Max.z;
}

bool IntersectionMinMaxAABB(const MinMaxAABB& a, const MinMaxAABB& b, MinMaxAABB& overlap)
{
    if (!IntersectMinMaxAABB(a, b))
        return false;
    // The x ranges 0 to 2 and 1 to 3 give 1 to 2; boxes that only touch give a box of zero
    // thickness on that axis.
    overlap = MinMaxAABB(Max(a.m_Min, b.m_Min), Min(a.m_Max, b.m_Max));
    return true;
}

bool IsAABBInsideAABB(const AABB& inner, const AABB& outer)
{
    const Vector3f innerMin = inner.GetMin(), innerMax = inner.GetMax();
    const Vector3f outerMin = outer.GetMin(), outerMax = outer.GetMax();
    return innerMin.x >= outerMin.x && innerMin.y >= outerMin.y && innerMin.z >= outerMin.z &&
           innerMax.x <= outerMax.x && innerMax.y <= outerMax.y && innerMax.z <= outerMax.z;
}

float CalculateSqrDistance(const Vector3f& p, const AABB& box)
{
    // Per axis this is positive outside the faces and negative within, and the negatives are then
    // raised to 0. With centre 0, extents 1 and p (3, 0.5, 0), d is (2, -0.5, -1), leaving (2, 0,
    // 0) and a result of 4.
    const Vector3f d = Abs(p - box.m_Center) - box.m_Extent;
    const Vector3f outside = Max(d, Vector3f::zero);
    return SqrMagnitude(outside);
}

float ClosestPointOnAABB(const Vector3f& p, const AABB& box, Vector3f& closest)
{
    const Vector3f d = p - box.m_Center;
    const Vector3f clamped = Min(Max(d, -box.m_Extent), box.m_Extent);
    const float sqrDistance = SqrMagnitude(d - clamped);
    // A zero distance returns p directly, since adding the centre back to p - centre could round
    // to a slightly different point.
    closest = sqrDistance != 0.0f ? box.m_Center + clamped : p;
    return sqrDistance;
}
