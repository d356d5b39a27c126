#pragma once
// Singular value decomposition of a 3x3 matrix by the method of McAdams, Selle, Tamstorf,
// Teran and Sifakis (2011): Jacobi diagonalisation of A^T A with approximate Givens
// rotations, sorting, then a Givens QR. Used to strip scale and shear from a transform.
// Pure and allocation-free; callable from any thread. A singular input still yields
// rotations for U and V (the zero singular values come out last).

#include "Runtime/Core/Math/Vector3.h"

struct Matrix3x3f;

// a = u * diag(sigma) * v^T with u and v rotations (determinant +1) and |sigma.x| >=
// |sigma.y| >= |sigma.z|; sigma.x and sigma.y are non-negative, sigma.z carries the sign of
// det(a).
void SingularValueDecomposition3x3(const Matrix3x3f& a, Matrix3x3f& u, Vector3f& sigma, Matrix3x3f& v);
