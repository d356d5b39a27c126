/*
 * Steps small physics scenes through the PhysX API and checks the poses, velocities, sleep states
 * and error reports that come back. The fixture supplies the scene, the default material, the
 * error log and the list of actors, and its Add helpers work on whatever scene m_Scene points to.
 * Tests that need another dispatcher therefore put a new scene there, either for good or by a swap
 * that they undo. Some dispatchers only store the tasks they receive, so a test can look at a step
 * that has started but not finished. In such tests the order is simulate, run and release the
 * stored tasks, then fetchResults. The later tests compare steps spread over job workers with
 * steps on one thread.
 */
#include "Kits/PhysX/Tests/KitTestSupport.h"

#include "Runtime/Core/Jobs/JobSystem.h"

#include <atomic>
#include <cmath>
#include <cstring>

namespace kittest
{
namespace
{
class KitSimulation : public KitFixture
{
};

TEST_F(KitSimulation, FreeBodyFallsWithGravityOverExactlyTheStepLength)
{
    PxRigidDynamic* ball = AddSphere(PxVec3(0, 10, 0), 0.5f);
    ball->setAngularDamping(0);
    // Fifty steps of 0.02 s make the one second that the expected values below assume.
    Step(0.02f, 50);
    // One second of free fall, integrated step by step: v = g t exactly, y within a step's drift.
    EXPECT_NEAR(ball->getLinearVelocity().y, -9.81f, 1e-3f);
    // Moving by the updated speed in whole 0.02 s steps falls 9.81 * 0.0004 * 1275 = 5.003 m
    // instead of 4.905 m, a drift of 0.098 m that just fits the tolerance.
    EXPECT_NEAR(ball->getGlobalPose().p.y, 10 - 0.5f * 9.81f, 0.1f);
}

TEST_F(KitSimulation, AnActorChangedAgainAfterADetachLeavesTheSceneWhole)
{
    // Two shape changes with a detach between them, then the actor goes: the next step must
    // not meet the released actor (under AddressSanitizer a stale entry is a use after free).
    PxRigidDynamic* body = m_Physics->createRigidDynamic(PxTransform(PxVec3(0, 5, 0)));
    PxShape* first = body->createShape(PxSphereGeometry(0.5f), *m_Material);
    PxShape* second = body->createShape(PxBoxGeometry(0.2f, 0.2f, 0.2f), *m_Material);
    // This body stays out of m_Actors because the test releases it itself.
    m_Scene->addActor(*body);
    first->setGeometry(PxSphereGeometry(0.4f));
    body->detachShape(*second);
    first->setGeometry(PxSphereGeometry(0.3f));
    m_Scene->removeActor(*body);
    body->release();
    // A fresh ball gives the next steps something to move, so the check below shows that the scene
    // still simulates and has not merely survived.
    PxRigidDynamic* ball = AddSphere(PxVec3(0, 10, 0), 0.5f);
    Step(0.02f, 2);
    EXPECT_LT(ball->getGlobalPose().p.y, 10.0f);
    EXPECT_TRUE(m_Errors.reports.empty());
}

TEST_F(KitSimulation, ShapesRestAtTheirNominalSize)
{
    AddGround(0);
    // Each of the three bodies starts 0.1 m above its resting height, so it has to land: the ball
    // at its radius 0.5, the box at its half height 0.3 and the hull at 0.2.
    PxRigidDynamic* ball = AddSphere(PxVec3(0, 0.6f, 0), 0.5f);
    PxRigidDynamic* box = AddBox(PxVec3(2, 0.4f, 0), PxVec3(0.3f, 0.3f, 0.3f));
    PxConvexMesh* hull = CookConvex(BoxPoints(PxVec3(0.2f, 0.2f, 0.2f)));
    ASSERT_NE(hull, nullptr);
    PxRigidDynamic* pin = m_Physics->createRigidDynamic(PxTransform(PxVec3(-2, 0.3f, 0)));
    pin->createShape(PxConvexMeshGeometry(hull), *m_Material);
    PxRigidBodyExt::setMassAndUpdateInertia(*pin, 1);
    m_Scene->addActor(*pin);
    m_Actors.push_back(pin);
    // The shape keeps its own reference to the mesh, so the test can give up the one it got from
    // cooking.
    hull->release();
    Step(0.02f, 100);
    // The 0.01 m tolerance is the point of the test: a wider collision margin left around a shape
    // would hold it visibly above its nominal height.
    EXPECT_NEAR(ball->getGlobalPose().p.y, 0.5f, 0.01f);
    EXPECT_NEAR(box->getGlobalPose().p.y, 0.3f, 0.01f);
    EXPECT_NEAR(pin->getGlobalPose().p.y, 0.2f, 0.01f);
}

TEST_F(KitSimulation, PosesReadWhileSteppingAreThoseBeforeTheStep)
{
    // The step runs only when the test lets the held task go.
    struct HeldDispatcher : PxCpuDispatcher
    {
        PxBaseTask* held = nullptr;
        // Keeps only the latest task, which is enough here because the step is expected to hand
        // over a single one.
        void submitTask(PxBaseTask& task) override { held = &task; }
        PxU32 getWorkerCount() const override { return 1; }
    } dispatcher;
    // A scene is tied to its dispatcher at creation, so the fixture's scene is replaced before any
    // actor is added.
    m_Scene->release();
    m_Scene = CreateScene(dispatcher);
    PxRigidDynamic* ball = AddSphere(PxVec3(0, 5, 0), 0.5f);
    ball->setLinearVelocity(PxVec3(0, 0, 10));
    ASSERT_TRUE(m_Scene->simulate(0.1f));
    ASSERT_NE(dispatcher.held, nullptr);
    // Must not block: nothing runs the held task except this thread, so waiting here would never
    // end.
    EXPECT_FALSE(m_Scene->fetchResults(false));
    // The dispatcher's side of the task contract, done by hand: run the task, then release it so
    // that the scene learns it is over.
    dispatcher.held->run();
    dispatcher.held->release();
    // The step has been computed by now, yet readers still get the old pose until fetchResults
    // publishes the new one. The comparison is exact because nothing may have been written.
    EXPECT_EQ(ball->getGlobalPose().p.z, 0.0f);
    ASSERT_TRUE(m_Scene->fetchResults(true));
    // 10 m/s over 0.1 s gives 1 m.
    EXPECT_NEAR(ball->getGlobalPose().p.z, 1.0f, 1e-4f);
}

TEST_F(KitSimulation, WritesWhileSteppingAreRefused)
{
    struct HeldDispatcher : PxCpuDispatcher
    {
        PxBaseTask* held = nullptr;
        void submitTask(PxBaseTask& task) override { held = &task; }
        PxU32 getWorkerCount() const override { return 1; }
    } dispatcher;
    m_Scene->release();
    m_Scene = CreateScene(dispatcher);
    PxRigidDynamic* ball = AddSphere(PxVec3(0, 5, 0), 0.5f);
    ASSERT_TRUE(m_Scene->simulate(0.02f));
    // These two writes and the second simulate fall between simulate and fetchResults. Each must
    // be reported and dropped, not queued for later.
    ball->setGlobalPose(PxTransform(PxVec3(9, 9, 9)));
    ball->setLinearVelocity(PxVec3(1, 0, 0));
    EXPECT_FALSE(m_Scene->simulate(0.02f));
    EXPECT_TRUE(m_Errors.Contains("not allowed while the scene simulates"));
    EXPECT_TRUE(m_Errors.Contains("the previous step was not fetched"));
    dispatcher.held->run();
    dispatcher.held->release();
    ASSERT_TRUE(m_Scene->fetchResults(true));
    // One step of 0.02 s falls only about 0.004 m, so a height near 5 shows that the pose with y =
    // 9 was ignored.
    EXPECT_NEAR(ball->getGlobalPose().p.y, 5.0f, 0.01f);
    EXPECT_EQ(ball->getLinearVelocity().x, 0.0f);
}

TEST_F(KitSimulation, BadStepLengthsAndValuesNeverReachTheWorld)
{
    PxRigidDynamic* ball = AddSphere(PxVec3(0, 5, 0), 0.5f);
    const PxReal nan = std::nanf("");
    const PxReal inf = INFINITY;
    // Zero, negative, NaN and infinite lengths must each be turned down before a step starts;
    // otherwise the later Step would meet an unfetched one.
    for (PxReal dt : {0.0f, -0.02f, nan, inf})
        EXPECT_FALSE(m_Scene->simulate(dt));
    ball->setGlobalPose(PxTransform(PxVec3(nan, 0, 0)));
    ball->setLinearVelocity(PxVec3(0, inf, 0));
    ball->setAngularVelocity(PxVec3(nan, 0, 0));
    ball->addForce(PxVec3(0, nan, 0));
    ball->setMass(nan);
    ball->setMassSpaceInertiaTensor(PxVec3(1, -1, 1));
    ball->setCMassLocalPose(PxTransform(PxVec3(inf, 0, 0)));
    // The position is valid here; the rotation is at fault, as a quaternion of length 2 is not a
    // unit rotation.
    ball->setGlobalPose(PxTransform(PxVec3(0, 5, 0), PxQuat(0, 0, 0, 2)));
    m_Material->setRestitution(nan);
    // Four refused step lengths and nine refused setter calls make 13. More are allowed, since one
    // call may report more than once.
    EXPECT_GE(m_Errors.reports.size(), 13u);
    // A valid step after the refused calls would spread any NaN that had slipped through into the
    // pose.
    Step();
    const PxTransform pose = ball->getGlobalPose();
    EXPECT_TRUE(pose.isValid());
    EXPECT_NEAR(pose.p.y, 5.0f, 0.01f);
    EXPECT_EQ(ball->getMass(), 1.0f);
}

TEST_F(KitSimulation, KinematicBodyReachesItsTargetOverTheStepAndPushes)
{
    AddGround(0);
    PxRigidDynamic* pusher = AddBox(PxVec3(0, 0.5f, 0), PxVec3(0.5f, 0.5f, 0.5f));
    pusher->setRigidBodyFlag(PxRigidBodyFlag::eKINEMATIC, true);
    PxRigidDynamic* crate = AddBox(PxVec3(1.2f, 0.5f, 0), PxVec3(0.5f, 0.5f, 0.5f));
    // Lets the crate settle first, so that the movement measured from here on comes from the
    // pusher alone.
    Step(0.02f, 10);
    const PxReal before = crate->getGlobalPose().p.x;
    for (int i = 1; i <= 25; ++i)
    {
        // The boxes start 0.2 m apart (1.2 minus two half widths of 0.5). The pusher travels 25 *
        // 0.02 = 0.5 m, so it should shove the crate about 0.3 m, above the 0.2 m required below.
        pusher->setKinematicTarget(PxTransform(PxVec3(0.02f * i, 0.5f, 0)));
        Step(0.02f);
        EXPECT_NEAR(pusher->getGlobalPose().p.x, 0.02f * i, 1e-5f);
        PxTransform target;
        // A target lasts for one step. Once it is reached there is none left to read, which is why
        // the loop sets a new one each time.
        EXPECT_FALSE(pusher->getKinematicTarget(target));
    }
    EXPECT_GT(crate->getGlobalPose().p.x, before + 0.2f);
    EXPECT_NEAR(pusher->getGlobalPose().p.y, 0.5f, 1e-5f);
}

TEST_F(KitSimulation, AZeroInertiaComponentLocksThatAxis)
{
    PxRigidDynamic* body = AddBox(PxVec3(0, 5, 0), PxVec3(0.5f, 0.5f, 0.5f), 6);
    body->setActorFlag(PxActorFlag::eDISABLE_GRAVITY, true);
    PxVec3 inertia = body->getMassSpaceInertiaTensor();
    // A cube of side 1 and mass 6 has inertia 6 * (1 + 1) / 12 = 1 about each axis, so an impulse
    // of 2 about y gives exactly 2 rad/s.
    EXPECT_NEAR(inertia.y, 1.0f, 1e-4f);
    // In PhysX a zero component stands for infinite inertia, so no torque may turn the body about
    // x, and code that inverts the inertia must not divide by it.
    inertia.x = 0;
    body->setMassSpaceInertiaTensor(inertia);
    body->addTorque(PxVec3(100, 0, 0), PxForceMode::eIMPULSE);
    body->addTorque(PxVec3(0, 2, 0), PxForceMode::eIMPULSE);
    // Impulses change the velocity at once, so both axes can be checked before any step.
    EXPECT_EQ(body->getAngularVelocity().x, 0.0f);
    EXPECT_NEAR(body->getAngularVelocity().y, 2.0f, 1e-4f);
    // Without this, damping would slow the spin and the last check could not expect 2 rad/s again.
    body->setAngularDamping(0);
    Step(0.02f, 10);
    EXPECT_NEAR(body->getGlobalPose().p.y, 5.0f, 1e-5f);
    EXPECT_NEAR(body->getAngularVelocity().y, 2.0f, 1e-3f);
}

TEST_F(KitSimulation, SleepEnergyGivesSpeedThresholds)
{
    AddGround(0);
    PxRigidDynamic* body = AddBox(PxVec3(0, 0.5f, 0), PxVec3(0.5f, 0.5f, 0.5f));
    // The threshold is kinetic energy per unit of mass: v * v / 2 = 0.02 gives v = 0.2. The 0.15
    // m/s set next lies below it, yet the body must not fall asleep at once.
    body->setSleepThreshold(0.02f); // 0.2 m/s
    body->setLinearVelocity(PxVec3(0.15f, 0, 0));
    EXPECT_FALSE(body->isSleeping());
    Step(0.02f, 200);
    EXPECT_TRUE(body->isSleeping());
    body->wakeUp();
    EXPECT_FALSE(body->isSleeping());
}

TEST_F(KitSimulation, RestitutionAndFrictionCombineByTheHigherMode)
{
    struct Case
    {
        PxCombineMode::Enum a, b;
        PxReal va, vb, friction;
    };
    // When two materials differ in mode, the higher one in the order average, min, multiply, max
    // decides. With 0.2 and 0.6 the results are 0.4, 0.2, 0.12 and 0.6; the third row shows
    // multiply winning over min.
    const Case cases[] = {
        {PxCombineMode::eAVERAGE, PxCombineMode::eAVERAGE, 0.2f, 0.6f, 0.4f},
        {PxCombineMode::eAVERAGE, PxCombineMode::eMIN, 0.2f, 0.6f, 0.2f},
        {PxCombineMode::eMULTIPLY, PxCombineMode::eMIN, 0.2f, 0.6f, 0.12f},
        {PxCombineMode::eMAX, PxCombineMode::eMULTIPLY, 0.2f, 0.6f, 0.6f},
    };
    for (const Case& c : cases)
    {
        PxMaterial* a = m_Physics->createMaterial(c.va, c.va, c.va);
        PxMaterial* b = m_Physics->createMaterial(c.vb, c.vb, c.vb);
        a->setFrictionCombineMode(c.a);
        b->setFrictionCombineMode(c.b);
        a->setRestitutionCombineMode(c.a);
        b->setRestitutionCombineMode(c.b);
        // A box sliding at 2 m/s on the ground stops after v^2 / (2 mu g).
        PxRigidStatic* ground = AddGround(0, b);
        PxRigidDynamic* box = AddBox(PxVec3(0, 0.25f, 0), PxVec3(0.25f, 0.25f, 0.25f), 1, a);
        // Settles the box on the ground before it gets its speed, so friction acts from the start
        // of the measured slide.
        Step(0.01f, 5);
        box->setLinearVelocity(PxVec3(2, 0, 0));
        const PxReal start = box->getGlobalPose().p.x;
        Step(0.01f, 300);
        // For friction 0.4 this is 4 / (0.8 * 9.81) = 0.51 m. The lowest friction, 0.12, needs
        // 1.70 m and about 1.7 s, well within the 3 s stepped above.
        const PxReal expected = 4.0f / (2 * c.friction * 9.81f);
        EXPECT_NEAR(box->getGlobalPose().p.x - start, expected, expected * 0.1f) << c.a << " " << c.b;
        // The ground and the box were added last. They leave the list before their release so that
        // the fixture does not release them again, and the next case starts without the old
        // ground.
        m_Actors.pop_back();
        m_Actors.pop_back();
        box->release();
        ground->release();
        a->release();
        b->release();
    }
}

TEST_F(KitSimulation, RestitutionBouncesBack)
{
    PxMaterial* bouncy = m_Physics->createMaterial(0.5f, 0.5f, 0.8f);
    // Max is the highest mode, so the ground's material cannot average the 0.8 down.
    bouncy->setRestitutionCombineMode(PxCombineMode::eMAX);
    AddGround(0);
    // Impacts slower than the threshold do not bounce; 0.5 is far below the 5 m/s used here.
    m_Scene->setBounceThresholdVelocity(0.5f);
    PxRigidDynamic* ball = AddSphere(PxVec3(0, 0.5f, 0), 0.5f, 1, bouncy);
    ball->setLinearVelocity(PxVec3(0, -5, 0));
    PxReal highest = 0;
    for (int i = 0; i < 40; ++i)
    {
        Step(0.01f);
        // Gravity slows the ball right after the bounce, so the peak upward speed is kept: 0.8 * 5
        // = 4 m/s.
        highest = std::max(highest, ball->getLinearVelocity().y);
    }
    EXPECT_NEAR(highest, 4.0f, 0.5f);
    bouncy->release();
}

TEST_F(KitSimulation, StepsThroughTheEngineJobSystemWithTheMainThreadHelping)
{
    // With no workers at all, the step can finish only if the waiting main thread runs the jobs
    // itself.
    for (int workers : {0, 2})
    {
        ASSERT_NE(CreateJobScheduler("Virel Job System", "Worker Thread", workers), nullptr);
        PxScene* scene = CreateScene(GetPhysxJobDispatcher());
        // A threshold of zero sends even this single body's step to the dispatcher instead of
        // running it on the calling thread.
        scene->setSpreadStepBodies(0);
        // The helpers use m_Scene, so the new scene takes its place while the local variable keeps
        // the fixture's. The second swap puts it back, and the new scene is released before the
        // scheduler it runs on.
        std::swap(scene, m_Scene);
        PxRigidDynamic* ball = AddSphere(PxVec3(0, 5, 0), 0.5f);
        for (int step = 0; step < 10; ++step)
            completionStep(GetPhysxJobDispatcher(), true);
        EXPECT_LT(ball->getGlobalPose().p.y, 5.0f);
        m_Actors.pop_back();
        ball->release();
        std::swap(scene, m_Scene);
        scene->release();
        DestroyJobScheduler();
    }
}
} // namespace
} // namespace kittest

