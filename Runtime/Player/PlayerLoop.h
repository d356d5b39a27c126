#pragma once
// One frame of the engine. PlayerLoop calls, in a fixed order, the filled slots of one global
// table of frame callbacks and repeats a block of them once per due fixed time step; it does no
// work of its own. Modules store their callbacks into their fixed slots while the engine
// initialises (each slot filled at most once; a module may clear its own slots at shutdown);
// the player stores its own with RegisterPlayerLoopPhases, the last step of InitializeEngine.
// A module absent from the build leaves its slots empty, and the frame keeps its order; the
// slots kept for modules this engine will never have are not called at all.
// Some slots are inner hooks that player callbacks call rather than the loop itself.
//
// The player state the frame reads lives here as well: the world-is-playing sample taken at
// the start of every frame, the batch-mode and rendering flags the frame driver sets before
// each frame, the present flags, the pause state, the application focus and the target frame
// rate.
//
// Threads: main thread only, no locks. Failure: a nested PlayerLoop call (from inside a
// callback) is logged as an error and returns at once, leaving the running frame undisturbed.

#include "Runtime/Core/Interfaces/HookTable.h"
#include "Runtime/Objects/Messages.h"

#include <cstdint>

typedef void (*PlayerLoopCallback)();

enum : int
{
    kPlayerLoopCallbackCount = 129,
};

// Slots other code calls or fills by number.
enum PlayerLoopSlot : int
{
    // Physics: the interpolated bodies' true poses back before the fixed-step block, the step
    // inside it after the fixed updates, interpolation right after it.
    kPlayerLoopPhysicsRestorePosesSlot = 34,
    // The sprite atlas manager's requests to scripts, right after it and before the fixed-step
    // block; the sorting groups' update after the queued messages, before rendering.
    kPlayerLoopSpriteAtlasSlot = 36,
    kPlayerLoopSortingGroupSlot = 91,
    // The canvases fit their screen rectangles early in the frame, before input and Start, and
    // again after LateUpdate and the before-render callback, just before the pre-render phase.
    kPlayerLoopCanvasEarlyFitSlot = 25,
    kPlayerLoopCanvasLateFitSlot = 77,
    kPlayerLoopFirstFixedSlot = 39,
    // The step sits between the director's two fixed stages, so graphs evaluated in stage 0 move
    // bodies before the step and stage 1 sees its results.
    kPlayerLoopPhysicsFixedStepSlot = 46,
    kPlayerLoopPhysicsInterpolationSlot = 53,
    // The director: frame begin, fixed-step begin, its seven evaluation stages (0 and 1 inside
    // every fixed step) and the immediate evaluations after stage 4.
    kPlayerLoopDirectorBeginFrameSlot = 33,
    kPlayerLoopDirectorBeginFixedStepSlot = 40,
    kPlayerLoopDirectorStage0Slot = 43,
    kPlayerLoopDirectorStage1Slot = 48,
    kPlayerLoopDirectorStage2Slot = 63,
    kPlayerLoopDirectorStage3Slot = 66,
    kPlayerLoopDirectorStage4Slot = 68,
    kPlayerLoopDirectorImmediateSlot = 69,
    kPlayerLoopDirectorStage5Slot = 81,
    kPlayerLoopDirectorStage6Slot = 93,
    // The immediate-mode GUI's queued input events, after interpolation and before Update.
    kPlayerLoopIMGUISlot = 56,
    // Tree wind, after the fixed steps and the input hooks, before the behaviours' update.
    kPlayerLoopTreeWindSlot = 59,
    // The graphics device moves the dynamic vertex buffer's frame on here while graphics jobs run.
    kPlayerLoopGraphicsJobsFrameSlot = 73,
    // The realtime-GI update, after the pre-render scene update, before queued messages.
    kPlayerLoopRealtimeGISlot = 88,
    kPlayerLoopRenderHookSlot = 102,
    // The game service's delivery of one queued completion, late in the frame.
    kPlayerLoopGameCenterSlot = 111,
    kPlayerLoopCanvasPreRenderFirstSlot = 117,
    kPlayerLoopCanvasPreRenderSecondSlot = 118,
    kPlayerLoopCanvasCameraFirstSlot = 119,
    kPlayerLoopCanvasCameraSecondSlot = 120,
    kPlayerLoopCanvasOverlaySlot = 121,
    kPlayerLoopDisplayGUISlot = 122,
    kPlayerLoopBeforeRenderFirstSlot = 123,
    kPlayerLoopEndOfFrameHookSlot = 124,
    kPlayerLoopBeforeRenderThirdSlot = 125,
    kPlayerLoopBeforeRenderScriptsSlot = 126,
    kPlayerLoopBeforeRenderSecondSlot = 127,
    kPlayerLoopRenderResourceHookSlot = 128,
};

