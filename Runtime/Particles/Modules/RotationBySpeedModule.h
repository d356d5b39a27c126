#pragma once
// RotationBySpeedModule: angular velocity over the particle's speed mapped from range onto
// 0..1. Stored form: "x", "y", "curve", "separateAxes", "range".

#include "Runtime/Core/Math/Vector2.h"
#include "Runtime/Particles/Modules/ParticleSystemModule.h"

class RotationBySpeedModule : public ParticleSystemModule
{
public:
    RotationBySpeedModule();
    void Reset();
    // range.y at least range.x + 0.001.
    void Validate();

    static const char* GetTypeString() { return "RotationBySpeedModule"; }
    template <class TransferFunction> void Transfer(TransferFunction& transfer)
    {
        TransferEnabled(transfer);
        transfer.Transfer(x, "x");
        transfer.Transfer(y, "y");
        transfer.Transfer(curve, "curve");
        transfer.Transfer(separateAxes, "separateAxes");
        transfer.Align();
        transfer.Transfer(range, "range", kParticleRangeFlags);
    }

    MinMaxCurve x;
    MinMaxCurve y;
    MinMaxCurve curve;
    bool separateAxes;
    Vector2f range;
};
