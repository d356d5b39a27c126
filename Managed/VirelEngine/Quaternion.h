#pragma once
// The script rotation value type: x, y, z (vector part) and w (scalar part), in that order.
// Composition, rotation of points, comparison and the degree conversions are script
// arithmetic here; inversion and the radian Euler conversions are internal calls, declared
// with the class. No member normalises; == compares the signed dot product, so q and -q are
// unequal. Pure functions, callable from any thread.

#include "Kits/ozmirt/ozmirt.h"
#include "Managed/VirelEngine/ValueTypeSupport.h"
#include "Managed/VirelEngine/Vector3.h"

namespace VirelEngine
{
constexpr float kQuaternionDegreesToRadians = 0.017453292f;
constexpr float kQuaternionRadiansToDegrees = 57.29578f;
// A dot product above this counts as the same rotation.
constexpr float kQuaternionEqualityThreshold = 0.999999f;
// One wrap of each Euler angle brings the native conversion's angles into this range.
constexpr float kEulerWrapLowerBound = -0.005729578f;
constexpr float kEulerWrapUpperBound = 359.99426f;

struct Quaternion
{
    float x, y, z, w;

    static inline OzmirtClass* s_Class = nullptr;

    constexpr Quaternion() : x(0.0f), y(0.0f), z(0.0f), w(0.0f) {}
    constexpr Quaternion(float inX, float inY, float inZ, float inW) : x(inX), y(inY), z(inZ), w(inW) {}

    static constexpr Quaternion identity() { return Quaternion(0.0f, 0.0f, 0.0f, 1.0f); }

    static float Dot(Quaternion a, Quaternion b) { return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w; }

    // Through internal calls: the conjugate (no normalisation), and the conversions between a
    // rotation and Euler angles in radians (the rotation normalised first; the engine's default
    // order).
    static Quaternion Inverse(Quaternion rotation);
    static Vector3 Internal_ToEulerRad(Quaternion rotation);
    static Quaternion Internal_FromEulerRad(Vector3 radians);
    // The Euler angles in degrees, each wrapped once into [-0.005729578, 359.99426].
    Vector3 ToEulerDegrees() const;
    // The rotation of Euler angles in degrees.
    static Quaternion Euler(float x, float y, float z);
    static Quaternion EulerFromVector(Vector3 degrees);

    // Each angle below the lower bound gets 360 added, above the upper bound 360 subtracted.
    static Vector3 WrapEulerDegrees(Vector3 v);
    // Radians from the native conversion to wrapped degrees.
    static Vector3 EulerDegreesFromRadians(Vector3 radians);
    // Degrees to the radians the native conversion takes.
    static Vector3 EulerRadiansFromDegrees(Vector3 degrees);

    OzmirtString* ToManagedString() const;
    int32_t GetHashCode() const { return HashCombine(FloatHash(x), FloatHash(y), FloatHash(z), FloatHash(w)); }
    bool EqualsValue(const Quaternion& o) const
    {
        return FloatEquals(x, o.x) && FloatEquals(y, o.y) && FloatEquals(z, o.z) && FloatEquals(w, o.w);
    }
};

// Hamilton product: rhs is applied first.
inline Quaternion operator*(Quaternion lhs, Quaternion rhs)
{
    return Quaternion(lhs.w * rhs.x + lhs.x * rhs.w + lhs.y * rhs.z - lhs.z * rhs.y,
                      lhs.w * rhs.y + lhs.y * rhs.w + lhs.z * rhs.x - lhs.x * rhs.z,
                      lhs.w * rhs.z + lhs.z * rhs.w + lhs.x * rhs.y - lhs.y * rhs.x,
                      lhs.w * rhs.w - lhs.x * rhs.x - lhs.y * rhs.y - lhs.z * rhs.z);
}

// The point rotated by q.
Vector3 operator*(Quaternion q, Vector3 p);

inline bool operator==(Quaternion a, Quaternion b)
{
    return Quaternion::Dot(a, b) > kQuaternionEqualityThreshold;
}
inline bool operator!=(Quaternion a, Quaternion b)
{
    return !(a == b);
}
} // namespace VirelEngine
