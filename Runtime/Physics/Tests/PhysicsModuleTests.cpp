/*
 * Drives the IPhysics interface that the engine's start-up stored and compares its answers with
 * the colliders, bodies and kit objects behind it. The fixture builds on PhysicsTest, which
 * supplies a fresh manager and destroys the game objects and assets, and adds the interface
 * pointer and a vector comparison. Most tests change something on one side, through a component,
 * the manager or the kit scene, and read it on the other. Kit meshes and height fields made here
 * belong to the test, which releases each through the interface call for its kind.
 */
#include "Runtime/Physics/Tests/PhysicsTestSupport.h"

#include "Kits/PhysX/PxCooking.h"
#include "Kits/PhysX/PxHeightField.h"
#include "Runtime/Core/Interfaces/IPhysics.h"
#include "Runtime/Core/Interfaces/ModuleInterfaces.h"
#include "Runtime/Core/Math/Matrix3x3.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Physics/BoxCollider.h"
#include "Runtime/Physics/CapsuleCollider.h"
#include "Runtime/Physics/MeshCollider.h"
#include "Runtime/Physics/Rigidbody.h"
#include "Runtime/Physics/SphereCollider.h"
#include "Runtime/Physics/Tests/PinMesh.h"

#include <cmath>
#include <set>

