/*
 * Brings the player up in stages and takes it down again: the core runtime, then the engine with
 * the first global managers, then graphics with the remaining managers. Three static flags record
 * which stages are up and make repeated calls return early. Systems of higher layers are reached
 * through a table of hooks, so nothing here calls them directly. ShutdownPlayer first lets scripts
 * cancel the quit, then runs CleanupEngine and destroys the managers and schedulers;
 * ShutdownRuntime ends the core runtime. The order of steps within each stage matters, since later
 * ones use what earlier ones created or registered.
 */
#include "Runtime/Player/PlayerStartup.h"

#include "Runtime/AssetBundles/AssetBundle.h"
#include "Runtime/Core/Callbacks/GlobalCallbacks.h"
#include "Runtime/Core/Jobs/BackgroundJobQueue.h"
#include "Runtime/Core/Jobs/JobSystem.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Startup/CoreRuntime.h"
#include "Runtime/Core/Strings/StringUtility.h"
#include "Runtime/Core/Threads/CurrentThread.h"
#include "Runtime/Core/Utilities/PathNameUtility.h"
#include "Runtime/Files/AsyncReadManager.h"
#include "Runtime/Files/FileSystem.h"
#include "Runtime/Files/FileUtilities.h"
#include "Runtime/Files/RuntimeLifecycleCallbacks.h"
#include "Runtime/Objects/GameManager.h"
#include "Runtime/Objects/ManagerContext.h"
#include "Runtime/Objects/MessageDispatch.h"
#include "Runtime/Objects/ObjectRuntime.h"
#include "Runtime/Objects/TypeRegistry.h"
#include "Runtime/Persistent/PersistentManager.h"
#include "Runtime/Player/BatchDelete.h"
#include "Runtime/Player/BuildSettings.h"
#include "Runtime/Player/BuiltinResourceTable.h"
#include "Runtime/Player/GameObjectUtility.h"
#include "Runtime/Player/InputManager.h"
#include "Runtime/Player/ObjectDestruction.h"
#include "Runtime/Player/PlayerLibrary.h"
#include "Runtime/Player/PlayerLoop.h"
#include "Runtime/Player/PlayerSettings.h"
#include "Runtime/Player/PreloadData.h"
#include "Runtime/Player/PreloadManager.h"
#include "Runtime/Player/QualitySettings.h"
#include "Runtime/Player/ResourceManager.h"
#include "Runtime/Player/RuntimeInitializeOnLoadManager.h"
#include "Runtime/Player/TimeManager.h"
#include "Runtime/Player/UnloadUnusedAssets.h"
#include "Runtime/ScriptComponents/ManagedAttributeManager.h"
#include "Runtime/ScriptComponents/ScriptManager.h"
#include "Runtime/Transform/Transform.h"

#include <string>

