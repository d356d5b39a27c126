/*
 * Tests how a particle module fills the attributes of newly emitted particles and how it later
 * applies gravity to them. Many of the tests emit through a helper that takes a grant from the
 * storage, starts the particles and closes the gap, and then read the storage's arrays index by
 * index. Random results are checked either by replaying a copy of the module's generator or by
 * recomputing a draw from the seed stored with the particle. The gravity fixture installs a
 * physics manager in a global table and takes it out again, so its tests share process-wide state.
 * The rest covers limits, clamping, loading an older record and access to properties by index.
 */
#include "Runtime/Particles/Modules/InitialModule.h"

#include "Runtime/Core/Interfaces/IPhysics.h"
#include "Runtime/Core/Interfaces/ModuleInterfaces.h"
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/Particles/ParticleMainSettings.h"
#include "Runtime/Particles/ParticlePlaybackState.h"
#include "Runtime/Particles/ParticleRandom.h"
#include "Runtime/Particles/ParticleStorage.h"
#include "Runtime/Objects/ManagerContext.h"
#include "Runtime/Persistent/Testing/ObjectTransferTestSupport.h"
#include "Runtime/Physics/PhysicsManager.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace InitialModuleTests
{
using namespace SettingsTransfer;

// One time for each lane of a group of four. They are equal, so a curve or gradient is sampled at
// the same point in each lane and differences between particles come from the random draws.
const float kTimes[4] = {0.25f, 0.25f, 0.25f, 0.25f};

// Emits n particles into the storage through its own grant, as the emission does.
size_t Emit(InitialModule& module, ParticleStorage& storage, size_t n, const Matrix4x4f& matrix)
{
    // In and out: it goes in as the wish and comes back as the grant. With a limit of 10 and n of
    // 25 the function returns 10, so callers must use the result and not n.
    size_t requested = n;
    size_t writeIndex = 0;
    size_t firstNew = 0;
    storage.AddParticles(static_cast<size_t>(module.maxNumParticles), requested, writeIndex, firstNew);
    module.Start(storage, matrix, writeIndex, kTimes);
    // Has to follow Start, and takes the three values AddParticles handed out. Start was told to
    // write at writeIndex, which need not be firstNew, and a grant of 0 still passes through here.
    storage.CloseEmissionGap(writeIndex, firstNew, requested);
    return requested;
}

// Passing this to Emit means emission at the origin with the velocity along +z, as the first case
// of the test below expects.
Matrix4x4f Identity()
{
    Matrix4x4f m;
    m.MakeIdentity();
    return m;
}

// The module's four-lane draws replayed on a copy of its generator: draw k of the group.
struct Replay
{
    // A copy, so draws made here leave the module's own generator where it was. Build the replay
    // before Emit; afterwards the copy would start behind the draws it is meant to repeat.
    RandomState4 state;
    explicit Replay(const InitialModule& m) : state(m.random) {}
    void Draw(float out[4]) { Random01x4(state, out); }
    // Takes the raw integers of a step, where Draw takes floats. The order of calls must match the
    // order in which Start draws, because each step moves the shared state on.
    void Seeds(uint32_t out[4]) { RandomNext4(state, out); }
};

TEST(InitialModuleStart, EmitsAtTheEmitterAlongItsZAxis)
{
    struct Case
    {
        const char* name;
        Matrix4x4f matrix;
        Vector3f position;
        Vector3f velocity;
    };
    Matrix4x4f world = Identity();
    // Elements 8 to 10 hold the z axis and 12 to 14 the position. The axis (0, 3, 4) has length 5
    // and is expected as (0, 0.6, 0.8), so scale in the matrix does not change the start speed.
    world[8] = 0.0f;
    world[9] = 3.0f;
    world[10] = 4.0f;
    world[12] = 1.0f;
    world[13] = 2.0f;
    world[14] = -3.0f;
    Matrix4x4f flat = world;
    // An axis of length 0 cannot be normalised. The expected velocity is zero, not the NaN that a
    // division by the length would give.
    flat[8] = flat[9] = flat[10] = 0.0f;
    const Case cases[] = {
        {"local space", Identity(), Vector3f(0, 0, 0), Vector3f(0, 0, 1)},
        {"world space", world, Vector3f(1, 2, -3), Vector3f(0, 0.6f, 0.8f)},
        {"no z axis", flat, Vector3f(1, 2, -3), Vector3f(0, 0, 0)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        InitialModule m;
        ParticleStorage s;
        // Six is not a multiple of four, so the second group of lanes is only partly used and the
        // grant must still be exactly 6.
        ASSERT_EQ(6u, Emit(m, s, 6, c.matrix));
        for (size_t i = 0; i < 6; ++i)
        {
            EXPECT_FLOAT_EQ(c.position.y, s.position.y[i]);
            EXPECT_FLOAT_EQ(c.position.z, s.position.z[i]);
            EXPECT_FLOAT_EQ(c.velocity.y, s.velocity.y[i]);
            EXPECT_FLOAT_EQ(c.velocity.z, s.velocity.z[i]);
            EXPECT_EQ(0.0f, s.agePercent[i]);
        }
    }
}

TEST(InitialModuleStart, LifetimesSizesAndRotationsFollowTheirCurvesAndFloors)
{
    struct Case
    {
        const char* name;
        float lifetime;
        float lifetimeMultiplier;
        float expectedInverse;
    };
    // The storage keeps the inverse of the lifetime, so 3 s times a multiplier of 2 is stored as
    // 1/6. The floor keeps the inverse finite: 1 / 1e-5 = 1e5 for zero and for negative lifetimes
    // alike.
    const Case cases[] = {
        {"plain", 4.0f, 1.0f, 0.25f},
        {"multiplied", 3.0f, 2.0f, 1.0f / 6.0f},
        {"zero floors at 1e-5", 0.0f, 1.0f, 1e5f},
        {"negative floors at 1e-5", -2.0f, 1.0f, 1e5f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        InitialModule m;
        m.startLifetime.Reset(kMinMaxCurveConstant, c.lifetime);
        m.lifetimeMultiplier = c.lifetimeMultiplier;
        ParticleStorage s;
        Emit(m, s, 4, Identity());
        for (size_t i = 0; i < 4; ++i)
            EXPECT_FLOAT_EQ(c.expectedInverse, s.invStartLifetime[i]);
    }

    // Without size3D, 3D start sizes are copies of x scaled by the y and z multipliers; a negative
    // size starts at 0. Rotations take the offset and the sign.
    InitialModule m;
    m.startSize.Reset(kMinMaxCurveConstant, 2.0f);
    // With a start size of 2 this gives (2, 6, 1), the values expected below for the three axes.
    m.sizeMultiplier = Vector3f(1.0f, 3.0f, 0.5f);
    m.startRotation.Reset(kMinMaxCurveConstant, 0.5f);
    // The offset is added before the sign is applied: -(0.5 + 0.25) = -0.75. Applied the other way
    // round the result would be -0.25.
    m.rotationOffset = Vector3f(0.0f, 0.0f, 0.25f);
    m.randomizeRotationDirection = 1.0f; // every sign -1
    ParticleStorage s;
    // The optional attributes are switched on before Emit, so that Start finds them present and
    // fills them.
    s.Enable3DSize();
    s.Enable3DRotation();
    s.EnableSize();
    Emit(m, s, 5, Identity());
    for (size_t i = 0; i < 5; ++i)
    {
        EXPECT_FLOAT_EQ(2.0f, s.startSize.x[i]);
        EXPECT_FLOAT_EQ(6.0f, s.startSize.y[i]);
        EXPECT_FLOAT_EQ(1.0f, s.startSize.z[i]);
        // The current size begins equal to the start size, multiplier included: 2 * 3 = 6.
        EXPECT_FLOAT_EQ(6.0f, s.size.y[i]);
        EXPECT_FLOAT_EQ(-0.75f, s.rotation.z[i]);
        // The z offset and the z rotation must not leak into x while rotation3D is off.
        EXPECT_EQ(0.0f, s.rotation.x[i]);
    }
    // The module is reused, so what is not set again carries over from above, such as the rotation
    // offset of 0.25 in z. The checks that follow read the rotation in x only.
    m.startSize.Reset(kMinMaxCurveConstant, -1.0f);
    // Now y and z come from their own curves instead of copying x. The floor at 0 works for each
    // axis separately: (-1, 4, -4) starts as (0, 4, 0).
    m.size3D = true;
    m.startSizeY.Reset(kMinMaxCurveConstant, 4.0f);
    m.startSizeZ.Reset(kMinMaxCurveConstant, -4.0f);
    m.sizeMultiplier = Vector3f(1.0f, 1.0f, 1.0f);
    m.rotation3D = true;
    m.startRotationX.Reset(kMinMaxCurveConstant, 1.0f);
    // A proportion of 0 reverses nothing, so the x rotation of 1 keeps its sign.
    m.randomizeRotationDirection = 0.0f;
    ParticleStorage t;
    t.Enable3DSize();
    t.Enable3DRotation();
    Emit(m, t, 4, Identity());
    for (size_t i = 0; i < 4; ++i)
    {
        EXPECT_EQ(0.0f, t.startSize.x[i]);
        EXPECT_FLOAT_EQ(4.0f, t.startSize.y[i]);
        EXPECT_EQ(0.0f, t.startSize.z[i]);
        EXPECT_FLOAT_EQ(1.0f, t.rotation.x[i]);
    }
}

TEST(InitialModuleStart, TheReversedShareOfRotationsFollowsTheProportion)
{
    InitialModule m;
    m.startRotation.Reset(kMinMaxCurveConstant, 1.0f);
    m.randomizeRotationDirection = 0.3f;
    ParticleStorage s;
    Emit(m, s, 400, Identity());
    int reversed = 0;
    for (size_t i = 0; i < 400; ++i)
    {
        // Each particle's sign is recomputable from its seed alone.
        const float expected = ParticleRandom01(s.randomSeed[i] + 0xFF2BB1A4u) > 0.3f ? 1.0f : -1.0f;
        // Exact comparison is possible because 1 times a sign of 1 or -1 has no rounding. The
        // constant added to the seed must be the one Start uses: a draw of 0.2 lies below 0.3 and
        // reverses, a draw of 0.5 does not.
        EXPECT_EQ(expected, s.rotation.z[i]);
        reversed += s.rotation.z[i] < 0.0f ? 1 : 0;
    }
    // Of 400 particles, 400 * 0.3 = 120 are expected to be reversed. The spread of such a count is
    // about 9, so bounds 40 away on either side leave room for chance but still catch an inverted
    // proportion, which would give about 280.
    EXPECT_GT(reversed, 80);
    EXPECT_LT(reversed, 160);
}

TEST(InitialModuleStart, ColourTakesItsGradientByEveryModeAndTheOverride)
{
    Gradient gradient;
    const GradientColorKey colors[2] = {{ColorRGBA(1, 0, 0, 1), 0.0f}, {ColorRGBA(0, 0, 1, 1), 1.0f}};
    const GradientAlphaKey alphas[2] = {{1.0f, 0.0f}, {0.5f, 1.0f}};
    gradient.SetColorKeys(colors, 2);
    gradient.SetAlphaKeys(alphas, 2);
    const int modes[] = {kMinMaxGradientColor, kMinMaxGradientGradient, kMinMaxGradientTwoColors,
                         kMinMaxGradientTwoGradients, kMinMaxGradientRandomColor};
    // White changes nothing. The second override has the bytes 0x00, 0x40, 0xFF and 0x80 from the
    // lowest up, so every channel is scaled by a different amount and a swap of channels would
    // show.
    const ColorRGBA32 overrides[] = {ColorRGBA32(0xFFFFFFFFu), ColorRGBA32(0x80FF4000u)};
    for (int mode : modes)
        for (ColorRGBA32 override : overrides)
        {
            SCOPED_TRACE(testing::Message() << "mode " << mode << " override " << std::hex << override.rgba);
            InitialModule m;
            m.startColor.Reset(mode);
            m.startColor.minColor = ColorRGBA(0.2f, 0.4f, 0.6f, 1.0f);
            m.startColor.maxColor = ColorRGBA(1.0f, 0.9f, 0.1f, 0.5f);
            *m.startColor.GetOrCreateMaxGradient() = gradient;
            *m.startColor.GetOrCreateMinGradient() = gradient;
            m.overrideColor = override;
            // Seed, lifetime, size, rotation, then the colour's draw.
            Replay replay(m);
            // The replay was copied from the module before Emit runs, so both start from the same
            // state.
            uint32_t seeds[4];
            float r[4];
            replay.Seeds(seeds);
            replay.Draw(r);
            replay.Draw(r);
            replay.Draw(r);
            // Each Draw overwrites r. The first three results belong to lifetime, size and
            // rotation and are dropped; this fourth one is what the colour uses. A new draw placed
            // ahead of the colour in Start would need another call here.
            replay.Draw(r);
            ColorRGBA32 expected[4];
            // Evaluated at kTimes, the same times Emit passes to Start, and before the override is
            // applied.
            m.startColor.Evaluate4(kTimes, r, expected);
            ParticleStorage s;
            Emit(m, s, 4, Identity());
            for (int i = 0; i < 4; ++i)
            {
                EXPECT_EQ(seeds[i], s.randomSeed[i]);
                for (int shift = 0; shift < 32; shift += 8)
                {
                    const double c = (expected[i].rgba >> shift) & 0xFF;
                    const double o = (override.rgba >> shift) & 0xFF;
                    // The override multiplies each 8-bit channel and rounds: 128 with 0x40 gives
                    // 128 * 64 / 255 = 32.1, stored as 32. As 255 is odd, no product falls exactly
                    // between two integers, so the direction in which halves round never matters.
                    EXPECT_EQ(std::lround(c * o / 255.0), (s.color[i] >> shift) & 0xFF) << "lane " << i;
                }
            }
        }
}

TEST(InitialModuleStart, EveryOtherAttributeIsResetAndOverridesApplyOnlyUntilReset)
{
    InitialModule m;
    ParticleStorage s;
    s.EnableAxisOfRotation();
    s.EnableRotationalSpeed();
    s.Enable3DRotation();
    s.EnableInheritedVelocity();
    s.EnableNoiseSum();
    s.EnableNoiseImpulse();
    s.EnableLightBits();
    s.EnableCustomData(1);
    s.SetEmitAccumulatorCount(2);
    // A first generation leaves its marks, then dies; the next one must not inherit them.
    Emit(m, s, 8, Identity());
    // Values that differ from what a fresh particle should have, written straight into the arrays.
    // An attribute that Start forgets could then keep its mark.
    for (size_t i = 0; i < 8; ++i)
    {
        s.rotationalSpeed.x[i] = s.rotationalSpeed.z[i] = 5.0f;
        s.inheritedVelocity.y[i] = s.noiseSum.x[i] = s.noiseImpulse.z[i] = 7.0f;
        s.emitAccumulator[0][i] = s.emitAccumulator[1][i] = 0.75f;
        s.customData[1][3][i] = 9.0f;
        s.lightBits.set(i, true);
    }
    // Empties the storage so that the second emission takes the same indices 0 to 7 that carry the
    // marks.
    s.Resize(0);
    // The arguments are colour, size, rotation, axis and lifetime. On the module's defaults they
    // give colour 0, size 1 * 2 = 2, rotation 0 + 1 = 1, an axis along y, and a lifetime of 5 *
    // 0.5 = 2.5 s, hence the inverse 1 / 2.5 below.
    m.SetEmitOverrides(ColorRGBA32(0x00000000u), Vector3f(2, 2, 2), Vector3f(0, 0, 1), Vector3f(0, 1, 0), 0.5f);
    Emit(m, s, 8, Identity());
    for (size_t i = 0; i < 8; ++i)
    {
        EXPECT_EQ(0.0f, s.rotationalSpeed.x[i]);
        EXPECT_EQ(0.0f, s.rotationalSpeed.z[i]);
        EXPECT_EQ(0.0f, s.inheritedVelocity.y[i]);
        EXPECT_EQ(0.0f, s.noiseSum.x[i]);
        EXPECT_EQ(0.0f, s.noiseImpulse.z[i]);
        EXPECT_EQ(0.0f, s.emitAccumulator[0][i]);
        EXPECT_EQ(0.0f, s.emitAccumulator[1][i]);
        EXPECT_EQ(0.0f, s.customData[1][3][i]);
        EXPECT_FALSE(s.lightBits.test(i));
        EXPECT_EQ(0u, s.color[i]);
        EXPECT_FLOAT_EQ(2.0f, s.startSize.x[i]);
        EXPECT_FLOAT_EQ(1.0f, s.rotation.z[i]);
        EXPECT_FLOAT_EQ(1.0f, s.axisOfRotation.y[i]);
        EXPECT_FLOAT_EQ(1.0f / 2.5f, s.invStartLifetime[i]);
    }
    m.ResetEmitOverrides();
    EXPECT_TRUE(m.HasNeutralEmitOverrides());
    // Without emptying the storage again, indices 0 to 3 would still be the overridden particles.
    s.Resize(0);
    Emit(m, s, 4, Identity());
    for (size_t i = 0; i < 4; ++i)
    {
        EXPECT_EQ(0xFFFFFFFFu, s.color[i]);
        EXPECT_FLOAT_EQ(1.0f, s.startSize.x[i]);
        EXPECT_EQ(0.0f, s.rotation.z[i]);
        EXPECT_FLOAT_EQ(1.0f, s.axisOfRotation.z[i]);
        // Back to the default lifetime of 5 s: 1 / 5 = 0.2.
        EXPECT_FLOAT_EQ(0.2f, s.invStartLifetime[i]);
    }
}

TEST(InitialModuleStart, TheSameSeedGivesTheSameParticles)
{
    ParticleMainSettings settings;
    settings.randomSeed = 1234;
    InitialModule a;
    InitialModule b;
    for (InitialModule* m : {&a, &b})
    {
        // Lifetimes are drawn between 1 and 4, so equal results need equal draws. A constant
        // lifetime would match whatever the generators did.
        m->startLifetime.Reset(kMinMaxCurveTwoConstants, 4.0f);
        m->startLifetime.minScalar = 1.0f;
        m->InitRandom(settings);
    }
    ParticleStorage sa;
    ParticleStorage sb;
    // Nine particles fill two groups of four and begin a third, so the comparison spans several
    // steps of the generator.
    Emit(a, sa, 9, Identity());
    Emit(b, sb, 9, Identity());
    for (size_t i = 0; i < 9; ++i)
    {
        EXPECT_EQ(sa.randomSeed[i], sb.randomSeed[i]);
        EXPECT_EQ(sa.invStartLifetime[i], sb.invStartLifetime[i]);
    }
    // Guards the comparison above: two generators that both gave one fixed value would agree as
    // well.
    EXPECT_NE(sa.randomSeed[0], sa.randomSeed[1]);
}

// The parameters stand in another order than the assignments, with count ahead of the sub-step
// values. Of count particles, the first spread ones have ages stepped by interval and the others
// keep the batch's own age.
ParticleEmissionBatch Batch(float cycleTime, float age, uint32_t count, float firstSubStep, float interval,
                            uint64_t spread)
{
    ParticleEmissionBatch batch;
    batch.cycleTime = cycleTime;
    batch.age = age;
    batch.firstSubStep = firstSubStep;
    batch.subStepInterval = interval;
    batch.count = count;
    batch.spreadCount = spread;
    return batch;
}

TEST(InitialModuleStartScheduled, BatchesStartWithTheirAgesAndSkipTheDead)
{
    ParticleMainSettings settings;
    settings.lengthInSec = 5.0f;
    InitialModule m;
    m.startLifetime.Reset(kMinMaxCurveConstant, 2.0f);
    ParticleStorage s;
    s.EnableInheritedVelocity();
    s.Reserve(32);
    // StartScheduled is not preceded by AddParticles here. It writes into slots that already exist
    // and moves the count passed by reference, so the storage must be large enough beforehand.
    s.Resize(16);
    const Vector3f emitterVelocity(1.0f, 2.0f, 3.0f);

    // Six particles born 0.1 s apart, the batch 0.5 s old; the last two lanes take the base age.
    size_t count = 0;
    m.StartScheduled(settings, s, Identity(), emitterVelocity, Batch(1.0f, 0.5f, 6, 0.0f, 0.1f, 4), count);
    EXPECT_EQ(6u, count);
    // Percent of a 2 s lifetime: 0.5 / 2 = 25, then 0.6 / 2 = 30, up to 0.8 / 2 = 40. With a
    // spread of 4, particles 4 and 5 fall back to 25.
    const float expectedAges[6] = {25.0f, 30.0f, 35.0f, 40.0f, 25.0f, 25.0f};
    for (size_t i = 0; i < 6; ++i)
    {
        EXPECT_NEAR(expectedAges[i], s.agePercent[i], 1e-4f) << i;
        EXPECT_FLOAT_EQ(0.5f, s.invStartLifetime[i]);
        EXPECT_FLOAT_EQ(2.0f, s.inheritedVelocity.y[i]);
    }

    // A batch that has outlived its lifetime writes nothing.
    const RandomState4 before = m.random;
    // An age of 3 s exceeds the 2 s lifetime for all five particles, so the count must stay at 6
    // although it was passed in as the place to go on writing.
    m.StartScheduled(settings, s, Identity(), emitterVelocity, Batch(1.0f, 3.0f, 5, 0.0f, 0.1f, 5), count);
    EXPECT_EQ(6u, count);
    // Only the lifetime draws happened: two groups' worth.
    RandomState4 replay = before;
    // Five particles need two groups of four, hence two draws. The comparison of the raw state
    // shows that a fully dead group draws neither seeds nor any other attribute.
    float r[4];
    Random01x4(replay, r);
    Random01x4(replay, r);
    EXPECT_EQ(0, std::memcmp(&replay, &m.random, sizeof(replay)));

    // The lifetime floors at 1e-6, and a lane past its life starts dead.
    m.startLifetime.Reset(kMinMaxCurveConstant, 0.0f);
    size_t floorCount = 8;
    // The age of -1 s keeps the particle alive even with the tiny lifetime, so it is written at
    // index 8 and the count goes from 8 to 9. The inverse is 1 / 1e-6 = 1e6, whereas Start floors
    // at 1e-5 and gives 1e5.
    m.StartScheduled(settings, s, Identity(), emitterVelocity, Batch(1.0f, -1.0f, 1, 0.0f, 0.0f, 0), floorCount);
    EXPECT_EQ(9u, floorCount);
    EXPECT_FLOAT_EQ(1e6f, s.invStartLifetime[8]);
}

// Physics for real: the test engine's physics module answers the manager's gravity.
class InitialModuleGravity : public testing::Test
{
protected:
    // A fatal assertion here makes the test framework skip the test body, so the tests may rely on
    // the manager being in place. Gravity is set to 10 to keep the expected numbers simple.
    void SetUp() override
    {
        ASSERT_NE(nullptr, GetPhysicsInterface());
        ASSERT_NE(nullptr, GetPhysicsKit());
        m_Manager = Object::Produce<PhysicsManager>();
        m_Manager->Reset();
        SetManagerInTable(ManagerContext::kPhysicsManager, m_Manager);
        m_Manager->AwakeFromLoad(kDefaultAwakeFromLoad);
        m_Manager->SetGravity(Vector3f(0.0f, -10.0f, 0.0f));
        m_Settings.lengthInSec = 2.0f;
        // In world space gravity is applied as it is, without a turn through worldToLocal.
        m_Settings.moveWithTransform = kSpaceWorld;
        m_State.cycleTime = 1.0f;
        m_State.worldToLocal.MakeIdentity();
        m_Storage.EnableRotationalSpeed();
        Emit(m_Module, m_Storage, 8, Identity());
        for (size_t i = 0; i < 8; ++i)
        {
            // Start gave the particles a speed along z. Clearing it leaves gravity as the only
            // source of velocity, while the other two attributes get values that Update is
            // expected to clear.
            m_Storage.velocity.z[i] = 0.0f;
            m_Storage.animatedVelocity.x[i] = 3.0f;
            m_Storage.rotationalSpeed.z[i] = 2.0f;
        }
    }
    void TearDown() override
    {
        // The table entry goes before the object does, so the table never points at a deleted
        // manager.
        SetManagerInTable(ManagerContext::kPhysicsManager, nullptr);
        Object::Delete(m_Manager);
    }

    PhysicsManager* m_Manager = nullptr;
    ParticleMainSettings m_Settings;
    ParticlePlaybackState m_State;
    InitialModule m_Module;
    ParticleStorage m_Storage;
    // One time step for each lane, and neighbours differ. The tests pick the lane with i & 3, so
    // particle 5 uses lane 1 and 0.2 s.
    const float m_Dt[4] = {0.1f, 0.2f, 0.1f, 0.2f};
};

TEST_F(InitialModuleGravity, ConstantAndCurveModifiersScaleGravityPerLane)
{
    m_Module.gravityModifier.Reset(kMinMaxCurveConstant, 0.5f);
    m_Module.Update(m_Settings, m_State, m_Storage, 0, 8, m_Dt, true);
    for (size_t i = 0; i < 8; ++i)
    {
        // Even particles get -10 * 0.5 * 0.1 = -0.5 and odd ones -1.0.
        EXPECT_FLOAT_EQ(-10.0f * 0.5f * m_Dt[i & 3], m_Storage.velocity.y[i]);
        EXPECT_EQ(0.0f, m_Storage.animatedVelocity.x[i]);
        EXPECT_EQ(0.0f, m_Storage.rotationalSpeed.z[i]);
    }
    // A local-space system turns the step into its own space.
    m_Settings.moveWithTransform = kSpaceLocal;
    // The sixteen values go in column by column. The second column sends y to (0, 0, 1), so a step
    // of -0.5 along world y becomes -0.5 along local z; read as rows, the sign would flip.
    m_State.worldToLocal = Matrix4x4f(1, 0, 0, 0, 0, 0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1); // y to z
    // Removes what the first Update added. The z velocity is still 0 from SetUp, so the second
    // step can be compared without a sum.
    for (size_t i = 0; i < 8; ++i)
        m_Storage.velocity.y[i] = 0.0f;
    m_Module.Update(m_Settings, m_State, m_Storage, 0, 8, m_Dt, false);
    for (size_t i = 0; i < 8; ++i)
    {
        EXPECT_NEAR(0.0f, m_Storage.velocity.y[i], 1e-6f);
        EXPECT_FLOAT_EQ(-10.0f * 0.5f * m_Dt[i & 3], m_Storage.velocity.z[i]);
    }
}

TEST_F(InitialModuleGravity, RandomModifiersDrawFromEachParticlesSeed)
{
    // Between 0 and 1 the modifier equals the random draw itself, which lets the loop compare with
    // the draw directly. It is a function of the seed, so a particle gets the same modifier on
    // each Update.
    m_Module.gravityModifier.Reset(kMinMaxCurveTwoConstants, 1.0f);
    m_Module.gravityModifier.minScalar = 0.0f;
    m_Module.Update(m_Settings, m_State, m_Storage, 0, 8, m_Dt, false);
    bool differ = false;
    for (size_t i = 0; i < 8; ++i)
    {
        const float m = ParticleRandom01(m_Storage.randomSeed[i] + 0xE2B7C3C3u);
        EXPECT_FLOAT_EQ(-10.0f * m_Dt[i & 3] * m, m_Storage.velocity.y[i]);
        differ = differ || m_Storage.velocity.y[i] != m_Storage.velocity.y[0];
    }
    EXPECT_TRUE(differ);
}

TEST_F(InitialModuleGravity, NoGravityLeavesVelocitiesAsTheyWere)
{
    struct Case
    {
        const char* name;
        int mode;
        float scalar;
        Vector3f gravity;
    };
    // A scalar of 0 switches gravity off in a curve mode too, and a gravity of 1e-5 counts as
    // none. The storage is shared by the cases, so a step added in one would also show in the
    // next.
    const Case cases[] = {
        {"scalar 0 in a curve mode", kMinMaxCurveCurve, 0.0f, Vector3f(0, -10, 0)},
        {"scalar 0 constant", kMinMaxCurveConstant, 0.0f, Vector3f(0, -10, 0)},
        {"gravity too small", kMinMaxCurveConstant, 1.0f, Vector3f(0, -1e-5f, 0)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        m_Manager->SetGravity(c.gravity);
        m_Module.gravityModifier.Reset(c.mode, c.scalar);
        ConsoleCapture console;
        m_Module.Update(m_Settings, m_State, m_Storage, 0, 8, m_Dt, false);
        for (size_t i = 0; i < 8; ++i)
            EXPECT_EQ(0.0f, m_Storage.velocity.y[i]);
        // Taking the early way out must not produce a message either.
        EXPECT_EQ("", console.Text());
    }
}

TEST_F(InitialModuleGravity, WithoutPhysicsTheFallbackWarnsOncePerProcess)
{
    IPhysics* physics = GetPhysicsInterface();
    SetPhysicsInterface(nullptr);
    // The flag belongs to the process, so an earlier test may already have used up the one
    // warning. The expected count below depends on this value, which therefore has to be read
    // before GetGravity is called.
    const bool warnedBefore = InitialModule::HasWarnedAboutFallbackGravity();
    // A second module shows that the warning is not given once per instance: the two GetGravity
    // calls and the Update together may log it once at most.
    InitialModule other;
    m_Module.gravityModifier.Reset(kMinMaxCurveConstant, 1.0f);
    other.gravityModifier.Reset(kMinMaxCurveConstant, 2.0f);
    std::string text;
    {
        ConsoleCapture console;
        EXPECT_EQ(Vector3f(0.0f, -9.81f, 0.0f), m_Module.GetGravity());
        EXPECT_EQ(Vector3f(0.0f, -9.81f, 0.0f), other.GetGravity());
        m_Module.Update(m_Settings, m_State, m_Storage, 0, 8, m_Dt, false);
        text = console.Text();
    }
    // The interface is global, so it has to be put back for the tests that run later in this
    // process.
    SetPhysicsInterface(physics);
    // Compared character for character, including the two spaces in "value  of".
    const std::string warning =
        "The ParticleSystem uses a gravityModifier, but the Physics Module is stripped, so using a default value  of "
        "9.81m/sec/sec for gravity. Disable stripping in Player Settings to fix this.";
    size_t found = 0;
    for (size_t at = text.find(warning); at != std::string::npos; at = text.find(warning, at + 1))
        ++found;
    EXPECT_EQ(warnedBefore ? 0u : 1u, found);
    EXPECT_TRUE(InitialModule::HasWarnedAboutFallbackGravity());
    // Lane 1 has a step of 0.2 s, so the fallback gives -9.81 * 0.2 = -1.962.
    EXPECT_FLOAT_EQ(-9.81f * m_Dt[1], m_Storage.velocity.y[1]);
}

TEST(InitialModuleLimits, TheParticleLimitIsHeldToItsRange)
{
    struct Case
    {
        int32_t stored;
        int32_t loaded;
    };
    // Values are held to 0..1000000. The lower end matters because Emit casts the limit to size_t,
    // where -5 would turn into an enormous limit.
    const Case cases[] = {{-5, 0}, {0, 0}, {500, 500}, {1000000, 1000000}, {1000001, 1000000}, {2147483647, 1000000}};
    for (const Case& c : cases)
    {
        InitialModule m;
        m.maxNumParticles = c.stored;
        m.Validate();
        EXPECT_EQ(c.loaded, m.maxNumParticles) << c.stored;
    }
}

TEST(InitialModuleLimits, AddParticlesGrantsOnlyBelowTheLimitAndWhatItCouldReserve)
{
    InitialModule m;
    m.maxNumParticles = 10;
    ParticleStorage s;
    EXPECT_EQ(10u, Emit(m, s, 25, Identity()));
    // The storage already holds 10 of 10, so the grant is 0 and Start runs with nothing to fill.
    EXPECT_EQ(0u, Emit(m, s, 5, Identity()));
    EXPECT_EQ(10u, s.GetParticleCount());

    // A limit and a request no memory can hold: nothing is granted and nothing changes.
    ConsoleCapture console;
    // Dividing by 8 keeps the sum with the 10 existing particles from wrapping, so here the
    // refusal has to come from the reservation and not from the limit.
    size_t requested = std::numeric_limits<size_t>::max() / 8;
    size_t writeIndex = 0;
    size_t firstNew = 0;
    s.AddParticles(std::numeric_limits<size_t>::max(), requested, writeIndex, firstNew);
    EXPECT_EQ(0u, requested);
    EXPECT_EQ(10u, s.GetParticleCount());
    s.CloseEmissionGap(writeIndex, firstNew, requested);
    EXPECT_EQ(10u, s.GetParticleCount());
    // A request that would wrap the total grants up to the limit only.
    requested = std::numeric_limits<size_t>::max();
    // 10 plus the largest size_t wraps round to 9, which would pass as below 12. The room has to
    // be found as 12 - 10 = 2 instead.
    s.AddParticles(12, requested, writeIndex, firstNew);
    EXPECT_EQ(2u, requested);
}

TEST(InitialModuleValidate, StoredValuesAreClampedAfterLoading)
{
    InitialModule m;
    m.startLifetime.Reset(kMinMaxCurveConstant, 0.01f);
    m.startSpeed.Reset(kMinMaxCurveConstant, -1e7f);
    m.startSize.Reset(kMinMaxCurveConstant, -3.0f);
    m.startSizeZ.Reset(kMinMaxCurveConstant, 1e9f);
    m.gravityModifier.Reset(kMinMaxCurveConstant, 1e6f);
    m.startRotation.Reset(kMinMaxCurveConstant, 1e9f);
    m.randomizeRotationDirection = 4.0f;
    m.Validate();
    // The limits differ by field: lifetime has a minimum of 0.05, speed and gravity end at 1e5 in
    // size, sizes lie in 0..1e5 and the reversed share ends at 1. The rotation of 1e9 passes
    // unchanged.
    EXPECT_FLOAT_EQ(0.05f, m.startLifetime.scalar);
    EXPECT_FLOAT_EQ(-1e5f, m.startSpeed.scalar);
    EXPECT_EQ(0.0f, m.startSize.scalar);
    EXPECT_FLOAT_EQ(1e5f, m.startSizeZ.scalar);
    EXPECT_FLOAT_EQ(1e5f, m.gravityModifier.scalar);
    EXPECT_FLOAT_EQ(1e9f, m.startRotation.scalar);
    EXPECT_EQ(1.0f, m.randomizeRotationDirection);
}

// The initial module as version 2 stored it: the gravity modifier a plain float.
struct StoredInitialVersion2
{
    float gravity = 0.5f;
    static const char* GetTypeString() { return "InitialModule"; }
    template <class T> void Transfer(T& transfer)
    {
        // The version number is what tells the reader to treat the gravity field as a float
        // instead of a curve.
        transfer.SetVersion(2);
        // Stored as false, yet the test expects the module to be enabled after the read, so an off
        // state in the record does not survive loading.
        bool enabled = false;
        transfer.Transfer(enabled, "enabled");
        transfer.Align();
        MinMaxCurve lifetime;
        lifetime.Reset(kMinMaxCurveConstant, 3.0f);
        transfer.Transfer(lifetime, "startLifetime");
        transfer.Transfer(gravity, "gravityModifier");
    }
};

TEST(InitialModuleValidate, VersionTwoGravityBecomesAConstantCurve)
{
    StoredInitialVersion2 old;
    std::vector<uint8_t> bytes;
    TypeTree tree;
    StoredForm(old, "InitialModule", bytes, tree);
    InitialModule m;
    // Goes through the type tree, so the fields this old record lacks can be told from those it
    // has. The checks below mean nothing unless the read succeeded.
    ASSERT_TRUE(CheckedReadStoredRecord(bytes, tree, m));
    EXPECT_TRUE(m.enabled);
    EXPECT_EQ(3.0f, m.startLifetime.scalar);
    EXPECT_EQ(kMinMaxCurveConstant, m.gravityModifier.minMaxState);
    EXPECT_EQ(0.5f, m.gravityModifier.scalar);
}

TEST(InitialModuleProperties, IndicesReadAndWriteTheirFields)
{
    ParticleMainSettings settings;
    InitialModule m;
    struct Case
    {
        int index;
        const char* name;
        float* field;
    };
    // Each index is tied to one name and one field, and the pointers lead into the two locals
    // above. A curve's scalar and minScalar have separate indices, and colours have one for each
    // channel.
    const Case cases[] = {
        {1, "simulationSpeed", &settings.simulationSpeed},
        {2, "startDelay", &settings.startDelay.scalar},
        {3, "InitialModule.startLifetime.scalar", &m.startLifetime.scalar},
        {6, "InitialModule.startSpeed.minScalar", &m.startSpeed.minScalar},
        {12, "InitialModule.startSizeZ.minScalar", &m.startSizeZ.minScalar},
        {17, "InitialModule.startRotation.scalar", &m.startRotation.scalar},
        {21, "InitialModule.startColor.minColor.b", &m.startColor.minColor.b},
        {26, "InitialModule.startColor.maxColor.a", &m.startColor.maxColor.a},
        {27, "InitialModule.randomizeRotationDirection", &m.randomizeRotationDirection},
        {29, "InitialModule.gravityModifier.minScalar", &m.gravityModifier.minScalar},
    };
    for (const Case& c : cases)
    {
        EXPECT_STREQ(c.name, InitialModule::GetPropertyName(c.index));
        // Unclamped: a value Validate would refuse is stored as given.
        m.SetPropertyValue(settings, c.index, 7.5f);
        // 7.5 lies outside the 0..1 range that Validate enforces on the reversed share, and it is
        // exact in binary, so equality holds without a tolerance.
        EXPECT_EQ(7.5f, *c.field) << c.name;
        EXPECT_EQ(7.5f, m.GetPropertyValue(settings, c.index)) << c.name;
    }
    // Index 0 is a bool reached through a float. A magnitude as small as 0.0005 reads as false,
    // -0.5 as true, and reading it back gives 1 and not the number that was written.
    m.SetPropertyValue(settings, 0, 0.0005f);
    EXPECT_FALSE(settings.looping);
    m.SetPropertyValue(settings, 0, -0.5f);
    EXPECT_TRUE(settings.looping);
    EXPECT_EQ(1.0f, m.GetPropertyValue(settings, 0));
    // One past the last index, 29. The result is null, so a caller can walk the names until it
    // meets the end.
    EXPECT_EQ(nullptr, InitialModule::GetPropertyName(30));
}
} // namespace InitialModuleTests
