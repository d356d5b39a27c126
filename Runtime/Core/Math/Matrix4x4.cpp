/*
 * Builds, multiplies, inverts and takes apart 4x4 float matrices that act on column vectors. Many
 * of the Make functions reset the whole matrix and then fill in single elements, so the order of
 * those steps matters. General products and transposes are handed to the matrix kernels, while
 * rotations pass through the 3x3 matrix and quaternion code. There are two inverses, Gauss-Jordan
 * elimination for a general matrix and a cofactor form for an affine one; both report failure with
 * false and a zeroed output.
 */
#include "Runtime/Core/Math/Matrix4x4.h"

#include "Runtime/Core/Math/Matrix3x3.h"
#include "Runtime/Core/Math/MatrixKernels.h"
#include "Runtime/Core/Math/Quaternion.h"

#include <cstring>

const char* Matrix4x4f::GetStoredFieldName(int row, int column)
{
    static const char* const kNames[16] = {"e00", "e01", "e02", "e03", "e10", "e11", "e12", "e13",
                                           "e20", "e21", "e22", "e23", "e30", "e31", "e32", "e33"};
    if (row < 0 || row > 3 || column < 0 || column > 3)
        return nullptr;
    // The names run row by row, while m_Data is indexed as column * 4 + row: row 1, column 2 is
    // name 6, "e12", but float 9 of m_Data.
    return kNames[row * 4 + column];
}

Matrix4x4f& Matrix4x4f::MakeIdentity()
{
    *this = identity;
    return *this;
}

Matrix4x4f& Matrix4x4f::SetZero()
{
    for (float& e : m_Data)
        e = 0.0f;
    return *this;
}

Matrix4x4f& Matrix4x4f::MakeScale(const Vector3f& s)
{
    SetZero();
    m_Data[0] = s.x;
    m_Data[5] = s.y;
    m_Data[10] = s.z;
    m_Data[15] = 1.0f;
    return *this;
}

Matrix4x4f& Matrix4x4f::ApplyScale(const Vector3f& s)
{
    // Scaling the first three columns equals multiplying by a scale matrix on the right, so the
    // scale acts on a point before the existing transform. Row 3 is included so that this also
    // holds for a projection matrix.
    for (int column = 0; column < 3; ++column)
        for (int row = 0; row < 4; ++row)
            m_Data[column * 4 + row] *= s[column];
    return *this;
}

Matrix4x4f& Matrix4x4f::MakeTranslation(const Vector3f& t)
{
    *this = identity;
    SetPosition(t);
    return *this;
}

Matrix4x4f& Matrix4x4f::MakeFromAxes(const Vector3f& xAxis, const Vector3f& yAxis, const Vector3f& zAxis)
{
    return MakeFromPositionAndAxes(Vector3f::zero, xAxis, yAxis, zAxis);
}

Matrix4x4f& Matrix4x4f::MakeFromPositionAndAxes(const Vector3f& position, const Vector3f& xAxis, const Vector3f& yAxis,
                                                const Vector3f& zAxis)
{
    // The axes are stored as given, without normalising, so their lengths become the scale of the
    // matrix.
    SetColumn(0, Vector4f(xAxis, 0.0f));
    SetColumn(1, Vector4f(yAxis, 0.0f));
    SetColumn(2, Vector4f(zAxis, 0.0f));
    SetColumn(3, Vector4f(position, 1.0f));
    return *this;
}

Matrix4x4f& Matrix4x4f::MakeRowsFromAxes(const Vector3f& xAxis, const Vector3f& yAxis, const Vector3f& zAxis)
{
    const Vector3f* rows[3] = {&xAxis, &yAxis, &zAxis};
    *this = identity;
    // This is the transpose of what MakeFromAxes builds. For perpendicular unit axes it is
    // therefore the inverse rotation, taking a vector to its components along the three axes.
    for (int row = 0; row < 3; ++row)
        for (int column = 0; column < 3; ++column)
            Get(row, column) = (*rows[row])[column];
    return *this;
}

Matrix4x4f& Matrix4x4f::MakeTranslationRotation(const Vector3f& position, const Quaternionf& q)
{
    QuaternionToMatrix4x4(q, *this);
    SetPosition(position);
    return *this;
}

