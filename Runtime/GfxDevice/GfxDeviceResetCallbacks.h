#pragma once
// The callbacks to run when the graphics device's resources are reset (a device reset or loss):
// what holds one-frame device data (the cameras' and canvases' intermediate renderers) drops it
// here. Beside it, two engine-wide lists for the same occasion that hold what must be rebuilt
// from its sources: the font-texture reset list (font atlases cleared and refilled on demand) and
// the mesh release list (meshes generated at run time, dropped so that they are made again).
// Nothing in this engine resets its device yet, so nothing raises these events. Main thread;
// registered at start-up and removed at shutdown.

#include "Runtime/Core/Containers/CallbackArray.h"

CallbackArray0& GetGfxDeviceResetCallbacks();
CallbackArray0& GetGfxFontTextureResetCallbacks();
CallbackArray0& GetGfxMeshReleaseCallbacks();
