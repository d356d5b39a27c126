#pragma once
// Four-lane arithmetic for the particle kernels that place four particles at a time: lane i of a
// value belongs to the group's i-th particle. On x86-64 the lanes are SSE2 registers and the
// square root and reciprocal start from the hardware estimates; elsewhere they are four plain
// floats with exact starting values. The sine, cosine, arc tangent and cube root are polynomial
// approximations good to a few parts in a million, cheaper than library calls and the same on
// every lane, so a selection is a mask and never a branch.
//
// SimdRand steps four xorshift-128 generators at once (the four lanes of a RandomState4); every
// draw advances all four, so a kernel's draws happen in the same order in every lane.
// Pure arithmetic on the caller's values: any thread, no allocation, nothing logs.

#include "Runtime/Core/Math/Random.h"

#include <cmath>
#include <cstdint>
#include <cstring>

// Defining VIREL_PARTICLE_LANES_SSE2 as 0 builds the plain form on x86-64 too.
#ifndef VIREL_PARTICLE_LANES_SSE2
#if defined(__SSE2__) || defined(_M_X64)
#define VIREL_PARTICLE_LANES_SSE2 1
#else
#define VIREL_PARTICLE_LANES_SSE2 0
#endif
#endif
#if VIREL_PARTICLE_LANES_SSE2
#include <emmintrin.h>
#endif

namespace lanes
{
#if VIREL_PARTICLE_LANES_SSE2
struct float4
{
    __m128 v;
};
// A selection: every bit of a lane set or clear.
struct mask4
{
    __m128 v;
};
struct uint4
{
    __m128i v;
};

inline float4 Splat(float f)
{
    return {_mm_set1_ps(f)};
}
inline float4 Set(float a, float b, float c, float d)
{
    return {_mm_setr_ps(a, b, c, d)};
}
inline float4 Load(const float* p)
{
    return {_mm_loadu_ps(p)};
}
inline void Store(float* p, float4 a)
{
    _mm_storeu_ps(p, a.v);
}
inline float4 operator+(float4 a, float4 b)
{
    return {_mm_add_ps(a.v, b.v)};
}
inline float4 operator-(float4 a, float4 b)
{
    return {_mm_sub_ps(a.v, b.v)};
}
inline float4 operator*(float4 a, float4 b)
{
    return {_mm_mul_ps(a.v, b.v)};
}
inline float4 operator/(float4 a, float4 b)
{
    return {_mm_div_ps(a.v, b.v)};
}
inline float4 Min(float4 a, float4 b)
{
    return {_mm_min_ps(a.v, b.v)};
}
inline float4 Max(float4 a, float4 b)
{
    return {_mm_max_ps(a.v, b.v)};
}
inline float4 SignBits(float4 a)
{
    return {_mm_and_ps(a.v, _mm_set1_ps(-0.0f))};
}
inline float4 Abs(float4 a)
{
    return {_mm_andnot_ps(_mm_set1_ps(-0.0f), a.v)};
}
inline float4 OrBits(float4 a, float4 b)
{
    return {_mm_or_ps(a.v, b.v)};
}
inline float4 XorBits(float4 a, float4 b)
{
    return {_mm_xor_ps(a.v, b.v)};
}
inline mask4 operator>(float4 a, float4 b)
{
    return {_mm_cmpgt_ps(a.v, b.v)};
}
inline mask4 operator>=(float4 a, float4 b)
{
    return {_mm_cmpge_ps(a.v, b.v)};
}
inline mask4 operator<(float4 a, float4 b)
{
    return {_mm_cmplt_ps(a.v, b.v)};
}
inline mask4 operator<=(float4 a, float4 b)
{
    return {_mm_cmple_ps(a.v, b.v)};
}
inline mask4 operator==(float4 a, float4 b)
{
    return {_mm_cmpeq_ps(a.v, b.v)};
}
inline mask4 operator&(mask4 a, mask4 b)
{
    return {_mm_and_ps(a.v, b.v)};
}
inline mask4 operator|(mask4 a, mask4 b)
{
    return {_mm_or_ps(a.v, b.v)};
}
// a where the mask is set, b elsewhere.
inline float4 Select(mask4 m, float4 a, float4 b)
{
    return {_mm_or_ps(_mm_and_ps(m.v, a.v), _mm_andnot_ps(m.v, b.v))};
}
inline mask4 SignSet(float4 a)
{
    return {_mm_castsi128_ps(_mm_srai_epi32(_mm_castps_si128(a.v), 31))};
}
inline float4 RsqrtEstimate(float4 a)
{
    return {_mm_rsqrt_ps(a.v)};
}
inline float4 RcpEstimate(float4 a)
{
    return {_mm_rcp_ps(a.v)};
}

inline uint4 SplatU(uint32_t u)
{
    return {_mm_set1_epi32(static_cast<int>(u))};
}
inline uint4 LoadU(const uint32_t* p)
{
    return {_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))};
}
inline void StoreU(uint32_t* p, uint4 a)
{
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), a.v);
}
inline uint4 operator^(uint4 a, uint4 b)
{
    return {_mm_xor_si128(a.v, b.v)};
}
inline uint4 operator&(uint4 a, uint4 b)
{
    return {_mm_and_si128(a.v, b.v)};
}
inline uint4 operator|(uint4 a, uint4 b)
{
    return {_mm_or_si128(a.v, b.v)};
}
inline uint4 operator+(uint4 a, uint4 b)
{
    return {_mm_add_epi32(a.v, b.v)};
}
template <int N> inline uint4 ShiftLeft(uint4 a)
{
    return {_mm_slli_epi32(a.v, N)};
}
template <int N> inline uint4 ShiftRight(uint4 a)
{
    return {_mm_srli_epi32(a.v, N)};
}
// Lanes below 2^31 only.
inline float4 ToFloat(uint4 a)
{
    return {_mm_cvtepi32_ps(a.v)};
}
// Truncation of lanes whose value fits a 32-bit signed integer.
inline uint4 ToIntTruncated(float4 a)
{
    return {_mm_cvttps_epi32(a.v)};
}
inline float4 AsFloat(uint4 a)
{
    return {_mm_castsi128_ps(a.v)};
}
inline uint4 AsUInt(float4 a)
{
    return {_mm_castps_si128(a.v)};
}
#else
struct float4
{
    float v[4];
};
struct mask4
{
    uint32_t v[4];
};
struct uint4
{
    uint32_t v[4];
};

