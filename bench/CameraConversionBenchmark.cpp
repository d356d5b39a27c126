#include "bench/BenchmarkMain.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Core/Math/EulerAngles.h"
#include "Runtime/Files/AsyncReadManager.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Player/ObjectDestruction.h"
#include "Runtime/Player/PlayerStartup.h"
#include "Runtime/ScriptComponents/ComponentRules.h"
#include "Runtime/Textures/RenderTexture.h"
#include "Runtime/Transform/Transform.h"

#include <benchmark/benchmark.h>

#include <cmath>

// A million screen points taken to the world and a million world points to the screen through a
// camera whose projection is clean, against the same matrix products in a plain loop: the
// world-to-clip matrix and its inverse made once, then one product and divide a point. The
// camera reads its Transform and rebuilds world-to-camera and world-to-clip on every call, and
// inverts world-to-clip for the way back from the screen, as a script's call does. The ratios are the camera's time
// over the plain loop's; the targets allow for that per-call rebuild, which a plain loop over fixed matrices skips.
namespace
{
const int kPointCount = 1000000;

GameObject* s_CameraObject = nullptr;
Camera* s_Camera = nullptr;

bool BenchmarkScreenSize(int& width, int& height)
{
    width = 1136;
    height = 640;
    return true;
}

Vector3f ScreenPoint(int i)
{
    return Vector3f(float(i % 1136), float((i / 1136) % 640), 5.0f + float(i % 7));
}

Vector3f WorldPoint(int i)
{
    return Vector3f(float(i % 101) * 0.1f - 5.0f, float(i % 37) * 0.1f, 10.0f + float(i % 13));
}

void CameraScreenToWorld(benchmark::State& state)
{
    const Camera& camera = *s_Camera;
    for (auto _ : state)
    {
        Vector3f sum = Vector3f::zero;
        for (int i = 0; i < kPointCount; ++i)
            sum = sum + camera.ScreenToWorldPoint(ScreenPoint(i));
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kPointCount);
}
BENCHMARK(CameraScreenToWorld)->Unit(benchmark::kMillisecond);

void PlainScreenToWorld(benchmark::State& state)
{
    const Camera& camera = *s_Camera;
    const Matrix4x4f worldToClip = camera.GetProjectionMatrix() * camera.GetWorldToCameraMatrix();
    Matrix4x4f clipToWorld;
    InvertMatrixGaussJordan(worldToClip, clipToWorld);
    const Vector3f position = camera.GetPosition();
    const Vector3f forward = -camera.GetCameraToWorldMatrix().GetAxisZ();
    for (auto _ : state)
    {
        Vector3f sum = Vector3f::zero;
        for (int i = 0; i < kPointCount; ++i)
        {
            const Vector3f s = ScreenPoint(i);
            const Vector4f p = clipToWorld.MultiplyVector4(
                Vector4f(s.x * 2.0f / 1136.0f - 1.0f, s.y * 2.0f / 640.0f - 1.0f, 0.95f, 1.0f));
            const Vector3f world(p.x / p.w, p.y / p.w, p.z / p.w);
            const float t = Dot(world - position, forward);
            sum = sum + position + (world - position) * (s.z / t);
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kPointCount);
}
BENCHMARK(PlainScreenToWorld)->Unit(benchmark::kMillisecond);

void CameraWorldToScreen(benchmark::State& state)
{
    const Camera& camera = *s_Camera;
    for (auto _ : state)
    {
        Vector3f sum = Vector3f::zero;
        for (int i = 0; i < kPointCount; ++i)
            sum = sum + camera.WorldToScreenPoint(WorldPoint(i));
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kPointCount);
}
BENCHMARK(CameraWorldToScreen)->Unit(benchmark::kMillisecond);

void PlainWorldToScreen(benchmark::State& state)
{
    const Camera& camera = *s_Camera;
    const Matrix4x4f worldToClip = camera.GetProjectionMatrix() * camera.GetWorldToCameraMatrix();
    const Vector3f position = camera.GetPosition();
    const Vector3f forward = -camera.GetCameraToWorldMatrix().GetAxisZ();
    for (auto _ : state)
    {
        Vector3f sum = Vector3f::zero;
        for (int i = 0; i < kPointCount; ++i)
        {
            const Vector3f w = WorldPoint(i);
            const Vector4f c = worldToClip.MultiplyVector4(Vector4f(w.x, w.y, w.z, 1.0f));
            sum = sum + Vector3f((c.x / c.w + 1.0f) * 1136.0f * 0.5f, (c.y / c.w + 1.0f) * 640.0f * 0.5f,
                                 Dot(w - position, forward));
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kPointCount);
}
BENCHMARK(PlainWorldToScreen)->Unit(benchmark::kMillisecond);

void SetUp()
{
    InitializeEngine();
    static const RenderTextureScreenHooks kBenchmarkScreen = {&BenchmarkScreenSize};
    SetRenderTextureScreenHooks(&kBenchmarkScreen);
    s_CameraObject = CreateGameObject("Main Camera", {"Transform", "Camera"});
    s_CameraObject->QueryComponent<Transform>()->SetPositionAndRotation(
        Vector3f(0.0f, 1.2f, -3.0f), QuaternionFromEuler(Vector3f(0.2f, 0.0f, 0.0f)));
    s_Camera = s_CameraObject->QueryComponent<Camera>();
    s_Camera->ResetAspect();
    // Clean caches: the projection is built once here and stays.
    s_Camera->GetProjectionMatrix();
}

void TearDown()
{
    DestroyObjectImmediate(s_CameraObject);
    s_CameraObject = nullptr;
    s_Camera = nullptr;
    SetRenderTextureScreenHooks(nullptr);
    CleanupEngine();
    DestroyAsyncReadManager();
}
} // namespace

int main(int argc, char** argv)
{
    DeclareBenchmarkComparisons({
        {"a million screen points to the world through a camera, over the plain matrix products", "CameraScreenToWorld",
         "PlainScreenToWorld", kAtMost, 25.0},
        {"a million world points to the screen through a camera, over the plain matrix products", "CameraWorldToScreen",
         "PlainWorldToScreen", kAtMost, 25.0},
    });
    return RunBenchmarks(argc, argv, &SetUp, &TearDown);
}
