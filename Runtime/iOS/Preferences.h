#pragma once
// The player's preferences: typed values under text keys in the process's user-defaults store
// (Kits/Foundation/UserDefaults.h). Keys are used as given, byte for byte. A read of a missing
// key, or of a value of another kind, answers the caller's default; no value is ever converted
// between kinds, except that a boolean the store holds (set by other code) reads through
// PreferencesGetInt as 0 or 1. Setters answer true once the value is in the store (false only when the store
// does not exist, before start-up or after shutdown). SynchronizePreferences writes the store's
// file; the player's shutdown path and the crash report call it, and it runs whenever the
// player pauses. Main thread.

#include "Runtime/Core/Containers/String.h"

#include <cstdint>

bool PreferencesSetInt(const core::string& key, int32_t value);
bool PreferencesSetFloat(const core::string& key, float value);
bool PreferencesSetString(const core::string& key, const core::string& value);
int32_t PreferencesGetInt(const core::string& key, int32_t defaultValue);
float PreferencesGetFloat(const core::string& key, float defaultValue);
// A new copy, of the stored text or of the default.
core::string PreferencesGetString(const core::string& key, const core::string& defaultValue);
bool PreferencesHasKey(const core::string& key);
void SynchronizePreferences();
