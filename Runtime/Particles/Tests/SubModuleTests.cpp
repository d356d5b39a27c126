/*
 * Tests how a module's list of sub-emitter entries becomes a list of systems to run, and how
 * births are emitted from living parent particles. Resolving filters the entries, sorts them and
 * counts them by type; the callers size the output arrays from the module's own count first. Birth
 * emission goes over a range of parent particles for each target and hands every due pair to a
 * callback, which here records the call and alters the accumulator. The fixture tracks the objects
 * it makes by instance id and destroys them after each test.
 */
#include "Runtime/Particles/Modules/SubModule.h"

#include "Runtime/Objects/GameObject.h"
#include "Runtime/Particles/ParticleMainSettings.h"
#include "Runtime/Particles/ParticleModuleSet.h"
#include "Runtime/Particles/ParticleStorage.h"
#include "Runtime/Particles/ParticleSystem.h"
#include "Runtime/Player/ObjectDestruction.h"
#include "Runtime/ScriptComponents/ComponentRules.h"
#include "Runtime/Transform/Transform.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace SubModuleTests
{
class SubModuleTest : public testing::Test
{
protected:
    void TearDown() override
    {
        // Goes backwards, so children go before the parents made ahead of them. The test of i
        // comes before the decrement, which ends the unsigned loop at 0 and skips an empty list.
        // Looking up the id gives null for an object that is already gone.
        for (size_t i = m_Objects.size(); i-- > 0;)
            if (Object* object = Object::IDToPointer(m_Objects[i]))
                DestroyObjectImmediate(object);
    }
    ParticleSystem& MakeSystem(const char* name, Transform* parent = nullptr)
    {
        GameObject* go = CreateGameObject(name, {"Transform", "ParticleSystem"});
        // The id is noted before anything else is done, so the object is cleaned up even if a
        // later check in the test fails.
        m_Objects.push_back(go->GetInstanceID());
        if (parent != nullptr)
            go->QueryComponent<Transform>()->SetParent(parent, kSetParentKeepLocal);
        return *go->QueryComponent<ParticleSystem>();
    }
    static SubEmitterData Entry(const ParticleSystem* system, int32_t type, int32_t properties = 0)
    {
        SubEmitterData entry;
        entry.emitter = PPtr<ParticleSystem>(system);
        entry.type = type;
        entry.properties = properties;
        return entry;
    }

    struct Resolved
    {
        std::vector<ParticleSystem*> systems;
        std::vector<int32_t> properties;
        // Starting at -1 shows whether the call writes the counts at all, since a resolved count
        // is 0 or more.
        int32_t births = -1, collisions = -1, deaths = -1;
    };
    // Sizes both arrays to the module's count, an upper bound, and then cuts them to the number
    // returned. GetSubEmitters receives bare pointers without a length, so arrays with less room
    // could be overrun.
    static Resolved Resolve(const SubModule& module, const ParticleSystem* owner)
    {
        Resolved r;
        const int room = module.GetSubEmittersCount();
        r.systems.resize(static_cast<size_t>(room));
        r.properties.resize(static_cast<size_t>(room));
        const int n =
            module.GetSubEmitters(owner, r.systems.data(), r.properties.data(), r.births, r.collisions, r.deaths);
        r.systems.resize(static_cast<size_t>(n));
        r.properties.resize(static_cast<size_t>(n));
        return r;
    }

    std::vector<int32_t> m_Objects;
};

TEST_F(SubModuleTest, TheResolvedListIsSortedByTypeThenIdWithoutDuplicatesOrSelf)
{
    ParticleSystem& owner = MakeSystem("owner");
    ParticleSystem& first = MakeSystem("first");
    ParticleSystem& second = MakeSystem("second");
    // a has the lower instance id, whichever order the registry gives them.
    const bool firstLower = first.GetInstanceID() < second.GetInstanceID();
    ParticleSystem& a = firstLower ? first : second;
    ParticleSystem& b = firstLower ? second : first;
    struct Case
    {
        const char* name;
        std::vector<SubEmitterData> entries;
        std::vector<ParticleSystem*> systems;
        int32_t births, collisions, deaths;
    };
    // The counts refer to the resolved list, not to the entries: two equal births count once.
    // Births come first, then collisions, then deaths, so the three counts also mark where each
    // group begins. With counts 1, 2 and 0 the first system is the birth and the next two are
    // collisions.
    const Case cases[] = {
        {"a duplicate", {Entry(&a, kSubEmitterBirth, 1), Entry(&a, kSubEmitterBirth, 1)}, {&a}, 1, 0, 0},
        {"one system of two types", {Entry(&a, kSubEmitterBirth), Entry(&a, kSubEmitterDeath)}, {&a, &a}, 1, 0, 1},
        {"sorted by type",
         {Entry(&b, kSubEmitterDeath), Entry(&a, kSubEmitterBirth), Entry(&a, kSubEmitterBirth)},
         {&a, &b},
         1,
         0,
         1},
        {"sorted by id within a type",
         {Entry(&b, kSubEmitterCollision), Entry(&a, kSubEmitterCollision), Entry(&b, kSubEmitterBirth)},
         {&b, &a, &b},
         1,
         2,
         0},
        {"an unknown type counts as a death", {Entry(&a, 7), Entry(&b, kSubEmitterCollision)}, {&b, &a}, 0, 1, 1},
        {"the owner itself is dropped",
         {Entry(&owner, kSubEmitterBirth), Entry(&a, kSubEmitterDeath), Entry(&owner, kSubEmitterDeath)},
         {&a},
         0,
         0,
         1},
        {"a missing emitter is dropped",
         {Entry(nullptr, kSubEmitterBirth), Entry(&b, kSubEmitterBirth)},
         {&b},
         1,
         0,
         0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        SubModule module;
        module.enabled = true;
        module.subEmitters.assign(c.entries.begin(), c.entries.end());
        const Resolved r = Resolve(module, &owner);
        EXPECT_EQ(c.systems, r.systems);
        EXPECT_EQ(c.births, r.births);
        EXPECT_EQ(c.collisions, r.collisions);
        EXPECT_EQ(c.deaths, r.deaths);
    }
}

TEST_F(SubModuleTest, DisabledOrEmptyOrInactiveGiveNothing)
{
    ParticleSystem& a = MakeSystem("a");
    ParticleSystem& parent = MakeSystem("inactive parent");
    ParticleSystem& child = MakeSystem("child", parent.GetGameObjectPtr()->QueryComponent<Transform>());
    SubModule module;
    module.subEmitters.push_back(Entry(&a, kSubEmitterBirth, 5));
    Resolved r = Resolve(module, nullptr);
    EXPECT_TRUE(r.systems.empty()) << "disabled";
    // Even a disabled module writes its counts; left untouched they would add up to -3.
    EXPECT_EQ(0, r.births + r.collisions + r.deaths);

    module.enabled = true;
    module.subEmitters.push_back(Entry(&child, kSubEmitterDeath, 2));
    parent.GetGameObjectPtr()->Deactivate(kNormalDeactivate);
    a.GetGameObjectPtr()->Deactivate(kNormalDeactivate);
    r = Resolve(module, nullptr);
    // Active of itself under an inactive parent: kept. Inactive of itself: dropped.
    EXPECT_EQ(std::vector<ParticleSystem*>{&child}, r.systems);
    // The properties stay beside their system: after the first entry is dropped, the value at
    // index 0 is the child's 2 and not the 5 of the dropped one.
    EXPECT_EQ(std::vector<int32_t>{2}, r.properties);
    EXPECT_EQ(1, r.deaths);

    SubModule single;
    single.enabled = true;
    single.subEmitters.push_back(SubEmitterData());
    // A single entry without an emitter counts as none, but two of them count as two. The count is
    // therefore room to reserve, not the number of systems that will resolve.
    EXPECT_EQ(0, single.GetSubEmittersCount());
    single.subEmitters.push_back(SubEmitterData());
    EXPECT_EQ(2, single.GetSubEmittersCount());
}

TEST_F(SubModuleTest, MoreEntriesThanTheStackHoldsStillResolve)
{
    ParticleSystem& a = MakeSystem("a");
    ParticleSystem& b = MakeSystem("b");
    SubModule module;
    module.enabled = true;
    // System and type repeat together after 6 entries, two systems times three types, so however
    // many entries there are, 6 different ones remain. The 20 extra push the list past the fixed
    // stack room.
    for (size_t i = 0; i < SubModule::kStackEntries + 20; ++i)
        module.subEmitters.push_back(Entry(i % 2 ? &a : &b, static_cast<int32_t>(i % 3)));
    const Resolved r = Resolve(module, nullptr);
    EXPECT_EQ(6u, r.systems.size());
    EXPECT_EQ(2, r.births);
    EXPECT_EQ(2, r.collisions);
    EXPECT_EQ(2, r.deaths);
    EXPECT_FALSE(module.AnyInheritsSize());
    // The flag goes on the last entry, so the search has to look through the whole list to find
    // it.
    module.subEmitters.back().properties = kSubEmitterInheritSize;
    EXPECT_TRUE(module.AnyInheritsSize());
}

// The recording stand-in of the system's sub-particle emission: it notes each call and adds 0.25
// to the accumulator, so what is stored back shows.
struct EmitCall
{
    ParticleSystem* system;
    int32_t recordIndex;
    size_t particle;
    // The value on entry to the callback, before RecordEmit adds to it.
    float accumulator;
    float agePrevious, ageNow, t, duration;
    uint32_t random[4];
};

// The user data must be the vector of calls that the test passes in. The accumulator is copied
// into the call before it is raised, so the call shows what was handed in and the storage shows
// what was handed back.
void RecordEmit(void* userData, SubEmitterEmitRecord& record, const SubEmitterBirthTarget& target, ParticleStorage&,
                int32_t type, int32_t recordIndex, size_t particle, float agePrevious, float ageNow, float t,
                float duration)
{
    EXPECT_EQ(kSubEmitterBirth, type);
    EXPECT_EQ(0, record.kind);
    static_cast<std::vector<EmitCall>*>(userData)->push_back(
        {target.system,
         recordIndex,
         particle,
         record.accumulator,
         agePrevious,
         ageNow,
         t,
         duration,
         {record.random[0], record.random[1], record.random[2], record.random[3]}});
    record.accumulator += 0.25f;
}

TEST_F(SubModuleTest, BirthEmissionKeepsTwoAccumulatorsAndTakesTheLaterOnesByFraction)
{
    ParticleSystem& looping = MakeSystem("looping");
    ParticleSystem& once = MakeSystem("once");
    looping.GetMainSettings().looping = true;
    once.GetMainSettings().looping = false;
    once.GetMainSettings().lengthInSec = 3.0f;
    once.GetModules().emission.rateOverTime.Reset(kMinMaxCurveConstant, 3.0f);
    // Given a value besides the rate over time because the third record's starting fraction is
    // worked out from the sum of both, 3 + 0.5 = 3.5.
    once.GetModules().emission.rateOverDistance.Reset(kMinMaxCurveConstant, 0.5f);

    ParticleStorage parent;
    // Storage for two accumulators against three birth targets, so the third target has none to
    // keep.
    parent.SetEmitAccumulatorCount(2);
    parent.Resize(6);
    // Ages: alive, just born, at its end this step, dead, alive, alive; lifetimes of 2 s.
    const float ages[6] = {50.0f, 0.0f, 100.0f, 140.0f, 10.0f, 75.0f};
    for (size_t i = 0; i < 6; ++i)
    {
        parent.agePercent[i] = ages[i];
        parent.invStartLifetime[i] = 0.5f;
        parent.randomSeed[i] = 100u + static_cast<uint32_t>(i);
        parent.emitAccumulator[0][i] = 0.1f;
        parent.emitAccumulator[1][i] = 0.2f;
    }
    // Padding comes after the real values are filled in. Six particles do not fill whole groups of
    // four, and the places left over must not lead to extra calls.
    parent.PadToSimdWidth();
    const SubEmitterBirthTarget births[3] = {{&looping, 0}, {&once, 1}, {&once, 2}};
    const float dt[4] = {0.1f, 0.1f, 0.1f, 0.1f};
    SubModule module;
    std::vector<EmitCall> calls;
    // The 9 is added to each particle's own seed, so particle 4 with seed 104 starts its random
    // state at 113.
    module.UpdateBirthEmitters(births, 3, 9u, parent, 0, 6, dt, RecordEmit, &calls);

    const size_t alive[4] = {0, 1, 4, 5};
    // Stops the test here if the number is off, because the loops below index the calls directly.
    // Four living particles for each of three records make 12.
    ASSERT_EQ(12u, calls.size());
    for (int s = 0; s < 3; ++s)
        for (int k = 0; k < 4; ++k)
        {
            // Calls come record by record, with particles rising within each: record 1 and
            // particle 4, the third alive, is call 1 * 4 + 2 = 6.
            const EmitCall& call = calls[static_cast<size_t>(s * 4 + k)];
            const size_t i = alive[k];
            SCOPED_TRACE(testing::Message() << "record " << s << " particle " << i);
            EXPECT_EQ(births[s].system, call.system);
            EXPECT_EQ(s, call.recordIndex);
            EXPECT_EQ(i, call.particle);
            // Percent of a lifetime of 2 seconds, so 75 gives an age of 1.5. The particle just
            // born gets a previous age of -0.1, which is not raised to 0.
            const float ageNow = ages[i] * 0.01f * 2.0f;
            EXPECT_FLOAT_EQ(ageNow, call.ageNow);
            EXPECT_NEAR(ageNow - 0.1f, call.agePrevious, 1e-6f);
            EXPECT_FLOAT_EQ(ages[i] * 0.01f, call.t);
            // A looping system has no end and reports FLT_MAX; the other reports its length of 3
            // seconds.
            EXPECT_EQ(s == 0 ? FLT_MAX : 3.0f, call.duration);
            EXPECT_EQ(100u + i + 9u, call.random[0]);
            EXPECT_EQ(1812433253u * call.random[0] + 1u, call.random[1]);
            if (s < 2)
                EXPECT_FLOAT_EQ(s == 0 ? 0.1f : 0.2f, call.accumulator);
            else
            {
                // Without a stored accumulator the start is the fraction of what should have been
                // emitted by now: at an age of 1.5 that is 1.5 * 3.5 = 5.25, so 0.25.
                const float due = ageNow * 3.5f;
                EXPECT_FLOAT_EQ(due - std::floor(due), call.accumulator);
            }
        }
    for (size_t i : alive)
    {
        // The callback's 0.25 is written back to the parent's storage, once for each of the two
        // stored accumulators: 0.1 becomes 0.35 and 0.2 becomes 0.45.
        EXPECT_FLOAT_EQ(0.35f, parent.emitAccumulator[0][i]);
        EXPECT_FLOAT_EQ(0.45f, parent.emitAccumulator[1][i]);
    }
    // The particle at its end and the dead one emit nothing and keep their accumulators.
    EXPECT_FLOAT_EQ(0.1f, parent.emitAccumulator[0][2]);
    EXPECT_FLOAT_EQ(0.1f, parent.emitAccumulator[0][3]);
}
} // namespace SubModuleTests
