/*
 * Runs the player's frame as a fixed order of numbered slots, each holding a function pointer that
 * may be null. PlayerLoop samples the play state, calls the slots before the fixed-step block,
 * repeats that block while a step is due, then calls the rest. RegisterPlayerLoopPhases puts the
 * phase functions into their slots, and these reach managers, scripts and the device through
 * null-checked getters and hook tables. RenderFrame sets s_FrameRendered and PresentFrame clears
 * it, which links drawing in one frame to a present that may come only at the start of the next.
 * The state is kept in plain file-level variables without locking.
 */
#include "Runtime/Player/PlayerLoop.h"

#include "Runtime/Core/Allocator/MemoryManager.h"
#include "Runtime/Core/Callbacks/GlobalCallbacks.h"
#include "Runtime/Core/Interfaces/IAudio.h"
#include "Runtime/Core/Interfaces/ModuleInterfaces.h"
#include "Runtime/Core/Jobs/BackgroundJobQueue.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Objects/BehaviourManager.h"
#include "Runtime/Objects/DelayedCallManager.h"
#include "Runtime/Objects/GameManager.h"
#include "Runtime/Objects/ManagerContext.h"
#include "Runtime/Player/BuildSettings.h"
#include "Runtime/Player/GUIEventManager.h"
#include "Runtime/Player/GameObjectUtility.h"
#include "Runtime/Player/InputManager.h"
#include "Runtime/Player/LoadSceneOperation.h"
#include "Runtime/Player/PreloadManager.h"
#include "Runtime/Player/TimeManager.h"
#include "Runtime/Scripting/ManagedCall.h"
#include "Runtime/Scripting/ModuleClassCaches.h"
#include "Runtime/ScriptComponents/Coroutine.h"
#include "Runtime/ScriptComponents/ScriptManager.h"
#include "Runtime/ScriptComponents/SendMessageQueue.h"

#include <utility>

MessageDescriptor kOnApplicationPause("OnApplicationPause", kSendToScripts,
                                      MessageDescriptor::ByPersistentTypeID{100001});
MessageDescriptor kOnApplicationFocus("OnApplicationFocus", kSendToScripts,
                                      MessageDescriptor::ByPersistentTypeID{100001});
MessageDescriptor kOnApplicationQuit("OnApplicationQuit", kSendToScripts);

