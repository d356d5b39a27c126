#pragma once
// The application controller: the delegate of the application that hosts the engine. Launching
// starts the engine without graphics, chooses the rendering interface and builds the window
// and its views; the first activation schedules the start (graphics, display list, first scene,
// the game's interface, the display link, focus) for a later pass of the run loop; resigning
// the active state pauses the engine (unless it was paused already or the background behaviour
// keeps it running) and halts the frames; becoming active resumes what the resign paused;
// termination shuts the engine down. The frame driver (the display link, one engine frame per
// tick, the rendering-interface choice and the engine's present and frame-rate callbacks) is
// the controller's as well (VirelAppControllerRendering.cpp). Each lifecycle call prints its
// line to standard output. One controller exists per process; everything runs on the main
// thread.

#include "Kits/QuartzCore/DisplayLink.h"
#include "Kits/UIKit/UIApplication.h"

class EAGLContext;
class MTLBundle;
class MTLDevice;
class UIView;
class UIViewController;
class UIWindow;
class VirelView;
struct VirelFrameStats;

class RenderPluginDelegate;

class VirelAppController : public UIApplicationDelegate
{
public:
    // Told before and after every engine frame the shell runs; BeforeFrame answering false
    // skips the frame.
    class FrameObserver
    {
    public:
        virtual ~FrameObserver() = default;
        virtual bool BeforeFrame() = 0;
        virtual void AfterFrame() = 0;
    };
    typedef void (*QuitHandler)(void* user);

    // The engine's data folder is "<bundlePath>/Data" unless dataFolder is given.
    VirelAppController(const char* bundlePath, const char* dataFolder);
    ~VirelAppController() override;

    bool WillFinishLaunching() override;
    bool DidFinishLaunching() override;
    void DidBecomeActive() override;
    void WillResignActive() override;
    void DidEnterBackground() override;
    void WillEnterForeground() override;
    void DidReceiveMemoryWarning() override;
    void WillTerminate() override;

    // Run instead of the process's exit on a quit; none by default.
    void SetQuitHandler(QuitHandler handler, void* user);
    void SetFrameObserver(FrameObserver* observer) { m_FrameObserver = observer; }
    FrameObserver* GetFrameObserver() const { return m_FrameObserver; }

    bool IsPaused() const;
    void SetPaused(bool paused);
    VirelView* GetVirelView() const { return m_VirelView; }
    UIWindow* GetWindow() const { return m_Window; }
    UIView* GetRootView() const { return m_RootView; }
    // The window's root view controller, on which modal screens are presented.
    UIViewController* GetRootViewController() const { return m_RootController; }
    UIView* GetSnapshotView() const { return m_SnapshotView; }
    bool IsStartScheduled() const { return m_StartScheduled; }

    // Empty hooks: at the end of launching, and when the graphics device is ready.
    virtual void PreStartVirel() {}
    virtual void ShouldAttachRenderDelegate() {}
    // The object told of the main display's surface events (set up, rebuilt, frame resolved);
    // null unless a subclass sets one (in ShouldAttachRenderDelegate). Not owned.
    RenderPluginDelegate* GetRenderDelegate() const { return m_RenderDelegate; }
    void SetRenderDelegate(RenderPluginDelegate* delegate) { m_RenderDelegate = delegate; }

    void StartVirel();
    void CreateUI();
    void ShowGameUI();
    void RemoveSnapshotView();
    // Replaces the snapshot over the root view (made by the screen seam; the controller owns
    // it from here and frees it when it goes); null removes it.
    void SetSnapshotViewForResign(UIView* snapshot);
    // The quit after the engine shut down on a script's request: frames halt, then the quit
    // handler runs, or the process exits with status 0.
    void QuitApplication();

    // View handling (Classes/UI/VirelAppControllerViewHandling.cpp): the root view controller
    // for the engine's orientation wishes (the autorotating controller, or the one locked to the
    // requested orientation; each made on first use and kept), the switch between them when
    // those wishes change, and the root view told of every orientation change.
    VirelView* CreateVirelView();
    UIViewController* CreateVirelViewControllerDefault();
    // 1..4; anything else is a failed assertion.
    UIViewController* CreateVirelViewControllerForOrientation(int orientation);
    UIViewController* CreateRootViewControllerForOrientation(int orientation);
    UIViewController* CreateRootViewController();
    // Swaps in a fresh autorotating controller (two alternate), so that UIKit asks again for
    // the supported orientations.
    UIViewController* CreateSecondaryAutorotatingViewController();
    UIViewController* TopMostController() const;
    void WillStartWithViewController(UIViewController* controller);
    virtual void WillTransitionToViewController(UIViewController*, UIViewController*) {}
    // A picture of the root view (the controller owns it once given to
    // SetSnapshotViewForResign); null before system 8.
    UIView* CreateSnapshotView();
    void TransitionToViewController(UIViewController* controller);
    void InterfaceWillChangeOrientationTo(int orientation);
    void InterfaceDidChangeOrientationFrom(int orientation);
    bool IsCurrentInterfaceOrientationEnabled() const;
    void ForceAutorotatingControllerToRefreshEnabledOrientationsIfNeeded();
    // Before every frame: applies the engine's orientation request and clears it.
    void CheckOrientationRequest();
    void OrientInterface(int orientation);
    void OrientVirel(int orientation);
    void UpdateAppOrientation(int orientation);
    // 0 until the first controller shows, then 1..4.
    int GetInterfaceOrientation() const { return m_CurOrientation; }
    UIViewController* GetViewControllerForOrientation(int slot) const
    {
        return slot >= 0 && slot <= 4 ? m_ViewControllerForOrientation[slot] : nullptr;
    }
    // The window and the rendering view, and the main display's connection made with them
    // (the end of launching).
    void CreateWindowAndViews();

