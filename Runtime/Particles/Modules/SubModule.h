#pragma once
// SubModule: the systems that emit particles when a particle of this system is born, collides
// or dies, with what the sub-particles take from their parent. Stored form, version 2.

#include "Runtime/Core/Containers/StlContainers.h"
#include "Runtime/Objects/PPtr.h"
#include "Runtime/Particles/Modules/ParticleSystemModule.h"
#include "Runtime/Serialize/TransferBase.h"

class ParticleSystem;

// The emitter reference is stored as "PPtr<ParticleSystem>"; said here because the module set
// is declared before the class it references is complete.
template <> struct TransferTraits::ReferencedClass<PPtr<ParticleSystem>>
{
    static const char* Name() { return "ParticleSystem"; }
};

enum SubEmitterType
{
    kSubEmitterBirth = 0,
    kSubEmitterCollision = 1,
    kSubEmitterDeath = 2,
};

enum SubEmitterProperties
{
    kSubEmitterInheritColor = 1,
    kSubEmitterInheritSize = 2,
    kSubEmitterInheritRotation = 4,
    kSubEmitterInheritLifetime = 8,
};

struct SubEmitterData
{
    PPtr<ParticleSystem> emitter;
    int32_t type = kSubEmitterBirth;
    int32_t properties = 0;

    static const char* GetTypeString() { return "SubEmitterData"; }
    template <class TransferFunction> void Transfer(TransferFunction& transfer)
    {
        transfer.SetVersion(2);
        transfer.Transfer(emitter, "emitter");
        transfer.Transfer(type, "type");
        transfer.Transfer(properties, "properties");
        // Sub-particles of version 1 did not take their parent's lifetime.
        if (transfer.IsVersionOlderOrSame(1))
            properties &= ~kSubEmitterInheritLifetime;
    }
};

class SubModule : public ParticleSystemModule
{
public:
    SubModule();
    void Reset();

    static const char* GetTypeString() { return "SubModule"; }
    template <class TransferFunction> void Transfer(TransferFunction& transfer)
    {
        transfer.SetVersion(2);
        TransferEnabled(transfer);
        transfer.Transfer(subEmitters, "subEmitters");
        transfer.Align();
        if (transfer.IsVersionOlderOrSame(1))
            ReadSingleSubEmitters(transfer);
    }

private:
    // Version 1 named two systems of each kind in fields of their own.
    template <class TransferFunction> void ReadSingleSubEmitters(TransferFunction& transfer)
    {
        static const char* const kNames[6] = {"subEmitterBirth",      "subEmitterBirth1", "subEmitterCollision",
                                              "subEmitterCollision1", "subEmitterDeath",  "subEmitterDeath1"};
        static const int32_t kTypes[6] = {kSubEmitterBirth,     kSubEmitterBirth, kSubEmitterCollision,
                                          kSubEmitterCollision, kSubEmitterDeath, kSubEmitterDeath};
        subEmitters.clear();
        for (int i = 0; i < 6; ++i)
        {
            PPtr<ParticleSystem> emitter;
            transfer.Transfer(emitter, kNames[i]);
            if (emitter.GetInstanceID() != 0)
            {
                SubEmitterData entry;
                entry.emitter = emitter;
                entry.type = kTypes[i];
                subEmitters.push_back(entry);
            }
        }
        if (subEmitters.empty())
            subEmitters.push_back(SubEmitterData());
    }

public:
    core::vector<SubEmitterData, kMemParticles> subEmitters;
};
