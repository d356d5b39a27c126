#pragma once
// The on-screen keyboard the engine opens for scripts: one process-wide KeyboardDelegate owning
// a single-line text field (in a toolbar with Done and Cancel) and a multi-line text view (with
// a Done/Cancel toolbar as its accessory). Opening a request sets the input's text and traits;
// showing makes the input first responder, which brings the kit's keyboard up (Kits/UIKit/
// UIKeyboard.h); the keyboard's notifications place the input just above it and record the
// keyboard's area. Done, Cancel, the return key and a hide request end input with a status;
// a cancelled keyboard reports the text it was opened with. Text that holds emoji is refused,
// and the input field may be hidden so that only the keyboard shows.
//
// The engine reaches it through its keyboard record (Runtime/iOS/PlatformKeyboard.h), which
// InstallKeyboardFunctions fills. A keyboard type outside 0..10 is taken as the default
// keyboard (0). The delegate is made by Initialize at launch or on first use; a second one is a
// programming error (a failed assertion). Main thread.

#include "Kits/UIKit/UITextInput.h"
#include "Kits/UIKit/UIToolbar.h"
#include "Runtime/Core/Containers/String.h"

#include <cstddef>
#include <cstdint>

struct Notification;

enum KeyboardStatus
{
    kKeyboardVisible = 0,
    kKeyboardDone = 1,
    kKeyboardCanceled = 2,
    kKeyboardLostFocus = 3,
};

struct KeyboardShowParam
{
    const char* text;
    const char* placeholder;
    int64_t keyboardType;
    int64_t autocorrectionType;
    int64_t appearance;
    bool multiline;
    bool secure;
};

struct CreateToolbarResult
{
    UIToolbar* toolbar;
    dynamic_array<UIBarButtonItem*> items;
};

class KeyboardDelegate : public UITextFieldDelegate, public UITextViewDelegate
{
public:
    static void Initialize();
    static KeyboardDelegate* Instance();
    // The instance when one exists; never makes one.
    static KeyboardDelegate* Existing();
    // Frees the instance (at termination, and between tests).
    static void Destroy();
    static void StartReorientation();
    static void FinishReorientation();
    // The view the input goes into: the application's rendering view unless one is set here.
    static void SetRootView(UIView* view);

    void SetKeyboardParams(const KeyboardShowParam& param);
    void Show();
    void Hide();
    void TextInputDone();
    void TextInputCancel();
    void TextInputLostFocus();
    void UpdateInputHidden();

    core::string GetText() const;
    void SetText(const char* utf8);
    NSRange QuerySelection() const;
    CGRect QueryArea() const;
    bool IsActive() const { return m_Active; }
    int GetStatus() const { return m_Status; }
    bool CanGetSelection() const { return m_CanGetSelection; }
    bool IsInputHidden() const { return m_InputHidden; }
    bool IsRotating() const { return m_Rotating; }

    UITextField* GetTextField() const { return m_TextField; }
    UITextView* GetTextView() const { return m_TextView; }
    UIToolbar* GetFieldToolbar() const { return m_FieldToolbar; }
    UIToolbar* GetViewToolbar() const { return m_ViewToolbar; }
    UIView* GetEditView() const { return m_EditView; }
    UIView* GetInputView() const { return m_InputView; }

    bool TextFieldShouldChangeCharacters(UITextField&, const NSRange&, const uint16_t* units, size_t count) override;
    bool TextFieldShouldReturn(UITextField&) override;
    bool TextViewShouldBeginEditing(UITextView&) override;
    bool TextViewShouldChangeText(UITextView&, const NSRange&, const uint16_t* units, size_t count) override;

    // Made and freed only through Initialize, Instance and Destroy.
    KeyboardDelegate();
    ~KeyboardDelegate() override;

private:
    CreateToolbarResult CreateToolbarWithView(UIView* view);
    void SetTextInputTraits(UITextInputView& input, const KeyboardShowParam& param, int64_t capitalization);
    void ShowUI();
    void HideUI();
    void SystemHideKeyboard();
    void PositionInput(const CGRect& rect, double x, double y);
    void SetTextWorkaround(UITextInputView& input, const char* utf8);
    void ShouldHideInput(bool hide);

    static void KeyboardDidShow(const Notification& notification, void* self);
    static void KeyboardWillHide(const Notification& notification, void* self);
    static void KeyboardDidChangeFrame(const Notification& notification, void* self);
    static void TextInputDoneNotification(const Notification& notification, void* self);
    static void DonePressed(void* self, UIBarButtonItem& sender);
    static void CancelPressed(void* self, UIBarButtonItem& sender);

    UITextView* m_TextView = nullptr;
    UIToolbar* m_ViewToolbar = nullptr;
    dynamic_array<UIBarButtonItem*> m_ViewToolbarItems;
    UITextField* m_TextField = nullptr;
    UIToolbar* m_FieldToolbar = nullptr;
    dynamic_array<UIBarButtonItem*> m_FieldToolbarItems;
    UIView* m_InputView = nullptr;
    UIView* m_EditView = nullptr;
    CGRect m_Area = {{0.0, 0.0}, {0.0, 0.0}};
    core::string m_InitialText;
    int64_t m_KeyboardType = 0;
    bool m_Multiline = false;
    bool m_InputHidden = false;
    bool m_Active = false;
    int m_Status = kKeyboardVisible;
    bool m_Rotating = false;
    bool m_CanGetSelection = false;
};

// Whether the text holds a character the keyboard refuses (the emoji rules): each composed
// character sequence is judged by its first one or two UTF-16 units.
bool ContainsEmoji(const uint16_t* units, size_t count);

// The platform's keyboard type for a script's (0..10; 8 is the default keyboard); anything else
// is the default keyboard.
int64_t KeyboardTypeFromScript(int32_t type);

// Fills the engine's keyboard record with the shell's keyboard functions.
void InstallKeyboardFunctions();
