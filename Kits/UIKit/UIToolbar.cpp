/*
 * Keeps a row of items, frees them, and turns the end of a touch into a button press. SetItems
 * replaces the earlier items and adds their custom views as subviews. Button frames are not stored
 * but worked out from the item order on each call, and TouchesEnded tests touch points against
 * them before calling Press.
 */
#include "Kits/UIKit/UIToolbar.h"

#include "Kits/UIKit/UITouch.h"
#include "Runtime/Core/Allocator/Allocation.h"

UIBarButtonItem* UIBarButtonItem::CreateWithCustomView(UIView* view)
{
    UIBarButtonItem* item = VIREL_NEW(UIBarButtonItem, kMemUtility)();
    item->m_CustomView = view;
    return item;
}

UIBarButtonItem* UIBarButtonItem::CreateWithSystemItem(SystemItem systemItem, void* target, Action action)
{
    UIBarButtonItem* item = VIREL_NEW(UIBarButtonItem, kMemUtility)();
    item->m_SystemItem = systemItem;
    item->m_Target = target;
    item->m_Action = action;
    return item;
}

void UIBarButtonItem::Press()
{
    if (m_Action != nullptr)
        m_Action(m_Target, *this);
}

UIToolbar::UIToolbar(const CGRect& frame) : UIView(frame), m_Items(kMemUtility) {}

UIToolbar::~UIToolbar()
{
    FreeItems();
}

void UIToolbar::FreeItems()
{
    for (UIBarButtonItem* item : m_Items)
    {
        // A custom view that has since moved to another parent stays there. The view is read here,
        // so it must still exist when its item is freed.
        if (item->GetCustomView() != nullptr && item->GetCustomView()->GetSuperview() == this)
            item->GetCustomView()->RemoveFromSuperview();
        VIREL_DELETE(item, kMemUtility);
    }
    m_Items.clear();
}

void UIToolbar::SetItems(const UIBarButtonItem* const* items, size_t count)
{
    FreeItems();
    for (size_t i = 0; i < count; ++i)
    {
        UIBarButtonItem* item = const_cast<UIBarButtonItem*>(items[i]);
        if (item == nullptr)
            continue;
        m_Items.push_back(item);
        if (item->GetCustomView() != nullptr)
            AddSubview(item->GetCustomView());
    }
}

CGRect UIToolbar::GetButtonFrame(size_t index) const
{
    const UIBarButtonItem* item = GetItem(index);
    if (item == nullptr || item->GetCustomView() != nullptr)
        return CGRect{{0.0, 0.0}, {0.0, 0.0}};
    // Buttons fill the right end, in item order.
    size_t buttonsAfter = 0;
    for (size_t i = index + 1; i < m_Items.size(); ++i)
        buttonsAfter += m_Items[i]->GetCustomView() == nullptr ? 1 : 0;
    const CGSize size = GetBounds().size;
    // On a bar 320 wide with two buttons, the first has one after it and starts at 320 - 50 * 2 =
    // 220, the second at 270.
    const double x = size.width - kButtonWidth * double(buttonsAfter + 1);
    return CGRect{{x, 0.0}, {kButtonWidth, size.height}};
}

void UIToolbar::TouchesEnded(const UITouchSet& touches, const UIEvent&)
{
    for (int t = 0; t < touches.Count(); ++t)
    {
        const CGPoint point = touches.At(t)->LocationInView(this);
        for (size_t i = 0; i < m_Items.size(); ++i)
        {
            // An item with a custom view yields a zero-sized frame, which no point can fall in.
            const CGRect frame = GetButtonFrame(i);
            if (point.x >= frame.origin.x && point.x < frame.origin.x + frame.size.width && point.y >= frame.origin.y &&
                point.y < frame.origin.y + frame.size.height)
            {
                // The return that follows limits a call to one press, and it keeps the loop from
                // going on over m_Items after an action that may have replaced them.
                m_Items[i]->Press();
                return;
            }
        }
    }
}
