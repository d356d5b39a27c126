/*
 * Checks the particle system component by driving it through calls such as Play, Stop, Cull and
 * AwakeFromLoad, then reading the playback state, settings and storage those calls leave behind.
 * The tests share global state: the manager's active list and random generator, the play mode flag
 * and the transform change dispatchers. The fixture records the objects made through Make and
 * destroys them after each test, so nothing should stay listed for the next one. Tests that need
 * physics use a derived fixture, which installs a physics manager before the test and removes it
 * after the objects are gone.
 */
#include "Runtime/Core/Jobs/JobSystem.h"
#include "Runtime/Core/Math/Random.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Objects/ManagerContext.h"
#include "Runtime/Objects/TypeRegistry.h"
#include "Runtime/Particles/ParticleMainSettings.h"
#include "Runtime/Particles/ParticleModuleSet.h"
#include "Runtime/Particles/ParticlePlaybackState.h"
#include "Runtime/Particles/ParticleRandom.h"
#include "Runtime/Particles/ParticleStorage.h"
#include "Runtime/Particles/ParticleSystem.h"
#include "Runtime/Particles/ParticleSystemManager.h"
#include "Runtime/Physics/PhysicsManager.h"
#include "Runtime/Physics/Rigidbody.h"
#include "Runtime/Renderers/MeshRenderer.h"
#include "Runtime/Player/BatchDelete.h"
#include "Runtime/Player/ObjectDestruction.h"
#include "Runtime/ScriptComponents/ComponentRules.h"
#include "Runtime/ScriptComponents/ScriptManager.h"
#include "Runtime/Serialize/FieldRenameRegistry.h"
#include "Runtime/Transform/Transform.h"
#include "Runtime/Transform/TransformChangeDispatch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
// Sine and cosine of 45 degrees. A quaternion holds half the angle, so (0, kHalfSqrt2, 0,
// kHalfSqrt2) is a turn of 90 degrees about y.
constexpr float kHalfSqrt2 = 0.70710678f;

// Objects are remembered by instance id rather than by pointer, so a test may destroy one itself:
// the lookup in TearDown then gives null and the object is skipped.
class ParticleSystemTest : public testing::Test
{
protected:
    void TearDown() override
    {
        // Runs backwards because a parent passed to Make exists before its child, so children are
        // destroyed before the parents they were made under. The index is unsigned, hence the
        // decrement inside the condition, which also ends the loop at once for an empty list.
        for (size_t i = m_Objects.size(); i-- > 0;)
            if (Object* object = Object::IDToPointer(m_Objects[i]))
                DestroyObjectImmediate(object);
        m_Objects.clear();
        // Play mode is global, so a test that switches it on relies on this line to keep it from
        // leaking into the next test.
        SetPlayModeActive(false);
    }

    // Creates an object that the fixture destroys; the caller gets a reference and must not delete
    // it through Object::Delete. With withSystem false the object has a transform only, which
    // suits parents, custom spaces and rigidbodies.
    GameObject& Make(const char* name, bool withSystem = true, Transform* parent = nullptr)
    {
        GameObject* go = withSystem ? CreateGameObject(name, {"Transform", "ParticleSystem"})
                                    : CreateGameObject(name, {"Transform"});
        // Recorded before any further work on the object, so it is cleaned up whatever the test
        // does next.
        m_Objects.push_back(go->GetInstanceID());
        if (parent != nullptr)
            TransformOf(*go).SetParent(parent, kSetParentKeepLocal);
        return *go;
    }
    static ParticleSystem& SystemOf(GameObject& go) { return *go.QueryComponent<ParticleSystem>(); }
    static Transform& TransformOf(GameObject& go) { return *go.QueryComponent<Transform>(); }
    // Returns a copy of the manager's list, so a caller can index or walk it without being
    // disturbed by later additions and removals. The pointers are not owned.
    static std::vector<ParticleSystem*> ActiveSystems()
    {
        const dynamic_array<ParticleSystem*>& list = GetParticleSystemManager()->activeSystems;
        return std::vector<ParticleSystem*>(list.begin(), list.end());
    }
    // Grows the storage directly, without playing or emitting. The tests that use it depend on the
    // particle count, not on what the new particles contain.
    static void AddParticles(ParticleSystem& system, size_t n)
    {
        ParticleStorage& storage = system.GetStorage();
        storage.Resize(storage.GetParticleCount() + n);
    }

    std::vector<int32_t> m_Objects;
};

TEST_F(ParticleSystemTest, TheClassIsRegisteredAndInitialisedByTheEngine)
{
    TypeRegistry* registry = GetTypeRegistry();
    ASSERT_NE(nullptr, registry);
    // Looking the type up by its persistent id must give the very record that GetTypeStatic
    // returns, so the pointers are compared below and not just the names.
    const TypeRecord* type = registry->FindByPersistentId(198);
    ASSERT_NE(nullptr, type);
    EXPECT_STREQ("ParticleSystem", type->className);
    EXPECT_STREQ("", type->classNamespace);
    EXPECT_EQ(ParticleSystem::GetTypeStatic(), type);
    EXPECT_TRUE(type->IsDerivedFrom(Virel::Component::GetTypeStatic()));

    ASSERT_NE(nullptr, GetParticleSystemManager());
    // Checks reserved capacity, not the number of systems listed, which depends on what is
    // playing.
    EXPECT_GE(GetParticleSystemManager()->activeSystems.capacity(), 32u);
    EXPECT_TRUE(GetFieldRenameRegistry().IsFormerName("ParticleSystem", "simulationSpeed", "speed"));
    EXPECT_GE(ParticleSystem::GetTransformChangeSystem(), 0);
    EXPECT_GE(ParticleSystem::GetHierarchyChangeSystem(), 0);
}

