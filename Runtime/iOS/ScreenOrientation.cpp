/*
 * Passes the shell's calls straight on to the screen manager's functions, the player settings and
 * the keyboard, and keeps no state of its own. The queries that go through a manager or settings
 * pointer test it first, so they still give an answer before that object exists.
 */
#include "Runtime/iOS/ScreenOrientation.h"

#include "Runtime/Player/PlayerSettings.h"
#include "Runtime/iOS/PlatformKeyboard.h"
#include "Runtime/iOS/ScreenManager.h"

int32_t UpdateScreenFromShell(int32_t width, int32_t height, int32_t orientation)
{
    return UpdateIOSScreen(width, height, orientation);
}

void SetSafeAreaFromShell(float x, float y, float width, float height)
{
    SetIOSSafeArea(x, y, width, height);
}

int32_t GetRequestedOrientationForShell()
{
    return GetIOSRequestedOrientation();
}

bool IsOrientationEnabled(int32_t orientation)
{
    const ScreenManager* screen = GetScreenManager();
    return screen != nullptr && screen->IsOrientationEnabled(orientation);
}

bool IsOrientationRequestPending()
{
    return IsIOSOrientationRequested();
}

bool IsAutorotationRequested()
{
    return IsIOSAutorotationRequested();
}

void ClearOrientationRequest()
{
    ClearIOSOrientationRequest();
}

bool GetUseOSAutorotation()
{
    const PlayerSettings* settings = GetPlayerSettings();
    return settings != nullptr && settings->m_UseOSAutorotation;
}

int32_t GetAccelerometerFrequency()
{
    const PlayerSettings* settings = GetPlayerSettings();
    // A result of 0 can mean missing settings or a stored 0; the caller cannot tell them apart.
    return settings != nullptr ? settings->m_AccelerometerFrequency : 0;
}

int32_t GetAppInBackgroundBehavior()
{
    const PlayerSettings* settings = GetPlayerSettings();
    // The fallback 0 is one of the pausing values.
    return settings != nullptr ? settings->m_IosAppInBackgroundBehavior : 0;
}

void ShowPendingKeyboardFromShell()
{
    ShowPendingKeyboard();
}
