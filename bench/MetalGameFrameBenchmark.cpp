// A whole frame of the bowling game at 1280 x 720 on the Metal device over lavapipe, through the
// device client and its render thread, against the device work of the same frame, beside the
// OpenGL ES game frame benchmark (virel_bench_GameFrame: the same game on llvmpipe). The game and
// its frame are that benchmark's (GameFrameSupport.h): the scene's objects drawn with their game
// materials, the key light's shadows, the lane mirror and the interface's canvas, the frame
// presented on the headless display's drawable.
//
// The device work is the render thread's own time in the same frames, measured inside it (the
// frame statistics' render-thread time): the render thread does nothing but perform the frame's
// recorded calls on the Metal device, called directly, and at the present it waits until the GPU
// has completed the frame and the drawable has been shown (read back), so that span holds the
// whole of the device's work, as a direct frame ends. A frame on a second, direct device cannot
// be timed in the same run: the engine's graphics start once per process, with one device. The
// printed ratio is the game frame's time over its device work: the engine's own cost per frame
// on top of the device work, which the main thread's work beside the render thread adds.
//
// Measured on a shared 15-core machine under heavy load (Release, load average 55 to 60, a test
// run beside it): 470 ms a frame (2.1 frames a second), of which the render thread's device work
// is 467 ms: ratio 1.01; the OpenGL ES game frame in the same minutes 257 ms, its device work
// 253 ms, ratio 1.01. Nearly all of a Metal frame is lavapipe's: the recorded calls performed on
// the device, the GPU's work and the drawable's read-back; the main thread's own CPU time is
// about 1.4 ms a frame.
#include "bench/BenchmarkMain.h"
#include "bench/GameFrameSupport.h"
#include "Kits/QuartzCore/CAMetalLayer.h"
#include "Runtime/GfxDevice/CreateGfxDevice.h"
#include "Runtime/GfxDevice/TextureHandleTable.h"
#include "Runtime/GfxDevice/metal/GfxDeviceMetal.h"
#include "Runtime/GfxDevice/metal/GfxDeviceMetalHooks.h"
#include "Runtime/GfxDevice/metal/HeadlessMetalProvider.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>

namespace
{
using namespace gameframe;

HeadlessMetalProvider* s_Provider = nullptr;
bool s_OwnTextureTable = false;

void (*s_ProviderStartFrame)() = nullptr;

// After the commit of a frame, before the next one starts: presents complete in order, so once
// the layer has shown every drawable presented, the GPU has finished the frame.
void StartFrameAfterTheGPU()
{
    if (s_ProviderStartFrame != nullptr)
        s_ProviderStartFrame();
    while (s_Provider->GetLayer().GetPresentCount() < s_Provider->GetPresentedDrawableCount())
        std::this_thread::sleep_for(std::chrono::microseconds(50));
}

// The provider's record with its frame start waiting for the GPU first.
GfxDeviceMetalHooks StartingFramesAfterTheGPU(const GfxDeviceMetalHooks& provider)
{
    GfxDeviceMetalHooks hooks = provider;
    hooks.startFrameRendering = &StartFrameAfterTheGPU;
    return hooks;
}

void SetUp()
{
    StartEngine();
    if (!TextureHandleTable::IsCreated())
        s_OwnTextureTable = TextureHandleTable::Create();
    s_Provider = new HeadlessMetalProvider(kWidth, kHeight);
    s_Provider->Install();
    s_ProviderStartFrame = GetGfxDeviceMetalHooks().startFrameRendering;
    static const GfxDeviceMetalHooks kHooks = StartingFramesAfterTheGPU(GetGfxDeviceMetalHooks());
    SetGfxDeviceMetalHooks(&kHooks);
    GfxDevice* device = CreateGfxDevice(kGfxRendererMetal, kGfxCreateThreaded);
    if (device == nullptr)
        bowlingbench::Fail("no Metal device client on lavapipe");
    GfxDeviceClient* client = static_cast<GfxDeviceClient*>(device);
    if (!client->IsThreaded())
        bowlingbench::Fail("no render thread: the device client runs without one");
    // The display's surfaces go to the device before the first frame, as the shell hands them
    // over; the client's own back-buffer records take the display's size.
    client->AcquireThreadOwnership();
    static_cast<GfxDeviceMetal&>(GetRealGfxDevice())
        .BeginFrameWithSurfaces(s_Provider->GetColorSurface(), s_Provider->GetDepthSurface());
    client->ReleaseThreadOwnership();
    for (RenderSurfaceBase* record : {client->GetBackBufferColorSurface(), client->GetBackBufferDepthSurface()})
    {
        record->width = kWidth;
        record->height = kHeight;
    }
    StartGame(client);
    int width = 0;
    int height = 0;
    const dynamic_array<uint8_t> frame = s_Provider->GetLayer().GetLastFrame(&width, &height);
    if (frame.empty() || width != kWidth || height != kHeight)
        bowlingbench::Fail("the game frame was not presented");
    CheckFrameShowsTheLane(frame.data(), width, height, true);
}

void TearDown()
{
    StopGame();
    VIREL_DELETE(State().client, kMemGfxDevice);
    State().client = nullptr;
    SetRealGfxDevice(nullptr);
    delete s_Provider;
    s_Provider = nullptr;
    if (s_OwnTextureTable)
        TextureHandleTable::Destroy();
    StopEngine();
}

void BM_MetalGameFrameThroughTheRenderThread(benchmark::State& state)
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
BENCHMARK(BM_MetalGameFrameThroughTheRenderThread)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
} // namespace

int main(int argc, char** argv)
{
    DeclareBenchmarkComparisons({
        {"a whole game frame of the bowling data on the Metal device through the client and the render thread "
         "against the render thread's own work on the device in the same frames (the engine's own cost per frame "
         "over the device work)",
         "BM_MetalGameFrameThroughTheRenderThread/real_time", "", kAtMost, 1.5, "ratio"},
    });
    return RunBenchmarks(argc, argv, &SetUp, &TearDown);
}
