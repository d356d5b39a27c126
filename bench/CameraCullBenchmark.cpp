/*
 * Times a camera's cull against a hand-written plane test over identical bounds. SetUp starts the
 * engine on a null graphics device and makes one camera, then each benchmark calls FillScene to
 * bring the shared registry to its size before timing. Both sides read the boxes from that
 * registry and the view from that camera, so their times can be divided by each other. main
 * declares the allowed ratios and hands SetUp and TearDown to the runner.
 */
#include "bench/BenchmarkMain.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/CameraCulling.h"
#include "Runtime/Core/Math/Frustum.h"
#include "Runtime/Files/AsyncReadManager.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/NullGfxDevice.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Player/ObjectDestruction.h"
#include "Runtime/Player/PlayerStartup.h"
#include "Runtime/RenderNodes/BaseRenderer.h"
#include "Runtime/RenderNodes/CullResults.h"
#include "Runtime/RenderNodes/SceneRendererRegistry.h"
#include "Runtime/ScriptComponents/ComponentRules.h"
#include "Runtime/Transform/Transform.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <random>
#include <vector>

// One camera culling 10 000 and 100 000 renderers scattered around it through Camera::Cull (the
// pre-cull message, the culling parameters, the scene culling jobs, the per-type list jobs and
// the visibility notifications), against a plain single-threaded loop over the same bounds and
// the camera's six planes that collects the survivors' indices. The ratio is the cull's time
// over the plain loop's.
namespace
{
// The least a renderer needs to be registered and culled: it has no materials, and its visibility
// callbacks are empty, so notifying it costs little beyond the call.
class BoxRenderer : public BaseRenderer
{
public:
    BoxRenderer() : BaseRenderer(10) {}
    void ApplySettings() override {}
    void BecameVisible() override {}
    void BecameInvisible() override {}
    int GetLayer() const override { return 0; }
    int GetMaterialCount() const override { return 0; }
    int32_t GetMaterialID(int) const override { return 0; }
    int GetSubMeshIndexForMaterial(int index) const override { return index; }
};

GameObject* s_CameraObject = nullptr;
Camera* s_Camera = nullptr;
// Owns the renderers, in the order they were added to the registry. The registry is given raw
// pointers, so a renderer must leave it before its entry here is destroyed.
std::vector<std::unique_ptr<BoxRenderer>> s_Renderers;
GfxDevice* s_Device = nullptr;

double Seconds(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The registry holds count renderers, in boxes around the camera.
void FillScene(size_t count)
{
    SceneRendererRegistry& registry = GetSceneRendererRegistry();
    // Shrinking takes nodes from the end, which keeps the remaining handles and bounds unchanged
    // and matches pop_back on the owning vector.
    while (registry.GetNodeCount() > count)
    {
        registry.RemoveRenderer(SceneHandle(registry.GetNodeCount() - 1));
        s_Renderers.pop_back();
    }
    // The seed depends on the count already present, so the same growth repeats the same boxes.
    // Going from 0 to 10 000 uses seed 1 and from there to 100 000 uses seed 10 001; after
    // trimming back to 10 000, the next growth uses 10 001 again and restores the same scene.
    std::mt19937 random(uint32_t(registry.GetNodeCount() + 1));
    std::uniform_real_distribution<float> position(-100.0f, 100.0f);
    std::uniform_real_distribution<float> size(0.2f, 3.0f);
    while (registry.GetNodeCount() < count)
    {
        s_Renderers.emplace_back(new BoxRenderer());
        const SceneHandle handle = registry.AddNode(s_Renderers.back().get(), 0);
        // Bounds are written straight into the registry's array, at the index given by the handle,
        // because these renderers have no transform or mesh to derive them from.
        registry.GetBounds()[handle] = AABB(Vector3f(position(random), position(random), position(random)),
                                            Vector3f(size(random), size(random), size(random)));
    }
}

void CameraCull(benchmark::State& state)
{
    FillScene(size_t(state.range(0)));
    for (auto _ : state)
    {
        const auto start = std::chrono::steady_clock::now();
        // A fresh result for each iteration puts its construction inside the measured time. Its
        // destruction comes after SetIterationTime and is not counted.
        CullResults results;
        s_Camera->CullWithFlags(results, 0);
        benchmark::DoNotOptimize(results.cullingOutput.visible[kDynamicRenderers].indices);
        if (!results.isValid)
            state.SkipWithError("the camera did not cull");
        state.SetIterationTime(Seconds(start));
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
// Manual time makes the library use the seconds given to SetIterationTime, and adds the
// "/manual_time" suffix that the names in main must carry.
BENCHMARK(CameraCull)->Arg(10000)->Arg(100000)->UseManualTime();

void PlainPlaneLoop(benchmark::State& state)
{
    FillScene(size_t(state.range(0)));
    SceneRendererRegistry& registry = GetSceneRendererRegistry();
    for (auto _ : state)
    {
        const auto start = std::chrono::steady_clock::now();
        Plane planes[kPlaneFrustumCount];
        // The planes are extracted anew in each iteration, inside the timed part, so this side
        // also pays for its set-up.
        ExtractProjectionPlanes(s_Camera->GetCullingMatrix(), planes);
        std::vector<int32_t> visible;
        // Room for every node up front means push_back never reallocates during the loop; the
        // allocation itself is timed.
        visible.reserve(registry.GetNodeCount());
        const AABB* bounds = registry.GetBounds();
        for (size_t i = 0; i < registry.GetNodeCount(); ++i)
        {
            if (AABBInsideAllPlanes(bounds[i], planes, kPlaneFrustumCount))
                visible.push_back(int32_t(i));
        }
        benchmark::DoNotOptimize(visible.data());
        state.SetIterationTime(Seconds(start));
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(PlainPlaneLoop)->Arg(10000)->Arg(100000)->UseManualTime();

void SetUp()
{
    InitializeEngine();
    InitializeEngineGraphics();
    s_Device = CreateNullGfxDevice(kGfxRendererNull);
    SetRealGfxDevice(s_Device);
    SetGfxDevice(s_Device);
    s_CameraObject = CreateGameObject("Camera", {"Transform", "Camera"});
    s_Camera = s_CameraObject->QueryComponent<Camera>();
    // Box positions reach 100 units along each axis, so a far plane at 80 leaves some of them for
    // that plane to reject.
    s_Camera->SetFarClipPlane(80.0f);
}

void TearDown()
{
    // Empties the registry and frees the renderers while the engine still runs; left to static
    // destruction, they would outlive CleanupEngine.
    FillScene(0);
    DestroyObjectImmediate(s_CameraObject);
    // Both device pointers are cleared before the device they refer to is deleted.
    SetGfxDevice(nullptr);
    SetRealGfxDevice(nullptr);
    VIREL_DELETE(s_Device, kMemGfxDevice);
    CleanupEngine();
    DestroyAsyncReadManager();
}
} // namespace

int main(int argc, char** argv)
{
    // Each entry compares the first benchmark's time with the second's: with a limit of 1.5, a
    // plain loop of 2 ms allows the cull 3 ms.
    DeclareBenchmarkComparisons({
        {"10 000 renderers culled through Camera::Cull over a plain loop of bounds and six planes",
         "CameraCull/10000/manual_time", "PlainPlaneLoop/10000/manual_time", kAtMost, 3.0},
        {"100 000 renderers culled through Camera::Cull over a plain loop of bounds and six planes",
         "CameraCull/100000/manual_time", "PlainPlaneLoop/100000/manual_time", kAtMost, 1.5},
    });
    return RunBenchmarks(argc, argv, &SetUp, &TearDown);
}
