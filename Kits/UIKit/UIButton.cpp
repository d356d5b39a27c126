/*
 * Keeps a list of target registrations and calls those whose event mask matches. A touch's end
 * reaches TouchesEnded, which checks the position and hands over to SendActionsForControlEvents.
 */
#include "Kits/UIKit/UIButton.h"

#include "Kits/UIKit/UITouch.h"

UIButton::UIButton(UIButtonType type, const CGRect& frame)
    : UIView(frame), m_Type(type), m_Title(kMemUtility), m_Targets(kMemUtility)
{
}

void UIButton::SetTitle(const char* title, unsigned state)
{
    if (state == kUIControlStateNormal)
        m_Title.assign(title != nullptr ? title : "");
}

void UIButton::AddTarget(void* target, Action action, unsigned events)
{
    // Duplicates are kept, so a pair added twice is called twice.
    if (action != nullptr && events != 0)
        m_Targets.push_back(Registration{target, action, events});
}

void UIButton::RemoveTarget(void* target)
{
    // Walking backwards keeps an erase from shifting entries not yet visited.
    for (size_t i = m_Targets.size(); i-- > 0;)
        if (m_Targets[i].target == target)
            m_Targets.erase(m_Targets.begin() + i);
}

void UIButton::SendActionsForControlEvents(unsigned events)
{
    // An action may add or remove targets: work on a copy.
    dynamic_array<Registration> targets(m_Targets, kMemTempAlloc);
    // One shared bit is enough: a mask of 65 matches event 64.
    for (const Registration& registration : targets)
        if ((registration.events & events) != 0)
            registration.action(registration.target, *this);
}

void UIButton::TouchesEnded(const UITouchSet& touches, const UIEvent&)
{
    const CGSize size = GetBounds().size;
    for (int t = 0; t < touches.Count(); ++t)
    {
        const CGPoint point = touches.At(t)->LocationInView(this);
        // The far edges are outside: at width 100, x = 0 counts and x = 100 does not.
        if (point.x >= 0.0 && point.x < size.width && point.y >= 0.0 && point.y < size.height)
        {
            SendActionsForControlEvents(kUIControlEventTouchUpInside);
            // Several touches ending together send one event.
            return;
        }
    }
}