namespace
{
PlayerLoopCallbacks s_Callbacks;

bool s_InPlayerLoop = false;
// Sampled once at the top of PlayerLoop, so a change of play mode during a frame reaches the
// phases only in the next one.
bool s_WorldIsPlaying = false;
bool s_BatchMode = false;
bool s_RenderingEnabled = true;
// True from the end of drawing until the picture is presented or a new resolution makes it stale.
bool s_FrameRendered = false;
// The display RenderFrame is drawing, for the per-display steps that its slots call.
int32_t s_RenderingDisplay = 0;
// Set when a resolution has been applied; PresentIfDue uses it up.
bool s_PresentRequested = false;
bool s_ApplicationFocus = true;
bool s_ResetRequestedAtLatch = false;
int s_TargetFrameRate = -1;
int s_PauseState = 0;
PlayerPauseHook s_PauseHook = nullptr;
PlayerPresentHook s_PresentHook = nullptr;
PlayerFrameStats s_FrameStats = {};
// When set, it replaces the time manager in deciding whether another fixed step is due.
PlayerLoopStepFixedFunction s_StepFixed = nullptr;
PlayerLoopCallback s_ApplicationEventsHook = nullptr;
PlayerLoopCallback s_TargetFrameRateChangedHook = nullptr;
PlayerLoopCallback s_AsyncUploadPhaseHook = nullptr;
PlayerLoopCallback s_PreRenderSceneHook = nullptr;
PlayerLoopCallback s_CustomRenderTextureHook = nullptr;
PlayerLoopCallback s_ShaderMaintenanceHook = nullptr;

// The graphics device's record, or null while there is no device.
const PlayerDeviceHooks* InstalledDevice()
{
    // The table is looked up by name once, but whether it is installed is asked on every call, so
    // a device that comes or goes is noticed at once.
    static const HookTableEntry* const s_Table = FindHookTable("PlayerDeviceHooks");
    return s_Table->IsInstalled() ? &GetPlayerDeviceHooks() : nullptr;
}

// The frame, in call order: the slots before the fixed-step block, the block, and the rest.
// The slots kept for modules this engine does not have (3, 2, 4-6, 9-11, 15, 20, 24, 27, 28,
// 37, 30, 32, 35, 38, 52, 44, 45, 47, 51, 54, 61, 58, 60, 65, 67, 72, 114, 83, 89, 80, 94, 115,
// 99, 108, 109) are left out of the order; every other slot is called in its place whether or
// not a module of this build fills it. Each slot gets a call site of its own: one shared
// indirect call with dozens of targets in turn is what a branch predictor handles worst, and a
// frame is mostly such calls.
using SlotsBeforeFixed =
    std::integer_sequence<int, 0, 1, 8, 12, 13, 14, 16, 17, 18, 19, 21, 22, 23, 25, 26, 29, 31, 33, 34, 36>;
using FixedSlots = std::integer_sequence<int, 39, 40, 41, 42, 43, 46, 48, 49, 50>;
using SlotsAfterFixed = std::integer_sequence<int, 53, 55, 56, 57, 59, 62, 63, 64, 66, 68, 69, 70, 71, 73, 74, 75, 76,
                                              81, 82, 77, 78, 79, 84, 85, 86, 87, 88, 90, 91, 92, 93, 95, 96, 97, 98,
                                              100, 101, 113, 103, 104, 105, 106, 107, 110, 111, 112>;

// The slot is a template argument, so its range is checked while compiling and costs nothing in
// the frame.
template <int Slot> inline void CallSlot()
{
    static_assert(Slot >= 0 && Slot < kPlayerLoopCallbackCount, "a slot of the table");
    // Read at the call: a callback earlier in the frame may have cleared it.
    if (PlayerLoopCallback callback = s_Callbacks.slots[Slot])
        callback();
}

// The comma fold runs strictly from left to right, so the frame order is the order of the sequence
// and not of the numbers: slot 82 comes before 77, and 113 between 101 and 103.
template <int... Slots> void CallSlots(std::integer_sequence<int, Slots...>)
{
    (CallSlot<Slots>(), ...);
}

// For hooks that a phase or a render step calls by itself. The slot number is not checked, so
// callers pass constants of the table.
void CallHook(int slot)
{
    if (PlayerLoopCallback callback = s_Callbacks.slots[slot])
        callback();
}

bool StepFixedOfTimeManager()
{
    TimeManager* manager = GetTimeManager();
    return manager != nullptr && manager->StepFixed();
}
void UpdateFrameTimeOfTimeManager()
{
    if (TimeManager* manager = GetTimeManager())
        manager->UpdateFrameTime();
}
void RequestNominalFrameOfTimeManager()
{
    if (TimeManager* manager = GetTimeManager())
        manager->RequestNominalFrame();
}
bool UsesOnMouseEventsOfBuildSettings()
{
    const BuildSettings* settings = GetBuildSettings();
    return settings != nullptr && settings->m_UsesOnMouseEvents;
}
void UpdateAxesOfInputManager()
{
    if (InputManager* manager = GetInputManager())
        manager->UpdateAxes();
}
bool GetResetRequestedOfInputManager()
{
    const InputManager* manager = GetInputManager();
    return manager != nullptr && manager->GetResetRequested();
}
void EndFrameOfInputManager()
{
    if (InputManager* manager = GetInputManager())
        manager->EndFrame();
}
void ResetInputStateOfInputManager()
{
    if (InputManager* manager = GetInputManager())
        manager->ResetInputState();
}
void ClearGUIEventQueue()
{
    if (GUIEventManager* queue = GetGUIEventManager())
        queue->Clear();
}
// With neither a replacement function nor a time manager the answer is false, which ends the
// fixed-step loop before its first round.
bool StepFixed()
{
    return s_StepFixed != nullptr ? s_StepFixed() : StepFixedOfTimeManager();
}

// The -1 for no device equals neither mode 0 nor mode 1, so a caller that compares with one of
// those may use the device right after without a null test.
int DevicePresentMode()
{
    return InstalledDevice() != nullptr ? InstalledDevice()->getPresentMode() : -1;
}

void RunDelayedCalls(int32_t mask)
{
    if (DelayedCallManager* manager = GetDelayedCallManager())
        manager->Update(mask);
}

// Script methods are only called while the script manager exists: it is what loads them.
void InvokeManagedStatic(ScriptingMethodPtr CoreModuleClassCache::*method)
{
    if (GetMonoManagerPtr() == nullptr)
        return;
    // The member pointer says which cached method to read, and it is applied only once the cache
    // is known to exist. A null entry ends the call quietly.
    const CoreModuleClassCache* classes = GetCoreModuleClassCache();
    if (classes == nullptr || classes->*method == nullptr)
        return;
    ManagedCall call(classes->*method);
    call.Invoke();
}

// The application's notices to scripts (low memory, before render): an exception a script's
// handler raises is logged and the frame goes on.
void NotifyScripts(ScriptingMethodPtr CoreModuleClassCache::*method)
{
    if (GetMonoManagerPtr() == nullptr)
        return;
    const CoreModuleClassCache* classes = GetCoreModuleClassCache();
    if (classes == nullptr || classes->*method == nullptr)
        return;
    ScriptingObjectPtr exception = nullptr;
    ManagedRuntime::InvokeMethod(classes->*method, nullptr, nullptr, &exception);
    if (exception != nullptr)
        ManagedRuntime::LogException(exception, 0);
}

void UpdateNetworkManagerInSlot(int slot)
{
    if (!s_WorldIsPlaying)
        return;
    if (GameManager* manager = GetManagerFromTableUnchecked(slot))
        manager->NetworkUpdate();
}

// Without a device the present hook is not called either, so its listener never hears of a present
// that does not happen.
void PresentFrameWithHooksIfDevice()
{
    if (InstalledDevice() != nullptr)
        PresentFrameWithHooks();
}

// The player's callbacks. Those whose work belongs to a layer this engine does not have yet
// (texture uploads, the screen manager, renderers, shaders, the platform's event queues) keep
// their slot and condition so that the frame order stays whole.
void FrameBeginPhase()
{
    if (GetPlayerCameraHooks().anyCameraNeedsMotionVectors != nullptr &&
        GetPlayerCameraHooks().anyCameraNeedsMotionVectors())
        GetPlayerCameraHooks().beginMotionVectorFrame();
    // In the first slot of the frame, so the phases after it work with the new frame's time.
    UpdateFrameTimeOfTimeManager();
}
void AsyncUploadPhase()
{
    RunAsyncUploadPhaseHook();
}
void EmptyPlayerHook() {}
void JobCompletionCallbacksPhase()
{
    // The pending releases below run even when there is no job queue.
    if (BackgroundJobQueue* queue = GetBackgroundJobQueue())
        queue->ExecuteMainThreadCallbacks();
    RunPendingMainThreadReleases();
}
void ScreenCursorPhase()
{
    if (GetPlayerScreenHooks().updateCursor != nullptr)
        GetPlayerScreenHooks().updateCursor();
}
void PresentAtFrameStartPhase()
{
    // In mode 0 a picture drawn in one frame is presented here, at the start of the next. If
    // PresentPhase has already shown it because a present was requested, s_FrameRendered is false
    // and it is not presented twice.
    if (!s_BatchMode && DevicePresentMode() == 0 && s_FrameRendered)
        PresentFrameWithHooksIfDevice();
}
void FrameStatsAtFrameStartPhase()
{
    // Statistics are taken after the usual present of each mode: here, behind slot 17, for mode 0,
    // and at the end of the frame for mode 1.
    if (DevicePresentMode() == 0)
        InstalledDevice()->frameStatistics();
}
void PendingListSweepPhase()
{
    SweepPendingReleaseList();
}
void SceneLoadIntegrationPhase()
{
    GetPreloadManager().UpdateMainThread();
}
void SceneRendererRegistryPendingPhase()
{
    if (s_RenderingEnabled && GetPlayerSceneRendererHooks().endFrameVisibility != nullptr)
        GetPlayerSceneRendererHooks().endFrameVisibility();
}
void RenderResourceCleanupPhase()
{
    CallHook(kPlayerLoopRenderResourceHookSlot);
}
void InputAxesPhase()
{
    if (s_WorldIsPlaying)
        UpdateAxesOfInputManager();
}
void StartCallsPhase()
{
    RunDelayedCalls(kStartCallsPass);
}
void ApplicationEventsPhase()
{
    if (s_ApplicationEventsHook != nullptr)
        s_ApplicationEventsHook();
}
void FixedUpdateBehavioursPhase()
{
    RunFixedUpdateBehaviours(s_WorldIsPlaying);
}
void FixedDelayedCallsPhase()
{
    if (s_WorldIsPlaying)
        RunDelayedCalls(kFixedDelayedCallsPass);
}
void SynchronizationContextPhase()
{
    InvokeManagedStatic(&CoreModuleClassCache::m_VirelSynchronizationContextExecuteTasks);
}
void InputResetFlagLatchPhase()
{
    // Remembers whether a reset was already requested at slot 55, for comparison at slot 107.
    s_ResetRequestedAtLatch = GetResetRequestedOfInputManager();
}
void SendMouseEventsPhase()
{
    // The cheap tests come first, and a project whose build settings do not use mouse events never
    // gets as far as the script call.
    if (!s_WorldIsPlaying || !UsesOnMouseEventsOfBuildSettings() || GetMonoManagerPtr() == nullptr)
        return;
    const CoreModuleClassCache* classes = GetCoreModuleClassCache();
    if (classes == nullptr || classes->m_SendMouseEventsDoSendMouseEvents == nullptr)
        return;
    ManagedCall call(classes->m_SendMouseEventsDoSendMouseEvents);
    call.AddInt(1);
    call.Invoke();
}
void UpdateBehavioursPhase()
{
    RunUpdateBehaviours();
}
// Sits in two slots, 64 and 82, so the pass also runs after LateUpdate in slot 75 and a delayed
// call made there can still be served before rendering.
void DynamicDelayedCallsPhase()
{
    RunDelayedCalls(kDynamicDelayedCallsPass);
}
void NetworkManagerPhase()
{
    UpdateNetworkManagerInSlot(ManagerContext::kNetworkManager);
}
void MasterServerPhase()
{
    UpdateNetworkManagerInSlot(ManagerContext::kMasterServerInterface);
}
void LateUpdateBehavioursPhase()
{
    RunLateUpdateBehaviours();
}
void BeforeRenderPhase()
{
    RunBeforeRenderHooks();
}
void InvokeOnBeforeRenderScripts()
{
    NotifyScripts(&CoreModuleClassCache::m_ApplicationInvokeOnBeforeRender);
}
void CanvasPreRenderPhase()
{
    RunCanvasPreRenderHooks();
}
void ProceduralMaterialPhase() {}
// Custom render textures draw only on a device that can draw now.
void CustomRenderTexturePhase()
{
    if (s_CustomRenderTextureHook != nullptr && s_RenderingEnabled && InstalledDevice() != nullptr &&
        InstalledDevice()->isValid())
        s_CustomRenderTextureHook();
}
void PreRenderScenePhase()
{
    if (s_PreRenderSceneHook != nullptr)
        s_PreRenderSceneHook();
}
void QueuedSendMessagePhase()
{
    ProcessQueuedSendMessages(GetSendMessageQueue());
}
void CanvasCameraRegistrationPhase()
{
    // The slot named second is called before the one named first.
    CallHook(kPlayerLoopCanvasCameraSecondSlot);
    CallHook(kPlayerLoopCanvasCameraFirstSlot);
}
void RenderPhase()
{
    // Drawn without presenting, which leaves the device's frame open for the end-of-frame calls in
    // slot 98. This phase and the batch-mode one exclude each other, and with rendering disabled
    // neither does anything.
    if (s_RenderingEnabled && !s_BatchMode)
        RenderFrame(false);
}
void BatchModeRenderPhase()
{
    if (s_RenderingEnabled && s_BatchMode && GetPlayerCameraHooks().clearIntermediateRenderersInBatchMode != nullptr)
        GetPlayerCameraHooks().clearIntermediateRenderersInBatchMode();
}
void EndOfFrameCallsPhase()
{
    if (s_RenderingEnabled)
        RunEndOfFrameCalls(true);
}
void PresentPhase()
{
    if (!s_RenderingEnabled || s_BatchMode || InstalledDevice() == nullptr)
        return;
    const int mode = InstalledDevice()->getPresentMode();
    // RenderFrame(false) left the frame open, and it must be closed before the present. The test
    // covers frames in which nothing was drawn, for instance because the device was lost.
    if (InstalledDevice()->isInsideFrame())
        InstalledDevice()->endFrame();
    PresentIfDue(mode);
}
void SceneRendererRegistryResetPhase()
{
    if (GetPlayerSceneRendererHooks().resetIntermediateRenderers != nullptr)
        GetPlayerSceneRendererHooks().resetIntermediateRenderers();
}
void RenderHookPhase()
{
    if (s_RenderingEnabled)
        CallHook(kPlayerLoopRenderHookSlot);
}
void ScreenResolutionPhase()
{
    // Runs after the present in slot 100, so the request noted here is answered by the next
    // frame's PresentPhase, once a picture has been drawn at the new resolution.
    if (GetPlayerScreenHooks().applyPendingResolution != nullptr && GetPlayerScreenHooks().applyPendingResolution())
        NotePlayerResolutionApplied();
}
void InputEndOfFramePhase()
{
    EndFrameOfInputManager();
}
void GUIEventQueueClearPhase()
{
    ClearGUIEventQueue();
}
void ShaderMaintenancePhase()
{
    if (s_ShaderMaintenanceHook != nullptr)
        s_ShaderMaintenanceHook();
}
void InputResetIfFlaggedPhase()
{
    // Acts only on a request raised between slots 55 and 107. One that was already there at slot
    // 55 was latched as true and causes no reset here.
    if (GetResetRequestedOfInputManager() && !s_ResetRequestedAtLatch)
        ResetInputStateOfInputManager();
}
void AllocatorMaintenancePhase()
{
    GetMemoryManager().FrameMaintenance(false);
}
void FrameStatsAtFrameEndPhase()
{
    if (DevicePresentMode() == 1)
        InstalledDevice()->frameStatistics();
}

struct PlayerPhase
{
    // Eight bits hold slots up to 255; a larger constant in the table below would be a narrowing
    // conversion and would not compile.
    uint8_t slot;
    PlayerLoopCallback callback;
};

// The rows only say which function goes into which slot; the slot sequences above decide when it
// runs. A slot should appear once, as a later row would overwrite an earlier one, while a function
// may appear several times.
const PlayerPhase kPlayerPhases[] = {
    {0, &FrameBeginPhase},
    {1, &AsyncUploadPhase},
    {8, &EmptyPlayerHook},
    {13, &JobCompletionCallbacksPhase},
    {14, &ScreenCursorPhase},
    {16, &EmptyPlayerHook},
    {17, &PresentAtFrameStartPhase},
    {18, &FrameStatsAtFrameStartPhase},
    {19, &PendingListSweepPhase},
    {21, &SceneLoadIntegrationPhase},
    {22, &SceneRendererRegistryPendingPhase},
    {23, &RenderResourceCleanupPhase},
    {26, &InputAxesPhase},
    {29, &StartCallsPhase},
    {31, &ApplicationEventsPhase},
    {39, &EmptyPlayerHook},
    {42, &FixedUpdateBehavioursPhase},
    {49, &FixedDelayedCallsPhase},
    {50, &SynchronizationContextPhase},
    {55, &InputResetFlagLatchPhase},
    {57, &SendMouseEventsPhase},
    {62, &UpdateBehavioursPhase},
    {64, &DynamicDelayedCallsPhase},
    {70, &NetworkManagerPhase},
    {71, &MasterServerPhase},
    {75, &LateUpdateBehavioursPhase},
    {76, &BeforeRenderPhase},
    {kPlayerLoopBeforeRenderScriptsSlot, &InvokeOnBeforeRenderScripts},
    {78, &CanvasPreRenderPhase},
    {82, &DynamicDelayedCallsPhase},
    {85, &ProceduralMaterialPhase},
    {86, &CustomRenderTexturePhase},
    {87, &PreRenderScenePhase},
    {90, &QueuedSendMessagePhase},
    {95, &CanvasCameraRegistrationPhase},
    {96, &RenderPhase},
    {97, &BatchModeRenderPhase},
    {98, &EndOfFrameCallsPhase},
    {100, &PresentPhase},
    {101, &SceneRendererRegistryResetPhase},
    {113, &RenderHookPhase},
    {103, &ScreenResolutionPhase},
    {104, &InputEndOfFramePhase},
    {105, &GUIEventQueueClearPhase},
    {106, &ShaderMaintenancePhase},
    {107, &InputResetIfFlaggedPhase},
    {110, &AllocatorMaintenancePhase},
    {112, &FrameStatsAtFrameEndPhase},
};
static_assert(sizeof(kPlayerPhases) / sizeof(kPlayerPhases[0]) == 48, "the player owns 48 slots");

// Holds the flag for the length of one frame and clears it on every way out, an exception
// included. It cannot be copied, since the copy's destructor would clear the flag while the frame
// is still running.
struct ReentryGuard
{
    ReentryGuard() { s_InPlayerLoop = true; }
    ~ReentryGuard() { s_InPlayerLoop = false; }
    ReentryGuard(const ReentryGuard&) = delete;
    ReentryGuard& operator=(const ReentryGuard&) = delete;
};
} // namespace

