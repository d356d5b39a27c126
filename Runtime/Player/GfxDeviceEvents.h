#pragma once
// Graphics-device events to their listeners: the device tells every entry of the device-event
// list of the engine-wide callbacks (GlobalCallbacks::gfxDeviceEvent) when it has been
// initialised and when it shuts down. Main thread (the thread that owns the device).

enum GfxDeviceEventType
{
    kGfxDeviceEventInitialize = 0,
    kGfxDeviceEventShutdown = 1,
};

// Event kGfxDeviceEventInitialize also records the device's renderer type.
void InvokeGfxDeviceEventCallbacks(int event, int rendererType);
// The renderer type of the last initialised device; 0 before any.
int GetGfxDeviceEventRendererType();
