/*
 * Gives barycentric weights by ratios of projected triangle areas, normalises vectors relative to
 * their largest component, and tests an array of boxes against four query boxes. The box test has
 * a scalar loop and an SSE2 loop with the same comparisons. The build picks one for the public
 * name, while the scalar loop stays callable under its own namespace.
 */
#include "Runtime/Core/Math/GeometryUtility.h"

#include "Runtime/Core/Math/AABB.h"

#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#define VIREL_GEOMETRY_SSE 1
#else
#define VIREL_GEOMETRY_SSE 0
#endif

namespace
{
// Twice the signed area of the triangle (a, b, c) of plane points.
float SignedArea2D(float au, float av, float bu, float bv, float cu, float cv)
{
    return (bu - au) * (cv - av) - (cu - au) * (bv - av);
}
} // namespace

Vector3f TriangleBarycentricWeights(const Vector3f& p0, const Vector3f& p1, const Vector3f& p2, const Vector3f& q)
{
    // Each component of this cross product is, up to sign, twice the triangle's area projected
    // along that axis. Dropping the axis with the largest one keeps the divisor below as far from
    // zero as possible.
    const Vector3f n = Cross(p1 - p0, p2 - p0);
    const float ax = std::fabs(n.x);
    const float ay = std::fabs(n.y);
    const float az = std::fabs(n.z);
    // The two axes kept: the dropped one is the normal's largest.
    int u = 0;
    int v = 1;
    if (ax >= ay && ax >= az)
    {
        u = 1;
        v = 2;
    }
    else if (ay >= az)
    {
        u = 0;
        v = 2;
    }
    // The area is negative for a clockwise projection, but the numerators change sign with it, so
    // the ratios hold. For (0,0,0), (1,0,0), (0,1,0) and q = (0.25, 0.25, 0), the area is 1, w0 is
    // 0.5 and w1 is 0.25, leaving 0.25 for the third.
    const float area = SignedArea2D(p0[u], p0[v], p1[u], p1[v], p2[u], p2[v]);
    const float w0 = SignedArea2D(q[u], q[v], p1[u], p1[v], p2[u], p2[v]) / area;
    const float w1 = SignedArea2D(p0[u], p0[v], q[u], q[v], p2[u], p2[v]) / area;
    return Vector3f(w0, w1, 1.0f - w0 - w1);
}

Vector3f NormalizeRobust(const Vector3f& v, float& inverseLength, float epsilon)
{
    float c[3] = {v.x, v.y, v.z};
    for (float& value : c)
        if (std::fabs(value) <= epsilon)
            value = 0.0f;

    const float ax = std::fabs(c[0]), ay = std::fabs(c[1]), az = std::fabs(c[2]);
    // Strict comparisons leave a tie with the lower axis.
    int major = 0;
    if (ay > ax)
        major = az > ay ? 2 : 1;
    else if (az > ax)
        major = 2;

    const float m = std::fabs(c[major]);
    // Negated so that a not-a-number, which fails every comparison, also takes this exit.
    if (!(m > 0.0f))
    {
        inverseLength = 0.0f;
        return Vector3f(0.0f, 1.0f, 0.0f);
    }

    // Both ratios lie within -1..1 for finite input, so the sum under the root stays between 1 and
    // 3 and cannot overflow. For (3, 0, 4) with a small epsilon, m is 4, a is 0.75 and l is 0.8,
    // giving (0.6, 0, 0.8) and an inverse length of 0.2.
    const int minorA = (major + 1) % 3;
    const int minorB = (major + 2) % 3;
    const float a = c[minorA] / m;
    const float b = c[minorB] / m;
    const float l = static_cast<float>(1.0 / std::sqrt(1.0 + double(a) * a + double(b) * b));

    float result[3];
    // The ratios were divided by the magnitude m, so they keep their own signs; only the major
    // component needs its sign put back.
    result[major] = c[major] < 0.0f ? -l : l;
    result[minorA] = a * l;
    result[minorB] = b * l;
    inverseLength = l / m;
    return Vector3f(result[0], result[1], result[2]);
}

namespace GeometryUtilityReference
{
bool AnyAABBIntersects4(const Vector4f& centersX, const Vector4f& centersY, const Vector4f& centersZ,
                        const Vector4f& extentsX, const Vector4f& extentsY, const Vector4f& extentsZ, const AABB* boxes,
                        size_t count)
{
    for (size_t i = 0; i < count; ++i)
    {
        const Vector3f& c = boxes[i].m_Center;
        const Vector3f& e = boxes[i].m_Extent;
        for (int j = 0; j < 4; ++j)
        {
            // Written as <= so that a not-a-number on any axis makes the comparison fail.
            if (std::fabs(centersX[j] - c.x) <= extentsX[j] + e.x &&
                std::fabs(centersY[j] - c.y) <= extentsY[j] + e.y && std::fabs(centersZ[j] - c.z) <= extentsZ[j] + e.z)
                return true;
        }
    }
    return false;
}
} // namespace GeometryUtilityReference

#if VIREL_GEOMETRY_SSE

bool AnyAABBIntersects4(const Vector4f& centersX, const Vector4f& centersY, const Vector4f& centersZ,
                        const Vector4f& extentsX, const Vector4f& extentsY, const Vector4f& extentsZ, const AABB* boxes,
                        size_t count)
{
    // Unaligned loads, so the vectors need no 16-byte alignment.
    const __m128 cx = _mm_loadu_ps(centersX.GetPtr());
    const __m128 cy = _mm_loadu_ps(centersY.GetPtr());
    const __m128 cz = _mm_loadu_ps(centersZ.GetPtr());
    const __m128 ex = _mm_loadu_ps(extentsX.GetPtr());
    const __m128 ey = _mm_loadu_ps(extentsY.GetPtr());
    const __m128 ez = _mm_loadu_ps(extentsZ.GetPtr());
    // Clearing the sign bit is the absolute value.
    const __m128 absMask = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
    for (size_t i = 0; i < count; ++i)
    {
        const Vector3f& c = boxes[i].m_Center;
        const Vector3f& e = boxes[i].m_Extent;
        const __m128 dx = _mm_and_ps(_mm_sub_ps(cx, _mm_set1_ps(c.x)), absMask);
        const __m128 dy = _mm_and_ps(_mm_sub_ps(cy, _mm_set1_ps(c.y)), absMask);
        const __m128 dz = _mm_and_ps(_mm_sub_ps(cz, _mm_set1_ps(c.z)), absMask);
        // cmple is an ordered compare: false in every lane that sees a not-a-number.
        const __m128 mx = _mm_cmple_ps(dx, _mm_add_ps(ex, _mm_set1_ps(e.x)));
        const __m128 my = _mm_cmple_ps(dy, _mm_add_ps(ey, _mm_set1_ps(e.y)));
        const __m128 mz = _mm_cmple_ps(dz, _mm_add_ps(ez, _mm_set1_ps(e.z)));
        // Combining the masks before reading them demands that one and the same query box overlaps
        // on all three axes; hits on different axes in different lanes do not count.
        if (_mm_movemask_ps(_mm_and_ps(_mm_and_ps(mx, my), mz)) != 0)
            return true;
    }
    return false;
}

#else

bool AnyAABBIntersects4(const Vector4f& centersX, const Vector4f& centersY, const Vector4f& centersZ,
                        const Vector4f& extentsX, const Vector4f& extentsY, const Vector4f& extentsZ, const AABB* boxes,
                        size_t count)
{
    return GeometryUtilityReference::AnyAABBIntersects4(centersX, centersY, centersZ, extentsX, extentsY, extentsZ,
                                                        boxes, count);
}

#endif
