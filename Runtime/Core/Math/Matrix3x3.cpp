/*
 * Builds and combines 3x3 float matrices and converts between them, quaternions and direction
 * vectors. Inversion goes out to the 4x4 Gauss-Jordan routine and back. The look and from-to
 * rotations are first built as a matrix, and their quaternion forms then pass that matrix to
 * MatrixToQuaternion. No state is kept between calls.
 */
#include "Runtime/Core/Math/Matrix3x3.h"

#include "Runtime/Core/Math/Matrix4x4.h"
#include "Runtime/Core/Math/Quaternion.h"

Matrix3x3f::Matrix3x3f(const Matrix4x4f& m)
{
    for (int column = 0; column < 3; ++column)
        for (int row = 0; row < 3; ++row)
            Get(row, column) = m.Get(row, column);
}

Matrix3x3f& Matrix3x3f::SetIdentity()
{
    *this = identity;
    return *this;
}

Matrix3x3f& Matrix3x3f::SetZero()
{
    *this = zero;
    return *this;
}

Matrix3x3f& Matrix3x3f::MakeFromColumns(const Vector3f& c0, const Vector3f& c1, const Vector3f& c2)
{
    SetColumn(0, c0);
    SetColumn(1, c1);
    SetColumn(2, c2);
    return *this;
}

Matrix3x3f& Matrix3x3f::MakeScale(const Vector3f& s)
{
    *this = zero;
    m_Data[0] = s.x;
    m_Data[4] = s.y;
    m_Data[8] = s.z;
    return *this;
}

Matrix3x3f operator*(const Matrix3x3f& a, const Matrix3x3f& b)
{
    Matrix3x3f out;
    for (int column = 0; column < 3; ++column)
        for (int row = 0; row < 3; ++row)
            out.Get(row, column) =
                a.Get(row, 0) * b.Get(0, column) + a.Get(row, 1) * b.Get(1, column) + a.Get(row, 2) * b.Get(2, column);
    return out;
}

// The product is built in a separate matrix before the assignment, so rhs may be this same matrix.
Matrix3x3f& Matrix3x3f::MultiplyAssign(const Matrix3x3f& rhs)
{
    *this = *this * rhs;
    return *this;
}

Matrix3x3f& Matrix3x3f::operator*=(float s)
{
    for (float& e : m_Data)
        e *= s;
    return *this;
}

Matrix3x3f& Matrix3x3f::Transpose()
{
    // Visits only the elements above the diagonal; running over all nine would swap each pair
    // twice and undo the work.
    for (int row = 0; row < 3; ++row)
        for (int column = row + 1; column < 3; ++column)
        {
            const float t = Get(row, column);
            Get(row, column) = Get(column, row);
            Get(column, row) = t;
        }
    return *this;
}

bool Matrix3x3f::Invert()
{
    Matrix4x4f m;
    m.MakeFromMatrix3x3(*this);
    // Source and destination may be the same because the routine copies its input before writing.
    // On failure it zeroes m, and copying m back then zeroes this matrix too.
    const bool ok = InvertMatrixGaussJordan(m, m);
    *this = Matrix3x3f(m);
    return ok;
}

bool Matrix3x3f::InvertTranspose()
{
    const bool ok = Invert();
    Transpose();
    return ok;
}

float Matrix3x3f::GetDeterminant() const
{
    return Get(0, 0) * (Get(1, 1) * Get(2, 2) - Get(1, 2) * Get(2, 1)) -
           Get(0, 1) * (Get(1, 0) * Get(2, 2) - Get(1, 2) * Get(2, 0)) +
           Get(0, 2) * (Get(1, 0) * Get(2, 1) - Get(1, 1) * Get(2, 0));
}

bool CompareApproximately(const Matrix3x3f& a, const Matrix3x3f& b, float epsilon)
{
    // Negated so that a not-a-number difference counts as unequal; two equal infinities fail for
    // the same reason.
    for (int i = 0; i < 9; ++i)
        if (!(std::fabs(a.m_Data[i] - b.m_Data[i]) <= epsilon))
            return false;
    return true;
}

void QuaternionToMatrix3x3(const Quaternionf& q, Matrix3x3f& out)
{
    // The formulas assume a unit q. For a quarter turn about z, z = w = 0.7071, so element (1, 0)
    // is 2wz = 1 and (0, 0) is 1 - 2zz = 0: the x axis lands on the y axis.
    const float x = q.x, y = q.y, z = q.z, w = q.w;
    out.Get(0, 0) = 1.0f - 2.0f * y * y - 2.0f * z * z;
    out.Get(1, 0) = 2.0f * x * y + 2.0f * w * z;
    out.Get(2, 0) = 2.0f * x * z - 2.0f * w * y;
    out.Get(0, 1) = 2.0f * x * y - 2.0f * w * z;
    out.Get(1, 1) = 1.0f - 2.0f * x * x - 2.0f * z * z;
    out.Get(2, 1) = 2.0f * y * z + 2.0f * w * x;
    out.Get(0, 2) = 2.0f * x * z + 2.0f * w * y;
    out.Get(1, 2) = 2.0f * y * z - 2.0f * w * x;
    out.Get(2, 2) = 1.0f - 2.0f * x * x - 2.0f * y * y;
}

