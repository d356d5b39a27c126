#pragma once
// The callbacks to run when the graphics device's resources are reset (a device reset or loss):
// what holds one-frame device data (the cameras' and canvases' intermediate renderers) drops it
// here. Nothing in this engine resets its device yet, so nothing raises the event. Main thread;
// registered at start-up and removed at shutdown.

#include "Runtime/Core/Containers/CallbackArray.h"

CallbackArray0& GetGfxDeviceResetCallbacks();
