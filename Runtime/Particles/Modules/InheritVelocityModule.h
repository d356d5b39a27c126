#pragma once
// InheritVelocityModule: particles of a world-space system take on their emitter's velocity,
// at birth (mode 0) or every step (mode 1), times a curve. Stored form: "m_Mode", "m_Curve".

#include "Runtime/Particles/Modules/ParticleSystemModule.h"

class InheritVelocityModule : public ParticleSystemModule
{
public:
    enum
    {
        kModeInitial = 0,
        kModeCurrent = 1,
    };

    InheritVelocityModule();
    void Reset();
    // The curve's scalar within +-1e5.
    void Validate();

    static const char* GetTypeString() { return "InheritVelocityModule"; }
    template <class TransferFunction> void Transfer(TransferFunction& transfer)
    {
        TransferEnabled(transfer);
        transfer.Transfer(mode, "m_Mode");
        transfer.Transfer(curve, "m_Curve");
    }

    int32_t mode;
    MinMaxCurve curve;
};