TEST_F(ParticleSystemTest, PlayStartsOnlyOnAnActiveGameObjectAndJoinsTheActiveList)
{
    GameObject& go = Make("emitter");
    ParticleSystem& system = SystemOf(go);
    // Sets a known starting point: stopped and, as the next line confirms, out of the active list,
    // whose index is -1 for a system that is not in it.
    system.Stop(false);
    EXPECT_EQ(-1, system.GetActiveIndex());

    // Play on an inactive object has to be a complete no-op: the system neither starts nor joins
    // the list. Activating the object and playing again must then work normally.
    go.SetActive(false);
    system.Play();
    EXPECT_FALSE(system.IsPlaying());
    EXPECT_EQ(-1, system.GetActiveIndex());

    go.SetActive(true);
    system.Play();
    EXPECT_TRUE(system.IsPlaying());
    ASSERT_GE(system.GetActiveIndex(), 0);
    // The index stored in the system and its place in the manager's list must agree, since removal
    // from the list depends on that index.
    EXPECT_EQ(&system, ActiveSystems()[static_cast<size_t>(system.GetActiveIndex())]);
    const ParticlePlaybackState& state = system.GetPlaybackState();
    EXPECT_FALSE(state.stopEmitting);
    EXPECT_TRUE(state.firstUpdate);
    EXPECT_FALSE(state.restartOnPlay);
}

TEST_F(ParticleSystemTest, RestartsTakeSeedsFromTheManagerOnlyWithAutoRandomSeed)
{
    GameObject& go = Make("emitter");
    ParticleSystem& system = SystemOf(go);
    ParticleMainSettings& settings = system.GetMainSettings();
    // Mode 3 picks between two constants. With the upper end at 4 and the lower end set to 2 on
    // the next line, a draw of 0.25 gives a delay of 2 + 2 * 0.25 = 2.5 seconds.
    settings.startDelay.Reset(3, 4.0f);
    settings.startDelay.minScalar = 2.0f;

    // With the manager's generator in a known state, each restart takes its next output.
    RandomState& generator = GetParticleSystemManager()->random;
    SeedRandom(generator, 99u);
    // A twin generator with the same seed predicts what the manager hands out. It stays in step
    // only if a restart takes exactly one output, so an additional draw anywhere in Play would
    // fail the second round.
    RandomState expected;
    SeedRandom(expected, 99u);
    settings.autoRandomSeed = true;
    std::vector<uint32_t> seeds;
    for (int i = 0; i < 3; ++i)
    {
        // The stop is needed for the next Play to count as a restart; without it the seed would
        // stay as it was.
        system.Stop(false);
        system.Play();
        seeds.push_back(settings.randomSeed);
        EXPECT_EQ(RandomNext(expected), settings.randomSeed);
        // The start delay is drawn with the first output of a generator seeded with the seed.
        EXPECT_FLOAT_EQ(2.0f + 2.0f * ParticleRandom01(settings.randomSeed),
                        system.GetPlaybackState().startDelayRemaining);
    }
    EXPECT_NE(seeds[0], seeds[1]);

    // With automatic seeding off, the seed set by hand must survive both restarts and give the
    // same start delay each time. The delays are compared exactly because the same seed goes
    // through the same arithmetic.
    settings.autoRandomSeed = false;
    settings.randomSeed = 1234u;
    system.Stop(false);
    system.Play();
    const float delay = system.GetPlaybackState().startDelayRemaining;
    system.Stop(false);
    system.Play();
    EXPECT_EQ(1234u, settings.randomSeed);
    EXPECT_EQ(delay, system.GetPlaybackState().startDelayRemaining);

    // Playing again without a stop restarts nothing.
    settings.autoRandomSeed = true;
    // Automatic seeding is on again here, so a restart would have replaced 1234 with a new seed.
    // The unchanged value shows that no restart took place.
    system.Play();
    EXPECT_EQ(1234u, settings.randomSeed);
}

// Compares a four-lane generator with one freshly seeded from the given seed, looking at the x and
// w words of each lane. It expects a generator that has not been drawn from since seeding; what
// names the generator in the failure message.
void ExpectSeeded(const RandomState4& generator, uint32_t seed, const char* what)
{
    RandomState4 expected;
    SeedRandom4(expected, seed);
    for (int lane = 0; lane < 4; ++lane)
    {
        EXPECT_EQ(expected.x[lane], generator.x[lane]) << what;
        EXPECT_EQ(expected.w[lane], generator.w[lane]) << what;
    }
}

