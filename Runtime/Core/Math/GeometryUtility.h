#pragma once
// Small geometric helpers: a normalisation that survives tiny, zero and non-finite vectors,
// barycentric weights in a triangle, and the overlap test of an array of boxes against four query boxes at once (the
// physics raycast batch). Pure functions of their arguments; any thread; no allocation, no logging.

#include "Runtime/Core/Math/Vector3.h"
#include "Runtime/Core/Math/Vector4.h"

#include <cstddef>

struct AABB;

// Components with |c| <= epsilon count as 0. The result is v / |v| computed relative to the
// largest component (so neither tiny nor huge vectors overflow), and inverseLength is 1 / |v|.
// A vector with nothing left (or not a number on its major axis) gives (0, 1, 0) and an
// inverse length of 0.
Vector3f NormalizeRobust(const Vector3f& v, float& inverseLength, float epsilon);

// The barycentric weights (w0, w1, w2) of q in the triangle (p0, p1, p2), computed in the
// coordinate plane where the triangle's projection is largest; w2 = 1 - w0 - w1. A point off
// the plane gets the weights of its projection; a triangle whose projection has no area gives
// weights that are not finite.
Vector3f TriangleBarycentricWeights(const Vector3f& p0, const Vector3f& p1, const Vector3f& p2, const Vector3f& q);

// Four boxes given by lanes: centersX holds the x of the four centres, and so on. True at the
// first of the count boxes that meets any of the four: on every axis the centre distance is at
// most the sum of the extents (touching faces meet; an axis with a not-a-number value does not).
// False when none does and for count 0.
bool AnyAABBIntersects4(const Vector4f& centersX, const Vector4f& centersY, const Vector4f& centersZ,
                        const Vector4f& extentsX, const Vector4f& extentsY, const Vector4f& extentsZ, const AABB* boxes,
                        size_t count);

// The plain scalar form of the test above, kept as the reference of its vector path.
namespace GeometryUtilityReference
{
bool AnyAABBIntersects4(const Vector4f& centersX, const Vector4f& centersY, const Vector4f& centersZ,
                        const Vector4f& extentsX, const Vector4f& extentsY, const Vector4f& extentsZ, const AABB* boxes,
                        size_t count);
}
