#pragma once
// The script rectangle: x, y, width, height. Edges: xMin = x, yMin = y, xMax = x + width,
// yMax = y + height; width and height may be negative and nothing normalises them except
// OrderMinMax. Containment is half-open and overlap strict, so rectangles that share only an
// edge do not overlap. Pure functions, callable from any thread.

#include "Kits/ozmirt/ozmirt.h"
#include "Managed/VirelEngine/ValueTypeSupport.h"
#include "Managed/VirelEngine/Vector3.h"

namespace VirelEngine
{
struct Rect
{
    float m_XMin, m_YMin, m_Width, m_Height;

    static inline OzmirtClass* s_Class = nullptr;

    Rect() = default;
    constexpr Rect(float x, float y, float width, float height) : m_XMin(x), m_YMin(y), m_Width(width), m_Height(height)
    {
    }

    Vector2 position() const { return Vector2(m_XMin, m_YMin); }
    Vector2 center() const { return Vector2(m_XMin + m_Width * 0.5f, m_YMin + m_Height * 0.5f); }
    Vector2 min() const { return Vector2(m_XMin, m_YMin); }
    Vector2 max() const { return Vector2(m_Width + m_XMin, m_Height + m_YMin); }
    Vector2 size() const { return Vector2(m_Width, m_Height); }
    float xMax() const { return m_Width + m_XMin; }
    float yMax() const { return m_Height + m_YMin; }
    // Keep the opposite edge.
    void set_xMin(float v)
    {
        m_Width = (m_Width + m_XMin) - v;
        m_XMin = v;
    }
    void set_yMin(float v)
    {
        m_Height = (m_Height + m_YMin) - v;
        m_YMin = v;
    }
    void set_xMax(float v) { m_Width = v - m_XMin; }
    void set_yMax(float v) { m_Height = v - m_YMin; }

    bool Contains(Vector2 p) const
    {
        return p.x >= m_XMin && p.x < m_XMin + m_Width && p.y >= m_YMin && p.y < m_YMin + m_Height;
    }
    bool Contains(Vector3 p) const { return Contains(Vector2(p.x, p.y)); }
    static Rect OrderMinMax(Rect rect);
    bool Overlaps(Rect other) const
    {
        return other.xMax() > m_XMin && other.m_XMin < xMax() && other.yMax() > m_YMin && other.m_YMin < yMax();
    }
    bool Overlaps(Rect other, bool allowInverse) const;

    OzmirtString* ToManagedString() const;
    int32_t GetHashCode() const
    {
        return HashCombine(FloatHash(m_XMin), FloatHash(m_Width), FloatHash(m_YMin), FloatHash(m_Height));
    }
    bool EqualsValue(const Rect& o) const
    {
        return FloatEquals(m_XMin, o.m_XMin) && FloatEquals(m_YMin, o.m_YMin) && FloatEquals(m_Width, o.m_Width) &&
               FloatEquals(m_Height, o.m_Height);
    }
};

inline bool operator==(const Rect& a, const Rect& b)
{
    return a.m_XMin == b.m_XMin && a.m_YMin == b.m_YMin && a.m_Width == b.m_Width && a.m_Height == b.m_Height;
}
inline bool operator!=(const Rect& a, const Rect& b)
{
    return !(a == b);
}
} // namespace VirelEngine