TEST_F(ParticleSystemTest, ARestartSeedsTheModulesAndTheEmissionFromTheRandomSeed)
{
    GameObject& go = Make("emitter");
    GameObject& subGo = Make("sub emitter", true, &TransformOf(go));
    ParticleSystem& system = SystemOf(go);
    ParticleSystem& sub = SystemOf(subGo);
    // The two systems get different seeds, 77 and 5, so the checks can tell a sub-emitter seeded
    // from its own settings from one that took its parent's seed.
    system.GetMainSettings().autoRandomSeed = false;
    system.GetMainSettings().randomSeed = 77u;
    sub.GetMainSettings().randomSeed = 5u;
    // The restart reaches the sub-emitter through this module, so the module must be enabled and
    // hold an entry that refers to the child system; being a child transform is not what the test
    // relies on.
    system.GetModules().sub.enabled = true;
    system.GetModules().sub.subEmitters.push_back(SubEmitterData());
    system.GetModules().sub.subEmitters.back().emitter = PPtr<ParticleSystem>(&sub);
    system.Stop(false);
    system.Play();

    ParticleModuleSet& modules = system.GetModules();
    ExpectSeeded(modules.initial.random, 77u, "initial");
    ExpectSeeded(modules.force.random, 77u, "force");
    ExpectSeeded(modules.collision.random, 77u, "collision");
    // The lights module and the emission state use a single-lane generator, so they are compared
    // with SeedRandom rather than with the four-lane helper.
    RandomState single;
    SeedRandom(single, 77u);
    EXPECT_EQ(single.w, modules.lights.random.w);
    EXPECT_EQ(single.x, system.GetPlaybackState().emissionState.random.x);
    EXPECT_EQ(single.w, system.GetPlaybackState().emissionState.random.w);
    EXPECT_EQ(0.0f, system.GetPlaybackState().emissionState.carry);
    ExpectSeeded(sub.GetModules().initial.random, 5u, "the sub-emitter's own seed");
}

TEST_F(ParticleSystemTest, StopKeepsOrClearsParticles)
{
    GameObject& go = Make("emitter");
    ParticleSystem& system = SystemOf(go);
    system.Play();
    AddParticles(system, 5);

    system.Stop(true);
    EXPECT_EQ(5u, system.GetStorage().GetParticleCount());
    EXPECT_TRUE(system.GetPlaybackState().stopEmitting);
    EXPECT_GE(system.GetActiveIndex(), 0) << "it stays until its particles have died";
    // Stopping while keeping particles leaves the play state at playing. Whether the system still
    // emits is told by stopEmitting, not by playState.
    EXPECT_EQ(kParticleStatePlaying, system.GetPlaybackState().playState);

    // Stopping without keeping particles also works on a system that has already stopped emitting,
    // and finishes the stop at once.
    system.Stop(false);
    EXPECT_EQ(0u, system.GetStorage().GetParticleCount());
    EXPECT_EQ(kParticleStateStopped, system.GetPlaybackState().playState);

    // Stopping with nothing to show clears even when asked to keep the particles.
    system.Play();
    system.Stop(true);
    EXPECT_EQ(kParticleStateStopped, system.GetPlaybackState().playState);
}

TEST_F(ParticleSystemTest, ClearEmptiesParticlesTriggersAndTimes)
{
    GameObject& go = Make("emitter");
    ParticleSystem& system = SystemOf(go);
    system.Play();
    AddParticles(system, 3);
    ParticleStorage& storage = system.GetStorage();
    // The trigger bits are switched on before one is set. Index 1 is valid because three particles
    // were added above.
    storage.SetTriggerBitsEnabled(true);
    storage.triggerBits.set(1, true);
    storage.triggerExit.push_back(1);
    // A reference to the live state, so the checks below see what Clear changes without fetching
    // it again.
    ParticlePlaybackState& state = system.GetPlaybackState();
    state.emissionBatches.push_back(ParticleEmissionBatch{0, 0, 0, 0, 2, 2});
    // Both times are given non-zero values so that their return to zero can be seen.
    state.cullTime = 3.0;
    state.stopTime = 4.0;

    system.Clear();
    EXPECT_EQ(0u, storage.GetParticleCount());
    EXPECT_TRUE(storage.triggerExit.empty());
    EXPECT_FALSE(storage.triggerBits.test(1));
    EXPECT_TRUE(state.emissionBatches.empty());
    EXPECT_EQ(0.0, state.cullTime);
    EXPECT_EQ(0.0, state.stopTime);
    EXPECT_EQ(kParticleStatePlaying, state.playState) << "Clear alone does not stop";

    // ClearAndReset stops only a system that restarts on its next play.
    system.ClearAndReset();
    EXPECT_EQ(kParticleStatePlaying, state.playState);
    // The earlier Play left this flag false, which is why the first ClearAndReset kept the system
    // playing. Setting it by hand isolates the flag as the one thing that changes the result.
    state.restartOnPlay = true;
    system.ClearAndReset();
    EXPECT_EQ(kParticleStateStopped, state.playState);
}

// Data for the job below. It lives on the test's stack and points at storage owned by the system,
// so the job must have finished before either goes away.
struct SlowUpdate
{
    ParticleStorage* storage;
};

// Stands in for a particle update by adding four particles from a job. If deactivation cleared the
// storage before this ran, the count would end at 0 + 4 = 4 rather than 0, so the final count
// reveals the order.
void WriteParticlesJob(void* userData)
{
    SlowUpdate& update = *static_cast<SlowUpdate*>(userData);
    update.storage->Resize(update.storage->GetParticleCount() + 4);
}

