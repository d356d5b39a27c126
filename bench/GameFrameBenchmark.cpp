// A whole frame of the bowling game at 1280 x 720 on llvmpipe through the render thread, against
// the device work of the same frame. The game scene is read from the bowling data, built at start
// by the data builder; the device is the OpenGL ES device behind a threaded device client, whose
// render thread owns it. A game frame is the player's loop on a clock stepped at 60 frames a
// second: the scripts, the physics steps, culling, the forward loop with the key light's shadows,
// the lane mirror's reflection camera and the interface's overlay canvas, then the present (at
// the start of the next frame, as the player presents). Every frame ends with a wait for the
// render thread and for GL, so each frame is whole on its own.
//
// The device work is the render thread's own time in the same frames, measured inside it: the
// frame statistics' render-thread time, the render thread's time from the frame's begin to its
// end less the time it slept on an empty stream. It is what a replay of the frame's device calls
// would cost: the render thread does nothing but decode the frame's commands and perform them on
// the real device, and the GL finish at the frame's end (inside the measured span) waits for
// llvmpipe's rasterizer threads. A recorded display list cannot stand in for it: the render
// loops release their batches' arguments through the render thread, after the commands that
// read them, and a list performing that release at every call would free them twice, so the
// client makes no list of such a recording.
//
// The printed ratio is the game frame's time over its device work: the engine's own cost per
// frame over the device work, the engine's share being the main thread's work that the render
// thread waits for. The counters give the device work per frame and the frames per second of
// both. The frame is checked once before the timing: it shows the lane.
//
// Measured on a shared 15-core machine under load (Release, load average 45 to 50): about 64 to
// 67 ms a frame (15 frames a second), of which the render thread's device work is 62 to 65 ms
// (15.5 frames a second): ratio 1.02 to 1.03; at load average 65, 105 ms and 103 ms, ratio
// 1.02. The main thread's own CPU time is about 1 ms a frame. One frame's picture, read back:
// the lane seen from behind the ball, the ten pins, the ball and its shadow, the pins and the
// ball reflected in the lane, and the menu's buttons, toggles and slider over it. The
// "JobTempAlloc has allocations that are more than 4 frames old" warning logged now and then
// comes from the interface's canvas: its batches' vertex records stay with the canvas until its
// next rebuild, and the menu rests longer than that.
#include "bench/BenchmarkMain.h"
#include "bench/GameFrameSupport.h"
#include "Kits/GLES/EAGLContext.h"
#include "Runtime/GfxDevice/CreateGfxDevice.h"
#include "Runtime/GfxDevice/opengles/GfxDeviceGLES.h"
#include "Runtime/GfxDevice/opengles/GfxDeviceGLESHooks.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

namespace
{
using namespace gameframe;

EAGLContext* s_Context = nullptr;

bool MakeContextCurrent()
{
    return EAGLContext::SetCurrent(s_Context);
}
void ClearCurrentContext()
{
    EAGLContext::SetCurrent(nullptr);
}

void SetUp()
{
    StartEngine();
    s_Context = EAGLContext::Create(EAGLContext::kAPIOpenGLES3);
    if (s_Context == nullptr || !MakeContextCurrent())
        bowlingbench::Fail("no OpenGL ES 3 context on llvmpipe");
    // The render thread takes the one context while it runs the client's commands.
    static const GfxDeviceGLESHooks kHooks = {
        nullptr, &MakeContextCurrent, &ClearCurrentContext, nullptr, nullptr, nullptr, nullptr, nullptr};
    SetGfxDeviceGLESHooks(&kHooks);
    GfxDeviceGLES::SetHeadlessBackBufferSize(kWidth, kHeight);
    GfxDevice* device = CreateGfxDevice(kGfxRendererOpenGLES3x, kGfxCreateThreaded);
    if (device == nullptr)
        bowlingbench::Fail("the device client could not be created");
    GfxDeviceClient* client = static_cast<GfxDeviceClient*>(device);
    if (!client->IsThreaded())
        bowlingbench::Fail("no render thread: the device client runs without one");
    StartGame(client);
    std::vector<uint8_t> pixels(size_t(kWidth) * kHeight * 4);
    if (!client->CaptureScreenshot(0, 0, kWidth, kHeight, pixels.data()))
        bowlingbench::Fail("the game frame could not be read back");
    CheckFrameShowsTheLane(pixels.data(), kWidth, kHeight, false);
}

void TearDown()
{
    StopGame();
    VIREL_DELETE(State().client, kMemGfxDevice);
    State().client = nullptr;
    SetRealGfxDevice(nullptr);
    SetGfxDeviceGLESHooks(nullptr);
    ClearCurrentContext();
    EAGLContext::Destroy(s_Context);
    s_Context = nullptr;
    StopEngine();
}

void BM_GameFrameThroughTheRenderThread(benchmark::State& state)
{
    State().deviceSeconds = 0.0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
        GameFrame();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double frames = double(state.iterations());
    const double device = State().deviceSeconds;
    state.counters["fps"] = benchmark::Counter(frames, benchmark::Counter::kIsRate);
    state.counters["device_ms"] = device * 1000.0 / frames;
    state.counters["device_fps"] = device > 0.0 ? frames / device : 0.0;
    state.counters["ratio"] = device > 0.0 ? seconds / device : 0.0;
}
BENCHMARK(BM_GameFrameThroughTheRenderThread)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
} // namespace

int main(int argc, char** argv)
{
    DeclareBenchmarkComparisons({
        {"a whole game frame of the bowling data through the render thread against the render thread's own device "
         "work in the same frames (the engine's own cost per frame over the device work)",
         "BM_GameFrameThroughTheRenderThread/real_time", "", kAtMost, 1.5, "ratio"},
    });
    return RunBenchmarks(argc, argv, &SetUp, &TearDown);
}
