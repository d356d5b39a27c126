#pragma once
// ExternalForcesModule: how strongly the scene's wind zones push the system's particles.
// Stored form: "multiplier".

#include "Runtime/Particles/Modules/ParticleSystemModule.h"

class ExternalForcesModule : public ParticleSystemModule
{
public:
    ExternalForcesModule();
    void Reset();

    static const char* GetTypeString() { return "ExternalForcesModule"; }
    template <class TransferFunction> void Transfer(TransferFunction& transfer)
    {
        TransferEnabled(transfer);
        transfer.Transfer(multiplier, "multiplier");
    }

    float multiplier;
};
