// The application controller's view handling: the root view controller for the engine's
// orientation wishes, the switch between controllers when those wishes change, and the root
// view told of every orientation change.
#include "Classes/ShellPlatform.h"
#include "Classes/ShellSeams.h"
#include "Classes/UI/OrientationSupport.h"
#include "Classes/UI/VirelViewControllerBase.h"
#include "Classes/VirelAppController.h"
#include "Classes/VirelView.h"
#include "Kits/Foundation/FoundationLog.h"
#include "Kits/QuartzCore/CATransaction.h"
#include "Kits/UIKit/UIApplication.h"
#include "Kits/UIKit/UIView.h"
#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/iOS/RenderingSurfaceBridge.h"
#include "Runtime/iOS/ScreenOrientation.h"

VirelView* VirelAppController::CreateVirelView()
{
    return VIREL_NEW(VirelView, kMemUtility)();
}

// Makes the free-rotating controller. CreateRootViewController and
// CreateSecondaryAutorotatingViewController keep what it returns, so each of them calls it just
// when its slot is empty.
UIViewController* VirelAppController::CreateVirelViewControllerDefault()
{
    return VIREL_NEW(VirelDefaultViewController, kMemUtility)();
}

// Makes a new locked controller on each call; CreateRootViewControllerForOrientation does the
// caching. The orientation must be 1 to 4, and another value fails the assertion and yields null.
UIViewController* VirelAppController::CreateVirelViewControllerForOrientation(int orientation)
{
    switch (orientation)
    {
    case 1:
        return VIREL_NEW(VirelPortraitOnlyViewController, kMemUtility)();
    case 2:
        return VIREL_NEW(VirelPortraitUpsideDownOnlyViewController, kMemUtility)();
    case 3:
        return VIREL_NEW(VirelLandscapeRightOnlyViewController, kMemUtility)();
    case 4:
        return VIREL_NEW(VirelLandscapeLeftOnlyViewController, kMemUtility)();
    default:
        NSAssert(false, "%s", "bad UIInterfaceOrientation provided");
        return nullptr;
    }
}

// Slots 1 to 4 of the array cache the locked controllers, one per orientation. Slot 0 is kept for
// the autorotating one, so 0 must not be passed here.
UIViewController* VirelAppController::CreateRootViewControllerForOrientation(int orientation)
{
    NSAssert(orientation >= 1 && orientation <= 4, "%s", "Bad UIInterfaceOrientation provided");
    if (m_ViewControllerForOrientation[orientation] == nullptr)
        m_ViewControllerForOrientation[orientation] = CreateVirelViewControllerForOrientation(orientation);
    return m_ViewControllerForOrientation[orientation];
}

// Picks the controller that fits the engine's current wish: slot 0 under auto rotation, else the
// locked one for the requested orientation.
UIViewController* VirelAppController::CreateRootViewController()
{
    UIViewController* controller = nullptr;
    if (IsAutorotationRequested())
    {
        if (m_ViewControllerForOrientation[0] == nullptr)
            m_ViewControllerForOrientation[0] = CreateVirelViewControllerDefault();
        controller = m_ViewControllerForOrientation[0];
    }
    if (controller == nullptr)
        controller = CreateRootViewControllerForOrientation(ClampOrientation(GetRequestedOrientationForShell()));
    // Zero means that no orientation has been recorded yet, so the first controller supplies it.
    // Later calls leave the recorded value alone.
    if (m_CurOrientation == 0)
        UpdateAppOrientation(ClampOrientation(ControllerInterfaceOrientation(*controller)));
    return controller;
}

// Two autorotating controllers take turns. With A in slot 0 and no secondary, B is made, goes into
// slot 0 and A becomes the secondary; the next call gives A back. The result sits in slot 0, so
// CheckOrientationRequest still recognises it as the autorotating root.
UIViewController* VirelAppController::CreateSecondaryAutorotatingViewController()
{
    if (m_SecondaryAutorotatingViewController == nullptr)
        m_SecondaryAutorotatingViewController = CreateVirelViewControllerDefault();
    UIViewController* fresh = m_SecondaryAutorotatingViewController;
    m_SecondaryAutorotatingViewController = m_ViewControllerForOrientation[0];
    m_ViewControllerForOrientation[0] = fresh;
    return fresh;
}

UIViewController* VirelAppController::TopMostController() const
{
    UIViewController* root = m_Window != nullptr ? m_Window->GetRootViewController() : nullptr;
    return root != nullptr ? root->GetTopmostViewController() : nullptr;
}

// The engine's view itself becomes the root view. The flexible width and height make it follow its
// container's size when the interface turns.
void VirelAppController::WillStartWithViewController(UIViewController*)
{
    m_VirelView->SetContentScaleFactor(UIScreen::Main().GetScale());
    m_VirelView->SetAutoresizingMask(kUIViewAutoresizingFlexibleWidth | kUIViewAutoresizingFlexibleHeight);
    m_RootView = m_VirelView;
    m_RootController->SetView(m_RootView);
}

