// A frame of 1 000 draws of one small mesh, each under its own world matrix, through
// DrawMeshWithMatrix (the mesh's buffer set, the sub-mesh's draw range, the world matrix saved,
// set and restored) against DrawBuffers issued directly with the same buffers, ranges and
// matrices, on the OpenGL ES device on llvmpipe.
#include "bench/BenchmarkMain.h"
#include "bench/GLESBenchmarkDevice.h"
#include "Runtime/GfxDevice/Testing/ColorProgramsGLES.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Meshes/MeshDrawing.h"
#include "Runtime/Player/PlayerStartup.h"

#include <benchmark/benchmark.h>

#include <cstdlib>

namespace
{
const int kDraws = 1000;
// Both benchmarks pass this same mask, so they draw with the same vertex inputs: the positions and
// colours that MakeSquare fills in.
const uint32_t kChannels = (1u << kShaderChannelVertex) | (1u << kShaderChannelColor);
const float kClearColor[4] = {0.0f, 0.0f, 0.0f, 1.0f};

EAGLContext* s_Context = nullptr;
GfxDeviceGLES* s_Device = nullptr;
GpuProgram* s_Program = nullptr;
std::unique_ptr<GpuProgramParamLayout> s_Layout;
Mesh* s_Mesh = nullptr;
Matrix4x4f s_Matrices[kDraws];

// A square a few pixels large with a colour per corner.
Mesh* MakeSquare()
{
    Mesh* mesh = Object::Produce<Mesh>();
    mesh->Reset();
    mesh->SetName("BenchmarkSquare");
    const Vector3f corners[4] = {Vector3f(0, 0, 0), Vector3f(0, 0.02f, 0), Vector3f(0.02f, 0.02f, 0),
                                 Vector3f(0.02f, 0, 0)};
    const uint32_t colors[4] = {0xFF0000FFu, 0xFF00FF00u, 0xFFFF0000u, 0xFFFFFFFFu};
    // Two triangles share the diagonal from corner 0 to corner 2 and wind the same way, so both
    // face the same side.
    const uint32_t indices[6] = {0, 1, 2, 0, 2, 3};
    mesh->SetVertices(corners, 4);
    // A mesh without its colours or triangles would make both timings meaningless, so the run ends
    // here.
    if (!mesh->SetChannelData(kShaderChannelColor, colors, 4) || !mesh->SetIndices(0, indices, 6, kPrimitiveTriangles))
        std::abort();
    mesh->UploadMeshData();
    return mesh;
}

void BeginBenchmarkFrame(GfxDeviceGLES& device)
{
    // Only the first stage slot is given a program; the remaining slots are null through aggregate
    // initialization, and the layouts below follow the same pattern.
    GpuProgram* programs[kGfxShaderStageCount] = {s_Program};
    const GpuProgramParamLayout* layouts[kGfxShaderStageCount] = {s_Layout.get()};
    // Clears the counters for each frame, so that the draw count read in EndBenchmarkFrame covers
    // this frame alone.
    device.ResetFrameStats();
    device.BeginFrame();
    device.Clear(kGfxClearColor | kGfxClearDepth, kClearColor, 1.0f, 0);
    device.SetShadersThreadable(programs, layouts, nullptr);
}

void EndBenchmarkFrame(benchmark::State& state, GfxDeviceGLES& device)
{
    // Ending and finishing the frame happens inside the timed loop on both sides, so the ratio
    // compares whole frames, not just the cost of issuing draws.
    device.EndFrame();
    device.FinishRendering();
    // A frame with dropped draws would look faster than it is, so any count other than 1 000 marks
    // the benchmark as failed.
    if (device.GetFrameStats().m_Draw.drawCalls != static_cast<uint32_t>(kDraws))
        state.SkipWithError("a frame did not make its 1 000 draws");
}

void BM_FrameOf1000DrawMeshWithMatrix(benchmark::State& state)
{
    GfxDeviceGLES& device = *s_Device;
    for (auto _ : state)
    {
        BeginBenchmarkFrame(device);
        for (int draw = 0; draw < kDraws; ++draw)
            DrawMeshWithMatrix(kChannels, *s_Mesh, 0, s_Matrices[draw]);
        EndBenchmarkFrame(state, device);
    }
}
BENCHMARK(BM_FrameOf1000DrawMeshWithMatrix)->Unit(benchmark::kMicrosecond);

void BM_FrameOf1000DrawBuffersDirectly(benchmark::State& state)
{
    GfxDeviceGLES& device = *s_Device;
    // The buffers and the draw range are looked up once, before timing starts. They can be reused
    // for all frames because the mesh does not change during the loop.
    MeshBufferSet set;
    if (!s_Mesh->GetMeshBuffers(set, kChannels))
        std::abort();
    const GfxDrawRange range = s_Mesh->GetSubMeshDrawRange(0, false);
    for (auto _ : state)
    {
        BeginBenchmarkFrame(device);
        for (int draw = 0; draw < kDraws; ++draw)
        {
            // The matrix is set without saving or restoring the previous one, which is part of the
            // work that DrawMeshWithMatrix adds.
            device.SetWorldMatrix(s_Matrices[draw]);
            device.DrawBuffers(set.indexBuffer, set.streams, set.streamCount, &range, 1, set.declaration, kChannels);
        }
        EndBenchmarkFrame(state, device);
    }
}
BENCHMARK(BM_FrameOf1000DrawBuffersDirectly)->Unit(benchmark::kMicrosecond);

void SetUp()
{
    InitializeEngine();
    // The device must exist before the program is compiled on it and before MakeSquare uploads the
    // mesh.
    s_Device = CreateBenchmarkDeviceGLES(s_Context);
    s_Program = CompileBenchmarkProgram(*s_Device, kObjectColorProgramES3, s_Layout);
    s_Mesh = MakeSquare();
    for (int i = 0; i < kDraws; ++i)
        s_Matrices[i] = BenchmarkGridMatrix(i);
}

void TearDown()
{
    // The mesh, the program and its layout go while the device still exists, and the engine is
    // cleaned up last.
    Object::Delete(s_Mesh);
    s_Mesh = nullptr;
    s_Device->DestroyGpuProgram(s_Program);
    s_Layout.reset();
    DestroyBenchmarkDeviceGLES(s_Device, s_Context);
    CleanupEngine();
}
} // namespace

int main(int argc, char** argv)
{
    // The bound applies to the whole frame: if the direct draws take 10 ms, the mesh path may take
    // up to 13 ms.
    DeclareBenchmarkComparisons({
        {"a frame of 1 000 DrawMeshWithMatrix calls, slowdown against DrawBuffers issued directly with the same "
         "buffers and ranges",
         "BM_FrameOf1000DrawMeshWithMatrix", "BM_FrameOf1000DrawBuffersDirectly", kAtMost, 1.3},
    });
    return RunBenchmarks(argc, argv, &SetUp, &TearDown);
}