PlayerLoopCallbacks& GetPlayerLoopCallbacks()
{
    return s_Callbacks;
}

void RegisterPlayerLoopPhases()
{
    for (const PlayerPhase& phase : kPlayerPhases)
        s_Callbacks.slots[phase.slot] = phase.callback;
}

void UnregisterPlayerLoopPhases()
{
    // An empty slot is skipped when its turn comes, so the loop can still be called with the
    // phases removed.
    for (const PlayerPhase& phase : kPlayerPhases)
        s_Callbacks.slots[phase.slot] = nullptr;
}

void RegisterPlayerMessages()
{
    RegisterMessage(kOnApplicationPause);
    RegisterMessage(kOnApplicationFocus);
    RegisterMessage(kOnApplicationQuit);
    RegisterMessage(kOnLevelWasLoaded);
}

void PlayerLoop()
{
    if (s_InPlayerLoop)
    {
        ErrorString("An abnormal situation has occurred: the PlayerLoop internal function has been called recursively. "
                    "Please contact Customer Support with a sample project so that we can reproduce the problem and "
                    "troubleshoot it.");
        return;
    }
    // Created only after the test above: a guard in the refused inner call would clear the flag of
    // the outer frame when it returned.
    ReentryGuard guard;
    s_WorldIsPlaying = IsPlayModeActive();
    CallSlots(SlotsBeforeFixed());
    // Asked again after each round. If StepFixed answers true, true, false, the nine fixed slots
    // run twice; if the first answer is false, the frame has no fixed step.
    while (StepFixed())
        CallSlots(FixedSlots());
    CallSlots(SlotsAfterFixed());
}

