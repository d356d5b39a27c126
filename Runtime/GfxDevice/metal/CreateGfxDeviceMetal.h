#pragma once
// The Metal device's creator (renderer type 16) in the device table of CreateGfxDevice.
//
// No Metal device exists on this platform yet: the creator answers null, which the device
// creation treats as a renderer it cannot make (the shell never selects Metal here). Main
// thread, at device creation.

class GfxDevice;

GfxDevice* CreateGfxDeviceMetal(int rendererType);
