#pragma once
// View controllers as far as modal screens need them: a controller presents another one over
// itself and the presented one is dismissed again. A controller presents at most one other at
// a time; presenting while one is shown replaces it (the old one is dismissed first). The
// presenter does not own what it presents: whoever made a controller frees it, after
// dismissing it. Main thread.

class UIViewController
{
public:
    UIViewController() = default;
    // A controller freed while presented, or while presenting, is taken out of the chain first.
    virtual ~UIViewController();
    UIViewController(const UIViewController&) = delete;
    UIViewController& operator=(const UIViewController&) = delete;

    // Shows the controller over this one; null does nothing.
    void PresentViewController(UIViewController* controller, bool animated);
    // Dismisses what this controller presents, or, when it presents nothing, this controller
    // itself from its presenter.
    void DismissViewController(bool animated);

    UIViewController* GetPresentedViewController() const { return m_Presented; }
    UIViewController* GetPresentingViewController() const { return m_Presenting; }
    // The last controller of the chain that starts here (this one when it presents nothing).
    UIViewController* GetTopmostViewController();

protected:
    virtual void ViewDidAppear(bool) {}
    virtual void ViewDidDisappear(bool) {}

private:
    UIViewController* m_Presented = nullptr;
    UIViewController* m_Presenting = nullptr;
};
