#pragma once
// The engine's entry points for the application shell, called at each point of the
// application's life. In order: PreInitEngineFromShell in main; InitEngineFromShell at the end
// of launching; InitEngineGraphicsFromShell and LoadFirstSceneFromShell at the first
// activation; UpdateShellInputForFrame and RunFrameFromShell at every display-link tick; the
// pause, focus and memory functions as the application's state changes; ShutdownEngineFromShell
// at termination or after a frame that quit. Each start-up step runs once; a step that fails
// prints its line ("   <what> intialization failed") and ends the process with status 1.
// Main thread only (the pause functions warn when called from another thread, and still act).
// The shell's side of the seam is the record of Runtime/iOS/ShellSlots.h.

// Start-up options from "<dataFolder>/boot.config" and the arguments after the program's path
// (without the file: a warning and the arguments alone), the command line and its flags, the
// graphics threading overrides, then the runtime.
void PreInitEngineFromShell(int argc, const char** argv, const char* dataFolder);
// What InitEngineFromShell installs for the player's start-up and shutdown (PlayerStartup.h): the
// platform layer's steps, the preload manager's, the managed runtime's end, the touch input's
// release, the GPU check of the capability record and the device's finish before the engine's
// objects go.
struct PlayerStartupHooks;
const PlayerStartupHooks& GetShellStartupHooks();
// The graphics threading mode (GfxDeviceSetup.h): 0 direct, 1 threaded, 2 single-threaded
// client, 3 not forced, as "force-gfx-direct", "force-gfx-st" or "force-gfx-mt" (the first of
// them that is given) set it; the device's creation may turn it to 0.
int GetGfxThreadingChoice();

// The managed runtime from "<data>/Managed", then the engine without graphics. The data folder
// is "<bundlePath>/Data" unless the shell was given one of its own.
void InitEngineFromShell(const char* bundlePath, const char* dataFolder = nullptr);
// The graphics device ("gfx device intialization failed" when none can be made), the screen's
// lower-resolution blit texture, the engine's graphics, the sensors and a touch reset.
void InitEngineGraphicsFromShell();
// The first scene of the build, waited for (a build without scenes runs an empty world).
void LoadFirstSceneFromShell();

// Motion, touches and game controllers of the frame; nothing while the player is paused.
void UpdateShellInputForFrame();
// One frame in the batch mode of the command line.
void RunFrameFromShell();
// One player-loop frame, then the quit: after a frame that asked to exit, the engine shuts
// down and the shell's quit slot runs (without one, the process exits with status 0); after
// one that only asked to quit, the engine shuts down and the display link stops.
void RunFrame(bool batchMode);

// paused 0 resumes, anything else pauses (pause state 2); OnApplicationPause is sent now
// unless a pause or resume notice already queued it; the preferences are written.
void SetPausedFromShell(int paused);
// The pause state is 2.
bool IsPausedFromShell();
void WillPauseFromShell();
void WillResumeFromShell();
void SetFocusFromShell(int focused);
void LowMemoryFromShell();
// Once; a second call, or one before the engine started, does nothing.
void ShutdownEngineFromShell();
bool IsEngineShutDownFromShell();

// Game controllers, as the shell polls them: an axis of a joystick (out-of-range indices are
// ignored), a key going down or up, and the key code of a name (0 for an empty or unknown
// name). Nothing before the engine's input exists.
void SetJoystickAxisFromShell(int joystick, int axis, float value);
void SetKeyStateFromShell(int key, bool down);
int GetKeyCodeFromName(const char* name);

// The stored target frame rate capped at 60, or 30 when none is set.
int GetTargetFrameRateForShell();
// The shell's preference list of rendering interfaces, from the build settings' graphics API
// list: at most capacity codes (4 Metal, 3 OpenGL ES 3, 2 OpenGL ES 2); [2] when none of the
// first capacity entries names one. With the player option "-metal" Metal stands first, before
// the list's first capacity - 1 other entries (where the list does not name it too). Answers the
// count.
int GetPreferredRenderingApis(int capacity, int* out);
int PreferredRenderingApisFromList(const int* engineIds, int count, int capacity, int* out, bool metalFirst = false);
// The interface the shell selected (its slot; 0 without one).
int GetShellRenderingApi();
