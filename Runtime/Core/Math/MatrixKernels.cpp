/*
 * Copies, transposes and multiplies column-major 4x4 matrices, singly or over arrays, and
 * transforms strided points. A preprocessor switch picks the bodies of the public matrix kernels:
 * with SSE they load columns into registers, compute there and store the result; without it they
 * forward to the scalar reference functions, which are built either way. Both forms finish reading
 * an element's operands before writing its result, which is what makes in-place calls work. The
 * point transform sits outside the switch and is scalar in both builds.
 */
#include "Runtime/Core/Math/MatrixKernels.h"

#include "Runtime/Core/Math/Matrix4x4.h"
#include "Runtime/Core/Math/Quaternion.h"
#include "Runtime/Core/Math/Vector3.h"

#include <cstdint>
#include <cstring>

#if defined(__SSE__)
#include <xmmintrin.h>
#define VIREL_MATRIX_KERNELS_SSE 1
#else
// A compiler that leaves __SSE__ undefined takes the scalar path even when the processor has SSE.
#define VIREL_MATRIX_KERNELS_SSE 0
#endif

namespace MatrixKernelsReference
{
void CopyMatrix4x4(const Matrix4x4f* source, Matrix4x4f* destination)
{
    float tmp[16];
    for (int i = 0; i < 16; ++i)
        tmp[i] = source->m_Data[i];
    for (int i = 0; i < 16; ++i)
        destination->m_Data[i] = tmp[i];
}

void TransposeMatrix4x4(const Matrix4x4f* source, Matrix4x4f* destination)
{
    // Writing straight into destination would overwrite elements still to be read when it is also
    // the source.
    float tmp[16];
    // Index r * 4 + c moves to c * 4 + r: for r = 0, c = 1, source element 1 (row 1, column 0)
    // lands at index 4 (row 0, column 1).
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            tmp[c * 4 + r] = source->m_Data[r * 4 + c];
    for (int i = 0; i < 16; ++i)
        destination->m_Data[i] = tmp[i];
}

void MultiplyMatrices4x4(const Matrix4x4f* a, const Matrix4x4f* b, Matrix4x4f* out)
{
    const float* A = a->m_Data;
    const float* B = b->m_Data;
    float tmp[16];
    for (int j = 0; j < 4; ++j)
    {
        const float b0 = B[j * 4 + 0], b1 = B[j * 4 + 1], b2 = B[j * 4 + 2], b3 = B[j * 4 + 3];
        for (int r = 0; r < 4; ++r)
        {
            // Terms are added one at a time in the same order as the SSE Column function. Float
            // addition is not associative, so regrouping them could change the last bits.
            float sum = A[0 + r] * b0;
            sum = sum + A[4 + r] * b1;
            sum = sum + A[8 + r] * b2;
            sum = sum + A[12 + r] * b3;
            tmp[j * 4 + r] = sum;
        }
    }
    for (int i = 0; i < 16; ++i)
        out->m_Data[i] = tmp[i];
}

void MultiplyMatrixArrays4x4(const Matrix4x4f* a, const Matrix4x4f* b, Matrix4x4f* out, size_t count)
{
    // Element i is written before i + 1 is read. An out equal to a or b works, but one starting an
    // element later than an input would feed result i into product i + 1.
    for (size_t i = 0; i < count; ++i)
        MatrixKernelsReference::MultiplyMatrices4x4(a + i, b + i, out + i);
}

void MultiplyMatrixArrayByBase(const Matrix4x4f* base, const Matrix4x4f* b, const Matrix4x4f* c, Matrix4x4f* out,
                               size_t count)
{
    for (size_t i = 0; i < count; ++i)
    {
        // The grouping (base * b) * c is shared with the SSE path; base * (b * c) is equal in
        // exact arithmetic but may round differently.
        Matrix4x4f baseTimesB;
        MatrixKernelsReference::MultiplyMatrices4x4(base, b + i, &baseTimesB);
        MatrixKernelsReference::MultiplyMatrices4x4(&baseTimesB, c + i, out + i);
    }
}

void MultiplyMatrixByTRS(const Matrix4x4f* a, const Vector3f& position, const Quaternionf& rotation,
                         const Vector3f& scale, Matrix4x4f* out)
{
    // Builds the whole matrix in memory and runs the full product, the result the SSE version must
    // reproduce without this intermediate.
    Matrix4x4f trs;
    trs.MakeTRS(position, rotation, scale);
    MatrixKernelsReference::MultiplyMatrices4x4(a, &trs, out);
}
} // namespace MatrixKernelsReference

#if VIREL_MATRIX_KERNELS_SSE

