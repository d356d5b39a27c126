/*
 * Times two ways of finding a directional light's shadow casters in one random scene: the engine's
 * chain of culling calls, run as jobs, and a single-threaded loop of box tests. SetUp starts the
 * engine and builds the scene once, and both benchmarks then read the same boxes, camera record
 * and light. Each measures its own span with a steady clock, so preparing an iteration stays out
 * of the figures. TearDown gives the scene back before the engine shuts down, and main compares
 * the timings by name.
 */
#include "bench/BenchmarkMain.h"
#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Jobs/JobSystem.h"
#include "Runtime/Core/Math/Frustum.h"
#include "Runtime/Core/Math/Matrix3x3.h"
#include "Runtime/Core/Math/Quaternion.h"
#include "Runtime/Files/AsyncReadManager.h"
#include "Runtime/GI/ShadowCasterCulling.h"
#include "Runtime/GI/ShadowSplits.h"
#include "Runtime/GI/SharedLightData.h"
#include "Runtime/Player/PlayerStartup.h"
#include "Runtime/RenderNodes/BaseRenderer.h"
#include "Runtime/RenderNodes/CullResults.h"
#include "Runtime/RenderNodes/SceneNode.h"
#include "Runtime/RenderNodes/ShadowCullData.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <random>
#include <vector>

