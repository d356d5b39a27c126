// 2 000 render nodes of 20 materials (a small square mesh each, a hundred nodes apiece, each at
// its own place) drawn on the OpenGL ES device on llvmpipe headless: once as a render loop draws
// them, through the render-node batcher (a pass set up per material, every node added, the
// pending nodes going to the mesh batch draw, which issues one DrawBuffers per node since
// dynamic batching is off), and once as the same DrawBuffers calls issued directly with the
// buffers, ranges and world matrices found beforehand. A frame: begin, clear, the nodes, end,
// wait for GL. What is compared is the batcher's per-node work beside the same draws.
#include "bench/BenchmarkMain.h"
#include "bench/GLESBenchmarkDevice.h"
#include "Runtime/Camera/Testing/MeshBatchingTestSupport.h"
#include "Runtime/GfxDevice/Testing/ColorProgramsGLES.h"
#include "Runtime/Lighting/RenderNodeBatcher.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <vector>

namespace
{
constexpr int kNodes = 2000;
constexpr int kMaterials = 20;
constexpr uint32_t kChannels = 0x5u;
const float kClearColor[4] = {0.0f, 0.0f, 0.0f, 1.0f};

EAGLContext* s_Context = nullptr;
GfxDeviceGLES* s_Device = nullptr;
GpuProgram* s_Program = nullptr;
std::unique_ptr<GpuProgramParamLayout> s_Layout;
std::unique_ptr<TestMeshScene> s_Scene;
// The nodes in material order, as a render loop hands them over after sorting.
std::vector<BatchDrawEntry> s_Order[kMaterials];

struct DirectDraw
{
    MeshBufferSet set;
    GfxDrawRange range;
    const RenderNode* node;
};
std::vector<DirectDraw> s_Direct[kMaterials];

void SetUp()
{
    s_Device = CreateBenchmarkDeviceGLES(s_Context);
    s_Program = CompileBenchmarkProgram(*s_Device, kColorProgramES3, s_Layout);
    s_Scene.reset(new TestMeshScene(*s_Device));
    SharedMeshContents* meshes[kMaterials];
    for (int m = 0; m < kMaterials; ++m)
        meshes[m] = s_Scene->AddMesh(Square(0.01f, 0xFF000000u | uint32_t(m * 12)));
    s_Scene->nodes.reserve(kNodes);
    for (int i = 0; i < kNodes; ++i)
    {
        s_Scene
            ->AddNode(meshes[i % kMaterials],
                      Translation(-0.98f + 0.04f * float(i % 50), -0.98f + 0.05f * float(i / 50), 0.0f))
            .drawFlags = 1;
        s_Order[i % kMaterials].push_back(BatchDrawEntry{uint32_t(i), 0});
    }
    for (int m = 0; m < kMaterials; ++m)
        for (const BatchDrawEntry& entry : s_Order[m])
        {
            const RenderNode& node = s_Scene->nodes[entry.nodeIndex];
            DirectDraw draw;
            draw.node = &node;
            if (!static_cast<const PreparedMeshBuffers*>(node.customData)
                     ->GetDrawRange(kChannels, 0, draw.set, draw.range, false))
                std::abort();
            s_Direct[m].push_back(draw);
        }
}

void TearDown()
{
    for (int m = 0; m < kMaterials; ++m)
    {
        s_Direct[m].clear();
        s_Order[m].clear();
    }
    s_Scene.reset();
    s_Device->DestroyGpuProgram(s_Program);
    s_Layout.reset();
    DestroyBenchmarkDeviceGLES(s_Device, s_Context);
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

// The material's pass: the program bound again, as applying a pass does.
void SetMaterialPass(GfxDeviceGLES& device)
{
    GpuProgram* programs[kGfxShaderStageCount] = {s_Program};
    const GpuProgramParamLayout* layouts[kGfxShaderStageCount] = {s_Layout.get()};
    device.SetShadersThreadable(programs, layouts, nullptr);
}

void EndBenchmarkFrame(benchmark::State& state, GfxDeviceGLES& device)
{
    if (device.GetFrameStats().m_Draw.drawCalls != uint32_t(kNodes))
        state.SkipWithError("a frame did not make its 2 000 draws");
    device.EndFrame();
    device.FinishRendering();
}

void BM_2000NodesOf20MaterialsThroughTheBatcher(benchmark::State& state)
{
    GfxDeviceGLES& device = *s_Device;
    for (auto _ : state)
    {
        BeginBenchmarkFrame(device);
        RenderNodeBatcher batcher(nullptr, s_Scene->nodes.data(), false, false, false);
        for (int m = 0; m < kMaterials; ++m)
        {
            batcher.Flush();
            SetMaterialPass(device);
            batcher.SetAppliedPass(int32_t(kChannels), kShaderBatchingAllowed, false);
            for (const BatchDrawEntry& entry : s_Order[m])
                batcher.Add(entry);
        }
        batcher.Flush();
        EndBenchmarkFrame(state, device);
    }
}
BENCHMARK(BM_2000NodesOf20MaterialsThroughTheBatcher)->Unit(benchmark::kMicrosecond);

void BM_2000NodesOf20MaterialsDrawBuffersDirectly(benchmark::State& state)
{
    GfxDeviceGLES& device = *s_Device;
    for (auto _ : state)
    {
        BeginBenchmarkFrame(device);
        for (int m = 0; m < kMaterials; ++m)
        {
            SetMaterialPass(device);
            for (const DirectDraw& draw : s_Direct[m])
            {
                device.SetWorldMatrixAndType(draw.node->worldMatrix, draw.node->transformType);
                device.DrawBuffers(draw.set.indexBuffer, draw.set.streams, draw.set.streamCount, &draw.range, 1,
                                   draw.set.declaration, kChannels);
            }
        }
        EndBenchmarkFrame(state, device);
    }
}
BENCHMARK(BM_2000NodesOf20MaterialsDrawBuffersDirectly)->Unit(benchmark::kMicrosecond);
} // namespace

int main(int argc, char** argv)
{
    DeclareBenchmarkComparisons({
        {"2 000 render nodes of 20 materials through the render-node batcher, slowdown against the same "
         "DrawBuffers calls issued directly",
         "BM_2000NodesOf20MaterialsThroughTheBatcher", "BM_2000NodesOf20MaterialsDrawBuffersDirectly", kAtMost, 1.25},
    });
    return RunBenchmarks(argc, argv, &SetUp, &TearDown);
}
