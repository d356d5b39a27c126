#pragma once
// The shell's on-screen keyboard as the engine reaches it, and the native object behind a
// script's keyboard.
//
// The keyboard itself belongs to the shell: its code installs one record of functions
// (KeyboardSeam) and the Keyboard* functions below forward to it. Until a record is installed,
// or for a function the record leaves empty, commands do nothing and queries answer as a
// destroyed keyboard does: empty text, inactive, not done, not cancelled, no selection.
//
// A script's keyboard object owns a NativeTouchScreenKeyboard. Creating one hands the arguments
// to KeyboardCreate and marks the keyboard to be shown; the shell's next repaint shows it
// (ShowPendingKeyboard), so a keyboard never appears inside the script call that made it. When a
// scene change unloads the previous scene, the keyboard is hidden.
//
// Main thread only. Nothing fails.

#include "Runtime/Core/Containers/String.h"

#include <cstdint>

// The five argument fields a script passes when it creates a keyboard, in this order.
struct KeyboardOpenArguments
{
    int32_t keyboardType;
    int32_t autocorrection;
    int32_t multiline;
    int32_t secure;
    int32_t alert;
};

struct KeyboardSeam
{
    void (*create)(const KeyboardOpenArguments& arguments, const char* text, const char* placeholder);
    void (*show)();
    void (*hide)();
    // The text being edited; valid until the next keyboard call.
    const char* (*getText)();
    void (*setText)(const char* text);
    void (*setInputHidden)(bool hidden);
    bool (*isActive)();
    bool (*isDone)();
    bool (*wasCanceled)();
    bool (*canGetSelection)();
    void (*getSelection)(int32_t& start, int32_t& length);
};

// Copies the record; null empties it.
void InstallKeyboardSeam(const KeyboardSeam* seam);

void KeyboardCreate(const KeyboardOpenArguments& arguments, const char* text, const char* placeholder);
void KeyboardShow();
void KeyboardHide();
core::string KeyboardGetText();
void KeyboardSetText(const char* text);
void KeyboardSetInputHidden(bool hidden);
bool KeyboardIsActive();
bool KeyboardIsDone();
bool KeyboardWasCanceled();
bool KeyboardCanGetSelection();
// 0 and 0 without a keyboard.
void KeyboardGetSelection(int32_t& start, int32_t& length);

struct NativeTouchScreenKeyboard
{
    int32_t keyboardType;
    core::string placeholder;
    bool autocorrection;
    bool multiline;
    bool secure;
    bool alert;
};

// Stores the arguments and a copy of the placeholder, calls KeyboardCreate and marks the
// keyboard to be shown at the next repaint.
NativeTouchScreenKeyboard* CreateNativeTouchScreenKeyboard(const KeyboardOpenArguments& arguments,
                                                           const core::string& text, const core::string& placeholder);
// Null does nothing; the shell's keyboard stays as it is.
void DestroyNativeTouchScreenKeyboard(NativeTouchScreenKeyboard* keyboard);

// Each repaint of the shell: shows a keyboard created since the last one.
void ShowPendingKeyboard();
bool IsKeyboardShowPending();
