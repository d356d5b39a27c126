/*
 * Gathers what the application shell brings to start-up: its command-line switches, the
 * registrations of the libraries it uses and the parts the player installs.
 * InstallPlayerShellParts runs first, then RegisterShellLibrary. The switch table only describes
 * the switches; what they do is up to the player's main.
 */
#include "Classes/ShellLibrary.h"

#include "Classes/PeripheryParts.h"
#include "Classes/ShellPlatform.h"
#include "Classes/Virel/DisplayManager.h"
#include "Classes/Virel/ExceptionLogger.h"
#include "Classes/VirelAppController.h"
#include "Kits/GLES/GLESLibrary.h"
#include "Kits/QuartzCore/QuartzCoreLibrary.h"
#include "Kits/UIKit/UIKitLibrary.h"
#include "Runtime/Core/Startup/LibraryRegistration.h"
#include "Runtime/Core/Utilities/CommandLineSwitches.h"
#include "Runtime/GI/GILibrary.h"
#include "Runtime/iOS/IOSLibrary.h"

namespace
{
// Read by the player's main (Classes/Main.cpp), which describes each at length.
const CommandLineSwitch kShellSwitches[] = {
    {"help", nullptr, "Prints the usage and these switches, and exits."},
    {"window", nullptr, "Plays in a window when there is a display."},
    {"headless-events", "<swipe script>", "Plays the script's taps, swipes and quits in a headless run."},
    {"seed", "<n>", "Seeds the engine's random numbers before the first frame."},
    {"until-game-over", "<seconds>", "Plays headless until the game-over screen, then prints the score tables."},
    {"frames-png-interval", "<seconds>", "Keeps the -frames-png frames that far apart instead of five seconds."},
    {"render-kept-only", nullptr, "Headless, renders only the frames -frames-png keeps."},
    {"audio-wav", "<file>", "Writes the sound to the WAV file instead of the audio device."},
    {"as-headless", nullptr, "Plays a window run as a headless one is played."},
    {"window-surface", nullptr, "In a window, OpenGL ES draws into the window's own surface, not through a copy."},
    {"window-copy", nullptr,
     "In a window, Metal frames are read back and copied into the window, not presented into a swapchain of it."},
};

void RegisterShellSwitches()
{
    RegisterCommandLineSwitches(kShellSwitches);
}
} // namespace

void RegisterShellLibrary()
{
    // The flag outlives the call, so that a repeated call can be told from the first.
    static bool s_Registered = false;
    // Every scene file holds lightmap settings.
    RegisterLibraryOnce(s_Registered, {&RegisterShellSwitches, &RegisterGLESLibrary, &RegisterQuartzCoreLibrary,
                                       &RegisterUIKitLibrary, &RegisterIOSLibrary, &RegisterGILibrary});
}

void InstallPlayerShellParts()
{
    InstallUncaughtExceptionLogger();
    InstallShellSlotsOfController();
    InstallDisplayManagerSeams();
    InstallPeripheryParts();
    // The version flags are all false before this last step, so a part installed above must read
    // them when it is used, not while it is being installed. The console hook is also decided
    // here, so lines logged by the earlier steps do not pass through it.
    InitShellPlatformFlags();
}
