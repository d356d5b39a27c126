/*
 * Stores an axis-aligned box as centre and half-size and derives the full size and corners on
 * demand, so every setter ends in those two fields.
 */
#pragma once
// The script axis-aligned box: centre and half-size. == compares both vectors with Vector3's
// tolerance, Equals exactly. Pure functions, callable from any thread.

#include "Kits/ozmirt/ozmirt.h"
#include "Managed/VirelEngine/Vector3.h"

namespace VirelEngine
{
struct Bounds
{
    Vector3 m_Center;
    Vector3 m_Extents;

    static inline OzmirtClass* s_Class = nullptr;

    Bounds() = default;
    // Takes the full size: a size of 4 on an axis is stored as 2.
    Bounds(Vector3 centre, Vector3 size) : m_Center(centre), m_Extents(size * 0.5f) {}

    Vector3 size() const { return m_Extents * 2.0f; }
    void set_size(Vector3 value) { m_Extents = value * 0.5f; }
    Vector3 lowCorner() const { return m_Center - m_Extents; }
    Vector3 highCorner() const { return m_Center + m_Extents; }
    void SetCorners(Vector3 low, Vector3 high)
    {
        // Half-size comes first because the centre is derived from it: low 2 and high 6 give 2,
        // then centre 4. The corners are not sorted, so low above high yields a negative
        // half-size.
        m_Extents = (high - low) * 0.5f;
        m_Center = low + m_Extents;
    }
    void GrowToInclude(Vector3 point)
    {
        SetCorners(Vector3::Min(lowCorner(), point), Vector3::Max(highCorner(), point));
    }

    OzmirtString* ToManagedString() const;
    // The shift keeps centre and half-size from cancelling out when they are equal.
    int32_t GetHashCode() const { return m_Center.GetHashCode() ^ HashShiftLeft(m_Extents.GetHashCode(), 2); }
    bool EqualsValue(const Bounds& o) const
    {
        return m_Center.EqualsValue(o.m_Center) && m_Extents.EqualsValue(o.m_Extents);
    }
};

inline bool operator==(const Bounds& a, const Bounds& b)
{
    return a.m_Center == b.m_Center && a.m_Extents == b.m_Extents;
}
inline bool operator!=(const Bounds& a, const Bounds& b)
{
    return !(a == b);
}
} // namespace VirelEngine
