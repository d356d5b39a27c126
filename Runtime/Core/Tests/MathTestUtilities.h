#pragma once
// Independent textbook references and comparison helpers for the math tests. Nothing here
// calls the code under test, so a shared mistake cannot hide in both sides.

#include "Runtime/Core/Math/Matrix3x3.h"
#include "Runtime/Core/Math/Matrix4x4.h"
#include "Runtime/Core/Math/Quaternion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace MathTest
{
// Row-major double matrices: r[row][column].
struct Dmat4
{
    double m[4][4];
};
struct Dmat3
{
    double m[3][3];
};

// Element (r, c) is read from index c * 4 + r; for example (0, 3), the x translation, comes from
// index 12. Reading the raw array keeps the references independent of the accessor under test.
inline Dmat4 ToDouble(const Matrix4x4f& a)
{
    Dmat4 d;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            d.m[r][c] = a.m_Data[c * 4 + r];
    return d;
}

// With column vectors the product a * b applies b first and a second.
inline Dmat4 Multiply(const Dmat4& a, const Dmat4& b)
{
    Dmat4 out;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
        {
            double sum = 0.0;
            for (int k = 0; k < 4; ++k)
                sum += a.m[r][k] * b.m[k][c];
            out.m[r][c] = sum;
        }
    return out;
}

inline Dmat3 Multiply(const Dmat3& a, const Dmat3& b)
{
    Dmat3 out;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
        {
            double sum = 0.0;
            for (int k = 0; k < 3; ++k)
                sum += a.m[r][k] * b.m[k][c];
            out.m[r][c] = sum;
        }
    return out;
}

// Textbook right-handed rotations about the axes (column vectors).
inline Dmat3 RotationX(double a)
{
    return Dmat3{{{1, 0, 0}, {0, std::cos(a), -std::sin(a)}, {0, std::sin(a), std::cos(a)}}};
}
inline Dmat3 RotationY(double a)
{
    return Dmat3{{{std::cos(a), 0, std::sin(a)}, {0, 1, 0}, {-std::sin(a), 0, std::cos(a)}}};
}
inline Dmat3 RotationZ(double a)
{
    return Dmat3{{{std::cos(a), -std::sin(a), 0}, {std::sin(a), std::cos(a), 0}, {0, 0, 1}}};
}

// Rodrigues' formula for a rotation of angle a about the unit axis (x, y, z).
inline Dmat3 RotationAxisAngle(double x, double y, double z, double a)
{
    // The axis must have length one, or the result is not a rotation. For the axis (0, 0, 1) the
    // terms reduce to RotationZ: c and -s in the first row, s and c in the second, and t + c = 1
    // in the corner.
    const double c = std::cos(a), s = std::sin(a), t = 1.0 - c;
    return Dmat3{{{t * x * x + c, t * x * y - s * z, t * x * z + s * y},
                  {t * x * y + s * z, t * y * y + c, t * y * z - s * x},
                  {t * x * z - s * y, t * y * z + s * x, t * z * z + c}}};
}

// Determinant by Gaussian elimination with partial pivoting, in double.
inline double Determinant(Dmat4 a)
{
    // The matrix is taken by value, so the elimination can overwrite it without touching the
    // caller's copy.
    double det = 1.0;
    for (int col = 0; col < 4; ++col)
    {
        // Taking the largest element of the column as pivot keeps the factors below at most 1 in
        // size, which limits the growth of rounding errors.
        int pivot = col;
        for (int r = col + 1; r < 4; ++r)
            if (std::fabs(a.m[r][col]) > std::fabs(a.m[pivot][col]))
                pivot = r;
        // If even the largest candidate is zero the matrix is singular, and stopping here avoids a
        // division by zero.
        if (a.m[pivot][col] == 0.0)
            return 0.0;
        if (pivot != col)
        {
            for (int c = 0; c < 4; ++c)
                std::swap(a.m[pivot][c], a.m[col][c]);
            // Each row exchange flips the sign: an identity with its first two rows swapped needs
            // one exchange and gives -1.
            det = -det;
        }
        det *= a.m[col][col];
        for (int r = col + 1; r < 4; ++r)
        {
            const double f = a.m[r][col] / a.m[col][col];
            for (int c = col; c < 4; ++c)
                a.m[r][c] -= f * a.m[col][c];
        }
    }
    return det;
}

inline void ExpectMatrixNear(const Dmat4& expected, const Matrix4x4f& actual, double tolerance, const char* what = "")
{
    // Every element is reported on its own, so one failure shows the whole pattern of wrong
    // elements.
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            EXPECT_NEAR(expected.m[r][c], actual.Get(r, c), tolerance) << what << " element (" << r << ", " << c << ")";
}

inline void ExpectMatrixNear(const Dmat3& expected, const Matrix3x3f& actual, double tolerance, const char* what = "")
{
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(expected.m[r][c], actual.Get(r, c), tolerance) << what << " element (" << r << ", " << c << ")";
}

inline void ExpectMatrixNear(const Matrix4x4f& expected, const Matrix4x4f& actual, double tolerance,
                             const char* what = "")
{
    ExpectMatrixNear(ToDouble(expected), actual, tolerance, what);
}

inline void ExpectVectorNear(const Vector3f& expected, const Vector3f& actual, double tolerance, const char* what = "")
{
    EXPECT_NEAR(expected.x, actual.x, tolerance) << what << " x";
    EXPECT_NEAR(expected.y, actual.y, tolerance) << what << " y";
    EXPECT_NEAR(expected.z, actual.z, tolerance) << what << " z";
}

// q and -q are the same rotation.
inline void ExpectSameRotation(const Quaternionf& expected, const Quaternionf& actual, double tolerance,
                               const char* what = "")
{
    // A negative dot product means the two lie on opposite sides, so the actual value is negated
    // first. For (0, 0, 0, 1) and (0, 0, 0, -1) the dot product is -1 and the comparison then
    // succeeds.
    const double sign =
        (expected.x * actual.x + expected.y * actual.y + expected.z * actual.z + expected.w * actual.w) < 0.0 ? -1.0
                                                                                                              : 1.0;
    EXPECT_NEAR(expected.x, sign * actual.x, tolerance) << what << " x";
    EXPECT_NEAR(expected.y, sign * actual.y, tolerance) << what << " y";
    EXPECT_NEAR(expected.z, sign * actual.z, tolerance) << what << " z";
    EXPECT_NEAR(expected.w, sign * actual.w, tolerance) << what << " w";
}

// A matrix with entries in [-range, range] from a fixed-seed generator.
inline Matrix4x4f RandomMatrix(std::mt19937& rng, float range = 4.0f)
{
    std::uniform_real_distribution<float> dist(-range, range);
    Matrix4x4f m;
    // Filled in storage order, one draw for each element, so one matrix advances the generator the
    // same way whatever the range.
    for (float& e : m.m_Data)
        e = dist(rng);
    return m;
}

inline Quaternionf RandomRotation(std::mt19937& rng)
{
    // Four normally distributed values scaled to length one have no preferred direction, so the
    // rotations are spread evenly. Uniform draws from a cube would favour its corners.
    std::normal_distribution<float> dist(0.0f, 1.0f);
    Quaternionf q(dist(rng), dist(rng), dist(rng), dist(rng));
    const float len = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
    return Quaternionf(q.x / len, q.y / len, q.z / len, q.w / len);
}
} // namespace MathTest
