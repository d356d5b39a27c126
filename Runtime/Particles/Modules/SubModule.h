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
    }

    core::vector<SubEmitterData, kMemParticles> subEmitters;
};
