#pragma once
// SizeBySpeedModule: particle size over the particle's speed mapped from range onto 0..1.
// Stored form: "curve", "y", "z", "range", "separateAxes".

#include "Runtime/Core/Math/Vector2.h"
#include "Runtime/Particles/Modules/ParticleSystemModule.h"

class SizeBySpeedModule : public ParticleSystemModule
{
public:
    SizeBySpeedModule();
    void Reset();
    // range.x at most range.y - 0.001.
    void Validate();

    static const char* GetTypeString() { return "SizeBySpeedModule"; }
    template <class TransferFunction> void Transfer(TransferFunction& transfer)
    {
        TransferEnabled(transfer);
        transfer.Transfer(curve, "curve");
        transfer.Transfer(y, "y");
        transfer.Transfer(z, "z");
        transfer.Transfer(range, "range", kParticleRangeFlags);
        transfer.Transfer(separateAxes, "separateAxes");
        transfer.Align();
    }

    MinMaxCurve curve;
    MinMaxCurve y;
    MinMaxCurve z;
    Vector2f range;
    bool separateAxes;
};
