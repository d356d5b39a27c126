/*
 * Compares the four-lane math and random functions with the standard library, plain integer
 * arithmetic and the RandomState4 functions. The first two tests splat one value and read lane 0,
 * the next feeds four different values to show that lanes do not mix, and the last steps SimdRand
 * beside a copy of its start state.
 */
#include "Runtime/Particles/ParticleLanes.h"
#include "Runtime/Particles/ParticleRandom.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>

using namespace lanes;

namespace
{
float4 FromArray(const float v[4])
{
    return Load(v);
}

TEST(ParticleLanes, RoundingFunctionsMatchTheLibraryOnBothSigns)
{
    const float values[] = {-2.5f, -2.0f, -1.75f, -0.5f, -0.25f, 0.0f, 0.25f, 0.5f, 0.75f, 1.0f, 1.5f, 3.999f, 1000.5f};
    for (float v : values)
    {
        const float4 x = Splat(v);
        EXPECT_EQ(std::floor(v), Lane(Floor(x), 0)) << v;
        EXPECT_EQ(std::ceil(v), Lane(Ceil(x), 0)) << v;
        EXPECT_EQ(std::trunc(v), Lane(Trunc(x), 0)) << v;
        // nearbyint rounds halves to even in the default rounding mode, so RoundNearest must give
        // 0 for 0.5, 2 for 1.5 and -2 for -2.5.
        EXPECT_EQ(std::nearbyint(v), Lane(RoundNearest(x), 0)) << v;
    }
}

TEST(ParticleLanes, ApproximationsStayWithinTheirTolerance)
{
    for (int i = -400; i <= 400; ++i)
    {
        // The angles reach 10.04 on both sides, more than one and a half turns, so the reduction
        // to a single period is covered too.
        const float a = static_cast<float>(i) * 0.0251f;
        EXPECT_NEAR(std::cos(a), Lane(Cos(Splat(a)), 0), 2e-5f) << a;
        EXPECT_NEAR(std::sin(a), Lane(Sin(Splat(a)), 0), 2e-5f) << a;
    }
    for (int i = 0; i <= 200; ++i)
    {
        const float v = static_cast<float>(i) * 0.37f;
        EXPECT_NEAR(std::sqrt(v), Lane(Sqrt(Splat(v)), 0), 2e-6f * (1.0f + v)) << v;
        // A quadratic logarithm and exponential: within 0.6 percent.
        EXPECT_NEAR(std::cbrt(v), Lane(CubeRoot(Splat(v)), 0), 6e-3f * std::cbrt(v) + 1e-6f) << v;
        // Zero is left out because its reciprocal is infinite.
        if (v > 0.0f)
        {
            EXPECT_NEAR(1.0f / v, Lane(Reciprocal(Splat(v)), 0), 2e-6f / v) << v;
        }
    }
    EXPECT_EQ(0.0f, Lane(Sqrt(Splat(0.0f)), 0));
    EXPECT_NEAR(0.2154f, Lane(CubeRoot(Splat(0.01f)), 0), 2e-3f);
    // Every quadrant, the axes and a negative zero x.
    const float points[][2] = {{0.3f, 1.0f},  {1.0f, 0.3f},   {-0.7f, 2.0f}, {-2.0f, -0.1f}, {0.5f, -3.0f},
                               {1.0f, 0.0f},  {-1.0f, 0.0f},  {0.0f, 1.0f},  {0.0f, -1.0f},  {1.0f, -0.0f},
                               {-0.0f, 1.0f}, {-0.0f, -1.0f}, {5.0f, 5.0f}};
    for (const auto& p : points)
        EXPECT_NEAR(std::atan2(p[0], p[1]), Lane(Atan2(Splat(p[0]), Splat(p[1])), 0), 2e-6f) << p[0] << ", " << p[1];
}

TEST(ParticleLanes, LanesAreIndependent)
{
    const float v[4] = {0.25f, 4.0f, 9.0f, 0.0f};
    float out[4];
    Store(out, Sqrt(FromArray(v)));
    EXPECT_NEAR(0.5f, out[0], 1e-6f);
    EXPECT_NEAR(2.0f, out[1], 1e-6f);
    EXPECT_NEAR(3.0f, out[2], 1e-6f);
    EXPECT_EQ(0.0f, out[3]);
    // The float array is reused as storage for four words. 0xFFFFFFFF is a multiple of 3, so the
    // last lane must give 0; treated as a signed -1 it would give -1.
    StoreU(reinterpret_cast<uint32_t*>(out),
           Modulo(LoadU(std::array<uint32_t, 4>{7u, 8u, 9u, 0xFFFFFFFFu}.data()), 3u));
    const uint32_t* words = reinterpret_cast<const uint32_t*>(out);
    EXPECT_EQ(1u, words[0]);
    EXPECT_EQ(2u, words[1]);
    EXPECT_EQ(0u, words[2]);
    EXPECT_EQ(0xFFFFFFFFu % 3u, words[3]);
}

TEST(ParticleLanes, SimdRandDrawsWhatFourSingleLanesDraw)
{
    RandomState4 state;
    SeedRandom4(state, 12345u);
    // Copied before any draw, so both generators start from the same state. Either kind of draw
    // must advance it by one step, or the two sequences drift apart.
    RandomState4 reference = state;
    SimdRand random(state);
    for (int step = 0; step < 50; ++step)
    {
        uint32_t expected[4];
        RandomNext4(reference, expected);
        if (step % 2 == 0)
        {
            const uint4 word = random.NextWord();
            for (int lane = 0; lane < 4; ++lane)
                EXPECT_EQ(expected[lane], LaneU(word, lane));
        }
        else
        {
            const float4 u = random.Next01();
            for (int lane = 0; lane < 4; ++lane)
                EXPECT_EQ(RandomBitsToFloat01(expected[lane]), Lane(u, lane));
        }
    }
    RandomState4 stored;
    random.StoreTo(stored);
    for (int lane = 0; lane < 4; ++lane)
    {
        EXPECT_EQ(reference.x[lane], stored.x[lane]);
        EXPECT_EQ(reference.w[lane], stored.w[lane]);
    }
}
} // namespace
