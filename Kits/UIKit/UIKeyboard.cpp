/*
 * Models the on-screen keyboard with file-wide state: the first responder, its accessory view,
 * whether the keyboard is up, and its frame in the key window. Attach and Detach raise and lower
 * it, and typed keys go to the first responder. State is updated before notifications are posted,
 * so observers that call IsUp or GetFrame see the new values. The view pointers are not owned, so
 * an input must be detached before it is destroyed.
 */
#include "Kits/UIKit/UIKeyboard.h"

#include "Kits/Foundation/NotificationCenter.h"
#include "Kits/UIKit/UIApplication.h"
#include "Kits/UIKit/UITextInput.h"
#include "Kits/UIKit/UIView.h"

#include <SDL2/SDL.h>

const char kUIKeyboardWillShowNotification[] = "UIKeyboardWillShowNotification";
const char kUIKeyboardDidShowNotification[] = "UIKeyboardDidShowNotification";
const char kUIKeyboardWillHideNotification[] = "UIKeyboardWillHideNotification";
const char kUIKeyboardDidHideNotification[] = "UIKeyboardDidHideNotification";
const char kUIKeyboardDidChangeFrameNotification[] = "UIKeyboardDidChangeFrameNotification";

namespace
{
UITextInputView* s_FirstResponder = nullptr;
// The first responder's accessory view, shown on top of the keyboard.
UIView* s_Accessory = nullptr;
bool s_Up = false;
// All zero until the first Attach; after a Detach it lies just below the window.
CGRect s_Frame = {{0.0, 0.0}, {0.0, 0.0}};

CGSize KeyWindowSize()
{
    UIApplication* application = UIApplication::Shared();
    const UIWindow* window = application != nullptr ? application->GetKeyWindow() : nullptr;
    // Without an application or key window the main screen's size stands in.
    return window != nullptr ? window->GetBounds().size : UIScreen::Main().GetBounds().size;
}

UIWindow* KeyWindow()
{
    UIApplication* application = UIApplication::Shared();
    return application != nullptr ? application->GetKeyWindow() : nullptr;
}

void PlaceAccessory(UIView* accessory, const CGRect& keyboard)
{
    // The old accessory leaves its superview only when another view or none replaces it; a resize
    // places the same view again.
    if (s_Accessory != nullptr && s_Accessory != accessory)
        s_Accessory->RemoveFromSuperview();
    s_Accessory = accessory;
    if (accessory == nullptr)
        return;
    if (UIWindow* window = KeyWindow())
        window->AddSubview(accessory);
    // The accessory takes the keyboard's top edge and width but keeps its own height. This happens
    // even when there is no window to add it to.
    accessory->SetFrame(CGRect{keyboard.origin, {keyboard.size.width, accessory->GetFrame().size.height}});
}

bool SameRect(const CGRect& a, const CGRect& b)
{
    return a.origin.x == b.origin.x && a.origin.y == b.origin.y && a.size == b.size;
}

// Text typed in a window goes to the keyboard only while it is up.
void SetSDLTextInput(bool on)
{
    // A headless run may not have started SDL's video, which text input needs.
    if (SDL_WasInit(SDL_INIT_VIDEO) == 0)
        return;
    if (on)
        SDL_StartTextInput();
    else
        SDL_StopTextInput();
}
} // namespace

UITextInputView* UIKeyboard::GetFirstResponder()
{
    return s_FirstResponder;
}

bool UIKeyboard::IsUp()
{
    return s_Up;
}

CGRect UIKeyboard::GetFrame()
{
    return s_Frame;
}

CGRect UIKeyboard::FrameFor(const UITextInputView* input)
{
    const CGSize window = KeyWindowSize();
    // A square window counts as portrait.
    double height = window.height >= window.width ? kPortraitHeight : kLandscapeHeight;
    // The accessory is part of the frame: a 200-point keyboard with a 40-point accessory in a
    // 480-point window starts at y = 240 and is 240 high.
    if (input != nullptr && input->GetInputAccessoryView() != nullptr)
        height += input->GetInputAccessoryView()->GetFrame().size.height;
    return CGRect{{0.0, window.height - height}, {window.width, height}};
}

