/*
 * Pins down edge cases of the rectangle, ray, plane and integer range types: which edges count as
 * inside, what negative sizes do, how NaN compares, and when a ray hits. Expected values are small
 * enough to work by hand. The plane tests depend on Ray normalising its direction, because the
 * distance Raycast reports is measured along that unit vector.
 */
#include "Managed/VirelEngine/Plane.h"
#include "Managed/VirelEngine/Rect.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>

using VirelEngine::Plane;
using VirelEngine::RangeInt;
using VirelEngine::Ray;
using VirelEngine::Rect;
using VirelEngine::Vector2;
using VirelEngine::Vector3;

TEST(ScriptRect, EdgesAndContainment)
{
    const Rect r(0, 0, 10, 10);
    EXPECT_FALSE(r.Contains(Vector2(10, 5)));
    EXPECT_TRUE(r.Contains(Vector2(0, 0)));
    EXPECT_TRUE(r.Contains(Vector3(5, 5, 100)));
    EXPECT_TRUE(r.center().EqualsValue(Vector2(5, 5)));
    EXPECT_TRUE(Rect(1, 2, 3, 4).max().EqualsValue(Vector2(4, 6)));

    Rect moved = r;
    // Moving a minimum edge keeps the opposite edge fixed: xMax stays 10, so the width becomes 8,
    // and below yMax stays 10, so the height becomes 15.
    moved.set_xMin(2);
    EXPECT_TRUE(moved == Rect(2, 0, 8, 10));
    moved.set_yMin(-5);
    EXPECT_TRUE(moved == Rect(2, -5, 8, 15));
    Rect shrunk = r;
    shrunk.set_xMax(-5);
    EXPECT_EQ(-5.0f, shrunk.m_Width);
    shrunk.set_yMax(4);
    EXPECT_EQ(4.0f, shrunk.m_Height);
}

TEST(ScriptRect, OverlapsIsStrictAndInverseNeedsOrdering)
{
    // x runs from 10 back to 0, so the minimum edge exceeds the maximum and the plain test finds
    // no overlap until the edges are put in order.
    const Rect inverse(10, 0, -10, 10);
    EXPECT_FALSE(inverse.Overlaps(Rect(2, 2, 1, 1)));
    EXPECT_FALSE(inverse.Overlaps(Rect(2, 2, 1, 1), false));
    EXPECT_TRUE(inverse.Overlaps(Rect(2, 2, 1, 1), true));
    EXPECT_FALSE(Rect(0, 0, 1, 1).Overlaps(Rect(1, 0, 1, 1)));
    EXPECT_TRUE(Rect(0, 0, 1, 1).Overlaps(Rect(0.5f, 0.5f, 1, 1)));
    EXPECT_TRUE(Rect::OrderMinMax(Rect(10, 8, -10, -4)) == Rect(0, 4, 10, 4));
}

TEST(ScriptRect, EqualityHashAndNaN)
{
    const Rect withNaN(NAN, 0, 1, 1);
    EXPECT_TRUE(withNaN != withNaN);
    EXPECT_FALSE(withNaN == withNaN);
    EXPECT_TRUE(withNaN.EqualsValue(withNaN));
    EXPECT_TRUE(Rect(0.0f, 0, 1, 1) == Rect(-0.0f, 0, 1, 1));
    const Rect r(1, 2, 3, 4);
    // The hash takes x, width, y, height, not the constructor's order; four distinct values expose
    // a swap.
    EXPECT_EQ(VirelEngine::HashCombine(VirelEngine::FloatHash(1), VirelEngine::FloatHash(3), VirelEngine::FloatHash(2),
                                       VirelEngine::FloatHash(4)),
              r.GetHashCode());
}

TEST(ScriptRay, DirectionIsNormalisedAndPointsLieAlongIt)
{
    const Ray ray(Vector3(1, 2, 3), Vector3(0, 0, 5));
    EXPECT_TRUE(ray.m_Direction.EqualsValue(Vector3(0, 0, 1)));
    EXPECT_TRUE(ray.GetPoint(2.5f).EqualsValue(Vector3(1, 2, 5.5f)));
    EXPECT_TRUE(Ray(Vector3(), Vector3(1e-6f, 0, 0)).m_Direction.EqualsValue(Vector3()));
}

TEST(ScriptPlane, RaycastEnterDistance)
{
    // The plane y = 2: normal up, distance -2.
    const Plane plane(Vector3(0, 3, 0), Vector3(7, 2, -1));
    EXPECT_TRUE(plane.m_Normal.EqualsValue(Vector3(0, 1, 0)));
    EXPECT_EQ(-2.0f, plane.m_Distance);

    struct Case
    {
        Ray ray;
        bool hit;
        float enter;
    } cases[] = {
        {Ray(Vector3(0, 10, 0), Vector3(0, -1, 0)), true, 8.0f},
        {Ray(Vector3(0, 10, 0), Vector3(0, 1, 0)), false, -8.0f},
        {Ray(Vector3(0, 10, 0), Vector3(1, 0, 0)), false, 0.0f},
        {Ray(Vector3(0, 2, 0), Vector3(0, -1, 0)), false, 0.0f},
    };
    for (const Case& c : cases)
    {
        // The sentinel shows that Raycast writes the distance on a miss too: -8 for a plane behind
        // the origin, 0 for a parallel ray or an origin on the plane.
        float enter = 123.0f;
        EXPECT_EQ(c.hit, plane.Raycast(c.ray, &enter)) << c.ray.m_Direction.y;
        EXPECT_EQ(c.enter, enter) << c.ray.m_Direction.y;
    }
    // A slanted ray: the distance is along its unit direction.
    const Ray slanted(Vector3(0, 4, 0), Vector3(1, -1, 0));
    float enter = 0.0f;
    EXPECT_TRUE(plane.Raycast(slanted, &enter));
    // The ray must drop 2 and falls 1/sqrt(2) per unit of distance, giving 2 * sqrt(2), about
    // 2.83.
    EXPECT_NEAR(2.0 * std::sqrt(2.0), enter, 1e-5);
}

TEST(ScriptRangeInt, EndWrapsAround)
{
    EXPECT_EQ(INT_MIN, (RangeInt{INT_MAX, 1}).end());
    EXPECT_EQ(7, (RangeInt{3, 4}).end());
    EXPECT_EQ(INT_MAX, (RangeInt{INT_MIN, -1}).end());
}
