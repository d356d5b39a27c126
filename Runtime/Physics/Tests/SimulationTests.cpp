/*
 * Steps small scenes and checks what the simulation leaves in the transforms: bodies that fall,
 * nested bodies, interpolated poses, and a ball thrown into pins. A scene without bodies is
 * checked as well, where the step has only warnings to deliver. After a step each test compares
 * transforms with the actors' poses or with simple bounds. The interpolation test installs its own
 * time manager and clock, so that it decides where a frame falls between two steps.
 */
#include "Runtime/Physics/Tests/PhysicsTestSupport.h"

#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Physics/BoxCollider.h"
#include "Runtime/Physics/MeshCollider.h"
#include "Runtime/Physics/Rigidbody.h"
#include "Runtime/Physics/SphereCollider.h"
#include "Runtime/Physics/Tests/PinMesh.h"
#include "Runtime/Player/TimeManager.h"

#include <cmath>

namespace
{
// An alias is enough because these tests add nothing to the fixture; it gives them a suite name of
// their own.
typedef PhysicsTest SimulationTest;

TEST_F(SimulationTest, StaticOnlySceneNeverStepsButFlushesWarnings)
{
    GameObject& go = Make("Box", {});
    TransformOf(go).SetLocalScale(Vector3f(-1, 1, 1));
    AddComponentsByName(go, {"BoxCollider"});
    // Capturing starts after the collider was added, so the warning counts only if the step brings
    // it out.
    ConsoleCapture capture;
    Step();
    // A length of 0 shows that nothing was simulated, although the warning was still delivered.
    EXPECT_EQ(0.0f, m_Manager->GetLastStepLength());
    EXPECT_TRUE(capture.Contains("BoxColliders does not support negative scale or size."));
}

TEST_F(SimulationTest, BodyFallsAndIsWrittenBackParentsFirst)
{
    GameObject& parent = Make("Parent", {"SphereCollider", "Rigidbody"}, Vector3f(0, 10, 0));
    GameObject& child = Make("Child", {"SphereCollider", "Rigidbody"}, Vector3f(5, 10, 0), &TransformOf(parent));
    // Without gravity the child has to stay at y = 10 while its parent falls. Writing the child
    // before the parent would let the parent's move drag it down.
    Get<Rigidbody>(child).SetUseGravity(false);
    Step(10);
    const float parentY = TransformOf(parent).GetWorldPosition().y;
    EXPECT_LT(parentY, 10.0f);
    EXPECT_NEAR(Get<Rigidbody>(parent).GetActor()->getGlobalPose().p.y, parentY, 1e-5f);
    // The child's own simulated pose survives its parent's later move.
    const physx::PxVec3 childActor = Get<Rigidbody>(child).GetActor()->getGlobalPose().p;
    const Vector3f childWorld = TransformOf(child).GetWorldPosition();
    EXPECT_NEAR(childActor.x, childWorld.x, 1e-4f);
    EXPECT_NEAR(childActor.y, childWorld.y, 1e-4f);
    EXPECT_NEAR(10.0f, childWorld.y, 1e-3f);
}

TEST_F(SimulationTest, TooDeepHierarchyIsReportedAndUsesTheLastBucket)
{
    Transform* parent = nullptr;
    // Seventy nested levels without bodies; the body goes one level below them.
    for (int depth = 0; depth < 70; ++depth)
        parent = &TransformOf(Make("Level", {}, Vector3f(0, 0, 0), parent));
    ConsoleCapture capture;
    GameObject& body = Make("Deep", {"SphereCollider", "Rigidbody"}, Vector3f(0, 1, 0), parent);
    EXPECT_TRUE(
        capture.Contains("Too deep hierarchy to perform rigidbody ordering. Nested rigidbodies might look strange"));
    // The report does not stop the simulation: the deep body must still fall from y = 1.
    Step();
    EXPECT_LT(TransformOf(body).GetWorldPosition().y, 1.0f);
}

TEST_F(SimulationTest, InterpolationSitsBetweenTheLastTwoSteps)
{
    TimeManager* time = Object::Produce<TimeManager>();
    time->Reset();
    time->AwakeFromLoad(kDefaultAwakeFromLoad);
    // A clock of our own, advanced 0.01 s a frame: every other frame falls between two steps.
    double now = 0.0;
    // The clock reads now through this pointer, so the variable has to outlive its use; the clock
    // is detached before the test ends.
    time->SetPlatformClock([](void* context) { return *static_cast<double*>(context); }, &now);
    time->ResetTime(true);
    SetManagerInTable(ManagerContext::kTimeManager, time);
    GameObject& go = Make("Ball", {"SphereCollider", "Rigidbody"}, Vector3f(0, 10, 0));
    Rigidbody& body = Get<Rigidbody>(go);
    body.SetInterpolation(1);
    int halfway = 0;
    for (int frame = 0; frame < 20; ++frame)
    {
        now += 0.01;
        time->UpdateFrameTime();
        // Runs as many fixed steps as the frame's time calls for, which may be none. On such a
        // frame only the interpolation moves the ball.
        while (time->StepFixed())
            m_Manager->Simulate(time->GetFixedTimestep());
        m_Manager->InterpolatePoses();
        const RigidbodyInterpolationRecord* record = body.GetInterpolationRecord();
        ASSERT_NE(nullptr, record);
        // The share of a step that has passed since the last one: 0.01 s into a step of 0.02 s
        // gives 0.5.
        const double alpha = (time->GetCurTime() - m_Manager->GetLastStepTime()) / m_Manager->GetLastStepLength();
        // Frames that fall on a step, and records marked as reset, have no midpoint to compare.
        // The wide range allows for rounding in the clock.
        if (record->reset != 0 || !(alpha > 0.25 && alpha < 0.75))
            continue;
        const float current = body.GetActor()->getGlobalPose().p.y;
        const float expected = current * 0.5f + record->previousPosition.y * 0.5f;
        EXPECT_NEAR(expected, TransformOf(go).GetWorldPosition().y, 1e-4f);
        // If the ball had not moved, any blend of the two poses would be right.
        EXPECT_NE(current, record->previousPosition.y);
        ++halfway;
        m_Manager->RestorePoses();
    }
    // Makes sure that the comparison above really ran on several frames.
    EXPECT_GT(halfway, 3);
    // The table lets go of the time manager before it is deleted, so that nothing can look it up
    // afterwards.
    SetManagerInTable(ManagerContext::kTimeManager, nullptr);
    time->SetPlatformClock(nullptr, nullptr);
    Object::Delete(time);
}

TEST_F(SimulationTest, ThrownBallKnocksConvexHullPinsOver)
{
    Mesh* pin = AddAsset<Mesh>();
    pin->SetName("Pin");
    FillRingMesh(*pin, {{0.0258f, 0.0f}, {0.0605f, 0.114f}, {0.045f, 0.25f}, {0.0323f, 0.343f}, {0.01f, 0.381f}}, 12);
    // The box is 0.1 thick and centred at y = -0.05, so its top is at y = 0. It is 18.3 long and
    // centred at 9.15, so it runs from z = 0 to 18.3.
    GameObject& lane = Make("Lane", {"BoxCollider"}, Vector3f(0, -0.05f, 9.15f));
    Get<BoxCollider>(lane).SetSize(Vector3f(1.05f, 0.1f, 18.3f));
    std::vector<GameObject*> pins;
    for (int row = 0; row < 4; ++row)
    {
        for (int j = 0; j <= row; ++j)
        {
            // Row r holds r + 1 pins centred on x = 0. The last row has them at about -0.457,
            // -0.152, 0.152 and 0.457, and the four rows make ten pins.
            const float x = (static_cast<float>(j) - static_cast<float>(row) * 0.5f) * 0.3048f;
            const float z = 17.432f + static_cast<float>(row) * 0.264f;
            GameObject& p = Make("Pin", {"MeshCollider"}, Vector3f(x, 0, z));
            MeshCollider& collider = Get<MeshCollider>(p);
            collider.SetConvex(true);
            collider.SetMesh(pin->GetInstanceID());
            AddComponentsByName(p, {"Rigidbody"});
            Get<Rigidbody>(p).SetMass(1.5f);
            ASSERT_NE(nullptr, collider.GetShape());
            // The rigidbody is added after the collider, so the collider has to move over to the
            // new body.
            ASSERT_EQ(&Get<Rigidbody>(p), collider.GetRigidbody());
            pins.push_back(&p);
        }
    }
    // The centre height equals the radius, so the ball starts resting on the lane; it is slightly
    // off centre in x.
    GameObject& ball = Make("Ball", {"SphereCollider", "Rigidbody"}, Vector3f(0.04f, 0.109f, 0.5f));
    Get<SphereCollider>(ball).SetRadius(0.109f);
    Get<Rigidbody>(ball).SetMass(7.0f);
    Get<Rigidbody>(ball).SetVelocity(Vector3f(0, 0, 8));
    Step(250);
    int fallen = 0;
    for (GameObject* p : pins)
    {
        // The pin's own up axis in world space; its y is the cosine of the tilt. Below about 0.707
        // the pin leans more than 45 degrees. A pin that left the lane counts as fallen at any
        // tilt.
        const Vector3f up = RotateVectorByQuat(TransformOf(*p).GetWorldRotation(), Vector3f(0, 1, 0));
        if (up.y < std::cos(3.14159265f / 4) || TransformOf(*p).GetWorldPosition().y < -0.05f)
            ++fallen;
    }
    // Half of the pins is enough, so the test does not hang on the exact course of the collisions.
    EXPECT_GE(fallen, 5);
    EXPECT_GT(TransformOf(ball).GetWorldPosition().z, 17.0f);
}
} // namespace