struct PlayerLoopCallbacks
{
    PlayerLoopCallback slots[kPlayerLoopCallbackCount];
};

// The table; zero at program start.
PlayerLoopCallbacks& GetPlayerLoopCallbacks();

// Stores the player's own 48 callbacks into their slots (and nothing else).
void RegisterPlayerLoopPhases();
// Clears the slots RegisterPlayerLoopPhases fills.
void UnregisterPlayerLoopPhases();

// Registers the application messages (pause, focus, quit) with the message list; before the
// messages are numbered.
void RegisterPlayerMessages();
extern MessageDescriptor kOnApplicationPause; // one bool
extern MessageDescriptor kOnApplicationFocus; // one bool
extern MessageDescriptor kOnApplicationQuit;

void PlayerLoop();

// The fixed-step query of the loop: true while a fixed step is due (the time manager then has
// the fixed clock active). Tests and benchmarks may install their own; null restores the
// time manager's.
typedef bool (*PlayerLoopStepFixedFunction)();
void SetPlayerLoopStepFixedFunction(PlayerLoopStepFixedFunction function);
// The platform's application events (pause notices, display changes) delivered in the
// application-events phase, once per frame before the fixed-step loop; null: none.
void SetApplicationEventsHook(PlayerLoopCallback hook);

// The screen's part of the frame and of pausing, installed by the platform layer that owns the
// screen; an empty member is skipped. updateCursor runs in the cursor phase early in the frame,
// applyPendingResolution in the resolution phase after rendering (true: a resolution was
// applied, and the frame is presented again), playerPaused whenever the pause state leaves 0.
struct PlayerScreenHooks
{
    void (*updateCursor)();
    bool (*applyPendingResolution)();
    void (*playerPaused)();
    // Whether the display of this index renders this frame; empty: display 0 only.
    bool (*isDisplayActive)(int32_t displayIndex);
};
// The hooks stay owned by the caller; null means none.
VIREL_DECLARE_HOOK_TABLE(PlayerScreenHooks);

// What the player asks of the graphics device, installed by the device layer. Every member up to
// setSRGBWrite is required once installed, the ones after it may be empty; without hooks nothing
// is rendered or presented.
struct PlayerDeviceHooks
{
    // 0: present at the start of the next frame; 1: at the end of this one.
    int (*getPresentMode)();
    // False while the device is lost; recover answers whether it is valid again.
    bool (*isValid)();
    bool (*recover)();
    bool (*isInsideFrame)();
    void (*beginFrame)();
    void (*endFrame)();
    void (*present)();
    void (*frameStatistics)();
    // The back buffer made the render target and cleared to opaque black: what a display shows
    // that no camera draws.
    void (*clearBackBuffer)();
    // The device's sRGB-write state: each display's GUI step draws with it off and puts it back.
    bool (*getSRGBWrite)();
    void (*setSRGBWrite)(bool enable);
    // The back buffer made the render target: after the render-texture cameras, so the frame
    // begins on the screen, and after the displays, so what draws after them does too.
    void (*activateBackBuffer)();
    // The frame's dynamic geometry closed: jobs still filling device memory finish and give their
    // memory back before the frame ends.
    void (*endDynamicGeometry)();
    // The display whose cameras and GUI draw next.
    void (*setActiveDisplay)(int32_t displayIndex);
};
VIREL_DECLARE_HOOK_TABLE(PlayerDeviceHooks);
// A graphics device exists: its hooks are installed.
bool HasPlayerDeviceHooks();

// The frame's rendering and presenting.
void RenderFrame(bool presentNow);
void PresentFrame();
void PresentFrameWithHooks();
void PresentIfDue(int devicePresentMode);
void RunCanvasPreRenderHooks();
void RunBeforeRenderHooks();

// Called before a camera renders on its own, outside the camera loop: the first with its
// context value, then the second. The UI canvas installs its two pre-render steps (needing no
// context); a null function is skipped.
struct StandaloneRenderHooks
{
    void (*first)(void* context);
    void* context;
    void (*second)();
};
VIREL_DECLARE_HOOK_TABLE(StandaloneRenderHooks);
void RunStandaloneRenderHooks();
void RunEndOfFrameCalls(bool runDelayedCalls);

