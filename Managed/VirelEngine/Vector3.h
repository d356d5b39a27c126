/*
 * Does componentwise arithmetic on two, three and four floats and supplies the functions that
 * become bodies of the managed members. The operators take their operands by value and return new
 * vectors; magnitudes, distances and the == operators all rest on a sum of squared components.
 * EqualsValue and GetHashCode instead work on one component at a time, through the helpers in
 * ValueTypeSupport.h. Each struct's s_Class starts out null and is filled in when the class is
 * declared, which has to happen before managed code uses the type.
 */
#pragma once
// The script vector value types Vector2, Vector3 and Vector4: consecutive floats in field order
// (internal calls read and write them so). == and != compare with a squared-distance
// tolerance; Equals compares components exactly (NaN equals NaN). Pure script arithmetic: no
// member crosses into native code, allocates or raises (the indexers' range errors are raised
// by their declared wrappers). Callable from any thread.

#include "Kits/ozmirt/ozmirt.h"
#include "Managed/VirelEngine/ValueTypeSupport.h"

#include <cmath>

namespace VirelEngine
{
// The single-precision product 1e-5 * 1e-5: == holds while the squared distance is below it.
constexpr float kVectorEqualityTolerance = 9.99999944e-11f;
// Vector3 normalisation gives zero at or below this length.
constexpr float kVectorNormalizeThreshold = 1e-5f;

// Vector2's converting constructor and operator name Vector3 before it is complete, so the struct
// only declares them and their bodies follow Vector3.
struct Vector3;

struct Vector2
{
    // A reordered or inserted member would break At, which steps from &x, and the 4-byte field
    // offsets declared for managed code.
    float x, y;

    // Equals(object) compares a boxed value's class with this pointer, and the static getters
    // reach their data through it.
    static inline OzmirtClass* s_Class = nullptr;
    static constexpr const char* kIndexError = "Invalid Vector2 index!";

    constexpr Vector2() : x(0.0f), y(0.0f) {}
    constexpr Vector2(float inX, float inY) : x(inX), y(inY) {}
    inline Vector2(const Vector3& v);
    inline operator Vector3() const;

    // Component i (0..1), or null for any other index.
    float* At(int32_t i) { return i >= 0 && i < 2 ? &x + i : nullptr; }

    static Vector2 Scale(Vector2 a, Vector2 b) { return Vector2(a.x * b.x, a.y * b.y); }
    static float Dot(Vector2 a, Vector2 b) { return a.x * b.x + a.y * b.y; }
    float SqrMagnitude() const { return x * x + y * y; }
    float Magnitude() const { return std::sqrt(x * x + y * y); }
    static float Distance(Vector2 a, Vector2 b);

    OzmirtString* ToManagedString() const;
    // For (1, 1) both patterns are 0x3F800000; the second shifted left by 2 is 0xFE000000, and the
    // xor of the two is 0xC1800000.
    int32_t GetHashCode() const { return HashCombine(FloatHash(x), FloatHash(y)); }
    // An infinite component equals itself here, but not under ==, where infinity minus infinity
    // gives NaN.
    bool EqualsValue(const Vector2& o) const { return FloatEquals(x, o.x) && FloatEquals(y, o.y); }

    static constexpr Vector2 zero() { return Vector2(0.0f, 0.0f); }
    static constexpr Vector2 one() { return Vector2(1.0f, 1.0f); }
    static constexpr Vector2 up() { return Vector2(0.0f, 1.0f); }
    static constexpr Vector2 right() { return Vector2(1.0f, 0.0f); }
};

inline Vector2 operator+(Vector2 a, Vector2 b)
{
    return Vector2(a.x + b.x, a.y + b.y);
}
inline Vector2 operator-(Vector2 a, Vector2 b)
{
    return Vector2(a.x - b.x, a.y - b.y);
}
inline Vector2 operator*(Vector2 a, float d)
{
    return Vector2(a.x * d, a.y * d);
}
// There is no test for zero: (1, 0) / 0 gives infinity and NaN by the usual float rules.
inline Vector2 operator/(Vector2 a, float d)
{
    return Vector2(a.x / d, a.y / d);
}
inline bool operator==(Vector2 a, Vector2 b)
{
    // The comparison is strict: (1e-5f, 0) and (0, 0) have exactly the tolerance as squared
    // distance and so are unequal. A NaN in the difference makes it false.
    return (a - b).SqrMagnitude() < kVectorEqualityTolerance;
}
// Negating == makes vectors with a NaN unequal; a separate >= test on the distance would be false
// for them, just as == is.
inline bool operator!=(Vector2 a, Vector2 b)
{
    return !(a == b);
}
// Defined after the struct because it needs operator-, which is declared below Vector2.
inline float Vector2::Distance(Vector2 a, Vector2 b)
{
    return (a - b).Magnitude();
}

struct Vector3
{
    float x, y, z;

