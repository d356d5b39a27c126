// The bowling scene directly on Bullet and through the physics kit (kit objects only, no
// engine objects): 1, 10 and 100 lanes of hull pins, 500 steps each. The kit runs once with its
// tasks on the stepping thread and once on the engine's job system, whose workers share the
// island solving. Each run reports its total, median and maximum step and the pins it felled.
//
// Last figures (Release, a shared 15-core machine, the run on 13 of its cores, 14 job workers,
// under a load of 19 to 23 from other builds), seven runs: 100 lanes on one thread 0.72 to 0.82
// of direct Bullet's time; on the job system 1.30 to 2.25 times direct Bullet's speed on one
// thread, 1.67 to 1.81 in most runs (target 2, met in two runs of seven). Every pose is the same
// bit for bit as before the step spread its bounds, its broadphase walk and its single-body
// passes; at these loads the runs' spread hides what that gained (kit on the job system, eight
// runs each interleaved with the code before: medians 1.12 s against 1.16 s). Where the step
// goes and what holds it back is in bench/PhysicsEngineBenchmark.cpp. The spread threshold's
// table below is from before.

#include "bench/BenchmarkMain.h"
#include "bench/BowlingDirectBullet.h"

#include "Kits/PhysX/PhysicsKitCallbacks.h"
#include "Kits/PhysX/PxCooking.h"
#include "Kits/PhysX/PxExtensions.h"
#include "Kits/PhysX/PxMaterial.h"
#include "Kits/PhysX/PxPhysics.h"
#include "Kits/PhysX/PxRigidActor.h"
#include "Kits/PhysX/PxScene.h"
#include "Runtime/Core/Jobs/JobSystem.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace
{
using namespace physx;
using namespace bowling;

// Runs every task at once on the stepping thread.
struct InlineDispatcher : PxCpuDispatcher
{
    void submitTask(PxBaseTask& task) override
    {
        task.run();
        task.release();
    }
    PxU32 getWorkerCount() const override { return 1; }
};

struct CompletionTask : PxLightCpuTask
{
    std::atomic<bool> done{false};
    std::atomic<bool> released{true};
    void run() override { done.store(true, std::memory_order_release); }
    const char* getName() const override { return "Completion Task"; }
    // The job that ran the task lets go of it right after: wait for that before binding again.
    void release() override
    {
        PxLightCpuTask::release();
        released.store(true, std::memory_order_release);
    }
    void waitReleased() const
    {
        while (!released.load(std::memory_order_acquire))
            std::this_thread::yield();
    }
};

PxFilterFlags ContactShader(PxFilterObjectAttributes, PxFilterData, PxFilterObjectAttributes, PxFilterData,
                            PxPairFlags& flags, const void*, PxU32)
{
    flags = PxPairFlag::eCONTACT_DEFAULT;
    return PxFilterFlag::eDEFAULT;
}

struct BytesStream : PxOutputStream, PxInputStream
{
    std::vector<unsigned char> bytes;
    size_t position = 0;
    PxU32 write(const void* src, PxU32 count) override
    {
        bytes.insert(bytes.end(), static_cast<const unsigned char*>(src),
                     static_cast<const unsigned char*>(src) + count);
        return count;
    }
    PxU32 read(void* dest, PxU32 count) override
    {
        const PxU32 n = PxU32(std::min<size_t>(count, bytes.size() - position));
        std::copy(bytes.begin() + long(position), bytes.begin() + long(position + n),
                  static_cast<unsigned char*>(dest));
        position += n;
        return n;
    }
};

PxMaterial* Material(PxPhysics& physics, float friction, float doubledBounciness)
{
    PxMaterial* material = physics.createMaterial(friction, friction, doubledBounciness);
    material->setFrictionCombineMode(PxCombineMode::eMIN);
    material->setRestitutionCombineMode(PxCombineMode::eAVERAGE);
    return material;
}

PxRigidDynamic* Body(PxPhysics& physics, PxScene& scene, const PxTransform& pose, const PxGeometry& geometry,
                     PxMaterial& material, float mass, const PxVec3* centreOfMass)
{
    PxRigidDynamic* body = physics.createRigidDynamic(pose);
    body->createShape(geometry, material);
    PxRigidBodyExt::setMassAndUpdateInertia(*body, mass, centreOfMass);
    body->setAngularDamping(0);
    body->setLinearDamping(0);
    body->setSleepThreshold(kSleepEnergy);
    body->setSolverIterationCounts(kSolverIterations, 1);
    scene.addActor(*body);
    return body;
}

int DefaultWorkers()
{
    return std::max(1, int(std::thread::hardware_concurrency()) - 1);
}

// One run of the scene through the kit: with `jobSystem`, on the engine's job system (the
// caller has made the scheduler), its steps spread over the workers from `spreadBodies` awake
// bodies on (the scene's default when negative); otherwise every task on the stepping thread.
// With `spreadSeconds`, every other step is spread whatever the threshold and timed there
// (the poses are the same either way, so both kinds of step meet the same scene).
BowlingRunStats RunKitSteps(int lanes, bool jobSystem, long spreadBodies = -1,
                            std::vector<double>* spreadSeconds = nullptr)
{
    PrintBowlingSettings();
    InlineDispatcher inlineDispatcher;
    PxCpuDispatcher& dispatcher = jobSystem ? static_cast<PxCpuDispatcher&>(GetPhysxJobDispatcher()) : inlineDispatcher;

    PxFoundation* foundation = PxCreateFoundation(PX_PHYSICS_VERSION, GetNovodexAllocator(), GetPhysicsErrorStream());
    PxPhysics* physics = PxCreateBasePhysics(PX_PHYSICS_VERSION, *foundation, PxTolerancesScale());
    PxCooking* cooking = PxCreateCooking(PX_PHYSICS_VERSION, *foundation, PxCookingParams(PxTolerancesScale()));
    PxSceneDesc desc(physics->getTolerancesScale());
    desc.gravity = PxVec3(0, -kGravity, 0);
    desc.filterShader = &ContactShader;
    desc.cpuDispatcher = &dispatcher;
    PxScene* scene = physics->createScene(desc);
    scene->setBounceThresholdVelocity(kBounceThreshold);
    if (spreadBodies >= 0)
        scene->setSpreadStepBodies(PxU32(spreadBodies));

    PxMaterial* laneMaterial = Material(*physics, kLaneFriction, 2 * kLaneRestitution);
    PxMaterial* ballMaterial = Material(*physics, kBallFriction, 2 * kBallRestitution);
    PxMaterial* pinMaterial = Material(*physics, kPinFriction, 2 * kPinRestitution);
    const std::vector<float> points = PinHullPoints();
    PxConvexMeshDesc hullDesc;
    hullDesc.points.count = PxU32(points.size() / 3);
    hullDesc.points.stride = 3 * sizeof(float);
    hullDesc.points.data = points.data();
    hullDesc.flags = PxConvexFlag::eCOMPUTE_CONVEX;
    BytesStream cooked;
    cooking->cookConvexMesh(hullDesc, cooked);
    PxConvexMesh* pinMesh = physics->createConvexMesh(cooked);

    std::vector<PxRigidActor*> actors;
    std::vector<PxRigidDynamic*> pins;
    const PxVec3 pinCentre(0, kPinCentreOfMassHeight, 0);
    for (int lane = 0; lane < lanes; ++lane)
    {
        const float x = LaneCentreX(lane);
        PxRigidStatic* laneActor =
            physics->createRigidStatic(PxTransform(PxVec3(x, -kLaneThickness / 2, kLaneLength / 2)));
        laneActor->createShape(PxBoxGeometry(kLaneWidth / 2, kLaneThickness / 2, kLaneLength / 2), *laneMaterial);
        scene->addActor(*laneActor);
        actors.push_back(laneActor);
        for (int pin = 0; pin < 10; ++pin)
        {
            float px, pz;
            PinBase(lane, pin, px, pz);
            PxRigidDynamic* body = Body(*physics, *scene, PxTransform(PxVec3(px, 0, pz)), PxConvexMeshGeometry(pinMesh),
                                        *pinMaterial, kPinMass, &pinCentre);
            pins.push_back(body);
            actors.push_back(body);
        }
        PxRigidDynamic* ball = Body(*physics, *scene, PxTransform(PxVec3(x + kBallOffsetX, kBallRadius, kBallStartZ)),
                                    PxSphereGeometry(kBallRadius), *ballMaterial, kBallMass, nullptr);
        ball->setLinearVelocity(PxVec3(0, 0, kBallSpeed));
        actors.push_back(ball);
    }

    CompletionTask completion;
    std::vector<double> stepSeconds;
    stepSeconds.reserve(kSteps);
    for (int i = 0; i < kSteps; ++i)
    {
        const bool spreadStep = spreadSeconds != nullptr && i % 2 == 1;
        if (spreadSeconds)
            scene->setSpreadStepBodies(spreadStep ? 0 : PxU32(spreadBodies));
        const auto start = std::chrono::steady_clock::now();
        completion.waitReleased();
        completion.done.store(false, std::memory_order_relaxed);
        completion.released.store(false, std::memory_order_relaxed);
        completion.setContinuation(*scene->getTaskManager(), nullptr);
        scene->simulate(kStep, &completion);
        completion.removeReference();
        while (!completion.done.load(std::memory_order_acquire))
            ExecuteOneJobIfAny();
        scene->fetchResults(true);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        (spreadStep ? *spreadSeconds : stepSeconds).push_back(seconds);
    }

    completion.waitReleased();

    BowlingRunStats stats;
    SummariseSteps(stepSeconds, stats);
    stats.fewestFallenInALane = 10;
    for (int lane = 0; lane < lanes; ++lane)
    {
        int fallen = 0;
        for (int pin = 0; pin < 10; ++pin)
        {
            PxRigidDynamic* body = pins[size_t(lane * 10 + pin)];
            const PxTransform pose = body->getGlobalPose();
            const PxVec3 centre = (pose * body->getCMassLocalPose()).p;
            fallen += PinFallen(pose.q.rotate(PxVec3(0, 1, 0)).y, centre.y) ? 1 : 0;
        }
        stats.fallenPins += fallen;
        stats.fewestFallenInALane = std::min(stats.fewestFallenInALane, fallen);
    }

    for (PxRigidActor* actor : actors)
        actor->release();
    pinMesh->release();
    laneMaterial->release();
    ballMaterial->release();
    pinMaterial->release();
    scene->release();
    cooking->release();
    physics->release();
    foundation->release();
    return stats;
}

BowlingRunStats RunKit(int lanes, bool jobSystem)
{
    if (jobSystem)
        CreateJobScheduler("Virel Job System", "Worker Thread", DefaultWorkers());
    const BowlingRunStats stats = RunKitSteps(lanes, jobSystem);
    if (jobSystem)
        DestroyJobScheduler();
    return stats;
}

void Report(benchmark::State& state, const BowlingRunStats& stats, int lanes)
{
    state.SetIterationTime(stats.totalSeconds);
    state.counters["total_ms"] = stats.totalSeconds * 1e3;
    state.counters["median_step_ms"] = stats.medianStepSeconds * 1e3;
    state.counters["max_step_ms"] = stats.maxStepSeconds * 1e3;
    state.counters["fallen_pins"] = stats.fallenPins;
    state.counters["fallen_per_lane"] = double(stats.fallenPins) / lanes;
    state.counters["fewest_in_a_lane"] = stats.fewestFallenInALane;
}

void BowlingDirectBullet(benchmark::State& state)
{
    const int lanes = int(state.range(0));
    for (auto _ : state)
    {
        const BowlingRunStats stats = RunDirectBullet(lanes);
        if (stats.steps != kSteps)
            state.SkipWithError("Bullet did not run one tick per step");
        Report(state, stats, lanes);
    }
}

void BowlingKit(benchmark::State& state)
{
    const int lanes = int(state.range(0));
    const bool jobSystem = state.range(1) != 0;
    for (auto _ : state)
        Report(state, RunKit(lanes, jobSystem), lanes);
}
} // namespace

