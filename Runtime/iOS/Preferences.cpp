/*
 * Reads and writes the preferences through the standard user-defaults store, which is fetched anew
 * at each call and may be null. Setters then answer false and getters the caller's default.
 * Setters do not flush; SynchronizePreferences does, also from a pause listener that a start-up
 * record adds and its cleanup removes.
 */
#include "Runtime/iOS/Preferences.h"

#include "Kits/Foundation/UserDefaults.h"
#include "Runtime/Core/Callbacks/GlobalCallbacks.h"
#include "Runtime/Core/Startup/RuntimeInitializeAndCleanup.h"
#include "Runtime/Player/QualitySettings.h"
#include "Runtime/iOS/IOSLibrary.h"

bool PreferencesSetInt(const core::string& key, int32_t value)
{
    UserDefaults* store = GetStandardUserDefaults();
    if (store == nullptr)
        return false;
    store->SetInt(key, value);
    return true;
}

bool PreferencesSetFloat(const core::string& key, float value)
{
    UserDefaults* store = GetStandardUserDefaults();
    if (store == nullptr)
        return false;
    store->SetFloat(key, value);
    return true;
}

bool PreferencesSetString(const core::string& key, const core::string& value)
{
    UserDefaults* store = GetStandardUserDefaults();
    if (store == nullptr)
        return false;
    store->SetText(key, value);
    return true;
}

int32_t PreferencesGetInt(const core::string& key, int32_t defaultValue)
{
    const UserDefaults* store = GetStandardUserDefaults();
    if (store == nullptr)
        return defaultValue;
    // The integer is tried first and the boolean only after it fails. With a default of 7, a
    // stored true gives 1, a stored false 0 and a missing key 7.
    int32_t value = defaultValue;
    if (store->GetInt(key, value))
        return value;
    // A boolean is an integer kind to the preferences: it reads as 0 or 1.
    bool flag = false;
    return store->GetBool(key, flag) ? (flag ? 1 : 0) : defaultValue;
}

float PreferencesGetFloat(const core::string& key, float defaultValue)
{
    const UserDefaults* store = GetStandardUserDefaults();
    float value = defaultValue;
    // The local counts only when GetFloat reports success; a null store is never asked.
    return store != nullptr && store->GetFloat(key, value) ? value : defaultValue;
}

core::string PreferencesGetString(const core::string& key, const core::string& defaultValue)
{
    const UserDefaults* store = GetStandardUserDefaults();
    core::string value(kMemString);
    if (store != nullptr && store->GetText(key, value))
        return value;
    return core::string(defaultValue, kMemString);
}

bool PreferencesHasKey(const core::string& key)
{
    const UserDefaults* store = GetStandardUserDefaults();
    return store != nullptr && store->HasKey(key);
}

void SynchronizePreferences()
{
    // Without a store there is nothing to write, so calling this before start-up or after shutdown
    // does nothing.
    if (UserDefaults* store = GetStandardUserDefaults())
        store->Flush();
}

namespace
{
// Pausing is the last chance to write before the system may end a paused program.
void FlushWhenPaused(int paused)
{
    // The callback also reports the end of a pause, with 0, which needs no write.
    if (paused != 0)
        SynchronizePreferences();
}

void ListenForPause(void*)
{
    GetGlobalCallbackTable().playerPauseStateChanged.Register(&FlushWhenPaused);
}

void StopListeningForPause(void*)
{
    GetGlobalCallbackTable().playerPauseStateChanged.Unregister(&FlushWhenPaused);
}
} // namespace

void RegisterPreferencesRecords()
{
    // The quality settings take their level from a preference when one is stored.
    static const QualitySettingsPreferenceHooks kQualityPreferences = {[](const char* key, int32_t defaultValue) {
        // This hook is in place before the start-up records run. A level asked for while no store
        // exists yet comes back as the default.
        return PreferencesGetInt(core::string(key, kMemString), defaultValue);
    }};
    SetQualitySettingsPreferenceHooks(&kQualityPreferences);
    // Unlike the quality hook above, the pause listener waits for the start-up records.
    RegisterRuntimeInitializeAndCleanup::Register(&ListenForPause, &StopListeningForPause, 0);
}
