#pragma once
// Key codes and their names. A key code is an int32 from 0 to 669 naming a keyboard key, a
// mouse button (323 + button, buttons 0 to 6) or a joystick button (330 + button for any
// joystick, 350 + (joystick - 1) * 20 + button for joysticks 1 to 16, buttons 0 to 19); 0 is
// "none". The names are a fixed table in read-only data; the codes without a name have the
// empty name.
//
// KeyFromName answers from a name-to-code map that the input manager's class initialisation
// builds (BuildKeyNameMap) and its cleanup frees; before that it searches the table, so it
// answers the same at any time. Main thread only.

#include "Runtime/Core/Containers/String.h"

#include <cstdint>

namespace KeyCodes
{
constexpr int32_t kNone = 0;
constexpr int32_t kKeyCount = 670;
constexpr int32_t kMouse0 = 323;
constexpr int32_t kMouseButtonCount = 7;
constexpr int32_t kJoystickButton0 = 330;
constexpr int32_t kFirstJoystickButton = 350;
constexpr int32_t kJoystickCount = 16;
constexpr int32_t kButtonsPerJoystick = 20;

inline bool IsValid(int32_t code)
{
    return code >= 0 && code < kKeyCount;
}
} // namespace KeyCodes

// The code whose name equals the text exactly (case-sensitive); 0 for the empty text and for a
// text no key has.
int32_t KeyFromName(const char* name);
int32_t KeyFromName(const core::string& name);
// The name of a code; the empty name for codes outside 0 to 669.
const char* KeyToName(int32_t code);

void BuildKeyNameMap();
void FreeKeyNameMap();
