/*
 * Carries the application through its life: launching builds the window and views, the first
 * activation schedules StartVirel, and that brings up graphics, the first scene, the game's view
 * and the display link. Later activations and resignations resume and pause the engine, with a
 * snapshot view put over the game in between. The handlers share the shell flags, chiefly
 * appStarted and framesHalted, and m_WasPausedAtResign carries the pause state from one
 * resignation to the next activation. Seam functions are optional and are tested for null before
 * each call.
 */
#include "Classes/VirelAppController.h"

#include "Classes/ShellPlatform.h"
#include "Kits/Foundation/Bundle.h"
#include "Kits/Foundation/FoundationLog.h"
#include "Classes/ShellSeams.h"
#include "Classes/VirelView.h"
#include "Kits/GLES/EAGLContext.h"
#include "Kits/UIKit/UIView.h"
#include "Kits/UIKit/UIViewController.h"
#include "Runtime/Core/Allocator/Allocation.h"
#include "Classes/ShellUtilities.h"
#include "Runtime/iOS/ScreenManager.h"
#include "Runtime/iOS/ScreenOrientation.h"
#include "Runtime/iOS/ShellEntry.h"
#include "Runtime/iOS/ShellSlots.h"

#include <cstdio>
#include <cstdlib>

namespace
{
VirelAppController* s_Controller = nullptr;

// PerformLater and the display link take a plain function and a pointer, so these small functions
// lead back to the controller.
void StartVirelLater(void* controller)
{
    static_cast<VirelAppController*>(controller)->StartVirel();
}

void RepaintFromDisplayLink(void* controller)
{
    static_cast<VirelAppController*>(controller)->RepaintDisplayLink();
}

void AddSnapshotLater(void* controllerPointer)
{
    VirelAppController* controller = static_cast<VirelAppController*>(controllerPointer);
    // The application may have become active again before this ran.
    if (!GetShellFlags().framesHalted || controller->GetSnapshotView() != nullptr)
        return;
    controller->SetSnapshotViewForResign(controller->CreateSnapshotView());
}

// Passing null removes and frees the view that is held, and does nothing when there is none.
void RemoveSnapshotLater(void* controllerPointer)
{
    static_cast<VirelAppController*>(controllerPointer)->SetSnapshotViewForResign(nullptr);
}

void Lifecycle(const char* line)
{
    std::puts(line);
    std::fflush(stdout);
}
} // namespace

VirelAppController::VirelAppController(const char* bundlePath, const char* dataFolder)
    : m_BundlePath(bundlePath != nullptr ? bundlePath : ""), m_DataFolder(dataFolder),
      m_DisplayLink(&RepaintFromDisplayLink, this)
{
    // The latest controller made is the one GetAppController returns.
    s_Controller = this;
}

VirelAppController::~VirelAppController()
{
    // The display link goes first, so that it cannot ask for a repaint while the views are being
    // taken down. Controllers, view and window follow, and the rendering API is released after the
    // view that draws with it.
    DestroyDisplayLink();
    if (m_SnapshotView != nullptr)
        VIREL_DELETE(m_SnapshotView, kMemUtility);
    // Cleared, not deleted: the controllers are freed through the array and the secondary pointer
    // below.
    m_RootController = nullptr;
    for (UIViewController*& controller : m_ViewControllerForOrientation)
    {
        if (controller != nullptr)
            VIREL_DELETE(controller, kMemUtility);
        controller = nullptr;
    }
    if (m_SecondaryAutorotatingViewController != nullptr)
        VIREL_DELETE(m_SecondaryAutorotatingViewController, kMemUtility);
    if (m_VirelView != nullptr)
        VIREL_DELETE(m_VirelView, kMemUtility);
    if (m_Window != nullptr)
        VIREL_DELETE(m_Window, kMemUtility);
    ReleaseRenderingAPI();
    // The test keeps an older controller's destruction from clearing a newer one's entry.
    if (s_Controller == this)
        s_Controller = nullptr;
}

VirelAppController* GetAppController()
{
    return s_Controller;
}

void VirelAppController::SetQuitHandler(QuitHandler handler, void* user)
{
    m_QuitHandler = handler;
    m_QuitUser = user;
}

bool VirelAppController::IsPaused() const
{
    return IsPausedFromShell();
}