VIREL_DEFINE_HOOK_TABLE(PlayerScreenHooks, kHookTableRequired, VIREL_HOOK_SLOT(updateCursor),
                        VIREL_HOOK_SLOT(applyPendingResolution), VIREL_HOOK_SLOT(playerPaused),
                        VIREL_HOOK_SLOT(isDisplayActive))
VIREL_DEFINE_HOOK_TABLE(PlayerCameraHooks, kHookTableRequired, VIREL_HOOK_SLOT(anyCameraNeedsMotionVectors),
                        VIREL_HOOK_SLOT(beginMotionVectorFrame), VIREL_HOOK_SLOT(renderTextureCameras),
                        VIREL_HOOK_SLOT(renderCameras), VIREL_HOOK_SLOT(clearIntermediateRenderersInBatchMode))

int32_t GetPlayerRenderingDisplay()
{
    return s_RenderingDisplay;
}

bool IsPlayerDisplayActive(int32_t displayIndex)
{
    // Without a screen layer only display 0 counts as active, so RenderFrame still draws once.
    if (GetPlayerScreenHooks().isDisplayActive != nullptr)
        return GetPlayerScreenHooks().isDisplayActive(displayIndex);
    return displayIndex == 0;
}

void SetApplicationEventsHook(PlayerLoopCallback hook)
{
    s_ApplicationEventsHook = hook;
}

