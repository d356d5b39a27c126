#pragma once
// The graphics device's start-up: the threading options read from the command line, the choice
// of renderer from the shell's rendering interface, and InitializeGfxDeviceFromOptions, which
// creates the device through CreateGfxDevice, publishes it in the device globals and finishes
// the graphics start-up steps that need a device.
//
// Threading: with OpenGL ES the real device is always used directly; only renderers that may
// sit behind the recording client (Metal, of the ones this engine knows) get the client, with a
// render thread unless the options, the player settings, the run's flags or a single processor
// say otherwise.
//
// Main thread, at start-up. Failure: no device (unknown renderer, back end that cannot start)
// answers null and leaves the device globals and the start-up hooks as they were.

#include <cstdint>

class GfxDevice;

enum GfxThreadingMode : int32_t
{
    kGfxThreadingDirect = 0,         // no recording client
    kGfxThreadingMultiThreaded = 1,  // client with a render thread
    kGfxThreadingSingleThreaded = 2, // client without a render thread
    kGfxThreadingNotForced = 3,      // the start-up value: decided at creation
};

// Reads "force-gfx-direct", else "force-gfx-st", else "force-gfx-mt" from the command line into
// the threading mode (first match wins; none leaves the mode as it is). Once, after the command
// line is set up.
void ParseGfxThreadingOptions();
int GetGfxThreadingMode();
// Tests and the shell's reset put the mode back (kGfxThreadingNotForced at start).
void SetGfxThreadingMode(int mode);

// The shell's rendering interface as a renderer type: 2 OpenGL ES 2.0, 3 OpenGL ES 3.x,
// 4 Metal; anything else kGfxRendererNull, which no device is made for.
int GetRendererTypeForRenderingAPI(int renderingAPI);
// Whether the renderer may sit behind the recording client.
bool CanRendererUseDeviceClient(int rendererType);

// "force-gfx-jobs" on the command line overrides the player settings' graphics jobs (their
// graphicsJobs and graphicsJobMode fields): "native" turns them on in mode 0, "legacy" on in
// mode 1, "off" off; any other value (compared exactly, with case) turns them on, keeps the mode
// and is logged as a warning. Without the option nothing changes.
void ApplyForceGfxJobsOption(bool& graphicsJobs, int32_t& graphicsJobMode);

// What the device creation decides from: whether player settings are loaded and whether they
// allow threaded rendering (their baked multithreaded-rendering flag), the run's flags
// (IsInteractiveRun), the processor count and the shell's rendering interface.
struct GfxDeviceCreationInputs
{
    bool hasPlayerSettings;
    bool settingsAllowThreading;
    bool interactiveRun;
    int processorCount;
    int renderingAPI;
};
struct GfxDeviceCreationChoice
{
    int rendererType;
    uint32_t flags; // GfxDeviceCreationFlags of GfxDeviceClient.h
};
// The renderer and the creation flags for the current threading mode; player settings that
// turn threaded rendering off force the mode to kGfxThreadingDirect.
GfxDeviceCreationChoice DecideGfxDeviceCreation(const GfxDeviceCreationInputs& inputs);

// Creates and publishes the graphics device (flags: GfxDeviceCreationFlags added to the ones
// decided here; the shell passes 0). With kGfxCreateSecondary the device globals, the start-up
// callbacks and hooks are left alone. Null when no device could be created.
GfxDevice* InitializeGfxDeviceFromOptions(uint32_t flags);

// The player loop's graphics-jobs frame callback: while the main-thread device leaves the
// dynamic vertex buffer's frame to it (the client with graphics jobs on), waits for the
// recorded render jobs and moves the frame on; otherwise the device's frame end does that.
void GraphicsJobsFrameSync();
