#pragma once
// The game's writes to the engine's preferences (PlayerPrefs), which keep settings, names,
// statistics and ball choices across runs. A write the store refuses (PreferencesException) is
// logged as a warning naming the key, answered false, and play goes on with the value in memory;
// any other exception passes on. Main thread, inside a managed call.

#include <cstdint>
#include <string>

namespace Bowling
{
bool StoreInt(const char* key, int32_t value);
bool StoreFloat(const char* key, float value);
bool StoreString(const char* key, const std::string& value);
} // namespace Bowling