void SetPlayerLoopStepFixedFunction(PlayerLoopStepFixedFunction function)
{
    s_StepFixed = function;
}

VIREL_DEFINE_HOOK_TABLE(PlayerDeviceHooks, kHookTableRequired, VIREL_HOOK_SLOT(getPresentMode),
                        VIREL_HOOK_SLOT(isValid), VIREL_HOOK_SLOT(recover), VIREL_HOOK_SLOT(isInsideFrame),
                        VIREL_HOOK_SLOT(beginFrame), VIREL_HOOK_SLOT(endFrame), VIREL_HOOK_SLOT(present),
                        VIREL_HOOK_SLOT(frameStatistics), VIREL_HOOK_SLOT(clearBackBuffer),
                        VIREL_HOOK_SLOT(getSRGBWrite), VIREL_HOOK_SLOT(setSRGBWrite),
                        VIREL_HOOK_SLOT(activateBackBuffer), VIREL_HOOK_SLOT(endDynamicGeometry),
                        VIREL_HOOK_SLOT(setActiveDisplay))

bool HasPlayerDeviceHooks()
{
    return InstalledDevice() != nullptr;
}

namespace
{
// The GUI draws in the target's own encoding: sRGB writing is off for it and back as it was after.
void RenderDisplayGUI()
{
    // Where the device has no query for it, the state is taken as off, and that is what is put
    // back afterwards.
    const bool srgbWrite = InstalledDevice()->getSRGBWrite != nullptr && InstalledDevice()->getSRGBWrite();
    if (InstalledDevice()->setSRGBWrite != nullptr)
        InstalledDevice()->setSRGBWrite(false);
    CallHook(kPlayerLoopDisplayGUISlot);
    if (InstalledDevice()->setSRGBWrite != nullptr)
        InstalledDevice()->setSRGBWrite(srgbWrite);
}
} // namespace