namespace
{
// Copies one lane into all four. The shuffle control must be a compile-time constant, hence one
// case per lane; a lane outside 0..2 selects lane 3.
inline __m128 Splat(__m128 v, int lane)
{
    switch (lane)
    {
    case 0:
        return _mm_shuffle_ps(v, v, _MM_SHUFFLE(0, 0, 0, 0));
    case 1:
        return _mm_shuffle_ps(v, v, _MM_SHUFFLE(1, 1, 1, 1));
    case 2:
        return _mm_shuffle_ps(v, v, _MM_SHUFFLE(2, 2, 2, 2));
    default:
        return _mm_shuffle_ps(v, v, _MM_SHUFFLE(3, 3, 3, 3));
    }
}

// One output column: a0 * b.x + a1 * b.y + a2 * b.z + a3 * b.w, in that order.
inline __m128 Column(__m128 a0, __m128 a1, __m128 a2, __m128 a3, __m128 b)
{
    __m128 r = _mm_mul_ps(a0, Splat(b, 0));
    r = _mm_add_ps(r, _mm_mul_ps(a1, Splat(b, 1)));
    r = _mm_add_ps(r, _mm_mul_ps(a2, Splat(b, 2)));
    r = _mm_add_ps(r, _mm_mul_ps(a3, Splat(b, 3)));
    return r;
}

// A matrix held as one register per column, lane r being row r. Since it is a copy, later writes
// to the matrix it came from do not affect it.
struct Columns
{
    __m128 c0, c1, c2, c3;
};

inline Columns Load(const Matrix4x4f* m)
{
    const float* p = m->m_Data;
    // Unaligned loads, because a Matrix4x4f is only guaranteed the alignment of float; the aligned
    // form could fault.
    return Columns{_mm_loadu_ps(p), _mm_loadu_ps(p + 4), _mm_loadu_ps(p + 8), _mm_loadu_ps(p + 12)};
}

inline void Store(const Columns& c, Matrix4x4f* m)
{
    float* p = m->m_Data;
    _mm_storeu_ps(p, c.c0);
    _mm_storeu_ps(p + 4, c.c1);
    _mm_storeu_ps(p + 8, c.c2);
    _mm_storeu_ps(p + 12, c.c3);
}

inline Columns Multiply(const Columns& a, const Columns& b)
{
    return Columns{Column(a.c0, a.c1, a.c2, a.c3, b.c0), Column(a.c0, a.c1, a.c2, a.c3, b.c1),
                   Column(a.c0, a.c1, a.c2, a.c3, b.c2), Column(a.c0, a.c1, a.c2, a.c3, b.c3)};
}
} // namespace

void CopyMatrix4x4(const Matrix4x4f* source, Matrix4x4f* destination)
{
    Store(Load(source), destination);
}

void TransposeMatrix4x4(const Matrix4x4f* source, Matrix4x4f* destination)
{
    Columns m = Load(source);
    // The macro rewrites its four arguments in place, so m has to be a modifiable local copy.
    _MM_TRANSPOSE4_PS(m.c0, m.c1, m.c2, m.c3);
    Store(m, destination);
}

void MultiplyMatrices4x4(const Matrix4x4f* a, const Matrix4x4f* b, Matrix4x4f* out)
{
    Store(Multiply(Load(a), Load(b)), out);
}

void MultiplyMatrixArrays4x4(const Matrix4x4f* a, const Matrix4x4f* b, Matrix4x4f* out, size_t count)
{
    for (size_t i = 0; i < count; ++i)
        Store(Multiply(Load(a + i), Load(b + i)), out + i);
}

void MultiplyMatrixArrayByBase(const Matrix4x4f* base, const Matrix4x4f* b, const Matrix4x4f* c, Matrix4x4f* out,
                               size_t count)
{
    // The base is read once here but for every element in the reference version, so out must not
    // overlap base if the two are to agree.
    const Columns baseColumns = Load(base);
    for (size_t i = 0; i < count; ++i)
    {
        // b[i] and c[i] are read before out[i] is written, so out may alias b or c.
        const Columns baseTimesB = Multiply(baseColumns, Load(b + i));
        Store(Multiply(baseTimesB, Load(c + i)), out + i);
    }
}