// Gives null before iOS 8 or while there is no root view, so callers must check the result.
UIView* VirelAppController::CreateSnapshotView()
{
    if (!GetShellFlags().osAtLeast[kOSAtLeast8_0] || m_RootView == nullptr)
        return nullptr;
    return m_RootView->SnapshotView(true);
}

// Moves the one root view from the old controller to the new one while the window is hidden. UIKit
// allows a view only one controller, so the old controller lets go of it before the new one takes
// it.
void VirelAppController::TransitionToViewController(UIViewController* controller)
{
    WillTransitionToViewController(controller, m_RootController);
    m_Window->SetHidden(true);
    if (m_RootController != nullptr)
        m_RootController->SetView(nullptr);
    m_Window->SetRootViewController(nullptr);
    m_RootController = controller;
    m_RootController->SetView(m_RootView);
    m_Window->SetRootViewController(controller);
    m_Window->SetHidden(false);
    m_Window->MakeKeyAndVisible();
    m_Window->LayoutSubviews();
}

// The new orientation is recorded before the view is told, and the old one is saved first because
// the view needs both.
void VirelAppController::InterfaceWillChangeOrientationTo(int orientation)
{
    const int old = m_CurOrientation;
    m_CurOrientation = orientation;
    if (m_VirelView != nullptr)
        m_VirelView->WillRotateToOrientation(orientation, old);
}

void VirelAppController::InterfaceDidChangeOrientationFrom(int)
{
    if (m_VirelView != nullptr)
        m_VirelView->DidRotate();
}

bool VirelAppController::IsCurrentInterfaceOrientationEnabled() const
{
    // The mask has one bit per orientation value: orientation 3 tests 1 << 3, which is 8.
    return (EnabledInterfaceOrientationsMask() & (1u << m_CurOrientation)) != 0;
}

void VirelAppController::ForceAutorotatingControllerToRefreshEnabledOrientationsIfNeeded()
{
    // Before launching made the window there is no controller to refresh.
    if (!IsAutorotationRequested() || m_Window == nullptr || m_VirelView == nullptr)
        return;
    // If the current orientation is still enabled, a rotation attempt is enough. Otherwise the
    // interface has to leave it, so the other autorotating controller is swapped in for UIKit to
    // ask afresh.
    if (IsCurrentInterfaceOrientationEnabled())
        UIViewController::AttemptRotationToDeviceOrientation();
    else
        TransitionToViewController(CreateSecondaryAutorotatingViewController());
}

void VirelAppController::CheckOrientationRequest()
{
    // Nothing to orient before launching made the window and its view.
    if (!IsOrientationRequestPending() || m_Window == nullptr || m_VirelView == nullptr)
        return;
    if (IsAutorotationRequested())
    {
        // A root in slot 0 already rotates freely and just needs its orientations refreshed. A
        // locked root has to be replaced first.
        if (m_RootController == m_ViewControllerForOrientation[0])
            ForceAutorotatingControllerToRefreshEnabledOrientationsIfNeeded();
        else
        {
            TransitionToViewController(CreateRootViewController());
            UIViewController::AttemptRotationToDeviceOrientation();
        }
    }
    else
        OrientInterface(ClampOrientation(GetRequestedOrientationForShell()));
    // Cleared after the request is carried out; the early return above leaves it pending for a
    // later check.
    ClearOrientationRequest();
}

void VirelAppController::OrientInterface(int orientation)
{
    // The same orientation is skipped only under a locked controller. Under the autorotating one
    // the switch still goes ahead, since it is what locks the interface.
    if (orientation == m_CurOrientation && m_RootController != m_ViewControllerForOrientation[0])
        return;
    // Rendering is finished before the view changes hands, and only once the application has
    // started.
    if (GetShellFlags().appStarted)
        FinishRenderingFromShell();
    StartReorientation();
    // The transaction groups the layer changes of the switch, so they take effect together at the
    // commit. The will and did calls sit on either side of the transition, as in a rotation made
    // by UIKit.
    CATransaction::Begin();
    const int old = m_CurOrientation;
    InterfaceWillChangeOrientationTo(orientation);
    TransitionToViewController(CreateRootViewControllerForOrientation(orientation));
    InterfaceDidChangeOrientationFrom(old);
    if (UIApplication* application = UIApplication::Shared())
        application->SetStatusBarOrientation(orientation);
    CATransaction::Commit();
    FinishReorientation();
}

void VirelAppController::OrientVirel(int orientation)
{
    OrientInterface(orientation);
}

// Records an orientation that was reached without a rotation. The view gets the will and did calls
// back to back, with 0 as the old orientation; with no view yet, just the value is kept.
void VirelAppController::UpdateAppOrientation(int orientation)
{
    m_CurOrientation = orientation;
    if (m_VirelView == nullptr)
        return;
    m_VirelView->WillRotateToOrientation(orientation, 0);
    m_VirelView->DidRotate();
}
