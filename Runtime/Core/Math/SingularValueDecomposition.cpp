#include "Runtime/Core/Math/SingularValueDecomposition.h"

#include "Runtime/Core/Math/Matrix3x3.h"
#include "Runtime/Core/Math/Matrix4x4.h"
#include "Runtime/Core/Math/Quaternion.h"

namespace
{
const int kJacobiSweeps = 5;
const float kGamma = 5.8284273f; // 3 + 2 sqrt(2)
const float kCosPiOver8 = 0.9238795f;
const float kSinPiOver8 = 0.38268343f;
const float kQrEpsilon = 1e-15f;

float ReciprocalSqrt(float v)
{
    return 1.0f / std::sqrt(v);
}

// Approximate half-angle (ch, sh) of the Jacobi rotation that zeroes s_pq; falls back to a
// rotation by pi/4 where the approximation would be poor.
void ApproximateGivensQuaternion(float spp, float spq, float sqq, float& ch, float& sh)
{
    ch = 2.0f * (spp - sqq);
    sh = spq;
    if (kGamma * sh * sh < ch * ch)
    {
        const float w = ReciprocalSqrt(ch * ch + sh * sh);
        ch *= w;
        sh *= w;
    }
    else
    {
        ch = kCosPiOver8;
        sh = kSinPiOver8;
    }
}

// Half-angle (ch, sh) of the rotation that zeroes a2 against a1.
void QRGivensQuaternion(float a1, float a2, float& ch, float& sh)
{
    const float rho = std::sqrt(a1 * a1 + a2 * a2);
    sh = rho > kQrEpsilon ? a2 : 0.0f;
    ch = std::fabs(a1) + Max(rho, kQrEpsilon);
    if (a1 < 0.0f)
    {
        const float t = sh;
        sh = ch;
        ch = t;
    }
    const float w = ReciprocalSqrt(ch * ch + sh * sh);
    ch *= w;
    sh *= w;
}

void SwapColumnsNegated(Matrix3x3f& m, int i, int j)
{
    // Column j takes column i negated, so the determinant is unchanged.
    const Vector3f ci = m.GetColumn(i);
    m.SetColumn(i, m.GetColumn(j));
    m.SetColumn(j, -ci);
}

// Rows p and q of m rotated by the angle whose half-angle is (ch, sh); returns the rotation
// as a full matrix G with G * m the new m.
Matrix3x3f RotateRows(Matrix3x3f& m, int p, int q, float ch, float sh)
{
    const float c = ch * ch - sh * sh;
    const float s = 2.0f * ch * sh;
    for (int column = 0; column < 3; ++column)
    {
        const float mp = m.Get(p, column);
        const float mq = m.Get(q, column);
        m.Get(p, column) = c * mp + s * mq;
        m.Get(q, column) = -s * mp + c * mq;
    }
    Matrix3x3f g = Matrix3x3f::identity;
    g.Get(p, p) = c;
    g.Get(p, q) = s;
    g.Get(q, p) = -s;
    g.Get(q, q) = c;
    return g;
}
} // namespace

void SingularValueDecomposition3x3(const Matrix3x3f& a, Matrix3x3f& u, Vector3f& sigma, Matrix3x3f& v)
{
    // Symmetric eigenproblem of A^T A by cyclic Jacobi sweeps; V accumulates as a quaternion.
    Matrix3x3f ata = a;
    ata.Transpose();
    Matrix3x3f s = ata * a;

    Quaternionf qv = Quaternionf::identity;
    static const int kPairs[3][3] = {{0, 1, 2}, {1, 2, 0}, {2, 0, 1}};
    for (int sweep = 0; sweep < kJacobiSweeps; ++sweep)
    {
        for (const int* pair : kPairs)
        {
            const int p = pair[0], q = pair[1], k = pair[2];
            float ch, sh;
            ApproximateGivensQuaternion(s.Get(p, p), s.Get(p, q), s.Get(q, q), ch, sh);
            const float scale = ch * ch + sh * sh;
            const float c = (ch * ch - sh * sh) / scale;
            const float sn = 2.0f * sh * ch / scale;

            // Q rotates about axis k in the (p, q) plane; S = Q^T S Q.
            Matrix3x3f rotation = Matrix3x3f::identity;
            rotation.Get(p, p) = c;
            rotation.Get(p, q) = -sn;
            rotation.Get(q, p) = sn;
            rotation.Get(q, q) = c;
            Matrix3x3f rotationT = rotation;
            rotationT.Transpose();
            s = rotationT * s * rotation;

            Quaternionf step(0.0f, 0.0f, 0.0f, ch);
            step[k] = sh;
            qv = qv * step;
        }
    }
    qv = Normalize(qv);
    QuaternionToMatrix3x3(qv, v);

    // B = A V has orthogonal columns; order them by decreasing length.
    Matrix3x3f b = a * v;
    float rho[3] = {SqrMagnitude(b.GetColumn(0)), SqrMagnitude(b.GetColumn(1)), SqrMagnitude(b.GetColumn(2))};
    static const int kSwaps[3][2] = {{0, 1}, {0, 2}, {1, 2}};
    for (const int* swap : kSwaps)
    {
        const int i = swap[0], j = swap[1];
        if (rho[i] < rho[j])
        {
            SwapColumnsNegated(b, i, j);
            SwapColumnsNegated(v, i, j);
            const float t = rho[i];
            rho[i] = rho[j];
            rho[j] = t;
        }
    }

    // Givens QR of B: R = G3 G2 G1 B, so U = G1^T G2^T G3^T.
    float ch, sh;
    QRGivensQuaternion(b.Get(0, 0), b.Get(1, 0), ch, sh);
    const Matrix3x3f g1 = RotateRows(b, 0, 1, ch, sh);
    QRGivensQuaternion(b.Get(0, 0), b.Get(2, 0), ch, sh);
    const Matrix3x3f g2 = RotateRows(b, 0, 2, ch, sh);
    QRGivensQuaternion(b.Get(1, 1), b.Get(2, 1), ch, sh);
    const Matrix3x3f g3 = RotateRows(b, 1, 2, ch, sh);

    Matrix3x3f g = g3 * g2 * g1;
    u = g.Transpose();
    sigma = Vector3f(b.Get(0, 0), b.Get(1, 1), b.Get(2, 2));
}

Quaternionf ExtractRotationFromMatrix(const Matrix4x4f& m)
{
    Matrix3x3f u, v;
    Vector3f sigma;
    SingularValueDecomposition3x3(Matrix3x3f(m), u, sigma, v);
    Matrix3x3f vt = v;
    vt.Transpose();
    Quaternionf q;
    MatrixToQuaternion(u * vt, q);
    return q;
}
