#pragma once
// VirelEngine.Random: the engine's random numbers, drawn by internal calls from the global
// generator the native side advances, so that one seed gives one sequence; the integer Range is
// RandomRangeInt. The native side decides the bounds' inclusion. Main thread.

#include <cstdint>

namespace VirelEngine
{
struct Random
{
    static float Range(float min, float max);
    static int32_t Range(int32_t min, int32_t max);
    static int32_t RandomRangeInt(int32_t min, int32_t max);
};
} // namespace VirelEngine