namespace
{
// One flag per stage, plain and unlocked, so the stages are meant to be started and stopped from
// one thread.
bool s_RuntimeInitialized = false;
bool s_EngineInitialized = false;
bool s_GraphicsInitialized = false;
// Zero-initialised: nothing runs before the libraries add their registrations.
const int kMaxEngineClassRegistrations = 32;
// Filled by AddEngineClassRegistration and run by InitializeEngine. Only the first
// s_EngineClassRegistrationCount places are in use, and none of those is null.
EngineClassRegistration s_EngineClassRegistrations[kMaxEngineClassRegistrations];
int s_EngineClassRegistrationCount = 0;

// Takes the slot as a member pointer, so the table is looked up at the moment of the call and
// hooks may be filled in later. An empty slot is skipped, which is how the optional hooks cost
// their callers no test.
void RunHook(void (*PlayerStartupHooks::*member)())
{
    const PlayerStartupHooks& hooks = GetPlayerStartupHooks();
    if (hooks.*member != nullptr)
        (hooks.*member)();
}

// The slots LoadFirstGlobalManagers reads; the remaining managers are every other global one.
constexpr uint32_t kFirstManagerSlots = 1u << ManagerContext::kPlayerSettings | 1u << ManagerContext::kInputManager |
                                        1u << ManagerContext::kBuildSettings | 1u << ManagerContext::kGraphicsSettings |
                                        1u << ManagerContext::kQualitySettings |
                                        1u << ManagerContext::kRuntimeInitializeOnLoadManager;
// The shift and the subtraction set one bit for each slot below the count, and the mask then
// removes the six slots loaded earlier. The count has to stay below 32 for the shift to be valid.
// LoadGlobalManagersFirstPart is not given the first mask, so the mask has to be kept in step with
// what that call reads; a slot missing from both would never be loaded.
constexpr uint32_t kRemainingManagerSlots = ((1u << ManagerContext::kGlobalManagerCount) - 1u) & ~kFirstManagerSlots;

// A plain function around the hook, because the callback list needs one address both to register
// and to unregister. ResetSceneRenderers exists for the same reason.
void PrepareGraphicsSettingsShaders()
{
    RunHook(&PlayerStartupHooks::prepareGraphicsSettings);
}

void ResetSceneRenderers()
{
    RunHook(&PlayerStartupHooks::resetSceneRenderers);
}

// Builds on the current directory, which PlayerInitEngineNoGraphics has set to the data folder;
// called before that, it would name a file somewhere else.
core::string DataFolderFile(const char* name)
{
    return JoinPath(GetFileSystem()->GetCurrentDirectory(), core::string(name, kMemString));
}

// Undoes InitializeEngineGraphics and returns at once when that never completed, so CleanupEngine
// can call it for an engine that ran without graphics.
void CleanupEngineGraphics()
{
    if (!s_GraphicsInitialized)
        return;
    RunHook(&PlayerStartupHooks::releaseErrorShader);
    if (BuiltinResourceTable* table = GetBuiltinResourceTable())
        table->DeleteLoadedObjects();
    RunHook(&PlayerStartupHooks::releaseShaderPropertyState);
    GlobalCallbacks& callbacks = GetGlobalCallbackTable();
    // Taken out by the same addresses they were registered with; left in, they would be registered
    // a second time by a later start.
    callbacks.beforeFirstSceneLoad.Unregister(&PrepareGraphicsSettingsShaders);
    callbacks.endOfFrameReset.Unregister(&ResetSceneRenderers);
    s_GraphicsInitialized = false;
}

// Maps the two built-in resource names that stored references use to the files that hold them. It
// needs the persistent manager to exist already.
void RegisterBuiltinResourceFiles(const char* applicationFolder)
{
    PersistentManager& persistent = GetPersistentManager();
    // A null application folder counts as an empty one. With a folder of /opt/game the defaults
    // are looked for at /opt/game/Data/virel default resources.
    const core::string defaults =
        JoinPath(core::string(applicationFolder != nullptr ? applicationFolder : "", kMemString),
                 core::string("Data/virel default resources", kMemString));
    persistent.SetPathRemap("library/virel default resources", defaults.c_str());
    const char* extra = "Resources/virel_builtin_extra";
    std::string lowered(extra);
    for (char& c : lowered)
        c = ToLowerASCII(c);
    // The key is lower-cased while the target keeps its capitals, so resources/virel_builtin_extra
    // leads to Resources/virel_builtin_extra, which matters where file names are case-sensitive.
    persistent.SetPathRemap(lowered.c_str(), extra);
}

// The request is recorded before the scripts hear of it, so a handler that cancels has the last
// word. The other way round, the request would overwrite the cancellation.
void SendQuitMessage()
{
    if (InputManager* input = GetInputManager())
        input->RequestQuit();
    SendMessageToAllGameObjects(kOnApplicationQuit);
}

// False when a script cancelled the quit and it is not forced.
bool StopSystemsForQuit(bool forceQuit)
{
    const InputManager* input = GetInputManager();
    // Read after the quit message has gone out, so it shows what the scripts left behind. Without
    // an input manager no request can stand, and only a forced quit goes on.
    const bool quitStands = input != nullptr && (input->GetQuitRequested() || input->GetQuitConfirmed());
    if (!forceQuit && !quitStands)
        return false;
    // Nothing is stopped until the decision above has been made, so a cancelled quit leaves every
    // system running.
    RunHook(&PlayerStartupHooks::stopAudio);
    RunHook(&PlayerStartupHooks::stopNetwork);
    RunHook(&PlayerStartupHooks::resetCursor);
    RunHook(&PlayerStartupHooks::stopPreloadManager);
    RunHook(&PlayerStartupHooks::dropLoadingScenes);
    return true;
}
} // namespace

