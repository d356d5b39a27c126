#include "bench/BenchmarkMain.h"
#include "Runtime/Core/Math/AABB.h"
#include "Runtime/Files/AsyncReadManager.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Player/ObjectDestruction.h"
#include "Runtime/Player/PlayerStartup.h"
#include "Runtime/RenderNodes/SceneRendererRegistry.h"
#include "Runtime/Renderers/MeshRenderer.h"
#include "Runtime/Renderers/RendererTypeUpdater.h"
#include "Runtime/ScriptComponents/ComponentRules.h"
#include "Runtime/Transform/Transform.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

// One frame of renderer transform data for a scene of 10 000 mesh renderers of which a tenth
// moved: the batched update over the change dispatch (jobs, only the changed renderers) against
// a plain loop that recomputes the same world matrices and bounds from the moved Transforms.
// The moves themselves are made untimed before each frame. The ratio is the batched update's
// time over the plain loop's.
//
// Last figures (Release, a shared 15-core machine under a load of about 60): 1.7 to 1.9. The
// 1,000 changed hierarchies used to go to two jobs of 500 (4.4 to 5.9: the wake-up of a worker
// cost more than the half of the visit it took over); a job now takes 2,048 hierarchies at
// least, so this frame is visited on the calling thread.
namespace
{
const int kRendererCount = 10000;
const int kMovedPerFrame = kRendererCount / 10;

std::vector<GameObject*> s_Objects;
std::vector<Transform*> s_Transforms;
std::vector<MeshRenderer*> s_Renderers;
int s_Frame = 0;

void BuildScene()
{
    const AABB bounds(Vector3f(0.0f, 0.19f, 0.0f), Vector3f(0.06f, 0.19f, 0.06f));
    for (int i = 0; i < kRendererCount; ++i)
    {
        GameObject* go = CreateGameObject("pin", {"Transform", "MeshRenderer"});
        Transform* transform = go->QueryComponent<Transform>();
        transform->SetLocalPosition(Vector3f(float(i % 100) * 0.3f, 0.0f, float(i / 100) * 0.3f));
        MeshRenderer* renderer = go->QueryComponent<MeshRenderer>();
        renderer->SetLocalAABB(bounds);
        s_Objects.push_back(go);
        s_Transforms.push_back(transform);
        s_Renderers.push_back(renderer);
    }
    GetRendererTypeUpdater()->UpdateAll(GetSceneRendererRegistry());
}

// The tenth of the scene that moves this frame, a different tenth every frame.
int MoveATenth()
{
    const int first = (s_Frame++ % 10) * kMovedPerFrame;
    for (int i = first; i < first + kMovedPerFrame; ++i)
    {
        const Vector3f at = s_Transforms[size_t(i)]->GetLocalPosition();
        s_Transforms[size_t(i)]->SetLocalPosition(at + Vector3f(0.0f, 0.001f, 0.0f));
    }
    return first;
}

double Seconds(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void UpdateAllRenderers(benchmark::State& state)
{
    RendererTypeUpdater& updater = *GetRendererTypeUpdater();
    SceneRendererRegistry& registry = GetSceneRendererRegistry();
    for (auto _ : state)
    {
        MoveATenth();
        const auto start = std::chrono::steady_clock::now();
        updater.UpdateAll(registry);
        state.SetIterationTime(Seconds(start));
    }
    state.SetItemsProcessed(state.iterations() * kMovedPerFrame);
}
BENCHMARK(UpdateAllRenderers)->UseManualTime();

void PlainLoopOverTheMoved(benchmark::State& state)
{
    std::vector<Matrix4x4f> matrices(static_cast<size_t>(kRendererCount));
    std::vector<AABB> bounds(static_cast<size_t>(kRendererCount));
    for (auto _ : state)
    {
        const int first = MoveATenth();
        const auto start = std::chrono::steady_clock::now();
        for (int i = first; i < first + kMovedPerFrame; ++i)
        {
            s_Transforms[size_t(i)]->GetLocalToWorldMatrix(matrices[size_t(i)]);
            TransformAABB(s_Renderers[size_t(i)]->GetTransformInfo().localAABB, matrices[size_t(i)], bounds[size_t(i)]);
        }
        state.SetIterationTime(Seconds(start));
        benchmark::DoNotOptimize(bounds.data());
    }
    state.SetItemsProcessed(state.iterations() * kMovedPerFrame);
    // The plain loop leaves the moves pending for the batched update: take them out.
    GetRendererTypeUpdater()->UpdateAll(GetSceneRendererRegistry());
}
BENCHMARK(PlainLoopOverTheMoved)->UseManualTime();

void SetUp()
{
    InitializeEngine();
    BuildScene();
}

void TearDown()
{
    for (GameObject* go : s_Objects)
        DestroyObjectImmediate(go);
    s_Objects.clear();
    CleanupEngine();
    DestroyAsyncReadManager();
}
} // namespace

int main(int argc, char** argv)
{
    DeclareBenchmarkComparisons({
        {"renderer transform data of 10 000 mesh renderers with a tenth moved, batched update over a plain loop",
         "UpdateAllRenderers/manual_time", "PlainLoopOverTheMoved/manual_time", kAtMost, 3.0},
    });
    return RunBenchmarks(argc, argv, &SetUp, &TearDown);
}