// The shadow-caster culling of 10 000 casters around a camera's view for a directional light
// with four cascades: the light's planes built, the casters culled in jobs against them with
// their candidate tests, gathered with their bounds, and each survivor given its cascade mask
// against the four splits. Against the plain loop that only tests each caster's box against the
// same planes on the calling thread. The ratio is the culling's time over the plain loop's.
namespace
{
const int kCasterCount = 10000;

// The least a node needs to point at. A single instance serves all 10 000 nodes, so it must hold
// no state of any one caster.
class BenchRenderer : public BaseRenderer
{
public:
    BenchRenderer() : BaseRenderer(1) {}
    void ApplySettings() override {}
    void BecameVisible() override {}
    void BecameInvisible() override {}
    int GetLayer() const override { return 0; }
    int GetMaterialCount() const override { return 1; }
    int32_t GetMaterialID(int) const override { return 0; }
    int GetSubMeshIndexForMaterial(int index) const override { return index; }
};

BenchRenderer* s_Renderer = nullptr;
// Runs parallel to s_Bounds: entry i of both describes caster i, and the culling's result indices
// are used to look up s_Bounds. Add to both together.
std::vector<SceneNode> s_Nodes;
std::vector<AABB> s_Bounds;
ShadowCullData s_Cull;
SharedLightData* s_Light = nullptr;
ShadowSplit s_Splits[4];

// A camera at the origin looking down +z, 60 degrees, clip planes 0.3 and 200, shadows to 80.
void FillCullData()
{
    Matrix4x4f flipZ;
    // Mirroring z ahead of the projection makes +z the forward axis: a point at z = 10 reaches the
    // projection as z = -10.
    flipZ.MakeScale(Vector3f(1, 1, -1));
    Matrix4x4f projection;
    projection.MakePerspective(60.0f, 1.5f, 0.3f, 200.0f);
    s_Cull.worldToClip = projection * flipZ;
    s_Cull.cullingWorldToClip = s_Cull.worldToClip;
    s_Cull.cullingMatrix = s_Cull.worldToClip;
    s_Cull.projectionNearFar = projection;
    // The inverse and both plane sets derive from worldToClip, so they must follow its assignment.
    // The plain loop later builds its planes from cullingPlanes and clipToWorld.
    InvertMatrixGaussJordan(s_Cull.worldToClip, s_Cull.clipToWorld);
    ExtractProjectionPlanes(s_Cull.worldToClip, s_Cull.cameraPlanes);
    ExtractProjectionPlanes(s_Cull.worldToClip, s_Cull.cullingPlanes);
    s_Cull.viewDirection = Vector3f(0, 0, 1);
    s_Cull.shadowDistance = 80.0f;
    s_Cull.projectionNear = 0.3f;
    s_Cull.projectionFar = 200.0f;
    s_Cull.cameraNear = 0.3f;
    s_Cull.cameraFar = 200.0f;
    s_Cull.fieldOfView = 60.0f;
    s_Cull.aspect = 1.5f;
    // 80 / 200 = 0.4; change it together with shadowDistance and projectionFar.
    s_Cull.shadowFarRatio = 80.0f / 200.0f;
    // Five edges give four splits without gaps, split k running from edge k to edge k + 1: split 1
    // covers 5.6 to 16. The outer edges repeat the near plane and the shadow distance.
    const float distances[5] = {0.3f, 5.6f, 16.0f, 37.4f, 80.0f};
    for (int k = 0; k < 4; ++k)
    {
        s_Splits[k].used = true;
        s_Splits[k].nearDistance = distances[k];
        s_Splits[k].farDistance = distances[k + 1];
    }
}

void BuildScene()
{
    s_Renderer = new BenchRenderer();
    // A fixed seed keeps the scene the same from run to run. The ranges also put casters behind
    // the camera and beyond the shadow distance, which leaves the culling something to reject.
    std::mt19937 random(10000);
    std::uniform_real_distribution<float> across(-120.0f, 120.0f);
    std::uniform_real_distribution<float> height(-5.0f, 30.0f);
    std::uniform_real_distribution<float> depth(-40.0f, 200.0f);
    for (int i = 0; i < kCasterCount; ++i)
    {
        SceneNode node;
        node.renderer = s_Renderer;
        node.flags = 1u << SceneNode::kCastShadowsShift;
        s_Nodes.push_back(node);
        s_Bounds.push_back(AABB(Vector3f(across(random), height(random), depth(random)), Vector3f(0.5f, 0.5f, 0.5f)));
    }
    FillCullData();
    // This reference is held until TearDown. Precalc comes last, once the type and the matrix are
    // in place.
    s_Light = VIREL_NEW(SharedLightData, kMemTempJobAlloc)(kMemTempJobAlloc);
    s_Light->Reset();
    s_Light->m_Type = kLightDirectional;
    s_Light->m_Shadows.m_Type = 2;
    Matrix4x4f lightToWorld;
    lightToWorld.MakeTRS(Vector3f(0, 0, 0), FromToRotation(Vector3f(0, 0, 1), Normalize(Vector3f(0.3f, -1.0f, 0.5f))),
                         Vector3f(1, 1, 1));
    s_Light->SetLightToWorld(lightToWorld);
    s_Light->Precalc();
}

double Seconds(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void ShadowCasterCullingInJobs(benchmark::State& state)
{
    SceneCullingParameters camera;
    camera.cullingMask = 0xFFFFFFFFu;
    camera.renderers[kStaticRenderers] = RenderNodeSource{s_Nodes.data(), s_Bounds.data(), uint32_t(kCasterCount)};
    std::vector<ShadowCasterRange> ranges;
    // Room for the case where every caster survives, so push_back does not allocate inside the
    // timed span.
    ranges.reserve(kCasterCount);
    for (auto _ : state)
    {
        // The results' own lists are freed with them; only the culling is timed.
        CullResults results;
        results.shadowCullData = VIREL_NEW(ShadowCullData, kMemTempJobAlloc)(s_Cull);
        s_Light->AddRef();
        VisibleLight visible;
        visible.sharedLight = s_Light;
        visible.type = kLightDirectional;
        visible.shadowEligible = true;
        results.activeLights.lights.push_back(visible);

        const auto start = std::chrono::steady_clock::now();
        // The order matters: the records come first, the culling is then prepared, and the fence
        // must be waited on before the caster list is read, as jobs may still be filling it. Only
        // one light was added, so its record is at index 0.
        AddShadowCullingRecords(results);
        PrepareShadowCasterCulling(camera, results);
        ShadowedLightCulling& record = results.shadowedLights[0];
        WaitForJobTicket(record.fence);
        const IndexList& casters = record.casters[kStaticRenderers];
        ranges.clear();
        // Pairs each survivor's place in the list with its box: if caster 37 survives first,
        // ranges[0] carries 0 and s_Bounds[37].
        for (uint32_t i = 0; i < casters.size; ++i)
            ranges.push_back(ShadowCasterRange{uint32_t(i), s_Bounds[size_t(casters.indices[i])], true, 0, 1, 0});
        ComputeCasterCascadeMasks(ranges.data(), ranges.size(), s_Splits, 4, s_Light->m_LightToWorld,
                                  s_Light->GetForward(), s_Cull, kShadowProjectionCloseFit);
        state.SetIterationTime(Seconds(start));
        benchmark::DoNotOptimize(ranges.data());
        // An empty result would look like a very fast culling, so it is reported as an error.
        if (casters.size == 0)
            state.SkipWithError("no caster survived the culling");
    }
    state.SetItemsProcessed(state.iterations() * kCasterCount);
}
// Manual timing adds /manual_time to the registered name, which main has to repeat in its
// comparison.
BENCHMARK(ShadowCasterCullingInJobs)->UseManualTime();

void ShadowCasterCullingPlainLoop(benchmark::State& state)
{
    Plane planes[kMaxShadowCullingPlanes];
    // The planes are built once, outside the timed span, so this side pays for box tests alone.
    const int count = BuildShadowCasterCullingPlanes(false, s_Cull.cullingPlanes, s_Cull.clipToWorld,
                                                     s_Cull.cameraPosition, kLightDirectional, s_Light->GetForward(),
                                                     planes, 0, 1.0f, s_Cull.shadowFarRatio);
    std::vector<int32_t> kept;
    kept.reserve(kCasterCount);
    for (auto _ : state)
    {
        const auto start = std::chrono::steady_clock::now();
        kept.clear();
        for (int i = 0; i < kCasterCount; ++i)
        {
            if (AABBInsideAllPlanes(s_Bounds[size_t(i)], planes, count))
                kept.push_back(i);
        }
        state.SetIterationTime(Seconds(start));
        benchmark::DoNotOptimize(kept.data());
    }
    state.SetItemsProcessed(state.iterations() * kCasterCount);
}
BENCHMARK(ShadowCasterCullingPlainLoop)->UseManualTime();

void SetUp()
{
    InitializeEngine();
    BuildScene();
}

void TearDown()
{
    // The light and the renderer go while the engine is still up. The nodes keep the renderer's
    // old address, so no culling may run after this point.
    s_Light->Release();
    s_Light = nullptr;
    delete s_Renderer;
    s_Renderer = nullptr;
    CleanupEngine();
    DestroyAsyncReadManager();
}
} // namespace

int main(int argc, char** argv)
{
    // Besides the plane test the culling runs each caster's candidate tests, gathers the
    // survivors and their bounds and gives each its cascade mask; the jobs share that out.
    DeclareBenchmarkComparisons({
        {"shadow-caster culling of 10 000 casters for a four-cascade directional light in jobs over a plain "
         "box-plane loop",
         "ShadowCasterCullingInJobs/manual_time", "ShadowCasterCullingPlainLoop/manual_time", kAtMost, 4.0},
    });
    return RunBenchmarks(argc, argv, &SetUp, &TearDown);
}