// Draws the render-texture cameras first, then cameras, overlay canvases and GUI for each active
// display. With presentNow false the device's frame stays open and closing it is left to the
// caller.
void RenderFrame(bool presentNow)
{
    if (InstalledDevice() == nullptr)
        return;
    // One recovery attempt a frame, taken at its word: a device that keeps answering that it
    // recovered while staying lost must not hold the frame in a loop.
    if (!InstalledDevice()->isValid() && !InstalledDevice()->recover())
    {
        LogString("Skipped rendering frame because GfxDevice is in invalid state (device lost)");
        return;
    }
    if (GetPlayerCameraHooks().renderTextureCameras != nullptr)
        GetPlayerCameraHooks().renderTextureCameras();
    // The last render-texture camera left its texture as the target.
    if (InstalledDevice()->activateBackBuffer != nullptr)
        InstalledDevice()->activateBackBuffer();
    // The frame may have been opened already, for instance by drawing into a render texture, and
    // must not be begun twice.
    if (!InstalledDevice()->isInsideFrame())
        InstalledDevice()->beginFrame();
    // The frame starts from a defined black rather than from whatever the back buffer held: it
    // is what shows where no camera draws.
    InstalledDevice()->clearBackBuffer();
    bool otherDisplay = false;
    for (int32_t display = 0; display < kPlayerMaxDisplayCount; ++display)
    {
        if (!IsPlayerDisplayActive(display))
            continue;
        // Set before the hooks run, because they take no display argument of their own and read it
        // through GetPlayerRenderingDisplay.
        s_RenderingDisplay = display;
        // Remembers whether anything but display 0 was selected: displays 0 and 2 give true and
        // the device is switched back at the end, display 0 alone gives false.
        otherDisplay = otherDisplay || display != 0;
        if (InstalledDevice()->setActiveDisplay != nullptr)
            InstalledDevice()->setActiveDisplay(display);
        if (GetPlayerCameraHooks().renderCameras != nullptr)
            GetPlayerCameraHooks().renderCameras(display);
        // Later drawing covers earlier, so the overlay lies over the cameras' picture and the GUI
        // over both.
        CallHook(kPlayerLoopCanvasOverlaySlot);
        RenderDisplayGUI();
    }
    if (InstalledDevice()->endDynamicGeometry != nullptr)
        InstalledDevice()->endDynamicGeometry();
    if (InstalledDevice()->activateBackBuffer != nullptr)
        InstalledDevice()->activateBackBuffer();
    // Has to come before the present below, which clears it again.
    s_FrameRendered = true;
    if (presentNow)
    {
        InstalledDevice()->endFrame();
        PresentFrame();
    }
    // What draws outside the frame (end-of-frame work, the next frame's first steps) goes to the
    // first display.
    s_RenderingDisplay = 0;
    if (otherDisplay && InstalledDevice()->setActiveDisplay != nullptr)
        InstalledDevice()->setActiveDisplay(0);
}

