#pragma once
// Text input views: a single-line text field and a multi-line text view, with the traits the
// keyboard is asked for, a selection, and delegates that may refuse changes.
//
// Text is kept in UTF-16 units, as the platform counts it: selections and ranges are unit
// offsets (a character outside the basic plane is two). Setting the text, or inserting it as the
// program does (InsertText), never asks the delegate; keys typed on the keyboard do (the
// delegate sees the range being replaced and the replacement), and a refused change leaves the
// text and the selection as they were. Malformed UTF-8 inserts nothing.
//
// Becoming first responder asks the view's own ShouldBeginEditing and brings the keyboard up
// (UIKeyboard.h); resigning ends editing: a text field then tells its delegate and posts
// kUITextFieldTextDidEndEditingNotification with itself as the object. A view destroyed while
// first responder resigns first. Return in a text field asks the delegate's ShouldReturn; in a
// text view it types a line break. The views draw nothing. Main thread.

#include "Kits/UIKit/UIView.h"
#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Core/Containers/String.h"

#include <cstdint>

extern const char kUITextFieldTextDidEndEditingNotification[];

// A range of UTF-16 units.
struct NSRange
{
    uint64_t location;
    uint64_t length;
};

// Start and end offsets, start <= end.
struct UITextRange
{
    int64_t start;
    int64_t end;
};

class UITextInputView : public UIView
{
public:
    explicit UITextInputView(const CGRect& frame);
    ~UITextInputView() override;

    core::string GetText() const;
    // The caret goes to the end. Null is the empty text.
    void SetText(const char* utf8);
    const uint16_t* GetUnits() const { return m_Units.data(); }
    size_t GetLength() const { return m_Units.size(); }

    int64_t BeginningOfDocument() const { return 0; }
    int64_t EndOfDocument() const { return int64_t(m_Units.size()); }
    UITextRange GetSelectedTextRange() const { return m_Selection; }
    // Clamped to the text.
    void SetSelectedTextRange(const UITextRange& range);
    static int64_t OffsetFromPosition(int64_t from, int64_t to) { return to - from; }
    // Replaces the selection, the caret after the new text.
    void InsertText(const char* utf8);

    // Keys from the keyboard: the delegate is asked first.
    bool TypeText(const char* utf8);
    bool DeleteBackward();
    virtual void ReturnKeyPressed() = 0;

    // Traits, in the platform's numbering (keyboard type 0..11, autocorrection 0 default, 1 no,
    // 2 yes; capitalisation 0 none, 1 words, 2 sentences, 3 all; appearance 0 default, 1 alert;
    // return key 0 default ... 9 done).
    int64_t GetKeyboardType() const { return m_KeyboardType; }
    void SetKeyboardType(int64_t type) { m_KeyboardType = type; }
    int64_t GetAutocorrectionType() const { return m_AutocorrectionType; }
    void SetAutocorrectionType(int64_t type) { m_AutocorrectionType = type; }
    int64_t GetAutocapitalizationType() const { return m_AutocapitalizationType; }
    void SetAutocapitalizationType(int64_t type) { m_AutocapitalizationType = type; }
    int64_t GetKeyboardAppearance() const { return m_KeyboardAppearance; }
    void SetKeyboardAppearance(int64_t appearance) { m_KeyboardAppearance = appearance; }
    bool IsSecureTextEntry() const { return m_Secure; }
    void SetSecureTextEntry(bool secure) { m_Secure = secure; }
    int64_t GetReturnKeyType() const { return m_ReturnKeyType; }
    void SetReturnKeyType(int64_t type) { m_ReturnKeyType = type; }
    double GetFontSize() const { return m_FontSize; }
    void SetFontSize(double points) { m_FontSize = points; }

    // Shown above the keyboard while this view is first responder (not owned).
    UIView* GetInputAccessoryView() const { return m_InputAccessoryView; }
    void SetInputAccessoryView(UIView* view) { m_InputAccessoryView = view; }