// The scripting-class and shared-geometry steps stay empty in the player: this engine has no
// scripting-side class manager, and nothing in it keeps geometry buffers shared on the device.
VIREL_DEFINE_HOOK_TABLE(PlayerStartupHooks, kHookTableRequired, VIREL_HOOK_SLOT(createScreenManager),
                        VIREL_HOOK_SLOT(stopAudio), VIREL_HOOK_SLOT(stopNetwork), VIREL_HOOK_SLOT(resetCursor),
                        VIREL_HOOK_SLOT(stopPreloadManager), VIREL_HOOK_SLOT(dropLoadingScenes),
                        VIREL_HOOK_SLOT(destroyPreloadManager), VIREL_HOOK_SLOT(flushPreferences),
                        VIREL_HOOK_SLOT(destroyScreenManager), VIREL_HOOK_SLOT(releasePlatformInput),
                        VIREL_HOOK_SLOT(shutdownManagedRuntime), VIREL_OPTIONAL_HOOK_SLOT(createScriptingClassManager),
                        VIREL_OPTIONAL_HOOK_SLOT(releaseScriptingClassManager),
                        VIREL_HOOK_SLOT(createTempRenderTexturePool), VIREL_HOOK_SLOT(destroyTempRenderTexturePool),
                        VIREL_HOOK_SLOT(createShaderPropertyState), VIREL_HOOK_SLOT(createVertexDeclarations),
                        VIREL_HOOK_SLOT(loadErrorShader), VIREL_HOOK_SLOT(prepareGraphicsSettings),
                        VIREL_HOOK_SLOT(resetSceneRenderers), VIREL_HOOK_SLOT(checkGpuSupport),
                        VIREL_HOOK_SLOT(setShaderTime), VIREL_HOOK_SLOT(finishRendering),
                        VIREL_OPTIONAL_HOOK_SLOT(releaseSharedGeometry), VIREL_HOOK_SLOT(releaseErrorShader),
                        VIREL_HOOK_SLOT(releaseShaderPropertyState))

void InitializeRuntimeOnce(int argc, const char** argv)
{
    if (s_RuntimeInitialized)
        return;
    // Set before the work starts, so a call that comes back here during initialisation returns
    // instead of starting again.
    s_RuntimeInitialized = true;
    // The library's registrations have to be in place before the core runtime starts, since that
    // is when they are run.
    RegisterPlayerLibrary();
    // The file system exists before the records run: they may open files.
    InitializeCoreRuntime(argc, argv, &CreateFileSystem);
}

// Returns an empty string on success and the reason otherwise. A failure of the load itself is
// reported ahead of a complaint kept by the build settings.
core::string LoadFirstGlobalManagers(const char* path)
{
    core::string error = LoadGlobalManagersFirstPart(path);
    if (!error.empty())
        return error;
    // Build settings that refused their stored version read to the end but keep the reason. Only
    // a first part that loaded leaves build settings of their own class in the slot.
    const BuildSettings* settings = GetBuildSettingsUnchecked();
    if (settings != nullptr && settings->HasLoadError())
        error = settings->GetLoadError();
    return error;
}

core::string LoadRemainingGlobalManagers(const char* path, const char* assetsPath)
{
    // The mask keeps this part off the slots already filled, so managers in use since the first
    // part are not loaded again.
    return LoadGlobalManagersSecondPart(path, assetsPath, kRemainingManagerSlots);
}

