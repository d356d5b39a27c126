#pragma once
// Matrix3x3f: a 3x3 float matrix stored column-major (element (row r, column c) is
// m_Data[c * 3 + r]) acting on column vectors. Plain value type; all functions are pure
// and callable from any thread. Nothing here logs: a singular matrix makes Invert return
// false with a zeroed matrix, a degenerate look direction makes MatrixFromLookRotation
// return false (identity output, or unchanged as documented below).

#include "Runtime/Core/Math/Vector3.h"

struct Matrix4x4f;
struct Quaternionf;

struct Matrix3x3f
{
    float m_Data[9];

    Matrix3x3f() = default;
    // The nine elements in memory order: column 0 first.
    constexpr Matrix3x3f(float e0, float e1, float e2, float e3, float e4, float e5, float e6, float e7, float e8)
        : m_Data{e0, e1, e2, e3, e4, e5, e6, e7, e8}
    {
    }
    // The upper-left 3x3 of a 4x4 matrix.
    explicit Matrix3x3f(const Matrix4x4f& m);

    float& Get(int row, int column) { return m_Data[column * 3 + row]; }
    float Get(int row, int column) const { return m_Data[column * 3 + row]; }
    float& operator()(int row, int column) { return m_Data[column * 3 + row]; }
    float operator()(int row, int column) const { return m_Data[column * 3 + row]; }
    float& operator[](int index) { return m_Data[index]; }
    float operator[](int index) const { return m_Data[index]; }
    float* GetPtr() { return m_Data; }
    const float* GetPtr() const { return m_Data; }

    Vector3f GetColumn(int column) const
    {
        return Vector3f(m_Data[column * 3], m_Data[column * 3 + 1], m_Data[column * 3 + 2]);
    }
    void SetColumn(int column, const Vector3f& v)
    {
        m_Data[column * 3] = v.x;
        m_Data[column * 3 + 1] = v.y;
        m_Data[column * 3 + 2] = v.z;
    }
    Vector3f GetRow(int row) const { return Vector3f(Get(row, 0), Get(row, 1), Get(row, 2)); }

    Matrix3x3f& SetIdentity();
    Matrix3x3f& SetZero();
    Matrix3x3f& MakeFromColumns(const Vector3f& c0, const Vector3f& c1, const Vector3f& c2);
    // Diagonal (s.x, s.y, s.z).
    Matrix3x3f& MakeScale(const Vector3f& s);

    // this = this * rhs.
    Matrix3x3f& MultiplyAssign(const Matrix3x3f& rhs);
    Matrix3x3f& operator*=(const Matrix3x3f& rhs) { return MultiplyAssign(rhs); }
    Matrix3x3f& operator*=(float s);

    Vector3f MultiplyVector3(const Vector3f& v) const
    {
        return Vector3f(m_Data[0] * v.x + m_Data[3] * v.y + m_Data[6] * v.z,
                        m_Data[1] * v.x + m_Data[4] * v.y + m_Data[7] * v.z,
                        m_Data[2] * v.x + m_Data[5] * v.y + m_Data[8] * v.z);
    }
    Vector3f MultiplyVector3Transpose(const Vector3f& v) const
    {
        return Vector3f(m_Data[0] * v.x + m_Data[1] * v.y + m_Data[2] * v.z,
                        m_Data[3] * v.x + m_Data[4] * v.y + m_Data[5] * v.z,
                        m_Data[6] * v.x + m_Data[7] * v.y + m_Data[8] * v.z);
    }

    Matrix3x3f& Transpose();
    // Inverse through the 4x4 inverse of the embedded matrix; false and all zeros when singular.
    bool Invert();
    // Inverse then transposed (normal matrices); false and all zeros when singular.
    bool InvertTranspose();
    float GetDeterminant() const;

    static const Matrix3x3f identity;
    static const Matrix3x3f zero;
};

inline constexpr Matrix3x3f Matrix3x3f::identity(1, 0, 0, 0, 1, 0, 0, 0, 1);
inline constexpr Matrix3x3f Matrix3x3f::zero(0, 0, 0, 0, 0, 0, 0, 0, 0);

Matrix3x3f operator*(const Matrix3x3f& a, const Matrix3x3f& b);

// Every one of the nine |a[i] - b[i]| <= epsilon.
bool CompareApproximately(const Matrix3x3f& a, const Matrix3x3f& b, float epsilon = kMathEpsilon);

// The rotation matrix of q, without normalising q.
void QuaternionToMatrix3x3(const Quaternionf& q, Matrix3x3f& out);
// The unit quaternion of a rotation matrix.
void MatrixToQuaternion(const Matrix3x3f& m, Quaternionf& out);

// A rotation whose z axis is forward and whose y axis lies in the plane of forward and up.
// False with the identity when forward is (nearly) zero or parallel to up.
bool MatrixFromLookRotation(const Vector3f& forward, const Vector3f& up, Matrix3x3f& out);
// The same as a quaternion; false and out unchanged when the matrix step fails.
bool LookRotationToQuaternion(const Vector3f& forward, const Vector3f& up, Quaternionf& out);

// The shortest rotation taking the unit vector from onto the unit vector to; for opposite
// vectors a half turn about an axis perpendicular to from.
void FromToRotationMatrix(const Vector3f& from, const Vector3f& to, Matrix3x3f& out);
Quaternionf FromToRotation(const Vector3f& from, const Vector3f& to);
