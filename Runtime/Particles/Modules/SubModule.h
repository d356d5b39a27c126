#pragma once
// SubModule: the systems that emit particles when a particle of this system is born, collides
// or dies, with what the sub-particles take from their parent. Stored form, version 2.

#include "Runtime/Core/Containers/StlContainers.h"
#include "Runtime/Objects/PPtr.h"
#include "Runtime/Particles/Modules/ParticleSystemModule.h"
#include "Runtime/Serialize/TransferBase.h"

class ParticleSystem;
class ParticleStorage;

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

// What a birth sub-emitter's emission is handed for one parent particle: the accumulator of the
// particles due so far and the state of the random generator the spawn draws from.
struct SubEmitterEmitRecord
{
    int32_t kind;
    float accumulator;
    uint32_t random[4];
};

// A resolved birth sub-emitter of the update: its system and what it takes from its parent.
struct SubEmitterBirthTarget
{
    ParticleSystem* system;
    int32_t properties;
};

// The system's sub-particle emission (ParticleSystem::EmitSubParticles): emits in `sub` the
// particles due for one parent particle between its two ages and updates the record's
// accumulator.
typedef void (*EmitSubParticlesFunction)(void* userData, SubEmitterEmitRecord& record,
                                         const SubEmitterBirthTarget& target, ParticleStorage& parent, int32_t type,
                                         int32_t recordIndex, size_t particle, float agePrevious, float ageNow, float t,
                                         float duration);

class SubModule : public ParticleSystemModule
{
public:
    SubModule();
    void Reset();

    // The most entries resolved without heap memory.
    static constexpr size_t kStackEntries = 249;

    // Room for GetSubEmitters: the entry count, except 0 for a single entry that resolves to
    // nothing.
    int GetSubEmittersCount() const;
    // The resolved systems of the enabled module, births first, then collisions, then deaths
    // (other types count as deaths), each group by instance id; duplicates, systems whose game
    // object is inactive of itself and the owner itself (whose emission would feed back into
    // it) are dropped. properties (when given) receives each system's entry properties.
    // Resolves references, so main thread only.
    int GetSubEmitters(const ParticleSystem* owner, ParticleSystem** systems, int32_t* properties, int32_t& birthCount,
                       int32_t& collisionCount, int32_t& deathCount) const;
    bool AnyInheritsSize() const;
    // Continuous emission of the birth sub-emitters for the parent particles [first, end) that
    // are alive; the first two targets keep their accumulators in the storage, the later ones
    // take the fraction of the particle's age at their rate. seedWord is the parent's random
    // seed word added to each particle's seed.
    void UpdateBirthEmitters(const SubEmitterBirthTarget* births, int birthCount, uint32_t seedWord,
                             ParticleStorage& storage, size_t first, size_t end, const float dt[4],
                             EmitSubParticlesFunction emit, void* userData) const;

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