namespace
{
class PhysicsModuleTest : public PhysicsTest
{
protected:
    void SetUp() override
    {
        PhysicsTest::SetUp();
        m_Physics = GetPhysicsInterface();
        ASSERT_NE(nullptr, m_Physics) << "the module stores its interface when the engine starts";
    }
    static void ExpectNear(const Vector3f& expected, const Vector3f& actual, float tolerance = 1e-4f)
    {
        EXPECT_NEAR(expected.x, actual.x, tolerance);
        EXPECT_NEAR(expected.y, actual.y, tolerance);
        EXPECT_NEAR(expected.z, actual.z, tolerance);
    }
    IPhysics* m_Physics = nullptr;
};

TEST_F(PhysicsModuleTest, ColliderPrimitivesGiveTheirWorldPlaceAndSize)
{
    GameObject& sphere = Make("Sphere", {}, Vector3f(1, 2, 3));
    // An uneven scale shows which axis a sphere follows. The size is a diameter on all three axes:
    // a radius of 0.5 doubled, times the largest scale 3, gives 3.
    TransformOf(sphere).SetLocalScale(Vector3f(1, 3, 2));
    AddComponentsByName(sphere, {"SphereCollider"});
    ColliderPrimitive primitive;
    ASSERT_TRUE(m_Physics->GetColliderPrimitive(&Get<SphereCollider>(sphere), primitive));
    EXPECT_EQ(kColliderPrimitiveSphere, primitive.kind);
    EXPECT_EQ(&Get<SphereCollider>(sphere), primitive.collider);
    ExpectNear(Vector3f(3, 3, 3), primitive.size);
    ExpectNear(Vector3f(1, 2, 3), primitive.centre);

    GameObject& box = Make("Box", {"BoxCollider"});
    Get<BoxCollider>(box).SetSize(Vector3f(1, 2, 3));
    ASSERT_TRUE(m_Physics->GetColliderPrimitive(&Get<BoxCollider>(box), primitive));
    EXPECT_EQ(kColliderPrimitiveBox, primitive.kind);
    ExpectNear(Vector3f(1, 2, 3), primitive.size);

    GameObject& capsule = Make("Capsule", {"CapsuleCollider"});
    CapsuleCollider& capsuleCollider = Get<CapsuleCollider>(capsule);
    // The capsule's size is its diameter across and its full height along Y, so radius 0.5 and
    // height 4 give (1, 4, 1).
    capsuleCollider.SetRadius(0.5f);
    m_Physics->SetCapsuleHeight(capsuleCollider, 4.0f);
    EXPECT_EQ(4.0f, capsuleCollider.GetHeight());
    ASSERT_TRUE(m_Physics->GetColliderPrimitive(&capsuleCollider, primitive));
    EXPECT_EQ(kColliderPrimitiveCapsule, primitive.kind);
    ExpectNear(Vector3f(1, 4, 1), primitive.size);

    GameObject& mesh = Make("Mesh", {"MeshCollider"});
    EXPECT_FALSE(m_Physics->GetColliderPrimitive(&Get<MeshCollider>(mesh), primitive)) << "no mesh";
    // The cube's corners lie at -0.5 and 0.5, which makes the expected size 1 on each axis.
    Mesh* cube = AddAsset<Mesh>();
    FillFaceCube(*cube);
    Get<MeshCollider>(mesh).SetMesh(cube->GetInstanceID());
    ASSERT_TRUE(m_Physics->GetColliderPrimitive(&Get<MeshCollider>(mesh), primitive));
    EXPECT_EQ(kColliderPrimitiveMesh, primitive.kind);
    EXPECT_EQ(cube, primitive.mesh);
    ExpectNear(Vector3f(1, 1, 1), primitive.size);
    EXPECT_EQ(cube->GetInstanceID(), m_Physics->GetMeshColliderMeshInstanceID(Get<MeshCollider>(mesh)));
    EXPECT_EQ(0, m_Physics->GetMeshColliderMeshInstanceID(Get<BoxCollider>(box)));

    EXPECT_FALSE(m_Physics->GetColliderPrimitive(nullptr, primitive));
    EXPECT_FALSE(m_Physics->GetColliderPrimitive(&TransformOf(box), primitive)) << "not a collider";
}

TEST_F(PhysicsModuleTest, OverlapBoxIsTheManagersQueryWithItsMaskAndTriggerRule)
{
    // The query box below has its centre at (0.6, 0.6, 0) and half extents of 0.5, so it spans 0.1
    // to 1.1 in X and Y. Solid reaches up to 0.5, and Trigger and Masked begin at 0.7 on their
    // shifted axis, so all three overlap it. Away begins at 9.5 and must not be reported.
    GameObject& solid = Make("Solid", {"BoxCollider"}, Vector3f(0, 0, 0));
    GameObject& trigger = Make("Trigger", {"BoxCollider"}, Vector3f(1.2f, 0, 0));
    Get<BoxCollider>(trigger).SetIsTrigger(true);
    GameObject& masked = Make("Masked", {"BoxCollider"}, Vector3f(0, 1.2f, 0));
    masked.SetLayer(9);
    Make("Away", {"BoxCollider"}, Vector3f(10, 0, 0));

    struct Seen : PhysicsOverlapCallback
    {
        void OnOverlap(Collider& collider, const physx::PxOverlapHit&) override { colliders.insert(&collider); }
        // A set makes the comparison independent of the order in which the query reports its hits.
        std::set<Collider*> colliders;
    };
    // The first two cases differ only in the trigger value: 2 reports the trigger and 1 leaves it
    // out. The third clears bit 9 of the mask and so loses the collider on layer 9.
    struct Case
    {
        int32_t mask;
        int32_t triggerInteraction;
        std::set<Collider*> expected;
    } cases[] = {
        {-1, 2, {&Get<BoxCollider>(solid), &Get<BoxCollider>(trigger), &Get<BoxCollider>(masked)}},
        {-1, 1, {&Get<BoxCollider>(solid), &Get<BoxCollider>(masked)}},
        {~(1 << 9), 2, {&Get<BoxCollider>(solid), &Get<BoxCollider>(trigger)}},
    };
    for (const Case& c : cases)
    {
        Seen seen;
        m_Physics->OverlapBox(Vector3f(0.6f, 0.6f, 0), Vector3f(0.5f, 0.5f, 0.5f), Quaternionf(0, 0, 0, 1), c.mask,
                              c.triggerInteraction, seen);
        EXPECT_EQ(c.expected, seen.colliders) << c.mask << " " << c.triggerInteraction;
    }
    Seen none;
    // A centre that is not a number must give no hits, even though the mask and trigger value
    // would let all colliders through.
    m_Physics->OverlapBox(Vector3f(0.6f, NAN, 0), Vector3f(0.5f, 0.5f, 0.5f), Quaternionf(0, 0, 0, 1), -1, 2, none);
    EXPECT_TRUE(none.colliders.empty());
}

TEST_F(PhysicsModuleTest, CollidersOfAHierarchyLeaveOutDisabledOnesByMovingTheLast)
{
    GameObject& root = Make("Root", {"BoxCollider", "BoxCollider", "BoxCollider"});
    std::vector<Virel::Component*> boxes;
    for (size_t i = 0; i < root.GetComponentCount(); ++i)
        if (root.GetComponentAtIndex(i).Is<BoxCollider>())
            boxes.push_back(&root.GetComponentAtIndex(i));
    ASSERT_EQ(3u, boxes.size());
    // Disabling the middle box makes the removal visible. From box 0, box 1, box 2, sphere, the
    // last entry moves into slot 1 and leaves box 0, sphere, box 2. Callers therefore can't rely
    // on hierarchy order.
    static_cast<Collider*>(boxes[1])->SetEnabled(false);
    GameObject& child = Make("Child", {"SphereCollider"}, Vector3f(0, 0, 0), &TransformOf(root));
    dynamic_array<Collider*> found(kMemTempAlloc);
    m_Physics->GetCollidersOfGameObject(root, false, false, found);
    ASSERT_EQ(3u, found.size());
    EXPECT_EQ(boxes[0], found[0]);
    EXPECT_EQ(&Get<SphereCollider>(child), found[1]) << "the last one took the disabled one's place";
    EXPECT_EQ(boxes[2], found[2]);
    // The last flag keeps disabled colliders. The same array is passed again, and 4 rather than 7
    // entries shows that each call replaces its content.
    m_Physics->GetCollidersOfGameObject(root, false, true, found);
    EXPECT_EQ(4u, found.size());
    // The first flag decides about inactive game objects: without it the child's sphere drops out
    // and the three boxes remain, with it all four are back.
    child.SetActive(false);
    m_Physics->GetCollidersOfGameObject(root, false, true, found);
    EXPECT_EQ(3u, found.size());
    m_Physics->GetCollidersOfGameObject(root, true, true, found);
    EXPECT_EQ(4u, found.size());
}

TEST_F(PhysicsModuleTest, RigidbodyStateGravityAndKinematicAnswerFromTheBody)
{
    GameObject& go = Make("Ball", {"SphereCollider", "Rigidbody"});
    Rigidbody& body = Get<Rigidbody>(go);
    const RigidbodyState state = {Vector3f(1, 2, 3), Quaternionf(0, 0, 0, 1), Vector3f(4, 5, 6), Vector3f(0.5f, 0, 0)};
    m_Physics->SetRigidbodyState(body, state);
    // No step runs between writing and reading, so gravity can't have changed the velocity yet.
    const RigidbodyState back = m_Physics->GetRigidbodyState(body);
    ExpectNear(state.position, back.position);
    ExpectNear(state.velocity, back.velocity);
    ExpectNear(state.angularVelocity, back.angularVelocity);
    ExpectNear(Vector3f(4, 5, 6), m_Physics->GetRigidbodyVelocity(body));
    EXPECT_FALSE(m_Physics->IsRigidbodyKinematic(body));
    body.SetIsKinematic(true);
    EXPECT_TRUE(m_Physics->IsRigidbodyKinematic(body));
    m_Manager->SetGravity(Vector3f(0, -3, 0));
    ExpectNear(Vector3f(0, -3, 0), m_Physics->GetGravity());
    EXPECT_EQ(Get<SphereCollider>(go).GetMaterial(), m_Physics->GetColliderMaterialInstanceID(Get<SphereCollider>(go)));
}

// The after-load pass of a scene load gives the kit's scene the manager's settings again.
TEST_F(PhysicsModuleTest, TheAfterLoadPassGivesTheKitSceneTheManagersSettings)
{
    m_Manager->SetGravity(Vector3f(0, -4, 0));
    physx::PxScene* scene = GetPhysicsScene();
    ASSERT_NE(nullptr, scene);
    // The kit scene is changed directly, which leaves the manager's own values untouched. Adding 1
    // to the threshold makes it differ from the manager's whatever that value is, so the later
    // equality can't hold by chance.
    scene->setGravity(physx::PxVec3(1, 2, 3));
    scene->setBounceThresholdVelocity(m_Manager->GetBounceThreshold() + 1.0f);
    m_Physics->AwakePhysicsManagerFromLoad(0);
    EXPECT_EQ(-4.0f, scene->getGravity().y);
    EXPECT_EQ(0.0f, scene->getGravity().x);
    EXPECT_EQ(m_Manager->GetBounceThreshold(), scene->getBounceThresholdVelocity());
}

TEST_F(PhysicsModuleTest, AutomaticSyncSwitchDecidesWhetherSyncIfAutoPushesTransforms)
{
    GameObject& go = Make("Box", {"BoxCollider"});
    m_Physics->SetAutoSyncTransforms(false);
    EXPECT_FALSE(m_Physics->GetAutoSyncTransforms());
    // This moves only the transform. The pose of the kit actor, read below, tells whether the move
    // was pushed.
    TransformOf(go).SetPosition(Vector3f(5, 0, 0));
    m_Physics->SyncTransformsIfAuto();
    const physx::PxRigidActor* actor = Get<BoxCollider>(go).GetShape()->getActor();
    EXPECT_EQ(0.0f, actor->getGlobalPose().p.x) << "nothing is pushed while the switch is off";
    m_Physics->SetAutoSyncTransforms(true);
    EXPECT_EQ(0.0f, actor->getGlobalPose().p.x) << "turning it on pushes nothing by itself";
    // The move made while the switch was off is not lost: the first sync after turning it on
    // pushes it.
    m_Physics->SyncTransformsIfAuto();
    EXPECT_EQ(5.0f, Get<BoxCollider>(go).GetShape()->getActor()->getGlobalPose().p.x);
}

TEST_F(PhysicsModuleTest, MeshesCookToKitMeshesAndToBytesThatReadBack)
{
    Mesh* pin = AddAsset<Mesh>();
    // Three rings of 8 points give 24 vertices and, with two triangles for each of the 16 quads
    // between rings, 32 triangles. The two ends have no caps.
    FillRingMesh(*pin, {{0.1f, 0.0f}, {0.2f, 0.5f}, {0.05f, 1.0f}}, 8);
    const Matrix3x3f identity = Matrix3x3f::identity;
    // The result is an untyped pointer whose real type follows the convex flag, so the cast and
    // the release call must match the flag that was passed.
    void* convex = m_Physics->CreateKitMeshFromMesh(*pin, true, false, identity, 0, 0.0f);
    ASSERT_NE(nullptr, convex);
    m_Physics->ReleaseKitConvexMesh(static_cast<physx::PxConvexMesh*>(convex));

    for (bool isConvex : {true, false})
    {
        SCOPED_TRACE(isConvex ? "convex" : "triangles");
        dynamic_array<uint8_t> bytes(kMemTempAlloc);
        ASSERT_TRUE(m_Physics->CookMeshToBytes(*pin, isConvex, false, false, bytes));
        void* mesh = m_Physics->CreateKitMeshFromData(isConvex, bytes.data(), static_cast<uint32_t>(bytes.size()));
        ASSERT_NE(nullptr, mesh);
        if (isConvex)
            m_Physics->ReleaseKitConvexMesh(static_cast<physx::PxConvexMesh*>(mesh));
        else
            m_Physics->ReleaseKitTriangleMesh(static_cast<physx::PxTriangleMesh*>(mesh));
        ConsoleCapture capture;
        EXPECT_EQ(nullptr, m_Physics->CreateKitMeshFromData(isConvex, nullptr, 64)) << "zeroes are no cooked mesh";
        // Only 7 bytes of a block that was just read successfully are offered, so the length alone
        // makes this fail.
        EXPECT_EQ(nullptr, m_Physics->CreateKitMeshFromData(isConvex, bytes.data(), 7)) << "cut short";
    }
    // A null block must be accepted; there is no result to check beyond the call returning.
    m_Physics->DeleteBlock(nullptr);
}

TEST_F(PhysicsModuleTest, HeightFieldsAreMadeAndReleasedThroughTheInterface)
{
    // Two rows by two columns need exactly four samples, the smallest grid that has a cell.
    physx::PxHeightFieldSample samples[4];
    physx::PxHeightFieldDesc desc;
    desc.nbRows = 2;
    desc.nbColumns = 2;
    desc.samples.data = samples;
    desc.samples.stride = sizeof(samples[0]);
    physx::PxHeightField* field = m_Physics->CreateKitHeightField(desc);
    ASSERT_NE(nullptr, field);
    EXPECT_EQ(2u, field->getNbRows());
    m_Physics->ReleaseKitHeightField(field);
    // A single row has no cell between rows, so the same description is now refused with null.
    desc.nbRows = 1;
    ConsoleCapture capture;
    EXPECT_EQ(nullptr, m_Physics->CreateKitHeightField(desc));
}
} // namespace