// Sets up all that needs no device: paths, persistent manager, engine classes, data archive and
// the first managers. The classes have to be registered before the managers are read, or their
// records could not be turned into objects. Returns false after printing the reason.
bool PlayerInitEngineNoGraphics(const char* dataFolder, const char* applicationFolder)
{
    // Comes first because DataFolderFile later relies on this directory to find the manager files
    // again.
    GetFileSystem()->SetCurrentDirectory(dataFolder);
    CreatePersistentManager();
    RegisterBuiltinResourceFiles(applicationFolder);
    if (!InitializeEngine())
    {
        PrintConsole("PlayerInitEngineNoGraphics: InitializeEngine failed\n");
        return false;
    }
    const core::string folder(dataFolder, kMemString);
    const core::string archive = JoinPath(folder, core::string("data.virel3d", kMemString));
    // Without the archive the file system prints its line and the local files serve.
    GetFileSystem()->InstallPlayerDataArchive(dataFolder, archive.c_str());

    const core::string managers = JoinPath(folder, core::string("globalgamemanagers", kMemString));
    // Tested separately so that a missing file gets its own message instead of a load error.
    if (!FileExists(managers.c_str()))
    {
        PrintConsole("No GlobalGameManagers file was found at %s, quitting player!\n", dataFolder);
        return false;
    }
    const core::string error = LoadFirstGlobalManagers(managers.c_str());
    if (!error.empty())
    {
        PrintConsole("PlayerInitEngineNoGraphics settings: %s\n", error.c_str());
        return false;
    }
    // Reached only with the first managers loaded, so the callbacks may read settings from them.
    GetGlobalCallbackTable().initializedEngineNoGraphics.Invoke();
    return true;
}

// Adds a function for InitializeEngine to call with the type registry. It has to be added before
// that call, because the list is walked once, just ahead of the assignment of the runtime type
// indices.
void AddEngineClassRegistration(EngineClassRegistration registration)
{
    // The search for a duplicate comes before the capacity test, so adding a known function again
    // is silently accepted even when all 32 places are taken. Null never matches a stored entry
    // and is refused below.
    for (int i = 0; i < s_EngineClassRegistrationCount; ++i)
    {
        if (s_EngineClassRegistrations[i] == registration)
            return;
    }
    if (registration == nullptr || s_EngineClassRegistrationCount == kMaxEngineClassRegistrations)
    {
        ErrorString("AddEngineClassRegistration: refused (null, or every place is taken)");
        return;
    }
    s_EngineClassRegistrations[s_EngineClassRegistrationCount++] = registration;
}

// Registers the classes, assigns their indices and creates the services that depend on them. A
// second call has no effect beyond naming the main thread.
bool InitializeEngine()
{
    // Ahead of the early return on purpose of order: each call, even a repeated one, makes the
    // calling thread the main thread.
    CurrentThread::SetMainThread();
    if (s_EngineInitialized)
        return true;
    StartBatchDeleteThread();
    InstallObjectDestruction();
    // Later steps use what earlier ones registered: the runtime type indices need every class,
    // the managers' names need the indices.
    TypeRegistry& registry = *GetTypeRegistry();
    RegisterObjectModelClasses(registry);
    RegisterTransformClasses(registry);
    RegisterScriptClasses(registry);
    RegisterPlayerMessages();
    RegisterTimeManagerClasses(registry);
    RegisterBuildSettingsClasses(registry);
    RegisterPlayerSettingsClasses(registry);
    RegisterQualitySettingsClasses(registry);
    RegisterInputManagerClasses(registry);
    RegisterResourceManagerClasses(registry);
    RegisterPreloadDataClasses(registry);
    RegisterAssetBundleClasses(registry);
    RegisterRuntimeInitializeOnLoadManagerClasses(registry);
    // The libraries' classes follow the engine's own, so they can build on those, and still come
    // before the indices are assigned.
    for (int i = 0; i < s_EngineClassRegistrationCount; ++i)
        s_EngineClassRegistrations[i](registry);
    // Closes registration: a class added after this would have no index in the numbering the
    // following steps use.
    registry.InitializeRuntimeTypes();
    CreateUntracedClassSet(registry);
    SetUnloadUnusedAssetsFunction(&UnloadUnusedAssets);
    RunHook(&PlayerStartupHooks::createScriptingClassManager);
    CreateManagedAttributeManager();
    CreateAsyncReadManager();
    // Numbered before the class initialisers, which register the classes' handlers by number.
    if (MessageDispatchTable* messages = GetMessageDispatchTable())
        messages->Init(&registry, Object::GetTypeStatic());
    FillManagerTableTypes();
    RunHook(&PlayerStartupHooks::createTempRenderTexturePool);
    RuntimeLifecycleCallbacks& lifecycle = *GetRuntimeLifecycleCallbacks();
    RegisterAndInitializeModules(lifecycle);
    // Invoked after the modules have registered, so callbacks they added during their
    // initialisation are included.
    lifecycle.initializeCallbacks.Invoke();
    RunHook(&PlayerStartupHooks::createScreenManager);
    // PlayerSettings::ClassInit runs here, which puts the field renames in place before the
    // managers are loaded.
    registry.CallClassInitializers();
    // Last: the modules have stored their frame callbacks by now.
    RegisterPlayerLoopPhases();
    // Set only once every step is done, so CleanupEngine does nothing for an engine that did not
    // get this far.
    s_EngineInitialized = true;
    return true;
}

