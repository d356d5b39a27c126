/*
 * Holds the global generator and the ranged draws and four-lane seeding that work on a caller's
 * state. Registration hands the clock seeding to the start-up registry. Until that runs, global
 * draws follow a fixed sequence.
 */
#include "Runtime/Core/Math/Random.h"

#include "Runtime/Core/CoreLibrary.h"
#include "Runtime/Core/Startup/RuntimeInitializeAndCleanup.h"

#include <ctime>

namespace
{
// Constant-initialised to the sequence of seed 0 so that a draw before start-up is defined.
RandomState s_GlobalRandom = {0u, 1u, 1812433254u, 1900727103u};

void SeedGlobalRandomFromClock(void*)
{
    SeedRandom(s_GlobalRandom, static_cast<uint32_t>(std::time(nullptr)));
}

} // namespace

float RangedRandom(RandomState& state, float a, float b)
{
    const float f = Random01(state);
    // f = 1 gives a and f = 0 gives b, so both bounds can come out.
    return f * a + (1.0f - f) * b;
}

int32_t RangedRandom(RandomState& state, int32_t min, int32_t max)
{
    if (min == max)
        return min;
    const uint32_t umin = static_cast<uint32_t>(min);
    const uint32_t umax = static_cast<uint32_t>(max);
    const uint32_t next = RandomNext(state);
    // max is excluded in both directions: min 5 and max 2 have a span of 3 and yield 5, 4 or 3.
    if (min < max)
        return static_cast<int32_t>(umin + next % (umax - umin));
    return static_cast<int32_t>(umin - next % (umin - umax));
}

RandomState& GetGlobalRandom()
{
    return s_GlobalRandom;
}

void SeedRandom4(RandomState4& out, uint32_t seed)
{
    for (int k = 0; k < 4; ++k)
    {
        RandomState lane;
        // Seed 10 gives the lanes 10, 377, 744 and 1111; the sum wraps modulo 2^32.
        SeedRandom(lane, seed + kRandom4SeedStep * static_cast<uint32_t>(k));
        out.x[k] = lane.x;
        out.y[k] = lane.y;
        out.z[k] = lane.z;
        out.w[k] = lane.w;
    }
}

void RegisterGlobalRandomRecords()
{
    RegisterRuntimeInitializeAndCleanup::Register(SeedGlobalRandomFromClock, nullptr, 0);
}
