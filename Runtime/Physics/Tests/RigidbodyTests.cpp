/*
 * Checks Rigidbody through its own getters and through the kit actor behind it, since a value may
 * be right in one and wrong in the other. The first group covers defaults, mass and inertia,
 * forces, deactivation and the stored form; the second covers kinematic targets, explosions and
 * frozen axes. Forces and explosions show in the velocity only after a Step, so those tests step
 * before reading, while setters are read back at once.
 */
#include "Runtime/Physics/Tests/PhysicsTestSupport.h"

#include "Kits/PhysX/PxShape.h"
#include "Runtime/Physics/BoxCollider.h"
#include "Runtime/Physics/Rigidbody.h"
#include "Runtime/Physics/SphereCollider.h"
#include "Runtime/Player/Testing/SettingsTransferSupport.h"

#include <cmath>

namespace
{
using namespace SettingsTransfer;
// The typedef gives these tests their own suite name and adds nothing to the fixture.
typedef PhysicsTest RigidbodyTest;

TEST_F(RigidbodyTest, NewBodyHasTheDefaultsAndIsPlacedAtItsTransform)
{
    GameObject& go = Make("Body", {"Rigidbody"}, Vector3f(1, 2, 3));
    Rigidbody& body = Get<Rigidbody>(go);
    ASSERT_NE(nullptr, body.GetActor());
    EXPECT_TRUE(body.IsInScene());
    EXPECT_FLOAT_EQ(1.0f, body.GetActor()->getMass());
    EXPECT_FLOAT_EQ(0.05f, body.GetActor()->getAngularDamping());
    EXPECT_EQ(0, body.GetActor()->getActorFlags() & physx::PxActorFlag::eDISABLE_GRAVITY);
    EXPECT_EQ(0, body.GetActor()->getRigidBodyFlags() & physx::PxRigidBodyFlag::eKINEMATIC);
    EXPECT_FLOAT_EQ(3.0f, body.GetActor()->getGlobalPose().p.z);
    EXPECT_EQ(body.GetActor(), static_cast<physx::PxRigidDynamic*>(body.GetActor()));
}

TEST_F(RigidbodyTest, MassIsClampedAndTheInertiaFollows)
{
    GameObject& go = Make("Body", {"BoxCollider", "Rigidbody"});
    Rigidbody& body = Get<Rigidbody>(go);
    // Each pair is the mass given and the mass kept: 0 is raised to 1e-7 and 2e9 lowered to 1e9.
    // The pair with 4 must stay last, because the inertia check after the loop relies on the mass
    // it leaves.
    const float cases[][2] = {{0.0f, 1e-7f}, {2e9f, 1e9f}, {4.0f, 4.0f}};
    for (const auto& c : cases)
    {
        body.SetMass(c[0]);
        EXPECT_FLOAT_EQ(c[1], body.GetMass());
        EXPECT_FLOAT_EQ(c[1], body.GetActor()->getMass());
    }
    // A unit box of mass 4: I = m (1 + 1) / 12 about each axis.
    EXPECT_NEAR(4.0f * 2.0f / 12.0f, body.GetActor()->getMassSpaceInertiaTensor().x, 1e-3f);
}

TEST_F(RigidbodyTest, ExplicitTensorRefusesZeroAndStaysExplicit)
{
    GameObject& go = Make("Body", {"BoxCollider", "Rigidbody"});
    Rigidbody& body = Get<Rigidbody>(go);
    body.SetInertiaTensor(Vector3f(2, 3, 4));
    ConsoleCapture capture;
    body.SetInertiaTensor(Vector3f(0, 1, 1));
    EXPECT_TRUE(capture.Contains("Inertia tensor must be larger then zero in all coordinates."));
    // A computed tensor would change with the mass. Y still being 3 shows that the explicit tensor
    // survived both the refused call and the new mass.
    body.SetMass(10.0f);
    EXPECT_FLOAT_EQ(3.0f, body.GetActor()->getMassSpaceInertiaTensor().y);
}

TEST_F(RigidbodyTest, TriggerOnlyBodyHasItsCentreAtTheOriginAndUnitTensor)
{
    GameObject& go = Make("Body", {"BoxCollider", "Rigidbody"});
    // The offset would pull the centre of mass up to 3 if the box counted, so a result of 0 proves
    // that triggers are left out.
    Get<BoxCollider>(go).SetCenter(Vector3f(0, 3, 0));
    Get<BoxCollider>(go).SetIsTrigger(true);
    Rigidbody& body = Get<Rigidbody>(go);
    EXPECT_FLOAT_EQ(0.0f, body.GetActor()->getCMassLocalPose().p.y);
    EXPECT_FLOAT_EQ(1.0f, body.GetActor()->getMassSpaceInertiaTensor().z);
}

TEST_F(RigidbodyTest, VelocityRespectsPositionFreezeAndForceModesScaleByMass)
{
    GameObject& go = Make("Body", {"SphereCollider", "Rigidbody"});
    Rigidbody& body = Get<Rigidbody>(go);
    body.SetUseGravity(false);
    body.SetConstraints(Rigidbody::kFreezePositionY);
    // The frozen Y part is dropped as the velocity is set, with no step needed: (3, 4, 5) becomes
    // (3, 0, 5).
    body.SetVelocity(Vector3f(3, 4, 5));
    EXPECT_EQ(Vector3f(3, 0, 5), body.GetVelocity());
    body.SetConstraints(0);
    body.SetVelocity(Vector3f(0, 0, 0));
    // A mass other than 1 tells the force modes apart. The velocity change gives 4 / 4 = 1, and
    // the acceleration gives 4 / 4 * 0.02 = 0.02 after one step.
    body.SetMass(4.0f);
    body.AddForce(Vector3f(0, 1, 0), kForceModeVelocityChange); // an impulse of (0, 4, 0)
    Step();
    EXPECT_NEAR(1.0f, body.GetVelocity().y, 1e-4f);
    // The velocity is cleared so that the earlier result doesn't add to the next one.
    body.SetVelocity(Vector3f(0, 0, 0));
    body.AddForce(Vector3f(0, 1, 0), kForceModeAcceleration); // a force of (0, 4, 0) for one step
    Step();
    EXPECT_NEAR(0.02f, body.GetVelocity().y, 1e-4f);
    body.SetIsKinematic(true);
    body.SetVelocity(Vector3f(0, 0, 0));
    body.AddForce(Vector3f(0, 100, 0), kForceModeImpulse); // dropped
    // If the impulse had been kept for later, the body would now move at 100 / 4 = 25 after the
    // step.
    body.SetIsKinematic(false);
    Step();
    EXPECT_NEAR(0.0f, body.GetVelocity().y, 1e-4f);
}

TEST_F(RigidbodyTest, RotationMustBeUnitLength)
{
    GameObject& go = Make("Body", {"Rigidbody"});
    Rigidbody& body = Get<Rigidbody>(go);
    ConsoleCapture capture;
    body.SetRotation(Quaternionf(0, 0, 0, 2));
    EXPECT_TRUE(capture.Contains("Rotation quaternions must be unit length."));
    EXPECT_FLOAT_EQ(1.0f, body.GetRotation().w);
    // A length of 1.005 is within the tolerance, so the message count stays at the one from the
    // refused rotation above.
    body.SetRotation(Quaternionf(0, 0, 0, 1.005f));
    EXPECT_EQ(1, capture.Count("Rotation quaternions must be unit length."));
}

TEST_F(RigidbodyTest, DeactivationKeepsTheMotionAndDestructionMakesNoNewActor)
{
    GameObject& go = Make("Body", {"SphereCollider", "Rigidbody"});
    Rigidbody& body = Get<Rigidbody>(go);
    body.SetUseGravity(false);
    body.SetVelocity(Vector3f(1, 0, 0));
    body.SetAngularVelocity(Vector3f(0, 2, 0));
    // The sphere's own centre is 0, so finding 0.25 after reactivation shows that the explicit
    // value was carried over.
    body.SetCenterOfMass(Vector3f(0, 0.25f, 0));
    go.Deactivate(kNormalDeactivate);
    EXPECT_FALSE(body.IsInScene());
    go.Activate();
    EXPECT_TRUE(body.IsInScene());
    EXPECT_NEAR(1.0f, body.GetVelocity().x, 1e-5f);
    EXPECT_NEAR(2.0f, body.GetAngularVelocity().y, 1e-5f);
    EXPECT_NEAR(0.25f, body.GetActor()->getCMassLocalPose().p.y, 1e-5f);
    // The collider must also have its shape again and still be tied to the same body.
    EXPECT_NE(nullptr, Get<SphereCollider>(go).GetShape());
    EXPECT_EQ(&body, Get<SphereCollider>(go).GetRigidbody());
}

// Stands in for a body stored at version 1, with a few fields under the names the reader looks
// for. Rotation freezing is a single bool here, not a constraint mask, and the drag is
// deliberately not a number.
struct StoredBodyVersion1
{
    float mass = 2.0f;
    float drag = std::nanf("");
    bool freezeRotation = true;
    template <typename T> void Transfer(T& transfer)
    {
        transfer.SetVersion(1);
        transfer.Transfer(mass, "m_Mass");
        transfer.Transfer(drag, "m_Drag");
        transfer.Transfer(freezeRotation, "m_FreezeRotation");
    }
};

TEST_F(RigidbodyTest, VersionOneFreezeRotationAndNonFiniteDrag)
{
    StoredBodyVersion1 stored;
    std::vector<uint8_t> bytes;
    TypeTree tree;
    StoredForm(stored, "Rigidbody", bytes, tree);
    GameObject& go = Make("Body", {"Rigidbody"});
    Rigidbody& body = Get<Rigidbody>(go);
    ConsoleCapture capture;
    ASSERT_TRUE(CheckedRead(bytes, tree, body));
    // The old bool turns into the whole rotation mask. The mass is read as stored, while the drag
    // that is not finite becomes 0 and is reported.
    EXPECT_EQ(Rigidbody::kFreezeRotation, body.GetConstraints());
    EXPECT_FLOAT_EQ(2.0f, body.GetMass());
    EXPECT_EQ(0.0f, body.GetDrag());
    EXPECT_TRUE(capture.Contains("Rigidbody: the stored m_Drag is not finite"));
}

TEST_F(RigidbodyTest, StreamedFormIsTwentyFourBytesAfterTheComponent)
{
    GameObject& go = Make("Body", {"Rigidbody"});
    Rigidbody& body = Get<Rigidbody>(go);
    body.SetMass(3.0f);
    body.SetConstraints(0x14);
    const std::vector<uint8_t> bytes = Write(body);
    ASSERT_GE(bytes.size(), 24u);
    int32_t constraints = 0;
    // The constraints are the second last four bytes, followed by the m_CollisionDetection int. A
    // field added at the end would break this offset and the check of the last field name. The
    // size check above keeps the index in range.
    std::memcpy(&constraints, &bytes[bytes.size() - 8], 4);
    EXPECT_EQ(0x14, constraints);
    const std::vector<std::string> fields = RootFields(Tree(body));
    EXPECT_EQ("m_CollisionDetection:int", fields.back());
}
} // namespace

