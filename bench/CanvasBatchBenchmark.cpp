// Rebuilding the batches of one world-space canvas of 1,000 images (quads of 4 vertices and 6
// indices, side by side) and 200 text labels (20 glyph quads each, a material of their own, over
// the images) after every canvas renderer's colour was set: the canvas syncs its 1,200 queued
// renderers into their renderables, and the job chain collects, grids, sorts and batches the
// elements while the fill job writes one vertex and one index buffer of the device (host memory
// here). The plain counterpart copies the same vertices (position, colour, first texture
// coordinates) and indices, rebased, into one buffer in a loop. Beside it, the rebuild after the
// canvas itself moved, which regathers and runs every step of the chain.
#include "bench/BenchmarkMain.h"
#include "Runtime/Core/Jobs/JobSystem.h"
#include "Runtime/Core/Math/Vector2.h"
#include "Runtime/Files/AsyncReadManager.h"
#include "Runtime/GfxDevice/Testing/DynamicVBOTestDevice.h"
#include "Runtime/Materials/Material.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Meshes/SharedMeshContents.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Player/ObjectDestruction.h"
#include "Runtime/Player/PlayerStartup.h"
#include "Runtime/ScriptComponents/ComponentRules.h"
#include "Runtime/Transform/Transform.h"
#include "Runtime/UI/Canvas.h"
#include "Runtime/UI/CanvasRenderer.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace
{
constexpr int kImages = 1000;
constexpr int kLabels = 200;
constexpr int kGlyphs = 20;

HostBufferDevice* s_Device = nullptr;
bool s_OwnScheduler = false;
std::vector<Object*> s_Assets;
GameObject* s_Root = nullptr;
UI::Canvas* s_Canvas = nullptr;
std::vector<UI::CanvasRenderer*> s_Renderers;
std::vector<SharedMeshContents*> s_Meshes;

// Quads at the given corners, one sub-mesh, white vertex colours.
Mesh* MakeQuads(const std::vector<Vector2f>& corners, float width, float height)
{
    Mesh* mesh = Object::Produce<Mesh>();
    mesh->Reset();
    s_Assets.push_back(mesh);
    std::vector<Vector3f> positions;
    std::vector<float> uvs;
    std::vector<uint32_t> indices;
    for (const Vector2f& c : corners)
    {
        const uint32_t b = uint32_t(positions.size());
        positions.push_back(Vector3f(c.x, c.y, 0));
        positions.push_back(Vector3f(c.x, c.y + height, 0));
        positions.push_back(Vector3f(c.x + width, c.y + height, 0));
        positions.push_back(Vector3f(c.x + width, c.y, 0));
        const float quadUVs[8] = {0, 0, 0, 1, 1, 1, 1, 0};
        uvs.insert(uvs.end(), quadUVs, quadUVs + 8);
        for (uint32_t i : {0u, 1u, 2u, 0u, 2u, 3u})
            indices.push_back(b + i);
    }
    mesh->SetVertices(positions.data(), positions.size());
    mesh->SetUv(0, uvs.data(), 2, positions.size());
    std::vector<ColorRGBA32> colors(positions.size(), ColorRGBA32(255, 255, 255, 255));
    mesh->SetColors32(colors.data(), colors.size());
    mesh->SetIndices(0, indices.data(), indices.size(), kPrimitiveTriangles);
    s_Meshes.push_back(mesh->RetainSharedMeshContents());
    return mesh;
}

void AddRenderer(Mesh& mesh, Material& material, const Vector2f& at)
{
    GameObject* go = CreateGameObject("Element", {"RectTransform", "CanvasRenderer"});
    Transform* transform = go->QueryComponent<Transform>();
    transform->SetParent(s_Root->QueryComponent<Transform>());
    transform->SetLocalPosition(Vector3f(at.x, at.y, 0));
    UI::CanvasRenderer* renderer = go->QueryComponent<UI::CanvasRenderer>();
    renderer->SetMesh(&mesh);
    renderer->SetMaterialCount(1);
    renderer->SetMaterial(&material, 0);
    s_Renderers.push_back(renderer);
}

void SetUp()
{
    InitializeEngine();
    if (GetJobScheduler() == nullptr)
        s_OwnScheduler = CreateJobScheduler("Virel Job System", "Worker Thread", 2) != nullptr;
    s_Device = VIREL_NEW(HostBufferDevice, kMemGfxDevice)();
    SetGfxDevice(s_Device);
    Material* images = Object::Produce<Material>();
    Material* labels = Object::Produce<Material>();
    s_Assets.push_back(images);
    s_Assets.push_back(labels);
    s_Root = CreateGameObject("Canvas", {"RectTransform", "Canvas"});
    s_Canvas = s_Root->QueryComponent<UI::Canvas>();
    // A mesh of its own for every element, as the UI library's graphics fill theirs.
    for (int i = 0; i < kImages; ++i)
        AddRenderer(*MakeQuads({Vector2f(0, 0)}, 40.0f, 40.0f), *images,
                    Vector2f(float(i % 40) * 45.0f, float(i / 40) * 45.0f));
    std::vector<Vector2f> glyphs;
    for (int g = 0; g < kGlyphs; ++g)
        glyphs.push_back(Vector2f(float(g) * 10.0f, 0.0f));
    for (int l = 0; l < kLabels; ++l)
        AddRenderer(*MakeQuads(glyphs, 9.0f, 16.0f), *labels,
                    Vector2f(float(l % 8) * 220.0f, float(l / 8) * 45.0f + 10.0f));
    s_Canvas->UpdateBatches();
    s_Canvas->WaitForBatches();
}

void TearDown()
{
    DestroyObjectImmediate(s_Root);
    for (SharedMeshContents* contents : s_Meshes)
        contents->Release();
    s_Meshes.clear();
    for (Object* object : s_Assets)
        DestroySingleObject(object);
    s_Assets.clear();
    SetGfxDevice(nullptr);
    VIREL_DELETE(s_Device, kMemGfxDevice);
    if (s_OwnScheduler)
        DestroyJobScheduler();
    CleanupEngine();
    DestroyAsyncReadManager();
}

void BM_CanvasRebuildAfterEveryRendererChanged(benchmark::State& state)
{
    const UI::CanvasData& data = s_Canvas->GetRenderData();
    float shade = 0.5f;
    for (auto _ : state)
    {
        shade = shade > 0.9f ? 0.5f : shade + 0.01f;
        for (UI::CanvasRenderer* renderer : s_Renderers)
            renderer->SetColor(ColorRGBA(shade, shade, 1.0f, 1.0f));
        s_Canvas->UpdateBatches();
        s_Canvas->WaitForBatches();
        benchmark::DoNotOptimize(data.batchData.batches.data());
    }
    state.counters["batches"] = double(data.batchData.batches.size());
    state.counters["draw_records"] = double(data.batchData.drawRecordsInUse);
}
BENCHMARK(BM_CanvasRebuildAfterEveryRendererChanged)->Unit(benchmark::kMicrosecond);

// The same canvas moved: it regathers its renderers and the whole job chain runs again, where a
// change of colours alone keeps the elements and their order.
void BM_CanvasRebuildAfterTheCanvasMoved(benchmark::State& state)
{
    const UI::CanvasData& data = s_Canvas->GetRenderData();
    Transform* transform = s_Root->QueryComponent<Transform>();
    float x = 0.0f;
    for (auto _ : state)
    {
        x = x > 0.0f ? 0.0f : 1.0f;
        transform->SetPosition(Vector3f(x, 0.0f, 0.0f));
        s_Canvas->UpdateBatches();
        s_Canvas->WaitForBatches();
        benchmark::DoNotOptimize(data.batchData.batches.data());
    }
    state.counters["batches"] = double(data.batchData.batches.size());
}
BENCHMARK(BM_CanvasRebuildAfterTheCanvasMoved)->Unit(benchmark::kMicrosecond);

void BM_PlainCopyOfTheCanvasVertices(benchmark::State& state)
{
    struct Vertex
    {
        float position[3];
        uint8_t color[4];
        float uv[2];
    };
    const UI::CanvasData& data = s_Canvas->GetRenderData();
    std::vector<Vertex> vertices(data.vertexTotal);
    std::vector<uint16_t> indices(data.indexTotal);
    float shade = 0.5f;
    for (auto _ : state)
    {
        shade = shade > 0.9f ? 0.5f : shade + 0.01f;
        const uint8_t tint = uint8_t(shade * 255.0f);
        uint32_t v = 0;
        uint32_t i = 0;
        for (const UI::CanvasRenderable& renderable : data.renderables)
        {
            const SharedMeshContents* mesh = renderable.meshContents;
            const VertexData& source = mesh->vertexData;
            const uint32_t count = source.GetVertexCount();
            uint32_t positionStride = 0, colorStride = 0, uvStride = 0;
            const uint8_t* p = source.GetChannelPointer(kShaderChannelVertex, 0, positionStride);
            const uint8_t* c = source.GetChannelPointer(kShaderChannelColor, 0, colorStride);
            const uint8_t* t = source.GetChannelPointer(kShaderChannelTexCoord0, 0, uvStride);
            for (uint32_t k = 0; k < count; ++k)
            {
                Vertex& out = vertices[v + k];
                std::memcpy(out.position, p + k * positionStride, 12);
                std::memcpy(out.color, c + k * colorStride, 4);
                out.color[0] = tint;
                std::memcpy(out.uv, t + k * uvStride, 8);
            }
            const uint16_t* in = mesh->GetIndices();
            const uint32_t indexCount = mesh->GetIndexCount();
            for (uint32_t k = 0; k < indexCount; ++k)
                indices[i + k] = uint16_t(in[k] + v);
            v += count;
            i += indexCount;
        }
        benchmark::DoNotOptimize(vertices.data());
        benchmark::DoNotOptimize(indices.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_PlainCopyOfTheCanvasVertices)->Unit(benchmark::kMicrosecond);
} // namespace

int main(int argc, char** argv)
{
    DeclareBenchmarkComparisons({
        {"rebuilding a canvas of 1,000 images and 200 labels after a change to every renderer against a plain copy of "
         "its vertices and indices",
         "BM_CanvasRebuildAfterEveryRendererChanged", "BM_PlainCopyOfTheCanvasVertices", kAtMost, 3.0},
    });
    return RunBenchmarks(argc, argv, &SetUp, &TearDown);
}
