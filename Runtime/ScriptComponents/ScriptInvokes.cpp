/*
 * Turns script invokes by name into entries of the delayed-call manager. All entries share
 * InvokeCallback as their function, and the behaviour's instance id plus a heap copy of the method
 * name tell them apart. Cancelling and asking both go through CancelMatching with a different
 * match function: its return value decides whether an entry is removed. The overloads taking a
 * managed string convert it and pass on to the ones taking plain text.
 */
#include "Runtime/ScriptComponents/ScriptInvokes.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Containers/String.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Objects/DelayedCallManager.h"
#include "Runtime/ScriptComponents/MonoBehaviour.h"

#include <cmath>
#include <cstring>

namespace
{
const MemoryLabel kInvokeNameLabel = kMemString;

char* CopyName(const char* name, size_t length)
{
    // One byte more than the length, for the terminator. Null when the allocation fails, in which
    // case the callers schedule or cancel nothing.
    char* copy = static_cast<char*>(VIREL_MALLOC(kInvokeNameLabel, length + 1));
    if (copy == nullptr)
        return nullptr;
    std::memcpy(copy, name, length);
    copy[length] = '\0';
    return copy;
}

// Has to use the label CopyName allocated with. The queue also calls it, for the names it owns.
void FreeName(void* name)
{
    VIREL_FREE(kInvokeNameLabel, name);
}

// Returning 1 marks the entry for removal, 0 leaves it queued. The comparison is exact and
// case-sensitive.
int32_t NameEquals(void* scheduledName, void* wantedName)
{
    return std::strcmp(static_cast<const char*>(scheduledName), static_cast<const char*>(wantedName)) == 0 ? 1 : 0;
}

struct InvokeProbe
{
    const char* name;
    bool found;
};

// Records a match and keeps the call: IsScriptInvoking asks without removing anything.
int32_t RecordMatch(void* scheduledName, void* probe)
{
    InvokeProbe& p = *static_cast<InvokeProbe*>(probe);
    // A null name accepts whatever is scheduled, so a single entry is enough to set found.
    if (p.name == nullptr || std::strcmp(static_cast<const char*>(scheduledName), p.name) == 0)
        p.found = true;
    return 0;
}

// 0 and 0.5 pass; exactly 0.00001, negative rates and NaN are refused.
bool IsAcceptedRepeatRate(float rate)
{
    // Written so that a rate that is not a number fails too.
    return rate > kMinimumInvokeRepeatRate || rate == 0.0f;
}
} // namespace

void ScheduleScriptInvoke(MonoBehaviour& behaviour, const char* methodName, float delay, float rate)
{
    if (!IsAcceptedRepeatRate(rate))
    {
        ManagedRuntime::RaiseException(kManagedExceptionEngine, "Invoke repeat rate has to be larger than 0.00001F)");
        return;
    }
    if (methodName == nullptr)
        methodName = "";
    if (std::isnan(delay))
    {
        // The queue orders calls by due time; a time that compares with nothing would break it.
        LogMessageFormat(kLogModeError, behaviour.GetInstanceID(), __FILE__, __LINE__,
                         "Invoke of '%s' was given a delay that is not a number; nothing is scheduled.", methodName);
        return;
    }
    DelayedCallManager* manager = GetDelayedCallManager();
    if (manager == nullptr)
        return;
    // The queue takes this copy along with FreeName, so the caller's text may go away right after
    // the call, as the converted string of the managed overload does.
    char* copy = CopyName(methodName, std::strlen(methodName));
    if (copy == nullptr)
        return;
    manager->Schedule(&InvokeCallback, behaviour.GetInstanceID(), copy, &FreeName, kDelayedCallModeInvoke, delay, rate);
}

void ScheduleScriptInvoke(MonoBehaviour& behaviour, ScriptingStringPtr methodName, float delay, float rate)
{
    // Tested before the name is converted, so a refused rate raises the exception while no engine
    // string is held.
    if (!IsAcceptedRepeatRate(rate))
    {
        ManagedRuntime::RaiseException(kManagedExceptionEngine, "Invoke repeat rate has to be larger than 0.00001F)");
        return;
    }
    const core::string name = methodName != nullptr ? ManagedRuntime::StringToEngineString(methodName) : core::string();
    ScheduleScriptInvoke(behaviour, name.c_str(), delay, rate);
}

void CancelScriptInvoke(MonoBehaviour& behaviour, const char* methodName)
{
    DelayedCallManager* manager = GetDelayedCallManager();
    if (manager == nullptr)
        return;
    if (methodName == nullptr)
        methodName = "";
    char* copy = CopyName(methodName, std::strlen(methodName));
    if (copy == nullptr)
        return;
    // The copy serves for comparison only and stays owned here, so it is freed below whether or
    // not something matched.
    manager->CancelMatching(behaviour.GetInstanceID(), &InvokeCallback, &NameEquals, copy);
    FreeName(copy);
}

void CancelScriptInvoke(MonoBehaviour& behaviour, ScriptingStringPtr methodName)
{
    const core::string name = methodName != nullptr ? ManagedRuntime::StringToEngineString(methodName) : core::string();
    CancelScriptInvoke(behaviour, name.c_str());
}

void CancelAllScriptInvokes(MonoBehaviour& behaviour)
{
    // No match function is passed, so the behaviour's id and the shared callback alone select the
    // entries.
    if (DelayedCallManager* manager = GetDelayedCallManager())
        manager->CancelMatching(behaviour.GetInstanceID(), &InvokeCallback, nullptr, nullptr);
}

bool IsScriptInvoking(MonoBehaviour& behaviour, const char* methodName)
{
    DelayedCallManager* manager = GetDelayedCallManager();
    if (manager == nullptr)
        return false;
    InvokeProbe probe = {methodName, false};
    manager->CancelMatching(behaviour.GetInstanceID(), &InvokeCallback, &RecordMatch, &probe);
    return probe.found;
}

int32_t InvokeCallback(Object* object, void* methodName)
{
    // The cast below is valid only for script components, so the kind is checked first.
    if (object == nullptr || !object->IsScriptComponent() || methodName == nullptr)
        return 1;
    MonoBehaviour& behaviour = static_cast<MonoBehaviour&>(*object);
    if (behaviour.HasInstance())
        behaviour.CallMethodByName(static_cast<const char*>(methodName));
    return 1;
}