// Continues from PlayerInitEngineNoGraphics: graphics first, then the GPU check, then the managers
// that were held back. Each failure prints its reason and returns false, and the final callbacks
// run only when all three succeeded.
bool PlayerInitEngineGraphics()
{
    if (!InitializeEngineGraphics())
    {
        PrintConsole("PlayerInitEngineGraphics: InitializeEngineGraphics failed\n");
        return false;
    }
    // A missing hook, a null result and an empty string all count as supported; only a non-empty
    // text stops the start and is printed as the reason.
    const char* unsupported =
        GetPlayerStartupHooks().checkGpuSupport != nullptr ? GetPlayerStartupHooks().checkGpuSupport() : nullptr;
    if (unsupported != nullptr && unsupported[0] != '\0')
    {
        PrintConsole("PlayerInitEngineGraphics: GPU not supported; %s\n", unsupported);
        return false;
    }
    const core::string error = LoadRemainingGlobalManagers(DataFolderFile("globalgamemanagers").c_str(),
                                                           DataFolderFile("globalgamemanagers.assets").c_str());
    if (!error.empty())
    {
        PrintConsole("PlayerInitEngineGraphics: %s\n", error.c_str());
        return false;
    }
    RunHook(&PlayerStartupHooks::setShaderTime);
    GetGlobalCallbackTable().initializedPlayerGraphics.Invoke();
    return true;
}

bool InitializeEngineGraphics()
{
    if (s_GraphicsInitialized)
        return true;
    PrintConsole("Initialize engine version: %s\n", GetVersionString());
    // The worker count is the job system's choice.
    if (GetJobScheduler() == nullptr)
        CreateJobScheduler("Virel Job System", "Worker Thread", -1);
    // Created before the post-initialisers and the error shader, which come up on top of it.
    RunHook(&PlayerStartupHooks::createShaderPropertyState);
    // PlayerSettings::PostClassInit runs here and installs the default cursor from the settings
    // loaded in the first part.
    GetTypeRegistry()->CallClassPostInitializers();
    // From here on a message reaches the classes that take it.
    if (MessageDispatchTable* messages = GetMessageDispatchTable())
        messages->Build();
    if (BuiltinResourceTable* table = GetBuiltinResourceTable())
        RegisterBuiltinResources(*table);
    RunHook(&PlayerStartupHooks::createVertexDeclarations);
    RunHook(&PlayerStartupHooks::loadErrorShader);
    GlobalCallbacks& callbacks = GetGlobalCallbackTable();
    if (IsManagerInTable(ManagerContext::kGraphicsSettings))
        callbacks.beforeFirstSceneLoad.Register(&PrepareGraphicsSettingsShaders);
    callbacks.endOfFrameReset.Register(&ResetSceneRenderers);
    // Set before the callbacks, so one that asks IsEngineGraphicsInitialized gets true.
    s_GraphicsInitialized = true;
    callbacks.initializedEngineGraphics.Invoke();
    return true;
}

