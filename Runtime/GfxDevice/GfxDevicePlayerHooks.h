#pragma once
// The player loop's frame steps on the main-thread device (PlayerLoop.h): the present mode, the
// lost-device check and recovery, the frame's begin and end, the present (projection upright,
// then the device's present with -1) and the frame statistics, which start over after each
// present, and the back buffer cleared to opaque black for a display nothing draws.
// InitializeGfxDeviceFromOptions installs them once the device is published and
// DestroyGfxDevice takes them away before the device goes; without a device each step does
// nothing. Main thread.
class GfxDevice;
struct PlayerDeviceHooks;

const PlayerDeviceHooks& GetGfxDevicePlayerHooks();

// The back buffer as the current render target, with the surfaces' own load and store actions;
// nothing when the device has no back buffer.
void ActivateBackBuffer(GfxDevice& device);
