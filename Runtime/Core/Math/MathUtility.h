#pragma once
// Scalar constants and helpers shared by the math value types. Everything here is a pure,
// inline function of its arguments: callable from any thread, no allocation, no logging.
// Angles are radians unless a name says degrees.

#include <cmath>
#include <cstdint>

constexpr float kPI = 3.14159265358979323846f;
constexpr float kTwoPI = 2.0f * kPI;
constexpr float kHalfPI = 0.5f * kPI;
constexpr float kDeg2Rad = kPI / 180.0f;
constexpr float kRad2Deg = 180.0f / kPI;
// Default tolerance of the approximate comparisons.
constexpr float kMathEpsilon = 0.000001f;

inline float Abs(float v)
{
    return std::fabs(v);
}

template <typename T> constexpr T Min(T a, T b)
{
    return a < b ? a : b;
}

template <typename T> constexpr T Max(T a, T b)
{
    return a < b ? b : a;
}

// Not-a-number goes to the lower bound, so a clamped value is always inside [lo, hi] and
// safe to convert to an integer.
inline float Clamp(float v, float lo, float hi)
{
    if (!(v > lo))
        return lo;
    if (v > hi)
        return hi;
    return v;
}

inline int Clamp(int v, int lo, int hi)
{
    return v < lo ? lo : (v > hi ? hi : v);
}

inline float Clamp01(float v)
{
    return Clamp(v, 0.0f, 1.0f);
}

inline float Lerp(float from, float to, float t)
{
    return from + (to - from) * t;
}

// The t for which Lerp(from, to, t) == value; 0 when the range is empty.
inline float InverseLerp(float from, float to, float value)
{
    const float range = to - from;
    return range != 0.0f ? (value - from) / range : 0.0f;
}

inline float Sqr(float v)
{
    return v * v;
}

inline float Sign(float v)
{
    return v < 0.0f ? -1.0f : 1.0f;
}

inline float Deg2Rad(float degrees)
{
    return degrees * kDeg2Rad;
}

inline float Rad2Deg(float radians)
{
    return radians * kRad2Deg;
}

inline bool IsFinite(float v)
{
    return std::isfinite(v);
}

inline bool IsNAN(float v)
{
    return std::isnan(v);
}

// Absolute comparison: |a - b| <= epsilon.
inline bool CompareApproximately(float a, float b, float epsilon = kMathEpsilon)
{
    return std::fabs(a - b) <= epsilon;
}

// Relative comparison for values of any magnitude: the tolerance scales with the larger
// operand and never drops below epsilon itself.
inline bool CompareApproximatelyRelative(float a, float b, float epsilon = kMathEpsilon)
{
    const float scale = Max(1.0f, Max(std::fabs(a), std::fabs(b)));
    return std::fabs(a - b) <= epsilon * scale;
}

// Wraps t into [0, length).
inline float Repeat(float t, float length)
{
    return t - std::floor(t / length) * length;
}

// The shortest signed difference between two angles in radians, in [-pi, pi).
inline float DeltaAngleRad(float current, float target)
{
    float delta = Repeat(target - current, kTwoPI);
    if (delta >= kPI)
        delta -= kTwoPI;
    return delta;
}

// A float or double to a 32-bit integer, truncated toward zero; a value beyond the int32
// range gives the nearest bound and NaN gives 0. Every float-to-integer conversion goes
// through here: a plain cast of an out-of-range value is undefined behaviour.
inline int32_t SaturatingToInt32(double v)
{
    if (!(v == v))
        return 0;
    if (v >= 2147483648.0)
        return INT32_MAX;
    if (v <= -2147483649.0)
        return INT32_MIN;
    return static_cast<int32_t>(v);
}

inline int FloorfToInt(float f)
{
    return SaturatingToInt32(std::floor(f));
}

inline int RoundfToInt(float f)
{
    return SaturatingToInt32(std::floor(f + 0.5f));
}

// True when v is a power of two (0 is not).
inline bool IsPowerOfTwo(uint32_t v)
{
    return v != 0 && (v & (v - 1)) == 0;
}

inline uint32_t NextPowerOfTwo(uint32_t v)
{
    if (v == 0)
        return 1;
    --v;
    v |= v >> 1;
    v |= v >> 2;
    v |= v >> 4;
    v |= v >> 8;
    v |= v >> 16;
    return v + 1;
}
