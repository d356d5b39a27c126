// 200 small meshes of one material (boxes of 24 vertices and 36 indices, positions and colours,
// each at its own place) drawn on the OpenGL ES device on llvmpipe headless: once through the
// mesh renderers' batch draw, which copies them to world space into dynamic-VBO chunks on the
// job workers and draws the chunks, and once mesh by mesh with a world matrix and a draw each.
// A frame: begin, clear, the 200 meshes, end, wait for GL. The boxes are a few pixels large,
// so what is compared is the per-mesh work beside the same rasterisation.
#include "bench/BenchmarkMain.h"
#include "bench/GLESBenchmarkDevice.h"
#include "Runtime/Camera/Testing/MeshBatchingTestSupport.h"
#include "Runtime/Core/Jobs/JobSystem.h"
#include "Runtime/GfxDevice/Testing/ColorProgramsGLES.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace
{
constexpr int kMeshes = 200;

EAGLContext* s_Context = nullptr;
GfxDeviceGLES* s_Device = nullptr;
GpuProgram* s_Program = nullptr;
std::unique_ptr<GpuProgramParamLayout> s_Layout;
std::unique_ptr<TestMeshScene> s_Scene;
bool s_OwnScheduler = false;

TestMeshDesc SmallBox()
{
    TestMeshDesc desc;
    desc.channels = 5u;
    const float s = 0.01f;
    for (int face = 0; face < 6; ++face)
    {
        const uint16_t base = static_cast<uint16_t>(desc.positions.size());
        const int axis = face / 2;
        const float side = (face & 1) != 0 ? s : -s;
        for (int corner = 0; corner < 4; ++corner)
        {
            float p[3];
            p[axis] = side;
            p[(axis + 1) % 3] = (corner == 1 || corner == 2) ? s : -s;
            p[(axis + 2) % 3] = corner >= 2 ? s : -s;
            desc.positions.push_back(Vector3f(p[0], p[1], p[2]));
        }
        for (uint16_t i : {0, 1, 2, 0, 2, 3})
            desc.indices.push_back(static_cast<uint16_t>(base + i));
    }
    desc.colors.assign(24, 0xFF40C0FFu);
    return desc;
}

void SetUp()
{
    s_Device = CreateBenchmarkDeviceGLES(s_Context);
    if (GetJobScheduler() == nullptr)
        s_OwnScheduler = CreateJobScheduler("Virel Job System", "Worker Thread", 2) != nullptr;
    s_Program = CompileBenchmarkProgram(*s_Device, kColorProgramES3, s_Layout);

    s_Scene.reset(new TestMeshScene(*s_Device));
    SharedMeshContents* box = s_Scene->AddMesh(SmallBox());
    for (int i = 0; i < kMeshes; ++i)
        s_Scene->AddNode(box, Translation(-0.95f + 0.1f * static_cast<float>(i % 20),
                                          -0.95f + 0.1f * static_cast<float>(i / 20), 0.0f));
}

void TearDown()
{
    s_Scene.reset();
    s_Device->DestroyGpuProgram(s_Program);
    s_Layout.reset();
    DestroyBenchmarkDeviceGLES(s_Device, s_Context);
    if (s_OwnScheduler)
        DestroyJobScheduler();
}

const float kClearColor[4] = {0.0f, 0.0f, 0.0f, 1.0f};

void RunFrames(benchmark::State& state, bool batched)
{
    GfxDeviceGLES& device = *s_Device;
    GpuProgram* programs[kGfxShaderStageCount] = {s_Program};
    const GpuProgramParamLayout* layouts[kGfxShaderStageCount] = {s_Layout.get()};
    for (auto _ : state)
    {
        device.ResetFrameStats();
        device.BeginFrame();
        device.Clear(kGfxClearColor | kGfxClearDepth, kClearColor, 1.0f, 0);
        device.SetViewMatrix(Matrix4x4f::identity);
        device.SetProjectionMatrix(Matrix4x4f::identity);
        device.UpdateViewProjectionMatrix();
        device.SetShadersThreadable(programs, layouts, nullptr);
        if (batched)
            s_Scene->DrawBatched(0x5u);
        else
            s_Scene->DrawOneByOne(0x5u);
        state.counters["draw_calls_per_frame"] = static_cast<double>(device.GetFrameStats().m_Draw.drawCalls);
        device.EndFrame();
        device.FinishRendering();
    }
}

void BM_200SmallMeshesDynamicallyBatched(benchmark::State& state)
{
    RunFrames(state, true);
}
BENCHMARK(BM_200SmallMeshesDynamicallyBatched)->Unit(benchmark::kMicrosecond);

void BM_200SmallMeshesDrawnOneByOne(benchmark::State& state)
{
    RunFrames(state, false);
}
BENCHMARK(BM_200SmallMeshesDrawnOneByOne)->Unit(benchmark::kMicrosecond);
} // namespace

int main(int argc, char** argv)
{
    DeclareBenchmarkComparisons({
        {"200 small meshes of one material dynamically batched against drawn one by one",
         "BM_200SmallMeshesDynamicallyBatched", "BM_200SmallMeshesDrawnOneByOne", kAtMost, 1.0},
    });
    return RunBenchmarks(argc, argv, &SetUp, &TearDown);
}
