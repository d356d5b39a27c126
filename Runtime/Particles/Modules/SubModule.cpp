/*
 * Turns the stored sub-emitter entries into a compact list of live systems and drives continuous
 * emission from parent particles. GetSubEmitters filters, sorts and removes duplicates, then
 * reports how many systems fall to birth, collision and death. UpdateBirthEmitters works on
 * already resolved birth targets instead of the entries, and leaves the spawning to a callback.
 * The two share no state within the module, so the caller carries the resolved systems from one to
 * the other.
 */
#include "Runtime/Particles/Modules/SubModule.h"

#include "Runtime/Objects/GameObject.h"
#include "Runtime/Particles/ParticleMainSettings.h"
#include "Runtime/Particles/ParticleModuleSet.h"
#include "Runtime/Particles/ParticleStorage.h"
#include "Runtime/Particles/ParticleSystem.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace
{
// The entry's system when it resolves (loaded on demand) and its game object is active of itself.
ParticleSystem* ResolveActive(const SubEmitterData& entry)
{
    ParticleSystem* system = entry.emitter;
    if (system == nullptr)
        return nullptr;
    const GameObject* go = system->GetGameObjectPtr();
    return go != nullptr && go->IsActive() ? system : nullptr;
}

// Sorting by type and then instance id puts duplicates side by side, which lets GetSubEmitters
// drop them by looking only at the previous entry.
bool Before(const SubEmitterData* a, const SubEmitterData* b)
{
    if (a->type != b->type)
        return a->type < b->type;
    return a->emitter.GetInstanceID() < b->emitter.GetInstanceID();
}
} // namespace

SubModule::SubModule()
{
    Reset();
}

void SubModule::Reset()
{
    enabled = false;
    subEmitters.clear();
}

int SubModule::GetSubEmittersCount() const
{
    // Version 1 data that names no system is loaded as a single empty entry, which is counted here
    // as none.
    if (subEmitters.size() == 1 && static_cast<ParticleSystem*>(subEmitters[0].emitter) == nullptr)
        return 0;
    return static_cast<int>(subEmitters.size());
}

int SubModule::GetSubEmitters(const ParticleSystem* owner, ParticleSystem** systems, int32_t* properties,
                              int32_t& birthCount, int32_t& collisionCount, int32_t& deathCount) const
{
    birthCount = collisionCount = deathCount = 0;
    if (!enabled || subEmitters.empty())
        return 0;
    // Holds pointers into subEmitters, so the vector must not change while they are in use.
    const SubEmitterData* stackEntries[kStackEntries];
    dynamic_array<const SubEmitterData*> heapEntries(kMemTempAlloc);
    const SubEmitterData** entries = stackEntries;
    if (subEmitters.size() > kStackEntries)
    {
        if (!heapEntries.resize_uninitialized(subEmitters.size()))
            return 0;
        entries = heapEntries.data();
    }
    size_t n = 0;
    for (const SubEmitterData& entry : subEmitters)
    {
        ParticleSystem* system = ResolveActive(entry);
        if (system != nullptr && system != owner)
            entries[n++] = &entry;
    }
    std::sort(entries, entries + n, Before);

    int32_t j = 0;
    for (size_t i = 0; i < n; ++i)
    {
        const SubEmitterData& entry = *entries[i];
        if (i > 0)
        {
            const SubEmitterData& previous = *entries[i - 1];
            // A change of type closes the previous group. Births A, A, B, collision C and death D
            // give a birthCount of 2 on reaching C, a collisionCount of 3 - 2 = 1 on reaching D,
            // and a deathCount of 4 - 1 - 2 = 1 after the loop.
            if (entry.type != previous.type)
            {
                if (previous.type == kSubEmitterBirth)
                    birthCount = j;
                else if (previous.type == kSubEmitterCollision)
                    collisionCount = j - birthCount;
            }
            if (entry.type == previous.type && entry.emitter.GetInstanceID() == previous.emitter.GetInstanceID())
                continue;
        }
        if (properties != nullptr)
            properties[j] = entry.properties;
        systems[j++] = entry.emitter;
    }
    // The first sorted entry is always written, so j is 0 only when n is 0; past this point
    // entries[n - 1] exists.
    if (j == 0)
        return 0;
    // No later entry closes the last group, so it is counted here.
    const int32_t lastType = entries[n - 1]->type;
    if (lastType == kSubEmitterBirth)
        birthCount = j;
    else if (lastType == kSubEmitterCollision)
        collisionCount = j - birthCount;
    else
        deathCount = j - collisionCount - birthCount;
    return j;
}

