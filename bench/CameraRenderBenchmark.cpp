// A frame of 500 mesh renderers (game objects with a mesh filter and a mesh renderer, a small
// square mesh each, ten materials of one forward pass) seen by one camera, on the OpenGL ES device
// on llvmpipe headless: once as the player renders it, through the camera render manager (the
// camera stack, Camera::Cull with its culling jobs, Camera::Render with its set-up, the render
// sequence, the forward loop and the camera's frame finish), and once as the same draws issued
// directly on the device: each material's pass applied with its built sheet, then every
// renderer's world matrix and DrawBuffers with the mesh's buffers found beforehand. A frame:
// begin, clear, the renderers, end, wait for GL. Measured on a shared 15-core machine under load
// (Release, load average about 27): 3.07 ms against 2.08 ms, a ratio of about 1.5 (1.65 for the
// medians of three repetitions).
#include "bench/BenchmarkMain.h"
#include "bench/ForwardBenchmarkSupport.h"
#include "bench/GLESBenchmarkDevice.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/CameraRenderManager.h"
#include "Runtime/Core/Jobs/JobSystem.h"
#include "Runtime/Files/AsyncReadManager.h"
#include "Runtime/GfxDevice/Testing/ColorProgramsGLES.h"
#include "Runtime/Materials/Material.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Meshes/MeshFilter.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Player/ObjectDestruction.h"
#include "Runtime/Player/PlayerStartup.h"
#include "Runtime/Renderers/Renderer.h"
#include "Runtime/ScriptComponents/ComponentRules.h"
#include "Runtime/Shaders/RuntimeShader.h"
#include "Runtime/Shaders/SerializedShader.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderPassState.h"
#include "Runtime/Shaders/ShaderTags.h"
#include "Runtime/Textures/RenderTexture.h"
#include "Runtime/Transform/Transform.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace
{
constexpr int kRenderers = 500;
constexpr int kMaterials = 10;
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

std::vector<BenchmarkDirectDraw> s_Direct[kMaterials];

bool BenchmarkScreenSize(int& width, int& height)
{
    width = 256;
    height = 256;
    return true;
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
        s_Shaders[m]->GetStoredFields().m_ParsedForm = ForwardBenchmarkShaderForm("Bench/CameraForward", 4.0f);
        s_Shaders[m]->AwakeFromLoadThreaded();
        s_Shaders[m]->AwakeFromLoad(kDidLoadFromDisk);
        if (s_Shaders[m]->GetRuntimeShader() == nullptr || s_Shaders[m]->GetRuntimeShader()->m_SubShaders.empty())
            std::abort();
        s_Materials[m] = Material::NewForShader(s_Shaders[m]);
        s_Built[m] = s_Materials[m]->GetSharedMaterialDataRef();
        s_Meshes[m] = MakeBenchmarkSquare(0.15f, ColorRGBA32(uint8_t(40 + m * 20), 120, uint8_t(200 - m * 15), 255));
    }
    // 25 x 20 squares in the plane z = 10 in front of the camera, each material on every tenth.
    for (int i = 0; i < kRenderers; ++i)
    {
        const Vector3f position(-4.8f + 0.4f * float(i % 25), -3.8f + 0.4f * float(i / 25), 10.0f);
        const int m = i % kMaterials;
        s_Objects.push_back(AddBenchmarkSquareRenderer(s_Meshes[m], s_Materials[m], position, kChannels, s_Direct[m]));
    }
    s_CameraObject = CreateGameObject("Camera", {"Transform", "Camera"});
    Camera& camera = *s_CameraObject->QueryComponent<Camera>();
    camera.SetRenderingPath(1);
    camera.SetClearFlags(Camera::kClearSolidColor);
    camera.SetBackgroundColor(ColorRGBA(kClearColor[0], kClearColor[1], kClearColor[2], kClearColor[3]));
    camera.SetFarClipPlane(50.0f);
    camera.ResetAspect();
}

void TearDown()
{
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

void EndBenchmarkFrame(benchmark::State& state, GfxDeviceGLES& device)
{
    EndDrawBenchmarkFrame(state, device, uint32_t(kRenderers), "a frame did not make its 500 draws");
}

void BM_500RenderersThroughTheCameraRenderManager(benchmark::State& state)
{
    GfxDeviceGLES& device = *s_Device;
    CameraRenderManager& manager = *GetCameraRenderManager();
    for (auto _ : state)
    {
        device.ResetFrameStats();
        device.BeginFrame();
        // The camera clears its target itself.
        manager.RenderCameras(0);
        EndBenchmarkFrame(state, device);
    }
}
BENCHMARK(BM_500RenderersThroughTheCameraRenderManager)->Unit(benchmark::kMicrosecond);

void BM_500RenderersDrawnDirectly(benchmark::State& state)
{
    GfxDeviceGLES& device = *s_Device;
    ShaderPassState& passState = *GetGlobalShaderPassState();
    const Camera& camera = *s_CameraObject->QueryComponent<Camera>();
    for (auto _ : state)
    {
        device.ResetFrameStats();
        device.BeginFrame();
        RenderTexture::SetActive(nullptr);
        device.SetViewport(RectInt{0, 0, 256, 256});
        device.Clear(kGfxClearAll, kClearColor, 1.0f, 0);
        device.SetProjectionMatrix(camera.GetProjectionMatrix());
        device.SetViewMatrix(camera.GetWorldToCameraMatrix());
        DrawMaterialsDirectly(device, passState, kMaterials, s_Shaders, s_Built, s_Direct, kChannels);
        EndBenchmarkFrame(state, device);
    }
}
BENCHMARK(BM_500RenderersDrawnDirectly)->Unit(benchmark::kMicrosecond);
} // namespace

int main(int argc, char** argv)
{
    DeclareBenchmarkComparisons({
        {"a frame of 500 mesh renderers through the camera render manager, culling and the render loop, slowdown "
         "against the same draws issued directly on the device",
         "BM_500RenderersThroughTheCameraRenderManager", "BM_500RenderersDrawnDirectly", kAtMost, 2.0},
    });
    return RunBenchmarks(argc, argv, &SetUp, &TearDown);
}
