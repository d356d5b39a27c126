#include "Runtime/iOS/PlatformKeyboard.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Startup/StaticHeapHolder.h"
#include "Runtime/iOS/IOSLibrary.h"

namespace
{
struct KeyboardState
{
    KeyboardOpenArguments arguments = {};
    core::string text{kMemUtility};
    core::string placeholder{kMemUtility};
    KeyboardStatus status = kKeyboardEditing;
    bool active = false;
    bool hideInput = false;
};

StaticHeapHolder<KeyboardState> s_Keyboard(kMemUtility);
} // namespace

void OpenPlatformKeyboard(const KeyboardOpenArguments& arguments, const core::string& text,
                          const core::string& placeholder)
{
    KeyboardState* keyboard = s_Keyboard.Get();
    if (keyboard == nullptr)
        return;
    keyboard->arguments = arguments;
    keyboard->text.assign(text.data(), text.size());
    keyboard->placeholder.assign(placeholder.data(), placeholder.size());
    keyboard->status = kKeyboardEditing;
    keyboard->active = true;
}

void ShowPlatformKeyboard()
{
    if (KeyboardState* keyboard = s_Keyboard.Get())
        keyboard->active = true;
}

void HidePlatformKeyboard()
{
    if (KeyboardState* keyboard = s_Keyboard.Get())
        keyboard->active = false;
}

core::string GetPlatformKeyboardText()
{
    const KeyboardState* keyboard = s_Keyboard.Get();
    return keyboard != nullptr ? core::string(keyboard->text, kMemString) : core::string(kMemString);
}

void SetPlatformKeyboardText(const core::string& text)
{
    if (KeyboardState* keyboard = s_Keyboard.Get())
        keyboard->text.assign(text.data(), text.size());
}

bool IsPlatformKeyboardActive()
{
    const KeyboardState* keyboard = s_Keyboard.Get();
    return keyboard != nullptr && keyboard->active;
}

KeyboardStatus GetPlatformKeyboardStatus()
{
    const KeyboardState* keyboard = s_Keyboard.Get();
    return keyboard != nullptr ? keyboard->status : kKeyboardEditing;
}

void SetPlatformKeyboardStatus(KeyboardStatus status)
{
    KeyboardState* keyboard = s_Keyboard.Get();
    if (keyboard == nullptr)
        return;
    keyboard->status = status;
    if (status != kKeyboardEditing)
        keyboard->active = false;
}

void SetPlatformKeyboardHideInput(bool hide)
{
    if (KeyboardState* keyboard = s_Keyboard.Get())
        keyboard->hideInput = hide;
}

bool GetPlatformKeyboardHideInput()
{
    const KeyboardState* keyboard = s_Keyboard.Get();
    return keyboard != nullptr && keyboard->hideInput;
}

bool CanGetPlatformKeyboardSelection()
{
    return s_Keyboard.Get() != nullptr;
}

void GetPlatformKeyboardSelection(int32_t& start, int32_t& length)
{
    const KeyboardState* keyboard = s_Keyboard.Get();
    start = keyboard != nullptr ? static_cast<int32_t>(keyboard->text.size()) : 0;
    length = 0;
}

KeyboardOpenArguments GetPlatformKeyboardArguments()
{
    const KeyboardState* keyboard = s_Keyboard.Get();
    return keyboard != nullptr ? keyboard->arguments : KeyboardOpenArguments{};
}

core::string GetPlatformKeyboardPlaceholder()
{
    const KeyboardState* keyboard = s_Keyboard.Get();
    return keyboard != nullptr ? core::string(keyboard->placeholder, kMemString) : core::string(kMemString);
}

TouchScreenKeyboardRecord* CreateTouchScreenKeyboard(const KeyboardOpenArguments& arguments, const core::string& text,
                                                     const core::string& placeholder)
{
    TouchScreenKeyboardRecord* record = VIREL_NEW(TouchScreenKeyboardRecord, kMemUtility)();
    record->keyboardType = arguments.keyboardType;
    record->placeholder = core::string(placeholder, kMemUtility);
    record->autocorrection = arguments.autocorrection;
    record->multiline = arguments.multiline;
    record->secure = arguments.secure;
    record->alert = arguments.alert;
    OpenPlatformKeyboard(arguments, text, placeholder);
    return record;
}

void DestroyTouchScreenKeyboard(TouchScreenKeyboardRecord* record)
{
    VIREL_DELETE(record, kMemUtility);
}

void RegisterPlatformKeyboardRecords()
{
    StaticHeapHolderBase::Register(&s_Keyboard, "iOS", "Keyboard", kStaticHeapLazy, 0);
}