// Looks at the stored entries alone, whether or not the module is enabled or their systems
// resolve.
bool SubModule::AnyInheritsSize() const
{
    for (const SubEmitterData& entry : subEmitters)
        if ((entry.properties & kSubEmitterInheritSize) != 0)
            return true;
    return false;
}

void SubModule::UpdateBirthEmitters(const SubEmitterBirthTarget* births, int birthCount, uint32_t seedWord,
                                    ParticleStorage& storage, size_t first, size_t end, const float dt[4],
                                    EmitSubParticlesFunction emit, void* userData) const
{
    for (int s = 0; s < birthCount; ++s)
    {
        const SubEmitterBirthTarget& target = births[s];
        if (target.system == nullptr)
            continue;
        const ParticleMainSettings& settings = target.system->GetMainSettings();
        // A looping system gets a duration that no particle age reaches.
        const float duration = settings.looping ? FLT_MAX : settings.lengthInSec;
        const EmissionModule& emission = target.system->GetModules().emission;
        const float rate = emission.rateOverTime.scalar + emission.rateOverDistance.scalar;
        const bool persistent = s < 2 && s < storage.emitAccumulatorCount;
        // Particles go in groups of four because dt holds one time step per lane. For particles 0
        // to 6 (end excluded), the second group stops after two lanes.
        for (size_t group = first; group < end; group += 4)
        {
            for (size_t lane = 0; lane < 4; ++lane)
            {
                const size_t i = group + lane;
                if (i >= end)
                    break;
                const float t = storage.agePercent[i] * 0.01f;
                // Written as a negated range test so that a NaN age is skipped too.
                if (!(t >= 0.0f && t < 1.0f))
                    continue;
                const float inverse = storage.invStartLifetime[i];
                const float ageNow = t / inverse;
                // Steps the age back by this lane's dt. At 25 percent with an inverse lifetime of
                // 0.5 and a dt of 0.1, ageNow is 0.5 and agePrevious is (25 - 5) * 0.01 / 0.5 =
                // 0.4.
                const float agePrevious = (storage.agePercent[i] - inverse * dt[lane] * 100.0f) * 0.01f / inverse;
                SubEmitterEmitRecord record;
                record.kind = 0;
                // The four words follow from the particle's seed and seedWord alone, each from the
                // one before with unsigned wrap-around, so equal inputs give equal generator
                // states.
                record.random[0] = storage.randomSeed[i] + seedWord;
                record.random[1] = 1812433253u * record.random[0] + 1u;
                record.random[2] = 1812433253u * record.random[1] + 1u;
                record.random[3] = 1812433253u * record.random[2] + 1u;
                if (persistent)
                    record.accumulator = storage.emitAccumulator[s][i];
                else
                {
                    // At a rate of 10 and an age of 0.37, 3.7 particles are due and the
                    // accumulator starts at 0.7.
                    const float due = ageNow * rate;
                    record.accumulator = due - std::floor(due);
                }
                emit(userData, record, target, storage, kSubEmitterBirth, s, i, agePrevious, ageNow, t, duration);
                if (persistent)
                    storage.emitAccumulator[s][i] = record.accumulator;
            }
        }
    }
}
