// 10 000 rays cast into the 100-lane bowling scene at rest: through the physics manager's
// closest-hit query (the engine's filter, hit conversion and the kit over Bullet) against
// Bullet's own rayTest with its closest-hit callback over the same scene built directly. The
// rays come down from 1 m above the lanes at a slant, at points spread over all 100 lanes, so
// that most strike a lane and some a pin or a ball. Both halves must agree on what each ray
// hits; the run reports both totals, the ratio engine / Bullet and the agreement.

#include "bench/BenchmarkMain.h"
#include "bench/BowlingDirectBullet.h"
#include "bench/BowlingEngineScene.h"

#include "Runtime/Physics/PhysicsManager.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

namespace
{
using namespace bowling;

const int kLanes = 100;
const int kRays = 10000;
// The machine is shared: each half casts every ray this many times and keeps its median pass.
const int kPasses = 7;
// Bullet needs an end point: far beyond the scene, where the engine's ray is unlimited.
const float kBulletRayLength = 1000.0f;

struct TestRay
{
    float origin[3];
    float direction[3];
};

// The same rays every run: a fixed linear congruential sequence.
std::vector<TestRay> MakeRays()
{
    uint32_t state = 12345u;
    auto next = [&state]
    {
        state = state * 1664525u + 1013904223u;
        return float(state >> 8) / float(1u << 24);
    };
    std::vector<TestRay> rays(kRays);
    const float width = LaneCentreX(kLanes - 1) + kLaneWidth;
    for (TestRay& ray : rays)
    {
        ray.origin[0] = -kLaneWidth * 0.5f + next() * width;
        ray.origin[1] = 1.0f;
        ray.origin[2] = next() * kLaneLength;
        const float dx = (next() - 0.5f) * 0.6f, dz = (next() - 0.5f) * 0.6f;
        const float length = std::sqrt(dx * dx + 1.0f + dz * dz);
        ray.direction[0] = dx / length;
        ray.direction[1] = -1.0f / length;
        ray.direction[2] = dz / length;
    }
    return rays;
}

// What one ray hit: the distance, or -1 for nothing.
struct RaycastRun
{
    double seconds = 0;
    std::vector<float> distances;
};

// Every ray through cast(ray) -> distance, kPasses times: the distances of the last pass and
// the median pass's time.
template <class Cast> RaycastRun CastAll(const std::vector<TestRay>& rays, Cast cast)
{
    RaycastRun run;
    std::vector<double> passes;
    for (int pass = 0; pass < kPasses; ++pass)
    {
        run.distances.clear();
        run.distances.reserve(rays.size());
        const auto start = std::chrono::steady_clock::now();
        for (const TestRay& ray : rays)
            run.distances.push_back(cast(ray));
        passes.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    run.seconds = Median(passes);
    return run;
}

RaycastRun s_Direct;

// The scene at rest on Bullet alone, built, cast into and dropped before the kit starts.
RaycastRun CastDirectBullet(const std::vector<TestRay>& rays)
{
    const RestingBulletScene scene(kLanes);
    return CastAll(rays,
                   [&scene](const TestRay& ray) { return scene.Cast(ray.origin, ray.direction, kBulletRayLength); });
}

void EngineRaycasts(benchmark::State& state)
{
    const std::vector<TestRay> rays = MakeRays();
    PhysicsManager* manager = CreateEnginePhysicsManager();
    EngineScene scene;
    BuildEngineScene(scene, kLanes, false);
    manager->SyncTransforms();
    auto cast = [manager](const TestRay& ray)
    {
        RaycastHit hit;
        const Ray query(Vector3f(ray.origin[0], ray.origin[1], ray.origin[2]),
                        Vector3f(ray.direction[0], ray.direction[1], ray.direction[2]));
        return manager->Raycast(query, hit, INFINITY, -1, kQueryTriggerInteractionUseGlobal) ? hit.distance : -1.0f;
    };
    // Part of the set-up, as Bullet's broadphase is built as objects come: the kit brings its
    // query tree up to date at the first query after the scene changed.
    cast(rays[0]);

    RaycastRun engine;
    for (auto _ : state)
    {
        engine = CastAll(rays, cast);
        state.SetIterationTime(engine.seconds);
    }

    int hits = 0, agree = 0;
    for (size_t i = 0; i < rays.size(); ++i)
    {
        hits += engine.distances[i] >= 0 ? 1 : 0;
        const bool sameMiss = engine.distances[i] < 0 && s_Direct.distances[i] < 0;
        const bool sameHit = engine.distances[i] >= 0 && s_Direct.distances[i] >= 0 &&
                             std::fabs(engine.distances[i] - s_Direct.distances[i]) < 0.01f;
        agree += sameMiss || sameHit ? 1 : 0;
    }
    const double ratio = s_Direct.seconds > 0 ? engine.seconds / s_Direct.seconds : 0.0;
    state.counters["engine_ms"] = engine.seconds * 1e3;
    state.counters["bullet_ms"] = s_Direct.seconds * 1e3;
    state.counters["ratio"] = ratio;
    state.counters["hits"] = hits;
    state.counters["agree"] = agree;
    std::printf("%d rays into %d lanes: engine %.2f ms, Bullet rayTest %.2f ms, ratio %.2f; %d hits, %d of %d rays "
                "agree within 1 cm\n",
                kRays, kLanes, engine.seconds * 1e3, s_Direct.seconds * 1e3, ratio, hits, agree, kRays);

    DestroyEngineScene(scene);
    DestroyEnginePhysicsManager(manager);
}
BENCHMARK(EngineRaycasts)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void SetUp()
{
    s_Direct = CastDirectBullet(MakeRays());
    StartEngine();
}
} // namespace

int main(int argc, char** argv)
{
    DeclareBenchmarkComparisons({
        {"10 000 closest-hit raycasts into the 100-lane bowling scene through the physics manager, over Bullet's "
         "rayTest of the same scene",
         "EngineRaycasts/manual_time", "", kAtMost, 1.1, "ratio"},
    });
    return RunBenchmarks(argc, argv, &SetUp, &StopEngine);
}