void MatrixToQuaternion(const Matrix3x3f& m, Quaternionf& out)
{
    Quaternionf q;
    const float trace = m.Get(0, 0) + m.Get(1, 1) + m.Get(2, 2);
    if (trace > 0.0f)
    {
        // Here s is twice w, as the trace of a rotation is 4ww - 1. The identity has trace 3,
        // giving s = 2, w = 1 and f = 0.25.
        const float s = std::sqrt(trace + 1.0f);
        q.w = s * 0.5f;
        const float f = 0.5f / s;
        q.x = f * (m.Get(2, 1) - m.Get(1, 2));
        q.y = f * (m.Get(0, 2) - m.Get(2, 0));
        q.z = f * (m.Get(1, 0) - m.Get(0, 1));
    }
    else
    {
        // Start from the largest diagonal element, so the square root stays well away from 0.
        static const int kNext[3] = {1, 2, 0};
        int i = m.Get(1, 1) > m.Get(0, 0) ? 1 : 0;
        if (m.Get(2, 2) > m.Get(i, i))
            i = 2;
        // j and k follow i cyclically, which keeps the sign of w right. A half turn about x,
        // diagonal (1, -1, -1), gives i = 0, s = 2 and q[0] = 1.
        const int j = kNext[i];
        const int k = kNext[j];
        const float s = std::sqrt(m.Get(i, i) - m.Get(j, j) - m.Get(k, k) + 1.0f);
        q[i] = s * 0.5f;
        const float f = 0.5f / s;
        q.w = f * (m.Get(k, j) - m.Get(j, k));
        q[j] = f * (m.Get(j, i) + m.Get(i, j));
        q[k] = f * (m.Get(k, i) + m.Get(i, k));
    }
    out = Normalize(q);
}

bool MatrixFromLookRotation(const Vector3f& forward, const Vector3f& up, Matrix3x3f& out)
{
    // Written as !(x >= limit) so that not-a-number inputs count as degenerate too.
    const float forwardLength = Magnitude(forward);
    if (!(forwardLength >= 0.00001f))
    {
        out.SetIdentity();
        return false;
    }
    const Vector3f z = forward / forwardLength;

    Vector3f x = Cross(up, z);
    const float xLength = Magnitude(x);
    if (!(xLength >= 0.00001f))
    {
        out.SetIdentity();
        return false;
    }
    x /= xLength;

    const Vector3f y = Cross(z, x);
    // The cross product of two perpendicular unit vectors has length 1, so this catches a basis
    // spoilt by rounding. Failing here leaves out untouched, while the two earlier failures set
    // the identity.
    if (!(std::fabs(SqrMagnitude(y) - 1.0f) <= 0.000001f))
        return false;

    out.MakeFromColumns(x, y, z);
    return true;
}

bool LookRotationToQuaternion(const Vector3f& forward, const Vector3f& up, Quaternionf& out)
{
    Matrix3x3f m;
    if (!MatrixFromLookRotation(forward, up, m))
        return false;
    MatrixToQuaternion(m, out);
    return true;
}

void FromToRotationMatrix(const Vector3f& from, const Vector3f& to, Matrix3x3f& out)
{
    const float e = Dot(from, to);
    if (static_cast<double>(e) > 0.999999)
    {
        out.SetIdentity();
        return;
    }

    if (static_cast<double>(e) < -0.999999)
    {
        // Nearly opposite: a half turn about an axis perpendicular to from.
        Vector3f u = Cross(from, Vector3f::xAxis);
        // When from lies along x, its cross product with the x axis vanishes and has no direction
        // to normalise, so the y axis is used instead.
        if (from.y * from.y + from.z * from.z < 0.000001f)
            u = Cross(from, Vector3f::yAxis);
        u = Normalize(u);
        const Vector3f w = Cross(u, from);
        for (int column = 0; column < 3; ++column)
            for (int row = 0; row < 3; ++row)
                out.Get(row, column) = w[row] * w[column] - from[row] * from[column] - u[row] * u[column];
        return;
    }

    const Vector3f v = Cross(from, to);
    const float vv = Dot(v, v);
    if (vv == 0.0f)
    {
        // Only reachable with a zero-length input; there is no rotation to speak of.
        out.SetIdentity();
        return;
    }
    // For unit inputs h equals 1 / (1 + e), which avoids any trigonometry. With from = x and to =
    // y, e = 0, v = (0, 0, 1) and h = 1, so element (1, 0) is 1 and (0, 1) is -1: a quarter turn
    // about z.
    const float h = (1.0f - e) / vv;
    const float hvx = h * v.x;
    const float hvz = h * v.z;
    const float hvxy = hvx * v.y;
    const float hvxz = hvx * v.z;
    const float hvyz = hvz * v.y;
    out.Get(0, 0) = e + hvx * v.x;
    out.Get(1, 0) = hvxy + v.z;
    out.Get(2, 0) = hvxz - v.y;
    out.Get(0, 1) = hvxy - v.z;
    out.Get(1, 1) = e + h * v.y * v.y;
    out.Get(2, 1) = hvyz + v.x;
    out.Get(0, 2) = hvxz + v.y;
    out.Get(1, 2) = hvyz - v.x;
    out.Get(2, 2) = e + hvz * v.z;
}

Quaternionf FromToRotation(const Vector3f& from, const Vector3f& to)
{
    Matrix3x3f m;
    FromToRotationMatrix(from, to, m);
    Quaternionf q;
    MatrixToQuaternion(m, q);
    return q;
}
