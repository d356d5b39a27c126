#pragma once
// Colours. ColorRGBA: four floats r, g, b, a (normally 0..1). ColorRGBA32: one uint32 with r
// in bits 0-7, g in 8-15, b in 16-23 and a in 24-31. Converting to bytes clamps each channel
// to 0..1 (not-a-number becomes 0), scales by 255 and rounds half up; converting back divides
// each byte by 255. Plain value types; inline, pure, callable from any thread.

#include "Runtime/Core/Math/MathUtility.h"

#include <cstdint>

struct ColorRGBA32;

struct ColorRGBA
{
    float r, g, b, a;

    ColorRGBA() = default;
    constexpr ColorRGBA(float inR, float inG, float inB, float inA = 1.0f) : r(inR), g(inG), b(inB), a(inA) {}
    explicit ColorRGBA(const ColorRGBA32& c);

    float& operator[](int i) { return (&r)[i]; }
    const float& operator[](int i) const { return (&r)[i]; }
    float* GetPtr() { return &r; }
    const float* GetPtr() const { return &r; }
    void Set(float inR, float inG, float inB, float inA)
    {
        r = inR;
        g = inG;
        b = inB;
        a = inA;
    }

    ColorRGBA& operator+=(const ColorRGBA& c)
    {
        r += c.r;
        g += c.g;
        b += c.b;
        a += c.a;
        return *this;
    }
    ColorRGBA& operator*=(float s)
    {
        r *= s;
        g *= s;
        b *= s;
        a *= s;
        return *this;
    }

    // Stored form: the type-tree name and the fields in order. TransferFunction is any of the
    // serialization transfers: Transfer(value, name) visits one named field.
    static const char* GetTypeString() { return "ColorRGBA"; }
    template <class TransferFunction> void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(r, "r");
        transfer.Transfer(g, "g");
        transfer.Transfer(b, "b");
        transfer.Transfer(a, "a");
    }

    static const ColorRGBA white;
    static const ColorRGBA black;
    static const ColorRGBA clear;
};

inline constexpr ColorRGBA ColorRGBA::white(1.0f, 1.0f, 1.0f, 1.0f);
inline constexpr ColorRGBA ColorRGBA::black(0.0f, 0.0f, 0.0f, 1.0f);
inline constexpr ColorRGBA ColorRGBA::clear(0.0f, 0.0f, 0.0f, 0.0f);

inline bool operator==(const ColorRGBA& x, const ColorRGBA& y)
{
    return x.r == y.r && x.g == y.g && x.b == y.b && x.a == y.a;
}
inline bool operator!=(const ColorRGBA& x, const ColorRGBA& y)
{
    return !(x == y);
}
inline ColorRGBA operator+(const ColorRGBA& x, const ColorRGBA& y)
{
    return ColorRGBA(x.r + y.r, x.g + y.g, x.b + y.b, x.a + y.a);
}
inline ColorRGBA operator-(const ColorRGBA& x, const ColorRGBA& y)
{
    return ColorRGBA(x.r - y.r, x.g - y.g, x.b - y.b, x.a - y.a);
}
inline ColorRGBA operator*(const ColorRGBA& x, const ColorRGBA& y)
{
    return ColorRGBA(x.r * y.r, x.g * y.g, x.b * y.b, x.a * y.a);
}
inline ColorRGBA operator*(const ColorRGBA& x, float s)
{
    return ColorRGBA(x.r * s, x.g * s, x.b * s, x.a * s);
}
inline ColorRGBA operator*(float s, const ColorRGBA& x)
{
    return x * s;
}
inline ColorRGBA Lerp(const ColorRGBA& from, const ColorRGBA& to, float t)
{
    return from + (to - from) * t;
}
inline bool CompareApproximately(const ColorRGBA& x, const ColorRGBA& y, float epsilon = kMathEpsilon)
{
    return std::fabs(x.r - y.r) <= epsilon && std::fabs(x.g - y.g) <= epsilon && std::fabs(x.b - y.b) <= epsilon &&
           std::fabs(x.a - y.a) <= epsilon;
}

// One channel as a byte: clamped to 0..1, times 255, plus 0.5, truncated.
inline uint8_t NormalizedToByte(float v)
{
    return static_cast<uint8_t>(Clamp01(v) * 255.0f + 0.5f);
}

struct ColorRGBA32
{
    uint32_t rgba;

    ColorRGBA32() = default;
    constexpr explicit ColorRGBA32(uint32_t packed) : rgba(packed) {}
    constexpr ColorRGBA32(uint8_t r, uint8_t g, uint8_t b, uint8_t a)
        : rgba(uint32_t(r) | (uint32_t(g) << 8) | (uint32_t(b) << 16) | (uint32_t(a) << 24))
    {
    }
    explicit ColorRGBA32(const ColorRGBA& c)
        : ColorRGBA32(NormalizedToByte(c.r), NormalizedToByte(c.g), NormalizedToByte(c.b), NormalizedToByte(c.a))
    {
    }
    // Each channel clamped to 0..1, times 255, plus 0.5, truncated.
    static ColorRGBA32 FromFloatColor(const ColorRGBA& c) { return ColorRGBA32(c); }

    // Stored under the colour's type name as the one field "rgba" of type "unsigned int".
    static const char* GetTypeString() { return "ColorRGBA"; }
    template <class TransferFunction> void Transfer(TransferFunction& transfer) { transfer.Transfer(rgba, "rgba"); }

    uint8_t GetR() const { return uint8_t(rgba & 0xFF); }
    uint8_t GetG() const { return uint8_t((rgba >> 8) & 0xFF); }
    uint8_t GetB() const { return uint8_t((rgba >> 16) & 0xFF); }
    uint8_t GetA() const { return uint8_t(rgba >> 24); }
};

inline bool operator==(const ColorRGBA32& x, const ColorRGBA32& y)
{
    return x.rgba == y.rgba;
}
inline bool operator!=(const ColorRGBA32& x, const ColorRGBA32& y)
{
    return x.rgba != y.rgba;
}

inline ColorRGBA::ColorRGBA(const ColorRGBA32& c)
    : r(c.GetR() / 255.0f), g(c.GetG() / 255.0f), b(c.GetB() / 255.0f), a(c.GetA() / 255.0f)
{
}
