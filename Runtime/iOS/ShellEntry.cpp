#include "Runtime/iOS/ShellEntry.h"

#include "Runtime/Core/Interfaces/IAudio.h"
#include "Runtime/Core/Interfaces/ModuleInterfaces.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Startup/RuntimeInitializeAndCleanup.h"
#include "Runtime/Core/Threads/CurrentThread.h"
#include "Runtime/Core/Utilities/CommandLine.h"
#include "Runtime/Core/Utilities/CommandLineSwitches.h"
#include "Runtime/Core/Utilities/PathNameUtility.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/MeshVertexFormat.h"
#include "Runtime/Materials/GraphicsSettings.h"
#include "Runtime/Objects/BootConfig.h"
#include "Runtime/Objects/GameManager.h"
#include "Runtime/Objects/ManagerContext.h"
#include "Runtime/Player/BuildSettings.h"
#include "Runtime/Player/GameObjectUtility.h"
#include "Runtime/Player/InputManager.h"
#include "Runtime/Player/LoadSceneOperation.h"
#include "Runtime/Player/PlayerLoop.h"
#include "Runtime/Player/PlayerSettings.h"
#include "Runtime/Player/PlayerStartup.h"
#include "Runtime/Player/PreloadManager.h"
#include "Runtime/Player/RuntimeSceneManager.h"
#include "Runtime/Player/TimeManager.h"
#include "Runtime/Player/TouchSource.h"
#include "Runtime/RenderNodes/SceneRendererRegistry.h"
#include "Runtime/ScriptComponents/ScriptManager.h"
#include "Runtime/Scripting/ManagedRuntime.h"
#include "Runtime/Shaders/ShaderGlobals.h"
#include "Runtime/Shaders/ShaderTimeParameters.h"
#include "Runtime/Shaders/ShaderPassState.h"
#include "Runtime/Textures/TempRenderTexturePool.h"
#include "Runtime/iOS/AssetCatalogFileSystem.h"
#include "Runtime/iOS/DeferredApplicationEvents.h"
#include "Runtime/iOS/Preferences.h"
#include "Runtime/iOS/RenderingSurfaceBridge.h"
#include "Runtime/iOS/ScreenManager.h"
#include "Runtime/iOS/ShellSlots.h"
#include "Runtime/iOS/TouchTable.h"

#include <cstdio>
#include <cstdlib>

namespace
{
enum EngineStage
{
    kNotStarted,
    kPreInitialized,
    kRunningWithoutGraphics,
    kGraphicsReady,
    kRunning,
    kShutDown,
};

EngineStage s_Stage = kNotStarted;
bool s_PauseMessageQueued = false;
bool s_TouchResetDone = false;
// Filled at launch; the player keeps a pointer to it until shutdown.
const char* s_ProgramPath = "";

[[noreturn]] void FailStartup(const char* what)
{
    PrintConsole("   %s\n", what);
    std::exit(1);
}

void WarnIfPauseCallOffMainThread()
{
    if (!CurrentThread::IsMainThread())
        PrintConsole("Warning: Calling VirelPause functions should be done on the main thread!\n");
}

// The time manager is stored with the managers that are read after graphics; data without one
// keeps time with a default one.
void InstallDefaultTimeManager()
{
    if (GetTimeManager() != nullptr)
        return;
    TimeManager* time = Object::Produce<TimeManager>();
    time->Reset();
    SetManagerInTable(ManagerContext::kTimeManager, time);
}

// The display link follows a script's target frame rate: the shell reads the stored rate back.
void TellShellOfTargetFrameRate()
{
    if (const ShellSlots& slots = GetShellSlots(); slots.framerateChange != nullptr)
        slots.framerateChange(-1);
}

void InstallTargetFrameRateHook(void*)
{
    SetTargetFrameRateChangedHook(&TellShellOfTargetFrameRate);
}

void RemoveTargetFrameRateHook(void*)
{
    SetTargetFrameRateChangedHook(nullptr);
}

void SendPauseMessage(bool paused)
{
    MessageData data;
    data.SetBool(kOnApplicationPause.GetParameterType(), paused);
    SendMessageToAllGameObjects(kOnApplicationPause, data);
}
} // namespace

