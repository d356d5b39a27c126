// The visibility of 100 lens flares, one behind the pins of each lane of the 100-lane bowling
// scene at rest, seen from a camera with a flare layer far down the lanes: the flare manager's
// visibility step (positions, viewport tests, one ray per flare in view cast from job workers
// in jobs of 10 while the main thread waits) against the same 100 rays cast directly through
// Bullet's rayTest, one after the other on the main thread. Every other lane's flare stands low
// behind the pins, the others above them, so that about half the rays are blocked. Both halves
// must agree on which flares are hidden; the run reports both times per visibility pass, the
// ratio engine / Bullet and the agreement.

#include "bench/BenchmarkMain.h"
#include "bench/BowlingDirectBullet.h"
#include "bench/BowlingEngineScene.h"

#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/FlareManager.h"
#include "Runtime/Core/Jobs/JobSystem.h"
#include "Runtime/Core/Math/Quaternion.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Physics/PhysicsManager.h"
#include "Runtime/Player/ObjectDestruction.h"
#include "Runtime/ScriptComponents/ComponentRules.h"
#include "Runtime/Textures/RenderTexture.h"
#include "Runtime/Transform/Transform.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

namespace
{
using namespace bowling;

const int kLanes = 100;
// A pass of 100 rays is short: each half runs this many passes and keeps the median one.
const int kPasses = 301;
const float kCamera[3] = {LaneCentreX(kLanes - 1) * 0.5f, 1.2f, -60.0f};

bool ScreenSize(int& width, int& height)
{
    width = 640;
    height = 480;
    return true;
}

// Flare i stands behind lane i's pins, low (hidden by them) on even lanes and above them on odd.
void FlarePosition(int i, float (&out)[3])
{
    out[0] = LaneCentreX(i);
    out[1] = i % 2 == 0 ? 0.25f : 1.5f;
    out[2] = kHeadPinZ + 1.0f;
}

// Per flare whether the ray from the camera finds something before it.
struct VisibilityRun
{
    double seconds = 0;
    std::vector<bool> hidden;
};

VisibilityRun s_Direct;

template <class Pass> double MedianPass(Pass pass)
{
    std::vector<double> passes;
    for (int i = 0; i < kPasses; ++i)
    {
        const auto start = std::chrono::steady_clock::now();
        pass();
        passes.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return Median(passes);
}

// Bullet alone, before the kit starts.
VisibilityRun CastDirectBullet()
{
    const RestingBulletScene scene(kLanes);
    VisibilityRun run;
    run.hidden.assign(kLanes, false);
    run.seconds = MedianPass(
        [&]
        {
            for (int i = 0; i < kLanes; ++i)
            {
                float at[3];
                FlarePosition(i, at);
                const float d[3] = {at[0] - kCamera[0], at[1] - kCamera[1], at[2] - kCamera[2]};
                const float length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
                const float direction[3] = {d[0] / length, d[1] / length, d[2] / length};
                run.hidden[size_t(i)] = scene.Cast(kCamera, direction, length) >= 0.0f;
            }
        });
    return run;
}

void EngineFlareVisibility(benchmark::State& state)
{
    const bool ownScheduler = GetJobScheduler() == nullptr;
    if (ownScheduler)
        CreateJobScheduler("Virel Job System", "Worker Thread", 3);
    static const RenderTextureScreenHooks kBenchmarkScreen = {&ScreenSize};
    SetRenderTextureScreenHooks(&kBenchmarkScreen);
    PhysicsManager* manager = CreateEnginePhysicsManager();
    EngineScene scene;
    BuildEngineScene(scene, kLanes, false);
    manager->SyncTransforms();

    GameObject* viewer = CreateGameObject("Viewer", {"Transform", "Camera", "FlareLayer"});
    viewer->QueryComponent<Transform>()->SetPosition(Vector3f(kCamera[0], kCamera[1], kCamera[2]));
    Camera& camera = *viewer->QueryComponent<Camera>();
    camera.SetFieldOfView(90.0f);
    camera.SetFarClipPlane(500.0f);
    camera.ResetAspect();
    FlareManager& flares = GetFlareManager();
    std::vector<GameObject*> lights;
    std::vector<int> slots;
    for (int i = 0; i < kLanes; ++i)
    {
        float at[3];
        FlarePosition(i, at);
        lights.push_back(CreateGameObject("Flare", {"Transform"}));
        Transform* transform = lights.back()->QueryComponent<Transform>();
        transform->SetPosition(Vector3f(at[0], at[1], at[2]));
        slots.push_back(flares.AddFlare());
        // So fast a fade that one pass shows what the rays found: 1 seen, 0 hidden.
        flares.UpdateFlare(slots.back(), nullptr, transform, false, ColorRGBA(1, 1, 1, 1), 1, 6, 1.0f, 1000.0f);
    }
    // The first query after the scene changed brings the kit's query tree up to date.
    flares.UpdateVisibility(camera);

    VisibilityRun engine;
    for (auto _ : state)
    {
        engine.seconds = MedianPass([&] { flares.UpdateVisibility(camera); });
        state.SetIterationTime(engine.seconds);
    }
    const core::vector<float, kMemRenderer>& visibility = *flares.GetVisibility(camera);
    int hidden = 0, agree = 0;
    for (int i = 0; i < kLanes; ++i)
    {
        const bool engineHidden = visibility[size_t(slots[size_t(i)])] == 0.0f;
        hidden += engineHidden ? 1 : 0;
        agree += engineHidden == s_Direct.hidden[size_t(i)] ? 1 : 0;
    }
    const double ratio = s_Direct.seconds > 0 ? engine.seconds / s_Direct.seconds : 0.0;
    state.counters["engine_us"] = engine.seconds * 1e6;
    state.counters["bullet_us"] = s_Direct.seconds * 1e6;
    state.counters["ratio"] = ratio;
    state.counters["hidden"] = hidden;
    state.counters["agree"] = agree;
    std::printf("%d flares over %d lanes on %d job workers: engine visibility %.1f us, Bullet rayTest %.1f us, "
                "ratio %.2f; %d hidden, %d of %d agree\n",
                kLanes, kLanes, GetJobWorkerCount(), engine.seconds * 1e6, s_Direct.seconds * 1e6, ratio, hidden, agree,
                kLanes);

    for (int slot : slots)
        flares.DeleteFlare(slot);
    for (GameObject* light : lights)
        DestroyObjectImmediate(light);
    DestroyObjectImmediate(viewer);
    DestroyEngineScene(scene);
    DestroyEnginePhysicsManager(manager);
    if (ownScheduler)
        DestroyJobScheduler();
}
BENCHMARK(EngineFlareVisibility)->Iterations(1)->UseManualTime()->Unit(benchmark::kMicrosecond);

void SetUp()
{
    s_Direct = CastDirectBullet();
    StartEngine();
}
} // namespace

int main(int argc, char** argv)
{
    DeclareBenchmarkComparisons({
        {"the visibility of 100 lens flares through the flare manager's worker-job raycasts, over the same 100 rays "
         "cast through Bullet's rayTest on the main thread",
         "EngineFlareVisibility/manual_time", "", kAtMost, 2.0, "ratio"},
    });
    return RunBenchmarks(argc, argv, &SetUp, &StopEngine);
}