Matrix4x4f& Matrix4x4f::MakeTRS(const Vector3f& position, const Quaternionf& q, const Vector3f& scale)
{
    // The rotation overwrites the whole matrix, so scale and position must follow it. A point is
    // scaled, rotated, then moved: with scale (2, 1, 1), a quarter turn about z and position (5,
    // 0, 0), the point (1, 0, 0) goes to (2, 0, 0), (0, 2, 0) and finally (5, 2, 0).
    QuaternionToMatrix4x4(q, *this);
    for (int column = 0; column < 3; ++column)
        for (int row = 0; row < 3; ++row)
            m_Data[column * 4 + row] *= scale[column];
    SetPosition(position);
    return *this;
}

Matrix4x4f& Matrix4x4f::MakeFromMatrix3x3(const Matrix3x3f& m)
{
    *this = identity;
    for (int column = 0; column < 3; ++column)
        for (int row = 0; row < 3; ++row)
            Get(row, column) = m.Get(row, column);
    return *this;
}

Matrix4x4f& Matrix4x4f::CopyFrom(const float* sixteenFloats)
{
    // The sixteen floats are taken in memory order, column 0 first. memmove allows the source to
    // overlap this matrix.
    std::memmove(m_Data, sixteenFloats, sizeof(m_Data));
    return *this;
}

Matrix4x4f& Matrix4x4f::MultiplyAssign(const Matrix4x4f& rhs)
{
    // The output is also the left operand, so this relies on the kernel accepting an output that
    // overlaps its input; Transpose relies on the same.
    MultiplyMatrices4x4(this, &rhs, this);
    return *this;
}

Matrix4x4f operator*(const Matrix4x4f& a, const Matrix4x4f& b)
{
    Matrix4x4f out;
    MultiplyMatrices4x4(&a, &b, &out);
    return out;
}

bool Matrix4x4f::PerspectiveMultiplyPoint3(const Vector3f& p, Vector3f& out) const
{
    const Vector4f r = MultiplyVector4(Vector4f(p, 1.0f));
    if (r.w == 0.0f || !IsFinite(r.w))
    {
        out = Vector3f::zero;
        return false;
    }
    // A negative w is divided like any other, so a true result does not mean that the point lies
    // in front of the eye.
    const float invW = 1.0f / r.w;
    out = Vector3f(r.x * invW, r.y * invW, r.z * invW);
    return true;
}

Matrix4x4f& Matrix4x4f::Transpose()
{
    TransposeMatrix4x4(this, this);
    return *this;
}

float Matrix4x4f::GetDeterminant() const
{
    // The 24 products are summed in double because large terms of opposite sign can nearly cancel,
    // which would lose far more digits in float.
    const double m00 = Get(0, 0), m01 = Get(0, 1), m02 = Get(0, 2), m03 = Get(0, 3);
    const double m10 = Get(1, 0), m11 = Get(1, 1), m12 = Get(1, 2), m13 = Get(1, 3);
    const double m20 = Get(2, 0), m21 = Get(2, 1), m22 = Get(2, 2), m23 = Get(2, 3);
    const double m30 = Get(3, 0), m31 = Get(3, 1), m32 = Get(3, 2), m33 = Get(3, 3);

    const double result =
        m03 * m12 * m21 * m30 - m02 * m13 * m21 * m30 - m03 * m11 * m22 * m30 + m01 * m13 * m22 * m30 +
        m02 * m11 * m23 * m30 - m01 * m12 * m23 * m30 - m03 * m12 * m20 * m31 + m02 * m13 * m20 * m31 +
        m03 * m10 * m22 * m31 - m00 * m13 * m22 * m31 - m02 * m10 * m23 * m31 + m00 * m12 * m23 * m31 +
        m03 * m11 * m20 * m32 - m01 * m13 * m20 * m32 - m03 * m10 * m21 * m32 + m00 * m13 * m21 * m32 +
        m01 * m10 * m23 * m32 - m00 * m11 * m23 * m32 - m02 * m11 * m20 * m33 + m01 * m12 * m20 * m33 +
        m02 * m10 * m21 * m33 - m00 * m12 * m21 * m33 - m01 * m10 * m22 * m33 + m00 * m11 * m22 * m33;
    return static_cast<float>(result);
}

