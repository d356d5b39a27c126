#include "Kits/UIKit/UIViewController.h"

UIViewController::~UIViewController()
{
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
}

void UIViewController::PresentViewController(UIViewController* controller, bool animated)
{
    if (controller == nullptr || controller == this)
        return;
    if (m_Presented != nullptr)
        DismissViewController(false);
    if (controller->m_Presenting != nullptr)
        controller->m_Presenting->DismissViewController(false);
    m_Presented = controller;
    controller->m_Presenting = this;
    controller->ViewDidAppear(animated);
}

void UIViewController::DismissViewController(bool animated)
{
    if (m_Presented != nullptr)
    {
        UIViewController* shown = m_Presented;
        m_Presented = nullptr;
        shown->m_Presenting = nullptr;
        shown->ViewDidDisappear(animated);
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
