#pragma once
// The shell's view controllers: one that rotates freely among the orientations the engine
// enables (VirelDefaultViewController, used only while the engine asks for auto rotation) and
// four each locked to one orientation. All of them follow the status-bar wishes of the Info
// file ("UIStatusBarHidden", hidden when absent; "UIStatusBarStyle"), post the view-controller
// notifications after each view-lifecycle call, and turn every rotation UIKit makes into the
// application controller's orientation calls, bracketed by the keyboard's reorientation (the
// system 8 transition path; the older will/did-rotate pair on systems before 8). Main thread.

#include "Kits/UIKit/UIViewController.h"

class VirelViewControllerBase : public UIViewController
{
public:
    bool ShouldAutorotate() const override { return true; }
    bool PrefersStatusBarHidden() const override;
    int PreferredStatusBarStyle() const override;

    void ViewWillLayoutSubviews() override;
    void ViewDidLayoutSubviews() override;
    void ViewWillDisappear(bool animated) override;
    void ViewDidDisappear(bool animated) override;
    void ViewWillAppear(bool animated) override;
    void ViewDidAppear(bool animated) override;

    void WillRotateToInterfaceOrientation(int orientation, double duration) override;
    void DidRotateFromInterfaceOrientation(int orientation) override;
    void ViewWillTransitionToSize(const CGSize& size, UIViewControllerTransitionCoordinator* coordinator) override;

    // The Info file's answers are read once; tests read them again.
    static void ForgetInfoAnswers();

private:
    static void TransitionCompleted(UIViewControllerTransitionCoordinator& coordinator, void* user);
    int m_TransitionFrom = 0;
};

class VirelDefaultViewController : public VirelViewControllerBase
{
public:
    // The engine's enabled orientations; asked without auto rotation, a failed assertion.
    unsigned SupportedInterfaceOrientations() const override;
};

// A controller locked to one orientation: it supports only that one and records it as the
// application's orientation as it appears.
template <int Orientation> class VirelFixedOrientationViewController : public VirelViewControllerBase
{
public:
    unsigned SupportedInterfaceOrientations() const override { return 1u << Orientation; }
    void ViewWillAppear(bool animated) override;
};

typedef VirelFixedOrientationViewController<1> VirelPortraitOnlyViewController;
typedef VirelFixedOrientationViewController<2> VirelPortraitUpsideDownOnlyViewController;
typedef VirelFixedOrientationViewController<3> VirelLandscapeRightOnlyViewController;
typedef VirelFixedOrientationViewController<4> VirelLandscapeLeftOnlyViewController;

extern template class VirelFixedOrientationViewController<1>;
extern template class VirelFixedOrientationViewController<2>;
extern template class VirelFixedOrientationViewController<3>;
extern template class VirelFixedOrientationViewController<4>;
