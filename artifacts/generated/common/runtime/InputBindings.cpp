// Keys, mouse buttons, axes, touches and text composition from the input manager and the
// platform's touches. Key numbers and button indices are checked here; without an input
// manager every query reads as nothing pressed.
#include "Runtime/Player/InputManager.h"
#include "Runtime/iOS/TouchInput.h"
#include "artifacts/generated/common/runtime/BindingSupport.h"

namespace
{
// Inclusive: 669 is accepted and 670 raises.
const int32_t kLastKeyCode = 669;
// Mouse button b is key number b + this.
const int32_t kFirstMouseButtonKey = 323;
// Buttons 0 to 6 become keys 323 to 329. All of them lie below kLastKeyCode, so a result of
// MouseButtonKey needs no CheckKeyCode.
const uint32_t kMouseButtonCount = 7;

// Key 0 is no key (valid, never pressed); anything outside 0 to 669 raises.
bool CheckKeyCode(int32_t key)
{
    if (key >= 0 && key <= kLastKeyCode)
        return true;
    // The text goes through "%s" because RaiseException takes a format string.
    ManagedRuntime::RaiseException(kManagedExceptionArgument, "%s", "Invalid KeyCode enum.");
    // Raising does not leave this function, so the caller has to stop on false.
    return false;
}

// The key number of the button; -1 after raising for an invalid index (negative ones too).
int32_t MouseButtonKey(int32_t button)
{
    // The unsigned cast covers both ends with one comparison: -1 becomes 4294967295 and fails,
    // while button 2 passes and gives key 325.
    if (static_cast<uint32_t>(button) < kMouseButtonCount)
        return button + kFirstMouseButtonKey;
    ManagedRuntime::RaiseException(kManagedExceptionArgument, "%s", "Invalid mouse button index.");
    return -1;
}

bool GetKeyUpInt(int32_t key)
{
    // The range check comes first so that a bad number raises. Key 670 raises and answers false;
    // key 0 answers false without raising and without asking the input manager.
    if (!CheckKeyCode(key) || key == 0)
        return false;
    const InputManager* input = GetInputManager();
    return input != nullptr && input->GetKeyUp(key);
}

float GetAxisRaw(ScriptingStringPtr name)
{
    // The managed name is converted to a native string first, since the input manager looks axes
    // up by that.
    const core::string axis = Bindings::StringIn(name);
    const InputManager* input = GetInputManager();
    return input != nullptr ? input->GetAxisRaw(axis) : 0.0f;
}

bool GetButtonDown(ScriptingStringPtr name)
{
    const core::string button = Bindings::StringIn(name);
    const InputManager* input = GetInputManager();
    return input != nullptr && input->GetButtonDown(button);
}

// Held, or pressed this frame: a click within one frame counts.
bool GetMouseButton(int32_t button)
{
    // Resolved before the input manager is looked at, so an invalid index raises even when there
    // is no manager. The key >= 0 test then keeps -1 from reaching GetKey.
    const int32_t key = MouseButtonKey(button);
    const InputManager* input = GetInputManager();
    return key >= 0 && input != nullptr && input->GetKey(key);
}

// Goes through the same index check as GetMouseButton, but asks GetKeyDown, so a button that is
// merely still held does not count.
bool GetMouseButtonDown(int32_t button)
{
    const int32_t key = MouseButtonKey(button);
    const InputManager* input = GetInputManager();
    return key >= 0 && input != nullptr && input->GetKeyDown(key);
}

bool GetMouseButtonUp(int32_t button)
{
    const int32_t key = MouseButtonKey(button);
    const InputManager* input = GetInputManager();
    return key >= 0 && input != nullptr && input->GetKeyUp(key);
}

// The position is two-dimensional, so z is 0. The result is written in either case, and without a
// manager it is the origin.
void GetMousePosition(Bindings::ManagedVector3* out)
{
    const InputManager* input = GetInputManager();
    *out = input != nullptr ? Bindings::ManagedVector3{input->GetMousePositionX(), input->GetMousePositionY(), 0.0f}
                            : Bindings::ManagedVector3{0.0f, 0.0f, 0.0f};
}

// Scrolling is kept in the same array as the mouse movement, so the two scroll slots are picked
// out by index.
void GetMouseScrollDelta(Bindings::ManagedVector2* out)
{
    const InputManager* input = GetInputManager();
    *out = input != nullptr ? Bindings::ManagedVector2{input->GetMouseDelta()[InputManager::kScrollX],
                                                       input->GetMouseDelta()[InputManager::kScrollY]}
                            : Bindings::ManagedVector2{0.0f, 0.0f};
}

// A fixed answer that does not depend on the input manager. The button and position calls above
// still report whatever the manager holds.
bool GetMousePresent()
{
    return false;
}

void GetTouchBinding(int32_t index, PublicTouchRecord* out)
{
    // The negative test comes first, which makes the cast to unsigned exact. With two touches,
    // indices 0 and 1 pass and 2 raises.
    if (index < 0 || static_cast<uint32_t>(index) >= GetTouchCount())
    {
        ManagedRuntime::RaiseException(kManagedExceptionArgument, "%s", "Index out of bounds.");
        // The caller's record stays unwritten on this path.
        return;
    }
    // The count can change between the check and the copy.
    if (!GetTouch(static_cast<uint32_t>(index), *out))
        ManagedRuntime::RaiseException(kManagedExceptionEngine, "%s", "Internal error.");
}

int32_t GetTouchCountBinding()
{
    // Read anew on each call, so a count the script saved earlier may no longer fit the check in
    // GetTouchBinding.
    return static_cast<int32_t>(GetTouchCount());
}

// Tells whether touch exists at all, so it is true even while the touch count is 0.
bool GetTouchSupported()
{
    return true;
}

int32_t GetIMECompositionMode()
{
    const InputManager* input = GetInputManager();
    return input != nullptr ? input->GetIMECompositionMode() : 0;
}

// The mode is passed on unchecked. Without an input manager it is dropped, and the getter goes on
// reading 0.
void SetIMECompositionMode(int32_t mode)
{
    if (InputManager* input = GetInputManager())
        input->SetIMECompositionMode(mode);
}

ScriptingStringPtr GetCompositionString()
{
    const InputManager* input = GetInputManager();
    // With no manager the script receives an empty string, not null.
    return Bindings::StringOut(input != nullptr ? input->GetCompositionString() : core::string());
}

void GetCompositionCursorPos(Bindings::ManagedVector2* out)
{
    const InputManager* input = GetInputManager();
    *out = input != nullptr
               ? Bindings::ManagedVector2{input->GetCompositionCursorPosX(), input->GetCompositionCursorPosY()}
               : Bindings::ManagedVector2{0.0f, 0.0f};
}

void SetCompositionCursorPos(const Bindings::ManagedVector2* position)
{
    // The position is read only when a manager exists, and it must then be a valid address, as it
    // is not tested for null.
    if (InputManager* input = GetInputManager())
        input->SetCompositionCursorPos(position->x, position->y);
}

// Binds managed names to the functions above. The INTERNAL_ rows pass vectors and touches by
// address, so their functions return void and write or read through the pointer.
const Bindings::InternalCallBinding kCalls[] = {
    VIREL_BINDING("VirelEngine.Input::GetKeyUpInt", GetKeyUpInt),
    VIREL_BINDING("VirelEngine.Input::GetAxisRaw", GetAxisRaw),
    VIREL_BINDING("VirelEngine.Input::GetButtonDown", GetButtonDown),
    VIREL_BINDING("VirelEngine.Input::GetMouseButton", GetMouseButton),
    VIREL_BINDING("VirelEngine.Input::GetMouseButtonDown", GetMouseButtonDown),
    VIREL_BINDING("VirelEngine.Input::GetMouseButtonUp", GetMouseButtonUp),
    VIREL_BINDING("VirelEngine.Input::INTERNAL_get_mousePosition", GetMousePosition),
    VIREL_BINDING("VirelEngine.Input::INTERNAL_get_mouseScrollDelta", GetMouseScrollDelta),
    VIREL_BINDING("VirelEngine.Input::get_mousePresent", GetMousePresent),
    VIREL_BINDING("VirelEngine.Input::INTERNAL_CALL_GetTouch", GetTouchBinding),
    VIREL_BINDING("VirelEngine.Input::get_touchCount", GetTouchCountBinding),
    VIREL_BINDING("VirelEngine.Input::get_touchSupported", GetTouchSupported),
    VIREL_BINDING("VirelEngine.Input::get_imeCompositionMode", GetIMECompositionMode),
    VIREL_BINDING("VirelEngine.Input::set_imeCompositionMode", SetIMECompositionMode),
    VIREL_BINDING("VirelEngine.Input::get_compositionString", GetCompositionString),
    VIREL_BINDING("VirelEngine.Input::INTERNAL_get_compositionCursorPos", GetCompositionCursorPos),
    VIREL_BINDING("VirelEngine.Input::INTERNAL_set_compositionCursorPos", SetCompositionCursorPos),
};
} // namespace

// The table is private to this source file, so these calls become reachable from scripts only
// after this has run.
void RegisterInputBindings()
{
    Bindings::RegisterInternalCalls(kCalls);
}
