#pragma once
// ParticleSystemModule: the base of the 22 modules a particle system holds (ParticleModuleSet).
// It carries the enabled flag, the first field of every module's stored form ("enabled", one
// byte, then padding to 4), and the helpers the modules' transfers and clamps share.
//
// Threads: modules are written on the main thread only, while no update job of their system
// runs; jobs only read them. Failure: nothing is reported; the clamps bring loaded values into
// their ranges silently.

#include "Runtime/Core/Math/Random.h"
#include "Runtime/Particles/MinMaxCurve.h"

#include <cstdint>

// The layer-mask meta flag pair a stored mask carries on its bits.
constexpr uint32_t kParticleLayerMaskFlags = 0x400001u;
// Meta flag of the speed ranges ("range") of the by-speed modules.
constexpr uint32_t kParticleRangeFlags = 0x200000u;

class ParticleSystemModule
{
public:
    explicit ParticleSystemModule(bool enabledByDefault = false) : enabled(enabledByDefault) {}
    virtual ~ParticleSystemModule() = default;
    ParticleSystemModule(const ParticleSystemModule&) = default;
    ParticleSystemModule& operator=(const ParticleSystemModule&) = default;

    // "enabled" as one byte, then aligned; every module's transfer starts with it.
    template <class TransferFunction> void TransferEnabled(TransferFunction& transfer)
    {
        transfer.Transfer(enabled, "enabled");
        transfer.Align();
    }

    bool enabled;
};

// Every lane of a module's generator as seeded with 0.
inline void SeedModuleRandom(RandomState4& state)
{
    RandomState lane;
    SeedRandom(lane, 0u);
    for (int i = 0; i < 4; ++i)
    {
        state.x[i] = lane.x;
        state.y[i] = lane.y;
        state.z[i] = lane.z;
        state.w[i] = lane.w;
    }
}

// A curve's scalar brought into [low, high] (NaN stays), its polynomial form rebuilt.
void ClampCurveScalar(MinMaxCurve& curve, float low, float high);
// Clamp to [low, high], NaN staying NaN.
inline float ClampParticleValue(float v, float low, float high)
{
    return v < low ? low : (v > high ? high : v);
}
// Truncated toward zero to a signed 32-bit integer, saturating at its ends; NaN gives 0. Stored
// and animated floats may be any value, and a plain conversion of one outside the range is
// undefined.
inline int32_t SaturatingInt32(float v)
{
    if (!(v == v))
        return 0;
    if (v >= 2147483648.0f)
        return INT32_MAX;
    if (v <= -2147483648.0f)
        return INT32_MIN;
    return static_cast<int32_t>(v);
}
// The same to an unsigned 32-bit integer; negative values and NaN give 0.
inline uint32_t SaturatingUInt32(float v)
{
    if (!(v > 0.0f))
        return 0u;
    if (v >= 4294967296.0f)
        return UINT32_MAX;
    return static_cast<uint32_t>(v);
}
// A value that is not above low (NaN included) becomes low.
inline float AtLeast(float v, float low)
{
    return v > low ? v : low;
}
