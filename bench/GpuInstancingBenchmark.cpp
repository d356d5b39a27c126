// 1,000 instances of one mesh (a small box of 24 vertices and 36 indices, each at its own place)
// drawn on the OpenGL ES device on llvmpipe headless: once through the instanced batch draw
// (per-instance world matrices uploaded in chunks of the program's 64-instance arrays, one
// instanced draw per chunk), and once node by node with a world matrix and a draw each.
// A frame: begin, clear, the 1,000 boxes, end, wait for GL. The boxes are a few pixels large,
// so what is compared is the per-instance work beside the same rasterisation.
#include "bench/BenchmarkMain.h"
#include "bench/GLESBenchmarkDevice.h"
#include "Runtime/Camera/InstancedBatching.h"
#include "Runtime/Camera/Testing/MeshBatchingTestSupport.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>

namespace
{
// Drawn in chunks of 64, the 1,000 instances make 15 full chunks (960) and a last one of 40, so 16
// instanced draws stand against 1,000 single ones.
constexpr int kInstances = 1000;

const char kSingleProgram[] = R"(#version 300 es
#ifdef VERTEX
in vec4 _glesVertex;
uniform mat4 virel_ObjectToWorld;
uniform mat4 virel_MatrixVP;
void main()
{
    gl_Position = virel_MatrixVP * (virel_ObjectToWorld * _glesVertex);
}
#endif
#ifdef FRAGMENT
precision mediump float;
out vec4 fragColor;
void main()
{
    fragColor = vec4(0.25, 0.75, 1.0, 1.0);
}
#endif
)";

// The array length of 64 has to agree with the check in SetUp. The slot adds virel_BaseInstanceID
// because gl_InstanceID restarts at 0 in each draw.
const char kInstancedProgram[] = R"(#version 300 es
#ifdef VERTEX
in vec4 _glesVertex;
uniform mat4 virel_MatrixVP;
uniform float virel_BaseInstanceID;
layout(std140) uniform VirelInstancing_Props
{
    mat4 virel_ObjectToWorldArray[64];
};
void main()
{
    int slot = gl_InstanceID + int(virel_BaseInstanceID);
    gl_Position = virel_MatrixVP * (virel_ObjectToWorldArray[slot] * _glesVertex);
}
#endif
#ifdef FRAGMENT
precision mediump float;
out vec4 fragColor;
void main()
{
    fragColor = vec4(0.25, 0.75, 1.0, 1.0);
}
#endif
)";

// The layout is owned here, but the program is a plain pointer that TearDown hands back to the
// device.
struct BoundProgram
{
    GpuProgram* program = nullptr;
    std::unique_ptr<GpuProgramParamLayout> layout;
};

EAGLContext* s_Context = nullptr;
GfxDeviceGLES* s_Device = nullptr;
BoundProgram s_Single;
BoundProgram s_Instanced;
InstancingLayout* s_Layout = nullptr;
std::unique_ptr<TestMeshScene> s_Scene;

// Each face gets its own four corners instead of sharing them with its neighbours, which gives 6 x
// 4 = 24 vertices and 6 x 6 = 36 indices.
TestMeshDesc SmallBox()
{
    TestMeshDesc desc;
    desc.channels = 1u;
    // Half the edge length: a box is 0.01 wide, so neighbours placed 0.06 apart in SetUp don't
    // overlap.
    const float s = 0.005f;
    for (int face = 0; face < 6; ++face)
    {
        const uint16_t base = static_cast<uint16_t>(desc.positions.size());
        // Faces come in pairs per axis, the odd one on the positive side. Face 5 gives axis 2 and
        // side +s, and its corners then vary along axes 0 and 1.
        const int axis = face / 2;
        const float side = (face & 1) != 0 ? s : -s;
        for (int corner = 0; corner < 4; ++corner)
        {
            float p[3];
            p[axis] = side;
            // The two conditions walk round the square: (-,-), (+,-), (+,+), (-,+). Corners 0 and
            // 2 are therefore opposite, and the triangles 0-1-2 and 0-2-3 share that diagonal and
            // cover the face.
            p[(axis + 1) % 3] = (corner == 1 || corner == 2) ? s : -s;
            p[(axis + 2) % 3] = corner >= 2 ? s : -s;
            desc.positions.push_back(Vector3f(p[0], p[1], p[2]));
        }
        for (uint16_t i : {0, 1, 2, 0, 2, 3})
            desc.indices.push_back(static_cast<uint16_t>(base + i));
    }
    return desc;
}

void Compile(const char* source, BoundProgram& out)
{
    out.program = CompileBenchmarkProgram(*s_Device, source, out.layout);
}

