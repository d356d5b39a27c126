/*
 * Checks triangle weights, normalization of awkward vectors and the overlap of four query boxes
 * with an array of boxes, mostly against answers worked out by hand. The weight test builds each
 * point from known weights and asks for them back. The overlap tests go through one helper that
 * sends the same query to the normal function or to its reference, so fixed rows hold both to the
 * same answers and random boxes then compare the two directly.
 */
#include "Runtime/Core/Math/GeometryUtility.h"

#include "Runtime/Core/Math/AABB.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace
{
TEST(GeometryUtility, TriangleBarycentricWeights)
{
    // One triangle facing each axis, so each projection plane is taken once, and a tilted one.
    const Vector3f triangles[][3] = {
        {Vector3f(0, 0, 0), Vector3f(0, 2, 0), Vector3f(0, 0, 3)},    // normal along x
        {Vector3f(1, 0, 1), Vector3f(3, 0, 1), Vector3f(1, 0, 4)},    // along y
        {Vector3f(0, 0, 5), Vector3f(2, 0, 5), Vector3f(0, 2, 5)},    // along z
        {Vector3f(0, 0, 0), Vector3f(4, 1, 0.5f), Vector3f(1, 3, 2)}, // tilted
    };
    // Each row sums to 1, which keeps the combined point in the triangle's plane. The last row
    // gives a point outside the triangle, so its negative weight has to come back unclamped.
    const float weights[][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0.2f, 0.3f, 0.5f}, {0.5f, 0.5f, 0}, {-0.5f, 1, 0.5f}};
    for (const auto& t : triangles)
        for (const auto& w : weights)
        {
            const Vector3f q = t[0] * w[0] + t[1] * w[1] + t[2] * w[2];
            const Vector3f got = TriangleBarycentricWeights(t[0], t[1], t[2], q);
            EXPECT_NEAR(w[0], got.x, 1e-5f) << q.x << "," << q.y << "," << q.z;
            EXPECT_NEAR(w[1], got.y, 1e-5f);
            EXPECT_NEAR(w[2], got.z, 1e-5f);
        }
    // A point off the plane gets the weights of its projection.
    const Vector3f lifted =
        TriangleBarycentricWeights(triangles[2][0], triangles[2][1], triangles[2][2], Vector3f(0.5f, 0.5f, 9.0f));
    // Seen along z the corners are (0, 0), (2, 0) and (0, 2), so (0.5, 0.5) takes 0.25 of each far
    // corner and leaves 0.5 for the first.
    EXPECT_NEAR(0.5f, lifted.x, 1e-6f);
    EXPECT_NEAR(0.25f, lifted.y, 1e-6f);
    // A degenerate triangle gives weights that are not finite.
    const Vector3f flat =
        TriangleBarycentricWeights(Vector3f(0, 0, 0), Vector3f(1, 1, 1), Vector3f(2, 2, 2), Vector3f(1, 0, 0));
    // The corners lie on one line, so the area to divide by is zero. One non-finite value among
    // the two is enough to pass.
    EXPECT_FALSE(std::isfinite(flat.x) && std::isfinite(flat.y));
}

