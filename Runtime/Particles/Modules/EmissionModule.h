#pragma once
// EmissionModule: how many particles a system emits over time, over the distance its emitter
// moves, and in bursts (up to eight slots, the first m_BurstCount in use). Enabled by default.
// Stored form, version 4; the bursts travel as an array of exactly m_BurstCount elements.
//
// The module only counts: the rates carry their fractions from one step to the next in the
// EmissionState, bursts give whole counts. Each call does a bounded amount of work and no
// allocation; the counts stay bounded for any stored value (NaN, infinite or huge rates count as
// at most kMaxEmissionCount a call). Runs inside its system's update, which may be a job; it
// writes only the state it is given.

#include "Runtime/Core/Containers/StlContainers.h"
#include "Runtime/Particles/Modules/ParticleSystemModule.h"

struct ParticleSystemEmissionBurst
{
    float time;
    MinMaxCurve countCurve;
    uint32_t cycleCount;
    float repeatInterval;

    ParticleSystemEmissionBurst();
    void Reset();

    static const char* GetTypeString() { return "ParticleSystemEmissionBurst"; }
    // A count curve of the whole numbers lo..hi: a constant when they are equal.
    static void SetCountRange(MinMaxCurve& curve, float lo, float hi);

    template <class TransferFunction> void Transfer(TransferFunction& transfer)
    {
        transfer.SetVersion(2);
        transfer.Transfer(time, "time");
        transfer.Transfer(countCurve, "countCurve");
        transfer.Transfer(cycleCount, "cycleCount");
        transfer.Transfer(repeatInterval, "repeatInterval");
        if (transfer.IsVersionOlderOrSame(1))
        {
            // Version 1 stored the count as a range of whole numbers.
            uint32_t minCount = 0;
            uint32_t maxCount = 0;
            transfer.Transfer(minCount, "minCount");
            transfer.Transfer(maxCount, "maxCount");
            SetCountRange(countCurve, static_cast<float>(minCount), static_cast<float>(maxCount));
        }
    }
};

struct EmissionState;
struct Vector3f;

class EmissionModule : public ParticleSystemModule
{
public:
    static constexpr int kMaxEmissionBursts = 8;
    // The most particles one rate computation counts.
    static constexpr uint64_t kMaxEmissionCount = 1000000000u;

    EmissionModule();
    void Reset();
    // Burst times are kept within the cycle's duration, the burst count within the slots.
    void Validate(float duration);

    // The rate count of the step from cycle time t0 to t1 (t1 < t0: the cycle wrapped) into
    // rateCount, and returned with the bursts that fire in the step added.
    int64_t EmitOverTime(EmissionState& state, uint64_t& rateCount, float t0, float t1, float duration) const;
    uint64_t EmitOverDistance(EmissionState& state, const Vector3f& emitterVelocity, float t, float deltaTime,
                              float duration) const;
    // One firing's count; t is a normalised time.
    static int32_t EvaluateBurstCount(EmissionState& state, const MinMaxCurve& countCurve, float t);
    // The counts of the bursts that fire in [from, to), each at most once.
    int64_t AccumulateBursts(EmissionState& state, bool withRepeats, float duration, float from, float to) const;

    // The animated properties, by index.
    static constexpr int kPropertyCount = 46;
    static const char* GetPropertyName(int index);
    float GetPropertyValue(int index) const;
    // The caller first completes the system's pending update.
    void SetPropertyValue(int index, float value);

    static const char* GetTypeString() { return "EmissionModule"; }
    template <class TransferFunction> void Transfer(TransferFunction& transfer);

    MinMaxCurve rateOverTime;
    MinMaxCurve rateOverDistance;
    ParticleSystemEmissionBurst m_Bursts[kMaxEmissionBursts];
    int32_t m_BurstCount;
};

template <class TransferFunction> void EmissionModule::Transfer(TransferFunction& transfer)
{
    transfer.SetVersion(4);
    TransferEnabled(transfer);
    transfer.Transfer(rateOverTime, "rateOverTime");
    transfer.Transfer(rateOverDistance, "rateOverDistance");
    transfer.Transfer(m_BurstCount, "m_BurstCount");
    transfer.Align();
    // A stored count outside the slots would index past them.
    if (m_BurstCount < 0)
        m_BurstCount = 0;
    if (m_BurstCount > kMaxEmissionBursts)
        m_BurstCount = kMaxEmissionBursts;
    core::vector<ParticleSystemEmissionBurst, kMemParticles> bursts(m_Bursts, m_Bursts + m_BurstCount);
    transfer.Transfer(bursts, "m_Bursts");
    transfer.Align();
    if (transfer.IsReading())
    {
        const size_t count = bursts.size() < size_t(m_BurstCount) ? bursts.size() : size_t(m_BurstCount);
        for (size_t i = 0; i < count; ++i)
            m_Bursts[i] = bursts[i];
    }
    if (transfer.IsVersionOlderOrSame(2))
    {
        // One rate, over time or over distance as the type said.
        int32_t type = 0;
        transfer.Transfer(type, "m_Type");
        if (type != 0)
        {
            transfer.Transfer(rateOverDistance, "rate");
            rateOverTime.Reset(kMinMaxCurveConstant, 0.0f);
            m_BurstCount = 0;
        }
        else
        {
            transfer.Transfer(rateOverTime, "rate");
            rateOverDistance.Reset(kMinMaxCurveConstant, 0.0f);
        }
    }
    if (transfer.IsVersionOlderOrSame(3))
    {
        // Four fixed bursts: a count range and a time each.
        static const char* const kCountNames[4] = {"cnt0", "cnt1", "cnt2", "cnt3"};
        static const char* const kMaxNames[4] = {"cntmax0", "cntmax1", "cntmax2", "cntmax3"};
        static const char* const kTimeNames[4] = {"time0", "time1", "time2", "time3"};
        for (int i = 0; i < 4; ++i)
        {
            int32_t count = SaturatingInt32(m_Bursts[i].countCurve.minScalar);
            int32_t countMax = SaturatingInt32(m_Bursts[i].countCurve.scalar);
            transfer.Transfer(count, kCountNames[i]);
            transfer.Transfer(countMax, kMaxNames[i]);
            ParticleSystemEmissionBurst::SetCountRange(m_Bursts[i].countCurve, static_cast<float>(count),
                                                       static_cast<float>(countMax));
        }
        for (int i = 0; i < 4; ++i)
            transfer.Transfer(m_Bursts[i].time, kTimeNames[i]);
        if (transfer.IsVersionOlderOrSame(1))
        {
            for (int i = 0; i < 4; ++i)
            {
                int32_t count = 0;
                transfer.Transfer(count, kCountNames[i]);
                m_Bursts[i].countCurve.Reset(kMinMaxCurveConstant, static_cast<float>(count));
            }
        }
    }
}
