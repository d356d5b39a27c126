// Rebuilding the batches of one canvas of 1,000 images (quads of 4 vertices and 6 indices, two
// textures of one material, side by side) and 200 text labels (20 glyph quads each, one font
// texture, over the images) after every renderable changed its colour: the job chain collects,
// grids, sorts and batches the elements and the fill job writes one vertex and one index buffer
// of the device (host memory here). The plain counterpart copies the same vertices (position,
// colour, first texture coordinates) and indices, rebased, into one buffer in a loop.
#include "bench/BenchmarkMain.h"
#include "Runtime/Core/Jobs/JobSystem.h"
#include "Runtime/Core/Math/Vector2.h"
#include "Runtime/Files/AsyncReadManager.h"
#include "Runtime/GfxDevice/Tests/DynamicVBOTestDevice.h"
#include "Runtime/Materials/Material.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Meshes/SharedMeshContents.h"
#include "Runtime/Player/PlayerStartup.h"
#include "Runtime/UI/CanvasRenderData.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <deque>
#include <memory>
#include <vector>

namespace
{
constexpr int kImages = 1000;
constexpr int kLabels = 200;
constexpr int kGlyphs = 20;

HostBufferDevice* s_Device = nullptr;
bool s_OwnScheduler = false;
std::vector<Object*> s_Objects;
std::unique_ptr<UI::CanvasData> s_Canvas;
std::deque<UI::CanvasRendererSlot> s_Slots;
std::vector<SharedMeshContents*> s_Meshes;

// Quads at the given corners, one sub-mesh.
Mesh* MakeQuads(const std::vector<Vector2f>& corners, float width, float height)
{
    Mesh* mesh = Object::Produce<Mesh>();
    mesh->Reset();
    s_Objects.push_back(mesh);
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
    return mesh;
}

void AddRenderable(Mesh& mesh, int32_t material, uint32_t texture)
{
    UI::CanvasData& data = *s_Canvas;
    s_Slots.emplace_back();
    data.AddRenderable(s_Slots.back());
    UI::CanvasRenderable& r = data.renderables.back();
    SharedMeshContents* contents = mesh.RetainSharedMeshContents();
    r.SetMesh(contents);
    s_Meshes.push_back(contents);
    r.subMeshes[0] = contents->subMeshes[0];
    r.subMeshCount = 1;
    r.materialIds[0] = material;
    r.texture = TextureHandle(texture);
    r.localBounds = MinMaxAABB(mesh.GetBounds());
    r.UpdateCanvasBounds();
    data.vertexTotal += r.subMeshes[0].vertexCount;
    data.indexTotal += r.subMeshes[0].indexCount;
}

void SetUp()
{
    InitializeEngine();
    if (GetJobScheduler() == nullptr)
        s_OwnScheduler = CreateJobScheduler("Virel Job System", "Worker Thread", 2) != nullptr;
    s_Device = VIREL_NEW(HostBufferDevice, kMemGfxDevice)();
    SetGfxDevice(s_Device);
    Material* material = Object::Produce<Material>();
    s_Objects.push_back(material);
    const int32_t id = material->GetInstanceID();
    s_Canvas.reset(new UI::CanvasData());
    for (int i = 0; i < kImages; ++i)
    {
        const Vector2f at(float(i % 40) * 45.0f, float(i / 40) * 45.0f);
        AddRenderable(*MakeQuads({at}, 40.0f, 40.0f), id, 1 + uint32_t(i % 2));
    }
    for (int l = 0; l < kLabels; ++l)
    {
        std::vector<Vector2f> glyphs;
        for (int g = 0; g < kGlyphs; ++g)
            glyphs.push_back(Vector2f(float(l % 8) * 220.0f + float(g) * 10.0f, float(l / 8) * 45.0f + 10.0f));
        AddRenderable(*MakeQuads(glyphs, 9.0f, 16.0f), id, 3);
    }
}

void TearDown()
{
    s_Canvas.reset();
    s_Slots.clear();
    for (SharedMeshContents* contents : s_Meshes)
        contents->Release();
    s_Meshes.clear();
    for (Object* object : s_Objects)
        Object::Delete(object);
    s_Objects.clear();
    SetGfxDevice(nullptr);
    VIREL_DELETE(s_Device, kMemGfxDevice);
    if (s_OwnScheduler)
        DestroyJobScheduler();
    CleanupEngine();
    DestroyAsyncReadManager();
}

void BM_CanvasRebuildAfterEveryRendererChanged(benchmark::State& state)
{
    UI::CanvasData& data = *s_Canvas;
    float shade = 0.5f;
    for (auto _ : state)
    {
        shade = shade > 0.9f ? 0.5f : shade + 0.01f;
        for (UI::CanvasRenderable& r : data.renderables)
            r.color = ColorRGBA(shade, shade, 1.0f, 1.0f);
        UI::ScheduleCanvasBatchJobs(data, uint32_t(data.renderables.size()), UI::CanvasBatchSettings(), 1.0f);
        UI::WaitForCanvasBatches(data.batchData);
        benchmark::DoNotOptimize(data.batchData.batches.data());
    }
    state.counters["batches"] = double(data.batchData.batches.size());
    state.counters["draw_records"] = double(data.batchData.drawRecordsInUse);
}
BENCHMARK(BM_CanvasRebuildAfterEveryRendererChanged)->Unit(benchmark::kMicrosecond);

void BM_PlainCopyOfTheCanvasVertices(benchmark::State& state)
{
    struct Vertex
    {
        float position[3];
        uint8_t color[4];
        float uv[2];
    };
    const UI::CanvasData& data = *s_Canvas;
    std::vector<Vertex> vertices(data.vertexTotal);
    std::vector<uint16_t> indices(data.indexTotal);
    float shade = 0.5f;
    for (auto _ : state)
    {
        shade = shade > 0.9f ? 0.5f : shade + 0.01f;
        const uint8_t tint = uint8_t(shade * 255.0f);
        uint32_t v = 0;
        uint32_t i = 0;
        for (const SharedMeshContents* mesh : s_Meshes)
        {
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
