/*
 * Gives scripts typed access to the preferences store by forwarding to native internal calls and
 * turning a refused write into a script exception. A setter makes its native call first and looks
 * at the bool that comes back; a getter hands the native answer straight on. The declaring
 * function at the end must have set PreferencesException::s_Class before a refused write can be
 * raised, because the exception object is made from that class.
 */
#include "Managed/VirelEngine/PlayerPrefs.h"

#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Managed/VirelEngine/CoreModule.h"
#include "Managed/VirelEngine/InternalCall.h"

namespace VirelEngine
{
namespace
{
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

// Fills in the message and touches no other exception field. It serves both the native raise below
// and scripts, for which it is declared as the .ctor.
void ConstructPreferencesException(OzmirtException* self, OzmirtString* message)
{
    self->message = message;
}

// Shared by the three setters, so the message is the same whatever the value type and does not
// name the key.
void RaiseRefusedWrite()
{
    OzmirtException* exception = reinterpret_cast<OzmirtException*>(ozmirt_object_new(PreferencesException::s_Class));
    // Without an exception object there is nothing to raise, so the setter then returns normally
    // although the value was not stored.
    if (exception == nullptr)
        return;
    ConstructPreferencesException(exception, ozmirt_string_new(kRefusedWrite));
    ozmirt_raise_exception(&exception->header);
}

// This and the next two hand the store's bool back without raising. They exist to be declared as
// the private script methods; the public setters use the internal calls directly.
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
} // namespace

OzmirtClass* PreferencesException::s_Class = nullptr;

void PlayerPrefs::SetInt(OzmirtString* key, int32_t value)
{
    // A false result counts as a refusal only when the internal call is resolved. Where the native
    // side does not supply the call, the write is dropped quietly instead of raising.
    if (!s_TrySetInt(key, value) && s_TrySetInt.IsResolved())
        RaiseRefusedWrite();
}
void PlayerPrefs::SetFloat(OzmirtString* key, float value)
{
    if (!s_TrySetFloat(key, value) && s_TrySetFloat.IsResolved())
        RaiseRefusedWrite();
}
void PlayerPrefs::SetString(OzmirtString* key, OzmirtString* value)
{
    if (!s_TrySetSetString(key, value) && s_TrySetSetString.IsResolved())
        RaiseRefusedWrite();
}
int32_t PlayerPrefs::GetInt(OzmirtString* key, int32_t defaultValue)
{
    return s_GetInt(key, defaultValue);
}
int32_t PlayerPrefs::GetInt(OzmirtString* key)
{
    return s_GetInt(key, 0);
}
float PlayerPrefs::GetFloat(OzmirtString* key, float defaultValue)
{
    return s_GetFloat(key, defaultValue);
}
OzmirtString* PlayerPrefs::GetString(OzmirtString* key, OzmirtString* defaultValue)
{
    return s_GetString(key, defaultValue);
}
OzmirtString* PlayerPrefs::GetString(OzmirtString* key)
{
    // The default string is made before the store is asked, so each call makes one even when the
    // key is present.
    return s_GetString(key, ozmirt_string_new(""));
}
bool PlayerPrefs::HasKey(OzmirtString* key)
{
    return s_HasKey(key);
}
} // namespace VirelEngine

void DeclarePlayerPrefsClasses(OzmirtImage* image)
{
    using namespace ozmirt;
    using namespace VirelEngine;
    // The instance size is that of OzmirtException because the class adds no fields of its own.
    PreferencesException::s_Class = DeclareClass(image, "VirelEngine", "PreferencesException",
                                                 CorlibClass("System", "Exception"), int32_t(sizeof(OzmirtException)));
    // A failed declaration here skips just the constructor; PlayerPrefs below is still declared.
    if (PreferencesException::s_Class != nullptr)
        AddInstanceMethod<&ConstructPreferencesException>(PreferencesException::s_Class, ".ctor");
    // Abstract and sealed together are how a static class is marked, so scripts can neither
    // instantiate nor derive from it, and the size is the bare object header.
    OzmirtClass* prefs =
        DeclareClass(image, "VirelEngine", "PlayerPrefs", CorlibClass("System", "Object"), kOzmirtObjectHeaderSize,
                     kOzmirtTypeAttrPublic | kOzmirtTypeAttrAbstract | kOzmirtTypeAttrSealed);
    if (prefs == nullptr)
        return;
    AddStaticMethod<&TrySetInt>(prefs, "TrySetInt", kOzmirtMethodAttrPrivate);
    AddStaticMethod<&TrySetFloat>(prefs, "TrySetFloat", kOzmirtMethodAttrPrivate);
    AddStaticMethod<&TrySetSetString>(prefs, "TrySetSetString", kOzmirtMethodAttrPrivate);
    AddStaticMethod<&PlayerPrefs::SetInt>(prefs, "SetInt");
    AddStaticMethod<&PlayerPrefs::SetFloat>(prefs, "SetFloat");
    AddStaticMethod<&PlayerPrefs::SetString>(prefs, "SetString");
    // The cast picks one overload, since the address of an overloaded function is ambiguous as a
    // template argument. Both are declared under one name and differ in their parameters.
    AddStaticMethod<static_cast<int32_t (*)(OzmirtString*, int32_t)>(&PlayerPrefs::GetInt)>(prefs, "GetInt");
    AddStaticMethod<static_cast<int32_t (*)(OzmirtString*)>(&PlayerPrefs::GetInt)>(prefs, "GetInt");
    AddStaticMethod<&PlayerPrefs::GetFloat>(prefs, "GetFloat");
    AddStaticMethod<static_cast<OzmirtString* (*)(OzmirtString*, OzmirtString*)>(&PlayerPrefs::GetString)>(prefs,
                                                                                                           "GetString");
    AddStaticMethod<static_cast<OzmirtString* (*)(OzmirtString*)>(&PlayerPrefs::GetString)>(prefs, "GetString");
    AddStaticMethod<&PlayerPrefs::HasKey>(prefs, "HasKey");
}
