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
#include "bench/BowlingDataSupport.h"
#include "Kits/GLES/EAGLContext.h"
#include "Runtime/Files/AsyncReadManager.h"
#include "Runtime/GfxDevice/CreateGfxDevice.h"
#include "Runtime/GfxDevice/GfxDevicePlayerHooks.h"
#include "Runtime/GfxDevice/opengles/GfxDeviceGLES.h"
#include "Runtime/GfxDevice/opengles/GfxDeviceGLESHooks.h"
#include "Runtime/GfxDevice/threaded/GfxDeviceClient.h"
#include "Runtime/Player/BuildSettings.h"
#include "Runtime/Player/LoadSceneOperation.h"
#include "Runtime/Player/PlayerLoop.h"
#include "Runtime/Player/PlayerStartup.h"
#include "Runtime/Player/RuntimeSceneManager.h"
#include "Runtime/Player/TimeManager.h"
#include "Runtime/ScriptComponents/ScriptManager.h"
#include "Runtime/Textures/RenderTexture.h"
#include "Runtime/UI/Canvas.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace
{
constexpr int kWidth = 1280;
constexpr int kHeight = 720;
constexpr int kWarmUpFrames = 60;
constexpr double kFrameTime = 1.0 / 60.0;

EAGLContext* s_Context = nullptr;
GfxDeviceClient* s_Client = nullptr;
bowlingbench::BowlingDataFolder s_Data;
bowlingbench::CameraRenderPieces s_Pieces;
SceneRecord* s_Scene = nullptr;
double s_Clock = 0.0;

bool MakeContextCurrent()
{
    return EAGLContext::SetCurrent(s_Context);
}
void ClearCurrentContext()
{
    EAGLContext::SetCurrent(nullptr);
}
bool GameScreenSize(int& width, int& height)
{
    width = kWidth;
    height = kHeight;
    return true;
}
int OneDisplay()
{
    return 1;
}
void DisplaySize(int, int& width, int& height)
{
    GameScreenSize(width, height);
}
void CanvasScreenSize(int& width, int& height)
{
    GameScreenSize(width, height);
}
double ReadClock(void*)
{
    return s_Clock;
}

// The render thread's busy time of the timed frames, summed from the frame statistics it
// publishes.
double s_DeviceSeconds = 0.0;

// One frame of the player's loop and the wait for its rendering; the render thread's statistics
// span the frame up to the end of GL's work, and are published to the main thread after it.
void GameFrame()
{
    s_Clock += kFrameTime;
    s_Client->BeginFrameStats();
    PlayerLoop();
    s_Client->FinishRendering();
    s_Client->EndFrameStats();
    s_Client->SynchronizeFrameStats();
    s_Client->FinishRendering();
    GfxWorkerLink& link = *s_Client->GetWorkerLink();
    ScopedMutexLock lock(link.statsMutex);
    s_DeviceSeconds += link.statsSnapshot.m_RenderThreadTime;
}

void SetUp()
{
    InitializeEngine();
    if (GetFileSystem() == nullptr)
        CreateFileSystem();
    s_Data.Open();
    s_Context = EAGLContext::Create(EAGLContext::kAPIOpenGLES3);
    if (s_Context == nullptr || !MakeContextCurrent())
        bowlingbench::Fail("no OpenGL ES 3 context on llvmpipe");
    // The render thread takes the one context while it runs the client's commands.
    GfxDeviceGLESHooks hooks = {};
    hooks.makeMasterGLContextCurrent = &MakeContextCurrent;
    hooks.clearCurrentGLContext = &ClearCurrentContext;
    InstallGfxDeviceGLESHooks(&hooks);
    GfxDeviceGLES::SetHeadlessBackBufferSize(kWidth, kHeight);
    GfxDevice* device = CreateGfxDevice(kGfxRendererOpenGLES3x, kGfxCreateThreaded);
    if (device == nullptr)
        bowlingbench::Fail("the device client could not be created");
    s_Client = static_cast<GfxDeviceClient*>(device);
    if (!s_Client->IsThreaded())
        bowlingbench::Fail("no render thread: the device client runs without one");
    SetGfxDevice(s_Client);
    SetPlayerDeviceHooks(&GetGfxDevicePlayerHooks());
    GetRenderTextureCameraHooks().getScreenSize = &GameScreenSize;
    // The interface's overlay canvases take the screen's size from the display hooks.
    UI::GetCanvasDisplayHooks() = UI::CanvasDisplayHooks{&OneDisplay, &DisplaySize, &CanvasScreenSize};
    InitializeEngineGraphics();
    s_Pieces.Create();

    TimeManager* time = GetTimeManager();
    if (time == nullptr)
        bowlingbench::Fail("the data has no time manager");
    time->SetPlatformClock(&ReadClock, nullptr);
    time->ResetTime(true);
    SetPlayModeActive(true);

    RuntimeSceneManager* scenes = GetRuntimeSceneManagerPtr();
    if (scenes == nullptr || !scenes->CreateEmptySceneAndActivate())
        bowlingbench::Fail("no scene manager");
    s_Scene =
        scenes->LoadSceneSync(GetBuildSettings()->GetScenePathAt(1), core::string("level1"),
                              core::string("sharedassets1.assets"), nullptr, 1, LoadSceneOperation::kLoadAdditive);
    if (s_Scene == nullptr)
        bowlingbench::Fail("the game scene did not load");
    scenes->SetActiveScene(s_Scene);
    for (int i = 0; i < kWarmUpFrames; ++i)
        GameFrame();
    // The numbers of a frame that draws nothing would mean nothing: the lane fills much of a
    // row near the bottom, against the background of the top row's corner.
    std::vector<uint8_t> pixels(size_t(kWidth) * kHeight * 4);
    if (!s_Client->CaptureScreenshot(0, 0, kWidth, kHeight, pixels.data()))
        bowlingbench::Fail("the game frame could not be read back");
    const uint8_t* corner = &pixels[size_t(kHeight - 1) * kWidth * 4];
    const uint8_t* row = &pixels[size_t(kHeight / 5) * kWidth * 4];
    int shown = 0;
    for (int x = 0; x < kWidth; ++x)
    {
        int difference = 0;
        for (int c = 0; c < 3; ++c)
            difference = std::max(difference, std::abs(int(row[x * 4 + c]) - int(corner[c])));
        shown += difference > 8 ? 1 : 0;
    }
    if (shown * 10 < kWidth)
        bowlingbench::Fail("the game frame shows no lane");
}

void TearDown()
{
    s_Client->FinishRendering();
    SetPlayModeActive(false);
    if (RuntimeSceneManager* scenes = GetRuntimeSceneManagerPtr())
    {
        scenes->UnloadScene(s_Scene);
        scenes->ReleaseUnloadedScenes();
    }
    s_Data.UnloadShaders();
    s_Pieces.Destroy();
    UI::GetCanvasDisplayHooks() = UI::CanvasDisplayHooks{nullptr, nullptr, nullptr};
    SetPlayerDeviceHooks(nullptr);
    SetGfxDevice(nullptr);
    VIREL_DELETE(s_Client, kMemGfxDevice);
    s_Client = nullptr;
    SetRealGfxDevice(nullptr);
    InstallGfxDeviceGLESHooks(nullptr);
    ClearCurrentContext();
    EAGLContext::Destroy(s_Context);
    s_Context = nullptr;
    s_Data.Close();
    CleanupEngine();
    DestroyAsyncReadManager();
}

void BM_GameFrameThroughTheRenderThread(benchmark::State& state)
{
    s_DeviceSeconds = 0.0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
        GameFrame();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double frames = double(state.iterations());
    state.counters["fps"] = benchmark::Counter(frames, benchmark::Counter::kIsRate);
    state.counters["device_ms"] = s_DeviceSeconds * 1000.0 / frames;
    state.counters["device_fps"] = s_DeviceSeconds > 0.0 ? frames / s_DeviceSeconds : 0.0;
    state.counters["ratio"] = s_DeviceSeconds > 0.0 ? seconds / s_DeviceSeconds : 0.0;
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