    // The frame driver.
    void SelectRenderingAPI();
    // For a host that chooses the interface itself (tests): the interface and a main context of
    // it; false, with nothing selected, when no such context can be made.
    bool UseRenderingAPI(int api);
    // The main context and the Metal device go.
    void ReleaseRenderingAPI();
    // The selected interface; before one is selected, a failed assertion.
    int GetRenderingAPI() const;
    int GetSelectedRenderingAPI() const { return m_RenderingAPI; }
    EAGLContext* GetMainContext() const { return m_MainContext; }
    void CreateDisplayLink();
    void DestroyDisplayLink();
    bool HasDisplayLink() const { return m_DisplayLinkExists; }
    const CADisplayLink& GetDisplayLink() const { return m_DisplayLink; }
    void RepaintDisplayLink();
    void Repaint();
    void ProcessTouchEvents();
    void CallbackGfxInited();
    void CallbackPresent(const VirelFrameStats* stats);
    // 0 or less: the engine's target frame rate.
    void CallbackFramerateChange(int framesPerSecond);
    bool GetPumpInputEvents() const { return m_PumpInputEvents; }

private:
    const char* m_BundlePath;
    const char* m_DataFolder;
    VirelView* m_VirelView = nullptr;
    CADisplayLink m_DisplayLink;
    bool m_DisplayLinkExists = false;
    UIWindow* m_Window = nullptr;
    UIView* m_RootView = nullptr;
    // Not owned: one of the controllers below.
    UIViewController* m_RootController = nullptr;
    // Slot 0 the autorotating controller, slot n the one locked to orientation n; owned.
    UIViewController* m_ViewControllerForOrientation[5] = {};
    UIViewController* m_SecondaryAutorotatingViewController = nullptr;
    int m_CurOrientation = 0;
    UIView* m_SnapshotView = nullptr;
    QuitHandler m_QuitHandler = nullptr;
    void* m_QuitUser = nullptr;
    FrameObserver* m_FrameObserver = nullptr;
    bool m_WasPausedAtResign = false;
    bool m_StartScheduled = false;
    int m_RenderingAPI = 0;
    EAGLContext* m_MainContext = nullptr;
    bool m_PumpInputEvents = false;
    RenderPluginDelegate* m_RenderDelegate = nullptr;
};

// The process's controller; null outside its lifetime.
VirelAppController* GetAppController();

// The shell's C functions, each on the process's controller (nothing without one).
void VirelQuitApplication();
void VirelStopDisplayLink();
int VirelSelectedRenderingAPI();
EAGLContext* VirelGetMainEAGLContext();
// The Metal framework bundle and the system default device the choice took; null unless Metal
// was chosen.
const MTLBundle* VirelGetMetalBundle();
MTLDevice* VirelGetMetalDevice();
// The controller's render delegate when it has one that answers the message; else null.
RenderPluginDelegate* VirelRenderDelegateFor(unsigned message);
void VirelGfxInitedCallback();
void VirelPresentCallback(const VirelFrameStats* stats);
void VirelFramerateChangeCallback(int framesPerSecond);
void VirelInitMainDisplayRendering();
// One engine frame inside the main display's rendering scope: input, then the player loop.
void RunShellFrame();

// Fills the engine's record of the shell's functions (Runtime/iOS/ShellSlots.h) with these and
// the seams' members; main calls it first.
void InstallShellSlotsOfController();

// The display link's frame interval for a frame rate: 60 / rate truncated, at least 1.
int FrameIntervalForFrameRate(int framesPerSecond);
// Tries the preferred interfaces in order and answers the first that works (0 when none):
// OpenGL ES 3 only from system 7.0 on, Metal only from 8.0 on; other codes are skipped.
typedef bool (*RenderingApiAttempt)(int code, void* user);
int ChooseRenderingApi(const int* preferred, int count, bool osAtLeast7, bool osAtLeast8, RenderingApiAttempt attempt,
                       void* user);
