#pragma once
// What the OpenGL ES device asks of the platform layer for its life: where its context comes
// from and which context is current on which thread, whether the device is usable or its
// context was lost, and how a frame is presented. The platform layer installs its functions at
// start-up and removes them at shutdown; a function left null gets the answer of a platform
// that has nothing to add: the context already current on the calling thread is the master
// context (none current: no context, and creation fails), contexts are never lost, the device
// is always usable, and presenting does nothing. Installed and read on the main thread; the
// functions run on the thread that owns the device.

#include "Kits/GLES/EAGLContext.h"
#include "Runtime/Core/Interfaces/HookTable.h"

struct GfxDeviceGLESHooks
{
    // The device's start: the master context made (or taken from the shell) and current on the
    // calling thread; whether it exists.
    bool (*acquireMasterGLContext)();
    // The master context current on the calling thread (taken first when there is none).
    bool (*makeMasterGLContextCurrent)();
    // No context current on the calling thread.
    void (*clearCurrentGLContext)();
    // The device's end: what the platform made for presenting, and the master context when the
    // platform made it.
    void (*releaseMasterGLContextObjects)();
    bool (*queryGLContextLost)(bool& lost);
    bool (*isGLDeviceUsable)();
    // The context current on the calling thread, kNoContextHandle when none.
    EAGLContextHandle (*getCurrentGLContext)();
    // The frame is done: the platform hands the device's frame statistics to the shell and
    // shows the frame.
    void (*presentGLESFrame)();
};

// Kept by pointer; null empties it.
VIREL_DECLARE_HOOK_TABLE(GfxDeviceGLESHooks);

// The hooks, or their answers when not installed.
bool GLESAcquireMasterContext();
bool GLESMakeMasterContextCurrent();
void GLESClearCurrentContext();
void GLESReleaseMasterContextObjects();
bool GLESQueryContextLost(bool& lost);
bool GLESIsDeviceUsable();
EAGLContextHandle GLESGetCurrentContext();
// The device hooks' selected rendering API; not installed: the API of the context current on the
// calling thread, 0 without one.
int GLESGetSelectedRenderingAPI();
void GLESPresentFrame();
