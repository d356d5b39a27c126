// A frame of 1,000 opaque mesh renderers of ten materials (a small square mesh each, a hundred
// renderers per material, each at its own place) seen by a culled camera, on the OpenGL ES device
// on llvmpipe headless: once as a camera render draws them, the render sequence
// (RenderVisibleObjects) building the object lists from the culled visible nodes and running the
// forward loop over the opaque list (pass choice, light blocks, the sort job, the command and its
// draw callback through the render-node batcher), and once as the same draws issued directly:
// each material's pass applied with its built sheet, then every renderer's world matrix and
// DrawBuffers with the buffers and ranges found beforehand. The camera is culled once before
// the runs; a frame is begin, clear, the renderers, end, wait for GL. The scene has no lights,
// so every light block is empty on both sides.
// Measured on a shared 15-core machine under load (Release, load average about 21, medians of
// three): 4.42 ms against 3.79 ms, a ratio of about 1.17; last, at a load average of 38 (medians
// of three): 3.70 ms against 2.83 ms, 1.31 (1.47 in a single run at a load average of 51).
#include "bench/BenchmarkMain.h"
#include "bench/ForwardBenchmarkSupport.h"
#include "bench/GLESBenchmarkDevice.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Core/Jobs/JobSystem.h"
#include "Runtime/Files/AsyncReadManager.h"
#include "Runtime/GfxDevice/Testing/ColorProgramsGLES.h"
#include "Runtime/Lighting/RenderVisibleObjects.h"
#include "Runtime/Materials/Material.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Meshes/MeshFilter.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Player/ObjectDestruction.h"
#include "Runtime/Player/PlayerStartup.h"
#include "Runtime/Renderers/Renderer.h"
#include "Runtime/RenderNodes/CullResults.h"
#include "Runtime/ScriptComponents/ComponentRules.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderPassState.h"
#include "Runtime/Textures/RenderTexture.h"
#include "Runtime/Transform/Transform.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <vector>

