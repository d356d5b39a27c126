#pragma once
// The script ray (origin, unit direction), plane (unit normal, distance; points p on it have
// Dot(normal, p) + distance = 0) and integer range (start, length). Pure functions, callable
// from any thread.

#include "Kits/ozmirt/ozmirt.h"
#include "Managed/VirelEngine/Vector3.h"

#include <cstdint>

namespace VirelEngine
{
struct Ray
{
    Vector3 m_Origin;
    Vector3 m_Direction;

    static inline OzmirtClass* s_Class = nullptr;

    Ray() = default;
    Ray(Vector3 origin, Vector3 direction) : m_Origin(origin), m_Direction(Vector3::Normalize(direction)) {}

    OzmirtString* ToManagedString() const;
    Vector3 GetPoint(float distance) const
    {
        return Vector3(m_Origin.x + m_Direction.x * distance, m_Origin.y + m_Direction.y * distance,
                       m_Origin.z + m_Direction.z * distance);
    }
};

struct Plane
{
    Vector3 m_Normal;
    float m_Distance;

    static inline OzmirtClass* s_Class = nullptr;

    Plane() = default;
    Plane(Vector3 inNormal, Vector3 inPoint);

    // The distance along the ray to the plane in *enter (0 for a ray parallel to it); true when
    // the ray meets the plane ahead of its origin.
    bool Raycast(const Ray& ray, float* enter) const;
    OzmirtString* ToManagedString() const;
};

struct RangeInt
{
    int32_t start;
    int32_t length;

    static inline OzmirtClass* s_Class = nullptr;

    // start + length, wrapping around at the int32 bounds.
    int32_t end() const { return static_cast<int32_t>(static_cast<uint32_t>(start) + static_cast<uint32_t>(length)); }
};
} // namespace VirelEngine
