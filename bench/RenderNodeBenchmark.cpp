/*
 * Measures what it costs to turn 10 000 one-triangle mesh renderers into render nodes, relative to
 * copying similar data by hand. SetUp starts the engine on a null graphics device and builds the
 * scene once, leaving renderer pointers and scene handles in shared vectors. Both benchmarks only
 * read that scene, so their order doesn't matter: one passes the handles to the node preparation,
 * the other walks the pointers. Each takes its own time per iteration and reports it to the
 * benchmark library. TearDown destroys the objects before the device and the engine they depend
 * on.
 */
#include "bench/BenchmarkMain.h"
#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Files/AsyncReadManager.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/NullGfxDevice.h"
#include "Runtime/Materials/Material.h"
#include "Runtime/Meshes/MeshFilter.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Player/ObjectDestruction.h"
#include "Runtime/Player/PlayerStartup.h"
#include "Runtime/RenderNodes/RenderNodeCallbacks.h"
#include "Runtime/RenderNodes/RenderNodeQueue.h"
#include "Runtime/RenderNodes/SceneRendererRegistry.h"
#include "Runtime/Renderers/MeshRenderer.h"
#include "Runtime/Renderers/RendererTypeUpdater.h"
#include "Runtime/ScriptComponents/ComponentRules.h"
#include "Runtime/Shaders/SerializedShader.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Transform/Transform.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

