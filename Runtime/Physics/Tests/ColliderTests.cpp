/*
 * Checks what box, sphere and capsule colliders hand to the kit: geometry, pose, flags and the
 * filter words that the pair filter reads. The tests build game objects through the fixture,
 * change a component and read the result back from the kit shape, not just from the component.
 * Stored forms are written by small local records, which allows old versions and bad values to be
 * read. Where scale matters it is set before the collider is added, so the shape is built with it
 * from the start.
 */
#include "Runtime/Physics/Tests/PhysicsTestSupport.h"

#include "Kits/PhysX/PxShape.h"
#include "Runtime/Physics/BoxCollider.h"
#include "Runtime/Physics/CapsuleCollider.h"
#include "Runtime/Physics/Rigidbody.h"
#include "Runtime/Physics/SphereCollider.h"
#include "Runtime/Player/Testing/SettingsTransferSupport.h"

#include <cmath>
#include <cstring>

namespace
{
using namespace SettingsTransfer;
typedef PhysicsTest ColliderTest;

// The check does not stop the test: for a shape that is not a box it records a failure and returns
// the extents of a default geometry.
physx::PxVec3 HalfExtents(Collider& collider)
{
    physx::PxBoxGeometry geometry;
    EXPECT_TRUE(collider.GetShape()->getBoxGeometry(geometry));
    return geometry.halfExtents;
}

TEST_F(ColliderTest, BoxHalfExtentsFollowSizeAndLossyScale)
{
    // Half extents are size x |scale| / 2 on each axis: (2, 4, 6) under (1, 0.5, 2) gives (1, 1,
    // 6). A size of zero is raised to a tiny positive extent, and a negative scale still gives
    // positive extents but marks the collider for a warning.
    struct Case
    {
        Vector3f size;
        Vector3f scale;
        physx::PxVec3 halfExtents;
        bool warns;
    } cases[] = {
        {Vector3f(2, 4, 6), Vector3f(1, 0.5f, 2), physx::PxVec3(1, 1, 6), false},
        {Vector3f(0, 1, 1), Vector3f(1, 1, 1), physx::PxVec3(1.1920929e-7f, 0.5f, 0.5f), false},
        {Vector3f(1, 1, 1), Vector3f(-1, 1, 1), physx::PxVec3(0.5f, 0.5f, 0.5f), true},
    };
    for (const Case& c : cases)
    {
        GameObject& go = Make("Box", {});
        TransformOf(go).SetLocalScale(c.scale);
        AddComponentsByName(go, {"BoxCollider"});
        BoxCollider& box = Get<BoxCollider>(go);
        box.SetSize(c.size);
        ASSERT_NE(nullptr, box.GetShape());
        const physx::PxVec3 h = HalfExtents(box);
        EXPECT_FLOAT_EQ(c.halfExtents.x, h.x);
        EXPECT_FLOAT_EQ(c.halfExtents.y, h.y);
        EXPECT_FLOAT_EQ(c.halfExtents.z, h.z);
        // A linked node means that the collider is queued for the warning; nothing needs to be
        // logged yet at this point.
        EXPECT_EQ(c.warns, box.GetNegativeScaleWarning().node.prev != nullptr);
    }
}

TEST_F(ColliderTest, NegativeScaleWarningIsLoggedOnceByTheNextSteps)
{
    GameObject& go = Make("Box", {});
    TransformOf(go).SetLocalScale(Vector3f(-1, 1, 1));
    AddComponentsByName(go, {"BoxCollider"});
    Make("Body", {"SphereCollider", "Rigidbody"}, Vector3f(0, 5, 0));
    ConsoleCapture capture;
    Step();
    // Setting the size while the scale is still negative gives the collider a second occasion to
    // warn; the count after the second step must stay at one.
    Get<BoxCollider>(go).SetSize(Vector3f(1, 1, 1));
    Step();
    EXPECT_EQ(1, capture.Count("BoxColliders does not support negative scale or size."));
}

TEST_F(ColliderTest, SphereAndCapsuleGeometry)
{
    GameObject& sphereObject = Make("Sphere", {});
    TransformOf(sphereObject).SetLocalScale(Vector3f(1, 3, -2));
    AddComponentsByName(sphereObject, {"SphereCollider"});
    physx::PxSphereGeometry sphere;
    ASSERT_TRUE(Get<SphereCollider>(sphereObject).GetShape()->getSphereGeometry(sphere));
    // The largest absolute scale component decides: 0.5 x 3 = 1.5, and the sign of -2 plays no
    // part.
    EXPECT_FLOAT_EQ(1.5f, sphere.radius);

    GameObject& capsuleObject = Make("Capsule", {"CapsuleCollider"});
    CapsuleCollider& capsule = Get<CapsuleCollider>(capsuleObject);
    physx::PxCapsuleGeometry geometry;
    ASSERT_TRUE(capsule.GetShape()->getCapsuleGeometry(geometry));
    EXPECT_FLOAT_EQ(0.5f, geometry.radius);
    // The straight part between the caps is kept just above zero: its full length is 1e-5, and the
    // kit takes half of that.
    EXPECT_FLOAT_EQ(1e-5f / 2, geometry.halfHeight);
    const physx::PxQuat y = capsule.GetShape()->getActor()->getGlobalPose().q;
    // The kit's capsules lie along X, so one that stands along Y needs a quarter turn about Z,
    // whose quaternion has a z of magnitude sin 45° = 0.7071. With no body the turn is found in
    // the actor's pose.
    EXPECT_NEAR(-0.70710677f, y.z, 1e-6f);
}

// A hand-written stored capsule. The order of the transfers, and the alignment after the one-byte
// flag, make up the byte layout; the direction of 7 names no axis.
struct StoredCapsule
{
    bool enabled = true;
    float radius = 0.5f;
    float height = 4.0f;
    int32_t direction = 7;
    Vector3f center = Vector3f(0, 0, 0);
    template <typename T> void Transfer(T& transfer)
    {
        transfer.SetVersion(1);
        transfer.Transfer(enabled, "m_Enabled");
        transfer.Align();
        transfer.Transfer(radius, "m_Radius");
        transfer.Transfer(height, "m_Height");
        transfer.Transfer(direction, "m_Direction");
        transfer.Transfer(center, "m_Center");
    }
};

TEST_F(ColliderTest, CapsuleDirectionOutsideTheAxesBecomesY)
{
    StoredCapsule stored;
    std::vector<uint8_t> bytes;
    TypeTree tree;
    StoredForm(stored, "CapsuleCollider", bytes, tree);
    GameObject& go = Make("Capsule", {});
    // Only X is stretched, so the result depends on the axis in use: along Y the radius takes the
    // factor 2 and the height of 4 keeps its length, which gives a half height of (4 - 2 x 1) / 2
    // = 1.
    TransformOf(go).SetLocalScale(Vector3f(2, 1, 1));
    AddComponentsByName(go, {"CapsuleCollider"});
    CapsuleCollider& capsule = Get<CapsuleCollider>(go);
    ConsoleCapture capture;
    ASSERT_TRUE(CheckedRead(bytes, tree, capsule));
    EXPECT_EQ(1, capsule.GetDirection());
    EXPECT_TRUE(capture.Contains("m_Direction is not 0, 1 or 2"));
    // Reading fills in the component's fields; the geometry is examined only after this call has
    // applied them to the shape.
    capsule.AwakeFromLoad(kDefaultAwakeFromLoad);
    physx::PxCapsuleGeometry geometry;
    ASSERT_TRUE(capsule.GetShape()->getCapsuleGeometry(geometry));
    EXPECT_FLOAT_EQ(1.0f, geometry.radius); // 0.5 x max(|sx|, |sz|)
    EXPECT_FLOAT_EQ((4.0f - 2.0f) / 2, geometry.halfHeight);
}

// The older box layout, which holds half sizes: extents (1, 2, 3) must be read as size (2, 4, 6).
struct StoredBoxVersion1
{
    Vector3f extents = Vector3f(1, 2, 3);
    Vector3f center = Vector3f(0, 1, 0);
    template <typename T> void Transfer(T& transfer)
    {
        transfer.SetVersion(1);
        transfer.Transfer(extents, "m_Extents");
        transfer.Transfer(center, "m_Center");
    }
};

TEST_F(ColliderTest, BoxVersionOneExtentsAreHalfTheSizeAndNonFiniteValuesAreRefused)
{
    StoredBoxVersion1 stored;
    std::vector<uint8_t> bytes;
    TypeTree tree;
    StoredForm(stored, "BoxCollider", bytes, tree);
    GameObject& go = Make("Box", {"BoxCollider"});
    BoxCollider& box = Get<BoxCollider>(go);
    ASSERT_TRUE(CheckedRead(bytes, tree, box));
    EXPECT_FLOAT_EQ(4.0f, box.GetSize().y);
    EXPECT_FLOAT_EQ(6.0f, box.GetSize().z);

    // The same record with one bad component: the read still succeeds, the centre falls back to
    // zero and the console names the field.
    stored.center = Vector3f(std::nanf(""), 0, 0);
    StoredForm(stored, "BoxCollider", bytes, tree);
    ConsoleCapture capture;
    ASSERT_TRUE(CheckedRead(bytes, tree, box));
    EXPECT_EQ(0.0f, box.GetCenter().x);
    EXPECT_TRUE(capture.Contains("BoxCollider: the stored m_Center is not finite"));
}

TEST_F(ColliderTest, TriggerFlagsAndStaticActor)
{
    GameObject& go = Make("Trigger", {"BoxCollider"});
    BoxCollider& box = Get<BoxCollider>(go);
    // Without a Rigidbody the shape sits on a static actor, which carries no body in its user
    // data.
    EXPECT_EQ(nullptr, box.GetShape()->getActor()->userData);
    EXPECT_EQ(Collider::kStaticActorBit, box.GetShape()->getSimulationFilterData().word2);
    box.SetIsTrigger(true);
    physx::PxShapeFlags flags = box.GetShape()->getFlags();
    // The kit does not let a shape be a trigger and a simulation shape at once, so the two flags
    // must swap. The scene query flag stays on, as queries may ask to hit triggers.
    EXPECT_NE(0, flags & physx::PxShapeFlag::eTRIGGER_SHAPE);
    EXPECT_NE(0, flags & physx::PxShapeFlag::eSCENE_QUERY_SHAPE);
    EXPECT_EQ(0, flags & physx::PxShapeFlag::eSIMULATION_SHAPE);
    box.SetIsTrigger(false);
    flags = box.GetShape()->getFlags();
    EXPECT_EQ(0, flags & physx::PxShapeFlag::eTRIGGER_SHAPE);
    EXPECT_NE(0, flags & physx::PxShapeFlag::eSIMULATION_SHAPE);
}

TEST_F(ColliderTest, ShapeGoesToTheNearestActiveBodyUpTheHierarchy)
{
    GameObject& parent = Make("Parent", {"Rigidbody"}, Vector3f(0, 1, 0));
    GameObject& middle = Make("Middle", {"Rigidbody"}, Vector3f(0, 2, 0), &TransformOf(parent));
    // Switches the middle object off, so that its Rigidbody is not an active one.
    middle.Deactivate(kNormalDeactivate);
    middle.SetActiveFlagInternal(false);
    GameObject& child = Make("Child", {}, Vector3f(3, 2, 0), &TransformOf(middle));
    child.SetActiveFlagInternal(true);
    // A child of an inactive game object is inactive in the hierarchy: put it under the parent.
    TransformOf(child).SetParent(&TransformOf(parent));
    // Added last, once the hierarchy is settled, because the collider looks for its body when its
    // shape is made.
    AddComponentsByName(child, {"BoxCollider"});
    BoxCollider& box = Get<BoxCollider>(child);
    ASSERT_NE(nullptr, box.GetShape());
    EXPECT_EQ(&Get<Rigidbody>(parent), box.GetRigidbody());
    // The shape's pose is relative to the body: the child at (3, 2, 0) less the parent at (0, 1,
    // 0) is (3, 1, 0).
    const physx::PxTransform local = box.GetShape()->getLocalPose();
    EXPECT_NEAR(3.0f, local.p.x, 1e-5f);
    EXPECT_NEAR(1.0f, local.p.y, 1e-5f);
    EXPECT_EQ(Collider::kDynamicActorBit, box.GetShape()->getSimulationFilterData().word2);
}

TEST_F(ColliderTest, WordTwoCarriesContinuousModeAndDisabledCollisions)
{
    GameObject& go = Make("Body", {"Rigidbody", "SphereCollider"});
    Rigidbody& body = Get<Rigidbody>(go);
    body.SetCollisionDetectionMode(2);
    body.SetDetectCollisions(false);
    // The whole word is compared, so a stray bit fails too. Going from 0x1E to 0x6 below also
    // proves that bits are cleared when the body's settings change, not merely added.
    EXPECT_EQ(0x1Eu, Get<SphereCollider>(go).GetShape()->getSimulationFilterData().word2);
    body.SetDetectCollisions(true);
    body.SetCollisionDetectionMode(1);
    EXPECT_EQ(0x6u, Get<SphereCollider>(go).GetShape()->getSimulationFilterData().word2);
}

TEST_F(ColliderTest, LayerChangeRewritesTheLowByteOfBothRecords)
{
    GameObject& go = Make("Box", {"BoxCollider"});
    BoxCollider& box = Get<BoxCollider>(go);
    physx::PxFilterData data = box.GetShape()->getSimulationFilterData();
    // Plants bits above the low byte to show that a layer change leaves them alone: 0x21400 with
    // layer 9 becomes 0x21409. They are planted in the simulation record only, yet the query
    // record must end up with the same word.
    data.word0 |= 0x21400u;
    box.GetShape()->setSimulationFilterData(data);
    go.SetLayer(9);
    box.OnLayersChanged();
    EXPECT_EQ(0x21400u | 9u, box.GetShape()->getSimulationFilterData().word0);
    EXPECT_EQ(0x21400u | 9u, box.GetShape()->getQueryFilterData().word0);
}

TEST_F(ColliderTest, IgnoredPairsAreFilteredWhicheverSideComesFirst)
{
    GameObject& a = Make("A", {"BoxCollider"});
    GameObject& b = Make("B", {"SphereCollider", "Rigidbody"});
    Collider& first = Get<BoxCollider>(a);
    Collider& second = Get<SphereCollider>(b);
    // Only the first collider is told: the pair must be filtered in both orders.
    first.IgnoreCollision(&second, true);
    const physx::PxFilterData d0 = first.GetShape()->getSimulationFilterData();
    const physx::PxFilterData d1 = second.GetShape()->getSimulationFilterData();
    // Shared by the calls below; the accepted pair must leave the default contact flags in it.
    physx::PxPairFlags flags = 0;
    EXPECT_EQ(physx::PxFilterFlag::eSUPPRESS, PhysicsFilterShader(0, d0, 0, d1, flags, nullptr, 0));
    EXPECT_EQ(physx::PxFilterFlag::eSUPPRESS, PhysicsFilterShader(0, d1, 0, d0, flags, nullptr, 0));
    first.IgnoreCollision(&second, false);
    EXPECT_EQ(physx::PxFilterFlag::eDEFAULT, PhysicsFilterShader(0, d1, 0, d0, flags, nullptr, 0));
    EXPECT_EQ(physx::PxPairFlags(physx::PxPairFlag::eCONTACT_DEFAULT), flags);
    // Layers the matrix keeps apart.
    m_Manager->SetLayerCollisionRow(0, 0xFFFFFFFEu);
    // The row for layer 0 has only bit 0 cleared, so two colliders on layer 0 no longer meet
    // although neither ignores the other.
    EXPECT_EQ(physx::PxFilterFlag::eSUPPRESS, PhysicsFilterShader(0, d1, 0, d0, flags, nullptr, 0));
}

TEST_F(ColliderTest, BoundsWithoutAShapeAreAPointAtTheTransform)
{
    GameObject& go = Make("Box", {"BoxCollider"}, Vector3f(1, 2, 3));
    BoxCollider& box = Get<BoxCollider>(go);
    AABB bounds = box.GetBounds();
    EXPECT_NEAR(0.5f, bounds.m_Extent.x, 1e-4f);
    // Disabling takes the shape away; the bounds then shrink from half extents of 0.5 to nothing
    // at the object's position.
    box.SetEnabled(false);
    bounds = box.GetBounds();
    EXPECT_EQ(0.0f, bounds.m_Extent.x);
    EXPECT_FLOAT_EQ(2.0f, bounds.m_Center.y);
}
} // namespace
