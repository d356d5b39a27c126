#pragma once
// Internal to the vertex transform and skinning kernels: the 128-bit building blocks both
// families share. Include only from their .cpp files, and only when __SSE2__ is defined.
// Inline and pure; any thread.

#include "Runtime/Core/Math/Matrix4x4.h"

#include <emmintrin.h>

#include <cstdint>
#include <cstring>

namespace VertexKernelsSSE
{
struct Columns
{
    __m128 c0, c1, c2, c3;
};

inline Columns LoadColumns(const Matrix4x4f& m)
{
    const float* p = m.m_Data;
    return Columns{_mm_loadu_ps(p), _mm_loadu_ps(p + 4), _mm_loadu_ps(p + 8), _mm_loadu_ps(p + 12)};
}

// c0 * v.x + c1 * v.y + c2 * v.z in that order, the order of Matrix4x4f::MultiplyVector3, for
// the three floats at p. The components are loaded one by one, so the last vertex of a
// stream is never read past its end.
inline __m128 Transform3(const Columns& m, const uint8_t* p)
{
    float v[3];
    std::memcpy(v, p, sizeof(v));
    __m128 r = _mm_mul_ps(m.c0, _mm_set1_ps(v[0]));
    r = _mm_add_ps(r, _mm_mul_ps(m.c1, _mm_set1_ps(v[1])));
    r = _mm_add_ps(r, _mm_mul_ps(m.c2, _mm_set1_ps(v[2])));
    return r;
}

// A full 16-byte store whose fourth lane the next field overwrites, or, for the last field
// of a stream, an exact 12-byte store.
inline void StoreVector3(uint8_t* p, __m128 v, bool exact)
{
    if (!exact)
        _mm_storeu_ps(reinterpret_cast<float*>(p), v);
    else
    {
        _mm_storel_pi(reinterpret_cast<__m64*>(p), v);
        _mm_store_ss(reinterpret_cast<float*>(p + 8), _mm_movehl_ps(v, v));
    }
}

// (xyz of v, w): a transformed tangent with its handedness copied from the source.
inline __m128 WithW(__m128 v, float w)
{
    const __m128 xyzMask = _mm_castsi128_ps(_mm_set_epi32(0, -1, -1, -1));
    return _mm_or_ps(_mm_and_ps(xyzMask, v), _mm_andnot_ps(xyzMask, _mm_set1_ps(w)));
}
} // namespace VertexKernelsSSE
