#pragma once
// The platform's text-entry keyboard and the keyboard record a script's keyboard object owns.
//
// There is one keyboard per process. Open starts an edit with the given arguments, initial
// text and placeholder and shows the keyboard; the edit stays in status 0 (editing) until the
// shell reports it done (1) or cancelled (2) through SetPlatformKeyboardStatus. There is no
// on-screen keyboard on Linux yet, so nothing the user does ends the edit; the text is what
// Open and SetText gave, and the selection is a caret after its last character.
//
// Main thread only. The state lives from the library's start-up record to its cleanup; before
// and after, every query answers as a closed keyboard (empty text, inactive, status 0).

#include "Runtime/Core/Containers/String.h"

#include <cstdint>

// The five argument fields a script passes when it opens the keyboard, in this order.
struct KeyboardOpenArguments
{
    int32_t keyboardType;
    int32_t autocorrection;
    int32_t multiline;
    int32_t secure;
    int32_t alert;
};

enum KeyboardStatus : int32_t
{
    kKeyboardEditing = 0,
    kKeyboardDone = 1,
    kKeyboardCancelled = 2,
};

void OpenPlatformKeyboard(const KeyboardOpenArguments& arguments, const core::string& text,
                          const core::string& placeholder);
void ShowPlatformKeyboard();
void HidePlatformKeyboard();
core::string GetPlatformKeyboardText();
void SetPlatformKeyboardText(const core::string& text);
bool IsPlatformKeyboardActive();
KeyboardStatus GetPlatformKeyboardStatus();
// The shell ends the edit; done and cancelled also hide the keyboard.
void SetPlatformKeyboardStatus(KeyboardStatus status);
void SetPlatformKeyboardHideInput(bool hide);
bool GetPlatformKeyboardHideInput();
bool CanGetPlatformKeyboardSelection();
void GetPlatformKeyboardSelection(int32_t& start, int32_t& length);
// The arguments and placeholder of the last Open.
KeyboardOpenArguments GetPlatformKeyboardArguments();
core::string GetPlatformKeyboardPlaceholder();

// What a script's keyboard object holds: its keyboard type, its own copy of the placeholder
// and the four further arguments. Creating one opens the platform keyboard; destroying one
// releases the copy (the keyboard stays as it is). Destroy it on the main thread.
struct TouchScreenKeyboardRecord
{
    int32_t keyboardType;
    core::string placeholder;
    int32_t autocorrection;
    int32_t multiline;
    int32_t secure;
    int32_t alert;
};

TouchScreenKeyboardRecord* CreateTouchScreenKeyboard(const KeyboardOpenArguments& arguments, const core::string& text,
                                                     const core::string& placeholder);
// Null does nothing.
void DestroyTouchScreenKeyboard(TouchScreenKeyboardRecord* record);
