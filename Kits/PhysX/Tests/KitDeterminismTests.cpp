#include "Kits/PhysX/Tests/KitTestSupport.h"

#include "Runtime/Core/Jobs/JobSystem.h"

#include <cmath>
#include <initializer_list>
#include <cstring>
#include <vector>

namespace kittest
{
namespace
{
// Lanes of ten hull pins with a ball thrown into each rack, side by side in one scene: pins
// knock each other over, so the solver meets islands that merge and split from step to step.
// A kinematic bar sweeps into the head pins of the first two lanes, so that their islands,
// which share it, are solved together.
class KitDeterminism : public KitFixture
{
protected:
    static const int kLanes = 12;
    // Enough lanes that the step also spreads the bodies' motion and bounds, which it does
    // only from some hundreds of bodies on.
    static const int kManyLanes = 48;
    static const int kSteps = 150;

    struct Run
    {
        int workers;
        int lanes;
        std::vector<PxTransform> poses; // every body after every step
    };

    PxConvexMesh* CookPin()
    {
        const PxReal rings[][2] = {{0.026f, 0},     {0.05f, 0.06f},   {0.06f, 0.114f},
                                   {0.045f, 0.23f}, {0.032f, 0.343f}, {0.008f, 0.381f}};
        std::vector<PxVec3> points;
        for (const auto& ring : rings)
            for (int k = 0; k < 10; ++k)
            {
                const PxReal a = 6.2831853f * PxReal(k) / 10;
                points.push_back(PxVec3(ring[0] * std::cos(a), ring[1], ring[0] * std::sin(a)));
            }
        return CookConvex(points);
    }

    // Builds the lanes in `scene`, steps them on the engine's job system (made by the caller)
    // and keeps every pose of every step; the scene is left empty, as the engine leaves its
    // one scene when a world is unloaded.
    Run StepLanes(int workers, PxScene* scene, int lanes = kLanes)
    {
        Run run{workers, lanes, {}};
        std::swap(scene, m_Scene);
        PxMaterial* pinMaterial = m_Physics->createMaterial(0.4f, 0.4f, 0.3f);
        PxConvexMesh* pin = CookPin();
        EXPECT_NE(pin, nullptr);
        std::vector<PxRigidDynamic*> bodies;
        const PxVec3 centreOfMass(0, 0.15f, 0);
        for (int lane = 0; lane < lanes && pin; ++lane)
        {
            const PxReal x = 1.6f * PxReal(lane);
            PxRigidStatic* ground = m_Physics->createRigidStatic(PxTransform(PxVec3(x, -0.05f, 9)));
            ground->createShape(PxBoxGeometry(0.525f, 0.05f, 9.15f), *m_Material);
            m_Scene->addActor(*ground);
            m_Actors.push_back(ground);
            for (int row = 0, n = 0; row < 4; ++row)
                for (int j = 0; j <= row; ++j, ++n)
                {
                    const PxVec3 base(x + (PxReal(j) - 0.5f * PxReal(row)) * 0.3048f, 0, 8 + PxReal(row) * 0.264f);
                    PxRigidDynamic* body = m_Physics->createRigidDynamic(PxTransform(base));
                    body->createShape(PxConvexMeshGeometry(pin), *pinMaterial);
                    PxRigidBodyExt::setMassAndUpdateInertia(*body, 1.5f, &centreOfMass);
                    m_Scene->addActor(*body);
                    m_Actors.push_back(body);
                    bodies.push_back(body);
                }
            // Each ball a little off the centre line by its own amount, so every lane falls
            // differently.
            PxRigidDynamic* ball = AddSphere(PxVec3(x + 0.01f * PxReal(lane), 0.109f, 0.5f), 0.109f, 7);
            ball->setLinearVelocity(PxVec3(0, 0, 8));
            bodies.push_back(ball);
        }
        PxRigidDynamic* bar = AddBox(PxVec3(0.8f, 0.15f, 7.8f), PxVec3(0.9f, 0.05f, 0.05f));
        bar->setRigidBodyFlag(PxRigidBodyFlag::eKINEMATIC, true);
        for (int step = 0; step < kSteps; ++step)
        {
            bar->setKinematicTarget(PxTransform(PxVec3(0.8f, 0.15f, 7.8f + 0.01f * PxReal(step + 1))));
            completionStep(GetPhysxJobDispatcher(), true);
            for (PxRigidDynamic* body : bodies)
                run.poses.push_back(body->getGlobalPose());
        }
        for (PxRigidActor* actor : m_Actors)
            actor->release();
        m_Actors.clear();
        if (pin)
            pin->release();
        pinMaterial->release();
        std::swap(scene, m_Scene);
        return run;
    }

    // Steps the lanes at each worker count (none: no scheduler, every task on this thread),
    // `repeats` times in one scene, whose broadphase remembers the bodies it had, and checks
    // that every run steps to the bits of the first.
    void ExpectTheSamePosesOnAnyNumberOfWorkers(int lanes, std::initializer_list<int> workerCounts, int repeats)
    {
        std::vector<Run> runs;
        for (int workers : workerCounts)
        {
            if (workers > 0)
            {
                ASSERT_NE(CreateJobScheduler("Virel Job System", "Worker Thread", workers), nullptr);
            }
            PxScene* scene = CreateScene(GetPhysxJobDispatcher());
            // Spread however few bodies are awake, as a large scene is.
            scene->setSpreadStepBodies(0);
            for (int repeat = 0; repeat < repeats; ++repeat)
                runs.push_back(StepLanes(workers, scene, lanes));
            scene->release();
            if (workers > 0)
                DestroyJobScheduler();
        }
        ASSERT_EQ(runs[0].poses.size(), size_t(kSteps * lanes * 11));
        // The scene is one where pins fall: a scene at rest would agree without proving anything.
        EXPECT_GT(FallenPins(runs[0]), 2 * lanes);
        const size_t perStep = runs[0].poses.size() / kSteps;
        for (const Run& run : runs)
        {
            ASSERT_EQ(run.poses.size(), runs[0].poses.size());
            for (size_t i = 0; i < run.poses.size(); ++i)
                if (std::memcmp(&run.poses[i], &runs[0].poses[i], sizeof(PxTransform)) != 0)
                {
                    ADD_FAILURE() << "with " << run.workers << " workers, body " << i % perStep
                                  << " differs after step " << i / perStep + 1 << " from the first run";
                    break;
                }
        }
    }

    static int FallenPins(const Run& run)
    {
        const size_t perStep = run.poses.size() / kSteps;
        int fallen = 0;
        for (size_t i = run.poses.size() - perStep; i < run.poses.size(); ++i)
            if ((i - (run.poses.size() - perStep)) % 11 != 10)
                fallen += run.poses[i].q.rotate(PxVec3(0, 1, 0)).y < 0.7071f ? 1 : 0;
        return fallen;
    }
};

TEST_F(KitDeterminism, TheSameSceneStepsToTheSamePosesOnAnyNumberOfWorkers)
{
    ExpectTheSamePosesOnAnyNumberOfWorkers(kLanes, {0, 1, 2, 4}, 2);
}

TEST_F(KitDeterminism, ALargeSceneStepsToTheSamePosesOnAnyNumberOfWorkers)
{
    ExpectTheSamePosesOnAnyNumberOfWorkers(kManyLanes, {0, 2, 4}, 1);
}
} // namespace
} // namespace kittest
