// The script's on-screen keyboard object and the local and remote notification objects: each
// owns a native record through its record slot. The keyboard's calls go to the shell's keyboard
// (Runtime/iOS/PlatformKeyboard.h); a destroyed keyboard answers false and empty text without
// calling it. Their destroying calls come from finalizers on
// the collector's thread, so the records are released on the main thread only
// (ReleaseOnMainThread); the slot is cleared at once, so nothing reaches a record after that.
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Strings/UTF8.h"
#include "Runtime/ScriptComponents/Coroutine.h"
#include "Runtime/iOS/Notifications.h"
#include "Runtime/iOS/PlatformKeyboard.h"
#include "artifacts/generated/common/runtime/BindingSupport.h"

namespace
{
void ReleaseKeyboardRecord(void* record)
{
    DestroyNativeTouchScreenKeyboard(static_cast<NativeTouchScreenKeyboard*>(record));
}

void ReleaseLocalNotificationRecord(void* record)
{
    DestroyLocalNotificationRecord(static_cast<LocalNotificationRecord*>(record));
}

void ReleaseRemoteNotificationRecord(void* record)
{
    DestroyRemoteNotificationRecord(static_cast<RemoteNotificationRecord*>(record));
}

// Takes the record out of the wrapper and hands its release to the main thread.
void ReleaseRecordOnMainThread(ScriptingObjectPtr self, MainThreadReleaseFunction release)
{
    void* record = Bindings::PeekRecord<void>(self);
    if (record == nullptr)
        return;
    Bindings::SetRecord(self, nullptr);
    ReleaseOnMainThread(release, record);
}

bool HasKeyboard(ScriptingObjectPtr self)
{
    return Bindings::PeekRecord<NativeTouchScreenKeyboard>(self) != nullptr;
}

void InternalConstructorHelper(ScriptingObjectPtr self, const KeyboardOpenArguments* arguments, ScriptingStringPtr text,
                               ScriptingStringPtr placeholder)
{
    if (Bindings::CheckNotNull(self) == nullptr)
        return;
    const core::string initialText = Bindings::StringIn(text);
    const core::string placeholderText = Bindings::StringIn(placeholder);
    // A second construction replaces the first record.
    ReleaseRecordOnMainThread(self, &ReleaseKeyboardRecord);
    Bindings::SetRecord(self, CreateNativeTouchScreenKeyboard(*arguments, initialText, placeholderText));
}

void Destroy(ScriptingObjectPtr self)
{
    ReleaseRecordOnMainThread(self, &ReleaseKeyboardRecord);
}

// The keyboard's text comes from outside: bytes that are not UTF-8 are dropped (logged the first
// time), so the script gets the rest of what was typed instead of nothing.
ScriptingStringPtr GetText(ScriptingObjectPtr self)
{
    core::string text = HasKeyboard(self) ? KeyboardGetText() : core::string();
    static bool s_Reported = false;
    if (DropMalformedUTF8(text) > 0 && !s_Reported)
    {
        s_Reported = true;
        ErrorString("The on-screen keyboard's text held bytes that are not UTF-8; they were dropped.");
    }
    return Bindings::StringOut(text);
}

void SetText(ScriptingObjectPtr self, ScriptingStringPtr text)
{
    if (HasKeyboard(self))
        KeyboardSetText(Bindings::StringIn(text).c_str());
}

void SetHideInput(bool hide)
{
    KeyboardSetInputHidden(hide);
}

bool GetActive(ScriptingObjectPtr self)
{
    return HasKeyboard(self) && KeyboardIsActive();
}

void SetActive(ScriptingObjectPtr self, bool active)
{
    if (!HasKeyboard(self))
        return;
    if (active)
        KeyboardShow();
    else
        KeyboardHide();
}

bool GetDone(ScriptingObjectPtr self)
{
    return HasKeyboard(self) && KeyboardIsDone();
}

bool GetWasCanceled(ScriptingObjectPtr self)
{
    return HasKeyboard(self) && KeyboardWasCanceled();
}

bool GetCanGetSelection()
{
    return KeyboardCanGetSelection();
}

void GetSelectionInternal(int32_t* start, int32_t* length)
{
    KeyboardGetSelection(*start, *length);
}

void DestroyLocalNotification(ScriptingObjectPtr self)
{
    ReleaseRecordOnMainThread(self, &ReleaseLocalNotificationRecord);
}

void DestroyRemoteNotification(ScriptingObjectPtr self)
{
    ReleaseRecordOnMainThread(self, &ReleaseRemoteNotificationRecord);
}

const Bindings::InternalCallBinding kCalls[] = {
    VIREL_BINDING("VirelEngine.TouchScreenKeyboard::TouchScreenKeyboard_InternalConstructorHelper",
                  InternalConstructorHelper),
    VIREL_BINDING("VirelEngine.TouchScreenKeyboard::Destroy", Destroy),
    VIREL_BINDING("VirelEngine.TouchScreenKeyboard::get_text", GetText),
    VIREL_BINDING("VirelEngine.TouchScreenKeyboard::set_text", SetText),
    VIREL_BINDING("VirelEngine.TouchScreenKeyboard::set_hideInput", SetHideInput),
    VIREL_BINDING("VirelEngine.TouchScreenKeyboard::get_active", GetActive),
    VIREL_BINDING("VirelEngine.TouchScreenKeyboard::set_active", SetActive),
    VIREL_BINDING("VirelEngine.TouchScreenKeyboard::get_done", GetDone),
    VIREL_BINDING("VirelEngine.TouchScreenKeyboard::get_wasCanceled", GetWasCanceled),
    VIREL_BINDING("VirelEngine.TouchScreenKeyboard::get_canGetSelection", GetCanGetSelection),
    VIREL_BINDING("VirelEngine.TouchScreenKeyboard::GetSelectionInternal", GetSelectionInternal),
    VIREL_BINDING("VirelEngine.iOS.LocalNotification::Destroy", DestroyLocalNotification),
    VIREL_BINDING("VirelEngine.iOS.RemoteNotification::Destroy", DestroyRemoteNotification),
};
} // namespace

void RegisterKeyboardBindings()
{
    Bindings::RegisterInternalCalls(kCalls);
}