void MultiplyMatrixByTRS(const Matrix4x4f* a, const Vector3f& position, const Quaternionf& rotation,
                         const Vector3f& scale, Matrix4x4f* out)
{
    // The rotation's elements as QuaternionToMatrix3x3 computes them, each column scaled as
    // MakeTRS scales it; the fourth row of the three axes is 0 and of the position 1.
    const float x = rotation.x, y = rotation.y, z = rotation.z, w = rotation.w;
    // No normalisation takes place, so rotation must be a unit quaternion to give a pure rotation.
    // A quarter turn about z has z = w = 0.7071, giving r00 = 0 and r10 = 1: the x axis maps to y.
    const float r00 = 1.0f - 2.0f * y * y - 2.0f * z * z;
    const float r10 = 2.0f * x * y + 2.0f * w * z;
    const float r20 = 2.0f * x * z - 2.0f * w * y;
    const float r01 = 2.0f * x * y - 2.0f * w * z;
    const float r11 = 1.0f - 2.0f * x * x - 2.0f * z * z;
    const float r21 = 2.0f * y * z + 2.0f * w * x;
    const float r02 = 2.0f * x * z + 2.0f * w * y;
    const float r12 = 2.0f * y * z - 2.0f * w * x;
    const float r22 = 1.0f - 2.0f * x * x - 2.0f * y * y;
    const Columns m = Load(a);
    const __m128 zero = _mm_setzero_ps();
    auto column = [&m](float e0, float e1, float e2, __m128 e3)
    {
        __m128 r = _mm_mul_ps(m.c0, _mm_set1_ps(e0));
        r = _mm_add_ps(r, _mm_mul_ps(m.c1, _mm_set1_ps(e1)));
        r = _mm_add_ps(r, _mm_mul_ps(m.c2, _mm_set1_ps(e2)));
        // The term is added even when e3 is zero, as in the full product: a fourth column that is
        // not finite still yields NaN, and signed zeros come out the same.
        r = _mm_add_ps(r, _mm_mul_ps(m.c3, e3));
        return r;
    };
    // Scale multiplies whole columns, so it acts before the rotation: scale.x = 2 with the quarter
    // turn above makes the first column (0, 2, 0, 0). All four results exist before Store runs, so
    // out may be a.
    const Columns product{column(r00 * scale.x, r10 * scale.x, r20 * scale.x, zero),
                          column(r01 * scale.y, r11 * scale.y, r21 * scale.y, zero),
                          column(r02 * scale.z, r12 * scale.z, r22 * scale.z, zero),
                          column(position.x, position.y, position.z, _mm_set1_ps(1.0f))};
    Store(product, out);
}

bool MatrixKernelsAreVectorized()
{
    return true;
}

#else

void CopyMatrix4x4(const Matrix4x4f* source, Matrix4x4f* destination)
{
    MatrixKernelsReference::CopyMatrix4x4(source, destination);
}

void TransposeMatrix4x4(const Matrix4x4f* source, Matrix4x4f* destination)
{
    MatrixKernelsReference::TransposeMatrix4x4(source, destination);
}

void MultiplyMatrices4x4(const Matrix4x4f* a, const Matrix4x4f* b, Matrix4x4f* out)
{
    MatrixKernelsReference::MultiplyMatrices4x4(a, b, out);
}

void MultiplyMatrixArrays4x4(const Matrix4x4f* a, const Matrix4x4f* b, Matrix4x4f* out, size_t count)
{
    MatrixKernelsReference::MultiplyMatrixArrays4x4(a, b, out, count);
}

void MultiplyMatrixArrayByBase(const Matrix4x4f* base, const Matrix4x4f* b, const Matrix4x4f* c, Matrix4x4f* out,
                               size_t count)
{
    MatrixKernelsReference::MultiplyMatrixArrayByBase(base, b, c, out, count);
}

void MultiplyMatrixByTRS(const Matrix4x4f* a, const Vector3f& position, const Quaternionf& rotation,
                         const Vector3f& scale, Matrix4x4f* out)
{
    MatrixKernelsReference::MultiplyMatrixByTRS(a, position, rotation, scale, out);
}

bool MatrixKernelsAreVectorized()
{
    return false;
}

#endif

void TransformPoints3x4(const Matrix4x4f& m, const void* source, size_t sourceStride, void* destination,
                        size_t destinationStride, size_t count)
{
    const uint8_t* in = static_cast<const uint8_t*>(source);
    uint8_t* out = static_cast<uint8_t*>(destination);
    // Strides step byte pointers, and only twelve bytes are written per element; with a stride of
    // 32 the other 20 bytes of each destination element stay untouched.
    for (size_t i = 0; i < count; ++i, in += sourceStride, out += destinationStride)
    {
        float p[3];
        // Copying bytes avoids any alignment demand on the buffer, and holding the point in p lets
        // the result overwrite it.
        std::memcpy(p, in, sizeof(p));
        const float result[3] = {
            m.Get(0, 0) * p[0] + m.Get(0, 1) * p[1] + m.Get(0, 2) * p[2] + m.Get(0, 3),
            m.Get(1, 0) * p[0] + m.Get(1, 1) * p[1] + m.Get(1, 2) * p[2] + m.Get(1, 3),
            m.Get(2, 0) * p[0] + m.Get(2, 1) * p[1] + m.Get(2, 2) * p[2] + m.Get(2, 3),
        };
        std::memcpy(out, result, sizeof(result));
    }
}
