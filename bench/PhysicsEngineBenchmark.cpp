// The bowling scene through the engine: game objects with colliders and rigidbodies, the physics
// manager stepping on the fixed delta (transforms pushed in, the kit step, poses written back),
// against the same scene directly on Bullet with the same constants. 1, 10 and 100 lanes of hull
// pins, 500 steps each; the engine runs once without job workers (every job, the kit's tasks
// among them, on the stepping thread) and once on the engine's job system. The machine is shared,
// so each configuration alternates direct Bullet and the engine over several runs and reports the
// medians of total, median and maximum step, the median ratio engine / direct with its spread,
// and the pins felled, fewest in a lane.
//
// Last figures (Release, a shared 15-core machine, the run on 13 of its cores, 14 job workers,
// under a load of 21 to 27 from other builds), engine over direct Bullet: 1 lane 0.75; 10 lanes
// 0.74 on one thread, 0.73 on the job system; 100 lanes 0.85 on one thread, 0.59 (runs 0.52 ..
// 0.64) on the job system: the one-thread target (1.1) is met, the job-system one (0.5) is not.
// At loads of 33 to 50 the job system's figure was 0.76 to 0.87; before the changes below, the
// same scene at a load of about 6 gave 0.50 (runs 0.46 .. 0.51). On the idle machine (load about
// 3, all 15 cores) after them: 1 lane 0.76 and 0.75, 10 lanes 0.73 and 0.71, 100 lanes 0.85 on
// one thread and 0.49 (runs 0.47 .. 0.51) on the job system, 990 ms against direct Bullet's
// 1,992 ms: both targets met, with 872 pins felled as on one thread.
//
// Where a 100-lane run goes on one thread (500 steps): narrow phase about 700 ms, solver 320 ms
// and island building 75 ms, the broadphase's bounds 140 ms (100 of them the tree's updates) and
// pairs 100 ms, bodies' motion 95 ms, poses 45 ms; the engine adds its write-back of poses into
// transforms, 90 ms, and the clearing of their changes, 13 ms. From step 150 on the scene is
// mostly pins and balls in free fall off the lanes (there is no pit): some 960 bodies each leave
// their broadphase box every step, so the tree removes and inserts some 960 leaves a step.
//
// On the job system a step now makes every object's bounds in the pieces that move the bodies,
// walks the broadphase's trees for new pairs in pieces (only adding the new pairs stays on the
// stepping thread, in the order one thread would find them), and takes the world's other passes
// over single bodies (kinematic state, gravity, hit fraction, sleeping, force clearing) with the
// bodies' motion; every pose keeps its bits. What stays on one thread, in a 100-lane run under a
// load of about 45: the broadphase tree's updates 160 ms (Bullet's tree is one for all objects),
// island building and batching 90 ms, the islands' union-find 28 ms, broadphase upkeep and new
// pairs 22 ms, pair filtering 15 ms, the manifolds' order 18 ms, step preparation 18 ms, fetching
// and reports 20 ms, and on the engine's side the pose write-back 110 to 140 ms and the clearing
// 16 ms: about 0.5 s a run. Against direct Bullet's 2.0 s the target leaves another 0.5 s for the
// spread work, which takes about 1.1 s on one thread, so it has to spread at least 2.2 times.
// At that load the spread ranges took 1.6 s of a 1.95 s kit run, a quarter of it the stepping
// thread waiting, its own pieces done, for pieces held by helpers whose core was taken: the
// process gets only a few cores, and the narrow phase spread only 1.5 times. At a load of about
// 21 the kit alone ran 2.25 times direct Bullet's speed. Left to take: the tree's updates (one
// tree for all objects), the island building, and the engine's write-back (its reads could be
// made on the workers, the transforms written on the main thread in the same order).

#include "bench/BenchmarkMain.h"
#include "bench/BowlingDirectBullet.h"
#include "bench/BowlingEngineScene.h"

