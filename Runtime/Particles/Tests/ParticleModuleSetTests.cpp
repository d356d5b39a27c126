/*
 * Pins down the particle module set and the main settings: their defaults, what Reset changes, how
 * validation limits values and how records are laid out. ModuleSetHolder keeps a set on the heap,
 * and ForEachModule hands its modules to a visitor such as ModuleName or RoundTrip. Module
 * validation is reached through TransferParticleSystemSettings, so even a write changes the
 * objects it is given. The record tests write a module, read it back both directly and through a
 * type tree, and compare by writing again, which needs no comparison between modules.
 */
#include "Runtime/Particles/ParticleModuleSet.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Persistent/Testing/ObjectTransferTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace
{
using namespace SettingsTransfer;

// The module set is large; tests keep it on the heap.
struct ModuleSetHolder
{
    // The holder owns the set and frees it with the label it was allocated under. It must not be
    // copied, since both copies would then delete the same set.
    ParticleModuleSet* set = VIREL_NEW(ParticleModuleSet, kMemParticles)();
    ~ModuleSetHolder() { VIREL_DELETE(set, kMemParticles); }
    ParticleModuleSet* operator->() { return set; }
};

::testing::AssertionResult IsConstant(const MinMaxCurve& c, float value)
{
    // minScalar has to match too: a constant keeps its value in both scalars, so a leftover range
    // end is caught as well.
    if (c.minMaxState != kMinMaxCurveConstant || c.scalar != value || c.minScalar != value)
        return ::testing::AssertionFailure() << "mode " << c.minMaxState << " scalar " << c.scalar << " minScalar "
                                             << c.minScalar << ", expected constant " << value;
    return ::testing::AssertionSuccess();
}

// Reset (1, value): a curve from 0 at 0 to value at 1, in polynomial form.
::testing::AssertionResult IsRamp(const MinMaxCurve& c, float value)
{
    // The mode and the curve are checked before evaluating, so a broken curve is reported here
    // instead of being evaluated.
    if (c.minMaxState != kMinMaxCurveCurve || c.scalar != value || !c.polynomialValid || c.GetMaxCurve() == nullptr)
        return ::testing::AssertionFailure()
               << "mode " << c.minMaxState << " scalar " << c.scalar << ", expected ramp " << value;
    // The start must be exactly 0, while the end may be off by rounding, since values such as
    // 0.9999 are reached by scaling.
    if (c.Evaluate(0.0f, 0.0f) != 0.0f || std::fabs(c.Evaluate(1.0f, 0.0f) - value) > 1e-6f)
        return ::testing::AssertionFailure()
               << "the ramp runs " << c.Evaluate(0.0f, 0.0f) << ".." << c.Evaluate(1.0f, 0.0f);
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult IsWhite(const MinMaxGradient& g, int mode)
{
    if (g.minMaxState != mode || !(g.minColor == ColorRGBA::white) || !(g.maxColor == ColorRGBA::white))
        return ::testing::AssertionFailure() << "mode " << g.minMaxState << ", expected white in mode " << mode;
    // The gradient pointer is tested before its keys are read through it, and only the first of
    // the two colour keys is compared. In the single-colour mode the two colours above are the
    // whole check.
    if (mode == kMinMaxGradientGradient &&
        (g.GetMaxGradient() == nullptr || g.GetMaxGradient()->GetNumColorKeys() != 2 ||
         !(g.GetMaxGradient()->GetKey(0) == ColorRGBA::white)))
        return ::testing::AssertionFailure() << "no default white gradient";
    return ::testing::AssertionSuccess();
}

// A visitor for ForEachModule that records type name and flag in visiting order. The call operator
// is a template because the modules are of different types.
struct ModuleName
{
    std::vector<std::pair<std::string, bool>> enabled;
    template <class M> void operator()(M& module) { enabled.emplace_back(M::GetTypeString(), module.enabled); }
};

TEST(ParticleModuleSet, AFreshSetEnablesExactlyTheInitialShapeAndEmissionModules)
{
    ModuleSetHolder modules;
    ModuleName names;
    modules->ForEachModule(names);
    // An ASSERT, because the fixed indices up to 21 below would run past a shorter list.
    ASSERT_EQ(22u, names.enabled.size());
    std::set<std::string> on;
    std::vector<std::string> order;
    for (const auto& entry : names.enabled)
    {
        order.push_back(entry.first);
        if (entry.second)
            on.insert(entry.first);
    }
    // std::set sorts its names, so this compares which modules are on but not their order; the
    // vector serves for the order.
    EXPECT_EQ((std::set<std::string>{"InitialModule", "ShapeModule", "EmissionModule"}), on);
    // The set's own order: the trail module right after collision.
    EXPECT_EQ("CollisionModule", order[16]);
    EXPECT_EQ("TrailModule", order[17]);
    EXPECT_EQ("CustomDataModule", order[21]);

    // So it emits 10 particles a second from a cone of angle 25 and radius 1, each living 5
    // seconds at speed 5, size 1 and white, up to 1000.
    EXPECT_TRUE(IsConstant(modules->emission.rateOverTime, 10.0f));
    EXPECT_EQ(4, modules->shape.type);
    EXPECT_EQ(25.0f, modules->shape.angle);
    EXPECT_EQ(1.0f, modules->shape.radius.value);
    EXPECT_TRUE(IsConstant(modules->initial.startLifetime, 5.0f));
    EXPECT_TRUE(IsConstant(modules->initial.startSpeed, 5.0f));
    EXPECT_TRUE(IsConstant(modules->initial.startSize, 1.0f));
    EXPECT_TRUE(IsWhite(modules->initial.startColor, kMinMaxGradientColor));
    EXPECT_EQ(1000, modules->initial.maxNumParticles);
}

// A plain field and its default, both as numbers.
struct DefaultValue
{
    // Both sides are widened to double and compared exactly. A float default that is no exact
    // binary fraction has to be written with the f suffix: 0.2f widens to about 0.200000003, which
    // is not 0.2. 0.5 is exact either way, and 32-bit integers lose nothing.
    const char* name;
    double actual;
    double expected;
    template <typename A, typename E>
    DefaultValue(const char* inName, A inActual, E inExpected)
        : name(inName), actual(static_cast<double>(inActual)), expected(static_cast<double>(inExpected))
    {
    }
};

TEST(ParticleModuleSet, EveryModuleHoldsItsDefaults)
{
    ModuleSetHolder m;
    // 45 degrees expressed in radians, the default of both rotation curves.
    const float kQuarterPi = 0.7853982f;
    // Curves: constant value, or ramp to value.
    const struct
    {
        // The tables refer to the curves in place instead of copying them, so the holder has to
        // outlive them. The name is printed on failure, since all rows share one check.
        const char* name;
        const MinMaxCurve& curve;
        bool ramp;
        float value;
    } curves[] = {
        {"initial.startSizeY", m->initial.startSizeY, false, 1.0f},
        {"initial.startSizeZ", m->initial.startSizeZ, false, 1.0f},
        {"initial.startRotationX", m->initial.startRotationX, false, 0.0f},
        {"initial.startRotationY", m->initial.startRotationY, false, 0.0f},
        {"initial.startRotation", m->initial.startRotation, false, 0.0f},
        {"initial.gravityModifier", m->initial.gravityModifier, false, 0.0f},
        {"shape.radius.speed", m->shape.radius.speed, false, 1.0f},
        {"shape.arc.speed", m->shape.arc.speed, false, 1.0f},
        {"emission.rateOverDistance", m->emission.rateOverDistance, false, 0.0f},
        {"emission.burst.countCurve", m->emission.m_Bursts[7].countCurve, false, 30.0f},
        {"size.curve", m->size.curve, true, 1.0f},
        {"size.y", m->size.y, true, 1.0f},
        {"size.z", m->size.z, true, 1.0f},
        {"rotation.x", m->rotation.x, false, 0.0f},
        {"rotation.y", m->rotation.y, false, 0.0f},
        {"rotation.curve", m->rotation.curve, false, kQuarterPi},
        {"uv.frameOverTime", m->uv.frameOverTime, true, 0.9999f},
        {"uv.startFrame", m->uv.startFrame, false, 0.0f},
        {"velocity.x", m->velocity.x, false, 0.0f},
        {"velocity.z", m->velocity.z, false, 0.0f},
        {"inheritVelocity.curve", m->inheritVelocity.curve, false, 0.0f},
        {"force.y", m->force.y, false, 0.0f},
        {"clampVelocity.x", m->clampVelocity.x, false, 1.0f},
        {"clampVelocity.magnitude", m->clampVelocity.magnitude, false, 1.0f},
        {"clampVelocity.drag", m->clampVelocity.drag, false, 0.0f},
        {"noise.strength", m->noise.strength, false, 1.0f},
        {"noise.strengthZ", m->noise.strengthZ, false, 1.0f},
        {"noise.scrollSpeed", m->noise.scrollSpeed, false, 0.0f},
        {"noise.positionAmount", m->noise.positionAmount, false, 1.0f},
        {"noise.rotationAmount", m->noise.rotationAmount, false, 0.0f},
        {"noise.sizeAmount", m->noise.sizeAmount, false, 0.0f},
        {"sizeBySpeed.curve", m->sizeBySpeed.curve, true, 1.0f},
        {"sizeBySpeed.z", m->sizeBySpeed.z, true, 1.0f},
        {"rotationBySpeed.curve", m->rotationBySpeed.curve, false, kQuarterPi},
        {"collision.m_Dampen", m->collision.m_Dampen, false, 0.0f},
        {"collision.m_Bounce", m->collision.m_Bounce, false, 1.0f},
        {"collision.m_EnergyLossOnCollision", m->collision.m_EnergyLossOnCollision, false, 0.0f},
        {"trail.lifetime", m->trail.lifetime, false, 1.0f},
        {"trail.widthOverTrail", m->trail.widthOverTrail, false, 1.0f},
        {"lights.rangeCurve", m->lights.rangeCurve, false, 1.0f},
        {"lights.intensityCurve", m->lights.intensityCurve, false, 1.0f},
        {"customData.vector1_3", m->customData.vector[1][3], false, 0.0f},
    };
    // For arrays a single element stands for the rest, such as burst slot 7 or component 3 of
    // vector 1.
    for (const auto& c : curves)
        EXPECT_TRUE(c.ramp ? IsRamp(c.curve, c.value) : IsConstant(c.curve, c.value)) << c.name;

    const struct
    {
        const char* name;
        const MinMaxGradient& gradient;
        int mode;
    } gradients[] = {
        {"color.gradient", m->color.gradient, kMinMaxGradientGradient},
        {"colorBySpeed.gradient", m->colorBySpeed.gradient, kMinMaxGradientGradient},
        {"trail.colorOverLifetime", m->trail.colorOverLifetime, kMinMaxGradientColor},
        {"trail.colorOverTrail", m->trail.colorOverTrail, kMinMaxGradientColor},
        {"customData.color0", m->customData.color[0], kMinMaxGradientColor},
    };
    for (const auto& g : gradients)
        EXPECT_TRUE(IsWhite(g.gradient, g.mode)) << g.name;

    // Plain fields, as numbers.
    const DefaultValue values[] = {
        {"initial.randomizeRotationDirection", m->initial.randomizeRotationDirection, 0},
        {"initial.size3D", m->initial.size3D, 0},
        {"initial.rotation3D", m->initial.rotation3D, 0},
        {"initial.overrideColor", m->initial.overrideColor.rgba, 0xFFFFFFFFu},
        {"initial.sizeMultiplier.y", m->initial.sizeMultiplier.y, 1},
        {"initial.lifetimeMultiplier", m->initial.lifetimeMultiplier, 1},
        {"shape.length", m->shape.length, 5},
        {"shape.boxThickness.x", m->shape.boxThickness.x, 0},
        {"shape.radiusThickness", m->shape.radiusThickness, 1},
        {"shape.donutRadius", m->shape.donutRadius, 0.2f},
        {"shape.m_Scale.z", m->shape.m_Scale.z, 1},
        {"shape.placementMode", m->shape.placementMode, 0},
        {"shape.m_UseMeshColors", m->shape.m_UseMeshColors, 1},
        {"shape.m_UseMeshMaterialIndex", m->shape.m_UseMeshMaterialIndex, 0},
        {"shape.alignToDirection", m->shape.alignToDirection, 0},
        {"shape.arc.value", m->shape.arc.value, 360},
        {"shape.m_Random.z", m->shape.m_Random.z[3], 0x6C078966u},
        {"shape.m_Random.w", m->shape.m_Random.w[0], 0x714ACB3Fu},
        {"emission.m_BurstCount", m->emission.m_BurstCount, 0},
        {"emission.burst.cycleCount", m->emission.m_Bursts[3].cycleCount, 1},
        {"emission.burst.repeatInterval", m->emission.m_Bursts[3].repeatInterval, 0.01f},
        {"uv.tilesX", m->uv.tilesX, 1},
        {"uv.cycles", m->uv.cycles, 1},
        {"uv.uvChannelMask", m->uv.uvChannelMask, -1},
        {"uv.randomRow", m->uv.randomRow, 1},
        {"uv.sprites", double(m->uv.sprites.size()), 1},
        {"uv.sprite", m->uv.sprites[0].sprite.GetInstanceID(), 0},
        {"inheritVelocity.mode", m->inheritVelocity.mode, 0},
        {"force.randomizePerFrame", m->force.randomizePerFrame, 0},
        {"force.random.y", m->force.random.y[2], 1},
        {"externalForces.multiplier", m->externalForces.multiplier, 1},
        {"clampVelocity.multiplyDragByParticleSize", m->clampVelocity.multiplyDragByParticleSize, 1},
        {"clampVelocity.multiplyDragByParticleVelocity", m->clampVelocity.multiplyDragByParticleVelocity, 1},
        {"clampVelocity.dampen", m->clampVelocity.dampen, 0},
        {"noise.frequency", m->noise.frequency, 0.5},
        {"noise.damping", m->noise.damping, 1},
        {"noise.octaves", m->noise.octaves, 1},
        {"noise.octaveMultiplier", m->noise.octaveMultiplier, 0.5},
        {"noise.octaveScale", m->noise.octaveScale, 2},
        {"noise.quality", m->noise.quality, 2},
        {"noise.remapEnabled", m->noise.remapEnabled, 0},
        {"sizeBySpeed.range.y", m->sizeBySpeed.range.y, 1},
        {"rotationBySpeed.range.x", m->rotationBySpeed.range.x, 0},
        {"colorBySpeed.range.y", m->colorBySpeed.range.y, 1},
        {"collision.multiplyColliderForceByCollisionAngle", m->collision.multiplyColliderForceByCollisionAngle, 1},
        {"collision.maxKillSpeed", m->collision.maxKillSpeed, 10000},
        {"collision.radiusScale", m->collision.radiusScale, 1},
        {"collision.collidesWith", m->collision.collidesWith.m_Bits, 0xFFFFFFFFu},
        {"collision.maxCollisionShapes", m->collision.maxCollisionShapes, 256},
        {"collision.voxelSize", m->collision.voxelSize, 0.5},
        {"collision.collidesWithDynamic", m->collision.collidesWithDynamic, 1},
        {"collision.interiorCollisions", m->collision.interiorCollisions, 0},
        {"trail.ratio", m->trail.ratio, 1},
        {"trail.minVertexDistance", m->trail.minVertexDistance, 0.2f},
        {"trail.dieWithParticles", m->trail.dieWithParticles, 1},
        {"trail.sizeAffectsWidth", m->trail.sizeAffectsWidth, 1},
        {"trail.sizeAffectsLifetime", m->trail.sizeAffectsLifetime, 0},
        {"trail.inheritParticleColor", m->trail.inheritParticleColor, 1},
        {"trigger.inside", m->trigger.inside, kTriggerKill},
        {"trigger.exit", m->trigger.exit, kTriggerIgnore},
        {"trigger.radiusScale", m->trigger.radiusScale, 1},
        {"sub.subEmitters", double(m->sub.subEmitters.size()), 0},
        {"lights.ratio", m->lights.ratio, 0},
        {"lights.randomDistribution", m->lights.randomDistribution, 1},
        {"lights.intensity", m->lights.intensity, 1},
        {"lights.maxLights", m->lights.maxLights, 20},
        {"lights.random.w", m->lights.random.w, 1900727103u},
        {"customData.mode1", m->customData.mode[1], 0},
        {"customData.vectorComponentCount0", m->customData.vectorComponentCount[0], 4},
    };
    // The random words in the table are what seeding by y = 1812433253 x + 1 and so on gives from
    // x = 0: y = 1, z = 0x6C078966 and w = 0x714ACB3F, which is 1900727103 in decimal.
    for (const auto& v : values)
        EXPECT_EQ(v.expected, v.actual) << v.name;

    // The noise remap curves run straight from -1 to 1.
    for (const MinMaxCurve* remap : {&m->noise.remap, &m->noise.remapY, &m->noise.remapZ})
    {
        // Slope 2 is the rise from -1 to 1 over a length of 1, which makes the curve a straight
        // line: at 0.5 it gives -1 + 2 * 0.5 = 0. The ASSERTs stop before a missing key is read.
        ASSERT_EQ(kMinMaxCurveCurve, remap->minMaxState);
        ASSERT_EQ(2, remap->GetMaxCurve()->curve.GetKeyCount());
        EXPECT_EQ(Keyframe(0.0f, -1.0f, 2.0f, 2.0f), remap->GetMaxCurve()->curve.GetKey(0));
        EXPECT_EQ(Keyframe(1.0f, 1.0f, 2.0f, 2.0f), remap->GetMaxCurve()->curve.GetKey(1));
        EXPECT_FLOAT_EQ(0.0f, remap->Evaluate(0.5f, 0.0f));
    }
}

TEST(ParticleModuleSet, ResetRestoresDefaultsAndKeepsWhatTheModulesOwn)
{
    ModuleSetHolder m;
    const Keyframe four[4] = {Keyframe(0, 0), Keyframe(0.3f, 1), Keyframe(0.6f, 2), Keyframe(1, 3)};
    m->noise.remap.GetOrCreateMaxCurve()->curve.Assign(four, four + 4);
    // Remembered to show later that Reset rewrites the keys inside this curve and does not
    // allocate another one, so pointers to it stay valid.
    const ParticleCurve* remapCurve = m->noise.remap.GetMaxCurve();
    m->uv.sprites.resize(3);
    // Slot 1 stays empty. Only the first entry is to survive Reset, so the ids 41 and 43 tell
    // which one was kept.
    m->uv.sprites[0].sprite = PPtr<Object>(41);
    m->uv.sprites[2].sprite = PPtr<Object>(43);
    // A non-default value, because the default 1 would look the same whether Reset touched the
    // limit or not.
    m->clampVelocity.x.Reset(kMinMaxCurveConstant, 7.0f);
    // References to other objects survive Reset while the numbers beside them return to defaults:
    // the mesh id 79 stays but the angle 80 becomes 25.
    m->collision.planes[2] = PPtr<Transform>(77);
    m->trigger.collisionShapes[5] = PPtr<Virel::Component>(78);
    m->shape.m_Mesh = PPtr<Mesh>(79);
    m->shape.angle = 80.0f;
    m->emission.m_BurstCount = 3;
    m->initial.enabled = false;
    m->sub.subEmitters.resize(2);
    m->lights.maxLights = 3;

    m->Reset();
    ASSERT_EQ(2, m->noise.remap.GetMaxCurve()->curve.GetKeyCount()) << "four remap keys become the two again";
    EXPECT_EQ(remapCurve, m->noise.remap.GetMaxCurve()) << "and in the curve the module already owned";
    ASSERT_EQ(1u, m->uv.sprites.size());
    EXPECT_EQ(41, m->uv.sprites[0].sprite.GetInstanceID()) << "three sprites keep the first";
    EXPECT_TRUE(IsConstant(m->clampVelocity.x, 7.0f)) << "the clamp limits are not reset";
    EXPECT_EQ(77, m->collision.planes[2].GetInstanceID());
    EXPECT_EQ(78, m->trigger.collisionShapes[5].GetInstanceID());
    EXPECT_EQ(79, m->shape.m_Mesh.GetInstanceID());
    EXPECT_EQ(25.0f, m->shape.angle);
    EXPECT_EQ(0, m->emission.m_BurstCount);
    EXPECT_TRUE(m->initial.enabled);
    EXPECT_TRUE(m->sub.subEmitters.empty());
    EXPECT_EQ(20, m->lights.maxLights);
}

TEST(ParticleModuleSet, ValidationsClampEveryBoundTheyKeep)
{
    // spoil puts a value out of bounds and holds tells whether validation brought it to the
    // expected one. Lambdas without captures convert to these plain function pointers, so a row
    // can only work on the set it is given.
    struct Case
    {
        const char* name;
        void (*spoil)(ParticleModuleSet&);
        bool (*holds)(ParticleModuleSet&);
    };
    // The speed ranges come back with 0.001 between their ends, but different ends move: sizes
    // lower the minimum, from 3..2 to 1.999..2, while rotations raise the maximum, from 3..2 to
    // 3..3.001. A shape radius that is not a number falls to the lower bound 0.01. Clamping
    // uv.frameOverTime to 0.9999 has to leave its polynomial form valid.
    const Case cases[] = {
        {"initial lifetime low", [](ParticleModuleSet& s) { s.initial.startLifetime.SetScalar(0.0f); },
         [](ParticleModuleSet& s) { return s.initial.startLifetime.scalar == 0.05f; }},
        {"initial speed high", [](ParticleModuleSet& s) { s.initial.startSpeed.SetScalar(1e9f); },
         [](ParticleModuleSet& s) { return s.initial.startSpeed.scalar == 1e5f; }},
        {"initial size negative", [](ParticleModuleSet& s) { s.initial.startSizeZ.SetScalar(-3.0f); },
         [](ParticleModuleSet& s) { return s.initial.startSizeZ.scalar == 0.0f; }},
        {"initial particles", [](ParticleModuleSet& s) { s.initial.maxNumParticles = -5; },
         [](ParticleModuleSet& s) { return s.initial.maxNumParticles == 0; }},
        {"initial flip share", [](ParticleModuleSet& s) { s.initial.randomizeRotationDirection = 2.0f; },
         [](ParticleModuleSet& s) { return s.initial.randomizeRotationDirection == 1.0f; }},
        {"initial rotations unclamped", [](ParticleModuleSet& s) { s.initial.startRotation.SetScalar(-1e7f); },
         [](ParticleModuleSet& s) { return s.initial.startRotation.scalar == -1e7f; }},
        {"shape type", [](ParticleModuleSet& s) { s.shape.type = 40; },
         [](ParticleModuleSet& s) { return s.shape.type == 17; }},
        {"shape angle", [](ParticleModuleSet& s) { s.shape.angle = 120.0f; },
         [](ParticleModuleSet& s) { return s.shape.angle == 90.0f; }},
        {"shape radius", [](ParticleModuleSet& s) { s.shape.radius.value = std::nanf(""); },
         [](ParticleModuleSet& s) { return s.shape.radius.value == 0.01f; }},
        {"shape arc", [](ParticleModuleSet& s) { s.shape.arc.value = 400.0f; },
         [](ParticleModuleSet& s) { return s.shape.arc.value == 360.0f; }},
        {"shape scale", [](ParticleModuleSet& s) { s.shape.m_Scale.y = -2.0f; },
         [](ParticleModuleSet& s) { return s.shape.m_Scale.y == 0.0f; }},
        {"shape donut", [](ParticleModuleSet& s) { s.shape.donutRadius = 0.0f; },
         [](ParticleModuleSet& s) { return s.shape.donutRadius == 0.01f; }},
        {"emission rate", [](ParticleModuleSet& s) { s.emission.rateOverTime.SetScalar(-4.0f); },
         [](ParticleModuleSet& s) { return s.emission.rateOverTime.scalar == 0.0f; }},
        {"emission burst",
         [](ParticleModuleSet& s)
         {
             // Only bursts below m_BurstCount are validated, so the count of 1 is needed for slot
             // 0 to be clamped; the row after this one shows slot 5 left at -3.
             s.emission.m_BurstCount = 1;
             // 9 comes back as 5, which is also the default length of the settings written with
             // the set.
             s.emission.m_Bursts[0].time = 9.0f;
             // Counts are cut to whole numbers and kept from going negative: 7.9 becomes 7 and
             // -2.5 becomes 0.
             s.emission.m_Bursts[0].countCurve.scalar = 7.9f;
             s.emission.m_Bursts[0].countCurve.minScalar = -2.5f;
             // The top bit makes this negative when read as a signed 32-bit number, and it must
             // come back as 0 instead of a huge number of cycles.
             s.emission.m_Bursts[0].cycleCount = 0x80000001u;
             s.emission.m_Bursts[0].repeatInterval = 0.0f;
         },
         [](ParticleModuleSet& s)
         {
             const ParticleSystemEmissionBurst& b = s.emission.m_Bursts[0];
             return b.time == 5.0f && b.countCurve.scalar == 7.0f && b.countCurve.minScalar == 0.0f &&
                    b.cycleCount == 0 && b.repeatInterval == 0.01f;
         }},
        {"emission unused burst", [](ParticleModuleSet& s) { s.emission.m_Bursts[5].time = -3.0f; },
         [](ParticleModuleSet& s) { return s.emission.m_Bursts[5].time == -3.0f; }},
        {"uv tiles and row",
         [](ParticleModuleSet& s)
         {
             // With the tile count raised from 0 to 1, row 0 is the only one left, so row 5
             // becomes 0: the row limit rests on the clamped tile count. Cycles are cut to a whole
             // number, 2.7 to 2.
             s.uv.tilesY = 0;
             s.uv.rowIndex = 5;
             s.uv.cycles = 2.7f;
         },
         [](ParticleModuleSet& s) { return s.uv.tilesY == 1 && s.uv.rowIndex == 0 && s.uv.cycles == 2.0f; }},
        {"uv cycles low", [](ParticleModuleSet& s) { s.uv.cycles = 0.5f; },
         [](ParticleModuleSet& s) { return s.uv.cycles == 1.0f; }},
        {"uv frames", [](ParticleModuleSet& s) { s.uv.frameOverTime.SetScalar(3.0f); },
         [](ParticleModuleSet& s)
         { return s.uv.frameOverTime.scalar == 0.9999f && s.uv.frameOverTime.polynomialValid; }},
        {"uv flips", [](ParticleModuleSet& s) { s.uv.flipV = -1.0f; },
         [](ParticleModuleSet& s) { return s.uv.flipV == 0.0f; }},
        {"inherit velocity", [](ParticleModuleSet& s) { s.inheritVelocity.curve.SetScalar(-2e5f); },
         [](ParticleModuleSet& s) { return s.inheritVelocity.curve.scalar == -1e5f; }},
        {"clamp velocity",
         [](ParticleModuleSet& s)
         {
             // Both sides of the bounds are tried: dampen is too high and goes to 1, magnitude is
             // negative and goes to 0, and drag stops at 100000.
             s.clampVelocity.dampen = 3.0f;
             s.clampVelocity.magnitude.SetScalar(-1.0f);
             s.clampVelocity.drag.SetScalar(2e5f);
         },
         [](ParticleModuleSet& s)
         {
             return s.clampVelocity.dampen == 1.0f && s.clampVelocity.magnitude.scalar == 0.0f &&
                    s.clampVelocity.drag.scalar == 100000.0f;
         }},
        {"noise",
         [](ParticleModuleSet& s)
         {
             // A frequency of 0 is raised to 0.0001 and so stays positive. Octaves end in 1..4,
             // the low end being tried in the next row, and octaveScale may not drop below 1.
             s.noise.frequency = 0.0f;
             s.noise.octaves = 9;
             s.noise.octaveScale = 0.5f;
             s.noise.quality = -1;
         },
         [](ParticleModuleSet& s) {
             return s.noise.frequency == 1e-4f && s.noise.octaves == 4 && s.noise.octaveScale == 1.0f &&
                    s.noise.quality == 0;
         }},
        {"noise octaves low", [](ParticleModuleSet& s) { s.noise.octaves = 0; },
         [](ParticleModuleSet& s) { return s.noise.octaves == 1; }},
        {"size by speed", [](ParticleModuleSet& s) { s.sizeBySpeed.range = Vector2f(3.0f, 2.0f); },
         [](ParticleModuleSet& s) { return s.sizeBySpeed.range.x == 2.0f - 0.001f && s.sizeBySpeed.range.y == 2.0f; }},
        {"rotation by speed", [](ParticleModuleSet& s) { s.rotationBySpeed.range = Vector2f(3.0f, 2.0f); },
         [](ParticleModuleSet& s)
         { return s.rotationBySpeed.range.x == 3.0f && s.rotationBySpeed.range.y == 3.0f + 0.001f; }},
        {"colour by speed", [](ParticleModuleSet& s) { s.colorBySpeed.range = Vector2f(1.0f, 1.0f); },
         [](ParticleModuleSet& s) { return s.colorBySpeed.range.x == 1.0f - 0.001f; }},
        {"collision",
         [](ParticleModuleSet& s)
         {
             // maxKillSpeed rises from -1 to 0, and minKillSpeed drops from 4 to 0 so that it does
             // not exceed the clamped maximum. radiusScale stops at 0.01 and not at 0, as in the
             // trigger row.
             s.collision.m_Bounce.SetScalar(5.0f);
             s.collision.maxKillSpeed = -1.0f;
             s.collision.minKillSpeed = 4.0f;
             s.collision.radiusScale = 0.0f;
             s.collision.maxCollisionShapes = -3;
             s.collision.colliderForce = -2.0f;
         },
         [](ParticleModuleSet& s)
         {
             return s.collision.m_Bounce.scalar == 2.0f && s.collision.maxKillSpeed == 0.0f &&
                    s.collision.minKillSpeed == 0.0f && s.collision.radiusScale == 0.01f &&
                    s.collision.maxCollisionShapes == 0 && s.collision.colliderForce == 0.0f;
         }},
        {"trigger", [](ParticleModuleSet& s) { s.trigger.radiusScale = 0.0f; },
         [](ParticleModuleSet& s) { return s.trigger.radiusScale == 0.01f; }},
        {"lights",
         [](ParticleModuleSet& s)
         {
             // A ratio is a share from 0 to 1, tried here above its bounds and in the trail row
             // below them. A negative range or light count ends at 0.
             s.lights.ratio = 2.0f;
             s.lights.rangeCurve.SetScalar(-1.0f);
             s.lights.maxLights = -1;
         },
         [](ParticleModuleSet& s)
         { return s.lights.ratio == 1.0f && s.lights.rangeCurve.scalar == 0.0f && s.lights.maxLights == 0; }},
        {"trail",
         [](ParticleModuleSet& s)
         {
             s.trail.ratio = -1.0f;
             // Trail lifetime is capped at 1, so 2 comes back as 1; the default of 1 is the
             // largest value allowed.
             s.trail.lifetime.SetScalar(2.0f);
             s.trail.minVertexDistance = -1.0f;
             s.trail.widthOverTrail.SetScalar(-1.0f);
         },
         [](ParticleModuleSet& s)
         {
             return s.trail.ratio == 0.0f && s.trail.lifetime.scalar == 1.0f && s.trail.minVertexDistance == 0.0f &&
                    s.trail.widthOverTrail.scalar == 0.0f;
         }},
        {"custom data",
         [](ParticleModuleSet& s)
         {
             // 0 and 9 lie on either side of the allowed 1 to 4. The upper bound matches the four
             // curves of a vector, whose last has index 3.
             s.customData.vectorComponentCount[0] = 0;
             s.customData.vectorComponentCount[1] = 9;
         },
         [](ParticleModuleSet& s)
         { return s.customData.vectorComponentCount[0] == 1 && s.customData.vectorComponentCount[1] == 4; }},
    };
    for (const Case& c : cases)
    {
        // A new set for each row, so that a spoiled value cannot affect later rows.
        ModuleSetHolder modules;
        c.spoil(*modules.set);
        ParticleMainSettings settings;
        // The clamps run in every transfer kind; the write is the one that changes no bytes.
        WriteWith([&](BinaryWriteTransfer& transfer)
                  { TransferParticleSystemSettings(transfer, settings, *modules.set); });
        // Looks at the objects in memory, not at the bytes: the clamps change the set itself
        // during the write.
        EXPECT_TRUE(c.holds(*modules.set)) << c.name;
    }
}

// Each module's stored record on its own.
template <class Module> void ExpectModuleRoundTrips(Module& module)
{
    SCOPED_TRACE(Module::GetTypeString());
    const std::vector<uint8_t> bytes = WriteWith([&](BinaryWriteTransfer& t) { module.Transfer(t); });
    ASSERT_GE(bytes.size(), 4u);
    // The flag is compared only after the write, because writing may change it. RoundTrip has just
    // cleared the initial module's flag and the write sets it again, so the expected byte for that
    // module is 1.
    EXPECT_EQ(module.enabled ? 1 : 0, bytes[0]) << "the record opens with the enabled byte";
    EXPECT_EQ(0, bytes[1] | bytes[2] | bytes[3]) << "and three bytes of padding";
    Module read;
    // Starts with the opposite flag, so a read that skipped the enabled byte would be noticed.
    read.enabled = !module.enabled;
    ASSERT_TRUE(ReadStoredRecord(bytes, read));
    EXPECT_EQ(module.enabled, read.enabled);
    // Modules are compared by their bytes: if the second write matches the first, the stored
    // fields came through the read.
    EXPECT_EQ(bytes, WriteWith([&](BinaryWriteTransfer& t) { read.Transfer(t); }));

    // The same bytes go through the second reader, which follows a type tree; that is the path
    // records of older versions take.
    TypeTree tree;
    TypeTreeTransfer treeTransfer(tree, 0);
    treeTransfer.TransferRoot(module, Module::GetTypeString());
    const TypeTreeIterator first = tree.Root().Children();
    ASSERT_FALSE(first.IsNull());
    EXPECT_STREQ("enabled", first.Name());
    EXPECT_STREQ("bool", first.Type());
    // The node counts the one byte of the bool; the three padding bytes come from its alignment.
    EXPECT_EQ(1, first.GetNode()->m_ByteSize);
    EXPECT_TRUE(IsAligned(first));
    Module checked;
    checked.enabled = !module.enabled;
    ASSERT_TRUE(CheckedReadStoredRecord(bytes, tree, checked));
    EXPECT_EQ(bytes, WriteWith([&](BinaryWriteTransfer& t) { checked.Transfer(t); }));
}

struct RoundTrip
{
    // Changes the module it visits, so the set is left with its flags flipped, except for the
    // initial module's.
    template <class Module> void operator()(Module& module)
    {
        // Flip the flag (the initial module is always written enabled).
        module.enabled = !module.enabled;
        ExpectModuleRoundTrips(module);
    }
};

TEST(ParticleModuleSet, EveryModuleRecordRoundTripsAndOpensWithItsEnabledByte)
{
    ModuleSetHolder m;
    // Gives the parts of varying size something to store: two bursts, two sprites, a sub-emitter
    // and a two-gradient colour. By default there are no bursts and no sub-emitters, and their
    // entries would go untested.
    m->emission.m_BurstCount = 2;
    m->emission.m_Bursts[1].countCurve.Reset(kMinMaxCurveTwoConstants, 4.0f);
    m->uv.sprites.resize(2);
    m->uv.sprites[1].sprite = PPtr<Object>(12);
    m->sub.subEmitters.resize(1);
    m->sub.subEmitters[0].type = kSubEmitterDeath;
    m->sub.subEmitters[0].properties = kSubEmitterInheritColor | kSubEmitterInheritLifetime;
    m->customData.color[1].Reset(kMinMaxGradientTwoGradients);
    m->ForEachModule(RoundTrip());
    EXPECT_TRUE(m->initial.enabled) << "the initial module is always enabled";
}

TEST(ParticleModuleSet, StoredRecordsNameTheirFieldsInOrder)
{
    ModuleSetHolder m;
    // Each call builds a tree of its own, because the field list is read from the tree's root.
    // RootFields gives name and type joined by a colon.
    const auto fields = [](auto& module)
    {
        TypeTree tree;
        TypeTreeTransfer transfer(tree, 0);
        transfer.TransferRoot(module, module.GetTypeString());
        return RootFields(tree);
    };
    // Names, types and order are all part of the stored format. A rename or a swap of two fields
    // fails here even though a round trip would still succeed.
    EXPECT_EQ((std::vector<std::string>{"enabled:bool", "x:MinMaxCurve", "y:MinMaxCurve", "z:MinMaxCurve",
                                        "magnitude:MinMaxCurve", "separateAxis:bool", "inWorldSpace:bool",
                                        "multiplyDragByParticleSize:bool", "multiplyDragByParticleVelocity:bool",
                                        "dampen:float", "drag:MinMaxCurve"}),
              fields(m->clampVelocity));
    EXPECT_EQ((std::vector<std::string>{"enabled:bool", "curve:MinMaxCurve", "y:MinMaxCurve", "z:MinMaxCurve",
                                        "range:Vector2f", "separateAxes:bool"}),
              fields(m->sizeBySpeed));
    EXPECT_EQ((std::vector<std::string>{"enabled:bool", "ratio:float", "light:PPtr<Light>", "randomDistribution:bool",
                                        "color:bool", "range:bool", "intensity:bool", "rangeCurve:MinMaxCurve",
                                        "intensityCurve:MinMaxCurve", "maxLights:int"}),
              fields(m->lights));
    const std::vector<std::string> collision = fields(m->collision);
    // The longer records are checked by their size and a few positions. The size comes first as an
    // ASSERT, so the indices below stay in range.
    ASSERT_EQ(26u, collision.size());
    EXPECT_EQ("plane0:PPtr<Transform>", collision[7]);
    EXPECT_EQ("collidesWith:BitField", collision[19]);
    EXPECT_EQ("interiorCollisions:bool", collision[25]);
    const std::vector<std::string> shape = fields(m->shape);
    ASSERT_EQ(24u, shape.size());
    EXPECT_EQ("m_SkinnedMeshRenderer:PPtr<SkinnedMeshRenderer>", shape[13]);
    EXPECT_EQ("arc:MultiModeParameter", shape[23]);
    const std::vector<std::string> custom = fields(m->customData);
    // One flag plus seven fields for each of the two sets of custom data makes 15; color0 is at 3
    // and the last curve of the second vector at 14.
    ASSERT_EQ(15u, custom.size());
    EXPECT_EQ("color0:MinMaxGradient", custom[3]);
    EXPECT_EQ("vector1_3:MinMaxCurve", custom[14]);
    EXPECT_EQ((std::vector<std::string>{"enabled:bool", "subEmitters:vector"}), fields(m->sub));
    EXPECT_EQ((std::vector<std::string>{"enabled:bool", "rateOverTime:MinMaxCurve", "rateOverDistance:MinMaxCurve",
                                        "m_BurstCount:int", "m_Bursts:vector"}),
              fields(m->emission));

    TypeTree tree;
    TypeTreeTransfer transfer(tree, 0);
    transfer.TransferRoot(m->collision, "CollisionModule");
    // Collision records of versions below 3 are converted when read, so newly stored ones have to
    // carry 3 or their radius could be scaled down again.
    EXPECT_EQ(3, tree.Root().GetNode()->m_Version);
    const TypeTreeIterator bits = Child(Child(tree.Root(), "collidesWith"), "m_Bits");
    ASSERT_FALSE(bits.IsNull());
    // The mask picks out the expected flags, so further flags on the node do not matter.
    EXPECT_EQ(kParticleLayerMaskFlags, bits.GetNode()->m_MetaFlag & kParticleLayerMaskFlags);
    TypeTree speedTree;
    TypeTreeTransfer speedTransfer(speedTree, 0);
    speedTransfer.TransferRoot(m->colorBySpeed, "ColorBySpeedModule");
    EXPECT_EQ(kParticleRangeFlags, Child(speedTree.Root(), "range").GetNode()->m_MetaFlag & kParticleRangeFlags);
}
} // namespace

namespace
{
TEST(ParticleMainSettings, DefaultsAndValidation)
{
    ParticleMainSettings s;
    EXPECT_EQ(5.0f, s.lengthInSec);
    EXPECT_EQ(1.0f, s.simulationSpeed);
    EXPECT_EQ(0u, s.randomSeed);
    EXPECT_TRUE(s.autoRandomSeed);
    EXPECT_TRUE(s.looping);
    EXPECT_FALSE(s.prewarm);
    EXPECT_TRUE(s.playOnAwake);
    EXPECT_FALSE(s.useUnscaledTime);
    EXPECT_TRUE(s.useRigidbodyForVelocity);
    EXPECT_EQ(kStopActionNone, s.stopAction);
    EXPECT_EQ(kSpaceLocal, s.moveWithTransform);
    EXPECT_EQ(kScalingLocal, s.scalingMode);
    EXPECT_EQ(0, s.moveWithCustomTransform.GetInstanceID());
    EXPECT_TRUE(IsConstant(s.startDelay, 0.0f));

    // Reset keeps the custom-space transform.
    s.moveWithCustomTransform = PPtr<Transform>(5);
    // Changed as a contrast: the scaling mode goes back to its default while the transform set
    // above stays.
    s.scalingMode = kScalingHierarchy;
    s.Reset();
    EXPECT_EQ(5, s.moveWithCustomTransform.GetInstanceID());
    EXPECT_EQ(kScalingLocal, s.scalingMode);

    struct Case
    {
        // Inputs first, then what Validate must leave of them; looping is an input only, as it
        // steers the prewarm rule.
        float length, speed, delay;
        bool looping, prewarm;
        float expectedLength, expectedSpeed, expectedDelay;
        bool expectedPrewarm;
    };
    // Length is held to 0.1..100000 and speed to 0..100: 0.05 rises to 0.1, 250000 falls to
    // 100000, -1 becomes 0 and 150 becomes 100. The last row sits on two of these bounds and has
    // to come back unchanged.
    const Case cases[] = {
        {0.05f, -1.0f, 2.0f, false, true, 0.1f, 0.0f, 2.0f, false},           // no prewarm without looping
        {250000.0f, 150.0f, 2.0f, true, true, 100000.0f, 100.0f, 0.0f, true}, // no delay with prewarm
        {3.0f, 2.0f, -4.0f, true, false, 3.0f, 2.0f, 0.0f, false},
        {0.1f, 100.0f, 0.5f, true, false, 0.1f, 100.0f, 0.5f, false}, // in range: unchanged
    };
    for (const Case& c : cases)
    {
        ParticleMainSettings v;
        v.lengthInSec = c.length;
        v.simulationSpeed = c.speed;
        // Two constants and not one, so the prewarm row can show that the mode changes as well.
        v.startDelay.Reset(kMinMaxCurveTwoConstants, c.delay);
        v.looping = c.looping;
        v.prewarm = c.prewarm;
        v.Validate();
        SCOPED_TRACE(testing::Message() << c.length << " " << c.speed << " " << c.delay);
        EXPECT_EQ(c.expectedLength, v.lengthInSec);
        EXPECT_EQ(c.expectedSpeed, v.simulationSpeed);
        EXPECT_EQ(c.expectedDelay, v.startDelay.scalar);
        EXPECT_EQ(c.expectedPrewarm, v.prewarm);
        if (c.looping && c.prewarm)
        {
            // A scalar of 0 is not enough here: a remaining range could still delay the start, so
            // mode and minimum are checked too.
            EXPECT_TRUE(IsConstant(v.startDelay, 0.0f));
        }
    }
    ParticleMainSettings notANumber;
    // Comparisons with NaN are false, so a clamp made of them lets it through. The shape radius
    // behaves differently and falls to its lower bound; code that needs a real length cannot rely
    // on Validate for it.
    notANumber.lengthInSec = std::nanf("");
    notANumber.Validate();
    EXPECT_TRUE(std::isnan(notANumber.lengthInSec)) << "a length that is not a number stays so";
}
} // namespace