TEST_F(ParticleSystemTest, DeactivationCompletesTheUpdateFirstThenClearsAndLeavesTheList)
{
    GameObject& go = Make("emitter");
    ParticleSystem& system = SystemOf(go);
    system.Play();
    AddParticles(system, 2);
    ASSERT_GE(system.GetActiveIndex(), 0);

    // An update job still writing the storage when the game object goes inactive.
    SlowUpdate update = {&system.GetStorage()};
    JobTicket ticket;
    SubmitJob(ticket, &WriteParticlesJob, &update);
    // Handing the ticket to the system is what lets it wait for the job. Without this it would not
    // know that its storage is still being written.
    system.SetUpdatePending(ticket);

    go.SetActive(false);
    EXPECT_FALSE(system.IsUpdatePending());
    EXPECT_EQ(0u, system.GetStorage().GetParticleCount()) << "the job's particles were cleared after it finished";
    EXPECT_EQ(-1, system.GetActiveIndex());
    const ParticlePlaybackState& state = system.GetPlaybackState();
    // Deactivation marks the system to restart on its next play, in addition to stopping it and
    // emptying it.
    EXPECT_TRUE(state.restartOnPlay);
    EXPECT_TRUE(state.stopEmitting);
    EXPECT_EQ(kParticleStateStopped, state.playState);
    const Transform& transform = TransformOf(go);
    EXPECT_FALSE(GetTransformHierarchyChangeDispatch()->IsSlotInterested(transform.GetHierarchy(), transform.GetSlot(),
                                                                         ParticleSystem::GetHierarchyChangeSystem()));
}

TEST_F(ParticleSystemTest, IsAliveAtUsesTheUpperEndOfTheLifetimeRange)
{
    // For a non-looping system, the time since culling plus the cycle time is set against length
    // plus lifetime: with 5 + 3 = 8, a culling at 10 is alive at 17.5 (7.5) and dead at 18.5
    // (8.5), while 16.0 with 2.5 already played also gives 8.5. Once emission has stopped, the
    // time since stopTime is set against the lifetime alone. With constants 2 and 8 the larger
    // counts, so 5 seconds after the stop is still alive.
    const struct
    {
        const char* name;
        bool looping;
        bool stopEmitting;
        int lifetimeMode;
        float lifetimeScalar, lifetimeMinScalar;
        double cullTime, stopTime, now;
        float cycleTime;
        bool alive;
    } cases[] = {
        {"looping and emitting", true, false, 0, 5.0f, 0.0f, 0.0, 0.0, 1000.0, 0.0f, true},
        {"non-looping within cycle and lifetime", false, false, 0, 3.0f, 0.0f, 10.0, 0.0, 17.5, 0.0f, true},
        {"non-looping past cycle and lifetime", false, false, 0, 3.0f, 0.0f, 10.0, 0.0, 18.5, 0.0f, false},
        {"non-looping counts the cycle time", false, false, 0, 3.0f, 0.0f, 10.0, 0.0, 16.0, 2.5f, false},
        {"stopped within the lifetime", true, true, 0, 3.0f, 0.0f, 0.0, 20.0, 22.5, 0.0f, true},
        {"stopped past the lifetime", true, true, 0, 3.0f, 0.0f, 0.0, 20.0, 23.5, 0.0f, false},
        // Two constants whose lower end is the larger: the 8 s particles still live.
        {"two constants, stopped", true, true, 3, 2.0f, 8.0f, 0.0, 20.0, 25.0, 0.0f, true},
        {"two constants, stopped past both", true, true, 3, 2.0f, 8.0f, 0.0, 20.0, 28.5, 0.0f, false},
        {"two constants, non-looping", false, false, 3, 2.0f, 8.0f, 10.0, 0.0, 22.0, 0.0f, true},
    };
    GameObject& go = Make("emitter");
    ParticleSystem& system = SystemOf(go);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        ParticleMainSettings& settings = system.GetMainSettings();
        settings.looping = c.looping;
        // The cycle length shared by the cases; the expected results of the non-looping rows
        // depend on it.
        settings.lengthInSec = 5.0f;
        MinMaxCurve& lifetime = system.GetModules().initial.startLifetime;
        // The lower end is assigned after Reset so that the row's own value is the one in place
        // when the lifetime is read.
        lifetime.Reset(c.lifetimeMode, c.lifetimeScalar);
        lifetime.minScalar = c.lifetimeMinScalar;
        ParticlePlaybackState& state = system.GetPlaybackState();
        state.stopEmitting = c.stopEmitting;
        state.cullTime = c.cullTime;
        state.stopTime = c.stopTime;
        state.cycleTime = c.cycleTime;
        // The time is passed in, so no clock has to advance and each row can place now freely
        // around its limit.
        EXPECT_EQ(c.alive, system.IsAliveAt(c.now));
    }
}

TEST_F(ParticleSystemTest, ACulledSystemPlaysOnlyWhileAlive)
{
    // Culling takes effect only in play mode, as the second half of the test shows.
    SetPlayModeActive(true);
    GameObject& go = Make("emitter");
    ParticleSystem& system = SystemOf(go);
    // A looping system that still emits never runs out, so the system must be non-looping for its
    // playing state to end while culled.
    system.GetMainSettings().looping = false;
    system.Play();
    system.Cull();
    EXPECT_TRUE(system.GetPlaybackState().culled);
    EXPECT_EQ(-1, system.GetActiveIndex());
    // Culling removes the system from the active list but not from the playing state: IsPlaying
    // goes on reporting true as long as the particles could still be alive.
    EXPECT_TRUE(system.IsPlaying());
    // Moves the culling far into the past instead of waiting, so that the cycle length and
    // lifetime have long passed.
    system.GetPlaybackState().cullTime = -1000.0;
    EXPECT_FALSE(system.IsPlaying());

    // Outside play mode nothing is culled.
    SetPlayModeActive(false);
    // A fresh object is used because the first system is already culled and could not show that
    // Cull was ignored.
    GameObject& other = Make("other");
    SystemOf(other).Play();
    SystemOf(other).Cull();
    EXPECT_FALSE(SystemOf(other).GetPlaybackState().culled);
    EXPECT_GE(SystemOf(other).GetActiveIndex(), 0);
}

