/*
 * Checks the perspective, frustum and orthographic builders of Matrix4x4f and the later change of
 * their depth range. Visible points have negative z, and the near plane must land on depth -1 and
 * the far plane on 1. A test builds a matrix, then compares its elements with worked numbers, maps
 * corner points through it, or compares it with a second matrix that should be equal. A helper
 * requires the elements a projection does not use to be zero.
 */
#include "Runtime/Core/Math/Matrix4x4.h"
#include "Runtime/Core/Tests/MathTestUtilities.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace MathTest;

namespace
{
// Clip-space point divided by w, computed here from the matrix elements directly.
Vector3f Project(const Matrix4x4f& m, const Vector3f& p)
{
    // The resulting w must not be 0. A perspective matrix gives w = -z, so callers pass points on
    // the near or far plane, not at z = 0.
    double out[4];
    for (int r = 0; r < 4; ++r)
        out[r] = m.Get(r, 0) * p.x + m.Get(r, 1) * p.y + m.Get(r, 2) * p.z + m.Get(r, 3);
    return Vector3f(float(out[0] / out[3]), float(out[1] / out[3]), float(out[2] / out[3]));
}

// Named elements are skipped, not required to be non-zero, so each caller has to check those by
// other means.
void ExpectOnlyNamedElements(const Matrix4x4f& m, std::initializer_list<std::pair<int, int>> named)
{
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
        {
            bool isNamed = false;
            for (const auto& n : named)
                isNamed |= n.first == r && n.second == c;
            if (!isNamed)
            {
                EXPECT_EQ(0.0f, m.Get(r, c)) << "element (" << r << ", " << c << ")";
            }
        }
}
} // namespace

TEST(MathProjection, PerspectiveElements)
{
    // Expected values from 1 / tan(fov / 2) and the depth formulas, evaluated in double.
    struct Case
    {
        // Near 1 and far 3 give m22 = -(3 + 1) / (3 - 1) = -2 and m23 = -2 * 3 * 1 / (3 - 1) = -3.
        // The aspect divides m00 only: in the last row 3.732 / 0.5 = 7.464.
        float fov, aspect, zNear, zFar;
        double m00, m11, m22, m23;
    };
    const Case cases[] = {
        {90, 1, 1, 3, 1.0, 1.0, -2.0, -3.0},
        {60, 16.0f / 9.0f, 0.3f, 1000, 0.9742785792574936, 1.7320508075688774, -1.000600180054016, -0.6001800540162049},
        {45, 1, 0.1f, 100, 2.414213562373095, 2.414213562373095, -1.002002002002002, -0.20020020020020018},
        {30, 0.5f, 2, 20, 7.464101615137755, 3.7320508075688776, -1.2222222222222223, -4.444444444444445},
    };
    for (const Case& c : cases)
    {
        Matrix4x4f m;
        m.MakePerspective(c.fov, c.aspect, c.zNear, c.zFar);
        // The tolerance is relative because the cotangent grows as the angle narrows. The depth
        // terms are negative, so they take an absolute one.
        EXPECT_NEAR(c.m00, m.Get(0, 0), 2e-6 * c.m00) << c.fov;
        EXPECT_NEAR(c.m11, m.Get(1, 1), 2e-6 * c.m11) << c.fov;
        EXPECT_NEAR(c.m22, m.Get(2, 2), 1e-6) << c.fov;
        EXPECT_NEAR(c.m23, m.Get(2, 3), 1e-6) << c.fov;
        EXPECT_EQ(-1.0f, m.Get(3, 2));
        EXPECT_EQ(0.0f, m.Get(3, 3));
        ExpectOnlyNamedElements(m, {{0, 0}, {1, 1}, {2, 2}, {2, 3}, {3, 2}});

        Matrix4x4f fromCotangent;
        // The cotangent form takes no aspect, so its m00 must equal the m11 passed in, not the m00
        // of m.
        fromCotangent.MakePerspectiveFromCotangent(m.Get(1, 1), c.zNear, c.zFar);
        EXPECT_EQ(m.Get(1, 1), fromCotangent.Get(0, 0));
        EXPECT_EQ(m.Get(2, 2), fromCotangent.Get(2, 2));
        EXPECT_EQ(m.Get(2, 3), fromCotangent.Get(2, 3));
    }
}

TEST(MathProjection, PerspectiveMapsTheViewVolumeToTheClipCube)
{
    const float fov = 60, aspect = 1.5f, zNear = 0.5f, zFar = 50;
    Matrix4x4f m;
    m.MakePerspective(fov, aspect, zNear, zFar);
    const float halfHeight = zNear * std::tan(fov * 0.5f * kDeg2Rad);
    const float halfWidth = halfHeight * aspect;
    // The view volume widens in proportion to distance, so the far corner is the near corner times
    // 50 / 0.5 = 100.
    const float scale = zFar / zNear;

    ExpectVectorNear(Vector3f(1, 1, -1), Project(m, Vector3f(halfWidth, halfHeight, -zNear)), 1e-5, "near corner");
    ExpectVectorNear(Vector3f(-1, -1, 1), Project(m, Vector3f(-halfWidth * scale, -halfHeight * scale, -zFar)), 1e-4,
                     "far corner");
    ExpectVectorNear(Vector3f(0, 0, -1), Project(m, Vector3f(0, 0, -zNear)), 1e-6, "near centre");
}