namespace kittest
{
namespace
{
// Reports four threads but runs nothing until the test drains its queue.
struct QueueDispatcher : PxCpuDispatcher
{
    std::vector<PxBaseTask*> queue;
    void submitTask(PxBaseTask& task) override { queue.push_back(&task); }
    PxU32 getWorkerCount() const override { return 4; }
    // Runs the queue in order, tasks queued meanwhile included.
    void RunAll()
    {
        // Goes by index and reads the size anew each time, because a running task may submit more
        // and make the vector move its storage.
        for (size_t next = 0; next < queue.size(); ++next)
        {
            queue[next]->run();
            queue[next]->release();
        }
        queue.clear();
    }
};

TEST_F(KitSimulation, HelpersStartingAfterTheStepLeaveItAloneAndTheStepDoesNotWaitForThem)
{
    // The stepping thread takes every piece itself; the helpers it woke start only after its
    // completion, some only after the next step, as a helper whose thread lost its core does.
    QueueDispatcher dispatcher;
    m_Scene->release();
    m_Scene = CreateScene(dispatcher);
    m_Scene->setSpreadStepBodies(0);
    AddGround(0);
    std::vector<PxRigidDynamic*> balls;
    // The balls lie 1.2 m apart with radius 0.5, so they never touch and each forms an island of
    // its own, which leaves plenty of pieces to share.
    for (int i = 0; i < 256; ++i)
        balls.push_back(AddSphere(PxVec3(PxReal(i % 16) * 1.2f, 0.6f, PxReal(i / 16) * 1.2f), 0.5f));
    std::vector<PxBaseTask*> lateHelpers;
    size_t helpersWoken = 0;
    for (int step = 0; step < 30; ++step)
    {
        TestCompletion completion;
        completion.Bind(*m_Scene);
        ASSERT_TRUE(m_Scene->simulate(0.02f, &completion));
        // Drops the test's own reference, so that the completion is submitted as soon as the step
        // lets go of its reference.
        completion.removeReference();
        ASSERT_EQ(dispatcher.queue.size(), 1u);
        PxBaseTask* stepTask = dispatcher.queue[0];
        stepTask->run();
        stepTask->release();
        // The step is over as its own task lets go: its completion is queued behind the helpers.
        ASSERT_GE(dispatcher.queue.size(), 2u);
        ASSERT_EQ(dispatcher.queue.back(), &completion);
        // The queue now holds the step task, then the helpers, then the completion; all but the
        // first and the last are helpers.
        helpersWoken += dispatcher.queue.size() - 2;
        completion.run();
        completion.release();
        // Succeeds without waiting although no helper of this step has run yet.
        EXPECT_TRUE(m_Scene->fetchResults(false));
        // Half the steps' helpers start before the next step, half after it.
        for (size_t next = 1; next + 1 < dispatcher.queue.size(); ++next)
            lateHelpers.push_back(dispatcher.queue[next]);
        dispatcher.queue.clear();
        // Helpers of an even step wait until the following step is over, those of an odd step only
        // until their own is. The count of 30 ends on an odd step, so none are left over.
        if (step % 2 == 1)
        {
            for (PxBaseTask* helper : lateHelpers)
            {
                helper->run();
                helper->release();
            }
            lateHelpers.clear();
        }
    }
    EXPECT_GT(helpersWoken, 0u);
    EXPECT_TRUE(lateHelpers.empty());
    int resting = 0;
    for (PxRigidDynamic* ball : balls)
        resting += std::fabs(ball->getGlobalPose().p.y - 0.5f) < 0.02f ? 1 : 0;
    EXPECT_EQ(resting, 256);
}

TEST_F(KitSimulation, StepsOfFewBodiesRunOnTheCallersThread)
{
    QueueDispatcher dispatcher;
    m_Scene->release();
    m_Scene = CreateScene(dispatcher);
    m_Scene->setSpreadStepBodies(3);
    AddGround(0);
    PxRigidDynamic* resting = AddBox(PxVec3(5, 0.5f, 0), PxVec3(0.5f, 0.5f, 0.5f));
    std::vector<PxRigidDynamic*> balls = {AddSphere(PxVec3(0, 5, 0), 0.5f), AddSphere(PxVec3(2, 5, 0), 0.5f)};
    // The box starts on the ground and only has to fall asleep. After that it no longer counts as
    // awake, which leaves the two balls.
    for (int step = 0; step < 150 && !resting->isSleeping(); ++step)
    {
        TestCompletion completion;
        completion.Bind(*m_Scene);
        ASSERT_TRUE(m_Scene->simulate(0.02f, &completion));
        completion.removeReference();
        dispatcher.RunAll();
        ASSERT_TRUE(m_Scene->fetchResults(true));
    }
    ASSERT_TRUE(resting->isSleeping());
    // Two awake bodies of at least three: the step and its completion run before simulate and
    // the completion's last reference return, and nothing reaches the dispatcher.
    for (int awake = 2; awake <= 3; ++awake)
    {
        // The third ball brings the awake count up to the threshold of 3, where the step goes to
        // the dispatcher again.
        if (awake == 3)
            balls.push_back(AddSphere(PxVec3(-2, 5, 0), 0.5f));
        // Gives the ball a sideways speed and keeps it awake, so the change in x proves that the
        // step really ran in both cases.
        balls[0]->setLinearVelocity(PxVec3(1, 0, 0));
        const PxReal before = balls[0]->getGlobalPose().p.x;
        TestCompletion completion;
        completion.Bind(*m_Scene);
        ASSERT_TRUE(m_Scene->simulate(0.02f, &completion));
        completion.removeReference();
        if (awake == 2)
        {
            EXPECT_TRUE(dispatcher.queue.empty());
            EXPECT_TRUE(completion.done);
            EXPECT_TRUE(completion.released);
        }
        else
        {
            // As many as the threshold: handed over, run when the dispatcher runs it.
            EXPECT_EQ(dispatcher.queue.size(), 1u);
            EXPECT_FALSE(completion.done);
        }
        // Finds an empty queue in the first case and does nothing; in the second it runs the step
        // and then its completion.
        dispatcher.RunAll();
        EXPECT_TRUE(completion.done);
        ASSERT_TRUE(m_Scene->fetchResults(true));
        EXPECT_GT(balls[0]->getGlobalPose().p.x, before) << awake << " awake";
    }
}

TEST_F(KitSimulation, StepsSpreadOverJobWorkersSettleTheSameScene)
{
    ASSERT_NE(CreateJobScheduler("Virel Job System", "Worker Thread", 3), nullptr);
    for (bool spread : {false, true})
    {
        PxScene* scene = spread ? CreateScene(GetPhysxJobDispatcher()) : CreateScene(m_Dispatcher);
        scene->setSpreadStepBodies(0);
        std::swap(scene, m_Scene);
        AddGround(0);
        // Enough islands that solving them is worth spreading.
        std::vector<PxRigidDynamic*> balls;
        for (int i = 0; i < 256; ++i)
            balls.push_back(
                AddSphere(PxVec3(PxReal(i % 16) * 1.2f, 0.6f + 0.2f * (i % 3), PxReal(i / 16) * 1.2f), 0.5f));
        // One kinematic bar touches two balls of separate islands.
        PxRigidDynamic* bar = AddBox(PxVec3(0.6f, 0.5f, -0.6f), PxVec3(1.2f, 0.1f, 0.1f));
        bar->setRigidBodyFlag(PxRigidBodyFlag::eKINEMATIC, true);
        for (int step = 1; step <= 60; ++step)
        {
            // Over 60 steps the bar moves 0.6 m towards positive z, which must push both balls off
            // their starting line at z = 0.
            bar->setKinematicTarget(PxTransform(PxVec3(0.6f, 0.5f, -0.6f + 0.01f * step)));
            completionStep(GetPhysxJobDispatcher(), spread);
        }
        int resting = 0;
        for (PxRigidDynamic* ball : balls)
            resting += std::fabs(ball->getGlobalPose().p.y - 0.5f) < 0.02f ? 1 : 0;
        EXPECT_EQ(resting, 256) << spread;
        EXPECT_GT(balls[0]->getGlobalPose().p.z, 0.0f) << spread;
        EXPECT_GT(balls[1]->getGlobalPose().p.z, 0.0f) << spread;
        // The actors belong to this pass's scene, so they go before it does; clearing the list
        // keeps the fixture from releasing them again.
        for (PxRigidActor* actor : m_Actors)
            actor->release();
        m_Actors.clear();
        std::swap(scene, m_Scene);
        scene->release();
    }
    DestroyJobScheduler();
}
} // namespace
} // namespace kittest