inline float4 Splat(float f)
{
    return {{f, f, f, f}};
}
inline float4 Set(float a, float b, float c, float d)
{
    return {{a, b, c, d}};
}
inline float4 Load(const float* p)
{
    return {{p[0], p[1], p[2], p[3]}};
}
inline void Store(float* p, float4 a)
{
    for (int i = 0; i < 4; ++i)
        p[i] = a.v[i];
}
template <typename F> inline float4 Map(float4 a, float4 b, F f)
{
    return {{f(a.v[0], b.v[0]), f(a.v[1], b.v[1]), f(a.v[2], b.v[2]), f(a.v[3], b.v[3])}};
}
template <typename F> inline mask4 Compare(float4 a, float4 b, F f)
{
    mask4 m;
    for (int i = 0; i < 4; ++i)
        m.v[i] = f(a.v[i], b.v[i]) ? 0xFFFFFFFFu : 0u;
    return m;
}
inline uint32_t Bits(float f)
{
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}
inline float FromBits(uint32_t u)
{
    float f;
    std::memcpy(&f, &u, 4);
    return f;
}
inline float4 operator+(float4 a, float4 b)
{
    return Map(a, b, [](float x, float y) { return x + y; });
}
inline float4 operator-(float4 a, float4 b)
{
    return Map(a, b, [](float x, float y) { return x - y; });
}
inline float4 operator*(float4 a, float4 b)
{
    return Map(a, b, [](float x, float y) { return x * y; });
}
inline float4 operator/(float4 a, float4 b)
{
    return Map(a, b, [](float x, float y) { return x / y; });
}
// As the SSE2 instructions: the second operand when either is not a number.
inline float4 Min(float4 a, float4 b)
{
    return Map(a, b, [](float x, float y) { return x < y ? x : y; });
}
inline float4 Max(float4 a, float4 b)
{
    return Map(a, b, [](float x, float y) { return x > y ? x : y; });
}
inline float4 SignBits(float4 a)
{
    return Map(a, a, [](float x, float) { return FromBits(Bits(x) & 0x80000000u); });
}
inline float4 Abs(float4 a)
{
    return Map(a, a, [](float x, float) { return FromBits(Bits(x) & 0x7FFFFFFFu); });
}
inline float4 OrBits(float4 a, float4 b)
{
    return Map(a, b, [](float x, float y) { return FromBits(Bits(x) | Bits(y)); });
}
inline float4 XorBits(float4 a, float4 b)
{
    return Map(a, b, [](float x, float y) { return FromBits(Bits(x) ^ Bits(y)); });
}
inline mask4 operator>(float4 a, float4 b)
{
    return Compare(a, b, [](float x, float y) { return x > y; });
}
inline mask4 operator>=(float4 a, float4 b)
{
    return Compare(a, b, [](float x, float y) { return x >= y; });
}
inline mask4 operator<(float4 a, float4 b)
{
    return Compare(a, b, [](float x, float y) { return x < y; });
}
inline mask4 operator<=(float4 a, float4 b)
{
    return Compare(a, b, [](float x, float y) { return x <= y; });
}
inline mask4 operator==(float4 a, float4 b)
{
    return Compare(a, b, [](float x, float y) { return x == y; });
}
inline mask4 operator&(mask4 a, mask4 b)
{
    return {{a.v[0] & b.v[0], a.v[1] & b.v[1], a.v[2] & b.v[2], a.v[3] & b.v[3]}};
}
inline mask4 operator|(mask4 a, mask4 b)
{
    return {{a.v[0] | b.v[0], a.v[1] | b.v[1], a.v[2] | b.v[2], a.v[3] | b.v[3]}};
}
inline float4 Select(mask4 m, float4 a, float4 b)
{
    float4 r;
    for (int i = 0; i < 4; ++i)
        r.v[i] = m.v[i] ? a.v[i] : b.v[i];
    return r;
}
inline mask4 SignSet(float4 a)
{
    mask4 m;
    for (int i = 0; i < 4; ++i)
        m.v[i] = (Bits(a.v[i]) & 0x80000000u) ? 0xFFFFFFFFu : 0u;
    return m;
}
// Exact starting values: the Newton steps then leave them as they are.
inline float4 RsqrtEstimate(float4 a)
{
    return Map(a, a, [](float x, float) { return 1.0f / std::sqrt(x); });
}
inline float4 RcpEstimate(float4 a)
{
    return Map(a, a, [](float x, float) { return 1.0f / x; });
}

