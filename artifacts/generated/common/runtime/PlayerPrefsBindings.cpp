// Preferences: typed values in the user's store. Keys are kept as scripts give them, so "a@b"
// and "a_b" are two preferences.
#include "Runtime/iOS/Preferences.h"
#include "artifacts/generated/common/runtime/BindingSupport.h"

namespace
{
// These functions are a stateless bridge from script calls to the native preference store: each
// converts its script strings to native ones, makes a single store call and hands back the result.
// A setter's bool is the store's own answer, and a getter passes the caller's default down instead
// of testing for the key first.
bool TrySetInt(ScriptingStringPtr key, int32_t value)
{
    return PreferencesSetInt(Bindings::StringIn(key), value);
}

bool TrySetFloat(ScriptingStringPtr key, float value)
{
    return PreferencesSetFloat(Bindings::StringIn(key), value);
}

bool TrySetSetString(ScriptingStringPtr key, ScriptingStringPtr value)
{
    return PreferencesSetString(Bindings::StringIn(key), Bindings::StringIn(value));
}

int32_t GetInt(ScriptingStringPtr key, int32_t defaultValue)
{
    return PreferencesGetInt(Bindings::StringIn(key), defaultValue);
}

float GetFloat(ScriptingStringPtr key, float defaultValue)
{
    return PreferencesGetFloat(Bindings::StringIn(key), defaultValue);
}

ScriptingStringPtr GetString(ScriptingStringPtr key, ScriptingStringPtr defaultValue)
{
    // Text crosses the boundary both ways: key and default go in as native strings, and whatever
    // the store returns becomes a script string through StringOut.
    return Bindings::StringOut(PreferencesGetString(Bindings::StringIn(key), Bindings::StringIn(defaultValue)));
}

bool HasKey(ScriptingStringPtr key)
{
    return PreferencesHasKey(Bindings::StringIn(key));
}

// Scripts find a function by the quoted name, doubled Set included, so that text has to stay in
// step with the managed declaration.
const Bindings::InternalCallBinding kCalls[] = {
    VIREL_BINDING("VirelEngine.PlayerPrefs::TrySetInt", TrySetInt),
    VIREL_BINDING("VirelEngine.PlayerPrefs::TrySetFloat", TrySetFloat),
    VIREL_BINDING("VirelEngine.PlayerPrefs::TrySetSetString", TrySetSetString),
    VIREL_BINDING("VirelEngine.PlayerPrefs::GetInt", GetInt),
    VIREL_BINDING("VirelEngine.PlayerPrefs::GetFloat", GetFloat),
    VIREL_BINDING("VirelEngine.PlayerPrefs::GetString", GetString),
    VIREL_BINDING("VirelEngine.PlayerPrefs::HasKey", HasKey),
};
} // namespace

void RegisterPlayerPrefsBindings()
{
    Bindings::RegisterInternalCalls(kCalls);
}