TEST(MathProjection, FrustumMatchesPerspectiveAndMapsItsCorners)
{
    const float fov = 50, aspect = 1.25f, zNear = 0.3f, zFar = 30;
    const float top = zNear * std::tan(fov * 0.5f * kDeg2Rad);
    Matrix4x4f frustum, perspective;
    frustum.MakeFrustum(-top * aspect, top * aspect, -top, top, zNear, zFar);
    perspective.MakePerspective(fov, aspect, zNear, zFar);
    ExpectMatrixNear(perspective, frustum, 1e-5);

    // An off-centre frustum: its near rectangle maps to the clip square.
    const float left = -0.1f, right = 0.3f, bottom = -0.05f, tops = 0.2f;
    Matrix4x4f offCentre;
    offCentre.MakeFrustum(left, right, bottom, tops, zNear, zFar);
    ExpectVectorNear(Vector3f(-1, -1, -1), Project(offCentre, Vector3f(left, bottom, -zNear)), 1e-5);
    ExpectVectorNear(Vector3f(1, 1, -1), Project(offCentre, Vector3f(right, tops, -zNear)), 1e-5);
    const float s = zFar / zNear;
    // Here m00 = 0.6 / 0.4 = 1.5 and m02 = 0.2 / 0.4 = 0.5. At x = 30, z = -30 the sum is 45 - 15
    // = 30, and dividing by w = 30 yields 1.
    ExpectVectorNear(Vector3f(1, -1, 1), Project(offCentre, Vector3f(right * s, bottom * s, -zFar)), 1e-4);
    ExpectOnlyNamedElements(offCentre, {{0, 0}, {1, 1}, {0, 2}, {1, 2}, {2, 2}, {2, 3}, {3, 2}});
}

TEST(MathProjection, Orthographic)
{
    Matrix4x4f m;
    m.MakeOrtho(-1, 1, -1, 1, 0, 2);
    EXPECT_EQ(-1.0f, m.Get(2, 2));
    EXPECT_EQ(-1.0f, m.Get(2, 3));
    EXPECT_EQ(1.0f, m.Get(3, 3));

    const float left = -3, right = 5, bottom = 1, top = 2, zNear = 0.5f, zFar = 10;
    m.MakeOrtho(left, right, bottom, top, zNear, zFar);
    ExpectVectorNear(Vector3f(-1, -1, -1), m.MultiplyPoint3(Vector3f(left, bottom, -zNear)), 1e-6);
    ExpectVectorNear(Vector3f(1, 1, 1), m.MultiplyPoint3(Vector3f(right, top, -zFar)), 1e-6);
    ExpectOnlyNamedElements(m, {{0, 0}, {1, 1}, {2, 2}, {0, 3}, {1, 3}, {2, 3}, {3, 3}});
}

TEST(MathProjection, AdjustDepthRangeKeepsTheFieldOfView)
{
    struct Case
    {
        float left, right, bottom, top, zNear;
    };
    // The frustum is measured at its own near plane (reference distance = old near).
    const Case cases[] = {
        {-0.2f, 0.2f, -0.15f, 0.15f, 0.3f}, // centred
        {-0.1f, 0.3f, -0.05f, 0.2f, 0.3f},  // off centre
        {-2.0f, 1.0f, -1.0f, 1.5f, 1.0f},
    };
    for (const Case& c : cases)
    {
        Matrix4x4f m;
        m.MakeFrustum(c.left, c.right, c.bottom, c.top, c.zNear, 100);
        const float newNear = 2, newFar = 50;
        m.AdjustDepthRange(c.zNear, newNear, newFar);

        // Edges measured at the old near plane move out along the same rays to the new one: 2 /
        // 0.3 = 6.667 takes an edge from 0.2 to 1.333.
        const float s = newNear / c.zNear;
        Matrix4x4f expected;
        expected.MakeFrustum(c.left * s, c.right * s, c.bottom * s, c.top * s, newNear, newFar);
        ExpectMatrixNear(expected, m, 1e-5);
    }

    Matrix4x4f perspective, expected;
    perspective.MakePerspective(60, 1.5f, 0.3f, 1000);
    // The reference distance is 1 although the old near plane was 0.3; the 60 degree field of view
    // must survive that too.
    perspective.AdjustDepthRange(1, 2, 50);
    expected.MakePerspective(60, 1.5f, 2, 50);
    ExpectMatrixNear(expected, perspective, 1e-5);
}

TEST(MathProjection, AdjustDepthRangeOfOrthographicChangesOnlyDepth)
{
    Matrix4x4f m;
    m.MakeOrtho(-3, 5, 1, 2, 0.5f, 10);
    const Matrix4x4f before = m;
    m.AdjustDepthRange(1, 2, 6);
    EXPECT_FLOAT_EQ(-0.5f, m.Get(2, 2)); // -2 / (6 - 2)
    EXPECT_FLOAT_EQ(-2.0f, m.Get(2, 3)); // -(2 + 6) / (6 - 2)
    for (int i = 0; i < 16; ++i)
    {
        // Elements are stored column by column, so index 10 is row 2, column 2 and index 14 is row
        // 2, column 3.
        if (i != 10 && i != 14)
        {
            EXPECT_EQ(before.m_Data[i], m.m_Data[i]) << i;
        }
    }
}
