#pragma once
// The engine's xorshift-128 pseudo-random generators. RandomState is one generator of four
// 32-bit words; RandomState4 is four generators stored by word (the four x, then the four y,
// z and w) for four-lane code such as particles. Seeding a word sequence: x = seed and every
// next word is the previous one * 1812433253 + 1 (modulo 2^32).
//
// The global state (GetGlobalRandom) is what the script API draws from. It is seeded from
// the clock by the start-up registry and is advanced on the main thread only: it is not
// locked. The other functions work on the state they are given and may run on any thread.
// Nothing here allocates or logs.

#include <cstdint>

struct RandomState
{
    uint32_t x, y, z, w;
};

struct RandomState4
{
    uint32_t x[4], y[4], z[4], w[4];
};

constexpr uint32_t kRandomSeedMultiplier = 1812433253u;
// Distance between the seeds of the four generators of a RandomState4.
constexpr uint32_t kRandom4SeedStep = 367u;
// The float just above 2^-23: scales the low 23 bits of an output to 0..1 inclusive.
constexpr float kRandom23BitScale = 1.1920930e-07f;

inline void SeedRandom(RandomState& state, uint32_t seed)
{
    state.x = seed;
    state.y = state.x * kRandomSeedMultiplier + 1u;
    state.z = state.y * kRandomSeedMultiplier + 1u;
    state.w = state.z * kRandomSeedMultiplier + 1u;
}

// One xorshift-128 step; the new w is the output.
inline uint32_t RandomNext(RandomState& state)
{
    const uint32_t t = state.x ^ (state.x << 11);
    state.x = state.y;
    state.y = state.z;
    state.z = state.w;
    state.w = state.w ^ (state.w >> 19) ^ t ^ (t >> 8);
    return state.w;
}

// One step, as a float in [0, 1] (both ends reachable).
inline float Random01(RandomState& state)
{
    return static_cast<float>(RandomNext(state) & 0x7FFFFFu) * kRandom23BitScale;
}

// One step; f * a + (1 - f) * b for f = Random01. Either order of the bounds works.
float RangedRandom(RandomState& state, float a, float b);

// min + next % (max - min) for min < max, min - next % (min - max) for min > max; min itself
// without advancing the state when they are equal. The span is taken as unsigned, so the
// full int32 range does not overflow.
int32_t RangedRandom(RandomState& state, int32_t min, int32_t max);

RandomState& GetGlobalRandom();

// Generator k (0..3) is seeded from seed + 367 * k.
void SeedRandom4(RandomState4& out, uint32_t seed);
