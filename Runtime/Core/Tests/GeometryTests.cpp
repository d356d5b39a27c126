/*
 * Checks planes, frusta, boxes and rectangles against values worked out by hand or by brute force.
 * Planes share one convention: the signed distance is dot(normal, point) + distance, and frustum
 * normals point inwards, so a negative value means outside. Boxes come in two forms, centre with
 * half-extent and min with max, and the tests convert between them to check that both give the
 * same answers. Much of the coverage sits on boundaries, where touching counts as a hit for some
 * queries and a miss for others.
 */
#include "Runtime/Core/Math/AABB.h"
#include "Runtime/Core/Math/Frustum.h"
#include "Runtime/Core/Math/Matrix4x4.h"
#include "Runtime/Core/Math/Plane.h"
#include "Runtime/Core/Math/Quaternion.h"
#include "Runtime/Core/Math/Rect.h"
#include "Runtime/Core/Tests/MathTestUtilities.h"

#include <gtest/gtest.h>

using namespace MathTest;

TEST(MathGeometry, FrustumOfIdentityIsTheClipCube)
{
    Frustum f;
    f.SetFromMatrix(Matrix4x4f::identity);
    // For x = 1.01 the second plane gives -1.01 + 1 = -0.01, which puts the point outside.
    const Vector3f normals[kPlaneFrustumCount] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    for (int i = 0; i < kPlaneFrustumCount; ++i)
    {
        ExpectVectorNear(normals[i], f.planes[i].normal, 0.0, "normal");
        EXPECT_EQ(1.0f, f.planes[i].distance) << i;
    }
    EXPECT_TRUE(f.IsInside(Vector3f(0.99f, -0.99f, 0.5f)));
    EXPECT_TRUE(f.IsInside(Vector3f(1, 1, 1))); // on the faces
    EXPECT_FALSE(f.IsInside(Vector3f(1.01f, 0, 0)));
    EXPECT_FALSE(f.IsInside(Vector3f(0, 0, -1.5f)));
}