inline uint4 SplatU(uint32_t u)
{
    return {{u, u, u, u}};
}
inline uint4 LoadU(const uint32_t* p)
{
    return {{p[0], p[1], p[2], p[3]}};
}
inline void StoreU(uint32_t* p, uint4 a)
{
    for (int i = 0; i < 4; ++i)
        p[i] = a.v[i];
}
inline uint4 operator^(uint4 a, uint4 b)
{
    return {{a.v[0] ^ b.v[0], a.v[1] ^ b.v[1], a.v[2] ^ b.v[2], a.v[3] ^ b.v[3]}};
}
inline uint4 operator&(uint4 a, uint4 b)
{
    return {{a.v[0] & b.v[0], a.v[1] & b.v[1], a.v[2] & b.v[2], a.v[3] & b.v[3]}};
}
inline uint4 operator|(uint4 a, uint4 b)
{
    return {{a.v[0] | b.v[0], a.v[1] | b.v[1], a.v[2] | b.v[2], a.v[3] | b.v[3]}};
}
inline uint4 operator+(uint4 a, uint4 b)
{
    return {{a.v[0] + b.v[0], a.v[1] + b.v[1], a.v[2] + b.v[2], a.v[3] + b.v[3]}};
}
template <int N> inline uint4 ShiftLeft(uint4 a)
{
    return {{a.v[0] << N, a.v[1] << N, a.v[2] << N, a.v[3] << N}};
}
template <int N> inline uint4 ShiftRight(uint4 a)
{
    return {{a.v[0] >> N, a.v[1] >> N, a.v[2] >> N, a.v[3] >> N}};
}
inline float4 ToFloat(uint4 a)
{
    return {{static_cast<float>(static_cast<int32_t>(a.v[0])), static_cast<float>(static_cast<int32_t>(a.v[1])),
             static_cast<float>(static_cast<int32_t>(a.v[2])), static_cast<float>(static_cast<int32_t>(a.v[3]))}};
}
inline uint4 ToIntTruncated(float4 a)
{
    uint4 r;
    for (int i = 0; i < 4; ++i)
        r.v[i] = static_cast<uint32_t>(static_cast<int32_t>(a.v[i]));
    return r;
}
inline float4 AsFloat(uint4 a)
{
    return {{FromBits(a.v[0]), FromBits(a.v[1]), FromBits(a.v[2]), FromBits(a.v[3])}};
}
inline uint4 AsUInt(float4 a)
{
    return {{Bits(a.v[0]), Bits(a.v[1]), Bits(a.v[2]), Bits(a.v[3])}};
}
#endif

