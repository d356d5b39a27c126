/*
 * Edits text held as UTF-16 units and ties each input view to the single first responder kept by
 * UIKeyboard. Keys arrive through TypeText and DeleteBackward and program text through InsertText;
 * they meet in Replace, which asks the ShouldChangeText hook for keys alone and leaves the caret
 * after the new text. SetText bypasses Replace and swaps the whole content. The field and the text
 * view forward the hooks to an optional delegate, whose absence counts as consent.
 */
#include "Kits/UIKit/UITextInput.h"

#include "Kits/Foundation/NotificationCenter.h"
#include "Kits/UIKit/UIKeyboard.h"
#include "Runtime/Core/Strings/UTF8.h"

#include <cstring>

const char kUITextFieldTextDidEndEditingNotification[] = "UITextFieldTextDidEndEditingNotification";

namespace
{
// Null or empty input succeeds with no units; a failed conversion also leaves no units but returns
// false, so callers can tell the two apart.
bool ToUnits(const char* utf8, dynamic_array<uint16_t>& units)
{
    units.clear();
    const size_t length = utf8 != nullptr ? std::strlen(utf8) : 0;
    if (length == 0)
        return true;
    // One unit per byte is enough room: a three-byte character becomes one unit and a four-byte
    // one becomes two.
    units.resize_uninitialized(length);
    size_t count = 0;
    if (!UTF8ToUTF16(utf8, length, units.data(), count))
    {
        units.clear();
        return false;
    }
    units.resize_uninitialized(count);
    return true;
}
} // namespace

UITextInputView::UITextInputView(const CGRect& frame) : UIView(frame), m_Units(kMemString) {}

UITextInputView::~UITextInputView()
{
    // The derived part is gone by now, so DidEndEditing would reach only the empty base version;
    // UITextField and UITextView therefore resign in their own destructors.
    ResignFirstResponder();
}

core::string UITextInputView::GetText() const
{
    core::string text(kMemString);
    if (m_Units.empty())
        return text;
    dynamic_array<char> bytes(kMemTempAlloc);
    bytes.resize_uninitialized(m_Units.size() * 4);
    size_t count = 0;
    UTF16ToUTF8(m_Units.data(), m_Units.size(), bytes.data(), count);
    text.assign(bytes.data(), count);
    return text;
}

void UITextInputView::SetText(const char* utf8)
{
    ToUnits(utf8, m_Units);
    m_Selection = UITextRange{EndOfDocument(), EndOfDocument()};
}

void UITextInputView::SetSelectedTextRange(const UITextRange& range)
{
    const int64_t end = EndOfDocument();
    // The start is clamped first, then the end is kept at or after it: with five units, {3, 9}
    // becomes {3, 5} and {4, 1} becomes {4, 4}.
    int64_t start = range.start < 0 ? 0 : (range.start > end ? end : range.start);
    int64_t stop = range.end < start ? start : (range.end > end ? end : range.end);
    m_Selection = UITextRange{start, stop};
}

bool UITextInputView::Replace(const uint16_t* units, size_t count, bool askDelegate)
{
    const NSRange range = {uint64_t(m_Selection.start), uint64_t(m_Selection.end - m_Selection.start)};
    if (askDelegate && !ShouldChangeText(range, units, count))
        return false;
    // With "hello" and {1, 3} selected, two new units take the place of "el" and the caret lands
    // at 3.
    m_Units.erase(m_Units.begin() + m_Selection.start, m_Units.begin() + m_Selection.end);
    m_Units.insert(m_Units.begin() + m_Selection.start, units, units + count);
    const int64_t caret = m_Selection.start + int64_t(count);
    m_Selection = UITextRange{caret, caret};
    return true;
}

void UITextInputView::InsertText(const char* utf8)
{
    dynamic_array<uint16_t> units(kMemTempAlloc);
    // Empty text still reaches Replace and so deletes the selection, whereas TypeText stops on it.
    if (ToUnits(utf8, units))
        Replace(units.data(), units.size(), false);
}

bool UITextInputView::TypeText(const char* utf8)
{
    dynamic_array<uint16_t> units(kMemTempAlloc);
    if (!ToUnits(utf8, units) || units.empty())
        return false;
    return Replace(units.data(), units.size(), true);
}

bool UITextInputView::DeleteBackward()
{
    if (m_Selection.start == m_Selection.end)
    {
        if (m_Selection.start == 0)
            return false;
        // A character outside the basic plane goes whole.
        int64_t from = m_Selection.start - 1;
        // With units 0x61, 0xD83D, 0xDE00 and the caret at 3, from is 2 and then 1, so both halves
        // go. The from > 0 test keeps the look at the unit before it in range.
        if (from > 0 && m_Units[from] >= 0xDC00 && m_Units[from] <= 0xDFFF && m_Units[from - 1] >= 0xD800 &&
            m_Units[from - 1] <= 0xDBFF)
            --from;
        m_Selection.start = from;
    }
    return Replace(nullptr, 0, true);
}

bool UITextInputView::BecomeFirstResponder()
{
    if (IsFirstResponder())
        return true;
    if (!ShouldBeginEditing())
        return false;
    // The keyboard stays up when it passes from one input to another.
    UITextInputView* previous = UIKeyboard::GetFirstResponder();
    // The previous input had to be read before this call replaces it; it is told that its editing
    // ended only after the handover.
    UIKeyboard::Attach(this);
    if (previous != nullptr)
        previous->DidEndEditing();
    return true;
}

bool UITextInputView::ResignFirstResponder()
{
    if (!IsFirstResponder())
        return false;
    // Detaching comes first, so a resign repeated from within DidEndEditing returns false and does
    // not end the editing twice.
    UIKeyboard::Detach(this);
    DidEndEditing();
    return true;
}

bool UITextInputView::IsFirstResponder() const
{
    return UIKeyboard::GetFirstResponder() == this;
}

bool IsFirstResponderView(const UIView* view)
{
    return view != nullptr && static_cast<const UIView*>(UIKeyboard::GetFirstResponder()) == view;
}

bool UITextField::ShouldBeginEditing()
{
    return m_Delegate == nullptr || m_Delegate->TextFieldShouldBeginEditing(*this);
}

bool UITextField::ShouldChangeText(const NSRange& range, const uint16_t* units, size_t count)
{
    return m_Delegate == nullptr || m_Delegate->TextFieldShouldChangeCharacters(*this, range, units, count);
}

void UITextField::ReturnKeyPressed()
{
    if (m_Delegate != nullptr)
        m_Delegate->TextFieldShouldReturn(*this);
}

void UITextField::DidEndEditing()
{
    if (m_Delegate != nullptr)
        m_Delegate->TextFieldDidEndEditing(*this);
    if (NotificationCenter* center = GetDefaultNotificationCenter())
        center->Post(kUITextFieldTextDidEndEditingNotification, this, nullptr);
}

bool UITextView::ShouldBeginEditing()
{
    return m_Delegate == nullptr || m_Delegate->TextViewShouldBeginEditing(*this);
}

bool UITextView::ShouldChangeText(const NSRange& range, const uint16_t* units, size_t count)
{
    return m_Delegate == nullptr || m_Delegate->TextViewShouldChangeText(*this, range, units, count);
}

void UITextView::ReturnKeyPressed()
{
    // Going through TypeText lets the delegate refuse the line break.
    TypeText("\n");
}