// The device comes first because both Compile and the scene dereference s_Device.
void SetUp()
{
    s_Device = CreateBenchmarkDeviceGLES(s_Context);
    Compile(kSingleProgram, s_Single);
    Compile(kInstancedProgram, s_Instanced);
    s_Layout = new InstancingLayout();
    // The remaining five entries are null; the instanced program's one layout stands in the first.
    const GpuProgramParamLayout* stages[6] = {s_Instanced.layout.get()};
    s_Layout->Build(stages, 6);
    // A different capacity would change the number of draws per frame and so what is measured, so
    // the run stops here.
    if (s_Layout->maxInstances != 64)
        std::abort();

    s_Scene.reset(new TestMeshScene(*s_Device));
    SharedMeshContents* box = s_Scene->AddMesh(SmallBox());
    // A grid of 32 columns. Instance 999 falls in column 7, row 31, at x = -0.95 + 0.42 = -0.53
    // and y = -0.95 + 1.86 = 0.91. Column 31 also ends at 0.91, so every box lies inside the -1 to
    // 1 clip range.
    for (int i = 0; i < kInstances; ++i)
        s_Scene
            ->AddNode(box, Translation(-0.95f + 0.06f * static_cast<float>(i % 32),
                                       -0.95f + 0.06f * static_cast<float>(i / 32), 0.0f))
            .batchingKey = 1;
}

// The scene was built on the device and the programs are destroyed through it, so the device goes
// last.
void TearDown()
{
    s_Scene.reset();
    delete s_Layout;
    s_Device->DestroyGpuProgram(s_Single.program);
    s_Device->DestroyGpuProgram(s_Instanced.program);
    s_Single.layout.reset();
    s_Instanced.layout.reset();
    DestroyBenchmarkDeviceGLES(s_Device, s_Context);
}

const float kClearColor[4] = {0.0f, 0.0f, 0.0f, 1.0f};

// Both cases share this loop and differ in the bound program and the draw path, which keeps clear,
// state setup and the final wait equal on both sides.
void RunFrames(benchmark::State& state, bool instanced)
{
    GfxDeviceGLES& device = *s_Device;
    BoundProgram& bound = instanced ? s_Instanced : s_Single;
    GpuProgram* programs[kGfxShaderStageCount] = {bound.program};
    const GpuProgramParamLayout* layouts[kGfxShaderStageCount] = {bound.layout.get()};
    for (auto _ : state)
    {
        device.ResetFrameStats();
        device.BeginFrame();
        device.Clear(kGfxClearColor | kGfxClearDepth, kClearColor, 1.0f, 0);
        // With identity view and projection, the world positions from SetUp are clip positions
        // already.
        device.SetViewMatrix(Matrix4x4f::identity);
        device.SetProjectionMatrix(Matrix4x4f::identity);
        device.UpdateViewProjectionMatrix();
        device.SetShadersThreadable(programs, layouts, nullptr);
        if (instanced)
            DrawInstancedBatch(*s_Layout, s_Scene->nodes.data(), s_Scene->batch.data(),
                               static_cast<uint32_t>(s_Scene->batch.size()), 1u, &MeshRendererInstancedSetup);
        else
            s_Scene->DrawOneByOne(1u);
        // Assigned, not added up: the statistics are reset at the start of each frame, so the
        // counter reports the draws of the last frame, not a total over the run.
        state.counters["draw_calls_per_frame"] = static_cast<double>(device.GetFrameStats().m_Draw.drawCalls);
        device.EndFrame();
        // Waiting inside the timed loop charges each frame with its own rasterisation; otherwise
        // queued work could spill into later iterations.
        device.FinishRendering();
    }
}

void BM_1000InstancesInstanced(benchmark::State& state)
{
    RunFrames(state, true);
}
BENCHMARK(BM_1000InstancesInstanced)->Unit(benchmark::kMicrosecond);

void BM_1000InstancesDrawnOneByOne(benchmark::State& state)
{
    RunFrames(state, false);
}
BENCHMARK(BM_1000InstancesDrawnOneByOne)->Unit(benchmark::kMicrosecond);
} // namespace

int main(int argc, char** argv)
{
    // The limit of 1.0 means the instanced frame may take no longer than the frame drawn node by
    // node.
    DeclareBenchmarkComparisons({
        {"1,000 instances of one mesh in instanced draws against 1,000 single draws", "BM_1000InstancesInstanced",
         "BM_1000InstancesDrawnOneByOne", kAtMost, 1.0},
    });
    return RunBenchmarks(argc, argv, &SetUp, &TearDown);
}