inline float4 operator-(float4 a)
{
    return XorBits(a, Splat(-0.0f));
}
inline float4 Lerp(float4 a, float4 b, float4 t)
{
    return a + (b - a) * t;
}
inline float4 Clamp01(float4 a)
{
    return Min(Max(a, Splat(0.0f)), Splat(1.0f));
}
inline float Lane(float4 a, int i)
{
    float out[4];
    Store(out, a);
    return out[i];
}
inline uint32_t LaneU(uint4 a, int i)
{
    uint32_t out[4];
    StoreU(out, a);
    return out[i];
}
// Each lane modulo n (n > 0): there is no vector integer division, so lane by lane.
inline uint4 Modulo(uint4 a, uint32_t n)
{
    uint32_t v[4];
    StoreU(v, a);
    for (int i = 0; i < 4; ++i)
        v[i] %= n;
    return LoadU(v);
}

// Nearest integer, ties away from nothing in particular: adding and taking away 2^23 with the
// value's sign leaves the integer the float unit rounds to. For |a| below 2^23.
inline float4 RoundNearest(float4 a)
{
    const float4 bias = OrBits(Splat(8388608.0f), SignBits(a));
    return (a + bias) - bias;
}
inline float4 Floor(float4 a)
{
    const float4 r = RoundNearest(a);
    return r - Select(r > a, Splat(1.0f), Splat(0.0f));
}
inline float4 Ceil(float4 a)
{
    return -Floor(-a);
}
// Towards zero, the sign kept.
inline float4 Trunc(float4 a)
{
    return OrBits(Floor(Abs(a)), SignBits(a));
}

// v * rsqrt(v) with two Newton steps; 0 (and anything not above 0) gives 0.
inline float4 Sqrt(float4 v)
{
    float4 r = RsqrtEstimate(v);
    const float4 half = Splat(0.5f), threeHalves = Splat(1.5f);
    r = r * (threeHalves - half * v * r * r);
    r = r * (threeHalves - half * v * r * r);
    return Select(v > Splat(0.0f), v * r, Splat(0.0f));
}
// The reciprocal estimate with two Newton steps; 0 keeps the raw estimate.
inline float4 Reciprocal(float4 v)
{
    float4 r = RcpEstimate(v);
    const float4 estimate = r, two = Splat(2.0f);
    r = r * (two - v * r);
    r = r * (two - v * r);
    return Select(v == Splat(0.0f), estimate, r);
}