void PresentFrame()
{
    if (InstalledDevice() != nullptr)
        InstalledDevice()->present();
    // Cleared even without a device, so no stale picture stays marked as waiting.
    s_FrameRendered = false;
}

void PresentFrameWithHooks()
{
    // The hook is called with 1 before the present and with 0 after it; it is read again for the
    // second call because the first may have changed it.
    if (s_PresentHook != nullptr)
        s_PresentHook(1);
    PresentFrame();
    if (s_PresentHook != nullptr)
        s_PresentHook(0);
}

void PresentIfDue(int devicePresentMode)
{
    // Mode 1 presents each time. Mode 0 presents only on request and otherwise leaves it to the
    // start of the next frame. Any other mode never presents here, and the request is dropped in
    // every case.
    if (devicePresentMode == 1 || (devicePresentMode == 0 && s_PresentRequested))
        PresentFrameWithHooks();
    s_PresentRequested = false;
}

void RunCanvasPreRenderHooks()
{
    CallHook(kPlayerLoopCanvasPreRenderFirstSlot);
    CallHook(kPlayerLoopCanvasPreRenderSecondSlot);
}

void RunBeforeRenderHooks()
{
    CallHook(kPlayerLoopBeforeRenderFirstSlot);
    CallHook(kPlayerLoopBeforeRenderSecondSlot);
    CallHook(kPlayerLoopBeforeRenderThirdSlot);
    // Goes through the table, so it runs whatever the slot holds now; after
    // UnregisterPlayerLoopPhases that can be nothing.
    CallHook(kPlayerLoopBeforeRenderScriptsSlot);
}

VIREL_DEFINE_HOOK_TABLE(StandaloneRenderHooks, kHookTableRequired, VIREL_HOOK_SLOT(first),
                        VIREL_OPTIONAL_HOOK_SLOT(context), VIREL_HOOK_SLOT(second))

void RunStandaloneRenderHooks()
{
    const StandaloneRenderHooks& hooks = GetStandaloneRenderHooks();
    if (hooks.first != nullptr)
        hooks.first(hooks.context);
    if (hooks.second != nullptr)
        hooks.second();
}

void RunEndOfFrameCalls(bool runDelayedCalls)
{
    // With false the whole function does nothing: the hook slot below is skipped along with the
    // delayed calls.
    if (!runDelayedCalls)
        return;
    RunDelayedCalls(kEndOfFrameCallsPass);
    CallHook(kPlayerLoopEndOfFrameHookSlot);
}

void SetPlayerPresentHook(PlayerPresentHook hook)
{
    s_PresentHook = hook;
}

const PlayerFrameStats& GetPlayerFrameStats()
{
    return s_FrameStats;
}

bool PlayerLoopWorldIsPlaying()
{
    return s_WorldIsPlaying;
}

bool GetPlayerRenderingEnabled()
{
    return s_RenderingEnabled;
}

