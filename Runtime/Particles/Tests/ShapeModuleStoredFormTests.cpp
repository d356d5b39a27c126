/*
 * Checks what a shape module looks like once stored and what comes back from it. The helpers write
 * a module to bytes and describe its layout as a type tree; the tests then read the bytes straight
 * through or matched against that tree, and compare the result by writing it again. Further tests
 * pin the byte offsets, follow the object references through a remap, convert hand-built nodes of
 * versions 1 to 4, and read a shape node as part of a whole particle system. The module under test
 * must be filled before its bytes and its tree are taken, as both describe it at that moment.
 */
#include "Runtime/Particles/Testing/ParticleStoredForms.h"

#include "Runtime/Persistent/Testing/ObjectTransferTestSupport.h"
#include "Runtime/Serialize/RemapTransfer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{
using namespace SettingsTransfer;

// The module comes in by non-const reference because the same Transfer method also changes it, as
// the remap test shows. Writing is expected to leave it as it was.
std::vector<uint8_t> WriteShape(ShapeModule& shape)
{
    return WriteWith([&](BinaryWriteTransfer& transfer) { shape.Transfer(transfer); });
}

// Describes the module's fields without storing their values. The checked read needs this tree
// together with the bytes of WriteShape to find each field by its node.
TypeTree ShapeTree(ShapeModule& shape)
{
    TypeTree tree;
    TypeTreeTransfer transfer(tree, 0);
    transfer.TransferRoot(shape, ShapeModule::GetTypeString());
    return tree;
}

// Every stored field off its default.
void Edit(ShapeModule& s)
{
    s.enabled = false;
    // A shell type is chosen on purpose: in nodes of versions 1 to 4 it is converted to kShapeCone
    // with a thickness of 0, so a conversion applied to the running version by mistake would show
    // in the round trip.
    s.type = kShapeConeShell;
    s.angle = 33.0f;
    s.length = 6.5f;
    s.boxThickness = Vector3f(0.1f, 0.2f, 0.3f);
    s.radiusThickness = 0.4f;
    s.donutRadius = 0.7f;
    s.m_Position = Vector3f(1.0f, 2.0f, 3.0f);
    s.m_Rotation = Vector3f(10.0f, 20.0f, 30.0f);
    s.m_Scale = Vector3f(4.0f, 5.0f, 6.0f);
    s.placementMode = kPlacementEdge;
    // The three ids differ from each other, so references stored in the wrong order or under the
    // wrong field cannot go unnoticed. The layout and remap tests rely on 41, 42 and 43.
    s.m_Mesh = PPtr<Mesh>(41);
    s.m_MeshRenderer = PPtr<MeshRenderer>(42);
    s.m_SkinnedMeshRenderer = PPtr<SkinnedMeshRenderer>(43);
    s.m_MeshMaterialIndex = 2;
    s.m_MeshNormalOffset = 0.25f;
    s.m_UseMeshMaterialIndex = true;
    s.m_UseMeshColors = false;
    s.alignToDirection = true;
    s.randomDirectionAmount = 0.5f;
    s.sphericalDirectionAmount = 0.6f;
    s.randomPositionAmount = 2.5f;
    s.radius.value = 3.0f;
    s.radius.mode = kMultiModePingPong;
    s.radius.spread = 0.2f;
    s.radius.speed.Reset(kMinMaxCurveTwoCurves, 2.0f);
    s.arc.value = 90.0f;
    // A mode outside the known ones has to come back as -7, since neither storing nor reading a
    // lone module clamps it.
    s.arc.mode = -7;
    s.arc.spread = 0.5f;
    s.arc.speed.Reset(kMinMaxCurveTwoConstants, 3.0f);
}

// Copies the value out instead of casting the pointer, so neither the alignment of the offset nor
// aliasing rules matter. There is no bounds check: offset plus sizeof(T) must lie within the
// bytes.
template <class T> T At(const std::vector<uint8_t>& bytes, size_t offset)
{
    T value;
    std::memcpy(&value, bytes.data() + offset, sizeof(T));
    return value;
}

