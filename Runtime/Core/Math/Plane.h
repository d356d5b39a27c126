#pragma once
// Plane: normal and distance, the signed distance of a point p being dot(normal, p) +
// distance; the positive side is where the normal points. Plain value type; inline, pure,
// callable from any thread.

#include "Runtime/Core/Math/Vector3.h"

struct Plane
{
    Vector3f normal;
    float distance;

    Plane() = default;
    constexpr Plane(const Vector3f& inNormal, float inDistance) : normal(inNormal), distance(inDistance) {}

    static const char* GetTypeString() { return "Plane"; }

    // The plane a*x + b*y + c*z + d = 0, not normalised.
    void SetABCD(float a, float b, float c, float d)
    {
        normal = Vector3f(a, b, c);
        distance = d;
    }
    // Through point with the given unit normal.
    void SetNormalAndPosition(const Vector3f& inNormal, const Vector3f& point)
    {
        normal = inNormal;
        distance = -Dot(inNormal, point);
    }
    // Through three points, normal by the right-hand rule a -> b -> c; a zero normal when they
    // are collinear.
    void Set3Points(const Vector3f& a, const Vector3f& b, const Vector3f& c)
    {
        normal = NormalizeSafe(Cross(b - a, c - a));
        distance = -Dot(normal, a);
    }

    float GetDistanceToPoint(const Vector3f& p) const { return Dot(normal, p) + distance; }
    bool GetSide(const Vector3f& p) const { return GetDistanceToPoint(p) > 0.0f; }
    Vector3f GetClosestPoint(const Vector3f& p) const { return p - normal * GetDistanceToPoint(p); }

    // Divides normal and distance by the normal's length; a zero normal is left as it is.
    void Normalize()
    {
        const float length = Magnitude(normal);
        if (length > 0.0f)
        {
            const float inv = 1.0f / length;
            normal *= inv;
            distance *= inv;
        }
    }
};
