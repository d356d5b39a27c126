#pragma once
// The hot 4x4 matrix kernels: copy, transpose, product and the array products used for bone
// palettes. Plain functions over pointers to column-major Matrix4x4f; no alignment beyond
// that of float is required. Callable from any thread; no allocation, no logging.
//
// Each output column j of a * b is a.col0 * b(0,j) + a.col1 * b(1,j) + a.col2 * b(2,j) +
// a.col3 * b(3,j), summed in that order, so every caller of the product gets the same bits
// on a given build. A vectorised path may use fused multiply-adds where the target has them,
// so results may differ from the reference functions below in the last bit.
//
// The array kernels process count elements; count 0 does nothing.

#include <cstddef>

struct Matrix4x4f;
struct Quaternionf;
struct Vector3f;

void CopyMatrix4x4(const Matrix4x4f* source, Matrix4x4f* destination);
// destination(r, c) = source(c, r); source and destination may be the same matrix.
void TransposeMatrix4x4(const Matrix4x4f* source, Matrix4x4f* destination);
// out = a * b; both operands are read completely before out is written, so out may be a or b.
void MultiplyMatrices4x4(const Matrix4x4f* a, const Matrix4x4f* b, Matrix4x4f* out);
// out[i] = a[i] * b[i]; out may be a or b (element by element).
void MultiplyMatrixArrays4x4(const Matrix4x4f* a, const Matrix4x4f* b, Matrix4x4f* out, size_t count);
// out[i] = (base * b[i]) * c[i]; out may be b (skin matrices are built in place).
void MultiplyMatrixArrayByBase(const Matrix4x4f* base, const Matrix4x4f* b, const Matrix4x4f* c, Matrix4x4f* out,
                               size_t count);
// out = a * (the matrix Matrix4x4f::MakeTRS makes of position, rotation and scale), with the
// bits of that MakeTRS followed by MultiplyMatrices4x4, but without the TRS matrix going
// through memory (whose scalar stores a vector load would wait for); out may be a.
void MultiplyMatrixByTRS(const Matrix4x4f* a, const Vector3f& position, const Quaternionf& rotation,
                         const Vector3f& scale, Matrix4x4f* out);

// Transforms count points of three floats by the matrix, without projection:
// x' = m00 x + m01 y + m02 z + m03, and likewise for y and z. Source and destination are walked
// with their strides in bytes; they may be the same array.
void TransformPoints3x4(const Matrix4x4f& matrix, const void* source, size_t sourceStride, void* destination,
                        size_t destinationStride, size_t count);

// The plain scalar versions of the kernels above, kept beside the vectorised path as its
// reference; same contracts.
namespace MatrixKernelsReference
{
void CopyMatrix4x4(const Matrix4x4f* source, Matrix4x4f* destination);
void TransposeMatrix4x4(const Matrix4x4f* source, Matrix4x4f* destination);
void MultiplyMatrices4x4(const Matrix4x4f* a, const Matrix4x4f* b, Matrix4x4f* out);
void MultiplyMatrixArrays4x4(const Matrix4x4f* a, const Matrix4x4f* b, Matrix4x4f* out, size_t count);
void MultiplyMatrixArrayByBase(const Matrix4x4f* base, const Matrix4x4f* b, const Matrix4x4f* c, Matrix4x4f* out,
                               size_t count);
void MultiplyMatrixByTRS(const Matrix4x4f* a, const Vector3f& position, const Quaternionf& rotation,
                         const Vector3f& scale, Matrix4x4f* out);
} // namespace MatrixKernelsReference

// True when the functions above run a vectorised path rather than the reference one.
bool MatrixKernelsAreVectorized();