void VirelAppController::SetPaused(bool paused)
{
    SetPausedFromShell(paused ? 1 : 0);
}

bool VirelAppController::WillFinishLaunching()
{
    return true;
}

// The order matters: the API is selected before the rendering view is initialized for it, and the
// window and view exist before CreateUI asserts them. The engine's graphics and first scene wait
// for StartVirel.
bool VirelAppController::DidFinishLaunching()
{
    Lifecycle("-> applicationDidFinishLaunching()");
    InitEngineFromShell(m_BundlePath, m_DataFolder);
    SetIOSScreenDensity(GetScreenDPI());
    SelectRenderingAPI();
    VirelRenderingView::InitializeForAPI(GetRenderingAPI());
    CreateWindowAndViews();
    CreateUI();
    PreStartVirel();
    if (GetPeripherySeam().initializeKeyboard != nullptr)
        GetPeripherySeam().initializeKeyboard();
    return true;
}

void VirelAppController::CreateWindowAndViews()
{
    m_Window = VIREL_NEW(UIWindow, kMemUtility)(UIScreen::Main().GetBounds());
    m_VirelView = CreateVirelView();
    const ScreenSeam& screen = GetScreenSeam();
    if (screen.createMainDisplay != nullptr)
        screen.createMainDisplay(m_Window, m_VirelView);
}

void VirelAppController::CreateUI()
{
    NSAssert(m_VirelView != nullptr, "%s", "_virelView should be inited at this point");
    NSAssert(m_Window != nullptr, "%s", "_window should be inited at this point");
    m_RootController = CreateRootViewController();
    // The root view is asserted only after this call, which has to have set it by then.
    WillStartWithViewController(m_RootController);
    NSAssert(m_RootView != nullptr, "%s", "_rootView  should be inited at this point");
    NSAssert(m_RootController != nullptr, "%s", "_rootController should be inited at this point");
    m_Window->MakeKeyAndVisible();
    // Animations stay off until ShowGameUI has put the game's view on screen.
    UIView::SetAnimationsEnabled(false);
    // The activity indicator's style from the Info file; none (-1) when it is not set.
    int style = -1;
    const Bundle* bundle = GetMainBundle();
    // A missing bundle and a missing key both leave -1. Text that is not a number becomes 0
    // through atoi, so it counts as style 0, not as unset.
    if (const core::string* value =
            bundle != nullptr ? bundle->FindInfoValue("Virel_LoadingActivityIndicatorStyle") : nullptr)
        style = std::atoi(value->c_str());
    if (GetPeripherySeam().showLaunchScreen != nullptr)
        GetPeripherySeam().showLaunchScreen(m_Window, style);
}

// Runs once, as the assertion demands; m_StartScheduled keeps DidBecomeActive from queueing it
// twice. Graphics must be up before the first scene loads, and the display link starts only after
// the first frames.
void VirelAppController::StartVirel()
{
    ShellFlags& flags = GetShellFlags();
    NSAssert(!flags.appStarted, "%s", "[VirelAppController startVirel:] called after Virel has been initialized");
    InitEngineGraphicsFromShell();
    if (GetScreenSeam().updateDisplayListInEngine != nullptr)
        GetScreenSeam().updateDisplayListInEngine();
    LoadFirstSceneFromShell();
    ShowGameUI();
    CreateDisplayLink();
    SetFocusFromShell(1);
}

void VirelAppController::ShowGameUI()
{
    if (GetPeripherySeam().hideLaunchScreen != nullptr)
        GetPeripherySeam().hideLaunchScreen();
    CheckOrientationRequest();
    // The surface is rebuilt after the orientation request has been dealt with and before the
    // first frame needs it.
    m_VirelView->RecreateRenderingSurface();
    m_Window->AddSubview(m_RootView);
    m_Window->SetRootViewController(m_RootController);
    m_Window->BringSubviewToFront(m_RootView);

    ShellFlags& flags = GetShellFlags();
    // From here on the activation handlers treat the engine as running.
    flags.appStarted = true;
    // The first frame is rendered but not shown; the second is presented.
    flags.suppressPresent = true;
    // A paused engine skips the hidden frame but still gets the repaint below.
    if (!IsPausedFromShell())
        RunShellFrame();
    flags.suppressPresent = false;
    Repaint();
    UIView::SetAnimationsEnabled(true);
}