TEST(ShapeModuleStoredForm, WriteReadWriteIsByteIdenticalInTheStreamedAndTheCheckedRead)
{
    // The new module alone would prove little: a field that the read skipped would still hold its
    // default and match. The edited one has other values, so a skipped field changes the rewritten
    // bytes.
    for (bool edited : {false, true})
    {
        SCOPED_TRACE(edited ? "edited" : "new");
        ShapeModule source;
        if (edited)
            Edit(source);
        const std::vector<uint8_t> bytes = WriteShape(source);
        const TypeTree tree = ShapeTree(source);

        ShapeModule streamed;
        ASSERT_TRUE(ReadStoredRecord(bytes, streamed));
        // Comparing the second write with the first covers the stored fields at once, including
        // curves and padding, without an equality operator on the module.
        EXPECT_EQ(bytes, WriteShape(streamed));
        ShapeModule checked;
        ASSERT_TRUE(CheckedReadStoredRecord(bytes, tree, checked));
        EXPECT_EQ(bytes, WriteShape(checked));
        EXPECT_EQ(source.type, checked.type) << "a shell type of the running version is not converted";
        EXPECT_EQ(source.arc.mode, checked.arc.mode);
        EXPECT_EQ(source.m_SkinnedMeshRenderer.GetInstanceID(), checked.m_SkinnedMeshRenderer.GetInstanceID());
    }
}

TEST(ShapeModuleStoredForm, TheNodeLaysOutItsFieldsInStoredOrderWithTheTwoAlignments)
{
    ShapeModule shape;
    Edit(shape);
    const TypeTree tree = ShapeTree(shape);
    EXPECT_EQ(5, tree.Root().GetNode()->m_Version);
    // The alignment flag stands on the last field before a gap. The one byte of enabled is
    // followed by three of padding, which puts type at offset 4. The three flags at 120, 121 and
    // 122 are packed, and only the last of them, alignToDirection, is aligned, which puts the next
    // float at 124.
    EXPECT_TRUE(IsAligned(Child(tree.Root(), "enabled")));
    EXPECT_TRUE(IsAligned(Child(tree.Root(), "alignToDirection")));
    EXPECT_FALSE(IsAligned(Child(tree.Root(), "m_UseMeshColors")));
    const std::vector<std::string> radius = {"value:float", "mode:int", "spread:float", "speed:MinMaxCurve"};
    std::vector<std::string> fields;
    // Walks the direct children only, so the curve inside speed counts as one field, whatever it
    // holds itself.
    for (TypeTreeIterator it = Child(tree.Root(), "radius").Children(); !it.IsNull(); it = it.Next())
        fields.push_back(std::string(it.Name()) + ":" + it.Type());
    EXPECT_EQ(radius, fields);
    EXPECT_STREQ("SInt64", Child(Child(tree.Root(), "m_Mesh"), "m_PathID").Type());

    // Offsets in the streamed bytes: one byte and padding, then fixed-size fields to the radius.
    const std::vector<uint8_t> bytes = WriteShape(shape);
    EXPECT_EQ(0u, bytes[0]);
    // The bitwise or is zero only if all three bytes are, so one check covers the whole gap.
    EXPECT_EQ(0u, bytes[1] | bytes[2] | bytes[3]) << "the padding is zero";
    EXPECT_EQ(kShapeConeShell, At<int32_t>(bytes, 4));
    EXPECT_EQ(33.0f, At<float>(bytes, 8));
    // The vector starts at 16, after type, angle and length at 4, 8 and 12; its z is 8 bytes
    // further on, at 24.
    EXPECT_EQ(0.3f, At<float>(bytes, 24)) << "boxThickness.z";
    EXPECT_EQ(0.4f, At<float>(bytes, 28)) << "radiusThickness";
    EXPECT_EQ(6.0f, At<float>(bytes, 68)) << "m_Scale.z";
    EXPECT_EQ(kPlacementEdge, At<int32_t>(bytes, 72));
    EXPECT_EQ(41, At<int32_t>(bytes, 76)) << "outside a file the instance id is the file id";
    // The 64-bit path id follows the 32-bit file id directly, so a reference takes 12 bytes. Three
    // of them from 76 start at 76, 88 and 100, and the material index comes next at 112.
    EXPECT_EQ(0, At<int64_t>(bytes, 80));
    EXPECT_EQ(43, At<int32_t>(bytes, 100));
    EXPECT_EQ(2, At<int32_t>(bytes, 112));
    EXPECT_EQ(0.25f, At<float>(bytes, 116));
    EXPECT_EQ(1u, bytes[120]);
    EXPECT_EQ(0u, bytes[121]);
    EXPECT_EQ(1u, bytes[122]);
    EXPECT_EQ(0u, bytes[123]) << "padding after alignToDirection";
    EXPECT_EQ(0.5f, At<float>(bytes, 124));
    EXPECT_EQ(2.5f, At<float>(bytes, 132));
    EXPECT_EQ(3.0f, At<float>(bytes, 136)) << "radius.value";
    EXPECT_EQ(kMultiModePingPong, At<int32_t>(bytes, 140));
}

