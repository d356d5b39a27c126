#pragma once
// ColorBySpeedModule: a tint over the particle's speed mapped from range onto 0..1.
// Stored form: "gradient", "range".

#include "Runtime/Core/Math/Vector2.h"
#include "Runtime/Particles/MinMaxGradient.h"
#include "Runtime/Particles/Modules/ParticleSystemModule.h"

class ColorBySpeedModule : public ParticleSystemModule
{
public:
    ColorBySpeedModule();
    void Reset();
    // range.x at most range.y - 0.001.
    void Validate();

    static const char* GetTypeString() { return "ColorBySpeedModule"; }
    template <class TransferFunction> void Transfer(TransferFunction& transfer)
    {
        TransferEnabled(transfer);
        transfer.Transfer(gradient, "gradient");
        transfer.Transfer(range, "range", kParticleRangeFlags);
    }

    MinMaxGradient gradient;
    Vector2f range;
};
