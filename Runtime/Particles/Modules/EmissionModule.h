#pragma once
// EmissionModule: how many particles a system emits over time, over the distance its emitter
// moves, and in bursts (up to eight slots, the first m_BurstCount in use). Enabled by default.
// Stored form, version 4; the bursts travel as an array of exactly m_BurstCount elements.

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

class EmissionModule : public ParticleSystemModule
{
public:
    static constexpr int kMaxEmissionBursts = 8;

    EmissionModule();
    void Reset();
    // Burst times are kept within the cycle's duration.
    void Validate(float duration);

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
            int32_t count = static_cast<int32_t>(m_Bursts[i].countCurve.minScalar);
            int32_t countMax = static_cast<int32_t>(m_Bursts[i].countCurve.scalar);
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
