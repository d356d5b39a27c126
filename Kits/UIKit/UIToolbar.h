#pragma once
// A toolbar: a bar of items laid out from the left, each a custom view or a system button
// (Done, Cancel) with a target and an action. The toolbar owns its items (not their custom
// views); a custom view becomes its subview. A touch that ends on a button presses it, and
// Press does the same from code. Buttons are kButtonWidth points wide and sit after the custom
// views, at the bar's right end. Main thread.

#include "Kits/UIKit/UIView.h"
#include "Runtime/Core/Containers/DynamicArray.h"

class UIBarButtonItem
{
public:
    enum SystemItem
    {
        kSystemItemDone = 0,
        kSystemItemCancel = 1,
    };
    typedef void (*Action)(void* target, UIBarButtonItem& sender);

    // The caller owns the item until a toolbar takes it.
    static UIBarButtonItem* CreateWithCustomView(UIView* view);
    static UIBarButtonItem* CreateWithSystemItem(SystemItem item, void* target, Action action);

    UIView* GetCustomView() const { return m_CustomView; }
    // -1 for a custom view.
    int GetSystemItem() const { return m_SystemItem; }
    // Runs the action; a custom view's item does nothing.
    void Press();

private:
    UIBarButtonItem() = default;

    UIView* m_CustomView = nullptr;
    int m_SystemItem = -1;
    void* m_Target = nullptr;
    Action m_Action = nullptr;
};

class UIToolbar : public UIView
{
public:
    static constexpr double kButtonWidth = 50.0;

    explicit UIToolbar(const CGRect& frame);
    ~UIToolbar() override;

    // Takes the items; the ones it held before are freed.
    void SetItems(const UIBarButtonItem* const* items, size_t count);
    size_t GetItemCount() const { return m_Items.size(); }
    UIBarButtonItem* GetItem(size_t index) const { return index < m_Items.size() ? m_Items[index] : nullptr; }
    // The button's place in the bar; a zero rectangle for a custom view or no item.
    CGRect GetButtonFrame(size_t index) const;

    void TouchesEnded(const UITouchSet& touches, const UIEvent& event) override;

private:
    void FreeItems();

    dynamic_array<UIBarButtonItem*> m_Items;
};