bool Matrix4x4f::IsIdentity(float epsilon) const
{
    return CompareApproximately(*this, identity, epsilon);
}

Matrix4x4f& Matrix4x4f::MakePerspective(float fovDegrees, float aspect, float zNear, float zFar)
{
    // The half angle in radians, in exactly this order of operations.
    const float halfAngle = ((fovDegrees * 0.5f) / 360.0f) * 2.0f * 3.1415927f;
    const float cotangent = std::cos(halfAngle) / std::sin(halfAngle);
    // This call clears the matrix and puts the cotangent in both (0, 0) and (1, 1), so the aspect
    // correction has to come after it. A field of view of 90 degrees gives a cotangent of 1, and
    // aspect 2 then makes (0, 0) 0.5.
    MakePerspectiveFromCotangent(cotangent, zNear, zFar);
    Get(0, 0) = cotangent / aspect;
    return *this;
}

Matrix4x4f& Matrix4x4f::MakePerspectiveFromCotangent(float cotangent, float zNear, float zFar)
{
    // The planes must differ, as depth is a divisor. The eye looks down negative z, and near and
    // far map to -1 and 1: with planes 1 and 3, (2, 2) is -2 and (2, 3) is -3, so z = -3 gives 6 -
    // 3 = 3, divided by w = 3.
    const float depth = zNear - zFar;
    SetZero();
    Get(0, 0) = cotangent;
    Get(1, 1) = cotangent;
    Get(2, 2) = (zNear + zFar) / depth;
    Get(3, 2) = -1.0f;
    Get(2, 3) = 2.0f * zNear * zFar / depth;
    return *this;
}

Matrix4x4f& Matrix4x4f::MakeFrustum(float left, float right, float bottom, float top, float zNear, float zFar)
{
    // The four edges are measured on the near plane. Edges that are symmetric about the axis make
    // (0, 2) and (1, 2) zero. Here depth is far minus near, hence the minus signs in the z row.
    const float width = right - left;
    const float height = top - bottom;
    const float depth = zFar - zNear;
    SetZero();
    Get(0, 0) = 2.0f * zNear / width;
    Get(1, 1) = 2.0f * zNear / height;
    Get(0, 2) = (left + right) / width;
    Get(1, 2) = (bottom + top) / height;
    Get(2, 2) = -(zNear + zFar) / depth;
    Get(3, 2) = -1.0f;
    Get(2, 3) = -2.0f * zFar * zNear / depth;
    return *this;
}

Matrix4x4f& Matrix4x4f::MakeOrtho(float left, float right, float bottom, float top, float zNear, float zFar)
{
    // Maps the box onto -1 to 1 on each axis and leaves w at 1. With left 0 and right 4, the x
    // scale is 0.5 and the offset -1, so 0 goes to -1 and 4 to 1.
    const float width = right - left;
    const float height = top - bottom;
    const float depth = zFar - zNear;
    SetZero();
    Get(0, 0) = 2.0f / width;
    Get(1, 1) = 2.0f / height;
    Get(2, 2) = -2.0f / depth;
    Get(0, 3) = -(left + right) / width;
    Get(1, 3) = -(bottom + top) / height;
    Get(2, 3) = -(zNear + zFar) / depth;
    Get(3, 3) = 1.0f;
    return *this;
}

