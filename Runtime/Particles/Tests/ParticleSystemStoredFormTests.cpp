/*
 * Pins down the stored form of a particle system as a plain record, with no object around it. The
 * same Transfer call writes the record, describes it as a type tree or remaps its references,
 * depending on the transfer passed in. WriteSystem and SystemTree supply current bytes and layout,
 * while OldSystem and ReadOld take a record of an older version through the checked read. Together
 * the tests fix the field order, the clamping, the conversion of old versions and what is left
 * after damaged data.
 */
#include "Runtime/Particles/Testing/ParticleStoredForms.h"

#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/Persistent/Testing/ObjectTransferTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace
{
using namespace SettingsTransfer;

// Takes the record by non-const reference because Transfer may change it: values out of range go
// into the bytes as they are and are clamped in the record afterwards. A second write of the same
// record can therefore give different bytes.
std::vector<uint8_t> WriteSystem(StoredParticleSystem& system)
{
    return WriteWith([&](BinaryWriteTransfer& transfer) { system.Transfer(transfer); });
}

// Builds the layout that the checked reads need. It depends on the record's fields and not on
// bytes, so it can be taken before or after a write.
TypeTree SystemTree(StoredParticleSystem& system)
{
    TypeTree tree;
    TypeTreeTransfer transfer(tree, 0);
    transfer.TransferRoot(system, StoredParticleSystem::GetTypeString());
    return tree;
}

TEST(ParticleSystemStoredForm, WriteReadWriteIsByteIdenticalInEveryRead)
{
    // A new record alone could not show a lost field, since the reader's own default would fill
    // the gap. The edited one can.
    for (bool edited : {false, true})
    {
        SCOPED_TRACE(edited ? "edited" : "new");
        StoredParticleSystem source;
        if (edited)
            FillStoredParticleSystem(source);
        const std::vector<uint8_t> bytes = WriteSystem(source);
        const TypeTree tree = SystemTree(source);

        StoredParticleSystem streamed;
        ASSERT_TRUE(ReadStoredRecord(bytes, streamed));
        EXPECT_EQ(bytes, WriteSystem(streamed));
        StoredParticleSystem checked;
        ASSERT_TRUE(CheckedReadStoredRecord(bytes, tree, checked));
        EXPECT_EQ(bytes, WriteSystem(checked));
        // Byte equality compares only what is written. These two compare source and result
        // directly, one in the main settings and one in an array inside a module.
        EXPECT_EQ(source.settings.randomSeed, checked.settings.randomSeed);
        EXPECT_EQ(source.modules->sub.subEmitters.size(), checked.modules->sub.subEmitters.size());
    }
}

TEST(ParticleSystemStoredForm, TheRootHoldsTheMainSettingsThenTheModulesInStoredOrder)
{
    StoredParticleSystem system;
    const TypeTree tree = SystemTree(system);
    EXPECT_EQ(5, tree.Root().GetNode()->m_Version);
    EXPECT_STREQ("ParticleSystem", tree.Root().Type());
    // The order is part of the format: the streamed read has no names and takes the values by
    // position, so moving an entry would make it misread existing data. The 14 main settings come
    // first, then the 22 modules.
    const std::vector<std::string> expected = {
        "lengthInSec:float",
        "simulationSpeed:float",
        "stopAction:int",
        "looping:bool",
        "prewarm:bool",
        "playOnAwake:bool",
        "useUnscaledTime:bool",
        "autoRandomSeed:bool",
        "useRigidbodyForVelocity:bool",
        "startDelay:MinMaxCurve",
        "moveWithTransform:int",
        "moveWithCustomTransform:PPtr<Transform>",
        "scalingMode:int",
        "randomSeed:int",
        "InitialModule:InitialModule",
        "ShapeModule:ShapeModule",
        "EmissionModule:EmissionModule",
        "SizeModule:SizeModule",
        "RotationModule:RotationModule",
        "ColorModule:ColorModule",
        "UVModule:UVModule",
        "VelocityModule:VelocityModule",
        "InheritVelocityModule:InheritVelocityModule",
        "ForceModule:ForceModule",
        "ExternalForcesModule:ExternalForcesModule",
        "ClampVelocityModule:ClampVelocityModule",
        "NoiseModule:NoiseModule",
        "SizeBySpeedModule:SizeBySpeedModule",
        "RotationBySpeedModule:RotationBySpeedModule",
        "ColorBySpeedModule:ColorBySpeedModule",
        "CollisionModule:CollisionModule",
        "TriggerModule:TriggerModule",
        "SubModule:SubModule",
        "LightsModule:LightsModule",
        "TrailModule:TrailModule",
        "CustomDataModule:CustomDataModule",
    };
    EXPECT_EQ(expected, RootFields(tree));
    // Alignment pads the bytes up to the next multiple of four. Three four-byte values and six
    // bools make 12 + 6 = 18 bytes, and aligning after useRigidbodyForVelocity brings that to 20,
    // where startDelay begins.
    for (const char* aligned : {"useRigidbodyForVelocity", "startDelay", "moveWithTransform"})
        EXPECT_TRUE(IsAligned(Child(tree.Root(), aligned))) << aligned;
    // Modules carry versions of their own, independent of the root's 5, so one module's form can
    // change without touching the others.
    EXPECT_EQ(3, Child(tree.Root(), "InitialModule").GetNode()->m_Version);
    EXPECT_EQ(5, Child(tree.Root(), "ShapeModule").GetNode()->m_Version);
    EXPECT_EQ(4, Child(tree.Root(), "EmissionModule").GetNode()->m_Version);
    EXPECT_EQ(2, Child(tree.Root(), "SubModule").GetNode()->m_Version);
}

TEST(ParticleSystemStoredForm, TheInitialModuleIsAlwaysStoredEnabled)
{
    StoredParticleSystem source;
    source.modules->initial.enabled = false;
    const std::vector<uint8_t> bytes = WriteSystem(source);
    StoredParticleSystem read;
    // The target is switched off as well. Otherwise a default of true could pass for a value that
    // came through the write and read.
    read.modules->initial.enabled = false;
    ASSERT_TRUE(ReadStoredRecord(bytes, read));
    EXPECT_TRUE(read.modules->initial.enabled);
}

TEST(ParticleSystemStoredForm, ReadValuesAreClampedSilently)
{
    // Each case pairs a function that puts a bad value into the settings with one that tells
    // whether the read corrected it. The lambdas capture nothing, so they convert to plain
    // function pointers.
    struct Case
    {
        const char* name;
        void (*spoil)(ParticleMainSettings&);
        bool (*holds)(const ParticleMainSettings&);
    };
    // Expected results: a length of 0 is raised to 0.1, a speed of 250 is lowered to 100, and a
    // start delay of -2 becomes 0.
    const Case cases[] = {
        {"length 0", [](ParticleMainSettings& s) { s.lengthInSec = 0.0f; },
         [](const ParticleMainSettings& s) { return s.lengthInSec == 0.1f; }},
        {"speed 250", [](ParticleMainSettings& s) { s.simulationSpeed = 250.0f; },
         [](const ParticleMainSettings& s) { return s.simulationSpeed == 100.0f; }},
        {"prewarm without looping",
         [](ParticleMainSettings& s)
         {
             // This rule joins two fields: each value is valid alone, but prewarm does not survive
             // a read when looping is off.
             s.looping = false;
             s.prewarm = true;
         },
         [](const ParticleMainSettings& s) { return !s.prewarm; }},
        {"negative delay", [](ParticleMainSettings& s) { s.startDelay.Reset(kMinMaxCurveConstant, -2.0f); },
         [](const ParticleMainSettings& s) { return s.startDelay.scalar == 0.0f; }},
    };
    for (const Case& c : cases)
    {
        // Stored as an older writer could: the write clamps after it has written.
        StoredParticleSystem source;
        c.spoil(source.settings);
        // The bytes must come from the first write after spoiling, while the record still holds
        // the bad value.
        const std::vector<uint8_t> bytes = WriteSystem(source);
        StoredParticleSystem streamed, checked;
        // Starts after the write, so only messages from the two reads count.
        ConsoleCapture capture;
        ASSERT_TRUE(ReadStoredRecord(bytes, streamed)) << c.name;
        ASSERT_TRUE(CheckedReadStoredRecord(bytes, SystemTree(source), checked)) << c.name;
        EXPECT_TRUE(c.holds(streamed.settings)) << c.name;
        EXPECT_TRUE(c.holds(checked.settings)) << c.name;
        EXPECT_TRUE(capture.Text().empty()) << "clamping says nothing";
    }
}

StoredParticleSystemOld OldSystem(int version)
{
    StoredParticleSystemOld old;
    old.version = version;
    return old;
}

// Reads an old form into a record supplied by the caller, so values set there beforehand show what
// the old form leaves alone. Conversion depends on the stored version and field names, which come
// with the tree, hence the checked read.
bool ReadOld(StoredParticleSystemOld& old, StoredParticleSystem& read)
{
    std::vector<uint8_t> bytes;
    TypeTree tree;
    StoredForm(old, StoredParticleSystemOld::GetTypeString(), bytes, tree);
    return CheckedReadStoredRecord(bytes, tree, read);
}

TEST(ParticleSystemStoredForm, OlderMainSettingsAreConverted)
{
    // store edits an old record of the given version, and holds judges the current settings that
    // come out of it.
    struct Case
    {
        const char* name;
        int version;
        void (*store)(StoredParticleSystemOld&);
        bool (*holds)(const ParticleMainSettings&);
    };
    // The version decides how a stored value is understood. Before version 4 the seed alone tells
    // whether seeding is automatic: 0 or no seed gives automatic with seed 0, while 1234 gives a
    // fixed seed. Version 4 has its own flag. The scaling mode and the start delay as a curve
    // count from version 2; version 1 gets shape-only scaling and a plain float delay.
    const Case cases[] = {
        {"version 4 moving with the transform is local", 4,
         [](StoredParticleSystemOld& o) { o.moveWithTransform = true; },
         [](const ParticleMainSettings& s) { return s.moveWithTransform == kSpaceLocal; }},
        {"version 4 not moving with it is world", 4, [](StoredParticleSystemOld& o) { o.moveWithTransform = false; },
         [](const ParticleMainSettings& s) { return s.moveWithTransform == kSpaceWorld; }},
        {"version 4 keeps its own automatic seed", 4,
         [](StoredParticleSystemOld& o)
         {
             // Seed 0 with the flag off is the pair that separates the versions: under the version
             // 3 rule the same seed would turn automatic seeding on.
             o.randomSeed = 0;
             o.autoRandomSeed = false;
         },
         [](const ParticleMainSettings& s) { return !s.autoRandomSeed && s.randomSeed == 0; }},
        {"version 3 seed 0 is automatic", 3, [](StoredParticleSystemOld& o) { o.randomSeed = 0; },
         [](const ParticleMainSettings& s) { return s.autoRandomSeed && s.randomSeed == 0; }},
        {"version 3 seed 1234 is kept", 3, [](StoredParticleSystemOld& o) { o.randomSeed = 1234; },
         [](const ParticleMainSettings& s) { return !s.autoRandomSeed && s.randomSeed == 1234; }},
        {"version 3 without a seed is automatic", 3, [](StoredParticleSystemOld& o) { o.withRandomSeed = false; },
         [](const ParticleMainSettings& s) { return s.autoRandomSeed && s.randomSeed == 0; }},
        {"version 2 keeps its scaling mode", 2, [](StoredParticleSystemOld& o) { o.scalingMode = kScalingHierarchy; },
         [](const ParticleMainSettings& s) { return s.scalingMode == kScalingHierarchy; }},
        {"version 1 scales the shape only", 1, [](StoredParticleSystemOld&) {},
         [](const ParticleMainSettings& s) { return s.scalingMode == kScalingShapeOnly; }},
        {"version 1 start delay becomes a constant", 1, [](StoredParticleSystemOld& o) { o.startDelay = 1.5f; },
         [](const ParticleMainSettings& s)
         { return s.startDelay.minMaxState == kMinMaxCurveConstant && s.startDelay.scalar == 1.5f; }},
        {"version 2 start delay is a curve", 2,
         [](StoredParticleSystemOld& o) { o.startDelayCurve.Reset(kMinMaxCurveTwoConstants, 2.5f); },
         [](const ParticleMainSettings& s)
         { return s.startDelay.minMaxState == kMinMaxCurveTwoConstants && s.startDelay.scalar == 2.5f; }},
        {"the former name of the speed", 4,
         [](StoredParticleSystemOld& o)
         {
             o.speedUnderFormerName = true;
             o.simulationSpeed = 3.0f;
         },
         [](const ParticleMainSettings& s) { return s.simulationSpeed == 3.0f; }},
        {"old values are clamped too", 1,
         [](StoredParticleSystemOld& o)
         {
             // Clamping comes after conversion: the float delay of -1 first becomes a constant
             // curve, whose scalar is then raised to 0, and the length goes from 0 to 0.1.
             o.lengthInSec = 0.0f;
             o.startDelay = -1.0f;
         },
         [](const ParticleMainSettings& s) { return s.lengthInSec == 0.1f && s.startDelay.scalar == 0.0f; }},
    };
    for (const Case& c : cases)
    {
        StoredParticleSystemOld old = OldSystem(c.version);
        c.store(old);
        StoredParticleSystem read;
        ASSERT_TRUE(ReadOld(old, read)) << c.name;
        EXPECT_TRUE(c.holds(read.settings)) << c.name;
    }

    // What an old file lacks keeps its value: the defaults of a new system.
    StoredParticleSystemOld bare = OldSystem(1);
    bare.withStartDelay = false;
    bare.withMoveWithTransform = false;
    StoredParticleSystem read;
    // Marker values set before the read. If the conversion assigned anything for the two absent
    // fields, these would be overwritten.
    read.settings.startDelay.Reset(kMinMaxCurveConstant, 0.25f);
    read.settings.moveWithTransform = kSpaceWorld;
    ASSERT_TRUE(ReadOld(bare, read));
    EXPECT_EQ(0.25f, read.settings.startDelay.scalar);
    EXPECT_EQ(kSpaceWorld, read.settings.moveWithTransform);
    EXPECT_EQ(10.0f, read.modules->emission.rateOverTime.scalar) << "modules the file lacks keep their defaults";
}

TEST(ParticleSystemStoredForm, AVersionOneInheritedVelocityBecomesTheInheritVelocityModule)
{
    struct Case
    {
        int version;
        float stored;
        bool enabled;
        float curve;
    };
    // Only a positive value from version 1 switches the module on, with the value as a constant
    // curve. Zero and -0.5 leave it off with a curve of 0, and 1e22 is cut to 1e5.
    const Case cases[] = {
        {1, 0.5f, true, 0.5f},   {1, 0.0f, false, 0.0f},
        {1, -0.5f, false, 0.0f}, {2, 0.5f, false, 0.0f}, // only version 1 kept it there
        {1, 1e22f, true, 1e5f},                          // held to the module's range like any stored multiplier
    };
    for (const Case& c : cases)
    {
        StoredParticleSystemOld old = OldSystem(c.version);
        // Without this the old form holds no initial module, and the inherited velocity would not
        // be stored at all.
        old.withInitialModule = true;
        old.initial.inheritVelocity = c.stored;
        // Shows that the initial module really was read, even in the cases where the inherited
        // velocity is expected to have no effect.
        old.initial.maxNumParticles = 77;
        StoredParticleSystem read;
        ASSERT_TRUE(ReadOld(old, read));
        SCOPED_TRACE(testing::Message() << "version " << c.version << " inherit " << c.stored);
        EXPECT_EQ(77, read.modules->initial.maxNumParticles);
        EXPECT_EQ(c.enabled, read.modules->inheritVelocity.enabled);
        EXPECT_EQ(kMinMaxCurveConstant, read.modules->inheritVelocity.curve.minMaxState);
        EXPECT_EQ(c.curve, read.modules->inheritVelocity.curve.scalar);
        // The initial module of version 2 or older stored its gravity as a float; absent, 0.
        EXPECT_EQ(kMinMaxCurveConstant, read.modules->initial.gravityModifier.minMaxState);
        EXPECT_EQ(0.0f, read.modules->initial.gravityModifier.scalar);
    }
}

TEST(ParticleSystemStoredForm, TheRemapVisitsEveryReference)
{
    StoredParticleSystem system;
    FillStoredParticleSystem(system);
    // An alias and not a copy, so the two renderers set below are part of the system when it is
    // remapped.
    ParticleModuleSet& m = *system.modules;
    m.shape.m_MeshRenderer = PPtr<MeshRenderer>(38);
    m.shape.m_SkinnedMeshRenderer = PPtr<SkinnedMeshRenderer>(39);
    MapReferences functor;
    // Each id from 31 to 39 maps to itself plus 100, so a rewritten reference is easy to tell: 31
    // becomes 131.
    for (int32_t id = 31; id <= 39; ++id)
        functor.table[id] = id + 100;
    RemapTransfer transfer(0, &functor, true);
    system.Transfer(transfer);
    std::vector<int32_t> visited = functor.visited;
    // Empty references are visited too, with id 0, and are dropped before the comparison.
    visited.erase(std::remove(visited.begin(), visited.end(), 0), visited.end());
    // Sorting leaves the visiting order open. A missing reference or one visited twice still
    // fails, because the list would then differ from the nine expected ids.
    std::sort(visited.begin(), visited.end());
    EXPECT_EQ((std::vector<int32_t>{31, 32, 33, 34, 35, 36, 37, 38, 39}), visited);
    // Visiting is not enough: the new id must also be stored back into the field, including
    // references inside arrays such as the second sprite and the fifth plane.
    EXPECT_EQ(131, system.settings.moveWithCustomTransform.GetInstanceID());
    EXPECT_EQ(132, m.shape.m_Mesh.GetInstanceID());
    EXPECT_EQ(133, m.uv.sprites[1].sprite.GetInstanceID());
    EXPECT_EQ(134, m.collision.planes[4].GetInstanceID());
    EXPECT_EQ(135, m.trigger.collisionShapes[1].GetInstanceID());
    EXPECT_EQ(136, m.sub.subEmitters[1].emitter.GetInstanceID());
    EXPECT_EQ(137, m.lights.light.GetInstanceID());
    EXPECT_EQ(139, m.shape.m_SkinnedMeshRenderer.GetInstanceID());
}

TEST(ParticleSystemStoredForm, TruncatedAndCorruptDataIsReportedAndKeepsTheDefaults)
{
    StoredParticleSystem source;
    FillStoredParticleSystem(source);
    const std::vector<uint8_t> bytes = WriteSystem(source);
    const TypeTree tree = SystemTree(source);
    StoredParticleSystem fresh;
    // The bytes of an untouched record, against which the modules of a cut read are compared
    // below.
    const std::vector<uint8_t> defaults = WriteSystem(fresh);
    // The main settings' bytes: the numbers and flags (20), the start delay with its two empty
    // curves (44), the space (4), the custom transform (12), the scaling mode and the seed (8).
    const size_t mainSettingsBytes = 20 + 44 + 4 + 12 + 8;
    // A step of 23 is no multiple of four, so the cuts also fall inside values: 23, 46 and 69
    // leave remainders of 3, 2 and 1. The size stays below the full length, so every read here
    // must fail.
    for (size_t size = 0; size < bytes.size(); size += 23)
    {
        const std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(size));
        ConsoleCapture capture;
        StoredParticleSystem streamed, checked;
        EXPECT_FALSE(ReadStoredRecord(cut, streamed)) << size;
        EXPECT_FALSE(CheckedReadStoredRecord(cut, tree, checked)) << size;
        EXPECT_FALSE(capture.Text().empty()) << "the reader says what went wrong";
        // The sum is 88, so the cuts at 0, 23, 46 and 69 come through here, and 92 is the first
        // that reaches into the modules.
        if (size <= mainSettingsBytes)
        {
            // Nothing of the modules was read: they are a new system's.
            const std::vector<uint8_t> written = WriteSystem(streamed);
            // Equal sizes are required before std::equal, which takes the length from the first
            // range and would otherwise read past the second. The first 88 bytes are left out
            // because a cut may have changed some of the settings.
            ASSERT_EQ(defaults.size(), written.size());
            EXPECT_TRUE(
                std::equal(written.begin() + mainSettingsBytes, written.end(), defaults.begin() + mainSettingsBytes))
                << size;
        }
        // Whatever was read writes and reads again.
        const std::vector<uint8_t> again = WriteSystem(checked);
        StoredParticleSystem reread;
        EXPECT_TRUE(ReadStoredRecord(again, reread)) << size;
    }

    // A burst count past the slots and an array count past the data.
    StoredParticleSystem huge;
    // Gives the loop below a burst count to find, since it looks for stored ints equal to 8.
    huge.modules->emission.m_BurstCount = 8;
    std::vector<uint8_t> hugeBytes = WriteSystem(huge);
    // Raise every stored int of 8 to a count far past the data; the reads must refuse or clamp.
    for (size_t i = 0; i + 4 <= hugeBytes.size(); i += 4)
    {
        int32_t v;
        // Copied with memcpy because the byte buffer holds no int objects to point at. The loop
        // condition keeps all four bytes inside the buffer.
        std::memcpy(&v, &hugeBytes[i], 4);
        if (v == 8)
        {
            // Still positive as a signed int, just 15 below the largest, so a check for negative
            // counts alone would not stop it.
            const int32_t bad = 0x7FFFFFF0;
            std::memcpy(&hugeBytes[i], &bad, 4);
        }
    }
    ConsoleCapture capture;
    StoredParticleSystem read;
    // The result is not checked, since refusing the data and clamping the count are both accepted.
    // What must hold either way is a burst count from 0 to kMaxEmissionBursts.
    ReadStoredRecord(hugeBytes, read);
    EXPECT_LE(read.modules->emission.m_BurstCount, EmissionModule::kMaxEmissionBursts);
    EXPECT_GE(read.modules->emission.m_BurstCount, 0);
}
} // namespace
