#pragma once
// A button: a view with a type and a title, whose targets are told of control events. A touch
// that ends inside the button sends the touch-up-inside event to every target registered for
// it, in registration order; SendActionsForControlEvents does the same from code. The title is
// kept for the normal state only (the other states show it too). Nothing is drawn. Main thread.

#include "Kits/UIKit/UIView.h"
#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Core/Containers/String.h"

enum UIButtonType
{
    kUIButtonTypeCustom = 0,
    kUIButtonTypeRoundedRect = 1,
};

enum UIControlEvents : unsigned
{
    kUIControlEventTouchDown = 1,
    kUIControlEventTouchUpInside = 64,
};

enum UIControlState : unsigned
{
    kUIControlStateNormal = 0,
};

class UIButton : public UIView
{
public:
    typedef void (*Action)(void* target, UIButton& sender);

    UIButton(UIButtonType type, const CGRect& frame);

    UIButtonType GetButtonType() const { return m_Type; }
    // Only the normal state's title is kept; other states are ignored.
    void SetTitle(const char* title, unsigned state);
    const char* GetTitle() const { return m_Title.c_str(); }

    void AddTarget(void* target, Action action, unsigned events);
    // Every registration of the target.
    void RemoveTarget(void* target);
    void SendActionsForControlEvents(unsigned events);

    void TouchesEnded(const UITouchSet& touches, const UIEvent& event) override;

private:
    struct Registration
    {
        void* target;
        Action action;
        unsigned events;
    };

    UIButtonType m_Type;
    core::string m_Title;
    dynamic_array<Registration> m_Targets;
};