// The render nodes of one camera's pass over 10 000 visible mesh renderers: the preparation
// through the type-1 callbacks in jobs (basics, materials with their references, prepared mesh
// buffers, compaction) and its release, against a plain single-threaded loop that copies the
// same matrices, bounds and material lists into plain records. The ratio is the preparation's
// time over the plain loop's. The nodes also take references on every material and mesh record,
// which all renderers share, and the queue gives them back, so the jobs contend on those counts.
namespace
{
const int kRendererCount = 10000;

// The plain loop's counterpart of a render node. It holds material ids instead of references, so
// filling it touches no shared count. The two material slots match the count BuildScene gives each
// renderer.
struct PlainNode
{
    Matrix4x4f worldMatrix;
    Matrix4x4f previousWorldMatrix;
    AABB worldAABB;
    AABB localAABB;
    int32_t materials[2];
};

// Kept in creation order, shared assets first, because TearDown walks it backwards.
std::vector<Object*> s_Objects;
// Borrowed pointers: the components belong to the game objects in s_Objects. Entry i here and
// entry i of s_Handles mean the same renderer.
std::vector<MeshRenderer*> s_Renderers;
std::vector<int32_t> s_Handles;
GfxDevice* s_Device = nullptr;

// Makes a shader without any asset file: one subshader with one default pass. The parsed form has
// to be stored before the two awake calls, which run on the stored fields.
Shader* MakeShader()
{
    Shader* shader = Object::Produce<Shader>();
    SerializedShader parsed;
    parsed.m_Name = "Bench/Plain";
    SerializedSubShader subShader;
    subShader.m_Passes.push_back(SerializedPass());
    parsed.m_SubShaders.push_back(subShader);
    shader->GetStoredFields().m_ParsedForm = parsed;
    shader->AwakeFromLoadThreaded();
    shader->AwakeFromLoad(kDidLoadFromDisk);
    return shader;
}

Mesh* MakeMesh(float size)
{
    Mesh* mesh = CreateMeshFromScript();
    const Vector3f vertices[] = {Vector3f(0, 0, 0), Vector3f(size, 0, 0), Vector3f(0, size, 0)};
    mesh->SetVertices(vertices, 3);
    const uint32_t indices[] = {0, 1, 2};
    mesh->SetIndices(0, indices, 3, kPrimitiveTriangles);
    mesh->RecalculateBounds();
    // Uploading here keeps the first upload of the mesh out of the timed preparation. The device
    // must already be set, which is why SetUp installs it before BuildScene.
    mesh->UploadIfDirty();
    return mesh;
}

void BuildScene()
{
    Shader* shader = MakeShader();
    // Two materials and two meshes alternate over the renderers. Renderer 0 gets mesh 0 with
    // materials 0 and 1, renderer 1 gets mesh 1 with materials 1 and 0, so neighbours never share
    // the same mesh or material order.
    Material* materials[] = {Material::NewForShader(shader), Material::NewForShader(shader)};
    Mesh* meshes[] = {MakeMesh(0.4f), MakeMesh(1.5f)};
    s_Objects.insert(s_Objects.end(), {shader, materials[0], materials[1], meshes[0], meshes[1]});
    for (int i = 0; i < kRendererCount; ++i)
    {
        GameObject* go = CreateGameObject("pin", {"Transform", "MeshFilter", "MeshRenderer"});
        // A grid of 100 by 100 with 0.3 between places: renderer 250 stands at x = 15, z = 0.6.
        go->QueryComponent<Transform>()->SetLocalPosition(Vector3f(float(i % 100) * 0.3f, 0.0f, float(i / 100) * 0.3f));
        go->QueryComponent<MeshFilter>()->SetMesh(meshes[i % 2]);
        MeshRenderer* renderer = go->QueryComponent<MeshRenderer>();
        // The count comes first so that slots 0 and 1 exist when they are filled.
        renderer->SetMaterialCount(2);
        renderer->SetMaterial(materials[i % 2]->GetInstanceID(), 0);
        renderer->SetMaterial(materials[(i + 1) % 2]->GetInstanceID(), 1);
        s_Objects.push_back(go);
        s_Renderers.push_back(renderer);
        s_Handles.push_back(renderer->GetSceneHandle());
    }
    // Brings the renderers' transform data up to date once, untimed. Nothing moves afterwards, so
    // both benchmarks read settled matrices and bounds.
    GetRendererTypeUpdater()->UpdateAll(GetSceneRendererRegistry());
}

double Seconds(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void PrepareNodesInJobs(benchmark::State& state)
{
    SceneRendererRegistry& registry = GetSceneRendererRegistry();
    // Only the first list is filled; the remaining ones are value-initialised. The list points
    // into s_Handles, which must not grow while it is in use.
    IndexList lists[kRenderNodeSourceCount] = {IndexList{s_Handles.data(), uint32_t(s_Handles.size())}};
    // Slot 0 pairs with lists[0]. Taking the address of node 0 requires at least one registered
    // renderer, which BuildScene provides.
    RenderNodeSource sources[kRenderNodeSourceCount] = {RenderNodeSource{&registry.GetNode(0), registry.GetBounds()}};
    for (auto _ : state)
    {
        // The clock starts before the queue is constructed, so setting it up counts as part of the
        // preparation.
        const auto start = std::chrono::steady_clock::now();
        RenderNodeQueue queue(kMemTempJobAlloc);
        PrepareRenderNodesNow(queue, lists, sources, nullptr, 0);
        benchmark::DoNotOptimize(queue.GetNodes().data());
        // A renderer left out would make the run look faster than it is, so a wrong node count
        // marks the benchmark as failed.
        if (queue.GetNodeArraySize() != size_t(kRendererCount))
            state.SkipWithError("not every renderer got a node");
        // Released explicitly before the time is taken. Left to the end of the scope, giving back
        // the references would fall outside the measurement.
        queue.Release();
        state.SetIterationTime(Seconds(start));
    }
    state.SetItemsProcessed(state.iterations() * kRendererCount);
}
// Manual timing makes the library use the value from SetIterationTime and adds "/manual_time" to
// the name that main compares by.
BENCHMARK(PrepareNodesInJobs)->UseManualTime();

void PlainCopyLoop(benchmark::State& state)
{
    for (auto _ : state)
    {
        const auto start = std::chrono::steady_clock::now();
        // Allocating and zeroing the records is timed, as the queue's own set-up is in the other
        // benchmark. The vector is freed after the time has been taken.
        std::vector<PlainNode> nodes(s_Renderers.size());
        for (size_t i = 0; i < s_Renderers.size(); ++i)
        {
            const TransformInfo& info = s_Renderers[i]->GetTransformInfo();
            PlainNode& node = nodes[i];
            node.worldMatrix = info.worldMatrix;
            node.previousWorldMatrix = info.prevWorldMatrix;
            node.worldAABB = info.worldAABB;
            node.localAABB = info.localAABB;
            node.materials[0] = s_Renderers[i]->GetMaterialID(0);
            node.materials[1] = s_Renderers[i]->GetMaterialID(1);
        }
        benchmark::DoNotOptimize(nodes.data());
        state.SetIterationTime(Seconds(start));
    }
    state.SetItemsProcessed(state.iterations() * kRendererCount);
}
BENCHMARK(PlainCopyLoop)->UseManualTime();

// Order matters: the engine first, then graphics, then the device, and the scene last because its
// meshes are uploaded while it is built.
void SetUp()
{
    InitializeEngine();
    InitializeEngineGraphics();
    s_Device = CreateNullGfxDevice(kGfxRendererNull);
    SetRealGfxDevice(s_Device);
    SetGfxDevice(s_Device);
    BuildScene();
}

void TearDown()
{
    // Backwards, so that the game objects go before the meshes, materials and shader they use.
    for (auto it = s_Objects.rbegin(); it != s_Objects.rend(); ++it)
        DestroyObjectImmediate(*it);
    s_Objects.clear();
    // Both device pointers are cleared before the device is deleted, so neither is left pointing
    // at freed memory.
    SetGfxDevice(nullptr);
    SetRealGfxDevice(nullptr);
    VIREL_DELETE(s_Device, kMemGfxDevice);
    CleanupEngine();
    DestroyAsyncReadManager();
}
} // namespace

int main(int argc, char** argv)
{
    // The names must match the registered ones with their suffix. At a limit of 30, a plain loop
    // of 100 microseconds allows the preparation 3 milliseconds.
    DeclareBenchmarkComparisons({
        {"render nodes of 10 000 visible mesh renderers, prepared in jobs over a plain copy loop",
         "PrepareNodesInJobs/manual_time", "PlainCopyLoop/manual_time", kAtMost, 30.0},
    });
    return RunBenchmarks(argc, argv, &SetUp, &TearDown);
}