void SetPlayerRenderingEnabled(bool enabled)
{
    s_RenderingEnabled = enabled;
}

bool GetPlayerBatchMode()
{
    return s_BatchMode;
}

void SetPlayerBatchMode(bool batchMode)
{
    s_BatchMode = batchMode;
}

bool GetPlayerFrameRendered()
{
    return s_FrameRendered;
}

bool GetPlayerPresentRequested()
{
    return s_PresentRequested;
}

void NotePlayerResolutionApplied()
{
    // The picture drawn at the old size must not be presented at the start of the next frame. The
    // request makes that frame present as soon as it is drawn, even in mode 0.
    s_FrameRendered = false;
    s_PresentRequested = true;
}

int GetPlayerPauseState()
{
    return s_PauseState;
}

void SetPlayerPauseState(int state, bool notify)
{
    // State 2 outranks state 1: after 0, 1, 2, 1 the state is still 2, and only 0 releases it.
    // Repeating the current state does nothing, so audio and hooks are not told twice.
    if (state == s_PauseState || (state == 1 && s_PauseState == 2))
        return;
    // The request is dropped rather than remembered; the state stays as it was and a later call
    // can still make the change.
    if (!IsManagerInTable(ManagerContext::kBuildSettings))
        return;
    // Audio and the playing graphs pause with the player; the time manager is asked for a
    // nominal next frame so that the pause does not count as one long frame.
    if (IAudio* audio = GetAudioInterface())
        audio->SetPlayerPause(state != 0);
    if (s_PauseHook != nullptr)
        s_PauseHook(state != 0);
    RequestNominalFrameOfTimeManager();
    // Stored after audio, the pause hook and the time manager have been dealt with, so these still
    // read the old state, while the screen hook and the listeners below read the new one.
    s_PauseState = state;
    if (state != 0 && GetPlayerScreenHooks().playerPaused != nullptr)
        GetPlayerScreenHooks().playerPaused();
    // Listeners get 1 for state 2 and 0 for state 0. Entering state 1 tells them nothing, even
    // with notify set.
    if ((state == 0 || state == 2) && notify)
        GetGlobalCallbackTable().playerPauseStateChanged.Invoke(state == 2 ? 1 : 0);
}

void SetPlayerPauseHook(PlayerPauseHook hook)
{
    s_PauseHook = hook;
}

bool GetApplicationFocus()
{
    return s_ApplicationFocus;
}

void SetApplicationFocus(bool focused)
{
    if (!IsManagerInTable(ManagerContext::kBuildSettings))
        return;
    // Stored before the message goes out, so a handler that asks for the focus gets the new value.
    // There is no comparison with the old value, so setting the same focus again sends the message
    // again.
    s_ApplicationFocus = focused;
    MessageData data;
    data.SetBool(kOnApplicationFocus.GetParameterType(), focused);
    SendMessageToAllGameObjects(kOnApplicationFocus, data);
}

void HandleLowMemory()
{
    // The engine's own listeners are told before the scripts.
    GetGlobalCallbackTable().didReceiveLowMemory.Invoke();
    NotifyScripts(&CoreModuleClassCache::m_ApplicationCallLowMemory);
}

void SetTargetFrameRate(int rate)
{
    // Stored first, so the hook can read the new rate. The hook is called even when the rate has
    // not changed.
    s_TargetFrameRate = rate;
    if (s_TargetFrameRateChangedHook != nullptr)
        s_TargetFrameRateChangedHook();
}

void SetAsyncUploadPhaseHook(PlayerLoopCallback hook)
{
    s_AsyncUploadPhaseHook = hook;
}

void RunAsyncUploadPhaseHook()
{
    if (s_AsyncUploadPhaseHook != nullptr)
        s_AsyncUploadPhaseHook();
}

void SetPreRenderSceneHook(PlayerLoopCallback hook)
{
    s_PreRenderSceneHook = hook;
}

void SetCustomRenderTexturePhaseHook(PlayerLoopCallback hook)
{
    s_CustomRenderTextureHook = hook;
}

void SetShaderMaintenancePhaseHook(PlayerLoopCallback hook)
{
    s_ShaderMaintenanceHook = hook;
}

PlayerLoopCallback GetShaderMaintenancePhaseHook()
{
    return s_ShaderMaintenanceHook;
}

VIREL_DEFINE_HOOK_TABLE(PlayerSceneRendererHooks, kHookTableRequired, VIREL_HOOK_SLOT(endFrameVisibility),
                        VIREL_HOOK_SLOT(resetIntermediateRenderers))

void SetTargetFrameRateChangedHook(PlayerLoopCallback hook)
{
    s_TargetFrameRateChangedHook = hook;
}

int GetTargetFrameRate()
{
    return s_TargetFrameRate;
}
