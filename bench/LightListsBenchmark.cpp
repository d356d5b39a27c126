/*
 * Times two ways of filling the same per-object light lists, over one scene that SetUp builds once
 * and both benchmarks share through s_Data. Each iteration rebuilds the lists in place, records
 * only the build as its manual time and then checks the result outside the timed span. The lights
 * and nodes must be in s_Data before the first build, and it is released before the engine is shut
 * down.
 */
#include "bench/BenchmarkMain.h"
#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Jobs/JobSystem.h"
#include "Runtime/Core/Math/Matrix3x3.h"
#include "Runtime/Core/Math/Quaternion.h"
#include "Runtime/Files/AsyncReadManager.h"
#include "Runtime/GI/PerObjectLightCulling.h"
#include "Runtime/GI/SharedLightData.h"
#include "Runtime/Player/PlayerStartup.h"
#include "Runtime/RenderNodes/CullResults.h"
#include "Runtime/RenderNodes/RenderNode.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <random>

// The per-object light lists of one camera's 10 000 visible nodes under 8 visible lights (two
// directional, two spot and two point lights on screen, one of each off screen): built by the
// range jobs and their combine job, against the plain path that builds the same lists in one
// loop on the calling thread. The ratio is the jobs' time over the plain loop's.
namespace
{
const int kNodeCount = 10000;
CullResultsSharedData* s_Data = nullptr;

void AddLight(std::mt19937& random, int32_t type, int index)
{
    std::uniform_real_distribution<float> place(-50.0f, 50.0f);
    const Vector3f position(place(random), place(random), place(random));
    SharedLightData* shared = VIREL_NEW(SharedLightData, kMemTempJobAlloc)(kMemTempJobAlloc);
    shared->Reset();
    shared->m_Type = type;
    shared->m_Range = 30.0f;
    shared->m_SpotAngle = 70.0f;
    // Only the first light, a directional one, gets a shadow type other than 0.
    shared->m_Shadows.m_Type = index == 0 ? 1 : 0;
    Matrix4x4f lightToWorld;
    // Turns the light's +Z axis towards the origin, around which the nodes are spread; +Z itself
    // is the fallback direction for a position too close to the origin to normalize.
    lightToWorld.MakeTRS(position, FromToRotation(Vector3f(0, 0, 1), NormalizeSafe(-position, Vector3f(0, 0, 1))),
                         Vector3f(1, 1, 1));
    shared->SetLightToWorld(lightToWorld);
    // Comes after the type, range, angle and transform are set, so that it works from their final
    // values.
    shared->Precalc();
    VisibleLight light;
    light.sharedLight = shared;
    light.boundsCenter = position;
    // A directional light reaches everywhere, so its radius of 1e9 covers all nodes, which lie
    // within 60 units of the origin on each axis; the other lights keep their range of 30.
    light.boundsRadius = type == kLightDirectional ? 1e9f : shared->m_Range;
    // Spreads the modes over the eight lights as 0, 1, 2, 0, 1, 2, 0, 1.
    light.renderMode = index % 3;
    s_Data->activeLights.lights.push_back(light);
}

void BuildScene()
{
    s_Data = VIREL_NEW(CullResultsSharedData, kMemTempJobAlloc)(kMemTempJobAlloc);
    std::mt19937 random(10000);
    // The order must match the counts set below: 2 directional, 2 on-screen spot, 2 on-screen
    // point, 1 off-screen spot and 1 off-screen point, 8 in total. On or off screen follows from
    // these counts alone, as the positions are random.
    const int32_t types[] = {kLightDirectional, kLightDirectional, kLightSpot, kLightSpot,
                             kLightPoint,       kLightPoint,       kLightSpot, kLightPoint};
    for (int l = 0; l < 8; ++l)
        AddLight(random, types[l], l);
    ActiveLights& lights = s_Data->activeLights;
    lights.directionalLightCount = 2;
    lights.onScreenSpotLightCount = 2;
    lights.onScreenPointLightCount = 2;
    lights.offScreenSpotLightCount = 1;
    lights.offScreenPointLightCount = 1;

    std::uniform_real_distribution<float> place(-60.0f, 60.0f);
    dynamic_array<RenderNode>& nodes = s_Data->visibleNodes.GetNodes();
    nodes.resize_initialized(kNodeCount, RenderNode());
    for (RenderNode& node : nodes)
    {
        const Vector3f p(place(random), place(random), place(random));
        node.worldMatrix.MakeTRS(p, Quaternionf::identity, Vector3f(1, 1, 1));
        node.localAABB = AABB(Vector3f(0, 0, 0), Vector3f(0.5f, 0.5f, 0.5f));
        node.worldAABB = AABB(p, Vector3f(0.5f, 0.5f, 0.5f));
    }
    s_Data->visibleNodes.SetRendererNodeCount(kNodeCount);
}

double Seconds(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void CheckLists(benchmark::State& state)
{
    // There is one offset more than nodes, and the last equals the number of entries. The size is
    // tested first, so that the index is in range.
    if (s_Data->lightOffsets.size() != size_t(kNodeCount) + 1 ||
        s_Data->lightOffsets[kNodeCount] != s_Data->lightEntries.size() || s_Data->lightEntries.size() < kNodeCount)
        state.SkipWithError("the lists are not complete");
}

void LightListsInJobs(benchmark::State& state)
{
    for (auto _ : state)
    {
        const auto start = std::chrono::steady_clock::now();
        BuildPerObjectLightLists(kRenderPathForward, *s_Data);
        // The wait belongs to the timed span: without it the time would leave out unfinished jobs,
        // and the check below could read incomplete lists.
        if (!s_Data->perObjectLightFence.IsEmpty())
            WaitForJobTicket(s_Data->perObjectLightFence);
        state.SetIterationTime(Seconds(start));
        benchmark::DoNotOptimize(s_Data->lightEntries.data());
        CheckLists(state);
    }
    state.SetItemsProcessed(state.iterations() * kNodeCount);
}
BENCHMARK(LightListsInJobs)->UseManualTime();

void LightListsPlainLoop(benchmark::State& state)
{
    for (auto _ : state)
    {
        const auto start = std::chrono::steady_clock::now();
        BuildPerObjectLightListsImmediate(kRenderPathForward, *s_Data);
        state.SetIterationTime(Seconds(start));
        benchmark::DoNotOptimize(s_Data->lightEntries.data());
        CheckLists(state);
    }
    state.SetItemsProcessed(state.iterations() * kNodeCount);
}
BENCHMARK(LightListsPlainLoop)->UseManualTime();

void SetUp()
{
    InitializeEngine();
    InitializeEngineGraphics();
    BuildScene();
}

void TearDown()
{
    s_Data->Release();
    s_Data = nullptr;
    CleanupEngine();
    DestroyAsyncReadManager();
}
} // namespace

int main(int argc, char** argv)
{
    // The jobs must take at most 0.7 of the loop's time: 0.7 ms where the loop needs 1 ms.
    DeclareBenchmarkComparisons({
        {"per-object light lists of 10 000 nodes and 8 lights, built in jobs over a plain loop",
         "LightListsInJobs/manual_time", "LightListsPlainLoop/manual_time", kAtMost, 0.7},
    });
    return RunBenchmarks(argc, argv, &SetUp, &TearDown);
}
