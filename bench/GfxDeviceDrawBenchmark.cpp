// A frame of 1,000 draws on the OpenGL ES device, on llvmpipe headless: begin the frame, clear,
// then for every draw a new object matrix and the triangle drawn through DrawBuffers, with the
// blend state switching every 100 draws; end the frame and wait for GL to finish. The same
// frame made straight to GL (the uniform upload, the blend switch and glDrawArrays per draw,
// the vertex attributes set once) is the reference. The triangles are a few pixels large, so
// what is compared is the device's own work per draw beside the same rasterisation.
#include "bench/BenchmarkMain.h"
#include "bench/GLESBenchmarkDevice.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/Testing/ColorProgramsGLES.h"
#include "Runtime/GfxDevice/opengles/BuffersGLES.h"
#include "Runtime/GfxDevice/opengles/GfxDeviceGLES.h"
#include "Runtime/GfxDevice/opengles/GlslGpuProgramGLES.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace
{
constexpr int kDraws = 1000;
constexpr int kBlendRun = 100;

typedef BenchmarkVertex Vertex;

EAGLContext* s_Context = nullptr;
GfxDeviceGLES* s_Device = nullptr;
GpuProgram* s_Program = nullptr;
std::unique_ptr<GpuProgramParamLayout> s_Layout;
GfxBuffer* s_Vertices = nullptr;
VertexDeclaration* s_Declaration = nullptr;
const CachedBlendState* s_Blends[2] = {};
Matrix4x4f s_Matrices[kDraws];

void SetUp()
{
    s_Device = CreateBenchmarkDeviceGLES(s_Context);
    s_Program = CompileBenchmarkProgram(*s_Device, kObjectColorProgramES3, s_Layout);
    s_Vertices = CreateBenchmarkTriangle(*s_Device);
    s_Declaration = BenchmarkVertexDeclaration(*s_Device);
    CreateBenchmarkBlendStates(*s_Device, s_Blends);
    for (int i = 0; i < kDraws; ++i)
        s_Matrices[i] = BenchmarkGridMatrix(i);
}

void TearDown()
{
    s_Device->DeleteBuffer(s_Vertices);
    s_Device->DestroyGpuProgram(s_Program);
    s_Layout.reset();
    DestroyBenchmarkDeviceGLES(s_Device, s_Context);
}

const float kClearColor[4] = {0.0f, 0.0f, 0.0f, 1.0f};

void BM_FrameOf1000DrawsThroughDevice(benchmark::State& state)
{
    GfxDeviceGLES& device = *s_Device;
    GpuProgram* programs[kGfxShaderStageCount] = {s_Program};
    const GpuProgramParamLayout* layouts[kGfxShaderStageCount] = {s_Layout.get()};
    const GfxVertexStream stream = {s_Vertices, sizeof(Vertex)};
    GfxDrawRange range = {};
    range.topology = kPrimitiveTriangles;
    range.vertexCount = 3;
    for (auto _ : state)
    {
        device.ResetFrameStats();
        device.BeginFrame();
        device.Clear(kGfxClearColor | kGfxClearDepth, kClearColor, 1.0f, 0);
        device.SetShadersThreadable(programs, layouts, nullptr);
        for (int draw = 0; draw < kDraws; ++draw)
        {
            device.SetBlendState(s_Blends[(draw / kBlendRun) & 1]);
            device.SetWorldMatrix(s_Matrices[draw]);
            device.DrawBuffers(nullptr, &stream, 1, &range, 1, s_Declaration, 0x5u);
        }
        device.EndFrame();
        device.FinishRendering();
    }
    state.counters["draw_calls_per_frame"] = static_cast<double>(device.GetFrameStats().m_Draw.drawCalls);
}
BENCHMARK(BM_FrameOf1000DrawsThroughDevice)->Unit(benchmark::kMicrosecond);

void BM_FrameOf1000DrawsStraightToGL(benchmark::State& state)
{
    const GLEntryPoints& gl = s_Device->GetApi().gl;
    const GlslGpuProgramGLES& program = *static_cast<GlslGpuProgramGLES*>(s_Program);
    const GLuint name = program.GetGLProgram();
    const GLint world = gl.glGetUniformLocation(name, "virel_ObjectToWorld");
    const GLuint buffer = static_cast<BufferGLES*>(s_Vertices)->GetStorage()->GetGLName();
    FramebufferManagerGLES& manager = *s_Device->GetCurrentFramebufferManager();
    long draws = 0;
    for (auto _ : state)
    {
        // The device's state cache no longer knows what GL has after this frame.
        s_Device->InvalidateState();
        manager.ActivateSetup(FramebufferManagerGLES::kDefaultSetup, true);
        manager.ApplyPending();
        gl.glClearColor(kClearColor[0], kClearColor[1], kClearColor[2], kClearColor[3]);
        gl.glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        gl.glUseProgram(name);
        gl.glBindBuffer(GL_ARRAY_BUFFER, buffer);
        gl.glEnableVertexAttribArray(0);
        gl.glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, sizeof(Vertex), nullptr);
        gl.glEnableVertexAttribArray(1);
        gl.glVertexAttribPointer(1, 4, GL_UNSIGNED_BYTE, GL_TRUE, sizeof(Vertex), reinterpret_cast<void*>(12));
        draws = 0;
        for (int draw = 0; draw < kDraws; ++draw)
        {
            if (draw % kBlendRun == 0)
            {
                if ((draw / kBlendRun) & 1)
                {
                    gl.glEnable(GL_BLEND);
                    gl.glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ZERO);
                }
                else
                {
                    gl.glDisable(GL_BLEND);
                }
            }
            gl.glUniformMatrix4fv(world, 1, GL_FALSE, s_Matrices[draw].GetPtr());
            gl.glDrawArrays(GL_TRIANGLES, 0, 3);
            ++draws;
        }
        gl.glFinish();
    }
    s_Device->InvalidateState();
    state.counters["draw_calls_per_frame"] = static_cast<double>(draws);
}
BENCHMARK(BM_FrameOf1000DrawsStraightToGL)->Unit(benchmark::kMicrosecond);
} // namespace

int main(int argc, char** argv)
{
    DeclareBenchmarkComparisons({
        {"a frame of 1000 draws through the OpenGL ES device against the same GL calls made directly",
         "BM_FrameOf1000DrawsThroughDevice", "BM_FrameOf1000DrawsStraightToGL", kAtMost, 1.5},
    });
    return RunBenchmarks(argc, argv, &SetUp, &TearDown);
}
