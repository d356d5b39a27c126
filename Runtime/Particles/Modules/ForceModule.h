#pragma once
// ForceModule: an acceleration over the particle's normalised age, in local or world space,
// its random values drawn per particle or every step. Stored form: "x", "y", "z",
// "inWorldSpace", "randomizePerFrame"; the generator is not stored.

#include "Runtime/Core/Math/Random.h"
#include "Runtime/Particles/Modules/ParticleSystemModule.h"

class ForceModule : public ParticleSystemModule
{
public:
    ForceModule();
    void Reset();

    static const char* GetTypeString() { return "ForceModule"; }
    template <class TransferFunction> void Transfer(TransferFunction& transfer)
    {
        TransferEnabled(transfer);
        transfer.Transfer(x, "x");
        transfer.Transfer(y, "y");
        transfer.Transfer(z, "z");
        transfer.Transfer(inWorldSpace, "inWorldSpace");
        transfer.Transfer(randomizePerFrame, "randomizePerFrame");
        transfer.Align();
    }

    MinMaxCurve x;
    MinMaxCurve y;
    MinMaxCurve z;
    bool inWorldSpace;
    bool randomizePerFrame;
    RandomState4 random;
};
