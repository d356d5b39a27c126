/*
 * Links view controllers into a chain of presentations and works out orientations. A presentation
 * is a pair of pointers, m_Presented in the presenter and m_Presenting in the presented
 * controller, and the functions here set or clear both sides together. Presenting first goes
 * through DismissViewController, so old links are gone before new ones are made. The transition
 * coordinator is a fixed store of callbacks, gathered first and run once.
 */
#include "Kits/UIKit/UIViewController.h"

#include "Kits/UIKit/UIApplication.h"
#include "Kits/UIKit/UIView.h"

bool UIViewControllerTransitionCoordinator::AnimateAlongsideTransition(Completion completion, void* user)
{
    // RunCompletions calls the stored entries without a null test, so null is refused here, as is
    // a fifth completion.
    if (completion == nullptr || m_CompletionCount == kMaxCompletions)
        return false;
    m_Completions[m_CompletionCount] = completion;
    m_Users[m_CompletionCount] = user;
    ++m_CompletionCount;
    return true;
}

void UIViewControllerTransitionCoordinator::RunCompletions()
{
    const int count = m_CompletionCount;
    // Zeroed before the calls, so a nested or later run does not repeat these completions.
    m_CompletionCount = 0;
    for (int i = 0; i < count; ++i)
        m_Completions[i](*this, m_Users[i]);
}

UIViewController::~UIViewController()
{
    // Both neighbours drop their pointer to this controller; no disappear call or delegate call is
    // made.
    if (m_Presented != nullptr)
    {
        m_Presented->m_Presenting = nullptr;
        m_Presented = nullptr;
    }
    if (m_Presenting != nullptr)
    {
        m_Presenting->m_Presented = nullptr;
        m_Presenting = nullptr;
    }
    if (m_Window != nullptr)
        m_Window->ForgetRootViewController(this);
}

int UIViewController::GetInterfaceOrientation() const
{
    if (m_InterfaceOrientation != 0)
        return m_InterfaceOrientation;
    const UIApplication* application = UIApplication::Shared();
    if (application != nullptr && application->GetStatusBarOrientation() != 0)
        return application->GetStatusBarOrientation();
    return UIDevice::GetOrientation();
}

void UIViewController::AttemptRotationToDeviceOrientation()
{
    const UIApplication* application = UIApplication::Shared();
    if (UIWindow* window = application != nullptr ? application->GetKeyWindow() : nullptr)
        window->RotateToSupportedOrientation(UIDevice::GetOrientation());
}

void UIViewController::PresentViewController(UIViewController* controller, bool animated)
{
    if (controller == nullptr || controller == this)
        return;
    if (m_Presented != nullptr)
        DismissViewController(false);
    // If A shows B and C now presents B, A dismisses B first, so B never has two presenters.
    if (controller->m_Presenting != nullptr)
        controller->m_Presenting->DismissViewController(false);
    m_Presented = controller;
    controller->m_Presenting = this;
    controller->m_BeingPresented = true;
    controller->ViewDidAppear(animated);
    controller->m_BeingPresented = false;
}

void UIViewController::DismissViewController(bool animated)
{
    if (m_Presented != nullptr)
    {
        UIViewController* shown = m_Presented;
        // The links are cut before ViewDidDisappear, so that call already sees the shorter chain.
        m_Presented = nullptr;
        shown->m_Presenting = nullptr;
        shown->m_BeingDismissed = true;
        shown->ViewDidDisappear(animated);
        shown->m_BeingDismissed = false;
        // Last: the delegate may free the controller.
        if (UIViewControllerTransitioningDelegate* delegate = shown->m_TransitioningDelegate)
            delegate->AnimationControllerForDismissedController(shown);
        // Without this return, B in the chain A, B, C would dismiss C and then itself.
        return;
    }
    if (m_Presenting != nullptr)
        m_Presenting->DismissViewController(animated);
}

UIViewController* UIViewController::GetTopmostViewController()
{
    UIViewController* top = this;
    while (top->m_Presented != nullptr)
        top = top->m_Presented;
    return top;
}
