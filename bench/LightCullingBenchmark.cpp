#include "bench/BenchmarkMain.h"
#include "Runtime/Core/Math/Quaternion.h"
#include "Runtime/Files/AsyncReadManager.h"
#include "Runtime/Lighting/Light.h"
#include "Runtime/Lighting/LightCulling.h"
#include "Runtime/Lighting/LightRegistry.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Player/ObjectDestruction.h"
#include "Runtime/Player/PlayerStartup.h"
#include "Runtime/RenderNodes/CullingMath.h"
#include "Runtime/ScriptComponents/ComponentRules.h"
#include "Runtime/Transform/Transform.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <random>
#include <vector>

// One camera's light culling of 1 000 point and spot lights spread around its view: the
// registry walked, the lights tested against the camera's planes in jobs, records made with
// screen rectangles for the visible ones. Against the plain loop that only tests each light's
// sphere against the same planes on the calling thread. The ratio is the culling's time over
// the plain loop's.
namespace
{
const int kLightCount = 1000;
std::vector<GameObject*> s_Lights;
Plane s_Planes[6];
LightCullingInput s_Input;

void BuildScene()
{
    std::mt19937 random(1000);
    std::uniform_real_distribution<float> across(-40.0f, 40.0f);
    std::uniform_real_distribution<float> depth(-10.0f, 120.0f);
    for (int i = 0; i < kLightCount; ++i)
    {
        GameObject* go = CreateGameObject("Light", {"Transform", "Light"});
        s_Lights.push_back(go);
        Light& light = *go->QueryComponent<Light>();
        go->QueryComponent<Transform>()->SetLocalPosition(Vector3f(across(random), across(random), depth(random)));
        SharedLightData& data = light.GetWritableLightData();
        data.m_Type = i % 2 == 0 ? kLightPoint : kLightSpot;
        data.m_Range = 8.0f;
        data.m_SpotAngle = 60.0f;
        light.RefreshDerivedData();
    }
    s_Planes[0] = Plane(Vector3f(1, 0, 0), 20);
    s_Planes[1] = Plane(Vector3f(-1, 0, 0), 20);
    s_Planes[2] = Plane(Vector3f(0, 1, 0), 20);
    s_Planes[3] = Plane(Vector3f(0, -1, 0), 20);
    s_Planes[4] = Plane(Vector3f(0, 0, 1), -0.3f);
    s_Planes[5] = Plane(Vector3f(0, 0, -1), 100);
    s_Input.planes = s_Planes;
    s_Input.planeCount = 6;
    s_Input.nearDistance = 0.3f;
    s_Input.farDistance = 100.0f;
    Matrix4x4f projection;
    projection.MakeOrtho(-20, 20, -20, 20, 0.3f, 100);
    Matrix4x4f view;
    view.MakeTRS(Vector3f(0, 0, 0), Quaternionf::identity, Vector3f(1, 1, -1));
    s_Input.worldToClip[0] = projection * view;
}

double Seconds(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void LightCullingInJobs(benchmark::State& state)
{
    ActiveLights active;
    for (auto _ : state)
    {
        const auto start = std::chrono::steady_clock::now();
        CullCameraLights(s_Input, active);
        state.SetIterationTime(Seconds(start));
        benchmark::DoNotOptimize(active.lights.data());
        if (active.lights.empty())
            state.SkipWithError("no light was found visible");
    }
    state.SetItemsProcessed(state.iterations() * kLightCount);
}
BENCHMARK(LightCullingInJobs)->UseManualTime();

void LightCullingPlainLoop(benchmark::State& state)
{
    std::vector<Vector3f> centers;
    std::vector<float> radii;
    LightRegistry& registry = *GetLightRegistry();
    for (Light* light = registry.First(); light != nullptr; light = registry.Next(*light))
    {
        const SharedLightData& data = light->GetLightData();
        centers.push_back(data.GetPosition());
        radii.push_back(data.m_Type == kLightSpot ? data.m_Range * data.m_SpotInvCos : data.m_Range);
    }
    std::vector<uint32_t> visible;
    visible.reserve(centers.size());
    for (auto _ : state)
    {
        const auto start = std::chrono::steady_clock::now();
        visible.clear();
        for (size_t i = 0; i < centers.size(); ++i)
        {
            if (radii[i] > DistanceBehindNearestPlane(centers[i], s_Planes, 6))
                visible.push_back(uint32_t(i));
        }
        state.SetIterationTime(Seconds(start));
        benchmark::DoNotOptimize(visible.data());
    }
    state.SetItemsProcessed(state.iterations() * kLightCount);
}
BENCHMARK(LightCullingPlainLoop)->UseManualTime();

void SetUp()
{
    InitializeEngine();
    InitializeEngineGraphics();
    BuildScene();
}

void TearDown()
{
    for (GameObject* go : s_Lights)
        DestroyObjectImmediate(go);
    s_Lights.clear();
    CleanupEngine();
    DestroyAsyncReadManager();
}
} // namespace

int main(int argc, char** argv)
{
    // The culling makes a record and a screen rectangle per visible light besides the sphere
    // test, so it may cost a few times the bare test.
    DeclareBenchmarkComparisons({
        {"camera light culling of 1 000 point and spot lights in jobs over a plain sphere-plane loop",
         "LightCullingInJobs/manual_time", "LightCullingPlainLoop/manual_time", kAtMost, 25.0},
    });
    return RunBenchmarks(argc, argv, &SetUp, &TearDown);
}
