#pragma once
// The engine-wide callback lists of the graphics device's life.
//
// Created and releasing: what keeps device objects of its own (state objects, buffers) makes
// them in the created list and forgets or frees them in the releasing list. The main-thread
// device runs the created list once it is made (CreateGfxDevice: the recording client when there
// is one, else the real device; a secondary client and the real device behind a client do not),
// and the releasing list at the start of its ReleaseDeviceResources, while its slots are still in
// effect. A device that never ran the created list does not run the releasing list. Both hand the
// device itself, which may not be published in the device globals yet (or any more).
//
// Reset: the callbacks to run when the graphics device's resources are reset (a device reset or
// loss): what holds one-frame device data (the cameras' and canvases' intermediate renderers)
// drops it here. Beside it, two lists for the same occasion that hold what must be rebuilt from
// its sources: the font-texture reset list (font atlases cleared and refilled on demand) and the
// mesh release list (meshes generated at run time, dropped so that they are made again). Nothing
// in this engine resets its device yet, so nothing raises these events.
//
// Main thread; registered at start-up and removed at shutdown.

#include "Runtime/Core/Containers/CallbackArray.h"

class GfxDevice;

CallbackArray1<GfxDevice&>& GetGfxDeviceCreatedCallbacks();
CallbackArray1<GfxDevice&>& GetGfxDeviceReleasingCallbacks();

CallbackArray0& GetGfxDeviceResetCallbacks();
CallbackArray0& GetGfxFontTextureResetCallbacks();
CallbackArray0& GetGfxMeshReleaseCallbacks();