TEST(ShapeModuleStoredForm, TheRemapPassesTheThreeSourcesAndKeepsTheRest)
{
    ShapeModule shape;
    Edit(shape);
    MapReferences functor;
    // Ids are mapped by adding 100, which keeps a remapped id distinct from each source id. The
    // visited list also fixes the order in which the references are offered.
    functor.table = {{41, 141}, {42, 142}, {43, 143}};
    RemapTransfer transfer(0, &functor, true);
    shape.Transfer(transfer);
    EXPECT_EQ((std::vector<int32_t>{41, 42, 43}), functor.visited);
    EXPECT_EQ(141, shape.m_Mesh.GetInstanceID());
    EXPECT_EQ(142, shape.m_MeshRenderer.GetInstanceID());
    EXPECT_EQ(143, shape.m_SkinnedMeshRenderer.GetInstanceID());
    EXPECT_EQ(3.0f, shape.radius.value);
    EXPECT_EQ(kMinMaxCurveTwoConstants, shape.arc.speed.minMaxState);
}

// What a hand-built older node reads as.
TEST(ShapeModuleStoredForm, OlderNodesAreConverted)
{
    // One older node and what it must turn into. The lambdas capture nothing, which is what lets
    // them be held as plain function pointers.
    struct Case
    {
        const char* name;
        int version;
        void (*store)(StoredShapeModuleOld&);
        bool (*holds)(const ShapeModule&);
    };
    // The scale depends on the type: boxes take boxSize, meshes and renderers a uniform scale, and
    // other types the stored scale. Shells with a radius become their volume type with thickness
    // 0, while a box shell stays a shell.
    const Case cases[] = {
        {"a version-4 box takes its sizes as the scale", 4,
         [](StoredShapeModuleOld& o)
         {
             o.type = kShapeBox;
             o.boxSize = Vector3f(2.0f, 3.0f, 4.0f);
         },
         [](const ShapeModule& s) { return s.m_Scale == Vector3f(2.0f, 3.0f, 4.0f); }},
        {"so does a box shell", 4,
         [](StoredShapeModuleOld& o)
         {
             o.type = kShapeBoxShell;
             o.boxSize = Vector3f(2.0f, 3.0f, 4.0f);
         },
         [](const ShapeModule& s) { return s.type == kShapeBoxShell && s.m_Scale == Vector3f(2.0f, 3.0f, 4.0f); }},
        {"a box without sizes keeps the stored scale", 4,
         [](StoredShapeModuleOld& o)
         {
             o.type = kShapeBoxEdge;
             o.withBoxSize = false;
             o.scale = Vector3f(5.0f, 6.0f, 7.0f);
         },
         [](const ShapeModule& s) { return s.m_Scale == Vector3f(5.0f, 6.0f, 7.0f); }},
        {"a sphere ignores box sizes", 4,
         [](StoredShapeModuleOld& o)
         {
             // Both kinds of old size are set here, so the result of 1, 1, 1 shows that neither is
             // applied to a type it does not belong to.
             o.type = kShapeSphere;
             o.boxSize = Vector3f(2.0f, 3.0f, 4.0f);
             o.meshScale = 9.0f;
         },
         [](const ShapeModule& s) { return s.m_Scale == Vector3f(1.0f, 1.0f, 1.0f); }},
        {"a version-4 mesh scale is uniform", 4,
         [](StoredShapeModuleOld& o)
         {
             o.type = kShapeMesh;
             o.meshScale = 2.0f;
             // The stored scale of 7, 8, 9 must lose to the mesh scale of 2, so the two sources
             // cannot be confused.
             o.scale = Vector3f(7.0f, 8.0f, 9.0f);
         },
         [](const ShapeModule& s) { return s.m_Scale == Vector3f(2.0f, 2.0f, 2.0f); }},
        {"a renderer without a mesh scale spreads the stored x", 4,
         [](StoredShapeModuleOld& o)
         {
             o.type = kShapeSkinnedMeshRenderer;
             o.withMeshScale = false;
             o.scale = Vector3f(3.0f, 1.0f, 1.0f);
         },
         [](const ShapeModule& s) { return s.m_Scale == Vector3f(3.0f, 3.0f, 3.0f); }},
        {"a version-4 circle edge is a surface-only circle", 4,
         [](StoredShapeModuleOld& o) { o.type = kShapeCircleEdge; },
         [](const ShapeModule& s) { return s.type == kShapeCircle && s.radiusThickness == 0.0f; }},
        {"sphere shell", 2, [](StoredShapeModuleOld& o) { o.type = kShapeSphereShell; },
         [](const ShapeModule& s) { return s.type == kShapeSphere && s.radiusThickness == 0.0f; }},
        {"hemisphere shell", 3, [](StoredShapeModuleOld& o) { o.type = kShapeHemisphereShell; },
         [](const ShapeModule& s) { return s.type == kShapeHemisphere && s.radiusThickness == 0.0f; }},
        {"cone shell", 1, [](StoredShapeModuleOld& o) { o.type = kShapeConeShell; },
         [](const ShapeModule& s) { return s.type == kShapeCone && s.radiusThickness == 0.0f; }},
        {"cone volume shell", 4, [](StoredShapeModuleOld& o) { o.type = kShapeConeVolumeShell; },
         [](const ShapeModule& s) { return s.type == kShapeConeVolume && s.radiusThickness == 0.0f; }},
        {"a volume type keeps its thickness", 4,
         [](StoredShapeModuleOld& o)
         {
             o.type = kShapeCone;
             o.radiusThickness = 0.5f;
         },
         [](const ShapeModule& s) { return s.type == kShapeCone && s.radiusThickness == 0.5f; }},
        {"a version-3 radius without an arc", 3,
         [](StoredShapeModuleOld& o)
         {
             // An older radius is a bare float and has to become the value of a parameter. The
             // rest of that parameter is filled in: mode 0, spread 0 and a constant speed of 1;
             // the missing arc becomes a full 360.
             o.radius = 2.5f;
             o.withArc = false;
         },
         [](const ShapeModule& s)
         {
             return s.radius.value == 2.5f && s.arc.value == 360.0f && s.radius.mode == 0 && s.arc.mode == 0 &&
                    s.radius.spread == 0.0f && s.arc.speed.minMaxState == kMinMaxCurveConstant &&
                    s.arc.speed.scalar == 1.0f && s.radius.speed.scalar == 1.0f;
         }},
        {"a version-3 node without a radius has radius 1", 3,
         [](StoredShapeModuleOld& o)
         {
             o.withRadius = false;
             o.arc = 45.0f;
         },
         [](const ShapeModule& s) { return s.radius.value == 1.0f && s.arc.value == 45.0f; }},
        {"a version-4 radius is a parameter", 4,
         [](StoredShapeModuleOld& o)
         {
             o.radiusParameter.value = 4.0f;
             o.radiusParameter.mode = kMultiModeLoop;
             o.radiusParameter.speed.Reset(kMinMaxCurveConstant, 5.0f);
         },
         [](const ShapeModule& s)
         { return s.radius.value == 4.0f && s.radius.mode == kMultiModeLoop && s.radius.speed.scalar == 5.0f; }},
        {"a version-2 random direction is the whole amount", 2,
         [](StoredShapeModuleOld& o) { o.randomDirection = true; },
         [](const ShapeModule& s) { return s.randomDirectionAmount == 1.0f; }},
        {"a version-1 node without it has none", 1, [](StoredShapeModuleOld& o) { o.withRandomDirection = false; },
         [](const ShapeModule& s) { return s.randomDirectionAmount == 0.0f; }},
        {"a version-3 amount is kept", 3, [](StoredShapeModuleOld& o) { o.randomDirectionAmount = 0.25f; },
         [](const ShapeModule& s) { return s.randomDirectionAmount == 0.25f; }},
    };
    for (const Case& c : cases)
    {
        // A fresh node for each case keeps flags such as withBoxSize = false from leaking into the
        // next one.
        StoredShapeModuleOld old;
        old.version = c.version;
        c.store(old);
        std::vector<uint8_t> bytes;
        TypeTree tree;
        StoredForm(old, StoredShapeModuleOld::GetTypeString(), bytes, tree);
        ShapeModule read;
        // What the old node lacks keeps the module's value.
        read.randomDirectionAmount = 0.75f;
        // Set before the read and different from what the cases expect. The version-1 case must
        // end at 0 rather than 0.75, which proves that the conversion writes the amount, while the
        // angle of 40 must survive.
        read.angle = 40.0f;
        ASSERT_TRUE(CheckedReadStoredRecord(bytes, tree, read)) << c.name;
        // The predicates see the values after clamping, so a conversion must give results that are
        // already in range.
        read.CheckConsistency();
        EXPECT_TRUE(c.holds(read)) << c.name;
        EXPECT_EQ(40.0f, read.angle) << c.name;
    }
}

