#pragma once
// The shell's side of the screen: the entry points through which the application shell reports
// the window size, interface orientation and safe area, reads the orientation wishes of
// scripts (kept by the screen manager, Runtime/iOS/ScreenManager.h) and a few player settings
// its view controllers and sensors follow. Orientations are 1 portrait, 2 portrait upside down,
// 3 and 4 the landscapes, 5 auto rotation. Without a screen manager the orientation queries
// answer false (no orientation enabled, nothing requested). Main thread only.

#include <cstdint>

// The window size in pixels and the interface orientation; answers the orientation in effect.
int32_t UpdateScreenFromShell(int32_t width, int32_t height, int32_t orientation);
void SetSafeAreaFromShell(float x, float y, float width, float height);
// The requested orientation while a request is pending, else the current one.
int32_t GetRequestedOrientationForShell();
bool IsOrientationEnabled(int32_t orientation);
bool IsOrientationRequestPending();
bool IsAutorotationRequested();
void ClearOrientationRequest();
// Player settings: whether rotations animate, the accelerometer's samples per second, and what
// the application does in the background (0 or 1 pause); defaults without settings: false, 0,
// 0.
bool GetUseOSAutorotation();
int32_t GetAccelerometerFrequency();
int32_t GetAppInBackgroundBehavior();
// A keyboard a script made since the last repaint is shown now.
void ShowPendingKeyboardFromShell();
