#pragma once
// Frustum: six planes in the order left, right, bottom, top, near, far, normals pointing
// inwards, so a point inside has non-negative distance to all six. Built from any clip
// matrix (projection * view) by combining its rows. Plain value type; pure functions,
// callable from any thread.

#include "Runtime/Core/Math/AABB.h"
#include "Runtime/Core/Math/Plane.h"

struct Matrix4x4f;

enum FrustumPlaneIndex
{
    kPlaneFrustumLeft = 0,
    kPlaneFrustumRight = 1,
    kPlaneFrustumBottom = 2,
    kPlaneFrustumTop = 3,
    kPlaneFrustumNear = 4,
    kPlaneFrustumFar = 5,
    kPlaneFrustumCount = 6,
};

struct Frustum
{
    Plane planes[kPlaneFrustumCount];

    // left = row 3 + row 0, right = row 3 - row 0, bottom/top with row 1, near/far with row 2,
    // each divided by the length of its normal.
    void SetFromMatrix(const Matrix4x4f& clip);

    bool IsInside(const Vector3f& p) const;
    // True when the sphere is at least partly inside (conservative near the edges).
    bool IntersectsSphere(const Vector3f& center, float radius) const;
    // True when the box is at least partly inside (conservative near the edges): it is wholly
    // behind none of the planes.
    bool IntersectsAABB(const AABB& box) const;
};

// The greatest signed distance of any point of the box to the plane: below 0 exactly when the
// whole box is behind it, so a box touching the plane counts as in front.
inline float AABBMaxDistanceToPlane(const AABB& box, const Plane& plane)
{
    return plane.GetDistanceToPoint(box.m_Center) + Dot(Abs(plane.normal), box.m_Extent);
}

// False at the first of the count planes the box lies wholly behind; true when there is none
// (and for a count of 0 or less).
bool AABBInsideAllPlanes(const AABB& box, const Plane* planes, int count);

// The six planes of a clip matrix into planes[0..5], as Frustum::SetFromMatrix.
void ExtractProjectionPlanes(const Matrix4x4f& clip, Plane planes[kPlaneFrustumCount]);
