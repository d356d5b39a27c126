/*
 * Pins the exact output of the random generator: how a seed fills the four state words, what a
 * step returns, and how a draw becomes a float or an integer in a range. Most tests set up a local
 * state and compare it with fixed numbers, so changing a constant, a shift or the number of draws
 * makes them fail. The last test reads the shared global state and relies on nothing having drawn
 * from it.
 */
#include "Runtime/Core/Math/Random.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <ctime>

namespace
{
// Expected words and outputs below were computed independently (python3, plain integer
// arithmetic modulo 2^32).
TEST(Random, SeedingChainsEachWordFromThePreviousOne)
{
    RandomState s;
    SeedRandom(s, 12345u);
    EXPECT_EQ(12345u, s.x);
    EXPECT_EQ(2003863422u, s.y);
    EXPECT_EQ(878305975u, s.z);
    EXPECT_EQ(684417332u, s.w);
    // The folded forms of the chain.
    EXPECT_EQ(12345u * 88293849u + 1812433254u, s.z);
    // With K = 1812433253, w is x * K^3 + K^2 + K + 1 modulo 2^32. K^2 reduces to 88293849, so the
    // constant is 88293849 + 1812433253 + 1 = 1900727103.
    EXPECT_EQ(12345u * 1790253981u + 1900727103u, s.w);
}

TEST(Random, XorShiftStepProducesTheKnownSequence)
{
    RandomState s;
    SeedRandom(s, 12345u);
    const uint32_t expected[] = {692788716u, 3673367756u, 558115199u, 1391799970u};
    for (uint32_t value : expected)
    {
        const uint32_t previousW = s.w;
        EXPECT_EQ(value, RandomNext(s));
        EXPECT_EQ(value, s.w);
        EXPECT_EQ(previousW, s.z);
    }
}

TEST(Random, SeedRandom4SeedsLanesAtStepsOf367)
{
    RandomState4 a, b;
    SeedRandom4(a, 7u);
    SeedRandom4(b, 7u);
    EXPECT_EQ(0, std::memcmp(&a, &b, sizeof(a)));

    const uint32_t expected[4][4] = {{7u, 4097098180u, 2430490197u, 1547603082u},
                                     {374u, 3540171151u, 474594412u, 1440817821u},
                                     {741u, 2983244122u, 2813665923u, 1334032560u},
                                     {1108u, 2426317093u, 857770138u, 1227247299u}};
    for (int k = 0; k < 4; ++k)
    {
        EXPECT_EQ(expected[k][0], a.x[k]) << "lane " << k;
        EXPECT_EQ(expected[k][1], a.y[k]) << "lane " << k;
        EXPECT_EQ(expected[k][2], a.z[k]) << "lane " << k;
        EXPECT_EQ(expected[k][3], a.w[k]) << "lane " << k;
    }
    // Stored by word: the four x words first.
    const uint32_t* words = reinterpret_cast<const uint32_t*>(&a);
    // Word index is 4 * word + lane, so 1 is x of lane 1 (7 + 367 = 374) and 4 is y of lane 0.
    EXPECT_EQ(374u, words[1]);
    EXPECT_EQ(4097098180u, words[4]);
}

TEST(Random, Random01ReachesBothEnds)
{
    // With x = 0 the step's new w is w ^ (w >> 19).
    RandomState zero = {0u, 0u, 0u, 0u};
    EXPECT_EQ(0.0f, Random01(zero));
    // 0x7FFFF0 ^ (0x7FFFF0 >> 19) = 0x7FFFFF: all 23 low bits set.
    RandomState top = {0u, 0u, 0u, 0x7FFFF0u};
    // The upper end is included, so scaling this result by a count can yield the count itself.
    EXPECT_EQ(1.0f, Random01(top));
}

TEST(Random, FloatRangeBlendsTheBoundsByTheDrawnFraction)
{
    RandomState s;
    SeedRandom(s, 42u);
    // First output 4076870683, fraction (w & 0x7FFFFF) * 1.1920930e-7 = 0.000857710955.
    const float f = 0.000857710955f;
    // The fraction weights the first bound, so a small draw lands near the second: about 4.9931
    // here.
    EXPECT_NEAR(f * -3.0f + (1.0f - f) * 5.0f, RangedRandom(s, -3.0f, 5.0f), 1e-6f);
    EXPECT_EQ(4076870683u, s.w);
}

TEST(Random, IntegerRange)
{
    struct Row
    {
        int32_t min, max, expected;
    };
    // First output of seed 99 is 3042407719.
    const Row rows[] = {
        {10, 20, 19},
        {20, 10, 11},
        {INT_MIN, INT_MAX, 894924071},
    };
    for (const Row& row : rows)
    {
        RandomState s;
        SeedRandom(s, 99u);
        // The draw modulo the span 10 is 9, giving 10 + 9 = 19 upwards and 20 - 9 = 11 downwards.
        // The second bound is not reached.
        EXPECT_EQ(row.expected, RangedRandom(s, row.min, row.max)) << row.min << ".." << row.max;
    }

    RandomState s;
    SeedRandom(s, 5u);
    const RandomState before = s;
    EXPECT_EQ(5, RangedRandom(s, 5, 5));
    EXPECT_EQ(0, std::memcmp(&before, &s, sizeof(s))) << "an empty range does not advance the state";

    for (int i = 0; i < 100; ++i)
    {
        EXPECT_EQ(0, RangedRandom(s, 0, 1));
        EXPECT_EQ(1, RangedRandom(s, 1, 0));
        // Counting down from 5 over a span of 10 gives 5 to -4.
        const int32_t down = RangedRandom(s, 5, -5);
        EXPECT_TRUE(down > -5 && down <= 5) << down;
    }
}

TEST(Random, GlobalStateIsSeededFromTheClockAtStartUp)
{
    RandomState& global = GetGlobalRandom();
    EXPECT_EQ(&global, &GetGlobalRandom());
    // Nothing else in this executable draws from it, so it still holds the seeded chain.
    const uint32_t now = static_cast<uint32_t>(std::time(nullptr));
    EXPECT_LE(global.x, now);
    EXPECT_GT(global.x + 24u * 3600u, now) << "seeded from the time of start-up";
    // Recomputing the chain from x shows that no step has been taken, since a step would shift the
    // words.
    EXPECT_EQ(global.x * 1812433253u + 1u, global.y);
    EXPECT_EQ(global.y * 1812433253u + 1u, global.z);
    EXPECT_EQ(global.z * 1812433253u + 1u, global.w);
}
} // namespace