// The system reads its shape node and clamps it, whatever the kind of read.
TEST(ShapeModuleStoredForm, TheSystemClampsTheShapeNodeItReads)
{
    StoredParticleSystem source;
    ShapeModule& shape = source.modules->shape;
    // Each value lies outside its range, and 40 is beyond the last type. The module is changed
    // directly, with no consistency check before the write.
    shape.type = 40;
    shape.angle = 120.0f;
    shape.arc.value = 400.0f;
    shape.m_Scale = Vector3f(-1.0f, 2.0f, 0.0f);
    shape.donutRadius = -1.0f;
    shape.m_MeshMaterialIndex = 9;
    const std::vector<uint8_t> bytes = WriteWith([&](BinaryWriteTransfer& transfer) { source.Transfer(transfer); });
    TypeTree tree;
    {
        TypeTreeTransfer transfer(tree, 0);
        transfer.TransferRoot(source, StoredParticleSystem::GetTypeString());
    }
    for (bool checked : {false, true})
    {
        StoredParticleSystem read;
        // Both reads start from a new system and must agree, so the clamping cannot depend on the
        // path taken through the type tree.
        ASSERT_TRUE(checked ? CheckedReadStoredRecord(bytes, tree, read) : ReadStoredRecord(bytes, read));
        const ShapeModule& s = read.modules->shape;
        EXPECT_EQ(kShapeDonut, s.type) << checked;
        EXPECT_EQ(90.0f, s.angle);
        EXPECT_EQ(360.0f, s.arc.value);
        // Only the negative x is raised to 0. A scale of 0 is allowed, unlike the donut radius,
        // whose lower bound is 0.01.
        EXPECT_EQ(Vector3f(0.0f, 2.0f, 0.0f), s.m_Scale);
        EXPECT_EQ(0.01f, s.donutRadius);
        EXPECT_EQ(9, s.m_MeshMaterialIndex) << "no mesh is cached while reading";
    }
}
} // namespace
