/*
 * Accumulates ambient and directional light into 27 coefficients and repacks them for shaders. The
 * adding methods only add to what is there, so a fresh value needs SetZero first. Directional
 * light is convolved with the cosine lobe as it is added, which lets GetShaderConstants merely
 * reorder and combine terms. The stored names follow the same flat order as the coefficients.
 */
#include "Runtime/Core/Math/SphericalHarmonics.h"

namespace
{
// 16 pi / 17: scales the light so that the truncated cosine lobe keeps its energy.
const float kDirectionalLightScale = 2.956793f;

// Cosine-lobe convolution factors, one per basis function.
const float kConvolution[SphericalHarmonicsL2::kCoefficientCount] = {
    0.28209478f, -0.32573497f, 0.32573497f, -0.32573497f, 0.2731371f,
    -0.2731371f, 0.07884789f,  -0.2731371f, 0.13656855f,
};

// These strings are the field names passed to the serialization transfer, so the padding space is
// part of each name.
const char* const kStoredFieldNames[SphericalHarmonicsL2::kFloatCount] = {
    "sh[ 0]", "sh[ 1]", "sh[ 2]", "sh[ 3]", "sh[ 4]", "sh[ 5]", "sh[ 6]", "sh[ 7]", "sh[ 8]",
    "sh[ 9]", "sh[10]", "sh[11]", "sh[12]", "sh[13]", "sh[14]", "sh[15]", "sh[16]", "sh[17]",
    "sh[18]", "sh[19]", "sh[20]", "sh[21]", "sh[22]", "sh[23]", "sh[24]", "sh[25]", "sh[26]",
};
} // namespace

void SphericalHarmonicsL2::SetZero()
{
    for (float& v : sh)
        v = 0.0f;
}

void SphericalHarmonicsL2::Add(const SphericalHarmonicsL2& other)
{
    for (int i = 0; i < kFloatCount; ++i)
        sh[i] += other.sh[i];
}

void SphericalHarmonicsL2::AddWeighted(const SphericalHarmonicsL2& other, float weight)
{
    for (int i = 0; i < kFloatCount; ++i)
        sh[i] += other.sh[i] * weight;
}

void SphericalHarmonicsL2::AddAmbient(float red, float green, float blue)
{
    GetCoefficient(0, 0) += red;
    GetCoefficient(1, 0) += green;
    GetCoefficient(2, 0) += blue;
}

void SphericalHarmonicsL2::AddDirectionalLight(const Vector3f& direction, const ColorRGBA& color)
{
    const float x = direction.x, y = direction.y, z = direction.z;
    const float basis[kCoefficientCount] = {
        0.2820948f,
        -0.48860252f * y,
        0.48860252f * z,
        -0.48860252f * x,
        1.0925485f * x * y,
        -1.0925485f * y * z,
        0.9461747f * (z * z - 0.33333334f),
        -1.0925485f * x * z,
        0.54627424f * (x * x - y * y),
    };
    const float channelScale[kChannelCount] = {color.r * kDirectionalLightScale, color.g * kDirectionalLightScale,
                                               color.b * kDirectionalLightScale};
    // The negative basis signs cancel against those in kConvolution, so a light from +y raises
    // coefficient 1. White light from +z gives about 0.2353, 0.4706 and 0.1471 in coefficients 0,
    // 2 and 6.
    for (int ch = 0; ch < kChannelCount; ++ch)
        for (int i = 0; i < kCoefficientCount; ++i)
            GetCoefficient(ch, i) += basis[i] * kConvolution[i] * channelScale[ch];
}

void SphericalHarmonicsL2::GetShaderConstants(Vector4f out[kShaderConstantCount]) const
{
    for (int ch = 0; ch < kChannelCount; ++ch)
    {
        // Coefficient 6 stands for 3z^2 - 1: its -1 is folded into w here and its 3z^2 goes into
        // the second vector. For the +z light above, a normal of +z sums to 0.4706 + 0.0882 +
        // 0.4412 = 1.
        out[ch] = Vector4f(GetCoefficient(ch, 3), GetCoefficient(ch, 1), GetCoefficient(ch, 2),
                           GetCoefficient(ch, 0) - GetCoefficient(ch, 6));
        out[3 + ch] =
            Vector4f(GetCoefficient(ch, 4), GetCoefficient(ch, 5), 3.0f * GetCoefficient(ch, 6), GetCoefficient(ch, 7));
    }
    out[6] = Vector4f(GetCoefficient(0, 8), GetCoefficient(1, 8), GetCoefficient(2, 8), 1.0f);
}

const char* SphericalHarmonicsL2::GetStoredFieldName(int index)
{
    // An index outside 0..26 gets an empty string instead of reading past the table.
    return index >= 0 && index < kFloatCount ? kStoredFieldNames[index] : "";
}

bool operator==(const SphericalHarmonicsL2& a, const SphericalHarmonicsL2& b)
{
    // Exact comparison without tolerance; a NaN coefficient makes a value unequal even to itself.
    for (int i = 0; i < SphericalHarmonicsL2::kFloatCount; ++i)
        if (a.sh[i] != b.sh[i])
            return false;
    return true;
}
