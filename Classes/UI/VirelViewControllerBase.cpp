/*
 * Answers UIKit's questions about the status bar and orientations, and passes its lifecycle and
 * rotation calls on to the application controller and to notification observers. A rotation
 * arrives by one of two paths, chosen by the system version: the will/did pair before iOS 8, or
 * the size transition with its completion callback from iOS 8 on. Either path announces the new
 * orientation first and reports the old one when the turn is done, with view animations set for
 * the time between. The status-bar answers are shared by all controllers and cached after the
 * first read.
 */
#include "Classes/UI/VirelViewControllerBase.h"

#include "Classes/ShellPlatform.h"
#include "Classes/ShellSeams.h"
#include "Classes/UI/OrientationSupport.h"
#include "Classes/VirelAppController.h"
#include "Kits/Foundation/Bundle.h"
#include "Kits/Foundation/FoundationLog.h"
#include "Kits/UIKit/UIView.h"
#include "Runtime/iOS/ScreenOrientation.h"

#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace
{
// -1 until read.
int s_StatusBarHidden = -1;
int s_StatusBarStyle = -1;

// Null stands both for a missing bundle and for a missing key; the callers then use their
// defaults.
const core::string* FindInfo(const char* key)
{
    const Bundle* bundle = GetMainBundle();
    return bundle != nullptr ? bundle->FindInfoValue(key) : nullptr;
}

// A property-list boolean's reading of a text: YES, true or a non-zero number.
bool InfoBoolValue(const core::string& value)
{
    const char* text = value.c_str();
    // Letter case does not matter. "NO" reads as false because atoi finds no number in it and
    // gives 0, while "1" gives true.
    return strcasecmp(text, "YES") == 0 || strcasecmp(text, "true") == 0 || std::atoi(text) != 0;
}

VirelAppController* Delegate()
{
    return GetAppController();
}

// Decides which rotation path does the work, so that one rotation is not announced twice if UIKit
// calls both.
bool OnSystem8()
{
    return GetShellFlags().osAtLeast[kOSAtLeast8_0];
}
} // namespace

bool VirelViewControllerBase::PrefersStatusBarHidden() const
{
    if (s_StatusBarHidden < 0)
    {
        const core::string* value = FindInfo("UIStatusBarHidden");
        // The conditional covers the whole test: a missing key or a true value gives 1, anything
        // else 0.
        s_StatusBarHidden = value == nullptr || InfoBoolValue(*value) ? 1 : 0;
    }
    return s_StatusBarHidden == 1;
}

int VirelViewControllerBase::PreferredStatusBarStyle() const
{
    if (s_StatusBarStyle < 0)
    {
        const core::string* value = FindInfo("UIStatusBarStyle");
        // 1 is the light-content style; a missing key or another name gives 0.
        s_StatusBarStyle = value != nullptr && *value == "UIStatusBarStyleLightContent" ? 1 : 0;
    }
    return s_StatusBarStyle;
}

// Puts both caches back to unread, so the next question goes to the Info file again.
void VirelViewControllerBase::ForgetInfoAnswers()
{
    s_StatusBarHidden = -1;
    s_StatusBarStyle = -1;
}

void VirelViewControllerBase::ViewWillLayoutSubviews()
{
    UIViewController::ViewWillLayoutSubviews();
    // The notification follows the base class's work, as in the lifecycle methods below, so
    // observers run after it.
    PostViewControllerNotification(kVirelViewWillLayoutSubviews);
}

void VirelViewControllerBase::ViewDidLayoutSubviews()
{
    UIViewController::ViewDidLayoutSubviews();
    PostViewControllerNotification(kVirelViewDidLayoutSubviews);
}

void VirelViewControllerBase::ViewWillDisappear(bool animated)
{
    UIViewController::ViewWillDisappear(animated);
    PostViewControllerNotification(kVirelViewWillDisappear);
}

void VirelViewControllerBase::ViewDidDisappear(bool animated)
{
    UIViewController::ViewDidDisappear(animated);
    PostViewControllerNotification(kVirelViewDidDisappear);
}

void VirelViewControllerBase::ViewWillAppear(bool animated)
{
    UIViewController::ViewWillAppear(animated);
    PostViewControllerNotification(kVirelViewWillAppear);
}

void VirelViewControllerBase::ViewDidAppear(bool animated)
{
    UIViewController::ViewDidAppear(animated);
    PostViewControllerNotification(kVirelViewDidAppear);
}