void PreInitEngineFromShell(int argc, const char** argv, const char* dataFolder)
{
    if (s_Stage != kNotStarted)
        return;
    if (argv == nullptr || argc < 0)
        argc = 0;
    s_ProgramPath = argc > 0 && argv[0] != nullptr ? argv[0] : "";
    const char* const* afterProgram = argc > 0 ? argv + 1 : argv;
    const int afterCount = argc > 0 ? argc - 1 : 0;
    if (!ReadBootConfig(afterProgram, afterCount, "%s/%s", dataFolder != nullptr ? dataFolder : "", "boot.config"))
    {
        WarningString("no boot config - using default values");
        ParseCommandLineIntoBootOptions(afterProgram, afterCount);
    }
    SetupCommandLine(argc, argv);
    ParseGfxThreadingOptions();
    InitializeRuntimeOnce(argc, argv);
    s_Stage = kPreInitialized;
}

namespace
{
// The audio module is told of the quit, for the objects on its quit list.
void StopAudioForQuit()
{
    if (IAudio* audio = GetAudioInterface())
        audio->AudioQuit();
}

// The legacy network managers of the two network slots take their quit, where a build has them.
void StopNetworkForQuit()
{
    for (const int slot : {ManagerContext::kNetworkManager, ManagerContext::kMasterServerInterface})
        if (GameManager* manager = GetManagerFromTable(slot))
            manager->NetworkOnApplicationQuit();
}

// The shell's steps and its platform layer's (the screen manager with the engine, the preferences
// written at shutdown), the quit of audio and of the network managers, with the preload manager's, the managed
// runtime's end, the touch input's release, the GPU check, the device's finish, the temporary render textures with the
// engine and the global pass state, the static vertex formats, the error shader, the shader time, the scene renderers'
// reset and the graphics settings' preparation.
const PlayerStartupHooks kShellStartupHooks = {&CreateScreenManager,
                                               &StopAudioForQuit,
                                               &StopNetworkForQuit,
                                               &ResetScreenCursorForQuit,
                                               &StopPreloadManager,
                                               &DropLoadingScenesAtShutdown,
                                               &DestroyPreloadManager,
                                               &SynchronizePreferences,
                                               &DestroyScreenManager,
                                               &ShutdownTouchInput,
                                               &ManagedRuntime::Shutdown,
                                               nullptr,
                                               nullptr,
                                               &CreateTempRenderTexturePool,
                                               &DestroyTempRenderTexturePool,
                                               &CreateGlobalShaderPassState,
                                               &InitializeStaticVertexFormats,
                                               &LoadErrorShaderAtGraphicsStartup,
                                               &PrepareGraphicsSettingsForDevice,
                                               &ResetSceneIntermediateRenderers,
                                               &CheckGraphicsRequirementsForPlayer,
                                               &SetShaderTimeParametersFromTimeManager,
                                               &FinishRenderingFromShell,
                                               nullptr,
                                               &ReleaseDefaultShader,
                                               &DestroyGlobalShaderPassState};
} // namespace

const PlayerStartupHooks& GetShellStartupHooks()
{
    return kShellStartupHooks;
}

int GetGfxThreadingChoice()
{
    return GetGfxThreadingMode();
}

void InitEngineFromShell(const char* bundlePath, const char* dataFolder)
{
    if (s_Stage != kPreInitialized)
        return;
    const core::string bundle(bundlePath != nullptr ? bundlePath : "", kMemString);
    const core::string data = dataFolder != nullptr ? core::string(dataFolder, kMemString)
                                                    : JoinPath(bundle, core::string("Data", kMemString));
    const core::string managed = JoinPath(data, core::string("Managed", kMemString));
    const char* arguments[1] = {s_ProgramPath};
    if (!ManagedRuntime::Initialize(managed.c_str(), managed.c_str(), 1, arguments))
        FailStartup("OZMIRT intialization failed");

    SetPlayerStartupHooks(&kShellStartupHooks);
    InstallTouchTableAsTouchSource();

    MountAssetCatalog(data.c_str());
    s_Stage = kRunningWithoutGraphics;
    if (!PlayerInitEngineNoGraphics(data.c_str(), bundle.c_str()))
        FailStartup("engine intialization failed");
    ApplyPlayerSettingsOrientations();
}

