/*
 * Forwards keyboard commands and queries to the functions in the shell's record, testing each
 * entry on its own so that a partly filled record works. Creating a native keyboard passes its
 * arguments on and sets a flag, and ShowPendingKeyboard later shows the keyboard and clears the
 * flag. A start-up record adds and removes the listener that hides the keyboard after a world
 * unload.
 */
#include "Runtime/iOS/PlatformKeyboard.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Callbacks/GlobalCallbacks.h"
#include "Runtime/Core/Startup/RuntimeInitializeAndCleanup.h"
#include "Runtime/iOS/IOSLibrary.h"

namespace
{
// Empty until the shell's keyboard installs its record.
KeyboardSeam s_Seam;
// One flag for all keyboards: two created before the same repaint lead to a single show.
bool s_KeyboardShowPending = false;
} // namespace

void InstallKeyboardSeam(const KeyboardSeam* seam)
{
    // Copied by value, so the caller's record need not outlive the call; for null, an empty record
    // sets each function pointer to null.
    s_Seam = seam != nullptr ? *seam : KeyboardSeam{};
}

void KeyboardCreate(const KeyboardOpenArguments& arguments, const char* text, const char* placeholder)
{
    if (s_Seam.create != nullptr)
        s_Seam.create(arguments, text, placeholder);
}

void KeyboardShow()
{
    if (s_Seam.show != nullptr)
        s_Seam.show();
}

void KeyboardHide()
{
    if (s_Seam.hide != nullptr)
        s_Seam.hide();
}

core::string KeyboardGetText()
{
    const char* text = s_Seam.getText != nullptr ? s_Seam.getText() : nullptr;
    // The copy gives the caller text that outlasts the next keyboard call, and a null from the
    // shell becomes empty text.
    return core::string(text != nullptr ? text : "", kMemString);
}

void KeyboardSetText(const char* text)
{
    if (s_Seam.setText != nullptr)
        s_Seam.setText(text);
}

void KeyboardSetInputHidden(bool hidden)
{
    if (s_Seam.setInputHidden != nullptr)
        s_Seam.setInputHidden(hidden);
}

bool KeyboardIsActive()
{
    return s_Seam.isActive != nullptr && s_Seam.isActive();
}

bool KeyboardIsDone()
{
    return s_Seam.isDone != nullptr && s_Seam.isDone();
}

bool KeyboardWasCanceled()
{
    return s_Seam.wasCanceled != nullptr && s_Seam.wasCanceled();
}

bool KeyboardCanGetSelection()
{
    return s_Seam.canGetSelection != nullptr && s_Seam.canGetSelection();
}

void KeyboardGetSelection(int32_t& start, int32_t& length)
{
    // Set before the call, so the caller gets defined values even when the record has no
    // getSelection.
    start = 0;
    length = 0;
    if (s_Seam.getSelection != nullptr)
        s_Seam.getSelection(start, length);
}

NativeTouchScreenKeyboard* CreateNativeTouchScreenKeyboard(const KeyboardOpenArguments& arguments,
                                                           const core::string& text, const core::string& placeholder)
{
    NativeTouchScreenKeyboard* keyboard = VIREL_NEW(NativeTouchScreenKeyboard, kMemUtility)();
    keyboard->keyboardType = arguments.keyboardType;
    keyboard->placeholder = core::string(placeholder, kMemString);
    // The script's fields are integers; anything but 0 counts as true.
    keyboard->autocorrection = arguments.autocorrection != 0;
    keyboard->multiline = arguments.multiline != 0;
    keyboard->secure = arguments.secure != 0;
    keyboard->alert = arguments.alert != 0;
    // The initial text goes only to the shell; the native object does not keep it.
    KeyboardCreate(arguments, text.c_str(), placeholder.c_str());
    s_KeyboardShowPending = true;
    return keyboard;
}

void DestroyNativeTouchScreenKeyboard(NativeTouchScreenKeyboard* keyboard)
{
    VIREL_DELETE(keyboard, kMemUtility);
}

void ShowPendingKeyboard()
{
    if (!s_KeyboardShowPending)
        return;
    KeyboardShow();
    s_KeyboardShowPending = false;
}

bool IsKeyboardShowPending()
{
    return s_KeyboardShowPending;
}

namespace
{
void HideKeyboardAfterWorldUnload()
{
    KeyboardHide();
}

void ListenForWorldUnload(void*)
{
    GetGlobalCallbackTable().previousWorldUnloaded.Register(&HideKeyboardAfterWorldUnload);
}

void StopListeningForWorldUnload(void*)
{
    // Must name the same function as the registration, so that the entry it added is the one
    // removed.
    GetGlobalCallbackTable().previousWorldUnloaded.Unregister(&HideKeyboardAfterWorldUnload);
}
} // namespace

void RegisterPlatformKeyboardRecords()
{
    RegisterRuntimeInitializeAndCleanup::Register(&ListenForWorldUnload, &StopListeningForWorldUnload, 0);
}
