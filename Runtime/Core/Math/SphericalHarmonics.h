#pragma once
// SphericalHarmonicsL2: order-2 RGB spherical harmonics (nine coefficients per channel) for
// ambient light and light probes. Coefficient k of channel c is sh[c * 9 + k], red first; the
// basis order is 1, y, z, x, xy, yz, z^2 - 1/3, xz, x^2 - y^2. A plain value type: every
// function works on this value only and may run on any thread; nothing allocates or logs.

#include "Runtime/Core/Math/Color.h"
#include "Runtime/Core/Math/Vector3.h"
#include "Runtime/Core/Math/Vector4.h"

struct SphericalHarmonicsL2
{
    enum
    {
        kCoefficientCount = 9,
        kChannelCount = 3,
        kFloatCount = kCoefficientCount * kChannelCount,
        kShaderConstantCount = 7
    };

    float sh[kFloatCount];

    float& GetCoefficient(int channel, int k) { return sh[channel * kCoefficientCount + k]; }
    float GetCoefficient(int channel, int k) const { return sh[channel * kCoefficientCount + k]; }

    void SetZero();
    void Add(const SphericalHarmonicsL2& other);
    // this += other * weight.
    void AddWeighted(const SphericalHarmonicsL2& other, float weight);
    // Added unscaled to the constant coefficient of each channel.
    void AddAmbient(float red, float green, float blue);
    // The cosine-convolved contribution of a directional light arriving from direction
    // (expected to be unit length); alpha is ignored.
    void AddDirectionalLight(const Vector3f& direction, const ColorRGBA& color);

    // The seven shader vectors in order A_r, A_g, A_b, B_r, B_g, B_b, C.
    void GetShaderConstants(Vector4f out[kShaderConstantCount]) const;

    // Stored form: type-tree name "SphericalHarmonicsL2" with the 27 floats in memory order,
    // named "sh[ 0]" .. "sh[26]" (index right-aligned in two characters).
    static const char* GetTypeString() { return "SphericalHarmonicsL2"; }
    static const char* GetStoredFieldName(int index);
    template <class TransferFunction> void Transfer(TransferFunction& transfer)
    {
        for (int i = 0; i < kFloatCount; ++i)
            transfer.Transfer(sh[i], GetStoredFieldName(i));
    }
};

bool operator==(const SphericalHarmonicsL2& a, const SphericalHarmonicsL2& b);
inline bool operator!=(const SphericalHarmonicsL2& a, const SphericalHarmonicsL2& b)
{
    return !(a == b);
}
