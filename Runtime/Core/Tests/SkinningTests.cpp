/*
 * Compares the vertex skinning kernels with a slow, plain loop and checks their lookup tables and
 * the validation of bone indices. Random but repeatable fixtures supply a bone palette, packed
 * vertices and influence records; the same fixture goes through the plain loop in double and
 * through a kernel in float, and the results must agree closely. The kernel's output buffer ends
 * in guard bytes, so writing past the last vertex fails as well. The remaining tests pin down
 * single rules with hand-made data, such as weights being used exactly as given.
 */
#include "Runtime/Core/Skinning/SkinningKernels.h"

#include "Runtime/Core/Math/Matrix4x4.h"
#include "Runtime/Core/Testing/ConsoleCapture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

namespace
{
// Size of the random palette; the fixtures draw bone indices from 0 to 5.
const int kBoneCount = 6;
const uint8_t kGuard = 0xCD;
const size_t kGuardBytes = 32;

// One kernel variant: the number of bones per vertex, and the channels, where 0 is position only,
// 1 adds a normal and 2 adds a normal and a tangent.
struct Case
{
    int bones;
    int channels;
};

// Every kernel variant.
const Case kCases[] = {{1, 0}, {1, 1}, {1, 2}, {2, 0}, {2, 1}, {2, 2}, {4, 0}, {4, 1}, {4, 2}};

// A position and a normal take 3 floats each and a tangent takes 4, which gives 3, 6 or 10 floats
// with no padding between them.
int FloatsPerVertex(int channels)
{
    return channels == 0 ? 3 : (channels == 1 ? 6 : 10);
}

// Influence records built as raw words so the test does not lean on the kernels' structs.
struct Fixture
{
    std::vector<Matrix4x4f> palette;
    std::vector<float> source;
    // One bone needs just its index, because its weight is taken as 1. Otherwise a vertex stores
    // all its weights and then all its indices: 2 + 2 words or 4 + 4 words.
    std::vector<uint32_t> influences; // 1, 4 or 8 words a vertex
};

// Copies the bit pattern, so a float weight can sit in the word array next to integer indices.
// FloatOf reverses it without loss.
uint32_t Bits(float f)
{
    uint32_t u;
    std::memcpy(&u, &f, sizeof(u));
    return u;
}

float FloatOf(uint32_t u)
{
    float f;
    std::memcpy(&f, &u, sizeof(f));
    return f;
}

Fixture MakeFixture(int bones, int channels, size_t vertexCount, unsigned seed)
{
    // A fixed seed makes the data the same on every run, so a failing vertex can be reproduced.
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> value(-2.0f, 2.0f), weight(0.0f, 1.0f);
    std::uniform_int_distribution<int> index(0, kBoneCount - 1);
    Fixture f;
    f.palette.resize(kBoneCount);
    // All 16 elements are random, so the matrices are not tidy rotations. A kernel that swaps rows
    // and columns or skips an element it needs will not match by luck.
    for (Matrix4x4f& m : f.palette)
        for (float& e : m.m_Data)
            e = value(rng);
    f.source.resize(vertexCount * FloatsPerVertex(channels));
    for (float& v : f.source)
        v = value(rng);
    // The tenth float of a vertex is the tangent's w, set to +1 and -1 in turn. Skinning has to
    // pass it through untouched.
    if (channels == 2)
        for (size_t i = 0; i < vertexCount; ++i)
            f.source[i * 10 + 9] = (i % 2) ? -1.0f : 1.0f;
    for (size_t i = 0; i < vertexCount; ++i)
    {
        if (bones == 1)
        {
            f.influences.push_back(uint32_t(index(rng)));
            continue;
        }
        // The weights are drawn independently and do not add up to 1, so a kernel that normalised
        // them would drift from the plain loop.
        for (int k = 0; k < bones; ++k)
            f.influences.push_back(Bits(weight(rng)));
        for (int k = 0; k < bones; ++k)
            f.influences.push_back(uint32_t(index(rng)));
    }
    return f;
}

// The plain loop: blend the bone matrices in double, then p' = B (p, 1), n' = B3x3 n,
// t' = (B3x3 t.xyz, t.w).
std::vector<double> ReferenceSkin(const Fixture& f, int bones, int channels, size_t vertexCount)
{
    const int fpv = FloatsPerVertex(channels);
    std::vector<double> out(vertexCount * fpv);
    for (size_t v = 0; v < vertexCount; ++v)
    {
        double b[16] = {};
        for (int k = 0; k < bones; ++k)
        {
            // With 2 bones each vertex has 4 words. For vertex 3 and k = 1 the weight is word 13
            // (12 + 1) and the index is word 15 (12 + 2 + 1).
            const double w = bones == 1 ? 1.0 : FloatOf(f.influences[v * 2 * bones + k]);
            const uint32_t i = bones == 1 ? f.influences[v] : f.influences[v * 2 * bones + bones + k];
            for (int e = 0; e < 16; ++e)
                b[e] += w * f.palette[i].m_Data[e];
        }
        const float* in = &f.source[v * fpv];
        double* o = &out[v * fpv];
        // Walks the vertex in groups of three floats: one group for 3 floats, two for 6 and three
        // for 10, where the trailing tangent w is left out. Matrices are stored by column, so
        // elements 12 to 14 are the translation, which is added to the position only.
        for (int part = 0; part * 3 < fpv - (channels == 2 ? 1 : 0); ++part)
            for (int r = 0; r < 3; ++r)
                o[part * 3 + r] = b[r] * in[part * 3] + b[4 + r] * in[part * 3 + 1] + b[8 + r] * in[part * 3 + 2] +
                                  (part == 0 ? b[12 + r] : 0.0);
        if (channels == 2)
            o[9] = in[9];
    }
    return out;
}

std::vector<float> RunKernel(SkinVerticesKernel kernel, const Fixture& f, int channels, size_t vertexCount)
{
    const size_t bytes = vertexCount * FloatsPerVertex(channels) * sizeof(float);
    // The buffer is filled with the guard value and is 32 bytes longer than the output, which
    // exposes a kernel that stores a whole vector beyond the last vertex.
    std::vector<uint8_t> destination(bytes + kGuardBytes, kGuard);
    const uint8_t* source = reinterpret_cast<const uint8_t*>(f.source.data());
    // The vertex count is not passed; the kernel stops at the source end pointer, so that pointer
    // must lie a whole number of vertices after the start.
    kernel(f.palette.data(), source, source + bytes, f.influences.data(), destination.data());
    for (size_t i = bytes; i < destination.size(); ++i)
        EXPECT_EQ(kGuard, destination[i]) << "byte " << i - bytes << " after the output was written";
    std::vector<float> out(vertexCount * FloatsPerVertex(channels));
    std::memcpy(out.data(), destination.data(), bytes);
    return out;
}

TEST(Skinning, EveryKernelMatchesThePlainLoop)
{
    for (const Case& c : kCases)
    {
        // Covers a lone vertex, an even count and an odd count, which matters for kernels that
        // take vertices in groups or treat the last one apart.
        for (size_t vertexCount : {size_t(1), size_t(2), size_t(7)})
        {
            // The seed depends on the variant only, for example 42 for 4 bones with tangents. Both
            // kernel tables are then measured against the same input and the same expected output.
            const Fixture f = MakeFixture(c.bones, c.channels, vertexCount, unsigned(c.bones * 10 + c.channels));
            const std::vector<double> expected = ReferenceSkin(f, c.bones, c.channels, vertexCount);
            for (bool reference : {false, true})
            {
                SkinVerticesKernel kernel = reference ? GetSkinVerticesKernelReference(c.bones, c.channels)
                                                      : GetSkinVerticesKernel(c.bones, c.channels);
                ASSERT_NE(nullptr, kernel);
                const std::vector<float> got = RunKernel(kernel, f, c.channels, vertexCount);
                // The expected values were blended in double and the kernel works in float, so a
                // small absolute tolerance is allowed instead of equality.
                for (size_t i = 0; i < got.size(); ++i)
                    ASSERT_NEAR(expected[i], got[i], 1e-4)
                        << c.bones << " bones, channels " << c.channels << ", " << vertexCount << " vertices, float "
                        << i << (reference ? " (reference)" : "");
            }
        }
    }
}

TEST(Skinning, NamedKernelsAreTheTableEntries)
{
    EXPECT_EQ(&SkinVertices1Bone, GetSkinVerticesKernel(1, 0));
    EXPECT_EQ(&SkinVertices2BonesNormal, GetSkinVerticesKernel(2, 1));
    EXPECT_EQ(&SkinVertices4BonesNormalTangent, GetSkinVerticesKernel(4, 2));
    EXPECT_EQ(&SkinningReference::SkinVertices4BonesNormal, GetSkinVerticesKernelReference(4, 1));
    // Unsupported combinations give a null kernel, so callers have to check before calling. The
    // size lookup answers 0 for an unknown channel value, and 40 for ten floats of 4 bytes.
    EXPECT_EQ(nullptr, GetSkinVerticesKernel(3, 0));
    EXPECT_EQ(nullptr, GetSkinVerticesKernel(1, 3));
    EXPECT_EQ(40u, GetSkinnedVertexSize(2));
    EXPECT_EQ(0u, GetSkinnedVertexSize(-1));
}

TEST(Skinning, TwoBonesWithWeightsOneAndZeroEqualOneBone)
{
    const size_t n = 5;
    Fixture one = MakeFixture(1, 2, n, 3);
    std::vector<BoneInfluence2> two(n);
    // The second bone is always a different one, wrapping from 5 to 0, but its weight of 0 must
    // cancel it completely.
    for (size_t v = 0; v < n; ++v)
        two[v] =
            BoneInfluence2{{1.0f, 0.0f}, {int32_t(one.influences[v]), int32_t((one.influences[v] + 1) % kBoneCount)}};
    const size_t bytes = n * 40;
    const uint8_t* src = reinterpret_cast<const uint8_t*>(one.source.data());
    std::vector<uint8_t> a(bytes), b(bytes);
    SkinVertices1BoneNormalTangent(one.palette.data(), src, src + bytes, one.influences.data(), a.data());
    SkinVertices2BonesNormalTangent(one.palette.data(), src, src + bytes, two.data(), b.data());
    const float* fa = reinterpret_cast<const float*>(a.data());
    const float* fb = reinterpret_cast<const float*>(b.data());
    for (size_t i = 0; i < n * 10; ++i)
        EXPECT_FLOAT_EQ(fa[i], fb[i]) << i;
}

TEST(Skinning, WeightsAreNotRenormalised)
{
    // Four bones, each a pure translation by t, weights summing to 2: the origin lands on 2t.
    Matrix4x4f palette[4];
    // With the same translation in every bone, the result depends on the sum of the weights alone:
    // 0.5 + 0.5 + 0.75 + 0.25 = 2 turns (1, -2, 3) into (2, -4, 6).
    for (Matrix4x4f& m : palette)
        m.MakeTranslation(Vector3f(1, -2, 3));
    const BoneInfluence4 influence = {{0.5f, 0.5f, 0.75f, 0.25f}, {0, 1, 2, 3}};
    // A position at the origin, so only the translation shows, followed by a normal along +y,
    // which must not pick up any translation.
    const float source[6] = {0, 0, 0, 0, 1, 0};
    float out[6] = {};
    const uint8_t* src = reinterpret_cast<const uint8_t*>(source);
    for (bool reference : {false, true})
    {
        (reference ? SkinningReference::SkinVertices4BonesNormal : SkinVertices4BonesNormal)(
            palette, src, src + sizeof(source), &influence, reinterpret_cast<uint8_t*>(out));
        EXPECT_FLOAT_EQ(2.0f, out[0]);
        EXPECT_FLOAT_EQ(-4.0f, out[1]);
        EXPECT_FLOAT_EQ(6.0f, out[2]);
        // The normal gets twice the identity 3x3 and is left unnormalised.
        EXPECT_FLOAT_EQ(0.0f, out[3]);
        EXPECT_FLOAT_EQ(2.0f, out[4]);
        EXPECT_FLOAT_EQ(0.0f, out[5]);
    }
}

TEST(Skinning, ValidateBoneInfluencesRejectsIndicesOutsideThePalette)
{
    // The highest index is 5, at vertex 1. It fits a palette of 6 bones and is the first to fall
    // outside a palette of 5.
    const int32_t single[] = {0, 5, 2};
    const BoneInfluence2 two[] = {{{1, 0}, {0, 1}}, {{0.5f, 0.5f}, {2, -1}}};
    const BoneInfluence4 four[] = {{{1, 0, 0, 0}, {0, 1, 2, 3}}};
    ConsoleCapture console;
    EXPECT_TRUE(ValidateBoneInfluences(single, 3, 1, 6));
    EXPECT_FALSE(ValidateBoneInfluences(single, 3, 1, 5));
    EXPECT_TRUE(console.Contains("Bone index 5 of vertex 1 is outside the 5 bones of the skin"));
    EXPECT_FALSE(ValidateBoneInfluences(two, 2, 2, 6)) << "negative index";
    EXPECT_TRUE(ValidateBoneInfluences(four, 1, 4, 4));
    EXPECT_FALSE(ValidateBoneInfluences(four, 1, 4, 3)) << "a zero weight still reads its bone";
    EXPECT_FALSE(ValidateBoneInfluences(single, 3, 3, 6));
    EXPECT_TRUE(console.Contains("1, 2 or 4 bones per vertex, not 3"));
    EXPECT_FALSE(ValidateBoneInfluences(nullptr, 1, 1, 6));
    // A null array is accepted when there are no vertices to read, but not when there is one.
    EXPECT_TRUE(ValidateBoneInfluences(nullptr, 0, 1, 6));
}
} // namespace
