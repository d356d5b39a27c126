#pragma once
// The shell's calls into its parts that other work fills: the screen's surfaces (display
// connections and their rendering surfaces) and the periphery (launch screen and activity indicator, on-screen
// keyboard, device sensors and game controllers). Each is one record of function pointers; an empty member does what
// its comment says, so the shell runs with every record empty. Fill a record before the application launches. Main
// thread.

class UIView;
class UIWindow;

struct ScreenSeam
{
    // The display connections: the main display's made with the window and view, the display
    // list sent to the engine, the main display's surface record made, its surface rebuilt
    // when the engine's wishes changed, and every display presented (empty: nothing).
    void (*createMainDisplay)(UIWindow* window, UIView* view);
    void (*updateDisplayListInEngine)();
    void (*initMainDisplayRendering)();
    void (*recreateMainDisplaySurfaceIfNeeded)();
    void (*recreateMainDisplaySurface)();
    void (*presentAllDisplays)();
    // The main display's rendering scope around one frame (empty: nothing).
    void (*beginMainDisplayFrameScope)();
    void (*endMainDisplayFrameScope)();
};

struct PeripherySeam
{
    // Shown over the window at launch, the activity indicator with its style (negative: none);
    // hidden when the game's interface shows (empty: nothing).
    void (*showLaunchScreen)(UIWindow* window, int activityIndicatorStyle);
    void (*hideLaunchScreen)();
    // The keyboard's delegate made at launch, and a keyboard the engine asked for shown before
    // a frame (empty: nothing).
    void (*initializeKeyboard)();
    void (*showPendingKeyboard)();
    // Around every change of the interface orientation (empty: nothing).
    void (*startReorientation)();
    void (*finishReorientation)();
    // Device motion and game controllers (empty: nothing is read).
    void (*startMotionUpdates)();
    void (*stopMotionUpdates)();
    void (*pollDeviceMotion)();
    void (*pollGameControllers)();
};

ScreenSeam& GetScreenSeam();
PeripherySeam& GetPeripherySeam();
// The periphery's reorientation hooks, when installed.
void StartReorientation();
void FinishReorientation();