TEST_F(ParticleSystemTest, LeavingTheActiveListMovesTheLastSystemIntoTheGap)
{
    ParticleSystem* systems[3];
    for (ParticleSystem*& system : systems)
    {
        system = &SystemOf(Make("emitter"));
        system->Play();
    }
    // Read before the removal, which resets the index to -1. If the three systems sit at 0, 1 and
    // 2, removing the one at 1 moves the last one from 2 to 1, and its stored index must be
    // updated with it.
    const int32_t middle = systems[1]->GetActiveIndex();
    systems[1]->RemoveFromActiveList();
    EXPECT_EQ(-1, systems[1]->GetActiveIndex());
    EXPECT_EQ(middle, systems[2]->GetActiveIndex());
    EXPECT_EQ(systems[2], ActiveSystems()[static_cast<size_t>(middle)]);
    systems[1]->RemoveFromActiveList(); // a second removal does nothing
    systems[0]->AddToActiveList();      // nor does a second addition
    // Counts occurrences rather than testing for presence, because a double addition would show up
    // as 2.
    size_t held = 0;
    for (ParticleSystem* listed : ActiveSystems())
        held += listed == systems[0] ? 1 : 0;
    EXPECT_EQ(1u, held);
}

// Compares each axis within 1e-5, which leaves room for the rounding in the quaternion constants
// and the matrix products.
void ExpectPoint(const Vector3f& expected, const Vector3f& actual, const char* what)
{
    EXPECT_NEAR(expected.x, actual.x, 1e-5f) << what;
    EXPECT_NEAR(expected.y, actual.y, 1e-5f) << what;
    EXPECT_NEAR(expected.z, actual.z, 1e-5f) << what;
}

TEST_F(ParticleSystemTest, TransformStateFollowsTheScalingModeAndSimulationSpace)
{
    // A parent at (1, 2, 3) scaled by 2; the emitter at local (0, 1, 0), turned 90 degrees about y,
    // scaled (1, 3, 1): its world position is (1, 4, 3).
    GameObject& parent = Make("parent", false);
    // The parent's offset and scale explain the world position: (1, 2, 3) + 2 * (0, 1, 0) = (1, 4,
    // 3).
    TransformOf(parent).SetLocalPosition(Vector3f(1, 2, 3));
    TransformOf(parent).SetLocalScale(Vector3f(2, 2, 2));
    GameObject& go = Make("emitter", true, &TransformOf(parent));
    Transform& emitter = TransformOf(go);
    emitter.SetLocalPosition(Vector3f(0, 1, 0));
    emitter.SetLocalRotation(Quaternionf(0, kHalfSqrt2, 0, kHalfSqrt2));
    emitter.SetLocalScale(Vector3f(1, 3, 1));
    GameObject& space = Make("space", false);
    TransformOf(space).SetLocalPosition(Vector3f(10, 0, 0));

    // The turn sends x to -z, so with scale s the x axis ends at (1, 4, 3 - s.x) and the y axis at
    // (1, 4 + s.y, 3). Hierarchy scaling multiplies parent and local scale to (2, 6, 2), giving z
    // = 1 and y = 10; local scaling uses (1, 3, 1), giving z = 2 and y = 7. Shape scaling leaves
    // the emitter unscaled and moves (2, 6, 2) into the shape scale. The custom space at (10, 0,
    // 0) shifts x from 1 to -9.
    const struct
    {
        const char* name;
        int32_t scalingMode;
        int32_t simulationSpace;
        bool customResolves;
        Vector3f xAxisEnd, yAxisEnd; // the emitter's (1, 0, 0) and (0, 1, 0) in the simulation space
        Vector3f emitterScale, shapeScale;
        Vector3f origin; // the simulation space's origin in the world
    } cases[] = {
        {"hierarchy", kScalingHierarchy, kSpaceWorld, false, Vector3f(1, 4, 1), Vector3f(1, 10, 3), Vector3f(2, 6, 2),
         Vector3f(1, 1, 1), Vector3f(1, 4, 3)},
        {"local", kScalingLocal, kSpaceWorld, false, Vector3f(1, 4, 2), Vector3f(1, 7, 3), Vector3f(1, 3, 1),
         Vector3f(1, 1, 1), Vector3f(1, 4, 3)},
        {"shape", kScalingShapeOnly, kSpaceLocal, false, Vector3f(1, 4, 2), Vector3f(1, 5, 3), Vector3f(1, 1, 1),
         Vector3f(2, 6, 2), Vector3f(1, 4, 3)},
        {"custom space", kScalingLocal, kSpaceCustom, true, Vector3f(-9, 4, 2), Vector3f(-9, 7, 3), Vector3f(1, 3, 1),
         Vector3f(1, 1, 1), Vector3f(10, 0, 0)},
        {"unresolved custom space is the identity", kScalingLocal, kSpaceCustom, false, Vector3f(1, 4, 2),
         Vector3f(1, 7, 3), Vector3f(1, 3, 1), Vector3f(1, 1, 1), Vector3f(0, 0, 0)},
    };
    ParticleSystem& system = SystemOf(go);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        ParticleMainSettings& settings = system.GetMainSettings();
        settings.scalingMode = c.scalingMode;
        // Despite its name, this setting takes one of the simulation space values, not a yes or
        // no.
        settings.moveWithTransform = c.simulationSpace;
        // Assigned for each row, so a reference left by an earlier row cannot carry over into the
        // next.
        settings.moveWithCustomTransform = PPtr<Transform>(c.customResolves ? &TransformOf(space) : nullptr);
        // An id that finds no object is a different case from a null reference: the setting looks
        // filled in but does not resolve, and the simulation space must then fall back to the
        // identity.
        if (!c.customResolves && c.simulationSpace == kSpaceCustom)
            settings.moveWithCustomTransform.SetInstanceID(123456789); // names nothing
        // Recomputes the matrices and scales from the current settings. It has to be called after
        // the settings change, since the checks read the stored results.
        system.UpdateTransformState(emitter);

        const ParticlePlaybackState& state = system.GetPlaybackState();
        ExpectPoint(c.xAxisEnd, state.emitterToSimulation.MultiplyPoint3(Vector3f(1, 0, 0)), "x axis");
        ExpectPoint(c.yAxisEnd, state.emitterToSimulation.MultiplyPoint3(Vector3f(0, 1, 0)), "y axis");
        ExpectPoint(c.emitterScale, state.emitterScale, "emitter scale");
        ExpectPoint(c.shapeScale, state.shapeScale, "shape scale");
        ExpectPoint(c.origin, state.GetEmitterPosition(), "simulation origin");
        // worldToLocal undoes localToWorld.
        ExpectPoint(Vector3f(0.5f, -2, 7),
                    state.worldToLocal.MultiplyPoint3(state.localToWorld.MultiplyPoint3(Vector3f(0.5f, -2, 7))),
                    "inverse");
        // The emitter's own local rotation: x goes to -z.
        EXPECT_NEAR(-1.0f, state.emitterLocalRotation.m_Data[2], 1e-5f);
    }
}