void InitEngineGraphicsFromShell()
{
    if (s_Stage != kRunningWithoutGraphics)
        return;
    if (InitializeGfxDeviceFromOptions(0) == nullptr)
        FailStartup("gfx device intialization failed");
    if (ScreenManager* screen = GetScreenManager())
        screen->GetLowerResBlitTexture();
    if (!PlayerInitEngineGraphics())
        FailStartup("gfx intialization failed");
    InstallDefaultTimeManager();
    if (const ShellSlots& slots = GetShellSlots(); slots.startMotionUpdates != nullptr)
        slots.startMotionUpdates();
    ResetTouchInput();
    s_Stage = kGraphicsReady;
}

void LoadFirstSceneFromShell()
{
    if (s_Stage != kGraphicsReady)
        return;
    GetTimeManager()->ResetTime(true);
    // The player plays from its first scene on: that scene's objects are read and woken as every
    // later scene's are, so that a missing script among them is reported and its scripts may
    // destroy objects from Awake.
    SetPlayModeActive(true);
    const BuildSettings* build = GetBuildSettings();
    if (build != nullptr && build->GetSceneCount() > 0)
        LoadFirstScene(false);
    // The device's frame statistics time the frames from the first one on.
    if (IsGfxDevicePresent())
        GetGfxDevice().BeginFrameStats();
    s_Stage = kRunning;
}

void UpdateShellInputForFrame()
{
    if (s_Stage != kRunning || GetPlayerPauseState() != 0)
        return;
    if (!s_TouchResetDone)
    {
        s_TouchResetDone = true;
        ResetTouchInput();
    }
    const ShellSlots& slots = GetShellSlots();
    if (slots.pollDeviceMotion != nullptr)
        slots.pollDeviceMotion();
    UpdateTouchesForFrame();
    if (slots.pollGameControllers != nullptr)
        slots.pollGameControllers();
}

void RunFrameFromShell()
{
    RunFrame(IsBatchMode());
}

void RunFrame(bool batchMode)
{
    if (s_Stage != kRunning)
        return;
    SetBatchMode(batchMode);
    SetPlayerBatchMode(batchMode);
    SetPlayerRenderingEnabled(!batchMode);
    PlayerLoop();

    const InputManager* input = GetInputManager();
    if (input == nullptr)
        return;
    const ShellSlots& slots = GetShellSlots();
    if (input->GetQuitConfirmed())
    {
        ShutdownEngineFromShell();
        if (slots.quitApplication != nullptr)
            slots.quitApplication();
        else
            std::exit(0);
    }
    else if (input->GetQuitRequested())
    {
        ShutdownEngineFromShell();
        if (slots.stopDisplayLink != nullptr)
            slots.stopDisplayLink();
    }
}

void SetPausedFromShell(int paused)
{
    WarnIfPauseCallOffMainThread();
    if (s_Stage != kRunning)
        return;
    if (!s_PauseMessageQueued)
        SendPauseMessage(paused != 0);
    s_PauseMessageQueued = false;
    SetPlayerPauseState(paused != 0 ? 2 : 0, true);
    SynchronizePreferences();
}

bool IsPausedFromShell()
{
    return GetPlayerPauseState() == 2;
}

void WillPauseFromShell()
{
    WarnIfPauseCallOffMainThread();
    if (s_Stage != kRunning || GetPlayerPauseState() == 2 || IsApplicationResumeQueued())
        return;
    // OnApplicationPause reaches scripts in the next frame, not again from SetPausedFromShell.
    s_PauseMessageQueued = true;
    QueueApplicationPause();
}

void WillResumeFromShell()
{
    WarnIfPauseCallOffMainThread();
    if (s_Stage != kRunning || GetPlayerPauseState() != 2 || IsApplicationPauseQueued())
        return;
    s_PauseMessageQueued = true;
    QueueApplicationResume();
}

void SetFocusFromShell(int focused)
{
    if (s_Stage == kRunning)
        SetApplicationFocus(focused != 0);
}

