// The player: the application shell on the engine, started from a data folder.
//   virel_player <data folder> [frame count] [-batchmode] [-window] [-<option> [values]...]
// Headless with -batchmode, or when CI is set in the environment or SDL's video finds no real
// display and -window was not given; in a window with -window (no usable display: the reason,
// status 1) or when it finds one. What the command line asks beats the CI default. A headless run plays the events of "-headless-events <file>" (see
// Kits/UIKit/HeadlessBackend.h), so a run can be driven with touches, focus changes and a quit. It prints each scene it finds loaded (before the first frame and after every
// frame). After the frame count (headless: 1 when not given; in a window: unbounded) it prints
// the frames it ran and the game time they took, and the engine shuts down as on a quit. The
// exit status is 2 when the arguments are wrong, 1 when a start-up step fails (the step has
// printed its own line), else 0.

#include "Classes/PeripheryParts.h"
#include "Classes/ServiceScreens.h"
#include "Classes/ShellPlatform.h"
#include "Classes/ShellUtilities.h"
#include "Classes/Virel/ExceptionLogger.h"
#include "Classes/Virel/DisplayManager.h"
#include "Classes/VirelAppController.h"
#include "Kits/Foundation/FoundationLog.h"
#include "Kits/UIKit/HeadlessBackend.h"
#include "Kits/UIKit/SDLBackend.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Startup/LibraryRegistration.h"
#include "Runtime/Core/Utilities/CommandLine.h"
#include "Runtime/Core/Utilities/PathNameUtility.h"
#include "Runtime/Player/RuntimeSceneManager.h"
#include "Runtime/Player/TimeManager.h"
#include "Runtime/iOS/ShellEntry.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{
const long kMaximumFrameCount = 1000000;
const long kUnbounded = -1;
// The screen of a phone held upright, in points.
const int kScreenWidth = 375;
const int kScreenHeight = 667;
const double kHeadlessScale = 2.0;

bool ParseFrameCount(const char* text, long& frames)
{
    char* end = nullptr;
    errno = 0;
    frames = std::strtol(text, &end, 10);
    return errno == 0 && end != text && *end == '\0' && frames >= 0 && frames <= kMaximumFrameCount;
}

bool IsOption(const char* argument)
{
    return argument[0] == '-' && !(argument[1] >= '0' && argument[1] <= '9');
}

// Prints each loaded scene not printed before, and ends the run at the frame bound.
class PlayerFrames : public VirelAppController::FrameObserver
{
public:
    explicit PlayerFrames(long bound) : m_Bound(bound), m_Seen(kMemUtility) {}

    bool BeforeFrame() override
    {
        if (m_Ended)
            return false;
        if (!m_FirstPrinted)
        {
            m_FirstPrinted = true;
            PrintNewlyLoadedScenes();
        }
        if (m_Bound == kUnbounded || m_Frames < m_Bound)
            return true;
        m_Ended = true;
        PrintConsole("Ran %ld frames.\n", m_Frames);
        const TimeManager* time = GetTimeManager();
        PrintConsole("Game time: %.3f s; scenes loaded: %zu.\n", time != nullptr ? time->GetCurTime() : 0.0,
                     m_Seen.size());
        ShutdownEngineFromShell();
        VirelQuitApplication();
        return false;
    }

    void AfterFrame() override
    {
        ++m_Frames;
        if (!IsEngineShutDownFromShell())
            PrintNewlyLoadedScenes();
    }

private:
    void PrintNewlyLoadedScenes()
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
            for (int32_t handle : m_Seen)
                printed = printed || handle == scene->GetHandle();
            if (printed)
                continue;
            m_Seen.push_back(scene->GetHandle());
            PrintConsole("Scene loaded: %s (build index %d) before frame %ld\n", scene->GetName().c_str(),
                         int(scene->GetBuildIndex()), m_Frames + 1);
        }
    }

    long m_Bound;
    long m_Frames = 0;
    bool m_FirstPrinted = false;
    bool m_Ended = false;
    dynamic_array<int32_t> m_Seen;
};

void StopRunLoop(void*)
{
    if (UIApplication* application = UIApplication::Shared())
        application->Stop();
}

int Usage()
{
    std::fprintf(stderr,
                 "Usage: virel_player <data folder> [frame count, 0 to %ld] [-batchmode] [-window] [-<option> [values]...]\n",
                 kMaximumFrameCount);
    return 2;
}
} // namespace

int main(int argc, char** argv)
{
    GetTimeSinceStartup();
    InstallUncaughtExceptionLogger();
    InstallShellSlotsOfController();
    InstallDisplayManagerSeams();
    InstallPeripheryParts();
    InitShellPlatformFlags();
    // Every layer linked into the executable, the ones above the shell's included: among them
    // the internal calls' library, whose start-up record installs the registration step that
    // the managed runtime's start runs.
    RegisterLinkedLibraries();
    // The managed modules need no registration step here: their images are declared when the
    // managed runtime starts.
    static const char s_ModulesRegistered = 0;
    NSLog("-> registered mono modules %p\n", static_cast<const void*>(&s_ModulesRegistered));

    if (argc < 2 || IsOption(argv[1]))
        return Usage();
    long frames = kUnbounded;
    int options = 2;
    if (argc > 2 && !IsOption(argv[2]))
    {
        if (!ParseFrameCount(argv[2], frames))
            return Usage();
        options = 3;
    }
    for (int i = options; i < argc; ++i)
    {
        if (!IsOption(argv[i]) && i == options)
            return Usage();
    }
    bool window = false;
    bool batch = false;
    for (int i = options; i < argc; ++i)
    {
        window = window || std::strcmp(argv[i], "-window") == 0;
        batch = batch || std::strcmp(argv[i], "-batchmode") == 0;
    }
    batch = batch || (!window && std::getenv("CI") != nullptr);

    // Start-up makes the data folder the current directory and then opens files by the folder's
    // path, so a relative path is made absolute first (a folder that does not exist stays as
    // given and start-up reports it).
    char resolved[PATH_MAX];
    const char* dataFolder = realpath(argv[1], resolved) != nullptr ? resolved : argv[1];
    PreInitEngineFromShell(argc, const_cast<const char**>(argv), dataFolder);
    InitPlatformOptions();
    const core::string bundle = ParentPath(core::string(dataFolder, kMemString));
    std::signal(SIGPIPE, SIG_IGN);

    core::string display(kMemString);
    const bool useWindow = !batch && (window || SDLHasRealDisplay(display));
    if (!useWindow)
        SetBatchMode(true);
    if (frames == kUnbounded && !useWindow)
        frames = 1;

    PlayerFrames observer(frames);
    int status = 0;
    {
        VirelAppController controller(bundle.c_str(), dataFolder);
        controller.SetFrameObserver(&observer);
        controller.SetQuitHandler(&StopRunLoop, nullptr);
        if (useWindow)
        {
            SDLBackend backend(kScreenWidth, kScreenHeight, "Virel");
            ConnectServiceScreensToKeys(backend);
            status = UIApplicationMain(controller, backend);
        }
        else
        {
            HeadlessBackend backend(kScreenWidth, kScreenHeight, kHeadlessScale);
            const core::string events = GetFirstCommandLineValue("headless-events");
            if (!events.empty())
                backend.LoadEventScript(events.c_str());
            status = UIApplicationMain(controller, backend);
        }
        // The displays' contexts share the controller's main one: they go first.
        DisplayManager::Destroy();
    }
    ShutdownEngineFromShell();
    return status;
}
