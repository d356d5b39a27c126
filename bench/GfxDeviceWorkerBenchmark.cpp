// Device commands per second through the device client, its live stream and the render thread's
// worker, against the same calls made directly on the same kind of device, in two settings:
// - a recording device whose slots of the frame cost next to nothing, so that what is measured
//   is the machinery itself (writing, reading, translating proxies, dispatch);
// - the OpenGL ES device on llvmpipe headless, where the device's own work stands beside it.
// One frame is the mix a scene's draw loop makes: begin the frame, view and projection
// matrices, then per object its world matrix, a constant-buffer update and a draw, with the
// blend and depth states switching every few objects; end the frame and present. A threaded
// frame runs ahead of the render thread by at most one present, as in the player; each run ends
// with a finish, so the render thread's share of the last frames is in the timing too. Time is
// wall-clock time, since the work is split across two threads.
//
// The profile of the cheap device's run (9.3 million calls a second, ratio 27, before): on the
// main thread half of the command writer's time was the fence of the submit after every draw,
// and most of the rest building each command's items and walking the table to check and write
// them; on the render thread, the same walk reading the items into copies, the release after
// every constant update, and spinning on the shared write total that every draw's submit moved.
// Now draws submit once a batch of 4 KB has gathered (or the reader sleeps; a writer that waits
// for the render thread submits first), and the forwarded commands, the draws and the constant
// updates are written and read straight between the arguments and the stream, their layout
// taken from the table while compiling (tests compare the bytes and the calls with the walk's).
// What remains is mostly the two threads handing the frame over, which a loaded machine
// stretches (the main thread's own time per frame then doubles or triples too). Last figures,
// Release, 15 cores loaded to a load average of 42 to 54 by other builds: direct 250 million
// calls a second; through the render thread 20 to 28 million, ratio 8.9 to 12.1, with single
// runs down to 13 million (ratio 18.6) at the load's peaks; the OpenGL ES device directly 1.72
// million, through the render thread 1.62 million (ratio 1.06).
#include "bench/BenchmarkMain.h"
#include "bench/GLESBenchmarkDevice.h"
#include "Runtime/GfxDevice/CreateGfxDevice.h"
#include "Runtime/GfxDevice/GpuProgram.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/RecordingGfxDevice.h"
#include "Runtime/GfxDevice/ShaderSubProgram.h"
#include "Runtime/GfxDevice/ShaderPropertySheet.h"
#include "Runtime/GfxDevice/Testing/ColorProgramsGLES.h"
#include "Runtime/GfxDevice/VertexDeclarationCache.h"
#include "Runtime/GfxDevice/opengles/GfxDeviceGLES.h"
#include "Runtime/GfxDevice/opengles/GfxDeviceGLESHooks.h"
#include "Runtime/GfxDevice/threaded/GfxDeviceClient.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>

namespace
{
constexpr int kObjects = 500;
constexpr int kStateRun = 50;
constexpr int kConstantBufferName = 0x5eed;
constexpr int kConstantBufferSize = 64;
// Device calls per frame: begin, view, projection, end, present; three per object; two per run.
constexpr int kCommandsPerFrame = 5 + 3 * kObjects + 2 * (kObjects / kStateRun);

// The recording device with the frame's slots doing as little as a device can: a count, and the
// base's matrix copy where the slot has a base body. The two queries the client asks from the
// main thread while the render thread drives the device answer without recording, so the log
// only ever has the device's owner as its writer.
class CheapDevice : public RecordingGfxDevice
{
public:
    void BeginFrame() override { ++calls; }
    void EndFrame() override { ++calls; }
    void PresentToScreen() override { ++calls; }
    void PresentFrameWithArgument(int) override { ++calls; }
    void FinishRendering() override { ++calls; }
    void SetBlendState(const CachedBlendState*) override { ++calls; }
    void SetDepthState(const CachedDepthState*) override { ++calls; }
    void SetWorldMatrix(const Matrix4x4f& matrix) override
    {
        ++calls;
        GfxThreadableDevice::SetWorldMatrix(matrix);
    }
    void SetViewMatrix(const Matrix4x4f& matrix) override
    {
        ++calls;
        GfxThreadableDevice::SetViewMatrix(matrix);
    }
    void SetProjectionMatrix(const Matrix4x4f& matrix) override
    {
        ++calls;
        GfxThreadableDevice::SetProjectionMatrix(matrix);
    }
    void UpdateConstantBuffer(int, int size, const void* data) override
    {
        ++calls;
        checksum += size > 0 && data != nullptr ? *static_cast<const uint8_t*>(data) : 0;
    }
    void DrawBuffers(GfxBuffer*, const GfxVertexStream*, int streamCount, const GfxDrawRange* ranges, int rangeCount,
                     VertexDeclaration*, uint32_t) override
    {
        ++calls;
        checksum += static_cast<uint64_t>(streamCount) + (rangeCount > 0 ? ranges[0].vertexCount : 0);
    }
    bool IsValidState() override { return true; }
    uint64_t GetResourceGeneration() override { return 1; }
    // One declaration for every layout, as a device hands out its cached ones: the render
    // thread's declaration proxy asks once.
    VertexDeclaration* GetVertexDeclaration(const VertexChannelLayout&) override { return &m_Declaration; }