TEST_F(ParticleSystemTest, AMeshRendererShapeMovesWithTheRenderersTransform)
{
    GameObject& rendererGo = Make("renderer", false);
    AddComponentsByName(rendererGo, {"MeshFilter", "MeshRenderer"});
    // The renderer is moved along x and the emitter along z, so the resulting position shows at
    // once which transform was used.
    TransformOf(rendererGo).SetLocalPosition(Vector3f(5, 0, 0));
    GameObject& go = Make("emitter");
    TransformOf(go).SetLocalPosition(Vector3f(0, 0, 2));
    ParticleSystem& system = SystemOf(go);
    ShapeModule& shape = system.GetModules().shape;
    shape.m_MeshRenderer = PPtr<MeshRenderer>(rendererGo.QueryComponent<MeshRenderer>());
    // If this reference did not resolve, the rows that expect the emitter's own position would
    // pass for the wrong reason.
    ASSERT_NE(nullptr, shape.m_MeshRenderer.Get());

    // The renderer's transform replaces the emitter's only when the shape module is enabled and
    // its type is the mesh renderer. The skinned type does not borrow m_MeshRenderer, and with no
    // renderer of its own it keeps the emitter's position.
    const struct
    {
        const char* name;
        bool enabled;
        int32_t type;
        Vector3f position;
    } cases[] = {
        {"mesh renderer shape", true, kShapeMeshRenderer, Vector3f(5, 0, 0)},
        {"disabled shape", false, kShapeMeshRenderer, Vector3f(0, 0, 2)},
        {"another shape", true, kShapeCone, Vector3f(0, 0, 2)},
        {"skinned shape without its renderer", true, kShapeSkinnedMeshRenderer, Vector3f(0, 0, 2)},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        shape.enabled = c.enabled;
        shape.type = c.type;
        system.UpdateTransformState(TransformOf(go));
        ExpectPoint(c.position, system.GetPlaybackState().GetEmitterPosition(), "emitter position");
    }
}

// Adds a physics manager and play mode to the base fixture, both of which the rigidbody sampling
// test depends on.
class ParticleRigidbodyTest : public ParticleSystemTest
{
protected:
    void SetUp() override
    {
        m_Manager = Object::Produce<PhysicsManager>();
        m_Manager->Reset();
        // The manager goes into the global table before it is awakened, and before a test adds a
        // Rigidbody.
        SetManagerInTable(ManagerContext::kPhysicsManager, m_Manager);
        m_Manager->AwakeFromLoad(kDefaultAwakeFromLoad);
        SetPlayModeActive(true);
    }
    void TearDown() override
    {
        // Destroys the objects first, while the physics manager is still installed, because
        // rigidbodies may need it when they go. The table entry is then cleared before the manager
        // is deleted, so the table never holds a dangling pointer.
        ParticleSystemTest::TearDown();
        SetManagerInTable(ManagerContext::kPhysicsManager, nullptr);
        Object::Delete(m_Manager);
    }
    PhysicsManager* m_Manager = nullptr;
};

