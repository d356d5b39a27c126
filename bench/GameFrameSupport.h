#pragma once
// What the game frame benchmarks share, whatever the device: the bowling game at 1280 x 720 read
// from the bowling data (built at start), on a device client the caller made, its game scene
// loaded and played by the player's loop on a clock stepped at 60 frames a second. A game frame
// is the player's loop (the scripts, the physics steps, culling, the forward loop with the key
// light's shadows, the lane mirror's reflection camera and the interface's overlay canvas, then
// the present at the start of the next frame, as the player presents) and a wait for the render
// thread, so each frame is whole on its own where the device ends its work inside the render
// thread's span (a GL finish, or a wait for the GPU at the present). The render thread's own time
// in the frames (the frame statistics' render-thread time) is summed as the device work.
//
// Main thread. A step that fails aborts with its reason.

#include "bench/BowlingDataSupport.h"
#include "Runtime/Files/AsyncReadManager.h"
#include "Runtime/GfxDevice/GfxDevicePlayerHooks.h"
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

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace gameframe
{
constexpr int kWidth = 1280;
constexpr int kHeight = 720;
constexpr int kWarmUpFrames = 60;
constexpr double kFrameTime = 1.0 / 60.0;

struct GameFrameState
{
    GfxDeviceClient* client = nullptr;
    bowlingbench::BowlingDataFolder data;
    bowlingbench::CameraRenderPieces pieces;
    SceneRecord* scene = nullptr;
    double clock = 0.0;
    // The render thread's busy time of the frames so far, from the statistics it publishes.
    double deviceSeconds = 0.0;
};

inline GameFrameState& State()
{
    static GameFrameState s_State;
    return s_State;
}

inline bool GameScreenSize(int& width, int& height)
{
    width = kWidth;
    height = kHeight;
    return true;
}
inline int OneDisplay()
{
    return 1;
}
inline void DisplaySize(int, int& width, int& height)
{
    GameScreenSize(width, height);
}
inline void CanvasScreenSize(int& width, int& height)
{
    GameScreenSize(width, height);
}
inline double ReadClock(void*)
{
    return State().clock;
}

// Engine, file system and data, before the caller makes its device.
inline void StartEngine()
{
    InitializeEngine();
    if (GetFileSystem() == nullptr)
        CreateFileSystem();
    State().data.Open();
}

// One frame of the player's loop and the wait for its rendering; the render thread's statistics
// span the frame up to the end of the device's work, and are published to the main thread after
// it.
inline void GameFrame()
{
    GameFrameState& state = State();
    GfxDeviceClient& client = *state.client;
    state.clock += kFrameTime;
    client.BeginFrameStats();
    PlayerLoop();
    client.FinishRendering();
    client.EndFrameStats();
    client.SynchronizeFrameStats();
    client.FinishRendering();
    if (GfxWorkerLink* link = client.GetWorkerLink())
    {
        ScopedMutexLock lock(link->statsMutex);
        state.deviceSeconds += link->statsSnapshot.m_RenderThreadTime;
    }
}

// The game on the client: graphics start-up, the game scene loaded and active, and the warm-up
// frames played.
inline void StartGame(GfxDeviceClient* client)
{
    GameFrameState& state = State();
    state.client = client;
    SetGfxDevice(client);
    SetPlayerDeviceHooks(&GetGfxDevicePlayerHooks());
    static const RenderTextureScreenHooks kBenchmarkScreen = {&GameScreenSize};
    SetRenderTextureScreenHooks(&kBenchmarkScreen);
    // The interface's overlay canvases take the screen's size from the display hooks.
    static const UI::CanvasDisplayHooks kDisplays = {&OneDisplay, &DisplaySize, &CanvasScreenSize};
    UI::SetCanvasDisplayHooks(&kDisplays);
    InitializeEngineGraphics();
    state.pieces.Create();

    TimeManager* time = GetTimeManager();
    if (time == nullptr)
        bowlingbench::Fail("the data has no time manager");
    time->SetPlatformClock(&ReadClock, nullptr);
    time->ResetTime(true);
    SetPlayModeActive(true);

    RuntimeSceneManager* scenes = GetRuntimeSceneManagerPtr();
    if (scenes == nullptr || !scenes->CreateEmptySceneAndActivate())
        bowlingbench::Fail("no scene manager");
    state.scene =
        scenes->LoadSceneSync(GetBuildSettings()->GetScenePathAt(1), core::string("level1"),
                              core::string("sharedassets1.assets"), nullptr, 1, LoadSceneOperation::kLoadAdditive);
    if (state.scene == nullptr)
        bowlingbench::Fail("the game scene did not load");
    scenes->SetActiveScene(state.scene);
    for (int i = 0; i < kWarmUpFrames; ++i)
        GameFrame();
}

// The numbers of a frame that draws nothing would mean nothing: the lane fills much of a row in
// the lower part of the picture (RGBA, rowFromTop rows down), against the background of the top
// row's corner.
inline void CheckFrameShowsTheLane(const uint8_t* pixels, int width, int height, bool topRowFirst)
{
    const auto rowAt = [&](int fromTop)
    { return &pixels[size_t(topRowFirst ? fromTop : height - 1 - fromTop) * size_t(width) * 4]; };
    const uint8_t* corner = rowAt(0);
    const uint8_t* row = rowAt(height - 1 - height / 5);
    int shown = 0;
    for (int x = 0; x < width; ++x)
    {
        int difference = 0;
        for (int c = 0; c < 3; ++c)
            difference = std::max(difference, std::abs(int(row[x * 4 + c]) - int(corner[c])));
        shown += difference > 8 ? 1 : 0;
    }
    if (shown * 10 < width)
        bowlingbench::Fail("the game frame shows no lane");
}

// The scene, the graphics pieces and the engine taken down; the caller deletes its device after.
inline void StopGame()
{
    GameFrameState& state = State();
    state.client->FinishRendering();
    SetPlayModeActive(false);
    if (RuntimeSceneManager* scenes = GetRuntimeSceneManagerPtr())
    {
        scenes->UnloadScene(state.scene);
        scenes->ReleaseUnloadedScenes();
    }
    state.data.UnloadShaders();
    state.pieces.Destroy();
    UI::SetCanvasDisplayHooks(nullptr);
    SetPlayerDeviceHooks(nullptr);
    SetGfxDevice(nullptr);
}

inline void StopEngine()
{
    State().data.Close();
    CleanupEngine();
    DestroyAsyncReadManager();
}
} // namespace gameframe
