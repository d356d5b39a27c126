#include "Kits/UIKit/UIView.h"

#include "Kits/UIKit/UIApplication.h"
#include "Kits/UIKit/UITouch.h"

#include <cstddef>

CGPoint UITouch::LocationInView(const UIView* inView) const
{
    if (inView == nullptr)
        return location;
    const CGPoint origin = inView->ConvertToWindow(CGPoint{0.0, 0.0});
    return CGPoint{location.x - origin.x, location.y - origin.y};
}

CGPoint UITouch::PreviousLocationInView(const UIView* inView) const
{
    if (inView == nullptr)
        return previousLocation;
    const CGPoint origin = inView->ConvertToWindow(CGPoint{0.0, 0.0});
    return CGPoint{previousLocation.x - origin.x, previousLocation.y - origin.y};
}

bool UITouchSet::Add(UITouch* touch)
{
    if (touch == nullptr || m_Count == kCapacity || Contains(touch))
        return false;
    m_Touches[m_Count++] = touch;
    return true;
}

bool UITouchSet::Contains(const UITouch* touch) const
{
    for (int i = 0; i < m_Count; ++i)
    {
        if (m_Touches[i] == touch)
            return true;
    }
    return false;
}

UIView::UIView() : UIView(CGRect{{0.0, 0.0}, {0.0, 0.0}}) {}

UIView::UIView(const CGRect& frame) : m_Frame(frame), m_Subviews(kMemUtility) {}

UIView::~UIView()
{
    RemoveFromSuperview();
    for (UIView* view : m_Subviews)
        view->m_Superview = nullptr;
}

void UIView::SetFrame(const CGRect& frame)
{
    if (frame.size != m_Frame.size)
        m_NeedsLayout = true;
    m_Frame = frame;
}

void UIView::AddSubview(UIView* view)
{
    if (view == nullptr || view == this)
        return;
    view->RemoveFromSuperview();
    view->m_Superview = this;
    m_Subviews.push_back(view);
}

void UIView::RemoveFromSuperview()
{
    if (m_Superview == nullptr)
        return;
    dynamic_array<UIView*>& siblings = m_Superview->m_Subviews;
    for (size_t i = 0; i < siblings.size(); ++i)
    {
        if (siblings[i] == this)
        {
            siblings.erase(siblings.begin() + i);
            break;
        }
    }
    m_Superview = nullptr;
}

void UIView::BringSubviewToFront(UIView* view)
{
    if (view != nullptr && view->m_Superview == this)
        AddSubview(view);
}

void UIView::LayoutIfNeeded()
{
    if (m_NeedsLayout)
    {
        m_NeedsLayout = false;
        LayoutSubviews();
    }
    for (size_t i = 0; i < m_Subviews.size(); ++i)
        m_Subviews[i]->LayoutIfNeeded();
}

UIView* UIView::HitTest(const CGPoint& point)
{
    if (!m_UserInteractionEnabled || point.x < 0.0 || point.y < 0.0 || point.x >= m_Frame.size.width ||
        point.y >= m_Frame.size.height)
        return nullptr;
    for (size_t i = m_Subviews.size(); i-- > 0;)
    {
        UIView* child = m_Subviews[i];
        const CGPoint inChild = {point.x - child->m_Frame.origin.x, point.y - child->m_Frame.origin.y};
        if (UIView* hit = child->HitTest(inChild))
            return hit;
    }
    return this;
}

CGPoint UIView::ConvertToWindow(const CGPoint& point) const
{
    CGPoint result = point;
    for (const UIView* view = this; view->m_Superview != nullptr; view = view->m_Superview)
    {
        result.x += view->m_Frame.origin.x;
        result.y += view->m_Frame.origin.y;
    }
    return result;
}

// A view that does not handle touches passes them to its superview.
void UIView::TouchesBegan(const UITouchSet& touches, const UIEvent& event)
{
    if (m_Superview != nullptr)
        m_Superview->TouchesBegan(touches, event);
}

void UIView::TouchesMoved(const UITouchSet& touches, const UIEvent& event)
{
    if (m_Superview != nullptr)
        m_Superview->TouchesMoved(touches, event);
}

void UIView::TouchesEnded(const UITouchSet& touches, const UIEvent& event)
{
    if (m_Superview != nullptr)
        m_Superview->TouchesEnded(touches, event);
}

void UIView::TouchesCancelled(const UITouchSet& touches, const UIEvent& event)
{
    if (m_Superview != nullptr)
        m_Superview->TouchesCancelled(touches, event);
}

UIWindow::UIWindow(const CGRect& frame) : UIView(frame) {}

UIWindow::~UIWindow()
{
    if (UIApplication* application = UIApplication::Shared())
    {
        if (application->GetKeyWindow() == this)
            application->SetKeyWindow(nullptr);
    }
}

void UIWindow::MakeKeyAndVisible()
{
    if (UIApplication* application = UIApplication::Shared())
        application->SetKeyWindow(this);
}

bool UIWindow::IsKeyWindow() const
{
    const UIApplication* application = UIApplication::Shared();
    return application != nullptr && application->GetKeyWindow() == this;
}

UIScreen& UIScreen::Main()
{
    // Plain data, constant-initialised: no constructor runs at start-up.
    static UIScreen s_Main;
    return s_Main;
}

void UIScreen::Configure(double widthPoints, double heightPoints, double scale, double dotsPerInch)
{
    m_Bounds = CGRect{{0.0, 0.0}, {widthPoints, heightPoints}};
    m_Scale = scale > 0.0 ? scale : 1.0;
    m_DotsPerInch = dotsPerInch > 0.0 ? dotsPerInch : kDefaultDotsPerPointInch * m_Scale;
}