TEST_F(ParticleRigidbodyTest, TheEmitterVelocityComesFromABulletRigidbodyOnItOrAbove)
{
    GameObject& body = Make("body", false);
    AddComponentsByName(body, {"Rigidbody"});
    Rigidbody& rigidbody = *body.QueryComponent<Rigidbody>();
    // Keeps gravity from altering the velocity that the test sets and expects back.
    rigidbody.SetUseGravity(false);
    TransformOf(body).SetPosition(Vector3f(0, 5, 0));
    rigidbody.SetVelocity(Vector3f(3, 0, -1));
    // The emitter has no rigidbody of its own, so the sample must come from a search up through
    // its parents.
    GameObject& go = Make("emitter", true, &TransformOf(body));
    ParticleSystem& system = SystemOf(go);
    const ParticlePlaybackState& state = system.GetPlaybackState();

    system.SampleRigidbodyVelocity();
    ASSERT_TRUE(state.hasRigidbodySample);
    ExpectPoint(Vector3f(3, 0, -1), state.rigidbodyVelocity, "velocity from the parent's body");
    ExpectPoint(Vector3f(0, 5, 0), state.rigidbodyPosition, "position");
    ExpectPoint(Vector3f(0, 5, 0), state.rigidbodyPreviousPosition, "a first sample has no history");

    // After the first update the previous sample is kept as the previous position.
    system.GetPlaybackState().firstUpdate = false;
    TransformOf(body).SetPosition(Vector3f(0, 6, 0));
    system.SampleRigidbodyVelocity();
    ExpectPoint(Vector3f(0, 5, 0), state.rigidbodyPreviousPosition, "previous");
    ExpectPoint(Vector3f(0, 6, 0), state.rigidbodyPosition, "current");

    // Each row breaks one of the three conditions for sampling: a body that is not kinematic, the
    // setting that allows its use, and play mode.
    const struct
    {
        const char* name;
        bool kinematic, useRigidbody, playMode;
    } unsampled[] = {
        {"kinematic body", true, true, true},
        {"rigidbody use off", false, false, true},
        {"outside play mode", false, true, false},
    };
    for (const auto& c : unsampled)
    {
        SCOPED_TRACE(c.name);
        rigidbody.SetIsKinematic(c.kinematic);
        system.GetMainSettings().useRigidbodyForVelocity = c.useRigidbody;
        SetPlayModeActive(c.playMode);
        system.SampleRigidbodyVelocity();
        EXPECT_FALSE(state.hasRigidbodySample);
        // Puts the conditions back, so the next row differs from the working setup in one respect
        // only.
        rigidbody.SetIsKinematic(false);
        system.GetMainSettings().useRigidbodyForVelocity = true;
        SetPlayModeActive(true);
    }
    GameObject& alone = Make("alone");
    SystemOf(alone).SampleRigidbodyVelocity();
    EXPECT_FALSE(SystemOf(alone).GetPlaybackState().hasRigidbodySample);
}

