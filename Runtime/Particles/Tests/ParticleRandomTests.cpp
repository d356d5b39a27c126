/*
 * Pins the particle random numbers to exact bit patterns: the conversion of 32 bits to a float in
 * 0..1, the seeding, the stepwise generator and its four-lane form. The generator with explicit
 * state serves as the reference, and both the calls that take just a seed and the lanes must
 * reproduce its outputs without tolerance. A mismatch means that a given seed no longer yields the
 * same values.
 */
#include "Runtime/Particles/ParticleRandom.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{
TEST(ParticleRandom, BitsToFloatReachesBothEndsExactly)
{
    const struct
    {
        uint32_t bits;
        float expected;
    } cases[] = {
        {0x00000000u, 0.0f}, {0xFF800000u, 0.0f}, // only the low 23 bits count
        {0x007FFFFFu, 1.0f}, {0xFFFFFFFFu, 1.0f}, {0x00400000u, 4194304.0f * kRandom23BitScale},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.expected, RandomBitsToFloat01(c.bits)) << std::hex << c.bits;

    // 0x34000001 is one float step above 2^-23. The largest input then gives (2^23 - 1) * 2^-23 *
    // (1 + 2^-23) = 1 - 2^-46, which rounds to exactly 1; plain 2^-23 would stop at 1 - 2^-23.
    uint32_t scaleBits;
    std::memcpy(&scaleBits, &kRandom23BitScale, sizeof(scaleBits));
    EXPECT_EQ(0x34000001u, scaleBits);
}

TEST(ParticleRandom, SeedZeroGivesTheKnownFirstOutput)
{
    RandomState state;
    SeedRandom(state, 0u);
    EXPECT_EQ(0u, state.x);
    EXPECT_EQ(1u, state.y);
    EXPECT_EQ(1812433254u, state.z);
    EXPECT_EQ(1900727103u, state.w);
    // With x at 0 the terms taken from x drop out of the first step, which leaves w ^ (w >> 19).
    const uint32_t first = 1900727103u ^ (1900727103u >> 19);
    EXPECT_EQ(first, RandomNext(state));
    EXPECT_EQ(RandomBitsToFloat01(first), ParticleRandom01(0u));
}

// The folded first output must be the same as seeding a whole generator, for seeds whose
// shifts and multiplications wrap; later outputs continue that generator.
TEST(ParticleRandom, FoldedFormEqualsAFullySeededGenerator)
{
    const uint32_t seeds[] = {0u, 1u, 12345u, 0x7FFFFFFFu, 0x80000000u, 0xDEADBEEFu, 0xFFFFFFFFu};
    for (uint32_t seed : seeds)
    {
        RandomState state;
        SeedRandom(state, seed);
        for (int n = 1; n <= 3; ++n)
        {
            const float expected = Random01(state);
            EXPECT_EQ(expected, ParticleRandom01(seed, n)) << "seed " << seed << " output " << n;
            if (n == 1)
            {
                EXPECT_EQ(expected, ParticleRandom01(seed)) << "seed " << seed;
            }
        }
    }
}

TEST(ParticleRandom, SaltsGiveIndependentRepeatableValues)
{
    const uint32_t randomSeed = 2463534242u;
    const float a = ParticleRandom01(randomSeed + 0x8F3C2A41u);
    const float b = ParticleRandom01(randomSeed + 0x13371337u);
    EXPECT_NE(a, b);
    EXPECT_EQ(a, ParticleRandom01(randomSeed + 0x8F3C2A41u));

    const uint32_t seeds[4] = {randomSeed, randomSeed + 1u, 0u, 0xFFFFFFFFu};
    float lanes[4];
    ParticleRandom01x4(seeds, lanes);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(ParticleRandom01(seeds[i]), lanes[i]) << "lane " << i;
}

TEST(ParticleRandom, FourLanesEqualFourSingleGenerators)
{
    const uint32_t seeds[] = {0u, 7u, 0xFFFFFF00u};
    for (uint32_t seed : seeds)
    {
        RandomState4 four;
        SeedRandom4(four, seed);
        RandomState single[4];
        // Lane i starts from seed + 367 * i modulo 2^32: from 0xFFFFFF00, lane 1 wraps round to
        // 111.
        for (uint32_t i = 0; i < 4; ++i)
            SeedRandom(single[i], seed + 367u * i);

        // Alternating raw and float steps shows that both advance the same state by one output per
        // lane.
        for (int step = 0; step < 64; ++step)
        {
            uint32_t bits[4];
            float floats[4];
            if (step % 2 == 0)
                RandomNext4(four, bits);
            else
                Random01x4(four, floats);
            for (int i = 0; i < 4; ++i)
            {
                if (step % 2 == 0)
                    ASSERT_EQ(RandomNext(single[i]), bits[i]) << "seed " << seed << " step " << step << " lane " << i;
                else
                    ASSERT_EQ(Random01(single[i]), floats[i]) << "seed " << seed << " step " << step << " lane " << i;
            }
        }
    }
}
} // namespace
