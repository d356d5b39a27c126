#pragma once
// The particle code's random numbers: the engine's xorshift-128 generators (RandomState, and
// RandomState4 for four particles at a time) and ParticleRandom01, a value recomputed whenever
// it is needed from a particle's stored seed and a fixed salt per purpose, so that no
// per-particle random quantity is ever stored. Two purposes with different salts give
// independent values for one particle; one purpose always gives the same value for it.
// Everything here is pure arithmetic on the caller's values: any thread, no allocation.

#include "Runtime/Core/Math/Random.h"

#include <cstdint>

// An output's low 23 bits scaled to [0, 1], both ends included.
inline float RandomBitsToFloat01(uint32_t bits)
{
    return static_cast<float>(bits & 0x7FFFFFu) * kRandom23BitScale;
}

// Advances every lane by one step; out[i] is lane i's new w, for particle i of a group of four.
inline void RandomNext4(RandomState4& state, uint32_t out[4])
{
    for (int i = 0; i < 4; ++i)
    {
        const uint32_t t = state.x[i] ^ (state.x[i] << 11);
        state.x[i] = state.y[i];
        state.y[i] = state.z[i];
        state.z[i] = state.w[i];
        state.w[i] = state.w[i] ^ (state.w[i] >> 19) ^ t ^ (t >> 8);
        out[i] = state.w[i];
    }
}

// One step of every lane, each as a float in [0, 1].
inline void Random01x4(RandomState4& state, float out[4])
{
    uint32_t bits[4];
    RandomNext4(state, bits);
    for (int i = 0; i < 4; ++i)
        out[i] = RandomBitsToFloat01(bits[i]);
}

// The first output of a generator seeded with `seed` (a particle's seed plus a salt), as a float
// in [0, 1]. It needs only the seeded x and w: w is x * a^3 + a^2 + a + 1 for the seeding
// multiplier a, so no full state is built.
inline float ParticleRandom01(uint32_t seed)
{
    const uint32_t t = seed ^ (seed << 11);
    const uint32_t w = seed * 1790253981u + 1900727103u;
    return RandomBitsToFloat01(w ^ (w >> 19) ^ t ^ (t >> 8));
}

// The same for four seeds at once.
inline void ParticleRandom01x4(const uint32_t seeds[4], float out[4])
{
    for (int i = 0; i < 4; ++i)
        out[i] = ParticleRandom01(seeds[i]);
}

// The n-th output (n >= 1) of the generator seeded with `seed`; n = 1 is ParticleRandom01.
inline float ParticleRandom01(uint32_t seed, int n)
{
    RandomState state;
    SeedRandom(state, seed);
    uint32_t bits = 0;
    for (int i = 0; i < n; ++i)
        bits = RandomNext(state);
    return RandomBitsToFloat01(bits);
}