// Returns false when a script cancelled the quit, in which case the player goes on running, and
// true once everything is down or there was nothing to stop.
bool ShutdownPlayer(bool forceQuit)
{
    SetPlayerPauseState(2, false);
    // Without player settings the engine never got past start-up: there is nothing to stop.
    if (GetPlayerSettings() == nullptr)
        return true;
    SendQuitMessage();
    if (!StopSystemsForQuit(forceQuit))
    {
        // Sets the pause state to 0, because the 2 set on entry would otherwise remain while the
        // player keeps running.
        SetPlayerPauseState(0, false);
        return false;
    }
    // From here on the quit can no longer be cancelled. The callbacks run while the managers and
    // objects still exist.
    GetGlobalCallbackTable().playerShutdown.Invoke();
    RunHook(&PlayerStartupHooks::destroyPreloadManager);
    RunHook(&PlayerStartupHooks::flushPreferences);
    SetPlayModeActive(false);
    CleanupEngine();
    RunHook(&PlayerStartupHooks::releasePlatformInput);
    // The persistent manager may still have reads queued on the reader.
    DestroyPersistentManager();
    DestroyAsyncReadManager();
    // Follows CleanupEngine, which destroys the objects and the managed attribute manager, so the
    // managed runtime outlasts both.
    RunHook(&PlayerStartupHooks::shutdownManagedRuntime);
    // Goes last because the steps above, the draining of background work among them, may still use
    // the schedulers.
    DestroyJobScheduler();
    return true;
}

// Takes down what InitializeEngine and InitializeEngineGraphics set up. Clearing the flag first
// makes a second or nested call return at once.
void CleanupEngine()
{
    if (!s_EngineInitialized)
        return;
    s_EngineInitialized = false;
    // Without a device there is no rendering to finish. With one, it has to end before the objects
    // it may be using are destroyed.
    if (HasPlayerDeviceHooks())
        RunHook(&PlayerStartupHooks::finishRendering);
    // Runs while object destruction is still installed, and ahead of the message table and the
    // class cleanups, which objects may still need as they go.
    DestroyAllObjectsAtShutdown();
    UninstallObjectDestruction();
    DestroyManagedAttributeManager();
    RunHook(&PlayerStartupHooks::releaseScriptingClassManager);
    if (MessageDispatchTable* messages = GetMessageDispatchTable())
        messages->Clear();
    GetTypeRegistry()->CallClassCleanups();
    GetRuntimeLifecycleCallbacks()->cleanupCallbacks.Invoke();
    RunHook(&PlayerStartupHooks::releaseSharedGeometry);
    RunHook(&PlayerStartupHooks::destroyTempRenderTexturePool);
    CleanupEngineGraphics();
    SetUnloadUnusedAssetsFunction(nullptr);
    DestroyUntracedClassSet();
    // The thread was started first in InitializeEngine and is stopped only after all the objects
    // above are gone, so deletions they handed to it still have a thread to run on.
    StopBatchDeleteThread();
    RunHook(&PlayerStartupHooks::destroyScreenManager);
    // The background work ends here, finished, and the main-thread callbacks it left (a finished
    // request's completion among them) are released with what they own while the systems those
    // belong to still stand; the schedulers themselves go at the end of the player's shutdown.
    if (BackgroundJobQueue* queue = GetBackgroundJobQueue())
        queue->Shutdown(kJobQuitWhenIdle);
}

// Counterpart of InitializeRuntimeOnce: hands over the function that destroys the file system
// where start-up handed over the one that creates it. With the flag cleared, the runtime can be
// started again.
void ShutdownRuntime()
{
    if (!s_RuntimeInitialized)
        return;
    s_RuntimeInitialized = false;
    ShutdownCoreRuntime(&DestroyFileSystem);
}

bool IsRuntimeInitialized()
{
    // True from the very beginning of InitializeRuntimeOnce, so it also answers true while the
    // core runtime is still coming up.
    return s_RuntimeInitialized;
}

bool IsEngineGraphicsInitialized()
{
    return s_GraphicsInitialized;
}