    bool BecomeFirstResponder();
    // False when the view was not first responder.
    bool ResignFirstResponder();
    bool IsFirstResponder() const;

protected:
    virtual bool ShouldBeginEditing() { return true; }
    virtual bool ShouldChangeText(const NSRange&, const uint16_t*, size_t) { return true; }
    virtual void DidEndEditing() {}

private:
    bool Replace(const uint16_t* units, size_t count, bool askDelegate);

    dynamic_array<uint16_t> m_Units;
    UITextRange m_Selection = {0, 0};
    int64_t m_KeyboardType = 0;
    int64_t m_AutocorrectionType = 0;
    int64_t m_AutocapitalizationType = 2;
    int64_t m_KeyboardAppearance = 0;
    int64_t m_ReturnKeyType = 0;
    bool m_Secure = false;
    double m_FontSize = 17.0;
    UIView* m_InputAccessoryView = nullptr;
};

// True when the view is the keyboard's first responder (no other kind of view ever is).
bool IsFirstResponderView(const UIView* view);

class UITextField;
class UITextView;

class UITextFieldDelegate
{
public:
    virtual ~UITextFieldDelegate() = default;
    virtual bool TextFieldShouldBeginEditing(UITextField&) { return true; }
    virtual bool TextFieldShouldChangeCharacters(UITextField&, const NSRange&, const uint16_t*, size_t) { return true; }
    virtual bool TextFieldShouldReturn(UITextField&) { return true; }
    virtual void TextFieldDidEndEditing(UITextField&) {}
};

class UITextViewDelegate
{
public:
    virtual ~UITextViewDelegate() = default;
    virtual bool TextViewShouldBeginEditing(UITextView&) { return true; }
    virtual bool TextViewShouldChangeText(UITextView&, const NSRange&, const uint16_t*, size_t) { return true; }
};

class UITextField : public UITextInputView
{
public:
    explicit UITextField(const CGRect& frame) : UITextInputView(frame) {}
    ~UITextField() override { ResignFirstResponder(); }

    UITextFieldDelegate* GetDelegate() const { return m_Delegate; }
    void SetDelegate(UITextFieldDelegate* delegate) { m_Delegate = delegate; }
    const core::string& GetPlaceholder() const { return m_Placeholder; }
    void SetPlaceholder(const char* utf8) { m_Placeholder = utf8 != nullptr ? utf8 : ""; }
    // 0 none, 1 line, 2 bezel, 3 rounded rectangle.
    int GetBorderStyle() const { return m_BorderStyle; }
    void SetBorderStyle(int style) { m_BorderStyle = style; }
    // 0 never, 1 while editing, 2 unless editing, 3 always.
    int GetClearButtonMode() const { return m_ClearButtonMode; }
    void SetClearButtonMode(int mode) { m_ClearButtonMode = mode; }

    void ReturnKeyPressed() override;

protected:
    bool ShouldBeginEditing() override;
    bool ShouldChangeText(const NSRange& range, const uint16_t* units, size_t count) override;
    void DidEndEditing() override;

private:
    UITextFieldDelegate* m_Delegate = nullptr;
    core::string m_Placeholder;
    int m_BorderStyle = 0;
    int m_ClearButtonMode = 0;
};

class UITextView : public UITextInputView
{
public:
    explicit UITextView(const CGRect& frame) : UITextInputView(frame) {}
    ~UITextView() override { ResignFirstResponder(); }

    UITextViewDelegate* GetDelegate() const { return m_Delegate; }
    void SetDelegate(UITextViewDelegate* delegate) { m_Delegate = delegate; }

    void ReturnKeyPressed() override;

protected:
    bool ShouldBeginEditing() override;
    bool ShouldChangeText(const NSRange& range, const uint16_t* units, size_t count) override;

private:
    UITextViewDelegate* m_Delegate = nullptr;
};
