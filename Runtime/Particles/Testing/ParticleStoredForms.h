#pragma once
// Test support for a particle system's stored form: the record of what a ParticleSystem stores
// after its component's fields (the main settings and the 22 module nodes, under a root of the
// system's type name at version 5), and a stand-in that stores the main settings as versions 1
// to 4 did, with an initial module of version 1. Main thread; the records own what they hold.

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Particles/ParticleModuleSet.h"

#include <cstdint>

struct StoredParticleSystem
{
    ParticleMainSettings settings;
    ParticleModuleSet* modules;

    StoredParticleSystem() : modules(VIREL_NEW(ParticleModuleSet, kMemParticles)()) {}
    ~StoredParticleSystem() { VIREL_DELETE(modules, kMemParticles); }
    StoredParticleSystem(const StoredParticleSystem&) = delete;
    StoredParticleSystem& operator=(const StoredParticleSystem&) = delete;

    static const char* GetTypeString() { return "ParticleSystem"; }
    template <class TransferFunction> void Transfer(TransferFunction& transfer)
    {
        transfer.SetVersion(5);
        TransferParticleSystemSettings(transfer, settings, *modules);
    }
};

// The initial module as version 1 stored it: its legacy inherited velocity after the flags.
struct StoredInitialModuleVersion1
{
    bool enabled = true;
    float inheritVelocity = 0.0f;
    int32_t maxNumParticles = 1000;
    static const char* GetTypeString() { return "InitialModule"; }
    template <class TransferFunction> void Transfer(TransferFunction& transfer)
    {
        transfer.SetVersion(1);
        transfer.Transfer(enabled, "enabled");
        transfer.Align();
        transfer.Transfer(maxNumParticles, "maxNumParticles");
        transfer.Transfer(inheritVelocity, "inheritVelocity");
    }
};

// A particle system as versions 1 to 4 stored its main settings: a plain start delay (1), no
// scaling mode (1), the seed as the only seed field (3 and older), moving with the transform as
// a bool (4 and older). Each with* flag leaves that field out.
struct StoredParticleSystemOld
{
    int32_t version = 4;
    float lengthInSec = 5.0f;
    float simulationSpeed = 1.0f;
    bool speedUnderFormerName = false;
    bool looping = true;
    bool prewarm = false;
    bool autoRandomSeed = true;
    bool withStartDelay = true;
    float startDelay = 0.0f;
    MinMaxCurve startDelayCurve;
    bool withMoveWithTransform = true;
    bool moveWithTransform = true;
    int32_t scalingMode = 0;
    bool withRandomSeed = true;
    int32_t randomSeed = 0;
    bool withInitialModule = false;
    StoredInitialModuleVersion1 initial;

    StoredParticleSystemOld() { startDelayCurve.Reset(kMinMaxCurveConstant, 0.0f); }

    static const char* GetTypeString() { return "ParticleSystem"; }
    template <class TransferFunction> void Transfer(TransferFunction& transfer)
    {
        transfer.SetVersion(version);
        transfer.Transfer(lengthInSec, "lengthInSec");
        transfer.Transfer(simulationSpeed, speedUnderFormerName ? "speed" : "simulationSpeed");
        transfer.Transfer(looping, "looping");
        transfer.Transfer(prewarm, "prewarm");
        if (version >= 4)
            transfer.Transfer(autoRandomSeed, "autoRandomSeed");
        transfer.Align();
        if (withStartDelay)
        {
            if (version <= 1)
                transfer.Transfer(startDelay, "startDelay");
            else
                transfer.Transfer(startDelayCurve, "startDelay");
        }
        transfer.Align();
        if (withMoveWithTransform)
            transfer.Transfer(moveWithTransform, "moveWithTransform");
        transfer.Align();
        if (version >= 2)
            transfer.Transfer(scalingMode, "scalingMode");
        if (withRandomSeed)
            transfer.Transfer(randomSeed, "randomSeed");
        if (withInitialModule)
            transfer.Transfer(initial, "InitialModule");
    }
};
