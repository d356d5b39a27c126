#pragma once
// The Metal device's creator (renderer type 16) in the device table of CreateGfxDevice. It
// takes the shell's Metal device after the main display initialised rendering (through
// GfxDeviceMetalHooks.h), fills the capability record from it and makes the device. Null when
// the shell has no Metal device (the device creation reports it; the kit logs why it has none). Main thread (or the
// render thread that owns the device), at device creation.

class GfxDevice;

GfxDevice* CreateGfxDeviceMetal(int rendererType);
