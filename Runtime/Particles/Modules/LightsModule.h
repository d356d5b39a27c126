#pragma once
// LightsModule: real-time lights copied from a template light, given to a share of the
// system's particles, at most maxLights per system and light type.

#include "Runtime/Core/Math/Random.h"
#include "Runtime/Lighting/Light.h"
#include "Runtime/Objects/PPtr.h"
#include "Runtime/Particles/Modules/ParticleSystemModule.h"

class LightsModule : public ParticleSystemModule
{
public:
    LightsModule();
    void Reset();
    // ratio in 0..1, the curve scalars and maxLights at least 0.
    void Validate();

    static const char* GetTypeString() { return "LightsModule"; }
    template <class TransferFunction> void Transfer(TransferFunction& transfer)
    {
        TransferEnabled(transfer);
        transfer.Transfer(ratio, "ratio");
        transfer.Transfer(light, "light");
        transfer.Transfer(randomDistribution, "randomDistribution");
        transfer.Transfer(color, "color");
        transfer.Transfer(range, "range");
        transfer.Transfer(intensity, "intensity");
        transfer.Align();
        transfer.Transfer(rangeCurve, "rangeCurve");
        transfer.Transfer(intensityCurve, "intensityCurve");
        transfer.Transfer(maxLights, "maxLights");
    }

    float ratio;
    bool randomDistribution;
    PPtr<Light> light;
    bool color;
    bool range;
    bool intensity;
    MinMaxCurve rangeCurve;
    MinMaxCurve intensityCurve;
    int32_t maxLights;
    RandomState random;
    float ratioAccumulator;
};
