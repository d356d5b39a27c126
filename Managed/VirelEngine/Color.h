#pragma once
// The script colours: Color (r, g, b, a floats, nominally 0..1) and Color32 (r, g, b, a bytes),
// and the layer mask (32 mask bits). Color's == is Vector4's tolerance test, Equals exact.
// Pure functions, callable from any thread.

#include "Kits/ozmirt/ozmirt.h"
#include "Managed/VirelEngine/Mathf.h"
#include "Managed/VirelEngine/Vector3.h"

#include <cstdint>

namespace VirelEngine
{
struct Color32;

struct Color
{
    float r, g, b, a;

    static inline OzmirtClass* s_Class = nullptr;

    Color() = default;
    constexpr Color(float inR, float inG, float inB, float inA) : r(inR), g(inG), b(inB), a(inA) {}
    constexpr Color(float inR, float inG, float inB) : r(inR), g(inG), b(inB), a(1.0f) {}
    Color(Color32 c);

    static Color Mix(Color from, Color to, float t)
    {
        t = Mathf::Saturate(t);
        return Color(from.r + (to.r - from.r) * t, from.g + (to.g - from.g) * t, from.b + (to.b - from.b) * t,
                     from.a + (to.a - from.a) * t);
    }
    static constexpr Color opaqueWhite() { return Color(1.0f, 1.0f, 1.0f, 1.0f); }
    static constexpr Color opaqueBlack() { return Color(0.0f, 0.0f, 0.0f, 1.0f); }
    static constexpr Color transparent() { return Color(0.0f, 0.0f, 0.0f, 0.0f); }

    operator Vector4() const { return Vector4(r, g, b, a); }

    OzmirtString* ToManagedString() const;
    int32_t GetHashCode() const { return Vector4(*this).GetHashCode(); }
    bool EqualsValue(const Color& o) const { return Vector4(*this).EqualsValue(Vector4(o)); }
};

inline Color operator*(Color c, float factor)
{
    return Color(c.r * factor, c.g * factor, c.b * factor, c.a * factor);
}
inline bool operator==(Color x, Color y)
{
    return Vector4(x) == Vector4(y);
}
inline bool operator!=(Color x, Color y)
{
    return !(x == y);
}

struct Color32
{
    uint8_t r, g, b, a;

    static inline OzmirtClass* s_Class = nullptr;

    Color32() = default;
    constexpr Color32(uint8_t inR, uint8_t inG, uint8_t inB, uint8_t inA) : r(inR), g(inG), b(inB), a(inA) {}
    // Each channel saturated to [0, 1], times 255, truncated; a NaN channel gives 0.
    Color32(Color c);
    OzmirtString* ToManagedString() const;
};

struct LayerMask
{
    int32_t m_Mask;

    static inline OzmirtClass* s_Class = nullptr;

    int32_t maskBits() const { return m_Mask; }
    static LayerMask FromInt(int32_t bits) { return LayerMask{bits}; }
    operator int32_t() const { return m_Mask; }
};
} // namespace VirelEngine