// Where spreading a step over the job system starts to pay: one scene on one scheduler of the
// default size, its steps taken in turn on the stepping thread alone and spread over the
// workers, so that both kinds meet the same scene and the same load of the shared machine;
// several runs. `ratio` is the spread steps' time over the one-thread steps': the kit's
// default threshold of awake bodies (Scene::kDefaultSpreadStepBodies) sits a little above
// where it drops below 1. Every lane has 11 moving bodies, all awake until the pins settle.
// Last figures (load about 60): 1.35 at 1 lane, 1.18 at 2, 1.0 at 4, 0.86 at 8, 0.91 at 16,
// 0.81 at 24, 0.80 at 48, 0.75 at 64, 0.74 at 100.
void BowlingKitSpreadThreshold(benchmark::State& state)
{
    const int lanes = int(state.range(0));
    const int repetitions = lanes <= 4 ? 15 : lanes <= 24 ? 9 : 5;
    CreateJobScheduler("Virel Job System", "Worker Thread", DefaultWorkers());
    std::vector<double> callerTotal, spreadTotal, callerMedian, spreadMedian, ratio;
    for (auto _ : state)
    {
        for (int r = 0; r < repetitions; ++r)
        {
            std::vector<double> spreadSteps;
            const BowlingRunStats caller = RunKitSteps(lanes, true, long(PxU32(-1)), &spreadSteps);
            BowlingRunStats spread;
            SummariseSteps(spreadSteps, spread);
            callerTotal.push_back(caller.totalSeconds);
            spreadTotal.push_back(spread.totalSeconds);
            callerMedian.push_back(caller.medianStepSeconds);
            spreadMedian.push_back(spread.medianStepSeconds);
            ratio.push_back(caller.totalSeconds > 0 ? spread.totalSeconds / caller.totalSeconds : 0.0);
        }
        state.SetIterationTime(Median(spreadTotal));
    }
    DestroyJobScheduler();
    state.counters["bodies"] = 11 * lanes;
    // Each over the half of the 500 steps it took.
    state.counters["one_thread_ms"] = Median(callerTotal) * 1e3;
    state.counters["spread_ms"] = Median(spreadTotal) * 1e3;
    state.counters["one_thread_step_ms"] = Median(callerMedian) * 1e3;
    state.counters["spread_step_ms"] = Median(spreadMedian) * 1e3;
    state.counters["ratio"] = Median(ratio);
}

BENCHMARK(BowlingKitSpreadThreshold)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->Arg(16)
    ->Arg(24)
    ->Arg(32)
    ->Arg(48)
    ->Arg(64)
    ->Arg(80)
    ->Arg(100)
    ->Arg(128)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

BENCHMARK(BowlingDirectBullet)
    ->Arg(1)
    ->Arg(10)
    ->Arg(100)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BowlingKit)
    ->Args({1, 0})
    ->Args({10, 0})
    ->Args({100, 0})
    ->Args({100, 1})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    DeclareBenchmarkComparisons({
        {"bowling, 100 lanes: the kit on one thread over direct Bullet", "BowlingKit/100/0/manual_time",
         "BowlingDirectBullet/100/manual_time", kAtMost, 1.1},
        {"bowling, 100 lanes: the kit on the job system, speed relative to direct Bullet on one thread",
         "BowlingKit/100/1/manual_time", "BowlingDirectBullet/100/manual_time", kAtLeast, 2.0},
    });
    return RunBenchmarks(argc, argv);
}