Matrix4x4f& Matrix4x4f::AdjustDepthRange(float referenceDistance, float zNear, float zFar)
{
    // A last row of (0, 0, 0, 1) means no perspective divide; only the two depth elements then
    // need replacing, and referenceDistance is not used.
    const bool orthographic = Get(3, 0) == 0.0f && Get(3, 1) == 0.0f && Get(3, 2) == 0.0f && Get(3, 3) == 1.0f;
    if (orthographic)
    {
        const float depth = zFar - zNear;
        Get(2, 2) = -2.0f / depth;
        Get(2, 3) = -(zNear + zFar) / depth;
        return *this;
    }

    // Recovers the frustum size at referenceDistance, then s scales it to the new near plane, so
    // the viewing angles stay the same. With (0, 0) = 1, (0, 2) = 0, distance 10 and zNear 2,
    // width is 20, s is 0.2 and the edges are -2 and 2, which gives (0, 0) = 1 again. The distance
    // cancels out but must not be zero.
    const float width = 2.0f * referenceDistance / Get(0, 0);
    const float height = 2.0f * referenceDistance / Get(1, 1);
    const float centerX = (Get(0, 2) + 1.0f) / 2.0f;
    const float centerY = (Get(1, 2) + 1.0f) / 2.0f;
    const float s = zNear / referenceDistance;
    const float left = s * width * (centerX - 1.0f);
    const float right = s * width * centerX;
    const float bottom = s * height * (centerY - 1.0f);
    const float top = s * height * centerY;
    return MakeFrustum(left, right, bottom, top, zNear, zFar);
}

void MultiplyAffineMatrices(const Matrix4x4f& a, const Matrix4x4f& b, Matrix4x4f& out)
{
    // The last rows of a and b are taken to be (0, 0, 0, 1) and are not read. Working in a local
    // lets out be the same matrix as a or b.
    Matrix4x4f result;
    for (int column = 0; column < 4; ++column)
    {
        for (int row = 0; row < 3; ++row)
        {
            float sum =
                a.Get(row, 0) * b.Get(0, column) + a.Get(row, 1) * b.Get(1, column) + a.Get(row, 2) * b.Get(2, column);
            if (column == 3)
                sum += a.Get(row, 3);
            result.Get(row, column) = sum;
        }
        result.Get(3, column) = column == 3 ? 1.0f : 0.0f;
    }
    out = result;
}

namespace
{
// Strided input and output may be unaligned and interleaved with other data, so every
// element is copied in and out.
template <typename Transform>
void TransformStrided(const Vector3f* input, size_t inputStride, Vector3f* output, size_t outputStride, size_t count,
                      Transform transform)
{
    // Byte pointers, because the strides count bytes rather than vectors.
    const unsigned char* in = reinterpret_cast<const unsigned char*>(input);
    unsigned char* out = reinterpret_cast<unsigned char*>(output);
    for (size_t i = 0; i < count; ++i, in += inputStride, out += outputStride)
    {
        // Each element is read in full before its result is written, so transforming an array in
        // place with equal strides works.
        Vector3f v;
        std::memcpy(&v, in, sizeof(v));
        const Vector3f r = transform(v);
        std::memcpy(out, &r, sizeof(r));
    }
}
} // namespace

void TransformPointsStrided(const Matrix4x4f& m, const Vector3f* input, size_t inputStride, Vector3f* output,
                            size_t outputStride, size_t count)
{
    // The matrix is captured by reference and read for each element, so it must not lie inside the
    // output range.
    TransformStrided(input, inputStride, output, outputStride, count,
                     [&m](const Vector3f& p) { return m.MultiplyPoint3(p); });
}

void TransformDirectionsStrided(const Matrix4x4f& m, const Vector3f* input, size_t inputStride, Vector3f* output,
                                size_t outputStride, size_t count)
{
    TransformStrided(input, inputStride, output, outputStride, count,
                     [&m](const Vector3f& v) { return m.MultiplyVector3(v); });
}

bool CompareApproximately(const Matrix4x4f& a, const Matrix4x4f& b, float epsilon)
{
    for (int i = 0; i < 16; ++i)
        if (!(std::fabs(a.m_Data[i] - b.m_Data[i]) <= epsilon))
            return false;
    return true;
}

