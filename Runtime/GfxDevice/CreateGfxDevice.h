#pragma once
// Creating the graphics device: the real back end for a renderer type, and in front of it,
// unless the flags ask for the real device alone, the recording client (GfxDeviceClient).
// Main thread, at start-up; the device globals name the devices it made (the real device's
// owner is the calling thread, or the render thread once it runs). Null, with nothing left
// behind, when the real device cannot be created.

#include "Runtime/GfxDevice/GfxDevice.h"

// flags: the GfxDeviceCreationFlags of GfxDeviceClient.h.
GfxDevice* CreateGfxDevice(int rendererType, uint32_t flags);

// The real back end for a renderer type: the OpenGL ES device for 8, 11 and 17, the Metal
// device for 16 (null on this platform), null for every other type. Records the calling thread
// as its owner.
// realDeviceFlag is bit 0 of the creation flags.
GfxDevice* CreateRealGfxDevice(int rendererType, bool realDeviceFlag);

// Replaces the back-end factory (tests put a recording device behind the client); null restores
// the built-in one.
typedef GfxDevice* (*RealGfxDeviceFactory)(int rendererType, bool realDeviceFlag);
void SetRealGfxDeviceFactory(RealGfxDeviceFactory factory);
