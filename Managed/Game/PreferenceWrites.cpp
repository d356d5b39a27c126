/*
 * Runs every preference write inside one catch, so a refused write turns into a warning and a
 * false result rather than an exception in the caller.
 */
#include "Managed/Game/PreferenceWrites.h"

#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Managed/Game/ScriptClasses.h"

namespace Bowling
{
namespace
{
template <typename Write> bool Store(const char* key, Write write)
{
    OzmirtObject* refused = ozmirt::CatchManaged(write);
    if (refused == nullptr)
        return true;
    // The class is compared exactly, so an exception of a derived class counts as foreign and is
    // raised again.
    if (ozmirt_object_get_class(refused) != VirelEngine::PreferencesException::s_Class)
    {
        ozmirt_raise_exception(refused);
        return false;
    }
    const std::string warning = std::string("The preference '") + key + "' could not be stored.";
    ScriptLog::Warning(reinterpret_cast<OzmirtObject*>(ScriptText::New(warning)), nullptr);
    return false;
}
} // namespace

bool StoreInt(const char* key, int32_t value)
{
    // The key text is made inside the lambda, so an exception from making it goes through the same
    // catch.
    return Store(key, [&] { PlayerPrefs::SetInt(ScriptText::New(key), value); });
}

bool StoreFloat(const char* key, float value)
{
    return Store(key, [&] { PlayerPrefs::SetFloat(ScriptText::New(key), value); });
}

bool StoreString(const char* key, const std::string& value)
{
    return Store(key, [&] { PlayerPrefs::SetString(ScriptText::New(key), ScriptText::New(value)); });
}
} // namespace Bowling