int ClassifyMatrixScale(const Matrix4x4f& m, float tolerance)
{
    // These are squared lengths, so the first test applies the tolerance to squares, while the
    // uniform test applies it to the ratio of true lengths. Axes of length 2, 2, 2 have ratio 1
    // and are uniform; 1, 1, 2 have ratio 2 and are not.
    const float l0 = SqrMagnitude(m.GetAxisX());
    const float l1 = SqrMagnitude(m.GetAxisY());
    const float l2 = SqrMagnitude(m.GetAxisZ());
    const float lo = Min(l0, Min(l1, l2));
    const float hi = Max(l0, Max(l1, l2));
    if (lo >= 1.0f - tolerance && hi <= 1.0f + tolerance)
        return kMatrixScaleNone;
    // A collapsed axis is settled here, before its length becomes a divisor.
    if (lo == 0.0f)
        return kMatrixScaleNonUniform;
    if (std::sqrt(hi) / std::sqrt(lo) < 1.0f + tolerance)
        return kMatrixScaleUniform;
    return kMatrixScaleNonUniform;
}

bool InvertMatrixGaussJordan(const Matrix4x4f& in, Matrix4x4f& out)
{
    // Infinities or not-a-number values leave no meaningful inverse: fail like a singular
    // matrix rather than hand back a matrix of not-a-number values that reports success.
    for (float e : in.m_Data)
        if (!IsFinite(e))
        {
            out.SetZero();
            return false;
        }

    // The augmented matrix [M | I], one row of eight per matrix row.
    float rows[4][8];
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
        {
            rows[r][c] = in.Get(r, c);
            rows[r][c + 4] = r == c ? 1.0f : 0.0f;
        }

    for (int column = 0; column < 4; ++column)
    {
        // Partial pivoting; a strictly larger value is needed to move a lower row up.
        int pivot = column;
        // Taking the largest entry as pivot keeps every elimination factor at magnitude 1 or less,
        // which limits the growth of rounding errors.
        for (int r = column + 1; r < 4; ++r)
            if (std::fabs(rows[r][column]) > std::fabs(rows[pivot][column]))
                pivot = r;
        if (pivot != column)
            for (int c = 0; c < 8; ++c)
            {
                const float t = rows[column][c];
                rows[column][c] = rows[pivot][c];
                rows[pivot][c] = t;
            }

        // A pivot that overflowed to infinity fails the same way.
        const float p = rows[column][column];
        // Only an exact zero counts as singular here, whereas InvertAffineMatrix uses a threshold
        // on the determinant.
        if (p == 0.0f || !IsFinite(p))
        {
            out.SetZero();
            return false;
        }

        for (int r = column + 1; r < 4; ++r)
        {
            const float factor = rows[r][column] / p;
            if (factor == 0.0f)
                continue;
            // Entries left of the pivot column are already zero in both rows, so the update can
            // start at the pivot.
            for (int c = column; c < 8; ++c)
                rows[r][c] -= factor * rows[column][c];
        }
    }

    // Normalise each row by its pivot, then clear the entries above the pivots, bottom up.
    for (int r = 0; r < 4; ++r)
    {
        // The elimination loop has already rejected zero pivots, so this division is defined.
        const float inv = 1.0f / rows[r][r];
        for (int c = r; c < 8; ++c)
            rows[r][c] *= inv;
    }
    for (int column = 3; column > 0; --column)
        for (int r = column - 1; r >= 0; --r)
        {
            const float factor = rows[r][column];
            if (factor == 0.0f)
                continue;
            for (int c = column; c < 8; ++c)
                rows[r][c] -= factor * rows[column][c];
        }

    // The left half is now the identity and the right half the inverse. On success out is first
    // written here, after the input was copied, so in and out may be the same matrix.
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            out.Get(r, c) = rows[r][c + 4];
    return true;
}