    uint64_t calls = 0;
    uint64_t checksum = 0;

private:
    VertexDeclaration m_Declaration;
};

GfxDevice* MakeCheapDevice(int, bool)
{
    return VIREL_NEW(CheapDevice, kMemGfxDevice)();
}

// What a frame draws with, made through the device it runs on.
struct FrameObjects
{
    GfxBuffer* vertices = nullptr;
    VertexDeclaration* declaration = nullptr;
    const CachedBlendState* blends[2] = {};
    const CachedDepthState* depths[2] = {};
    Matrix4x4f matrices[kObjects];
    uint8_t constants[kObjects][kConstantBufferSize];
    // Binds the frame's program; null where the device needs none.
    void (*bind)(GfxDevice& device) = nullptr;
};

typedef BenchmarkVertex Vertex;

void MakeFrameObjects(GfxDevice& device, FrameObjects& objects)
{
    objects.vertices = CreateBenchmarkTriangle(device);
    objects.declaration = BenchmarkVertexDeclaration(device);
    CreateBenchmarkBlendStates(device, objects.blends);
    objects.depths[0] = device.CreateDepthState(DepthStateDesc{1, 4});
    objects.depths[1] = device.CreateDepthState(DepthStateDesc{0, 0});

    for (int i = 0; i < kObjects; ++i)
    {
        objects.matrices[i] = BenchmarkGridMatrix(i);
        for (int b = 0; b < kConstantBufferSize; ++b)
            objects.constants[i][b] = static_cast<uint8_t>(i + b);
    }
}

void DestroyFrameObjects(GfxDevice& device, FrameObjects& objects)
{
    device.DeleteBuffer(objects.vertices);
    objects.vertices = nullptr;
}

void RunFrame(GfxDevice& device, const FrameObjects& objects)
{
    const GfxVertexStream stream = {objects.vertices, sizeof(Vertex)};
    GfxDrawRange range = {};
    range.topology = kPrimitiveTriangles;
    range.vertexCount = 3;
    device.BeginFrame();
    device.SetViewMatrix(Matrix4x4f::identity);
    device.SetProjectionMatrix(Matrix4x4f::identity);
    if (objects.bind != nullptr)
        objects.bind(device);
    for (int i = 0; i < kObjects; ++i)
    {
        if (i % kStateRun == 0)
        {
            const int run = (i / kStateRun) & 1;
            device.SetBlendState(objects.blends[run]);
            device.SetDepthState(objects.depths[run]);
        }
        device.SetWorldMatrix(objects.matrices[i]);
        device.UpdateConstantBuffer(kConstantBufferName, kConstantBufferSize, objects.constants[i]);
        device.DrawBuffers(nullptr, &stream, 1, &range, 1, objects.declaration, 0x5u);
    }
    device.EndFrame();
    device.PresentToScreen();
}

void RunFrames(benchmark::State& state, GfxDevice& device, const FrameObjects& objects)
{
    for (auto _ : state)
        RunFrame(device, objects);
    // The frames the render thread still has to perform belong to the run.
    device.FinishRendering();
    state.counters["commands_per_second"] = benchmark::Counter(
        static_cast<double>(kCommandsPerFrame) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// A threaded client, or an error for the run when no render thread could be started.
GfxDeviceClient* MakeThreadedClient(benchmark::State& state, int rendererType)
{
    GfxDevice* device = CreateGfxDevice(rendererType, kGfxCreateThreaded);
    if (device == nullptr)
    {
        state.SkipWithError("the device client could not be created");
        return nullptr;
    }
    GfxDeviceClient* client = static_cast<GfxDeviceClient*>(device);
    if (!client->IsThreaded())
    {
        VIREL_DELETE(client, kMemGfxDevice);
        state.SkipWithError("no render thread: the device client runs without one");
        return nullptr;
    }
    SetGfxDevice(client);
    return client;
}

void DestroyClient(GfxDeviceClient* client)
{
    SetGfxDevice(nullptr);
    VIREL_DELETE(client, kMemGfxDevice);
    SetRealGfxDevice(nullptr);
}

void BM_CheapDeviceDirect(benchmark::State& state)
{
    CheapDevice* device = VIREL_NEW(CheapDevice, kMemGfxDevice)();
    SetRealGfxDevice(device);
    SetGfxDevice(device);
    std::unique_ptr<FrameObjects> objects(new FrameObjects());
    MakeFrameObjects(*device, *objects);
    RunFrames(state, *device, *objects);
    benchmark::DoNotOptimize(device->checksum);
    DestroyFrameObjects(*device, *objects);
    SetGfxDevice(nullptr);
    SetRealGfxDevice(nullptr);
    VIREL_DELETE(device, kMemGfxDevice);
}
BENCHMARK(BM_CheapDeviceDirect)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_CheapDeviceThroughRenderThread(benchmark::State& state)
{
    SetRealGfxDeviceFactory(&MakeCheapDevice);
    GfxDeviceClient* client = MakeThreadedClient(state, kGfxRendererOpenGLES3x);
    SetRealGfxDeviceFactory(nullptr);
    if (client == nullptr)
        return;
    std::unique_ptr<FrameObjects> objects(new FrameObjects());
    MakeFrameObjects(*client, *objects);
    RunFrames(state, *client, *objects);
    DestroyFrameObjects(*client, *objects);
    client->FinishRendering();
    const CheapDevice& real = *static_cast<CheapDevice*>(client->GetRealDevice());
    // Every frame's calls reached the device (the finishes are counted too).
    if (real.calls < static_cast<uint64_t>(kCommandsPerFrame) * state.iterations())
        state.SkipWithError("the render thread performed fewer calls than the frames made");
    DestroyClient(client);
}
BENCHMARK(BM_CheapDeviceThroughRenderThread)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The OpenGL ES device on llvmpipe: one context, which the render thread takes through the
// device's ownership calls while it runs the client's commands.
EAGLContext* s_Context = nullptr;

bool MakeContextCurrent()
{
    return EAGLContext::SetCurrent(s_Context);
}
void ClearCurrentContext()
{
    EAGLContext::SetCurrent(nullptr);
}

// The program and its layout, made through the device the frame runs on.
struct GLESProgram
{
    ShaderSubProgram sub;
    ShaderPropertySheet* properties = nullptr;
};
GLESProgram* s_Program = nullptr;

void BindDirect(GfxDevice& device)
{
    GpuProgram* programs[kGfxShaderStageCount] = {s_Program->sub.m_GpuProgram};
    const GpuProgramParamLayout* layouts[kGfxShaderStageCount] = {&s_Program->sub.m_Parameters};
    static_cast<GfxThreadableDevice&>(device).SetShadersThreadable(programs, layouts, nullptr);
}

void BindThroughClient(GfxDevice& device)
{
    GfxShaderPrograms programs = {};
    programs.stages[0] = &s_Program->sub;
    const GfxPassParameters pass = {nullptr};
    device.SetShadersMainThread(programs, *s_Program->properties, pass);
}

bool MakeGLESProgram(GfxDevice& device)
{
    s_Program = new GLESProgram();
    s_Program->properties = VIREL_NEW(ShaderPropertySheet, kMemGfxDevice)(kMemGfxDevice);
    GpuProgramCreationOutput output;
    output.layout = &s_Program->sub.m_Parameters;
    s_Program->sub.m_GpuProgram = device.CreateGpuProgram(4, core::string(kObjectColorProgramES3), output);
    return s_Program->sub.m_GpuProgram != nullptr && s_Program->sub.GetGpuProgram()->IsSupported();
}

void DestroyGLESProgram(GfxDevice& device)
{
    if (s_Program->sub.m_GpuProgram != nullptr)
        device.DestroyGpuProgram(s_Program->sub.m_GpuProgram);
    s_Program->sub.m_GpuProgram = nullptr;
    s_Program->properties->Release();
    delete s_Program;
    s_Program = nullptr;
}

void SetUpGLES()
{
    s_Context = EAGLContext::Create(EAGLContext::kAPIOpenGLES3);
    if (s_Context == nullptr)
        std::abort();
    static const GfxDeviceGLESHooks kHooks = {
        nullptr, &MakeContextCurrent, &ClearCurrentContext, nullptr, nullptr, nullptr, nullptr, nullptr};
    SetGfxDeviceGLESHooks(&kHooks);
    GfxDeviceGLES::SetHeadlessBackBufferSize(256, 256);
}

void TearDownGLES()
{
    SetGfxDeviceGLESHooks(nullptr);
    EAGLContext::SetCurrent(nullptr);
    EAGLContext::Destroy(s_Context);
    s_Context = nullptr;
}

void BM_GLESDeviceDirect(benchmark::State& state)
{
    if (!MakeContextCurrent())
    {
        state.SkipWithError("no OpenGL ES 3 context on llvmpipe");
        return;
    }
    GetGraphicsCaps() = GraphicsCaps();
    GfxDeviceGLES* device = CreateGfxDeviceGLES(kGfxRendererOpenGLES3x);
    if (device == nullptr)
    {
        state.SkipWithError("the OpenGL ES device could not be created");
        return;
    }
    SetRealGfxDevice(device);
    SetGfxDevice(device);
    std::unique_ptr<FrameObjects> objects(new FrameObjects());
    MakeFrameObjects(*device, *objects);
    if (!MakeGLESProgram(*device))
        state.SkipWithError("the program did not compile");
    else
    {
        objects->bind = &BindDirect;
        RunFrames(state, *device, *objects);
    }
    DestroyGLESProgram(*device);
    DestroyFrameObjects(*device, *objects);
    SetGfxDevice(nullptr);
    SetRealGfxDevice(nullptr);
    VIREL_DELETE(device, kMemGfxDevice);
    ClearCurrentContext();
}
BENCHMARK(BM_GLESDeviceDirect)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_GLESDeviceThroughRenderThread(benchmark::State& state)
{
    if (!MakeContextCurrent())
    {
        state.SkipWithError("no OpenGL ES 3 context on llvmpipe");
        return;
    }
    GetGraphicsCaps() = GraphicsCaps();
    GfxDeviceClient* client = MakeThreadedClient(state, kGfxRendererOpenGLES3x);
    if (client == nullptr)
    {
        ClearCurrentContext();
        return;
    }
    std::unique_ptr<FrameObjects> objects(new FrameObjects());
    MakeFrameObjects(*client, *objects);
    if (!MakeGLESProgram(*client))
        state.SkipWithError("the program did not compile");
    else
    {
        objects->bind = &BindThroughClient;
        RunFrames(state, *client, *objects);
    }
    DestroyGLESProgram(*client);
    DestroyFrameObjects(*client, *objects);
    DestroyClient(client);
    ClearCurrentContext();
}
BENCHMARK(BM_GLESDeviceThroughRenderThread)->Unit(benchmark::kMicrosecond)->UseRealTime();

void SetUp()
{
    SetUpGLES();
}
void TearDown()
{
    TearDownGLES();
}
} // namespace

int main(int argc, char** argv)
{
    DeclareBenchmarkComparisons({
        {"device calls through the client, its stream and the render thread against the same calls made "
         "directly, on a device whose slots cost next to nothing",
         "BM_CheapDeviceThroughRenderThread/real_time", "BM_CheapDeviceDirect/real_time", kAtMost, 11.0},
        {"device calls through the client, its stream and the render thread against the same calls made "
         "directly, on the OpenGL ES device on llvmpipe",
         "BM_GLESDeviceThroughRenderThread/real_time", "BM_GLESDeviceDirect/real_time", kAtMost, 1.5},
    });
    return RunBenchmarks(argc, argv, &SetUp, &TearDown);
}
