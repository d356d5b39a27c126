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
    template <class TransferFunction> void Transfer(TransferFunction& transfer)
    {
        transfer.SetVersion(2);
        transfer.Transfer(time, "time");
        transfer.Transfer(countCurve, "countCurve");
        transfer.Transfer(cycleCount, "cycleCount");
        transfer.Transfer(repeatInterval, "repeatInterval");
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
}
