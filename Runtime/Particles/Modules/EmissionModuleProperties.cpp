// The emission module's animated properties, by index.
#include "Runtime/Particles/Modules/EmissionModule.h"

#include <algorithm>
#include <cstdio>

namespace
{
// Indices form contiguous blocks shared by the name table, the getter and the setter: burst counts
// take 5 to 20 in pairs, times 21 to 28, cycles 29 to 36, repeat intervals 37 to 44, and the burst
// count is last at 45. The block starts are fixed for eight bursts, so changing kMaxEmissionBursts
// means moving them and kPropertyCount together.
enum
{
    kEnabled = 0,
    kRateOverTimeScalar = 1,
    kRateOverTimeMin = 2,
    kRateOverDistanceScalar = 3,
    kRateOverDistanceMin = 4,
    kFirstCount = 5,  // 5 + 2k scalar, 6 + 2k minScalar
    kFirstTime = 21,  // 21 + k
    kFirstCycle = 29, // 29 + k
    kFirstRepeat = 37,
    kBurstCount = 45,
};

// Fixed buffers let GetPropertyName hand out plain pointers. The longest name, a burst's
// countCurve.minScalar, has 58 characters and fits in 64 with its terminator; snprintf would cut a
// longer one short.
struct PropertyNames
{
    char names[EmissionModule::kPropertyCount][64];
    PropertyNames()
    {
        const char* const fixed[5] = {"EmissionModule.enabled", "EmissionModule.rateOverTime.scalar",
                                      "EmissionModule.rateOverTime.minScalar", "EmissionModule.rateOverDistance.scalar",
                                      "EmissionModule.rateOverDistance.minScalar"};
        for (int i = 0; i < 5; ++i)
            std::snprintf(names[i], sizeof(names[i]), "%s", fixed[i]);
        for (int k = 0; k < EmissionModule::kMaxEmissionBursts; ++k)
        {
            const char* const prefix = "EmissionModule.m_Bursts.Array.data";
            // Scalar and minScalar alternate, so burst 2 has its scalar at index 9 and its
            // minScalar at 10.
            std::snprintf(names[kFirstCount + 2 * k], 64, "%s[%d].countCurve.scalar", prefix, k);
            std::snprintf(names[kFirstCount + 2 * k + 1], 64, "%s[%d].countCurve.minScalar", prefix, k);
            std::snprintf(names[kFirstTime + k], 64, "%s[%d].time", prefix, k);
            std::snprintf(names[kFirstCycle + k], 64, "%s[%d].cycleCount", prefix, k);
            std::snprintf(names[kFirstRepeat + k], 64, "%s[%d].repeatInterval", prefix, k);
        }
        std::snprintf(names[kBurstCount], 64, "%s", "EmissionModule.m_BurstCount");
    }
};
} // namespace

const char* EmissionModule::GetPropertyName(int index)
{
    // Built once on the first call, under the language's thread-safe static initialisation; the
    // returned pointers stay valid until the program shuts down.
    static const PropertyNames s_Names;
    return index >= 0 && index < kPropertyCount ? s_Names.names[index] : nullptr;
}

float EmissionModule::GetPropertyValue(int index) const
{
    if (index == kEnabled)
        return enabled ? 1.0f : 0.0f;
    if (index == kRateOverTimeScalar)
        return rateOverTime.scalar;
    if (index == kRateOverTimeMin)
        return rateOverTime.minScalar;
    if (index == kRateOverDistanceScalar)
        return rateOverDistance.scalar;
    if (index == kRateOverDistanceMin)
        return rateOverDistance.minScalar;
    if (index >= kFirstCount && index < kFirstTime)
    {
        // Index 10 is 5 past the block's start: 5 / 2 selects burst 2 and the odd remainder
        // selects minScalar.
        const MinMaxCurve& curve = m_Bursts[(index - kFirstCount) / 2].countCurve;
        return (index - kFirstCount) % 2 == 0 ? curve.scalar : curve.minScalar;
    }
    // Any of the eight slots can be read, including those at or beyond m_BurstCount.
    if (index >= kFirstTime && index < kFirstCycle)
        return m_Bursts[index - kFirstTime].time;
    // A float holds whole numbers exactly up to 2^24, so larger cycle counts may come back
    // rounded.
    if (index >= kFirstCycle && index < kFirstRepeat)
        return static_cast<float>(m_Bursts[index - kFirstCycle].cycleCount);
    if (index >= kFirstRepeat && index < kBurstCount)
        return m_Bursts[index - kFirstRepeat].repeatInterval;
    if (index == kBurstCount)
        return static_cast<float>(m_BurstCount);
    return 0.0f;
}

// Mirrors GetPropertyValue index by index; an index outside the table changes nothing. Cycle
// counts go through SaturatingUInt32 because a plain cast of a negative or huge float to unsigned
// is undefined.
void EmissionModule::SetPropertyValue(int index, float value)
{
    // Values within 0.001 of zero count as off, and so does NaN, since both comparisons fail.
    if (index == kEnabled)
        enabled = value > 0.001f || value < -0.001f;
    else if (index == kRateOverTimeScalar)
        rateOverTime.SetScalar(value);
    else if (index == kRateOverTimeMin)
        rateOverTime.minScalar = value;
    else if (index == kRateOverDistanceScalar)
        rateOverDistance.SetScalar(value);
    else if (index == kRateOverDistanceMin)
        rateOverDistance.minScalar = value;
    else if (index >= kFirstCount && index < kFirstTime)
    {
        MinMaxCurve& curve = m_Bursts[(index - kFirstCount) / 2].countCurve;
        if ((index - kFirstCount) % 2 == 0)
            curve.SetScalar(value);
        else
            curve.minScalar = value;
    }
    else if (index >= kFirstTime && index < kFirstCycle)
        m_Bursts[index - kFirstTime].time = value;
    else if (index >= kFirstCycle && index < kFirstRepeat)
        m_Bursts[index - kFirstCycle].cycleCount = SaturatingUInt32(value);
    else if (index >= kFirstRepeat && index < kBurstCount)
        m_Bursts[index - kFirstRepeat].repeatInterval = value;
    else if (index == kBurstCount)
        // An animated count past the eight slots would have the bursts read past them.
        m_BurstCount = std::min(std::max(SaturatingInt32(value), 0), kMaxEmissionBursts);
}