// Before iOS 8 this opens the rotation that DidRotateFromInterfaceOrientation closes. The base
// class is called on every system.
void VirelViewControllerBase::WillRotateToInterfaceOrientation(int orientation, double duration)
{
    if (!OnSystem8())
    {
        // Animations stay on during the turn only if the system's own autorotation animation is
        // wanted; the closing call turns them on again.
        UIView::SetAnimationsEnabled(GetUseOSAutorotation());
        if (VirelAppController* delegate = Delegate())
            delegate->InterfaceWillChangeOrientationTo(orientation);
        StartReorientation();
        PostViewControllerNotification(kVirelInterfaceWillChangeOrientation);
    }
    UIViewController::WillRotateToInterfaceOrientation(orientation, duration);
}

void VirelViewControllerBase::DidRotateFromInterfaceOrientation(int orientation)
{
    if (!OnSystem8())
    {
        // The view is laid out at its new size before the application controller hears that the
        // turn is over.
        if (UIView* view = GetView())
            view->LayoutSubviews();
        if (VirelAppController* delegate = Delegate())
            delegate->InterfaceDidChangeOrientationFrom(orientation);
        FinishReorientation();
        UIView::SetAnimationsEnabled(true);
        PostViewControllerNotification(kVirelInterfaceDidChangeOrientation);
    }
    UIViewController::DidRotateFromInterfaceOrientation(orientation);
}

// The iOS 8 path gives a size, not an orientation, so the new orientation is worked out from the
// current one and the transition's transform.
void VirelViewControllerBase::ViewWillTransitionToSize(const CGSize& size,
                                                       UIViewControllerTransitionCoordinator* coordinator)
{
    if (OnSystem8())
    {
        const int from = ClampOrientation(GetInterfaceOrientation());
        const CGAffineTransform none = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
        const int to =
            OrientationAfterTransform(from, coordinator != nullptr ? coordinator->GetTargetTransform() : none);
        // A change to an orientation this controller does not support starts no reorientation. For
        // orientation 3 the mask must contain 8.
        if ((SupportedInterfaceOrientations() & (1u << ClampOrientation(to))) != 0)
        {
            UIView::SetAnimationsEnabled(GetUseOSAutorotation());
            StartReorientation();
            if (VirelAppController* delegate = Delegate())
                delegate->InterfaceWillChangeOrientationTo(ClampOrientation(to));
            // Kept in the controller because the completion callback receives nothing but the
            // controller pointer.
            m_TransitionFrom = from;
            if (coordinator != nullptr)
                coordinator->AnimateAlongsideTransition(&TransitionCompleted, this);
        }
    }
    UIViewController::ViewWillTransitionToSize(size, coordinator);
}

// Closes what ViewWillTransitionToSize opened. The controller passed as user must still exist when
// the transition ends.
void VirelViewControllerBase::TransitionCompleted(UIViewControllerTransitionCoordinator&, void* user)
{
    VirelViewControllerBase* controller = static_cast<VirelViewControllerBase*>(user);
    if (UIView* view = controller->GetView())
        view->SetNeedsLayout();
    if (VirelAppController* delegate = Delegate())
        delegate->InterfaceDidChangeOrientationFrom(ClampOrientation(controller->m_TransitionFrom));
    FinishReorientation();
    UIView::SetAnimationsEnabled(true);
}

unsigned VirelDefaultViewController::SupportedInterfaceOrientations() const
{
    // CreateRootViewController hands this controller out just while auto rotation is requested,
    // which is the condition asserted here.
    NSAssert(IsAutorotationRequested(), "%s",
             "VirelDefaultViewController should be used only if virel is set to autorotate");
    return EnabledInterfaceOrientationsMask();
}

template <int Orientation> void VirelFixedOrientationViewController<Orientation>::ViewWillAppear(bool animated)
{
    // The orientation is updated before the base class posts its will-appear notification, so
    // observers already find the new value.
    if (VirelAppController* delegate = Delegate())
        delegate->UpdateAppOrientation(Orientation);
    VirelViewControllerBase::ViewWillAppear(animated);
}

// The template's ViewWillAppear is defined in this source file and the header declares these
// instances extern, so each one must be instantiated here for other files to link.
template class VirelFixedOrientationViewController<1>;
template class VirelFixedOrientationViewController<2>;
template class VirelFixedOrientationViewController<3>;
template class VirelFixedOrientationViewController<4>;