bool InvertAffineMatrix(const Matrix4x4f& in, Matrix4x4f& out)
{
    // Only the upper three rows are read; the last is taken to be (0, 0, 0, 1).
    const float m00 = in.Get(0, 0), m01 = in.Get(0, 1), m02 = in.Get(0, 2);
    const float m10 = in.Get(1, 0), m11 = in.Get(1, 1), m12 = in.Get(1, 2);
    const float m20 = in.Get(2, 0), m21 = in.Get(2, 1), m22 = in.Get(2, 2);
    const Vector3f t = in.GetPosition();

    // Positive and negative terms summed apart, so a near-zero determinant keeps its sign.
    float positive = 0.0f;
    float negative = 0.0f;
    float term = m00 * m11 * m22;
    (term >= 0.0f ? positive : negative) += term;
    term = m10 * m21 * m02;
    (term >= 0.0f ? positive : negative) += term;
    term = m20 * m01 * m12;
    (term >= 0.0f ? positive : negative) += term;
    term = -m20 * m11 * m02;
    (term >= 0.0f ? positive : negative) += term;
    term = -m10 * m01 * m22;
    (term >= 0.0f ? positive : negative) += term;
    term = -m00 * m21 * m12;
    (term >= 0.0f ? positive : negative) += term;
    const float det = positive + negative;

    // Written so that a not-a-number determinant fails as well.
    const float det2 = det * det;
    // The limit on the square means a determinant of about 3.2e-13 in magnitude. A uniform scale
    // of 0.0001 has determinant 1e-12 and passes, while 0.00005 gives 1.25e-13 and fails. A
    // determinant whose square overflows float is rejected too.
    if (!(static_cast<double>(det2) >= 1e-25) || !IsFinite(det2))
    {
        out.SetZero();
        return false;
    }

    const float invDet = 1.0f / det;
    Matrix4x4f result;
    // Each element is a cofactor of the transposed position divided by the determinant, which is
    // why the row and column indices look swapped.
    result.Get(0, 0) = (m11 * m22 - m21 * m12) * invDet;
    result.Get(0, 1) = -(m01 * m22 - m21 * m02) * invDet;
    result.Get(0, 2) = (m01 * m12 - m11 * m02) * invDet;
    result.Get(1, 0) = -(m10 * m22 - m20 * m12) * invDet;
    result.Get(1, 1) = (m00 * m22 - m20 * m02) * invDet;
    result.Get(1, 2) = -(m00 * m12 - m10 * m02) * invDet;
    result.Get(2, 0) = (m10 * m21 - m20 * m11) * invDet;
    result.Get(2, 1) = -(m00 * m21 - m20 * m01) * invDet;
    result.Get(2, 2) = (m00 * m11 - m10 * m01) * invDet;

    // The inverse must undo the translation after undoing the 3x3 part, so its position is minus
    // the inverted 3x3 times t. With scale 2 and t.x = 4, that is -(0.5 * 4) = -2, and the point 6
    // returns to 6 * 0.5 - 2 = 1.
    for (int row = 0; row < 3; ++row)
        result.Get(row, 3) = -(result.Get(row, 0) * t.x + result.Get(row, 1) * t.y + result.Get(row, 2) * t.z);
    result.Get(3, 0) = 0.0f;
    result.Get(3, 1) = 0.0f;
    result.Get(3, 2) = 0.0f;
    result.Get(3, 3) = 1.0f;
    out = result;
    return true;
}

void QuaternionToMatrix4x4(const Quaternionf& q, Matrix4x4f& out)
{
    Matrix3x3f rotation;
    QuaternionToMatrix3x3(q, rotation);
    out.MakeFromMatrix3x3(rotation);
}

Quaternionf Matrix4x4ToQuaternion(const Matrix4x4f& m)
{
    // The upper 3x3 is used as it stands and should be a pure rotation; DecomposeTRS goes through
    // ExtractRotationFromMatrix instead.
    Quaternionf q;
    MatrixToQuaternion(Matrix3x3f(m), q);
    return q;
}

void DecomposeTRS(const Matrix4x4f& m, Vector3f& position, Quaternionf& rotation, Vector3f& scale)
{
    position = m.GetPosition();
    rotation = ExtractRotationFromMatrix(m);
    // With M3 = R * P (polar form), the scale along rotated axis i is P(i, i) = R_i . M3_i.
    Matrix3x3f r;
    QuaternionToMatrix3x3(rotation, r);
    // The dot product keeps the sign that a plain length would lose: an axis (0, 3, 0) gives 3
    // against a rotated axis (0, 1, 0) and -3 against (0, -1, 0). Off-diagonal parts of P, the
    // shear, are dropped, so MakeTRS cannot restore them.
    scale = Vector3f(Dot(r.GetColumn(0), m.GetAxisX()), Dot(r.GetColumn(1), m.GetAxisY()),
                     Dot(r.GetColumn(2), m.GetAxisZ()));
}
