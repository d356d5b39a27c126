#pragma once
// Matrix4x4f: a 4x4 float matrix stored column-major (element (row r, column c) is
// m_Data[c * 4 + r]) acting on column vectors, p' = M * p. Columns 0..2 are the images of
// the x, y and z axes and column 3 the translation; an affine matrix has row 3 = (0, 0, 0, 1).
// Plain value type; every function is pure and callable from any thread. Nothing here logs
// or allocates: inverses of singular matrices return false and write all zeros.
// Angles are radians except the vertical field of view of MakePerspective (degrees).

#include "Runtime/Core/Math/Vector3.h"
#include "Runtime/Core/Math/Vector4.h"

#include <cstddef>

struct Matrix3x3f;
struct Quaternionf;

struct Matrix4x4f
{
    float m_Data[16];

    Matrix4x4f() = default;
    // The sixteen elements in memory order: column 0 first.
    constexpr Matrix4x4f(float e0, float e1, float e2, float e3, float e4, float e5, float e6, float e7, float e8,
                         float e9, float e10, float e11, float e12, float e13, float e14, float e15)
        : m_Data{e0, e1, e2, e3, e4, e5, e6, e7, e8, e9, e10, e11, e12, e13, e14, e15}
    {
    }

    float& Get(int row, int column) { return m_Data[column * 4 + row]; }
    float Get(int row, int column) const { return m_Data[column * 4 + row]; }
    float& operator()(int row, int column) { return m_Data[column * 4 + row]; }
    float operator()(int row, int column) const { return m_Data[column * 4 + row]; }
    float& operator[](int index) { return m_Data[index]; }
    float operator[](int index) const { return m_Data[index]; }
    float* GetPtr() { return m_Data; }
    const float* GetPtr() const { return m_Data; }

    Vector4f GetColumn(int column) const { return Vector4f(m_Data + column * 4); }
    void SetColumn(int column, const Vector4f& v)
    {
        m_Data[column * 4] = v.x;
        m_Data[column * 4 + 1] = v.y;
        m_Data[column * 4 + 2] = v.z;
        m_Data[column * 4 + 3] = v.w;
    }
    Vector4f GetRow(int row) const { return Vector4f(Get(row, 0), Get(row, 1), Get(row, 2), Get(row, 3)); }
    Vector3f GetAxisX() const { return Vector3f(m_Data[0], m_Data[1], m_Data[2]); }
    Vector3f GetAxisY() const { return Vector3f(m_Data[4], m_Data[5], m_Data[6]); }
    Vector3f GetAxisZ() const { return Vector3f(m_Data[8], m_Data[9], m_Data[10]); }
    Vector3f GetPosition() const { return Vector3f(m_Data[12], m_Data[13], m_Data[14]); }
    void SetPosition(const Vector3f& p)
    {
        m_Data[12] = p.x;
        m_Data[13] = p.y;
        m_Data[14] = p.z;
    }

    Matrix4x4f& MakeIdentity();
    Matrix4x4f& SetZero();
    // Diagonal (s.x, s.y, s.z, 1).
    Matrix4x4f& MakeScale(const Vector3f& s);
    // this = this * Scale(s): columns 0..2 (all four elements) scaled.
    Matrix4x4f& ApplyScale(const Vector3f& s);
    Matrix4x4f& MakeTranslation(const Vector3f& t);
    Matrix4x4f& MakeFromAxes(const Vector3f& xAxis, const Vector3f& yAxis, const Vector3f& zAxis);
    Matrix4x4f& MakeFromPositionAndAxes(const Vector3f& position, const Vector3f& xAxis, const Vector3f& yAxis,
                                        const Vector3f& zAxis);
    // Rows 0..2 are the axes: the inverse of MakeFromAxes when they are orthonormal.
    Matrix4x4f& MakeRowsFromAxes(const Vector3f& xAxis, const Vector3f& yAxis, const Vector3f& zAxis);
    Matrix4x4f& MakeTranslationRotation(const Vector3f& position, const Quaternionf& q);
    // T * R * S.
    Matrix4x4f& MakeTRS(const Vector3f& position, const Quaternionf& q, const Vector3f& scale);
    // Upper 3x3 copied, the rest from the identity.
    Matrix4x4f& MakeFromMatrix3x3(const Matrix3x3f& m);
    Matrix4x4f& CopyFrom(const float* sixteenFloats);

    // this = this * rhs, through the 4x4 product kernel.
    Matrix4x4f& MultiplyAssign(const Matrix4x4f& rhs);
    Matrix4x4f& operator*=(const Matrix4x4f& rhs) { return MultiplyAssign(rhs); }