void VirelAppController::DidBecomeActive()
{
    Lifecycle("-> applicationDidBecomeActive()");
    RemoveSnapshotView();
    ShellFlags& flags = GetShellFlags();
    if (flags.appStarted)
    {
        // Resumes only a pause that WillResignActive made. If the game ran before,
        // m_WasPausedAtResign is false and it resumes; if it had paused itself, the value is true
        // and it stays paused.
        if (IsPausedFromShell() && !m_WasPausedAtResign)
        {
            WillResumeFromShell();
            SetPausedFromShell(0);
        }
        SetFocusFromShell(1);
    }
    else if (!m_StartScheduled)
    {
        // Set at once, since a second activation could come before the queued start has run.
        m_StartScheduled = true;
        // Start-up runs on a later pass of the run loop, not inside the activation.
        if (UIApplication* application = UIApplication::Shared())
            application->PerformLater(&StartVirelLater, this);
    }
    // A snapshot still queued from the resignation sees this and is not added.
    flags.framesHalted = false;
}

void VirelAppController::WillResignActive()
{
    Lifecycle("-> applicationWillResignActive()");
    ShellFlags& flags = GetShellFlags();
    if (flags.appStarted)
    {
        SetFocusFromShell(0);
        // Must be read before the engine is paused below; afterwards it would always be true, and
        // the next activation would not resume.
        m_WasPausedAtResign = IsPausedFromShell();
        // 0 or 1 pause the engine; anything else keeps it running.
        const int behaviour = GetAppInBackgroundBehavior();
        if (!m_WasPausedAtResign && (behaviour == 0 || behaviour == 1))
        {
            WillPauseFromShell();
            // One last frame, presented: it delivers the pause message.
            Repaint();
            SetPausedFromShell(1);
            // Deferred, so framesHalted is already set when AddSnapshotLater tests it.
            if (UIApplication* application = UIApplication::Shared())
                application->PerformLater(&AddSnapshotLater, this);
        }
    }
    // Set on every resignation, even before the engine has started.
    flags.framesHalted = true;
}

void VirelAppController::DidEnterBackground()
{
    Lifecycle("-> applicationDidEnterBackground()");
}

void VirelAppController::WillEnterForeground()
{
    Lifecycle("-> applicationWillEnterForeground()");
    if (GetShellFlags().appStarted && m_VirelView != nullptr)
        m_VirelView->RecreateRenderingSurfaceIfNeeded();
}

void VirelAppController::DidReceiveMemoryWarning()
{
    Lifecycle("WARNING -> applicationDidReceiveMemoryWarning()");
    LowMemoryFromShell();
}

void VirelAppController::WillTerminate()
{
    Lifecycle("-> applicationWillTerminate()");
    ShutdownEngineFromShell();
    if (GetPeripherySeam().stopMotionUpdates != nullptr)
        GetPeripherySeam().stopMotionUpdates();
}

void VirelAppController::RemoveSnapshotView()
{
    if (UIApplication* application = UIApplication::Shared())
        application->PerformLater(&RemoveSnapshotLater, this);
}

// Takes ownership of the snapshot and frees the one held before, so the view already held must not
// be passed in again. Without a root view the new one is kept but not shown.
void VirelAppController::SetSnapshotViewForResign(UIView* snapshot)
{
    if (m_SnapshotView != nullptr)
    {
        m_SnapshotView->RemoveFromSuperview();
        VIREL_DELETE(m_SnapshotView, kMemUtility);
    }
    m_SnapshotView = snapshot;
    if (m_SnapshotView != nullptr && m_RootView != nullptr)
        m_RootView->AddSubview(m_SnapshotView);
}

void VirelAppController::QuitApplication()
{
    GetShellFlags().framesHalted = true;
    // Without a handler the process ends here; with one, control returns to the caller after the
    // handler has run.
    if (m_QuitHandler == nullptr)
        std::exit(0);
    m_QuitHandler(m_QuitUser);
}

// For callers that have no controller at hand; before one is made, or after it is gone, the
// process simply exits.
void VirelQuitApplication()
{
    if (VirelAppController* controller = GetAppController())
        controller->QuitApplication();
    else
        std::exit(0);
}
