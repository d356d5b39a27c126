#pragma once
// Rectf: x, y, width, height, the rectangle [x, x + width) x [y, y + height). Plain value
// type; inline, pure, callable from any thread.

#include "Runtime/Core/Math/Vector2.h"

struct Rectf
{
    float x, y, width, height;

    Rectf() = default;
    constexpr Rectf(float inX, float inY, float inWidth, float inHeight)
        : x(inX), y(inY), width(inWidth), height(inHeight)
    {
    }

    float GetXMin() const { return x; }
    float GetYMin() const { return y; }
    float GetXMax() const { return x + width; }
    float GetYMax() const { return y + height; }
    Vector2f GetPosition() const { return Vector2f(x, y); }
    Vector2f GetSize() const { return Vector2f(width, height); }
    Vector2f GetCenter() const { return Vector2f(x + width * 0.5f, y + height * 0.5f); }
    bool IsEmpty() const { return !(width > 0.0f) || !(height > 0.0f); }

    void Set(float inX, float inY, float inWidth, float inHeight)
    {
        x = inX;
        y = inY;
        width = inWidth;
        height = inHeight;
    }
    void SetMinMax(const Vector2f& min, const Vector2f& max)
    {
        x = min.x;
        y = min.y;
        width = max.x - min.x;
        height = max.y - min.y;
    }
    // Stored form: the type-tree name and the fields in order. TransferFunction is any of the
    // serialization transfers: Transfer(value, name) visits one named field.
    static const char* GetTypeString() { return "Rectf"; }
    template <class TransferFunction> void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(x, "x");
        transfer.Transfer(y, "y");
        transfer.Transfer(width, "width");
        transfer.Transfer(height, "height");
    }

    // Half-open: the minimum edges are inside, the maximum edges are not.
    bool Contains(const Vector2f& p) const { return p.x >= x && p.x < x + width && p.y >= y && p.y < y + height; }
    // True when the interiors overlap (touching edges do not count).
    bool Overlaps(const Rectf& r) const
    {
        return r.x < GetXMax() && r.GetXMax() > x && r.y < GetYMax() && r.GetYMax() > y;
    }
};

inline bool operator==(const Rectf& a, const Rectf& b)
{
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}
inline bool operator!=(const Rectf& a, const Rectf& b)
{
    return !(a == b);
}

// The overlap of a and b; width and height 0 when they do not overlap.
inline Rectf Intersection(const Rectf& a, const Rectf& b)
{
    const float xMin = Max(a.x, b.x);
    const float yMin = Max(a.y, b.y);
    const float xMax = Min(a.GetXMax(), b.GetXMax());
    const float yMax = Min(a.GetYMax(), b.GetYMax());
    return Rectf(xMin, yMin, Max(0.0f, xMax - xMin), Max(0.0f, yMax - yMin));
}
