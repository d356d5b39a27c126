/*
 * Stores function addresses in the record that GetPeripherySeam returns by reference; the launch
 * screen needs two adapters, since showing and hiding it each take two calls.
 */
#include "Classes/PeripheryParts.h"

#include "Classes/DeviceSensors.h"
#include "Classes/ShellSeams.h"
#include "Classes/UI/Keyboard.h"
#include "Classes/UI/SplashScreen.h"
#include "Runtime/iOS/ScreenOrientation.h"

namespace
{
void ShowLaunchScreen(UIWindow* window, int activityIndicatorStyle)
{
    ShowSplashScreen(window);
    // The indicator is given SplashScreen::Instance(), so the splash screen has to be shown first.
    ShowActivityIndicator(SplashScreen::Instance(), activityIndicatorStyle);
}

void HideLaunchScreen()
{
    // The reverse of showing: the indicator goes before the screen it was given.
    HideActivityIndicator();
    HideSplashScreen();
}
} // namespace

void InstallPeripheryParts()
{
    PeripherySeam& seam = GetPeripherySeam();
    seam.showLaunchScreen = &ShowLaunchScreen;
    seam.hideLaunchScreen = &HideLaunchScreen;
    seam.initializeKeyboard = &KeyboardDelegate::Initialize;
    seam.showPendingKeyboard = &ShowPendingKeyboardFromShell;
    seam.startReorientation = &KeyboardDelegate::StartReorientation;
    seam.finishReorientation = &KeyboardDelegate::FinishReorientation;
    seam.startMotionUpdates = &StartMotionUpdates;
    seam.stopMotionUpdates = &StopMotionUpdates;
    seam.pollDeviceMotion = &PollDeviceMotion;
    seam.pollGameControllers = &PollGameControllers;
    InstallKeyboardFunctions();
}
