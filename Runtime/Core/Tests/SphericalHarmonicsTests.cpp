/*
 * Checks second-order spherical harmonics lighting, held as nine floats for each of three colour
 * channels. Light coefficients are compared with a double-precision projection computed here,
 * while the arithmetic, shader packing and serialisation tests look at single slots of the 27
 * floats, so that a swapped index shows up. Objects that accumulate light start from zero, because
 * the adding methods build on what is already stored.
 */
#include "Runtime/Core/Math/SphericalHarmonics.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace
{
const double kPi = 3.14159265358979323846;

// The cosine-convolved real SH projection of a directional light, from the textbook basis
// normalisations N_lm and the lobe factors A_0 = pi, A_1 = 2pi/3, A_2 = pi/4 (divided by pi),
// scaled by 16pi/17: coefficient = N^2 * P(d) * A_l / pi * k.
void ExpectedDirectional(double x, double y, double z, double out[9])
{
    // k cancels the pi in the basis constants: out[0] is 4/17, about 0.2353, for any direction,
    // and out[2] for light along +z is 8/17, about 0.4706.
    const double k = 16.0 * kPi / 17.0;
    out[0] = 1.0 / (4.0 * kPi) * k;
    out[1] = 3.0 / (4.0 * kPi) * y * (2.0 / 3.0) * k;
    out[2] = 3.0 / (4.0 * kPi) * z * (2.0 / 3.0) * k;
    out[3] = 3.0 / (4.0 * kPi) * x * (2.0 / 3.0) * k;
    out[4] = 15.0 / (4.0 * kPi) * x * y * 0.25 * k;
    out[5] = 15.0 / (4.0 * kPi) * y * z * 0.25 * k;
    // P is 3z^2 - 1 here, written as 3 * (z^2 - 1/3); z = 1 gives 2.5/17, about 0.147.
    out[6] = 3.0 * 5.0 / (16.0 * kPi) * (z * z - 1.0 / 3.0) * 0.25 * k;
    out[7] = 15.0 / (4.0 * kPi) * x * z * 0.25 * k;
    out[8] = 15.0 / (16.0 * kPi) * (x * x - y * y) * 0.25 * k;
}

SphericalHarmonicsL2 Zero()
{
    SphericalHarmonicsL2 sh;
    sh.SetZero();
    return sh;
}

TEST(SphericalHarmonics, DirectionalLightAlongZ)
{
    SphericalHarmonicsL2 sh = Zero();
    sh.AddDirectionalLight(Vector3f(0, 0, 1), ColorRGBA(1, 1, 1, 1));
    for (int ch = 0; ch < 3; ++ch)
    {
        EXPECT_NEAR(0.0795775 * 2.956793, sh.GetCoefficient(ch, 0), 1e-6);
        EXPECT_NEAR(0.159155 * 2.956793, sh.GetCoefficient(ch, 2), 1e-6);
        EXPECT_EQ(0.0f, sh.GetCoefficient(ch, 1));
        EXPECT_EQ(0.0f, sh.GetCoefficient(ch, 3));
    }
}

TEST(SphericalHarmonics, DirectionalLightMatchesTheTextbookProjection)
{
    // The formula needs unit vectors: 0.48^2 + 0.6^2 + 0.64^2 = 1. The two slanted ones make all
    // nine terms nonzero.
    const double directions[][3] = {{0, 0, 1}, {1, 0, 0}, {0, -1, 0}, {0.48, -0.6, 0.64}, {-0.8, 0.36, 0.48}};
    // Unequal channels expose a mix-up of colours; alpha takes no part in the expected values.
    const ColorRGBA color(0.5f, 1.0f, 2.0f, 0.25f);
    for (const auto& d : directions)
    {
        SphericalHarmonicsL2 sh = Zero();
        sh.AddDirectionalLight(Vector3f(float(d[0]), float(d[1]), float(d[2])), color);
        double expected[9];
        ExpectedDirectional(d[0], d[1], d[2], expected);
        for (int ch = 0; ch < 3; ++ch)
            for (int i = 0; i < 9; ++i)
                EXPECT_NEAR(expected[i] * color[ch], sh.GetCoefficient(ch, i), 2e-6)
                    << "direction (" << d[0] << ", " << d[1] << ", " << d[2] << ") channel " << ch << " k " << i;
    }
}

TEST(SphericalHarmonics, AddAmbientAddAndAddWeighted)
{
    SphericalHarmonicsL2 a = Zero();
    a.AddAmbient(0.25f, 0.5f, 0.75f);
    EXPECT_EQ(0.25f, a.sh[0]);
    EXPECT_EQ(0.5f, a.sh[9]);
    EXPECT_EQ(0.75f, a.sh[18]);
    for (int i : {1, 8, 10, 26})
        EXPECT_EQ(0.0f, a.sh[i]);

    SphericalHarmonicsL2 b;
    for (int i = 0; i < 27; ++i)
        b.sh[i] = float(i);
    SphericalHarmonicsL2 sum = a;
    sum.Add(b);
    EXPECT_EQ(0.25f, sum.sh[0]);
    EXPECT_EQ(9.5f, sum.sh[9]);
    EXPECT_EQ(26.0f, sum.sh[26]);

    SphericalHarmonicsL2 weighted = a;
    // Index 9 becomes 0.5 + 9 * 0.5 = 5: the weight applies to the added operand alone.
    weighted.AddWeighted(b, 0.5f);
    EXPECT_EQ(0.25f, weighted.sh[0]);
    EXPECT_EQ(0.5f + 4.5f, weighted.sh[9]);
    EXPECT_EQ(13.0f, weighted.sh[26]);
}

TEST(SphericalHarmonics, ShaderConstantsLayout)
{
    // Coefficient k of channel c holds 100 c + k, so every slot names its source.
    SphericalHarmonicsL2 sh;
    for (int c = 0; c < 3; ++c)
        for (int k = 0; k < 9; ++k)
            sh.GetCoefficient(c, k) = float(100 * c + k);
    Vector4f out[7];
    sh.GetShaderConstants(out);
    for (int c = 0; c < 3; ++c)
    {
        const float b = float(100 * c);
        // Coefficient 6 multiplies 3z^2 - 1, so its constant part is subtracted in A's w and 3 *
        // c6 remains as the z^2 factor in B. For channel 1, A is (103, 101, 102, -6) and B's third
        // component is 318.
        EXPECT_EQ(Vector4f(b + 3, b + 1, b + 2, (b + 0) - (b + 6)), out[c]) << "A of channel " << c;
        EXPECT_EQ(Vector4f(b + 4, b + 5, 3 * (b + 6), b + 7), out[3 + c]) << "B of channel " << c;
    }
    EXPECT_EQ(Vector4f(8, 108, 208, 1), out[6]);
}

// Passed to sh.Transfer as the visitor, which calls back once per float. The stored pointers are
// valid only while the visited object lives.
struct HarmonicsNameRecorder
{
    std::vector<std::string> names;
    std::vector<float*> fields;
    void Transfer(float& value, const char* name)
    {
        names.push_back(name);
        fields.push_back(&value);
    }
};

TEST(SphericalHarmonics, StoredFormNamesEveryFloatInMemoryOrder)
{
    SphericalHarmonicsL2 sh;
    HarmonicsNameRecorder recorder;
    sh.Transfer(recorder);
    ASSERT_EQ(27u, recorder.names.size());
    EXPECT_STREQ("SphericalHarmonicsL2", SphericalHarmonicsL2::GetTypeString());
    EXPECT_EQ("sh[ 0]", recorder.names[0]);
    EXPECT_EQ("sh[ 9]", recorder.names[9]);
    EXPECT_EQ("sh[10]", recorder.names[10]);
    EXPECT_EQ("sh[26]", recorder.names[26]);
    // Addresses are compared, not values, as sh is not filled in here.
    for (int i = 0; i < 27; ++i)
        EXPECT_EQ(&sh.sh[i], recorder.fields[i]) << i;
}
} // namespace
