#pragma once
// The system's on-screen keyboard, simulated, and the first responder it types into.
//
// At most one text input (UITextInput.h) is the first responder at a time. While one is, the
// keyboard is up: a band across the bottom of the key window, 216 points high in a window
// taller than wide and 162 otherwise, plus the height of the input's accessory view. It comes up
// when an input becomes first responder and goes down when the last one resigns, posting on the
// default notification centre (object null, user info a UIKeyboardInfo with frames in window
// coordinates):
//   up:   will show, did change frame, did show;
//   down: will hide, did change frame (the end frame just below the window), did hide.
// A change of first responder while up, or a new window size (KeyWindowDidResize), posts did
// change frame when the frame moves. SimulateFrame moves the keyboard to any frame, as the
// system does when it undocks or rotates it (a frame at or below the window's bottom edge is
// the keyboard hidden from view, though still up).
//
// Keys reach the first responder through TypeText, PressReturn and PressBackspace: a window of
// SDL2 delivers its text input there (the kit starts SDL's text input while the keyboard is up),
// and a headless run plays the "type", "return" and "backspace" lines of its event script.
// Without a first responder keys do nothing. Main thread.

#include "Kits/UIKit/UIGeometry.h"

class UITextInputView;

extern const char kUIKeyboardWillShowNotification[];
extern const char kUIKeyboardDidShowNotification[];
extern const char kUIKeyboardWillHideNotification[];
extern const char kUIKeyboardDidHideNotification[];
extern const char kUIKeyboardDidChangeFrameNotification[];

struct UIKeyboardInfo
{
    CGRect frameBegin;
    CGRect frameEnd;
};

class UIKeyboard
{
public:
    static constexpr double kPortraitHeight = 216.0;
    static constexpr double kLandscapeHeight = 162.0;

    static UITextInputView* GetFirstResponder();
    static bool IsUp();
    // Window coordinates; the last frame it had (below the window once down).
    static CGRect GetFrame();

    static void TypeText(const char* utf8);
    static void PressReturn();
    static void PressBackspace();
    // Moves the keyboard while it is up (did change frame); nothing while it is down.
    static void SimulateFrame(const CGRect& frame);
    // The key window changed its size: the keyboard takes the band of the new size.
    static void KeyWindowDidResize();

    // The text inputs' side: they become and stop being the first responder only through these.
    static void Attach(UITextInputView* input);
    static void Detach(UITextInputView* input);

private:
    static CGRect FrameFor(const UITextInputView* input);
    static void Post(const char* name, const CGRect& begin, const CGRect& end);
};