TEST(GeometryUtility, NormalizeRobust)
{
    struct Row
    {
        Vector3f v;
        float epsilon;
        Vector3f expected;
        float expectedInverseLength;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // A vector with no component above epsilon, or with a not-a-number one, falls back to (0, 1,
    // 0) with inverse length 0. The fourth row would give about (0.7, -0.7, 0.07) if its epsilon
    // were ignored.
    const Row rows[] = {
        {Vector3f(0, 0, 0), 0.0f, Vector3f(0, 1, 0), 0.0f},
        {Vector3f(3, 4, 0), 0.0f, Vector3f(0.6f, 0.8f, 0), 0.2f},
        {Vector3f(1e-7f, 2, 0), 1e-6f, Vector3f(0, 1, 0), 0.5f},
        {Vector3f(1e-7f, -1e-7f, 1e-8f), 1e-6f, Vector3f(0, 1, 0), 0.0f},
        {Vector3f(-5, 0, 0), 0.0f, Vector3f(-1, 0, 0), 0.2f},
        {Vector3f(0, 0, -2), 0.0f, Vector3f(0, 0, -1), 0.5f},
        {Vector3f(nan, 0, 0), 0.0f, Vector3f(0, 1, 0), 0.0f},
    };
    for (const Row& row : rows)
    {
        // No row expects -1, so a path that leaves the output unwritten is caught.
        float inverseLength = -1.0f;
        const Vector3f r = NormalizeRobust(row.v, inverseLength, row.epsilon);
        EXPECT_NEAR(row.expected.x, r.x, 1e-6f);
        EXPECT_NEAR(row.expected.y, r.y, 1e-6f);
        EXPECT_NEAR(row.expected.z, r.z, 1e-6f);
        EXPECT_NEAR(row.expectedInverseLength, inverseLength, 1e-6f);
    }
}

TEST(GeometryUtility, NormalizeRobustSurvivesExtremeMagnitudes)
{
    // Squaring these components overflows or underflows single precision.
    const float scales[] = {1e-30f, 1e30f, 1e38f};
    for (float s : scales)
    {
        const Vector3f v(2 * s, -s, 2 * s);
        float inverseLength = 0.0f;
        const Vector3f r = NormalizeRobust(v, inverseLength, 0.0f);
        // |(2, -1, 2)| = 3.
        EXPECT_NEAR(2.0f / 3.0f, r.x, 1e-6f) << s;
        EXPECT_NEAR(-1.0f / 3.0f, r.y, 1e-6f) << s;
        EXPECT_NEAR(2.0f / 3.0f, r.z, 1e-6f) << s;
        // The tolerance is relative because the result runs from about 3e29 down to 3e-39. A fixed
        // 1e-6 would accept zero for the large scales.
        EXPECT_NEAR(1.0 / (3.0 * double(s)), double(inverseLength), 1e-5 / (3.0 * double(s))) << s;
    }
}

// Four boxes stored by component: lane j of the six vectors together holds the centre and extents
// of box j.
struct FourBoxes
{
    Vector4f cx, cy, cz, ex, ey, ez;
};

// Lane 0 is the unit box at the origin; the other three sit far away.
FourBoxes OneNearThreeFar()
{
    return FourBoxes{Vector4f(0, 100, 200, 300), Vector4f(0, 100, 200, 300), Vector4f(0, 100, 200, 300),
                     Vector4f(1, 1, 1, 1),       Vector4f(1, 1, 1, 1),       Vector4f(1, 1, 1, 1)};
}

bool Intersects(const FourBoxes& q, const AABB* boxes, size_t n, bool reference)
{
    return reference ? GeometryUtilityReference::AnyAABBIntersects4(q.cx, q.cy, q.cz, q.ex, q.ey, q.ez, boxes, n)
                     : AnyAABBIntersects4(q.cx, q.cy, q.cz, q.ex, q.ey, q.ez, boxes, n);
}

TEST(GeometryUtility, AnyAABBIntersects4)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Row
    {
        AABB box;
        bool expected;
        const char* what;
    };
    // Boxes overlap when, on all three axes, the centre distance is at most the sum of the
    // extents. Here 2 against 1 + 1 still counts, while 2.001 does not.
    const Row rows[] = {
        {AABB(Vector3f(2, 0, 0), Vector3f(1, 1, 1)), true, "faces touch"},
        {AABB(Vector3f(2.001f, 0, 0), Vector3f(1, 1, 1)), false, "just apart"},
        {AABB(Vector3f(0.5f, 0.5f, -0.5f), Vector3f(0.1f, 0.1f, 0.1f)), true, "inside"},
        {AABB(Vector3f(0, 0, 2.5f), Vector3f(1, 1, 1)), false, "apart on z only"},
        {AABB(Vector3f(300, 300, 302), Vector3f(1, 1, 1)), true, "touches the last lane"},
        {AABB(Vector3f(nan, 0, 0), Vector3f(1, 1, 1)), false, "not-a-number centre"},
        {AABB(Vector3f(0, 0, 0), Vector3f(1, nan, 1)), false, "not-a-number extent"},
    };
    const FourBoxes q = OneNearThreeFar();
    for (bool reference : {false, true})
    {
        for (const Row& row : rows)
            EXPECT_EQ(row.expected, Intersects(q, &row.box, 1, reference))
                << row.what << (reference ? " (reference)" : "");
        EXPECT_FALSE(Intersects(q, nullptr, 0, reference)) << "no boxes";
        // The answer comes from any box of the array, not only the first.
        const AABB several[] = {rows[1].box, rows[3].box, rows[0].box};
        // Only the third box hits, so a count of 3 finds it and a count of 2 must stop before it.
        EXPECT_TRUE(Intersects(q, several, 3, reference));
        EXPECT_FALSE(Intersects(q, several, 2, reference));
    }
}

TEST(GeometryUtility, AnyAABBIntersects4VectorPathAgreesWithReference)
{
    // The fixed seed repeats the same engine sequence on each run, so a failing trial number can
    // be reproduced.
    std::mt19937 rng(17);
    std::uniform_real_distribution<float> pos(-10, 10), ext(0, 2);
    for (int trial = 0; trial < 500; ++trial)
    {
        FourBoxes q;
        for (int j = 0; j < 4; ++j)
        {
            q.cx[j] = pos(rng), q.cy[j] = pos(rng), q.cz[j] = pos(rng);
            q.ex[j] = ext(rng), q.ey[j] = ext(rng), q.ez[j] = ext(rng);
        }
        std::vector<AABB> boxes(1 + trial % 5);
        for (AABB& b : boxes)
            b = AABB(Vector3f(pos(rng), pos(rng), pos(rng)), Vector3f(ext(rng), ext(rng), ext(rng)));
        ASSERT_EQ(Intersects(q, boxes.data(), boxes.size(), true), Intersects(q, boxes.data(), boxes.size(), false))
            << "trial " << trial;
    }
}
} // namespace
