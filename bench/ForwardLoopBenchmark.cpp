// A frame of 1,000 opaque objects of ten materials (a small square mesh each, a hundred objects
// per material, each at its own place) on the OpenGL ES device on llvmpipe headless: once as the
// render sequence draws a camera's objects, its object lists built from the visible nodes and the
// forward loop run over the opaque list (pass choice, light blocks, the sort job, the command and
// its draw callback through the render-node batcher), and once as the same draws issued directly:
// each material's pass applied with its built sheet, then every object's world matrix and
// DrawBuffers with the buffers and ranges found beforehand. A frame: begin, clear, the objects,
// end, wait for GL. The lights part is absent, so every light block is empty on both sides.
// Measured on a shared 15-core machine under load (Release, medians of three): 4.21 ms against
// 3.50 ms, a ratio of about 1.2.
#include "bench/BenchmarkMain.h"
#include "bench/ForwardBenchmarkSupport.h"
#include "bench/GLESBenchmarkDevice.h"
#include "Runtime/Camera/Tests/MeshBatchingTestSupport.h"
#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Jobs/JobSystem.h"
#include "Runtime/Files/AsyncReadManager.h"
#include "Runtime/GfxDevice/Testing/ColorProgramsGLES.h"
#include "Runtime/Lighting/ForwardRenderLoop.h"
#include "Runtime/Lighting/RenderVisibleObjects.h"
#include "Runtime/Materials/Material.h"
#include "Runtime/Player/PlayerStartup.h"
#include "Runtime/RenderNodes/CullResults.h"
#include "Runtime/Shaders/RuntimeShader.h"
#include "Runtime/Shaders/SerializedShader.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderPassState.h"
#include "Runtime/Shaders/ShaderTags.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <new>
#include <vector>

namespace
{
constexpr int kObjects = 1000;
constexpr int kMaterials = 10;
constexpr uint32_t kChannels = 0x5u;
const float kClearColor[4] = {0.0f, 0.0f, 0.0f, 1.0f};

EAGLContext* s_Context = nullptr;
GfxDeviceGLES* s_Device = nullptr;
std::unique_ptr<TestMeshScene> s_Scene;
Shader* s_Shaders[kMaterials] = {};
Material* s_Materials[kMaterials] = {};
SharedMaterialData* s_Built[kMaterials] = {};
std::deque<RenderNodeMaterial> s_Slots;
CullResultsSharedData* s_Shared = nullptr;
bool s_OwnScheduler = false;

std::vector<BenchmarkDirectDraw> s_Direct[kMaterials];

void SetUp()
{
    InitializeEngine();
    if (GetJobScheduler() == nullptr)
        s_OwnScheduler = CreateJobScheduler("Virel Job System", "Worker Thread", 2) != nullptr;
    s_Device = CreateBenchmarkDeviceGLES(s_Context);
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
    }
    s_Scene.reset(new TestMeshScene(*s_Device));
    SharedMeshContents* meshes[kMaterials];
    for (int m = 0; m < kMaterials; ++m)
        meshes[m] = s_Scene->AddMesh(Square(0.01f, 0xFF000000u | uint32_t(m * 24)));
    s_Scene->nodes.reserve(kObjects);
    s_Shared = VIREL_NEW(CullResultsSharedData, kMemTempJobAlloc)(kMemTempJobAlloc);
    RenderNodeQueue& queue = s_Shared->visibleNodes;
    queue.ResizeNodes(kObjects);
    for (int i = 0; i < kObjects; ++i)
    {
        const float x = -0.98f + 0.04f * float(i % 50), y = -0.98f + 0.09f * float(i / 50);
        RenderNode& source = s_Scene->AddNode(meshes[i % kMaterials], Translation(x, y, -0.5f));
        source.drawFlags = 1;
        source.worldAABB = AABB(Vector3f(x, y, -0.5f), Vector3f(0.005f, 0.005f, 0.0f));
        s_Slots.push_back(RenderNodeMaterial{s_Built[i % kMaterials], -1});
        s_Built[i % kMaterials]->AddRef();
        RenderNode* node = new (&queue.GetNode(size_t(i))) RenderNode(source);
        node->materials = &s_Slots.back();
        node->materialCount = 1;
        BenchmarkDirectDraw draw;
        draw.world = s_Scene->nodes.back().worldMatrix;
        draw.transformType = s_Scene->nodes.back().transformType;
        if (!static_cast<const PreparedMeshBuffers*>(source.customData)
                 ->GetDrawRange(kChannels, 0, draw.set, draw.range, false))
            std::abort();
        s_Direct[i % kMaterials].push_back(draw);
    }
    queue.SetRendererNodeCount(kObjects);
}

void TearDown()
{
    s_Shared->Release();
    s_Shared = nullptr;
    for (int m = 0; m < kMaterials; ++m)
    {
        s_Direct[m].clear();
        s_Built[m]->Release();
        Object::Delete(s_Materials[m]);
        Object::Delete(s_Shaders[m]);
    }
    s_Slots.clear();
    s_Scene.reset();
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
    device.Clear(kGfxClearColor | kGfxClearDepth, kClearColor, 1.0f, 0);
    device.SetViewMatrix(Matrix4x4f::identity);
    device.SetProjectionMatrix(Matrix4x4f::identity);
    device.UpdateViewProjectionMatrix();
}

void EndBenchmarkFrame(benchmark::State& state, GfxDeviceGLES& device)
{
    EndDrawBenchmarkFrame(state, device, uint32_t(kObjects), "a frame did not make its 1,000 draws");
}

void BM_1000ObjectsOf10MaterialsThroughTheForwardLoop(benchmark::State& state)
{
    GfxDeviceGLES& device = *s_Device;
    CullResults results;
    for (auto _ : state)
    {
        BeginBenchmarkFrame(device);
        RenderLoopContext* context = VIREL_NEW(RenderLoopContext, kMemTempJobAlloc)(kMemTempJobAlloc);
        s_Shared->AddRef();
        context->sharedData = s_Shared;
        context->nodes = &s_Shared->visibleNodes;
        context->extraNodes = &s_Shared->commandBufferNodes;
        context->sortMode = kTransparencySortOrthographic;
        BuildRenderObjectLists(*context, nullptr, 0);
        ForwardRenderObjects(*context, context->opaqueObjects, results, true, false, false, 0);
        context->Release();
        EndBenchmarkFrame(state, device);
    }
}
BENCHMARK(BM_1000ObjectsOf10MaterialsThroughTheForwardLoop)->Unit(benchmark::kMicrosecond);

void BM_1000ObjectsOf10MaterialsDrawnDirectly(benchmark::State& state)
{
    GfxDeviceGLES& device = *s_Device;
    ShaderPassState& passState = *GetGlobalShaderPassState();
    for (auto _ : state)
    {
        BeginBenchmarkFrame(device);
        DrawMaterialsDirectly(device, passState, kMaterials, s_Shaders, s_Built, s_Direct, kChannels);
        EndBenchmarkFrame(state, device);
    }
}
BENCHMARK(BM_1000ObjectsOf10MaterialsDrawnDirectly)->Unit(benchmark::kMicrosecond);
} // namespace

int main(int argc, char** argv)
{
    DeclareBenchmarkComparisons({
        {"a frame of 1,000 objects of ten materials through the object lists and the forward loop, slowdown "
         "against the same draws issued directly",
         "BM_1000ObjectsOf10MaterialsThroughTheForwardLoop", "BM_1000ObjectsOf10MaterialsDrawnDirectly", kAtMost, 1.5},
    });
    return RunBenchmarks(argc, argv, &SetUp, &TearDown);
}
