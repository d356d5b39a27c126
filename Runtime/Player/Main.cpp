// The player, standing in for the platform shell until that arrives: it starts the runtime, the
// managed runtime and the engine from a data folder, runs a bounded number of frames in batch
// mode and shuts down. It prints each scene it finds loaded (before the first frame and after
// every frame), the frames it ran and the game time they took.
//   virel_player <data folder> [frame count]
// The exit status is non-zero when the arguments are wrong or a start-up step fails; the step
// has printed its own line by then.

#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Startup/LibraryRegistration.h"
#include "Runtime/Core/Utilities/PathNameUtility.h"
#include "Runtime/Objects/ManagerContext.h"
#include "Runtime/Player/BuildSettings.h"
#include "Runtime/Player/LoadSceneOperation.h"
#include "Runtime/Player/PlayerLoop.h"
#include "Runtime/Player/PlayerSettings.h"
#include "Runtime/Player/PreloadManager.h"
#include "Runtime/Player/RuntimeSceneManager.h"
#include "Runtime/Player/PlayerStartup.h"
#include "Runtime/Player/TimeManager.h"
#include "Runtime/Player/TouchSource.h"
#include "Runtime/Scripting/ManagedRuntime.h"
#include "Runtime/ScriptComponents/ScriptManager.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace
{
const long kMaximumFrameCount = 1000000;

// No screen and no fingers yet: the shell installs the real source.
class NoTouchSource : public ITouchSource
{
public:
    int GetTouchCount() const override { return 0; }
    int GetActiveTouchCount() const override { return 0; }
    bool GetTouch(int, TouchRecord&) const override { return false; }
    float GetScreenHeight() const override { return 0.0f; }
};

bool ParseFrameCount(const char* text, long& frames)
{
    char* end = nullptr;
    errno = 0;
    frames = std::strtol(text, &end, 10);
    return errno == 0 && end != text && *end == '\0' && frames >= 0 && frames <= kMaximumFrameCount;
}

// Prints each loaded scene not printed before; seen holds the handles printed.
void PrintNewlyLoadedScenes(long frame, dynamic_array<int32_t>& seen)
{
    const RuntimeSceneManager* scenes = GetRuntimeSceneManagerPtr();
    if (scenes == nullptr)
        return;
    for (size_t i = 0; i < scenes->GetSceneCount(); ++i)
    {
        const SceneRecord* scene = scenes->GetSceneAt(i);
        if (scene == nullptr || !scene->IsLoaded())
            continue;
        bool printed = false;
        for (int32_t handle : seen)
            printed = printed || handle == scene->GetHandle();
        if (printed)
            continue;
        seen.push_back(scene->GetHandle());
        PrintConsole("Scene loaded: %s (build index %d) before frame %ld\n", scene->GetName().c_str(),
                     int(scene->GetBuildIndex()), frame + 1);
    }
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
} // namespace

int main(int argc, char** argv)
{
    // Every layer linked into the executable, the ones above the player included: among them the
    // internal calls' library, whose start-up record installs the registration step that
    // ManagedRuntime::Initialize runs.
    RegisterLinkedLibraries();
    InitializeRuntimeOnce(argc, const_cast<const char**>(argv));
    long frames = 1;
    if (argc < 2 || argc > 3 || (argc == 3 && !ParseFrameCount(argv[2], frames)))
    {
        PrintConsole("Usage: virel_player <data folder> [frame count, 0 to %ld]\n", kMaximumFrameCount);
        ShutdownRuntime();
        return 2;
    }

    // Start-up makes the data folder the current directory and then opens files by the folder's
    // path, so a relative path is made absolute first (a folder that does not exist stays as
    // given and start-up reports it).
    char resolved[PATH_MAX];
    const core::string dataFolderPath(realpath(argv[1], resolved) != nullptr ? resolved : argv[1], kMemString);

    // The managed runtime reads its assemblies from the data folder's "Managed"; the player's
    // shutdown takes it down again.
    const core::string managedFolder = JoinPath(dataFolderPath, core::string("Managed", kMemString));
    ManagedRuntime::Initialize(managedFolder.c_str(), managedFolder.c_str(), argc, const_cast<const char**>(argv));
    PlayerStartupHooks hooks = {};
    hooks.stopPreloadManager = &StopPreloadManager;
    hooks.dropLoadingScenes = &DropLoadingScenesAtShutdown;
    hooks.destroyPreloadManager = &DestroyPreloadManager;
    hooks.shutdownManagedRuntime = &ManagedRuntime::Shutdown;
    SetPlayerStartupHooks(&hooks);

    NoTouchSource touches;
    SetTouchSource(&touches);
    SetPlayerBatchMode(true);
    SetPlayerRenderingEnabled(false);

    const char* dataFolder = dataFolderPath.c_str();
    const core::string applicationFolder = ParentPath(core::string(dataFolder, kMemString));
    int status = 0;
    // No graphics device in batch mode: the graphics steps that need one are skipped.
    if (PlayerInitEngineNoGraphics(dataFolder, applicationFolder.c_str()) && PlayerInitEngineGraphics())
    {
        InstallDefaultTimeManager();
        GetTimeManager()->ResetTime(true);
        // The first scene of the build, waited for; a build without scenes runs an empty world.
        const BuildSettings* build = GetBuildSettings();
        if (build != nullptr && build->GetSceneCount() > 0)
            LoadFirstScene(false);
        SetPlayModeActive(true);
        dynamic_array<int32_t> scenesSeen(kMemTempAlloc);
        PrintNewlyLoadedScenes(0, scenesSeen);
        for (long frame = 0; frame < frames; ++frame)
        {
            PlayerLoop();
            PrintNewlyLoadedScenes(frame + 1, scenesSeen);
        }
        PrintConsole("Ran %ld frames.\n", frames);
        PrintConsole("Game time: %.3f s; scenes loaded: %zu.\n", GetTimeManager()->GetCurTime(), scenesSeen.size());
    }
    else
    {
        status = 1;
    }
    // Without player settings the shutdown has nothing of the engine to stop; the runtime that
    // this program started still goes.
    const bool engineLoaded = GetPlayerSettings() != nullptr;
    ShutdownPlayer(true);
    if (!engineLoaded)
        ManagedRuntime::Shutdown();
    SetPlayerStartupHooks(nullptr);
    SetTouchSource(nullptr);
    ShutdownRuntime();
    return status;
}
