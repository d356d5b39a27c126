#pragma once
// Ray: an origin and a direction. Queries that take a ray expect the direction at unit length;
// the type itself does not normalise. Plain value type, callable from any thread.

#include "Runtime/Core/Math/Vector3.h"

struct Ray
{
    Vector3f origin;
    Vector3f direction;

    Ray() = default;
    constexpr Ray(const Vector3f& inOrigin, const Vector3f& inDirection) : origin(inOrigin), direction(inDirection) {}

    Vector3f GetPoint(float distance) const { return origin + direction * distance; }
};
