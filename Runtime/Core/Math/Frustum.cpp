/*
 * Turns a clip matrix into six inward-facing planes and tests points, spheres and boxes against
 * them, each test stopping at the first plane that rejects the shape.
 */
#include "Runtime/Core/Math/Frustum.h"

#include "Runtime/Core/Math/Matrix4x4.h"

void ExtractProjectionPlanes(const Matrix4x4f& clip, Plane planes[kPlaneFrustumCount])
{
    // A clip-space point is inside when -w <= x <= w, and likewise for y and z. The left half, w +
    // x >= 0, reads (row 3 + row 0) dot p >= 0, which is already a plane equation.
    const Vector4f row3 = clip.GetRow(3);
    for (int axis = 0; axis < 3; ++axis)
    {
        const Vector4f row = clip.GetRow(axis);
        const Vector4f plus = row3 + row;
        const Vector4f minus = row3 - row;
        planes[axis * 2].SetABCD(plus.x, plus.y, plus.z, plus.w);
        planes[axis * 2 + 1].SetABCD(minus.x, minus.y, minus.z, minus.w);
    }
    // IntersectsSphere compares distances with a radius, which only works when the normals have
    // unit length.
    for (int i = 0; i < kPlaneFrustumCount; ++i)
        planes[i].Normalize();
}

void Frustum::SetFromMatrix(const Matrix4x4f& clip)
{
    ExtractProjectionPlanes(clip, planes);
}

bool Frustum::IsInside(const Vector3f& p) const
{
    for (const Plane& plane : planes)
        if (plane.GetDistanceToPoint(p) < 0.0f)
            return false;
    return true;
}

bool Frustum::IntersectsSphere(const Vector3f& center, float radius) const
{
    for (const Plane& plane : planes)
        if (plane.GetDistanceToPoint(center) < -radius)
            return false;
    return true;
}

bool Frustum::IntersectsAABB(const AABB& box) const
{
    return AABBInsideAllPlanes(box, planes, kPlaneFrustumCount);
}

bool AABBInsideAllPlanes(const AABB& box, const Plane* planes, int count)
{
    for (int i = 0; i < count; ++i)
        if (AABBMaxDistanceToPlane(box, planes[i]) < 0.0f)
            return false;
    return true;
}