namespace
{
typedef PhysicsTest RigidbodyMotionTest;

TEST_F(RigidbodyMotionTest, KinematicBodiesAreTeleportedAndGivenTheirTarget)
{
    GameObject& go = Make("Kinematic", {"BoxCollider", "Rigidbody"});
    Rigidbody& body = Get<Rigidbody>(go);
    body.SetIsKinematic(true);
    body.SetPosition(Vector3f(0, 2, 0));
    physx::PxTransform target;
    ASSERT_TRUE(body.GetActor()->getKinematicTarget(target));
    EXPECT_FLOAT_EQ(2.0f, target.p.y);
    EXPECT_FLOAT_EQ(2.0f, body.GetActor()->getGlobalPose().p.y);
    // SetPosition supplied this target itself, so it doesn't count as taken from the transform;
    // the flag changes only after the sync below.
    EXPECT_FALSE(body.IsKinematicTargetFromTransform());
    // A script moves the transform: the body follows through its target, and the step keeps
    // re-reading the transform instead of writing the pose back.
    TransformOf(go).SetPosition(Vector3f(0, 3, 0));
    m_Manager->SyncTransforms();
    ASSERT_TRUE(body.GetActor()->getKinematicTarget(target));
    EXPECT_FLOAT_EQ(3.0f, target.p.y);
    EXPECT_TRUE(body.IsKinematicTargetFromTransform());
    Step();
    EXPECT_NEAR(3.0f, body.GetActor()->getGlobalPose().p.y, 1e-4f);
    EXPECT_FLOAT_EQ(3.0f, TransformOf(go).GetWorldPosition().y);
}

TEST_F(RigidbodyMotionTest, ExplosionFallsOffWithDistanceAndPushesAwayFromItsCentre)
{
    // The distance is measured from the box's surface, not its centre. From -2.5 to the face at
    // -0.5 it is 2, so the speed is 10 * (1 - 2 / 4) = 5. From -5.5 it is 5, which is past the
    // radius of 1.
    struct Case
    {
        float radius;
        Vector3f at;
        float expectedSpeed; // force 10, mode velocity change on a body of mass 1
        Vector3f direction;
    } cases[] = {
        {4.0f, Vector3f(-2.5f, 0, 0), 5.0f, Vector3f(1, 0, 0)},   // 2 from the bounds, radius 4: half
        {0.0f, Vector3f(-20.5f, 0, 0), 10.0f, Vector3f(1, 0, 0)}, // no radius: full at any distance
        {1.0f, Vector3f(-5.5f, 0, 0), 0.0f, Vector3f(1, 0, 0)},   // beyond the radius: nothing
        {4.0f, Vector3f(0, 0, 0), 10.0f, Vector3f(0, 1, 0)},      // at the centre of mass: straight up
    };
    for (const Case& c : cases)
    {
        GameObject& go = Make("Target", {"BoxCollider", "Rigidbody"});
        Rigidbody& body = Get<Rigidbody>(go);
        body.SetUseGravity(false);
        body.AddExplosionForce(10.0f, c.at, c.radius, 0.0f, kForceModeVelocityChange);
        Step();
        const Vector3f v = body.GetVelocity();
        EXPECT_NEAR(c.expectedSpeed * c.direction.x, v.x, 1e-3f) << c.radius;
        EXPECT_NEAR(c.expectedSpeed * c.direction.y, v.y, 1e-3f) << c.radius;
        // All targets are made at the origin, so each must be gone before the next case or the two
        // boxes would collide.
        DestroyObjectImmediate(&go);
    }
}

TEST_F(RigidbodyMotionTest, FrozenAxesHoldAndFreeingOneWakesTheBody)
{
    GameObject& go = Make("Frozen", {"SphereCollider", "Rigidbody"}, Vector3f(0, 2, 0));
    Rigidbody& body = Get<Rigidbody>(go);
    // Gravity stays on, so the height holds over the ten steps only because Y is frozen.
    body.SetConstraints(Rigidbody::kFreezePositionY | Rigidbody::kFreezeRotation);
    body.SetAngularVelocity(Vector3f(3, 3, 3));
    Step(10);
    EXPECT_NEAR(2.0f, TransformOf(go).GetWorldPosition().y, 1e-4f);
    EXPECT_NEAR(0.0f, body.GetVelocity().y, 1e-5f);
    // The absolute value is compared because a quaternion and its negative are the same rotation.
    EXPECT_NEAR(1.0f, std::fabs(TransformOf(go).GetWorldRotation().w), 1e-5f);
    // The kit takes a zero inertia component as infinite, which is how a frozen rotation axis
    // resists turning.
    EXPECT_EQ(0.0f, body.GetActor()->getMassSpaceInertiaTensor().x);
    // The body is put to sleep by hand so that only the constraint change, which frees rotation,
    // can have woken it.
    body.GetActor()->putToSleep();
    body.SetConstraints(Rigidbody::kFreezePositionY);
    EXPECT_FALSE(body.IsSleeping());
    EXPECT_GT(body.GetActor()->getMassSpaceInertiaTensor().x, 0.0f); // computed tensor comes back
}
} // namespace