    static inline OzmirtClass* s_Class = nullptr;
    static constexpr const char* kIndexError = "Invalid Vector3 index!";

    constexpr Vector3() : x(0.0f), y(0.0f), z(0.0f) {}
    constexpr Vector3(float inX, float inY, float inZ) : x(inX), y(inY), z(inZ) {}
    constexpr Vector3(float inX, float inY) : x(inX), y(inY), z(0.0f) {}

    // Null tells the indexer wrappers that the index is out of range; otherwise the one pointer
    // serves both reading and writing.
    float* At(int32_t i) { return i >= 0 && i < 3 ? &x + i : nullptr; }

    // t clamped to [0, 1] first.
    static Vector3 Lerp(Vector3 a, Vector3 b, float t)
    {
        // A NaN t fails the first test, comes back out of SmallerOf and makes the result NaN.
        t = t < 0.0f ? 0.0f : SmallerOf(t, 1.0f);
        // Going from a.x = 2 to b.x = 6, t = 0.25 gives 3, and t = 1.5, clamped to 1, gives 6.
        return Vector3(a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t);
    }
    static float Dot(Vector3 a, Vector3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
    static float SqrMagnitude(Vector3 v) { return v.x * v.x + v.y * v.y + v.z * v.z; }
    static float Magnitude(Vector3 v) { return std::sqrt(SqrMagnitude(v)); }
    static float Distance(Vector3 a, Vector3 b)
    {
        const float dx = a.x - b.x;
        const float dy = a.y - b.y;
        const float dz = a.z - b.z;
        return std::sqrt(dx * dx + dy * dy + dz * dz);
    }
    // Unit length by division through the magnitude; zero at or below the threshold (and for NaN).
    static Vector3 Normalize(Vector3 v)
    {
        const float m = Magnitude(v);
        // Written as "greater than" so that a NaN length fails the test and falls through to zero.
        // (3, 0, 4) has m = 5 and gives (0.6, 0, 0.8).
        if (m > kVectorNormalizeThreshold)
            return Vector3(v.x / m, v.y / m, v.z / m);
        return Vector3(0.0f, 0.0f, 0.0f);
    }
    static Vector3 Min(Vector3 a, Vector3 b)
    {
        // A failed comparison picks b's component, so operand order matters with NaN: Min of 1 and
        // NaN is NaN, Min of NaN and 1 is 1.
        return Vector3(a.x < b.x ? a.x : b.x, a.y < b.y ? a.y : b.y, a.z < b.z ? a.z : b.z);
    }
    static Vector3 Max(Vector3 a, Vector3 b)
    {
        // Picks b's component on a tie or a NaN, as Min does.
        return Vector3(a.x > b.x ? a.x : b.x, a.y > b.y ? a.y : b.y, a.z > b.z ? a.z : b.z);
    }
    float magnitude() const { return Magnitude(*this); }
    float sqrMagnitude() const { return SqrMagnitude(*this); }
    Vector3 normalized() const { return Normalize(*this); }

    OzmirtString* ToManagedString() const;
    // z enters shifted right by 2: for (1, 1, 1), 0xC1800000 from x and y xor 0x0FE00000 gives
    // 0xCE600000.
    int32_t GetHashCode() const { return HashCombine(FloatHash(x), FloatHash(y), FloatHash(z)); }
    bool EqualsValue(const Vector3& o) const
    {
        return FloatEquals(x, o.x) && FloatEquals(y, o.y) && FloatEquals(z, o.z);
    }

    static constexpr Vector3 zero() { return Vector3(0.0f, 0.0f, 0.0f); }
    static constexpr Vector3 one() { return Vector3(1.0f, 1.0f, 1.0f); }
    static constexpr Vector3 up() { return Vector3(0.0f, 1.0f, 0.0f); }
    static constexpr Vector3 down() { return Vector3(0.0f, -1.0f, 0.0f); }
    static constexpr Vector3 left() { return Vector3(-1.0f, 0.0f, 0.0f); }
    static constexpr Vector3 right() { return Vector3(1.0f, 0.0f, 0.0f); }
    static constexpr Vector3 forward() { return Vector3(0.0f, 0.0f, 1.0f); }
    static constexpr Vector3 back() { return Vector3(0.0f, 0.0f, -1.0f); }
};

inline Vector3 operator+(Vector3 a, Vector3 b)
{
    return Vector3(a.x + b.x, a.y + b.y, a.z + b.z);
}
inline Vector3 operator-(Vector3 a, Vector3 b)
{
    return Vector3(a.x - b.x, a.y - b.y, a.z - b.z);
}
inline Vector3 operator-(Vector3 a)
{
    return Vector3(-a.x, -a.y, -a.z);
}
inline Vector3 operator*(Vector3 a, float d)
{
    return Vector3(a.x * d, a.y * d, a.z * d);
}
inline Vector3 operator/(Vector3 a, float d)
{
    return Vector3(a.x / d, a.y / d, a.z / d);
}
inline bool operator==(Vector3 a, Vector3 b)
{
    return Vector3::SqrMagnitude(a - b) < kVectorEqualityTolerance;
}
inline bool operator!=(Vector3 a, Vector3 b)
{
    return !(a == b);
}

// z is dropped without a check, and as the constructor is not explicit, a Vector3 can be passed
// where a Vector2 is expected.
inline Vector2::Vector2(const Vector3& v) : x(v.x), y(v.y) {}
inline Vector2::operator Vector3() const
{
    return Vector3(x, y, 0.0f);
}

struct Vector4
{
    float x, y, z, w;

