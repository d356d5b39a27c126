#pragma once
// Axis-aligned boxes. AABB is centre plus extents (half sizes): the box
// [m_Center - m_Extent, m_Center + m_Extent]. MinMaxAABB holds the corners; a default one is
// empty (m_Min = +infinity, m_Max = -infinity) so the first point encapsulated sets both.
// Plain value types; all functions are pure and callable from any thread.

#include "Runtime/Core/Math/Vector3.h"

struct Matrix4x4f;
struct MinMaxAABB;

struct AABB
{
    Vector3f m_Center;
    Vector3f m_Extent;

    AABB() = default;
    constexpr AABB(const Vector3f& center, const Vector3f& extent) : m_Center(center), m_Extent(extent) {}
    explicit AABB(const MinMaxAABB& box);

    const Vector3f& GetCenter() const { return m_Center; }
    const Vector3f& GetExtent() const { return m_Extent; }
    Vector3f GetMin() const { return m_Center - m_Extent; }
    Vector3f GetMax() const { return m_Center + m_Extent; }
    Vector3f GetSize() const { return m_Extent * 2.0f; }
    void SetCenterAndExtent(const Vector3f& center, const Vector3f& extent)
    {
        m_Center = center;
        m_Extent = extent;
    }
    void SetMinMax(const Vector3f& min, const Vector3f& max)
    {
        m_Extent = (max - min) * 0.5f;
        m_Center = min + m_Extent;
    }

    // Grows the box to contain p.
    void Encapsulate(const Vector3f& p);
    // Grows every extent by amount.
    void Expand(float amount) { m_Extent += Vector3f(amount, amount, amount); }
    // Inclusive on the faces.
    bool IsInside(const Vector3f& p) const;
    // The eight corners; bit 0 of the index picks max x, bit 1 max y, bit 2 max z.
    void CalculateVertices(Vector3f outVertices[8]) const;
    bool IsFinite() const { return ::IsFinite(m_Center) && ::IsFinite(m_Extent); }

    // Stored form: the type-tree name and the fields in order. TransferFunction is any of the
    // serialization transfers: Transfer(value, name) visits one named field.
    static const char* GetTypeString() { return "AABB"; }
    template <class TransferFunction> void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_Center, "m_Center");
        transfer.Transfer(m_Extent, "m_Extent");
    }

    static const AABB zero;
};

inline constexpr AABB AABB::zero(Vector3f(0.0f, 0.0f, 0.0f), Vector3f(0.0f, 0.0f, 0.0f));

struct MinMaxAABB
{
    Vector3f m_Min;
    Vector3f m_Max;

    constexpr MinMaxAABB() : m_Min(HUGE_VALF, HUGE_VALF, HUGE_VALF), m_Max(-HUGE_VALF, -HUGE_VALF, -HUGE_VALF) {}
    constexpr MinMaxAABB(const Vector3f& min, const Vector3f& max) : m_Min(min), m_Max(max) {}
    explicit MinMaxAABB(const AABB& box) : m_Min(box.GetMin()), m_Max(box.GetMax()) {}

    // Back to the empty box.
    void Init() { *this = MinMaxAABB(); }
    void Encapsulate(const Vector3f& p)
    {
        m_Min = ::Min(m_Min, p);
        m_Max = ::Max(m_Max, p);
    }
    void Encapsulate(const MinMaxAABB& other)
    {
        m_Min = ::Min(m_Min, other.m_Min);
        m_Max = ::Max(m_Max, other.m_Max);
    }
    void Expand(float amount)
    {
        const Vector3f d(amount, amount, amount);
        m_Min -= d;
        m_Max += d;
    }
    // False for the empty box: some minimum exceeds its maximum.
    bool IsValid() const { return m_Min.x <= m_Max.x && m_Min.y <= m_Max.y && m_Min.z <= m_Max.z; }
    bool IsInside(const Vector3f& p) const
    {
        return p.x >= m_Min.x && p.x <= m_Max.x && p.y >= m_Min.y && p.y <= m_Max.y && p.z >= m_Min.z && p.z <= m_Max.z;
    }
    Vector3f GetCenter() const { return (m_Min + m_Max) * 0.5f; }
    Vector3f GetExtent() const { return (m_Max - m_Min) * 0.5f; }
    Vector3f GetSize() const { return m_Max - m_Min; }
    void CalculateVertices(Vector3f outVertices[8]) const;
};

// The axis-aligned box around the transformed box: the centre transformed as a point, each
// extent the absolute 3x3 part applied to the extents (exact for the transformed corners).
void TransformAABB(const AABB& box, const Matrix4x4f& m, AABB& out);
// The box around the eight corners transformed as points one by one.
void TransformAABBByVertices(const AABB& box, const Matrix4x4f& m, AABB& out);
// The same as TransformAABB for a MinMaxAABB; an empty box stays empty.
void TransformMinMaxAABB(const MinMaxAABB& box, const Matrix4x4f& m, MinMaxAABB& out);

// True when the boxes overlap: on every axis the centre distance is below the sum of the
// extents, so boxes touching face to face do not intersect.
bool IntersectAABBAABB(const AABB& a, const AABB& b);
// The same with touching boxes counted as intersecting.
bool IntersectAABBAABBInclusive(const AABB& a, const AABB& b);
// True when the boxes overlap or touch.
bool IntersectMinMaxAABB(const MinMaxAABB& a, const MinMaxAABB& b);
// When the boxes overlap or touch, the common box into overlap and true; otherwise false with
// overlap left as it was.
bool IntersectionMinMaxAABB(const MinMaxAABB& a, const MinMaxAABB& b, MinMaxAABB& overlap);
// True when inner lies within outer, faces included.
bool IsAABBInsideAABB(const AABB& inner, const AABB& outer);

// The squared distance from p to the nearest point of the box; 0 inside.
float CalculateSqrDistance(const Vector3f& p, const AABB& box);
// The point of the box nearest to p into closest (p itself when it is inside) and the squared
// distance to it as the result.
float ClosestPointOnAABB(const Vector3f& p, const AABB& box, Vector3f& closest);

inline bool CompareApproximately(const AABB& a, const AABB& b, float epsilon = kMathEpsilon)
{
    return CompareApproximately(a.m_Center, b.m_Center, epsilon) &&
           CompareApproximately(a.m_Extent, b.m_Extent, epsilon);
}