void UIKeyboard::Post(const char* name, const CGRect& begin, const CGRect& end)
{
    NotificationCenter* center = GetDefaultNotificationCenter();
    if (center == nullptr)
        return;
    // Lives on the stack, so an observer that needs it later must copy the values.
    const UIKeyboardInfo info = {begin, end};
    center->Post(name, nullptr, &info);
}

void UIKeyboard::Attach(UITextInputView* input)
{
    if (input == nullptr || input == s_FirstResponder)
        return;
    s_FirstResponder = input;
    // Saved before s_Frame is overwritten, to serve as the start of a frame change.
    const CGRect begin = s_Frame;
    const CGRect end = FrameFor(input);
    s_Frame = end;
    PlaceAccessory(input->GetInputAccessoryView(), end);
    if (!s_Up)
    {
        s_Up = true;
        SetSDLTextInput(true);
        const CGSize window = KeyWindowSize();
        // The rise starts from the same size just under the window's bottom edge, since s_Frame
        // may still be zero or belong to an older window size.
        const CGRect below = {{0.0, window.height}, end.size};
        Post(kUIKeyboardWillShowNotification, below, end);
        Post(kUIKeyboardDidChangeFrameNotification, below, end);
        Post(kUIKeyboardDidShowNotification, below, end);
    }
    else if (!SameRect(begin, end))
    {
        Post(kUIKeyboardDidChangeFrameNotification, begin, end);
    }
}

void UIKeyboard::Detach(UITextInputView* input)
{
    // When focus has already passed from A to B, a late Detach of A must not lower B's keyboard.
    if (input == nullptr || input != s_FirstResponder)
        return;
    s_FirstResponder = nullptr;
    PlaceAccessory(nullptr, s_Frame);
    if (!s_Up)
        return;
    s_Up = false;
    SetSDLTextInput(false);
    const CGRect begin = s_Frame;
    const CGSize window = KeyWindowSize();
    // Keeps its size and moves just below the window, mirroring the start used by Attach.
    s_Frame = CGRect{{0.0, window.height}, begin.size};
    Post(kUIKeyboardWillHideNotification, begin, s_Frame);
    Post(kUIKeyboardDidChangeFrameNotification, begin, s_Frame);
    Post(kUIKeyboardDidHideNotification, begin, s_Frame);
}

void UIKeyboard::TypeText(const char* utf8)
{
    if (s_FirstResponder != nullptr && utf8 != nullptr)
        s_FirstResponder->TypeText(utf8);
}

void UIKeyboard::PressReturn()
{
    if (s_FirstResponder != nullptr)
        s_FirstResponder->ReturnKeyPressed();
}

void UIKeyboard::PressBackspace()
{
    if (s_FirstResponder != nullptr)
        s_FirstResponder->DeleteBackward();
}

void UIKeyboard::SimulateFrame(const CGRect& frame)
{
    if (!s_Up)
        return;
    const CGRect begin = s_Frame;
    s_Frame = frame;
    // Carries the accessory along to the new top edge and width.
    if (s_Accessory != nullptr)
        PlaceAccessory(s_Accessory, frame);
    Post(kUIKeyboardDidChangeFrameNotification, begin, frame);
}

void UIKeyboard::KeyWindowDidResize()
{
    if (!s_Up)
        return;
    // The new window shape may switch between portrait and landscape height, so the frame is
    // worked out afresh.
    const CGRect end = FrameFor(s_FirstResponder);
    // SimulateFrame posts even for an equal frame, so unchanged ones are filtered out here.
    if (!SameRect(end, s_Frame))
        SimulateFrame(end);
}