// Cosine of an angle given in turns (1 a full circle): a polynomial in the distance to the
// nearest quarter turn.
inline float4 CosTurns(float4 f)
{
    const float4 x = Splat(0.25f) - Abs(f - RoundNearest(f));
    const float4 s = x * x;
    const float4 s2 = s * s;
    return x * (Splat(6.283185f) + s * Splat(-41.34166f) + s2 * (Splat(81.60182f) + s * Splat(-76.56862f)) +
                s2 * s2 * Splat(39.657032f));
}
inline float4 SinTurns(float4 f)
{
    return CosTurns(f - Splat(0.25f));
}
inline float4 Cos(float4 radians)
{
    return CosTurns(radians * Splat(0.15915494f));
}
inline float4 Sin(float4 radians)
{
    return SinTurns(radians * Splat(0.15915494f));
}

inline float4 Atan2(float4 y, float4 x)
{
    const float4 one = Splat(1.0f);
    float4 r = Abs(y / x);
    const mask4 above = r > one;
    r = Select(above, one / r, r);
    const float4 r2 = r * r;
    const float4 r4 = r2 * r2;
    const float4 r8 = r4 * r4;
    float4 p =
        r * (Splat(0.99999946f) + r2 * Splat(-0.3332646f) + r4 * Splat(0.19881524f) + r4 * r2 * Splat(-0.13487266f) +
             r8 * Splat(0.08387136f) + r8 * r2 * Splat(-0.037013143f) + r8 * r4 * Splat(0.007862508f));
    p = Select(above, Splat(1.5707964f) - p, p);
    // The sign bit, not a comparison: a negative zero counts as negative.
    p = Select(SignSet(x), Splat(3.1415927f) - p, p);
    return OrBits(Abs(p), SignBits(y));
}

// 2^(log2(t) / 3) through a quadratic logarithm and exponential; for t >= 0.
inline float4 CubeRoot(float4 t)
{
    const uint4 bits = AsUInt(t);
    const float4 exponent = ToFloat(ShiftRight<23>(bits) & SplatU(0xFFu)) - Splat(127.0f);
    const float4 m = AsFloat((bits & SplatU(0x007FFFFFu)) | SplatU(0x3F800000u)) - Splat(1.0f);
    const float4 log2t = exponent + m * Splat(1.437907f) + m * m * (m * Splat(0.19438113f) - Splat(0.6322882f));
    const float4 g = Max(log2t * Splat(1.0f / 3.0f), Splat(-127.0f));
    const float4 n = Floor(g);
    const float4 f = g - n;
    const float4 pow2n = AsFloat(ShiftLeft<23>(ToIntTruncated(n + Splat(127.0f))));
    return (Splat(1.0f) + f * Splat(0.68227011f) + f * f * Splat(0.31772992f)) * pow2n;
}
} // namespace lanes

// Four xorshift-128 generators stepped together, loaded from and stored back to a RandomState4.
struct SimdRand
{
    lanes::uint4 x, y, z, w;

    explicit SimdRand(const RandomState4& s)
        : x(lanes::LoadU(s.x)), y(lanes::LoadU(s.y)), z(lanes::LoadU(s.z)), w(lanes::LoadU(s.w))
    {
    }
    void StoreTo(RandomState4& s) const
    {
        lanes::StoreU(s.x, x);
        lanes::StoreU(s.y, y);
        lanes::StoreU(s.z, z);
        lanes::StoreU(s.w, w);
    }
    // One step of every lane; the new w words.
    lanes::uint4 NextWord()
    {
        const lanes::uint4 t = x ^ lanes::ShiftLeft<11>(x);
        x = y;
        y = z;
        z = w;
        w = w ^ lanes::ShiftRight<19>(w) ^ t ^ lanes::ShiftRight<8>(t);
        return w;
    }
    // One step as floats in [0, 1], both ends included.
    lanes::float4 Next01()
    {
        return lanes::ToFloat(NextWord() & lanes::SplatU(0x7FFFFFu)) * lanes::Splat(kRandom23BitScale);
    }
};