TEST(MathGeometry, FrustumOfCameraSeesWhatTheCameraSees)
{
    // A camera at (0, 0, 10) looking down -z (its view matrix is a translation by -10).
    Matrix4x4f projection, view;
    projection.MakePerspective(90, 1, 1, 100);
    view.MakeTranslation(Vector3f(0, 0, -10));
    Frustum f;
    // Including the view matrix puts the planes in world space; the projection alone would give
    // them in camera space.
    f.SetFromMatrix(projection * view);

    // Unit normals make plane distances true lengths, which a comparison with a sphere's radius
    // depends on.
    for (const Plane& p : f.planes)
        EXPECT_NEAR(1.0, Magnitude(p.normal), 1e-6);
    // Near plane at world z = 9 facing -z; far plane at z = -90 facing +z.
    EXPECT_NEAR(9.0, f.planes[kPlaneFrustumNear].distance, 1e-4);
    // World z is view z plus 10, so the far plane at view z = -100 lies at z = -90, where z + 90 =
    // 0.
    EXPECT_NEAR(90.0, f.planes[kPlaneFrustumFar].distance, 1e-3);
    ExpectVectorNear(Vector3f(0, 0, -1), f.planes[kPlaneFrustumNear].normal, 1e-6);
    ExpectVectorNear(Vector3f(0, 0, 1), f.planes[kPlaneFrustumFar].normal, 1e-6);

    struct Case
    {
        const char* name;
        Vector3f point;
        bool inside;
    };
    // At z = 5 the camera is 5 units away, so the 45 degree half-angle reaches x = 5 and y = 5;
    // 4.9 is inside and 5.1 outside.
    const Case cases[] = {
        {"ahead", {0, 0, 0}, true},
        {"inside the 45 degree edge", {4.9f, 0, 5}, true},
        {"outside the 45 degree edge", {5.1f, 0, 5}, false},
        {"above", {0, 5.1f, 5}, false},
        {"behind", {0, 0, 11}, false},
        {"before near", {0, 0, 9.5f}, false},
        {"beyond far", {0, 0, -91}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.inside, f.IsInside(c.point)) << c.name;

    // The centre is outside by 0.5 / sqrt(2), about 0.35, which is less than the radius. In the
    // next check it is 3 / sqrt(2), about 2.12, so the sphere misses.
    EXPECT_TRUE(f.IntersectsSphere(Vector3f(5.5f, 0, 5), 1.0f));
    EXPECT_FALSE(f.IntersectsSphere(Vector3f(8, 0, 5), 1.0f));
    // The centre is outside, but the box reaches x = 4.5 at z = 4, where the frustum extends to x
    // = 6.
    EXPECT_TRUE(f.IntersectsAABB(AABB(Vector3f(6, 0, 5), Vector3f(1.5f, 1, 1))));
    // The nearest edge, x = 7 at z = 4, is still beyond the limit of 6.
    EXPECT_FALSE(f.IntersectsAABB(AABB(Vector3f(8, 0, 5), Vector3f(1, 1, 1))));
    EXPECT_FALSE(f.IntersectsAABB(AABB(Vector3f(0, 0, 20), Vector3f(1, 1, 1))));
}

TEST(MathGeometry, FrustumOfDegenerateMatrixDoesNotProduceNaN)
{
    Matrix4x4f zero;
    zero.SetZero();
    Frustum f;
    // A zero matrix gives normals of length zero, and dividing by that length would be 0 / 0.
    f.SetFromMatrix(zero);
    for (const Plane& p : f.planes)
    {
        EXPECT_FALSE(IsNAN(p.normal.x));
        EXPECT_FALSE(IsNAN(p.distance));
    }
}

TEST(MathGeometry, Plane)
{
    Plane p;
    p.SetNormalAndPosition(Vector3f::yAxis, Vector3f(0, 2, 0));
    // The stored distance is -dot(normal, position), so (7, 5, -1) measures 5 - 2 = 3 from the
    // plane.
    EXPECT_FLOAT_EQ(-2.0f, p.distance);
    EXPECT_FLOAT_EQ(3.0f, p.GetDistanceToPoint(Vector3f(7, 5, -1)));
    EXPECT_FLOAT_EQ(-2.0f, p.GetDistanceToPoint(Vector3f(0, 0, 0)));
    EXPECT_TRUE(p.GetSide(Vector3f(0, 3, 0)));
    ExpectVectorNear(Vector3f(7, 2, -1), p.GetClosestPoint(Vector3f(7, 5, -1)), 1e-6);

    // Counter-clockwise seen from +z gives a +z normal.
    p.Set3Points(Vector3f(0, 0, 1), Vector3f(1, 0, 1), Vector3f(0, 1, 1));
    // The edges from the first point are (1, 0, 0) and (0, 1, 0), whose cross product is +z;
    // swapping two points would flip the normal.
    ExpectVectorNear(Vector3f::zAxis, p.normal, 1e-6);
    EXPECT_FLOAT_EQ(-1.0f, p.distance);

    p.SetABCD(0, 3, 4, 10);
    // The normal has length 5, and the distance must be divided by it too, 10 / 5 = 2, or the
    // plane would move.
    p.Normalize();
    ExpectVectorNear(Vector3f(0, 0.6f, 0.8f), p.normal, 1e-6);
    EXPECT_FLOAT_EQ(2.0f, p.distance);
}

TEST(MathGeometry, AABBBasics)
{
    // The second argument is a half-extent, so the box runs from 1 - 1 = 0 to 1 + 1 = 2 on x.
    AABB box(Vector3f(1, 2, 3), Vector3f(1, 0.5f, 2));
    ExpectVectorNear(Vector3f(0, 1.5f, 1), box.GetMin(), 0.0);
    ExpectVectorNear(Vector3f(2, 2.5f, 5), box.GetMax(), 0.0);
    EXPECT_TRUE(box.IsInside(Vector3f(2, 2.5f, 5)));
    EXPECT_FALSE(box.IsInside(Vector3f(2.01f, 2, 3)));

    box.Encapsulate(Vector3f(-1, 2, 3));
    ExpectVectorNear(Vector3f(-1, 1.5f, 1), box.GetMin(), 1e-6);
    ExpectVectorNear(Vector3f(2, 2.5f, 5), box.GetMax(), 1e-6);

    Vector3f corners[8];
    box.CalculateVertices(corners);
    // Corner 0 is the minimum and corner 7 the maximum; corner 1 differs from corner 0 only in x.
    ExpectVectorNear(box.GetMin(), corners[0], 1e-6);
    ExpectVectorNear(box.GetMax(), corners[7], 1e-6);
    ExpectVectorNear(Vector3f(2, 1.5f, 1), corners[1], 1e-6);

    EXPECT_FLOAT_EQ(0.0f, CalculateSqrDistance(Vector3f(0, 2, 2), box));
    // Only the excess on each axis counts: x is 5 - 2 = 3 beyond the box, z is 7 - 5 = 2, and y is
    // within range.
    EXPECT_FLOAT_EQ(9.0f + 4.0f, CalculateSqrDistance(Vector3f(5, 2, 7), box));
}

TEST(MathGeometry, MinMaxAABBStartsEmpty)
{
    MinMaxAABB box;
    EXPECT_FALSE(box.IsValid());
    // Empty is stored as min above max on each axis, so the first point encapsulated becomes both
    // min and max.
    EXPECT_GT(box.m_Min.x, box.m_Max.x);
    EXPECT_GT(box.m_Min.y, box.m_Max.y);
    EXPECT_GT(box.m_Min.z, box.m_Max.z);

    box.Encapsulate(Vector3f(1, -2, 3));
    EXPECT_TRUE(box.IsValid());
    ExpectVectorNear(Vector3f(1, -2, 3), box.m_Min, 0.0);
    ExpectVectorNear(Vector3f(1, -2, 3), box.m_Max, 0.0);
    box.Encapsulate(Vector3f(-1, 0, 5));
    ExpectVectorNear(Vector3f(-1, -2, 3), box.m_Min, 0.0);
    ExpectVectorNear(Vector3f(1, 0, 5), box.m_Max, 0.0);

    const AABB centred(box);
    ExpectVectorNear(Vector3f(0, -1, 4), centred.m_Center, 0.0);
    ExpectVectorNear(Vector3f(1, 1, 1), centred.m_Extent, 0.0);

    MinMaxAABB transformedEmpty;
    // An empty box must stay empty through a transform, or it would start to bound space that
    // holds no points.
    TransformMinMaxAABB(MinMaxAABB(), Matrix4x4f::identity, transformedEmpty);
    EXPECT_FALSE(transformedEmpty.IsValid());
    box.Init();
    EXPECT_FALSE(box.IsValid());
}

TEST(MathGeometry, TransformAABBBoundsTheTransformedCorners)
{
    const AABB box(Vector3f(1, -1, 2), Vector3f(0.5f, 2, 1));
    Matrix4x4f m;
    // The tilted rotation mixes the axes and the negative z scale mirrors the box, so the
    // transformed min corner need not supply the new minimum.
    m.MakeTRS(Vector3f(3, 0, -2), AxisAngleToQuaternion(Normalize(Vector3f(1, 2, 0.5f)), 0.8f), Vector3f(2, 1, -1));

    // Reference: the min/max of the eight transformed corners.
    Vector3f corners[8];
    box.CalculateVertices(corners);
    MinMaxAABB expected;
    for (const Vector3f& c : corners)
        expected.Encapsulate(m.MultiplyPoint3(c));

    AABB out;
    TransformAABB(box, m, out);
    ExpectVectorNear(expected.m_Min, out.GetMin(), 1e-5, "min");
    ExpectVectorNear(expected.m_Max, out.GetMax(), 1e-5, "max");

    MinMaxAABB outMinMax;
    TransformMinMaxAABB(MinMaxAABB(box), m, outMinMax);
    ExpectVectorNear(expected.m_Min, outMinMax.m_Min, 1e-5, "min");
    ExpectVectorNear(expected.m_Max, outMinMax.m_Max, 1e-5, "max");

    // The tolerance is needed because the routes to the same bounds may round differently.
    AABB byVertices;
    TransformAABBByVertices(box, m, byVertices);
    ExpectVectorNear(expected.m_Min, byVertices.GetMin(), 1e-5, "min");
    ExpectVectorNear(expected.m_Max, byVertices.GetMax(), 1e-5, "max");
}

TEST(MathGeometry, AABBAgainstAABB)
{
    // This box spans -1 to 1 on each axis, so an equal box centred at x = 2 touches it exactly at
    // x = 1.
    const AABB unit(Vector3f::zero, Vector3f::one);
    struct Case
    {
        const char* name;
        AABB other;
        bool strict;    // IntersectAABBAABB
        bool inclusive; // IntersectAABBAABBInclusive and IntersectMinMaxAABB
        bool inside;    // IsAABBInsideAABB(other, unit)
    };
    // The flat box has no thickness on x, so it counts as inside without overlapping strictly;
    // being inside does not imply a strict hit.
    const Case cases[] = {
        {"overlapping", AABB(Vector3f(1.5f, 0, 0), Vector3f::one), true, true, false},
        {"touching faces", AABB(Vector3f(2, 0, 0), Vector3f::one), false, true, false},
        {"touching corners", AABB(Vector3f(2, -2, 2), Vector3f::one), false, true, false},
        {"separate on x", AABB(Vector3f(2.001f, 0, 0), Vector3f::one), false, false, false},
        {"separate on z only", AABB(Vector3f(0.5f, 0.5f, -3), Vector3f::one), false, false, false},
        {"contained", AABB(Vector3f(0.1f, 0.1f, 0.1f), Vector3f(0.1f, 0.1f, 0.1f)), true, true, true},
        {"inside on a face", AABB(Vector3f(0.5f, 0, 0), Vector3f(0.5f, 1, 1)), true, true, true},
        {"the same box", unit, true, true, true},
        {"sticking out", AABB(Vector3f(0.5f, 0, 0), Vector3f(0.6f, 0.1f, 0.1f)), true, true, false},
        {"flat box in a face", AABB(Vector3f(1, 0, 0), Vector3f(0, 0.5f, 0.5f)), false, true, true},
    };
    for (const Case& c : cases)
    {
        // Overlap must not depend on argument order, so each pair is tried both ways. Containment
        // is one-way and is not swapped.
        EXPECT_EQ(c.strict, IntersectAABBAABB(unit, c.other)) << c.name;
        EXPECT_EQ(c.strict, IntersectAABBAABB(c.other, unit)) << c.name;
        EXPECT_EQ(c.inclusive, IntersectAABBAABBInclusive(unit, c.other)) << c.name;
        EXPECT_EQ(c.inclusive, IntersectAABBAABBInclusive(c.other, unit)) << c.name;
        EXPECT_EQ(c.inclusive, IntersectMinMaxAABB(MinMaxAABB(unit), MinMaxAABB(c.other))) << c.name;
        EXPECT_EQ(c.inside, IsAABBInsideAABB(c.other, unit)) << c.name;

        // The overlap is the common box, and a miss leaves the output as it was.
        MinMaxAABB overlap(Vector3f(7, 7, 7), Vector3f(8, 8, 8));
        const bool overlaps = IntersectionMinMaxAABB(MinMaxAABB(unit), MinMaxAABB(c.other), overlap);
        EXPECT_EQ(c.inclusive, overlaps) << c.name;
        const MinMaxAABB o(c.other);
        // The common box takes the larger min and the smaller max: for "overlapping", x runs from
        // max(-1, 0.5) = 0.5 to min(1, 2.5) = 1. Touching boxes still count and give a box of zero
        // thickness.
        const MinMaxAABB expected = overlaps
                                        ? MinMaxAABB(Max(Vector3f(-1, -1, -1), o.m_Min), Min(Vector3f::one, o.m_Max))
                                        : MinMaxAABB(Vector3f(7, 7, 7), Vector3f(8, 8, 8));
        ExpectVectorNear(expected.m_Min, overlap.m_Min, 0.0, c.name);
        ExpectVectorNear(expected.m_Max, overlap.m_Max, 0.0, c.name);
    }
}

TEST(MathGeometry, PointAgainstAABB)
{
    const AABB box(Vector3f(1, 2, 3), Vector3f(1, 0.5f, 2));
    struct Case
    {
        const char* name;
        Vector3f point;
        Vector3f closest;
        float sqrDistance;
    };
    // The closest point clamps each coordinate to the box, which spans (0, 1.5, 1) to (2, 2.5, 5).
    // "Beyond a corner" is off by 1 on each axis, giving 1 + 1 + 1 = 3.
    const Case cases[] = {
        {"inside", Vector3f(1.5f, 2.1f, 2), Vector3f(1.5f, 2.1f, 2), 0.0f},
        {"on a corner", Vector3f(2, 2.5f, 5), Vector3f(2, 2.5f, 5), 0.0f},
        {"beside a face", Vector3f(4, 2, 3), Vector3f(2, 2, 3), 4.0f},
        {"beside an edge", Vector3f(1, 4.5f, -2), Vector3f(1, 2.5f, 1), 4.0f + 9.0f},
        {"beyond a corner", Vector3f(-1, 0.5f, 6), Vector3f(0, 1.5f, 5), 3.0f},
    };
    for (const Case& c : cases)
    {
        // The start value lies outside the box, so an output left unwritten would fail even for
        // the inside case.
        Vector3f closest(-9, -9, -9);
        EXPECT_FLOAT_EQ(c.sqrDistance, ClosestPointOnAABB(c.point, box, closest)) << c.name;
        ExpectVectorNear(c.closest, closest, 1e-6, c.name);
        EXPECT_FLOAT_EQ(c.sqrDistance, CalculateSqrDistance(c.point, box)) << c.name;
    }
}

TEST(MathGeometry, Rect)
{
    // The last two arguments are width and height, so the maximum is (1 + 3, 2 + 4) = (4, 6).
    const Rectf r(1, 2, 3, 4);
    EXPECT_EQ(4.0f, r.GetXMax());
    EXPECT_EQ(6.0f, r.GetYMax());
    EXPECT_TRUE(r.Contains(Vector2f(1, 2)));
    EXPECT_FALSE(r.Contains(Vector2f(4, 3))); // the maximum edge is outside
    EXPECT_TRUE(r.Contains(Vector2f(3.99f, 5.99f)));

    EXPECT_TRUE(r.Overlaps(Rectf(3, 5, 2, 2)));
    // Rectangles that share only an edge do not overlap, unlike boxes in the inclusive tests.
    EXPECT_FALSE(r.Overlaps(Rectf(4, 2, 1, 1))); // touching
    // The second rectangle reaches (5, 7), but the overlap stops at (4, 6), leaving a size of 1 by
    // 1.
    EXPECT_EQ(Rectf(3, 5, 1, 1), Intersection(r, Rectf(3, 5, 2, 2)));
    const Rectf none = Intersection(r, Rectf(10, 10, 1, 1));
    EXPECT_TRUE(none.IsEmpty());

    Rectf s;
    // Corners become position and size: width 3 - (-1) = 4 and height 1 - (-2) = 3, with the
    // centre at x = -1 + 2 = 1.
    s.SetMinMax(Vector2f(-1, -2), Vector2f(3, 1));
    EXPECT_EQ(Rectf(-1, -2, 4, 3), s);
    EXPECT_FLOAT_EQ(1.0f, s.GetCenter().x);
}