    // (M * (p, 1)).xyz: the affine transform of a point, row 3 ignored.
    Vector3f MultiplyPoint3(const Vector3f& p) const
    {
        return Vector3f(m_Data[0] * p.x + m_Data[4] * p.y + m_Data[8] * p.z + m_Data[12],
                        m_Data[1] * p.x + m_Data[5] * p.y + m_Data[9] * p.z + m_Data[13],
                        m_Data[2] * p.x + m_Data[6] * p.y + m_Data[10] * p.z + m_Data[14]);
    }
    // The upper 3x3 applied to a direction.
    Vector3f MultiplyVector3(const Vector3f& v) const
    {
        return Vector3f(m_Data[0] * v.x + m_Data[4] * v.y + m_Data[8] * v.z,
                        m_Data[1] * v.x + m_Data[5] * v.y + m_Data[9] * v.z,
                        m_Data[2] * v.x + m_Data[6] * v.y + m_Data[10] * v.z);
    }
    Vector4f MultiplyVector4(const Vector4f& v) const
    {
        return Vector4f(m_Data[0] * v.x + m_Data[4] * v.y + m_Data[8] * v.z + m_Data[12] * v.w,
                        m_Data[1] * v.x + m_Data[5] * v.y + m_Data[9] * v.z + m_Data[13] * v.w,
                        m_Data[2] * v.x + m_Data[6] * v.y + m_Data[10] * v.z + m_Data[14] * v.w,
                        m_Data[3] * v.x + m_Data[7] * v.y + m_Data[11] * v.z + m_Data[15] * v.w);
    }
    // M * (p, 1) divided by its w; false (and out = zero) when w is 0 or not finite.
    bool PerspectiveMultiplyPoint3(const Vector3f& p, Vector3f& out) const;

    Matrix4x4f& Transpose();
    // The full 24-term determinant, evaluated in double precision.
    float GetDeterminant() const;
    bool IsIdentity(float epsilon = kMathEpsilon) const;

    // Vertical field of view in degrees.
    Matrix4x4f& MakePerspective(float fovDegrees, float aspect, float zNear, float zFar);
    // Square pixels: the cotangent of the half angle for both axes.
    Matrix4x4f& MakePerspectiveFromCotangent(float cotangent, float zNear, float zFar);
    Matrix4x4f& MakeFrustum(float left, float right, float bottom, float top, float zNear, float zFar);
    Matrix4x4f& MakeOrtho(float left, float right, float bottom, float top, float zNear, float zFar);
    // Replaces the depth range of this projection; referenceDistance is the distance at
    // which the old frustum's width and height are measured.
    Matrix4x4f& AdjustDepthRange(float referenceDistance, float zNear, float zFar);

    // Stored form: sixteen floats named "e" + row digit + column digit, written row by row
    // (e00, e01, e02, e03, e10, ...) although memory runs column by column.
    static const char* GetTypeString() { return "Matrix4x4f"; }
    static const char* GetStoredFieldName(int row, int column);
    template <class TransferFunction> void Transfer(TransferFunction& transfer)
    {
        for (int row = 0; row < 4; ++row)
            for (int column = 0; column < 4; ++column)
                transfer.Transfer(Get(row, column), GetStoredFieldName(row, column));
    }

    static const Matrix4x4f identity;
};

inline constexpr Matrix4x4f Matrix4x4f::identity(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1);

Matrix4x4f operator*(const Matrix4x4f& a, const Matrix4x4f& b);

// out = a * b for affine a and b (row 3 taken as (0, 0, 0, 1)); out may be a or b.
void MultiplyAffineMatrices(const Matrix4x4f& a, const Matrix4x4f& b, Matrix4x4f& out);

// out[i] = (M * (in[i], 1)).xyz; strides in bytes; in and out may be the same stream.
void TransformPointsStrided(const Matrix4x4f& m, const Vector3f* input, size_t inputStride, Vector3f* output,
                            size_t outputStride, size_t count);
// out[i] = M3x3 * in[i]; strides in bytes; in and out may be the same stream.
void TransformDirectionsStrided(const Matrix4x4f& m, const Vector3f* input, size_t inputStride, Vector3f* output,
                                size_t outputStride, size_t count);

// Every one of the sixteen |a[i] - b[i]| <= epsilon.
bool CompareApproximately(const Matrix4x4f& a, const Matrix4x4f& b, float epsilon = kMathEpsilon);

enum MatrixScaleClass
{
    kMatrixScaleNone = 0,
    kMatrixScaleUniform = 1,
    kMatrixScaleNonUniform = 2,
};
// A MatrixScaleClass value from the squared lengths of columns 0..2.
int ClassifyMatrixScale(const Matrix4x4f& m, float tolerance);

// General inverse by Gauss-Jordan elimination with partial pivoting; in and out may be the
// same matrix. False with out all zeros when the matrix is singular or holds values that are
// not finite.
bool InvertMatrixGaussJordan(const Matrix4x4f& in, Matrix4x4f& out);
// Inverse of an affine matrix (row 3 ignored); in and out may be the same matrix. False with
// out all zeros when the 3x3 part is singular (squared determinant below 1e-25) or its
// determinant is not finite.
bool InvertAffineMatrix(const Matrix4x4f& in, Matrix4x4f& out);

// The rotation matrix of q, without normalising q; no translation.
void QuaternionToMatrix4x4(const Quaternionf& q, Matrix4x4f& out);
// The unit quaternion of the upper 3x3 (which must be a rotation).
Quaternionf Matrix4x4ToQuaternion(const Matrix4x4f& m);
// The rotation of the upper 3x3 with scale and shear removed (the orthogonal factor of its
// singular value decomposition).
Quaternionf ExtractRotationFromMatrix(const Matrix4x4f& m);
// Splits an affine matrix into position, rotation (scale and shear removed) and the scale
// along the rotated axes; a mirrored matrix yields one negative scale component.
void DecomposeTRS(const Matrix4x4f& m, Vector3f& position, Quaternionf& rotation, Vector3f& scale);
