#pragma once
// Creating the graphics device: the real back end for a renderer type, made by that type's entry
// in the one table of device creators, and in front of it,
// unless the flags ask for the real device alone, the recording client (GfxDeviceClient).
// Main thread, at start-up; the device globals name the devices it made (the real device's
// owner is the calling thread, or the render thread once it runs). The device returned has run
// the device-created callbacks (GfxDeviceResetCallbacks.h) unless it is a secondary one. Null,
// with nothing left behind, when the real device cannot be created.

#include "Runtime/GfxDevice/GfxDevice.h"

// flags: the GfxDeviceCreationFlags of GfxDeviceClient.h.
GfxDevice* CreateGfxDevice(int rendererType, uint32_t flags);

// One entry of the device table: the renderer types a back end serves, its name, and its
// creator (null when the back end cannot start).
struct GfxDeviceCreator
{
    enum : int
    {
        kMaxRendererTypes = 3,
    };
    GfxRendererType rendererTypes[kMaxRendererTypes];
    int rendererTypeCount;
    const char* name;
    GfxDevice* (*create)(int rendererType);
};
// The table's entry for a renderer type: the null device for kGfxRendererNull, the OpenGL ES
// device for 8, 11 and 17, the Metal device for 16 (null on this platform); null for a type
// no back end serves.
const GfxDeviceCreator* FindGfxDeviceCreator(int rendererType);

// The real back end for a renderer type, made by its creator (null for a type without one).
// Records the calling thread as its owner.
// realDeviceFlag is bit 0 of the creation flags.
GfxDevice* CreateRealGfxDevice(int rendererType, bool realDeviceFlag);

// Replaces the back-end factory (tests put a recording device behind the client); null restores
// the built-in one.
typedef GfxDevice* (*RealGfxDeviceFactory)(int rendererType, bool realDeviceFlag);
void SetRealGfxDeviceFactory(RealGfxDeviceFactory factory);