// Called with 1 before and 0 after every present; nothing installs one in this engine.
typedef void (*PlayerPresentHook)(int before);
void SetPlayerPresentHook(PlayerPresentHook hook);

struct PlayerFrameStats
{
    uint32_t values[15];
};
const PlayerFrameStats& GetPlayerFrameStats();

// This frame's sample of the world-is-playing flag.
bool PlayerLoopWorldIsPlaying();
bool GetPlayerRenderingEnabled();
void SetPlayerRenderingEnabled(bool enabled);
bool GetPlayerBatchMode();
void SetPlayerBatchMode(bool batchMode);
bool GetPlayerFrameRendered();
bool GetPlayerPresentRequested();
// A resolution change was applied: the frame is to be presented again at the next chance.
void NotePlayerResolutionApplied();

// 0 running, 1 paused, 2 paused while the application is inactive (also during shutdown).
int GetPlayerPauseState();
void SetPlayerPauseState(int state, bool notify);
// Told whenever the pause state changes (true: paused), right after audio; installed by the
// director of playable graphs. Null: nobody listens.
typedef void (*PlayerPauseHook)(bool paused);
void SetPlayerPauseHook(PlayerPauseHook hook);
bool GetApplicationFocus();
void SetApplicationFocus(bool focused);
void HandleLowMemory();
// Stores the rate, then tells the platform's frame driver, which reads it back to set its frame
// interval.
void SetTargetFrameRate(int rate);
int GetTargetFrameRate();
// Called after every SetTargetFrameRate; installed by the platform layer, null: nobody listens.
void SetTargetFrameRateChangedHook(PlayerLoopCallback hook);
// The asynchronous-uploads phase's work (every frame before the fixed-step loop, and the scene
// loader's integration step); installed by the textures library, null: no upload queue.
void SetAsyncUploadPhaseHook(PlayerLoopCallback hook);
void RunAsyncUploadPhaseHook();
// The pre-render scene update's work: the renderers' transform data, installed by the renderers
// library, or, where cameras exist, the cameras' library's whole update (renderers, then
// lights); null: no renderers.
void SetPreRenderSceneHook(PlayerLoopCallback hook);
// The custom render textures' update, installed by the lighting library; run only while
// rendering is on and the device hooks report a usable device. Null: none.
void SetCustomRenderTexturePhaseHook(PlayerLoopCallback hook);
// The shader maintenance phase's work near the end of the frame: shaders queued for rebuild or
// reset, then every material refreshed; installed by the shaders library. Null: no shaders.
void SetShaderMaintenancePhaseHook(PlayerLoopCallback hook);
PlayerLoopCallback GetShaderMaintenancePhaseHook();

// The cameras' part of the frame, installed by the cameras' library (kept by pointer; null: no
// cameras, nothing is drawn but the cleared back buffer). Every member is required once
// installed.
struct PlayerCameraHooks
{
    // Frame begin: when an enabled camera wants motion vectors, the motion-vector frame moves on
    // and every camera keeps this frame's view-projection as the previous one.
    bool (*anyCameraNeedsMotionVectors)();
    void (*beginMotionVectorFrame)();
    // Rendering: the cameras that draw into textures once, then each active display's cameras
    // before that display's overlay and GUI.
    void (*renderTextureCameras)();
    void (*renderCameras)(int32_t displayIndex);
    // A batch-mode frame renders nothing; the cameras' one-frame draws are dropped instead.
    void (*clearIntermediateRenderersInBatchMode)();
};
VIREL_DECLARE_HOOK_TABLE(PlayerCameraHooks);

// The displays a frame may draw, by index; the platform says which of them are active.
constexpr int32_t kPlayerMaxDisplayCount = 8;
// The platform's answer (PlayerScreenHooks::isDisplayActive); without screen hooks only display
// 0 is active.
bool IsPlayerDisplayActive(int32_t displayIndex);
// The display whose cameras, canvas overlay and GUI RenderFrame is drawing, which the overlay
// and display GUI slots draw for; 0 outside that loop.
int32_t GetPlayerRenderingDisplay();

// The scene renderer registry's part of the frame, installed by the render-node library: early
// in the frame, while rendering is on, renderers that no camera saw in the frame before are
// told they became invisible; after the end of the frame the frame's intermediate renderers
// go. Null, or an empty member: that phase does nothing.
struct PlayerSceneRendererHooks
{
    void (*endFrameVisibility)();
    void (*resetIntermediateRenderers)();
};
VIREL_DECLARE_HOOK_TABLE(PlayerSceneRendererHooks);