    static inline OzmirtClass* s_Class = nullptr;
    static constexpr const char* kIndexError = "Invalid Vector4 index!";

    constexpr Vector4() : x(0.0f), y(0.0f), z(0.0f), w(0.0f) {}
    constexpr Vector4(float inX, float inY, float inZ, float inW) : x(inX), y(inY), z(inZ), w(inW) {}

    float* At(int32_t i) { return i >= 0 && i < 4 ? &x + i : nullptr; }

    static float Dot(Vector4 a, Vector4 b) { return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w; }
    static float SqrMagnitude(Vector4 v) { return v.x * v.x + v.y * v.y + v.z * v.z + v.w * v.w; }
    float sqrMagnitude() const { return SqrMagnitude(*this); }

    OzmirtString* ToManagedString() const;
    // w enters shifted right by 1: for (1, 1, 1, 1), 0xCE600000 from the first three xor
    // 0x1FC00000 gives 0xD1A00000.
    int32_t GetHashCode() const { return HashCombine(FloatHash(x), FloatHash(y), FloatHash(z), FloatHash(w)); }
    bool EqualsValue(const Vector4& o) const
    {
        return FloatEquals(x, o.x) && FloatEquals(y, o.y) && FloatEquals(z, o.z) && FloatEquals(w, o.w);
    }

    static constexpr Vector4 zero() { return Vector4(0.0f, 0.0f, 0.0f, 0.0f); }
};

inline Vector4 operator-(Vector4 a, Vector4 b)
{
    return Vector4(a.x - b.x, a.y - b.y, a.z - b.z, a.w - b.w);
}
inline Vector4 operator/(Vector4 a, float d)
{
    return Vector4(a.x / d, a.y / d, a.z / d, a.w / d);
}
inline bool operator==(Vector4 a, Vector4 b)
{
    // Small differences add up over the four components: 6e-6 on one axis gives 3.6e-11 and counts
    // as equal, but on all four it gives 1.44e-10 and does not.
    return Vector4::SqrMagnitude(a - b) < kVectorEqualityTolerance;
}
inline bool operator!=(Vector4 a, Vector4 b)
{
    return !(a == b);
}
} // namespace VirelEngine
