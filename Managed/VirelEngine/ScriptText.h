#pragma once
// Text between script strings and the engine's UTF-8: what script classes and the game's
// components use to make a managed string from a literal or a built name and to read one back.
// Any thread attached to the managed runtime.

#include "Kits/ozmirt/ozmirt.h"

#include <cstdint>
#include <string>

namespace VirelEngine
{
namespace ScriptText
{
// A new managed string of the UTF-8 text; null text gives the empty string.
OzmirtString* New(const char* text);
OzmirtString* New(const std::string& text);
// "prefix" followed by the decimal number, as the scene's numbered objects and keys are named.
OzmirtString* Numbered(const char* prefix, int32_t number);
// The string as UTF-8; null gives "".
std::string Utf8(OzmirtString* text);
} // namespace ScriptText
} // namespace VirelEngine
