#pragma once
// Mathf: the float functions scripts do their per-frame arithmetic with (clamping,
// interpolation, wrapping, angle differences, tolerant comparison, critically damped
// smoothing). Single precision unless a function says otherwise; pure functions that allocate
// nothing, raise nothing and make no internal call (but the short damping forms, which read the
// frame's delta time). Callable from any thread.
// Float-to-integer results truncate toward zero, saturate at the int32 bounds and give 0 for
// NaN.

#include "Kits/ozmirt/ozmirt.h"

#include <cfloat>
#include <cstdint>

namespace VirelEngine
{
struct Mathf
{
    static inline OzmirtClass* s_Class = nullptr;

    // Denormals are flushed to zero on this platform, so the tolerant comparison's smallest
    // float is the smallest normal one.
    static constexpr bool kDenormalsFlushed = true;
    static constexpr float kSmallestNormal = FLT_MIN;
    static constexpr float kSmallestDenormal = 1.4e-45f;
    static constexpr float epsilon = kDenormalsFlushed ? kSmallestNormal : kSmallestDenormal;

    // Through double precision.
    static float Sin(float f);
    static float Cos(float f);
    static float Pow(float f, float p);
    // log(value) / log(base) with the class library's special cases (base 1, 0 or +infinity
    // gives NaN unless value is 1).
    static float Log(float value, float base);
    static float Sqrt(float f);
    static float Abs(float f);
    static float Floor(float f);

    static float Min(float a, float b) { return a < b ? a : b; }
    static float Max(float a, float b) { return a > b ? a : b; }
    static int32_t Min(int32_t a, int32_t b) { return a < b ? a : b; }
    static int32_t Max(int32_t a, int32_t b) { return a > b ? a : b; }
    // 0 for no values.
    static int32_t MaxOf(const int32_t* values, int32_t count);

    // Nearest integer, halves to the even neighbour.
    static float Round(float f);
    static int32_t RoundAsInt(float f);
    static int32_t CeilingAsInt(float f);
    static int32_t FloorAsInt(float f);
    // 1 for x >= 0 and for NaN, else -1.
    static float Sign(float f) { return f < 0.0f ? -1.0f : 1.0f; }

    static float Clamp(float value, float min, float max);
    static int32_t Clamp(int32_t value, int32_t min, int32_t max);
    // 0 below 0, else the smaller of x and 1 (NaN stays NaN).
    static float Saturate(float x);
    static float Lerp(float a, float b, float t) { return a + (b - a) * Saturate(t); }
    static float Unlerp(float a, float b, float value);
    static bool NearlyEqual(float a, float b);
    // t wrapped into [0, length]; NaN for a zero length.
    static float Wrap(float t, float length);
    static float Bounce(float t, float length);
    // The signed difference from current to target in degrees, in (-180, 180].
    static float AngleDifference(float current, float target);

    // Critically damped smoothing of current towards target; velocity is read and written.
    static float DampTowards(float current, float target, float* velocity, float smoothTime, float maxSpeed,
                             float deltaTime);
    static float DampAngleTowards(float current, float target, float* velocity, float smoothTime, float maxSpeed,
                                  float deltaTime);
    // The same without a speed limit over the frame's delta time (an internal call).
    static float DampTowards(float current, float target, float* velocity, float smoothTime);
    static float DampAngleTowards(float current, float target, float* velocity, float smoothTime);
};
} // namespace VirelEngine