namespace kittest
{
namespace
{
// The step brings only moving objects' bounds up to date: a static or sleeping actor placed
// elsewhere between steps must still be met where it now is.
TEST_F(KitSimulation, ActorsMovedBetweenStepsAreMetWhereTheyAreNow)
{
    AddGround(0);
    PxRigidStatic* shelf = m_Physics->createRigidStatic(PxTransform(PxVec3(10, 1, 0)));
    shelf->createShape(PxBoxGeometry(1, 0.1f, 1), *m_Material);
    m_Scene->addActor(*shelf);
    m_Actors.push_back(shelf);
    PxRigidDynamic* base = AddBox(PxVec3(-5, 0.5f, 0), PxVec3(0.5f, 0.5f, 0.5f));
    // Three seconds, so that the base falls asleep and is no longer among the moving bodies when
    // it is relocated.
    Step(1.0f / 50, 150);
    ASSERT_TRUE(base->isSleeping());

    shelf->setGlobalPose(PxTransform(PxVec3(0, 1, 0)));
    // Passing false moves the body without waking it, so the step gets no hint from its sleep
    // state that the bounds are out of date.
    base->setGlobalPose(PxTransform(PxVec3(-5, 0.5f, 5)), false);
    EXPECT_TRUE(base->isSleeping());
    PxRigidDynamic* onShelf = AddSphere(PxVec3(0, 2, 0), 0.3f);
    PxRigidDynamic* onBase = AddBox(PxVec3(-5, 2, 5), PxVec3(0.4f, 0.4f, 0.4f));
    Step(1.0f / 50, 60);
    // The shelf's top is at 1.1, plus the radius 0.3 gives 1.4; a ball that missed the shelf would
    // lie at 0.3.
    EXPECT_NEAR(onShelf->getGlobalPose().p.y, 1.4f, 0.02f) << "on the shelf, not the ground";
    // The base's top is at 1.0, plus the half height 0.4 gives 1.4; at the old bounds the box
    // would fall through to 0.4.
    EXPECT_NEAR(onBase->getGlobalPose().p.y, 1.4f, 0.02f) << "on the moved sleeping box";
    EXPECT_NEAR(base->getGlobalPose().p.z, 5.0f, 0.02f);
}

TEST_F(KitSimulation, BodiesMovedOnJobWorkersComeToRestAsOnOneThread)
{
    ASSERT_NE(CreateJobScheduler("Virel Job System", "Worker Thread", 3), nullptr);
    // Enough bodies that their motion is spread over the workers; they drop from four heights
    // and roll, and come to rest where they do on one thread.
    std::vector<std::vector<PxTransform>> poses;
    for (bool spread : {false, true})
    {
        PxScene* scene = spread ? CreateScene(GetPhysxJobDispatcher()) : CreateScene(m_Dispatcher);
        scene->setSpreadStepBodies(0);
        std::swap(scene, m_Scene);
        AddGround(0);
        std::vector<PxRigidDynamic*> balls;
        for (int i = 0; i < 700; ++i)
        {
            // A grid of 25 by 28 with 0.9 m spacing and radius 0.4 leaves gaps of 0.1 m. The
            // heights repeat as 0.6, 1.3, 2.0 and 2.7, so landings are spread over time.
            const PxVec3 at(PxReal(i % 25) * 0.9f - 11, 0.6f + 0.7f * PxReal(i % 4), PxReal(i / 25) * 0.9f - 12);
            balls.push_back(AddSphere(at, 0.4f));
            balls.back()->setLinearVelocity(PxVec3(0, 0, 0.3f));
        }
        for (int step = 0; step < 100; ++step)
            completionStep(GetPhysxJobDispatcher(), spread);
        poses.emplace_back();
        // Copies the poses while the actors still exist; the first pass, on one thread, becomes
        // poses[0] and the spread one poses[1].
        for (PxRigidDynamic* ball : balls)
            poses.back().push_back(ball->getGlobalPose());
        for (PxRigidActor* actor : m_Actors)
            actor->release();
        m_Actors.clear();
        std::swap(scene, m_Scene);
        scene->release();
    }
    DestroyJobScheduler();
    for (size_t i = 0; i < poses[0].size(); ++i)
    {
        EXPECT_NEAR(poses[0][i].p.y, 0.4f, 0.02f) << "ball " << i << " on the ground";
        EXPECT_GT(poses[0][i].p.z, PxReal(i / 25) * 0.9f - 12) << "ball " << i << " rolled";
        // Compared bit for bit, not within a tolerance: spreading the work must not change the
        // result at all, so any dependence on the order in which workers finish fails here.
        EXPECT_EQ(std::memcmp(&poses[0][i], &poses[1][i], sizeof(PxTransform)), 0) << "ball " << i;
    }
}

TEST_F(KitSimulation, HullsOffTheMassFrameShareOneBakedShapeAndKeepTheirSize)
{
    AddGround(0);
    PxConvexMesh* hull = CookConvex(BoxPoints(PxVec3(0.2f, 0.2f, 0.2f)));
    ASSERT_NE(hull, nullptr);
    // Puts the centre of mass 0.1 m below the body's origin, so the hull's points are offset from
    // the mass frame although the shape itself sits at the origin.
    const PxVec3 low(0, -0.1f, 0);
    PxRigidDynamic* bodies[2];
    for (int i = 0; i < 2; ++i)
    {
        bodies[i] = m_Physics->createRigidDynamic(PxTransform(PxVec3(i ? 1.0f : -1.0f, 0.3f, 0)));
        bodies[i]->createShape(PxConvexMeshGeometry(hull), *m_Material);
        ASSERT_TRUE(PxRigidBodyExt::setMassAndUpdateInertia(*bodies[i], 1, &low));
        m_Scene->addActor(*bodies[i]);
    }
    hull->release();
    Step(0.02f, 50);
    for (PxRigidDynamic* body : bodies)
        EXPECT_NEAR(body->getGlobalPose().p.y, 0.2f, 0.01f);
    // Releasing one body must leave the other's collision shape intact. The survivor is lifted and
    // dropped again to show that it still lands at 0.2.
    bodies[0]->release();
    bodies[1]->setGlobalPose(PxTransform(PxVec3(1, 0.5f, 0)));
    Step(0.02f, 50);
    EXPECT_NEAR(bodies[1]->getGlobalPose().p.y, 0.2f, 0.01f);
    // Only the survivor goes to the fixture for clean-up, as the other body is already released.
    m_Actors.push_back(bodies[1]);
}
} // namespace
} // namespace kittest