namespace
{
constexpr int kObjects = 1000;
constexpr int kMaterials = 10;
constexpr int kScreen = 256;
// Position and colour.
constexpr uint32_t kChannels = 0x5u;
const float kClearColor[4] = {0.0f, 0.0f, 0.0f, 1.0f};

EAGLContext* s_Context = nullptr;
GfxDeviceGLES* s_Device = nullptr;
bool s_OwnScheduler = false;
Shader* s_Shaders[kMaterials] = {};
Material* s_Materials[kMaterials] = {};
SharedMaterialData* s_Built[kMaterials] = {};
Mesh* s_Meshes[kMaterials] = {};
std::vector<GameObject*> s_Objects;
GameObject* s_CameraObject = nullptr;
std::unique_ptr<CullResults> s_Results;

std::vector<BenchmarkDirectDraw> s_Direct[kMaterials];

bool BenchmarkScreenSize(int& width, int& height)
{
    width = kScreen;
    height = kScreen;
    return true;
}

Camera& BenchmarkCamera()
{
    return *s_CameraObject->QueryComponent<Camera>();
}

void SetUp()
{
    InitializeEngine();
    if (GetJobScheduler() == nullptr)
        s_OwnScheduler = CreateJobScheduler("Virel Job System", "Worker Thread", 2) != nullptr;
    s_Device = CreateBenchmarkDeviceGLES(s_Context);
    static const RenderTextureScreenHooks kBenchmarkScreen = {&BenchmarkScreenSize};
    SetRenderTextureScreenHooks(&kBenchmarkScreen);
    if (GetGlobalShaderPassState() == nullptr)
        CreateGlobalShaderPassState();
    for (int m = 0; m < kMaterials; ++m)
    {
        s_Shaders[m] = Object::Produce<Shader>();
        // Each shader tests depth its own way, so that the ten passes differ as ten shaders do.
        s_Shaders[m]->GetStoredFields().m_ParsedForm =
            ForwardBenchmarkShaderForm("Bench/Forward", m % 2 == 0 ? 4.0f : 8.0f);
        s_Shaders[m]->AwakeFromLoadThreaded();
        s_Shaders[m]->AwakeFromLoad(kDidLoadFromDisk);
        if (s_Shaders[m]->GetRuntimeShader() == nullptr || s_Shaders[m]->GetRuntimeShader()->m_SubShaders.empty())
            std::abort();
        s_Materials[m] = Material::NewForShader(s_Shaders[m]);
        s_Built[m] = s_Materials[m]->GetSharedMaterialDataRef();
        s_Meshes[m] = MakeBenchmarkSquare(0.08f, ColorRGBA32(uint8_t(m * 24), 120, uint8_t(200 - m * 15), 255));
    }
    // 50 x 20 squares in the plane z = 10 in front of the camera, each material on every tenth.
    for (int i = 0; i < kObjects; ++i)
    {
        const Vector3f position(-4.9f + 0.2f * float(i % 50), -3.8f + 0.4f * float(i / 50), 10.0f);
        const int m = i % kMaterials;
        s_Objects.push_back(AddBenchmarkSquareRenderer(s_Meshes[m], s_Materials[m], position, kChannels, s_Direct[m]));
    }
    s_CameraObject = CreateGameObject("Camera", {"Transform", "Camera"});
    Camera& camera = BenchmarkCamera();
    camera.SetRenderingPath(1);
    camera.SetClearFlags(Camera::kClearSolidColor);
    camera.SetBackgroundColor(ColorRGBA(kClearColor[0], kClearColor[1], kClearColor[2], kClearColor[3]));
    camera.SetFarClipPlane(50.0f);
    camera.ResetAspect();
    s_Results.reset(new CullResults);
    camera.CullWithFlags(*s_Results, 0);
    if (!s_Results->isValid)
        std::abort();
}

void TearDown()
{
    s_Results.reset();
    DestroyObjectImmediate(s_CameraObject);
    for (GameObject* go : s_Objects)
        DestroyObjectImmediate(go);
    s_Objects.clear();
    for (int m = 0; m < kMaterials; ++m)
    {
        s_Direct[m].clear();
        s_Built[m]->Release();
        DestroyObjectImmediate(s_Meshes[m]);
        Object::Delete(s_Materials[m]);
        Object::Delete(s_Shaders[m]);
    }
    DestroyBenchmarkDeviceGLES(s_Device, s_Context);
    if (s_OwnScheduler)
        DestroyJobScheduler();
    CleanupEngine();
    DestroyAsyncReadManager();
}

void BeginBenchmarkFrame(GfxDeviceGLES& device)
{
    device.ResetFrameStats();
    device.BeginFrame();
    RenderTexture::SetActive(nullptr);
    device.SetViewport(RectInt{0, 0, kScreen, kScreen});
}

void EndBenchmarkFrame(benchmark::State& state, GfxDeviceGLES& device)
{
    EndDrawBenchmarkFrame(state, device, uint32_t(kObjects), "a frame did not make its 1,000 draws");
}

void BM_1000ObjectsOf10MaterialsThroughTheForwardLoop(benchmark::State& state)
{
    GfxDeviceGLES& device = *s_Device;
    Camera& camera = BenchmarkCamera();
    for (auto _ : state)
    {
        BeginBenchmarkFrame(device);
        // The forward loop clears the camera's target by its clear flags.
        camera.BeginRenderLoop(*s_Results);
        if (camera.GetRenderLoop() == nullptr)
        {
            state.SkipWithError("the camera has no render loop");
            break;
        }
        SetCameraMatrices(camera, true);
        RenderVisibleObjects(*camera.GetRenderLoop(), kRenderingPathForward, s_Results.get(), nullptr);
        camera.EndRenderLoop();
        EndBenchmarkFrame(state, device);
    }
}
BENCHMARK(BM_1000ObjectsOf10MaterialsThroughTheForwardLoop)->Unit(benchmark::kMicrosecond);

void BM_1000ObjectsOf10MaterialsDrawnDirectly(benchmark::State& state)
{
    GfxDeviceGLES& device = *s_Device;
    ShaderPassState& passState = *GetGlobalShaderPassState();
    const Camera& camera = BenchmarkCamera();
    for (auto _ : state)
    {
        BeginBenchmarkFrame(device);
        device.Clear(kGfxClearAll, kClearColor, 1.0f, 0);
        device.SetProjectionMatrix(camera.GetProjectionMatrix());
        device.SetViewMatrix(camera.GetWorldToCameraMatrix());
        DrawMaterialsDirectly(device, passState, kMaterials, s_Shaders, s_Built, s_Direct, kChannels);
        EndBenchmarkFrame(state, device);
    }
}
BENCHMARK(BM_1000ObjectsOf10MaterialsDrawnDirectly)->Unit(benchmark::kMicrosecond);
} // namespace

int main(int argc, char** argv)
{
    DeclareBenchmarkComparisons({
        {"a frame of 1,000 mesh renderers of ten materials through a culled camera's render sequence and the "
         "forward loop, slowdown against the same draws issued directly",
         "BM_1000ObjectsOf10MaterialsThroughTheForwardLoop", "BM_1000ObjectsOf10MaterialsDrawnDirectly", kAtMost, 1.5},
    });
    return RunBenchmarks(argc, argv, &SetUp, &TearDown);
}