#include "Runtime/Core/Jobs/JobSystem.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Physics/PhysicsManager.h"
#include "Runtime/Transform/Transform.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace
{
using namespace bowling;

void CountFallen(const EngineScene& scene, BowlingRunStats& stats)
{
    stats.fallenPins = 0;
    stats.fewestFallenInALane = 10;
    for (const std::vector<GameObject*>& lane : scene.pins)
    {
        int fallen = 0;
        for (GameObject* pin : lane)
        {
            Transform* transform = pin->QueryComponent<Transform>();
            const Quaternionf rotation = transform->GetWorldRotation();
            const Vector3f up = RotateVectorByQuat(rotation, Vector3f(0, 1, 0));
            const Vector3f centre =
                transform->GetWorldPosition() + RotateVectorByQuat(rotation, Vector3f(0, kPinCentreOfMassHeight, 0));
            if (PinFallen(up.y, centre.y))
                ++fallen;
        }
        stats.fallenPins += fallen;
        stats.fewestFallenInALane = std::min(stats.fewestFallenInALane, fallen);
    }
}

BowlingRunStats RunEngine(int laneCount)
{
    PhysicsManager* manager = CreateEnginePhysicsManager();
    manager->SetSleepThreshold(kSleepEnergy);
    manager->SetDefaultSolverIterations(kSolverIterations);
    manager->SetBounceThreshold(kBounceThreshold);
    EngineScene scene;
    BuildEngineScene(scene, laneCount, true);
    // Part of the set-up: the transform changes of building the scene reach the kit now.
    manager->SyncTransforms();
    std::vector<double> seconds;
    seconds.reserve(kSteps);
    for (int step = 0; step < kSteps; ++step)
    {
        const auto start = std::chrono::steady_clock::now();
        manager->Simulate(kStep);
        seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    BowlingRunStats stats;
    SummariseSteps(seconds, stats);
    CountFallen(scene, stats);
    DestroyEngineScene(scene);
    DestroyEnginePhysicsManager(manager);
    return stats;
}

// The job system's worker count for a run: 0 runs without a scheduler, so every job (the kit's
// tasks among them) runs on the stepping thread as it is submitted; a scheduler always has at
// least one worker.
void UseWorkers(int workers)
{
    DestroyJobScheduler();
    if (workers != 0)
        CreateJobScheduler("Virel Job System", "Worker Thread", workers);
}

// Runs of one configuration: the machine is shared, so each configuration runs several times,
// direct Bullet and the engine in turn, and reports medians with the spread of the ratio.
int RepetitionsFor(int lanes)
{
    return lanes >= 100 ? 5 : lanes >= 10 ? 9 : 15;
}

void EngineBowling(benchmark::State& state)
{
    const int lanes = int(state.range(0));
    const bool jobs = state.range(1) != 0;
    UseWorkers(jobs ? -1 : 0);
    const int repetitions = RepetitionsFor(lanes);
    std::vector<double> engineTotal, directTotal, ratio, engineMedian, directMedian, engineMax, directMax;
    BowlingRunStats engine, direct;
    for (auto _ : state)
    {
        for (int r = 0; r < repetitions; ++r)
        {
            // Direct Bullet stays on this thread; on the job system the workers sleep meanwhile.
            direct = RunDirectBullet(lanes);
            if (direct.steps != kSteps)
            {
                state.SkipWithError("Bullet did not run one tick per step");
                break;
            }
            engine = RunEngine(lanes);
            engineTotal.push_back(engine.totalSeconds);
            directTotal.push_back(direct.totalSeconds);
            ratio.push_back(direct.totalSeconds > 0 ? engine.totalSeconds / direct.totalSeconds : 0.0);
            engineMedian.push_back(engine.medianStepSeconds);
            directMedian.push_back(direct.medianStepSeconds);
            engineMax.push_back(engine.maxStepSeconds);
            directMax.push_back(direct.maxStepSeconds);
        }
        state.SetIterationTime(Median(engineTotal));
    }
    if (ratio.empty())
        return;
    const double medianRatio = Median(ratio);
    const double lowest = *std::min_element(ratio.begin(), ratio.end());
    const double highest = *std::max_element(ratio.begin(), ratio.end());
    state.counters["engine_ms"] = Median(engineTotal) * 1e3;
    state.counters["direct_ms"] = Median(directTotal) * 1e3;
    state.counters["median_step_ms"] = Median(engineMedian) * 1e3;
    state.counters["max_step_ms"] = Median(engineMax) * 1e3;
    state.counters["ratio"] = medianRatio;
    state.counters["ratio_min"] = lowest;
    state.counters["ratio_max"] = highest;
    state.counters["step_ratio"] = Median(directMedian) > 0 ? Median(engineMedian) / Median(directMedian) : 0.0;
    // The scene is deterministic on each side: every repetition fells the same pins.
    state.counters["fallen"] = engine.fallenPins;
    state.counters["fewest_in_a_lane"] = engine.fewestFallenInALane;
    state.counters["direct_fallen"] = direct.fallenPins;
    std::printf("%d lanes, %d runs each, medians: engine %s %.1f ms (median step %.3f ms, max step %.3f ms), "
                "direct Bullet %.1f ms (median step %.3f ms, max step %.3f ms); ratio %.2f (runs %.2f .. %.2f), "
                "median step ratio %.2f; pins fallen %d (fewest in a lane %d), direct %d (fewest in a lane %d)\n",
                lanes, repetitions, jobs ? "on the job system" : "single-threaded", Median(engineTotal) * 1e3,
                Median(engineMedian) * 1e3, Median(engineMax) * 1e3, Median(directTotal) * 1e3,
                Median(directMedian) * 1e3, Median(directMax) * 1e3, medianRatio, lowest, highest,
                state.counters["step_ratio"].value, engine.fallenPins, engine.fewestFallenInALane, direct.fallenPins,
                direct.fewestFallenInALane);
    std::fflush(stdout);
}
BENCHMARK(EngineBowling)
    ->Args({1, 0})
    ->Args({1, 1})
    ->Args({10, 0})
    ->Args({10, 1})
    ->Args({100, 0})
    ->Args({100, 1})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    DeclareBenchmarkComparisons({
        {"the bowling scene of 1 lane through the engine, over the same scene directly on Bullet",
         "EngineBowling/1/0/manual_time", "", kAtMost, 1.1, "ratio"},
        {"the bowling scene of 10 lanes through the engine, over the same scene directly on Bullet",
         "EngineBowling/10/0/manual_time", "", kAtMost, 1.1, "ratio"},
        {"the bowling scene of 100 lanes through the engine, over the same scene directly on Bullet",
         "EngineBowling/100/0/manual_time", "", kAtMost, 1.1, "ratio"},
        {"the bowling scene of 100 lanes through the engine on the job system, over single-threaded direct Bullet",
         "EngineBowling/100/1/manual_time", "", kAtMost, 0.5, "ratio"},
    });
    return RunBenchmarks(argc, argv, &StartEngine, &StopEngine);
}
