#pragma once
// VirelEngine.PlayerPrefs: the preferences store's typed values under string keys, through its
// internal calls, with the defaults of the shorter getters (0, 0 and ""). A write the store
// refuses raises VirelEngine.PreferencesException (PreferencesException::s_Class, one fixed
// message); a script that must go on after one catches it. Reads never raise: a missing key
// answers the default. Main thread.

#include "Kits/ozmirt/ozmirt.h"

#include <cstdint>

namespace VirelEngine
{
struct PreferencesException
{
    static OzmirtClass* s_Class;
};

struct PlayerPrefs
{
    static void SetInt(OzmirtString* key, int32_t value);
    static void SetFloat(OzmirtString* key, float value);
    static void SetString(OzmirtString* key, OzmirtString* value);
    static int32_t GetInt(OzmirtString* key, int32_t defaultValue);
    static int32_t GetInt(OzmirtString* key);
    static float GetFloat(OzmirtString* key, float defaultValue);
    static OzmirtString* GetString(OzmirtString* key, OzmirtString* defaultValue);
    static OzmirtString* GetString(OzmirtString* key);
    static bool HasKey(OzmirtString* key);
};
} // namespace VirelEngine