TEST_F(ParticleSystemTest, AfterLoadPlaysOnAwakeInPlayModeOnly)
{
    const struct
    {
        const char* name;
        bool playMode, playOnAwake;
        size_t particles;
        bool playing, listed;
    } cases[] = {
        {"play mode, play on awake", true, true, 0, true, true},
        {"play mode, no play on awake", true, false, 0, false, false},
        {"outside play mode", false, true, 0, false, false},
        {"not playing but holding particles", false, false, 3, false, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        SetPlayModeActive(c.playMode);
        GameObject& go = Make("loaded");
        ParticleSystem& system = SystemOf(go);
        // Clears whatever creating the object may have started and takes the system out of the
        // list, so that AwakeFromLoad alone decides the outcome.
        system.Stop(false);
        system.RemoveFromActiveList();
        system.GetMainSettings().playOnAwake = c.playOnAwake;
        // Has to come after Stop(false), which would remove these particles again. In the last row
        // they are what gets the system listed although it does not play.
        AddParticles(system, c.particles);
        // Set so that the check after loading can show that AwakeFromLoad drops it.
        system.GetPlaybackState().forceNonProcedural = true;
        system.AwakeFromLoad(kDidLoadFromDisk);
        EXPECT_EQ(c.playing, system.IsPlaying());
        EXPECT_EQ(c.listed, system.GetActiveIndex() >= 0);
        EXPECT_FALSE(system.GetPlaybackState().forceNonProcedural);
    }
}

TEST_F(ParticleSystemTest, ADeletedSystemLeavesTheActiveList)
{
    // Not attached, so never deactivated: holding particles after load puts it in the list.
    ParticleSystem* loose = Object::Produce<ParticleSystem>();
    AddParticles(*loose, 2);
    loose->AwakeFromLoad(kDidLoadFromDisk);
    ASSERT_GE(loose->GetActiveIndex(), 0);
    Object::Delete(loose);
    // The deleted pointer is compared by address and never dereferenced.
    for (ParticleSystem* listed : ActiveSystems())
        EXPECT_NE(loose, listed);
}

TEST_F(ParticleSystemTest, ReparentingCopiesPlayOnAwakeDownToChildSystems)
{
    GameObject& root = Make("root");
    ParticleSystem& rootSystem = SystemOf(root);
    rootSystem.Play(); // takes the hierarchy interest
    rootSystem.GetMainSettings().playOnAwake = false;

    // child (system) -> grandchild (system); child -> plain -> below plain (system)
    GameObject& child = Make("child");
    GameObject& grandchild = Make("grandchild", true, &TransformOf(child));
    GameObject& plain = Make("plain", false, &TransformOf(child));
    GameObject& belowPlain = Make("below plain", true, &TransformOf(plain));
    // All three start at true while the root holds false, so a value of false afterwards can only
    // have been copied down.
    for (GameObject* go : {&child, &grandchild, &belowPlain})
        SystemOf(*go).GetMainSettings().playOnAwake = true;

    // The change passes from the root to the child and on to the grandchild. The plain object has
    // no system to carry it further, so the system below it keeps its own value.
    TransformOf(child).SetParent(&TransformOf(root));
    EXPECT_FALSE(SystemOf(child).GetMainSettings().playOnAwake);
    EXPECT_FALSE(SystemOf(grandchild).GetMainSettings().playOnAwake);
    EXPECT_TRUE(SystemOf(belowPlain).GetMainSettings().playOnAwake) << "stops at a child without a system";
    EXPECT_FALSE(rootSystem.GetMainSettings().playOnAwake);
}

TEST_F(ParticleSystemTest, AMovedEmitterIsCollectedWhilePlaying)
{
    GameObject& go = Make("emitter");
    ParticleSystem& system = SystemOf(go);
    TransformChangeDispatch* dispatch = GetTransformChangeDispatch();
    dynamic_array<TransformRef> changed(kMemTempAlloc);
    // Takes the changes left over from creating the object, so they are not mistaken for the moves
    // made below.
    dispatch->CollectChangedTransforms(ParticleSystem::GetTransformChangeSystem(), changed);

    // Gathers the changes pending for the particle systems' interest and tells whether this
    // emitter is among them. Gathering consumes them, so each call answers for the moves since the
    // previous one.
    auto collected = [&]()
    {
        changed.clear();
        dispatch->CollectChangedTransforms(ParticleSystem::GetTransformChangeSystem(), changed);
        for (const TransformRef& ref : changed)
            if (ref == TransformOf(go).GetTransformRef())
                return true;
        return false;
    };
    system.Play();
    TransformOf(go).SetLocalPosition(Vector3f(0, 1, 0));
    EXPECT_TRUE(collected());
    TransformOf(go).SetLocalScale(Vector3f(2, 1, 1));
    EXPECT_TRUE(collected());
    system.Stop(false);
    go.SetActive(false);
    TransformOf(go).SetLocalPosition(Vector3f(0, 2, 0));
    EXPECT_FALSE(collected()) << "a deactivated system gives up its interest";
}

TEST_F(ParticleSystemTest, ResetTakesTheDefaultsAndASeedFromTheManager)
{
    GameObject& go = Make("emitter");
    ParticleSystem& system = SystemOf(go);
    ParticleMainSettings& settings = system.GetMainSettings();
    // Both values differ from the defaults checked below, so Reset has to change them. The
    // reference is used again afterwards, which means Reset must rewrite the settings in place.
    settings.lengthInSec = 42.0f;
    settings.looping = false;
    // As in the restart test, a twin generator predicts the seed: Reset must take the manager's
    // next output.
    SeedRandom(GetParticleSystemManager()->random, 7u);
    RandomState expected;
    SeedRandom(expected, 7u);
    system.Reset();
    EXPECT_EQ(5.0f, settings.lengthInSec);
    EXPECT_TRUE(settings.looping);
    EXPECT_EQ(RandomNext(expected), settings.randomSeed);
}

TEST_F(ParticleSystemTest, TheStorageOutlivesTheSystemWhileAnotherHolderHasIt)
{
    GameObject& go = Make("emitter");
    ParticleSystem& system = SystemOf(go);
    AddParticles(system, 4);
    // The pointers and the memory label are fetched now because the system cannot be asked for
    // them once it is destroyed, and the final release needs all three.
    ParticleStorage* storage = &system.GetStorage();
    ParticleModuleSet* modules = &system.GetModules();
    const MemoryLabel label = system.GetMemoryLabel();
    // Acts as a second holder, such as a geometry job. The system's own reference makes the count
    // 2.
    AcquireParticleStorageReference(*storage);
    EXPECT_EQ(2, storage->referenceCount.load());

    // The fixture still holds this object's id, but its lookup will find nothing and skip it.
    DestroyObjectImmediate(&go);
    // Destructors run on the deletion thread: stopping it runs everything handed to it.
    const bool threaded = IsBatchDeleteThreadRunning();
    // The state of the thread is read before this call, since it no longer runs afterwards.
    // Without the stop, the system might still hold its reference when the count is checked.
    StopBatchDeleteThread();
    // Restarted only if it was running before, so that later tests find the thread as this one
    // did.
    if (threaded)
        StartBatchDeleteThread();
    // The geometry job's reference keeps both readable (AddressSanitizer would report a freed one).
    EXPECT_EQ(1, storage->referenceCount.load());
    EXPECT_GE(storage->position.x.capacity(), 4u); // destruction cleared the particles, not the storage
    // Reads through the module pointer to show that the modules live as long as the storage,
    // although the reference was taken on the storage alone.
    EXPECT_EQ(1000, modules->initial.maxNumParticles);
    // The last holder frees both (the leak check would report them otherwise).
    ReleaseParticleStorageReference(storage, modules, label);
}
} // namespace