void LowMemoryFromShell()
{
    if (s_Stage == kRunning || s_Stage == kGraphicsReady || s_Stage == kRunningWithoutGraphics)
        HandleLowMemory();
}

void ShutdownEngineFromShell()
{
    if (s_Stage == kNotStarted || s_Stage == kShutDown)
        return;
    const bool launched = s_Stage != kPreInitialized;
    s_Stage = kShutDown;
    if (!launched)
    {
        ShutdownRuntime();
        return;
    }
    UnmountAssetCatalog();
    // Without player settings the player's shutdown has nothing of the engine to stop; the
    // managed runtime that launching started still goes.
    const bool engineLoaded = GetPlayerSettings() != nullptr;
    // The displays' engine surfaces are records of the graphics device: they go while it
    // still exists, before the player's shutdown takes the device down. Through the render
    // thread the device is taken for it, so that no frame the render thread still starts makes
    // records of its own after them.
    if (GetShellSlots().releaseRenderSurfacesAllDisplays != nullptr)
    {
        const bool threaded =
            IsGfxDevicePresent() && IsRealGfxDevicePresent() && &GetGfxDevice() != &GetRealGfxDevice();
        if (threaded)
            GetGfxDevice().AcquireThreadOwnership();
        GetShellSlots().releaseRenderSurfacesAllDisplays();
        if (threaded)
            GetGfxDevice().ReleaseThreadOwnership();
    }
    ShutdownPlayer(true);
    DestroyGfxDevice();
    if (!engineLoaded)
        ManagedRuntime::Shutdown();
    SetPlayerStartupHooks(nullptr);
    RemoveTouchTableAsTouchSource();
    ShutdownRuntime();
}

bool IsEngineShutDownFromShell()
{
    return s_Stage == kShutDown;
}

void SetJoystickAxisFromShell(int joystick, int axis, float value)
{
    if (InputManager* input = GetInputManager())
        input->SetJoystickAxis(joystick, axis, value);
}

void SetKeyStateFromShell(int key, bool down)
{
    InputManager* input = GetInputManager();
    if (input != nullptr && KeyCodes::IsValid(key))
        input->SetKeyState(key, down);
}

int GetKeyCodeFromName(const char* name)
{
    return name != nullptr ? KeyFromName(name) : 0;
}

int GetTargetFrameRateForShell()
{
    const int target = GetTargetFrameRate();
    if (target > 0)
        return target < 60 ? target : 60;
    return 30;
}

int PreferredRenderingApisFromList(const int* engineIds, int count, int capacity, int* out, bool metalFirst)
{
    // Engine graphics API ids: 8 OpenGL ES 2, 11 OpenGL ES 3, 16 Metal.
    const int kMetalId = 16;
    int written = 0;
    int taken = 0;
    if (metalFirst && capacity > 0)
    {
        out[written++] = 4;
        taken = 1;
    }
    for (int i = 0; i < count && taken < capacity; ++i)
    {
        const int id = engineIds[i];
        // Metal asked for first stands there once, in the place of its own entry.
        if (metalFirst && id == kMetalId)
            continue;
        ++taken;
        const int code = id == kMetalId ? 4 : id == 11 ? 3 : id == 8 ? 2 : 0;
        if (code != 0)
            out[written++] = code;
    }
    if (written == 0 && capacity > 0)
    {
        out[0] = 2;
        written = 1;
    }
    return written;
}

int GetPreferredRenderingApis(int capacity, int* out)
{
    const bool metalFirst = IsCommandLineSwitchSet("metal");
    const BuildSettings* build = GetBuildSettings();
    if (build == nullptr)
        return PreferredRenderingApisFromList(nullptr, 0, capacity, out, metalFirst);
    return PreferredRenderingApisFromList(build->m_GraphicsAPIs.data(), int(build->m_GraphicsAPIs.size()), capacity,
                                          out, metalFirst);
}

void RegisterShellEntryRecords()
{
    RegisterRuntimeInitializeAndCleanup::Register(&InstallTargetFrameRateHook, &RemoveTargetFrameRateHook, 0);
}

int GetShellRenderingApi()
{
    const ShellSlots& slots = GetShellSlots();
    return slots.selectedRenderingApi != nullptr ? slots.selectedRenderingApi() : 0;
}
