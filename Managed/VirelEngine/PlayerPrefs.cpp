// VirelEngine.PlayerPrefs: the preferences store's typed values under string keys, through its
// internal calls, with the defaults of the shorter getters; a write the store refuses raises
// VirelEngine.PreferencesException. Reads never raise: a missing key answers the default.
#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Managed/VirelEngine/CoreModule.h"
#include "Managed/VirelEngine/InternalCall.h"

namespace VirelEngine
{
namespace
{
OzmirtClass* s_PreferencesException = nullptr;

constexpr const char kRefusedWrite[] = "Could not store preference value";

const InternalCall<bool(OzmirtString*, int32_t)>
    s_TrySetInt("VirelEngine.PlayerPrefs::TrySetInt(System.String,System.Int32)");
const InternalCall<bool(OzmirtString*, float)>
    s_TrySetFloat("VirelEngine.PlayerPrefs::TrySetFloat(System.String,System.Single)");
const InternalCall<bool(OzmirtString*, OzmirtString*)>
    s_TrySetSetString("VirelEngine.PlayerPrefs::TrySetSetString(System.String,System.String)");
const InternalCall<int32_t(OzmirtString*, int32_t)>
    s_GetInt("VirelEngine.PlayerPrefs::GetInt(System.String,System.Int32)");
const InternalCall<float(OzmirtString*, float)>
    s_GetFloat("VirelEngine.PlayerPrefs::GetFloat(System.String,System.Single)");
const InternalCall<OzmirtString*(OzmirtString*, OzmirtString*)>
    s_GetString("VirelEngine.PlayerPrefs::GetString(System.String,System.String)");
const InternalCall<bool(OzmirtString*)> s_HasKey("VirelEngine.PlayerPrefs::HasKey(System.String)");

void ConstructPreferencesException(OzmirtException* self, OzmirtString* message)
{
    self->message = message;
}

void RaiseRefusedWrite()
{
    OzmirtException* exception = reinterpret_cast<OzmirtException*>(ozmirt_object_new(s_PreferencesException));
    if (exception == nullptr)
        return;
    ConstructPreferencesException(exception, ozmirt_string_new(kRefusedWrite));
    ozmirt_raise_exception(&exception->header);
}

bool TrySetInt(OzmirtString* key, int32_t value)
{
    return s_TrySetInt(key, value);
}
bool TrySetFloat(OzmirtString* key, float value)
{
    return s_TrySetFloat(key, value);
}
bool TrySetSetString(OzmirtString* key, OzmirtString* value)
{
    return s_TrySetSetString(key, value);
}
void SetInt(OzmirtString* key, int32_t value)
{
    if (!s_TrySetInt(key, value) && s_TrySetInt.IsResolved())
        RaiseRefusedWrite();
}
void SetFloat(OzmirtString* key, float value)
{
    if (!s_TrySetFloat(key, value) && s_TrySetFloat.IsResolved())
        RaiseRefusedWrite();
}
void SetString(OzmirtString* key, OzmirtString* value)
{
    if (!s_TrySetSetString(key, value) && s_TrySetSetString.IsResolved())
        RaiseRefusedWrite();
}
int32_t GetInt(OzmirtString* key, int32_t defaultValue)
{
    return s_GetInt(key, defaultValue);
}
int32_t GetIntOrZero(OzmirtString* key)
{
    return s_GetInt(key, 0);
}
float GetFloat(OzmirtString* key, float defaultValue)
{
    return s_GetFloat(key, defaultValue);
}
OzmirtString* GetString(OzmirtString* key, OzmirtString* defaultValue)
{
    return s_GetString(key, defaultValue);
}
OzmirtString* GetStringOrEmpty(OzmirtString* key)
{
    return s_GetString(key, ozmirt_string_new(""));
}
bool HasKey(OzmirtString* key)
{
    return s_HasKey(key);
}
} // namespace
} // namespace VirelEngine

void DeclarePlayerPrefsClasses(OzmirtImage* image)
{
    using namespace ozmirt;
    using namespace VirelEngine;
    s_PreferencesException = DeclareClass(image, "VirelEngine", "PreferencesException",
                                          CorlibClass("System", "Exception"), int32_t(sizeof(OzmirtException)));
    if (s_PreferencesException != nullptr)
        AddInstanceMethod<&ConstructPreferencesException>(s_PreferencesException, ".ctor");
    OzmirtClass* prefs =
        DeclareClass(image, "VirelEngine", "PlayerPrefs", CorlibClass("System", "Object"), kOzmirtObjectHeaderSize,
                     kOzmirtTypeAttrPublic | kOzmirtTypeAttrAbstract | kOzmirtTypeAttrSealed);
    if (prefs == nullptr)
        return;
    AddStaticMethod<&TrySetInt>(prefs, "TrySetInt", kOzmirtMethodAttrPrivate);
    AddStaticMethod<&TrySetFloat>(prefs, "TrySetFloat", kOzmirtMethodAttrPrivate);
    AddStaticMethod<&TrySetSetString>(prefs, "TrySetSetString", kOzmirtMethodAttrPrivate);
    AddStaticMethod<&SetInt>(prefs, "SetInt");
    AddStaticMethod<&SetFloat>(prefs, "SetFloat");
    AddStaticMethod<&SetString>(prefs, "SetString");
    AddStaticMethod<&GetInt>(prefs, "GetInt");
    AddStaticMethod<&GetIntOrZero>(prefs, "GetInt");
    AddStaticMethod<&GetFloat>(prefs, "GetFloat");
    AddStaticMethod<&GetString>(prefs, "GetString");
    AddStaticMethod<&GetStringOrEmpty>(prefs, "GetString");
    AddStaticMethod<&HasKey>(prefs, "HasKey");
}
