#pragma once
// View controllers: a controller has a view (not owned), an interface orientation, the
// orientations it supports, status-bar wishes, the view-lifecycle calls and the rotation
// handlers, all virtual so that subclasses answer and follow them. It presents another one
// over itself and the presented one is dismissed again: at most one at a time; presenting while
// one is shown replaces it (the old one is dismissed first). The presenter does not own what it
// presents: whoever made a controller frees it, after dismissing it.
//
// Rotation (UIWindow): a window's root controller turns to a new interface orientation through
// ViewWillTransitionToSize with a coordinator whose target transform is the rotation from the
// old orientation to the new (+90 degrees from portrait to 3, -90 to 4, 180 to 2); completions
// the controller adds to the coordinator run once the window has its new size. The kit never
// calls the older will/did-rotate pair; they exist for controllers that install them.
//
// Orientations are interface orientations: 1 portrait, 2 portrait upside down, 3 and 4 the
// landscapes; a supported mask has bit n for orientation n (all four: 30). Main thread.

#include "Kits/UIKit/UIGeometry.h"

class UIView;
class UIViewController;
class UIWindow;

class UIViewControllerTransitionCoordinator
{
public:
    typedef void (*Completion)(UIViewControllerTransitionCoordinator& coordinator, void* user);
    static constexpr int kMaxCompletions = 4;

    explicit UIViewControllerTransitionCoordinator(const CGAffineTransform& target) : m_Target(target) {}
    const CGAffineTransform& GetTargetTransform() const { return m_Target; }
    // No animation runs here; the completion runs when the transition ends. Beyond
    // kMaxCompletions a completion is refused (false).
    bool AnimateAlongsideTransition(Completion completion, void* user);
    void RunCompletions();

private:
    CGAffineTransform m_Target;
    Completion m_Completions[kMaxCompletions] = {};
    void* m_Users[kMaxCompletions] = {};
    int m_CompletionCount = 0;
};

// Told when a controller it is set on is dismissed, after the dismissal is complete (the
// controller may be freed from the call). No animation exists here, so it only hears of it.
class UIViewControllerTransitioningDelegate
{
public:
    virtual ~UIViewControllerTransitioningDelegate() = default;
    virtual void AnimationControllerForDismissedController(UIViewController* dismissed) = 0;
};

class UIViewController
{
public:
    static constexpr unsigned kAllOrientationsMask = 30;

    UIViewController() = default;
    // A controller freed while presented, or while presenting, is taken out of the chain first;
    // one freed while a window's root leaves the window without one.
    virtual ~UIViewController();
    UIViewController(const UIViewController&) = delete;
    UIViewController& operator=(const UIViewController&) = delete;

    UIView* GetView() const { return m_View; }
    void SetView(UIView* view) { m_View = view; }
    // Outside a window: the status bar's orientation once set, else the device's.
    int GetInterfaceOrientation() const;
    // Set by the window as it rotates or adopts the controller.
    void SetInterfaceOrientation(int orientation) { m_InterfaceOrientation = orientation; }
    UIWindow* GetWindow() const { return m_Window; }

    virtual bool ShouldAutorotate() const { return true; }
    virtual unsigned SupportedInterfaceOrientations() const { return kAllOrientationsMask; }
    virtual bool PrefersStatusBarHidden() const { return false; }
    // 0 default, 1 light content.
    virtual int PreferredStatusBarStyle() const { return 0; }

    virtual void ViewWillAppear(bool) {}
    virtual void ViewDidAppear(bool) {}
    virtual void ViewWillDisappear(bool) {}
    virtual void ViewDidDisappear(bool) {}
    virtual void ViewWillLayoutSubviews() {}
    virtual void ViewDidLayoutSubviews() {}

    // The rotation handlers. The base versions do nothing (the kit's own part of a rotation is
    // the window's); subclasses call them last, as their superclass's.
    virtual void WillRotateToInterfaceOrientation(int, double) {}
    virtual void DidRotateFromInterfaceOrientation(int) {}
    virtual void ViewWillTransitionToSize(const CGSize&, UIViewControllerTransitionCoordinator*) {}

    // Turns the key window's root controller to the device's orientation when it supports it,
    // or to one it supports when its orientation is no longer among them.
    static void AttemptRotationToDeviceOrientation();

    // Shows the controller over this one; null does nothing.
    void PresentViewController(UIViewController* controller, bool animated);
    // Dismisses what this controller presents, or, when it presents nothing, this controller
    // itself from its presenter.
    void DismissViewController(bool animated);

    // Not owned.
    void SetTransitioningDelegate(UIViewControllerTransitioningDelegate* delegate)
    {
        m_TransitioningDelegate = delegate;
    }
    UIViewControllerTransitioningDelegate* GetTransitioningDelegate() const { return m_TransitioningDelegate; }
    // While its presentation or dismissal runs (its appear and disappear calls).
    bool IsBeingPresented() const { return m_BeingPresented; }
    bool IsBeingDismissed() const { return m_BeingDismissed; }

    UIViewController* GetPresentedViewController() const { return m_Presented; }
    UIViewController* GetPresentingViewController() const { return m_Presenting; }
    // The last controller of the chain that starts here (this one when it presents nothing).
    UIViewController* GetTopmostViewController();

private:
    friend class UIWindow;

    UIView* m_View = nullptr;
    UIWindow* m_Window = nullptr;
    int m_InterfaceOrientation = 0;
    UIViewController* m_Presented = nullptr;
    UIViewController* m_Presenting = nullptr;
    UIViewControllerTransitioningDelegate* m_TransitioningDelegate = nullptr;
    bool m_BeingPresented = false;
    bool m_BeingDismissed = false;
};
