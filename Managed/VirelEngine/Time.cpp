// VirelEngine.Time and VirelEngine.SystemInfo over their internal calls, and the yield
// instructions a coroutine hands the engine's scheduler: WaitForSeconds (its float the first and
// only field, which the scheduler reads in place), WaitForEndOfFrame, WaitForFixedUpdate, and
// VirelEngine.CustomYieldInstruction, an enumerator the scheduler steps once a frame while its
// keepWaiting is true, with RealtimeWait, which waits for seconds of real time whatever the
// time scale, and VirelEngine.PollingYieldInstruction, the same over its isPending.
#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Managed/VirelEngine/CoreModule.h"
#include "Managed/VirelEngine/Coroutine.h"
#include "Managed/VirelEngine/InternalCall.h"
#include "Managed/VirelEngine/RuntimeChecks.h"

#include <cstddef>

namespace VirelEngine
{
namespace
{
const InternalCall<float()> s_GetTime("VirelEngine.Time::get_time()");
const InternalCall<float()> s_GetTimeSinceLevelLoad("VirelEngine.Time::get_timeSinceLevelLoad()");
const InternalCall<float()> s_GetDeltaTime("VirelEngine.Time::get_deltaTime()");
const InternalCall<float()> s_GetUnscaledTime("VirelEngine.Time::get_unscaledTime()");
const InternalCall<float()> s_GetUnscaledDeltaTime("VirelEngine.Time::get_unscaledDeltaTime()");
const InternalCall<float()> s_GetTimeScale("VirelEngine.Time::get_timeScale()");
const InternalCall<void(float)> s_SetTimeScale("VirelEngine.Time::set_timeScale(System.Single)");
const InternalCall<float()> s_GetRealtimeSinceStartup("VirelEngine.Time::get_realtimeSinceStartup()");
const InternalCall<int32_t()> s_GetOperatingSystemFamily("VirelEngine.SystemInfo::get_operatingSystemFamily()");

template <const InternalCall<float()>& Call> float GetClock()
{
    return Call();
}
void SetTimeScale(float scale)
{
    s_SetTimeScale(scale);
}
int32_t GetOperatingSystemFamily()
{
    return s_GetOperatingSystemFamily();
}

struct WaitForSeconds
{
    OzmirtObject header;
    float m_Seconds;
    static OzmirtClass* s_Class;
};
OzmirtClass* WaitForSeconds::s_Class = nullptr;
static_assert(offsetof(WaitForSeconds, m_Seconds) == kOzmirtObjectHeaderSize,
              "the scheduler reads the wait as the first field after the header");

// The two abstract waiting enumerators: the scheduler steps one once a frame while its one
// abstract boolean (keepWaiting, isPending) is true; its current element is always null.
struct CustomYieldInstruction
{
    OzmirtObject header;
    static OzmirtClass* s_Class;
};
OzmirtClass* CustomYieldInstruction::s_Class = nullptr;
OzmirtMethod* s_KeepWaiting = nullptr;

struct PollingYieldInstruction
{
    OzmirtObject header;
    static OzmirtClass* s_Class;
};
OzmirtClass* PollingYieldInstruction::s_Class = nullptr;
OzmirtMethod* s_IsPending = nullptr;

struct RealtimeWait
{
    OzmirtObject header;
    float waitTime;
    static OzmirtClass* s_Class;
};
OzmirtClass* RealtimeWait::s_Class = nullptr;

void ConstructWaitForSeconds(WaitForSeconds* self, float seconds)
{
    self->m_Seconds = seconds;
}
// Run only the yield instruction's constructor, which does nothing.
void ConstructPlainYield(YieldInstruction*) {}

// Their constructors run only the system object's.
template <typename Self> void WaitingConstruct(Self*) {}
// The scheduler's step: keep waiting while the subclass says so.
template <typename Self, OzmirtMethod** Waiting> bool WaitingMoveNext(Self* self)
{
    if (self == nullptr)
    {
        RaiseNullReference();
        return false;
    }
    OzmirtMethod* waiting = ozmirt_object_get_virtual_method(&self->header, *Waiting);
    OzmirtObject* result = ozmirt::CallManaged(waiting, self, nullptr);
    return result != nullptr && *static_cast<const bool*>(ozmirt_object_unbox(result));
}
template <typename Self> OzmirtObject* WaitingCurrent(Self*)
{
    return nullptr;
}
template <typename Self> void WaitingReset(Self*) {}

// Declares the enumerator members of a waiting class whose abstract boolean is `waitingName`.
template <typename Self, OzmirtMethod** Waiting> void DeclareWaitingEnumerator(OzmirtClass* klass, const char* waitingName)
{
    using namespace ozmirt;
    const uint32_t interfaceMethod = kOzmirtMethodAttrPublic | kOzmirtMethodAttrVirtual;
    AddInterface(klass, CorlibClass("System.Collections", "IEnumerator"));
    AddInstanceMethod<&WaitingConstruct<Self>>(klass, ".ctor", kOzmirtMethodAttrFamily);
    *Waiting = AddMethod(klass, waitingName, TypeOf(CorlibClass("System", "Boolean")), {},
                         interfaceMethod | kOzmirtMethodAttrAbstract, nullptr);
    AddInstanceMethodTyped<&WaitingCurrent<Self>>(klass, "get_Current", TypeOf(CorlibClass("System", "Object")), {},
                                                  interfaceMethod);
    AddInstanceMethod<&WaitingMoveNext<Self, Waiting>>(klass, "MoveNext", interfaceMethod);
    AddInstanceMethod<&WaitingReset<Self>>(klass, "Reset", interfaceMethod);
}

void ConstructRealtimeWait(RealtimeWait* self, float seconds)
{
    WaitingConstruct(reinterpret_cast<CustomYieldInstruction*>(self));
    self->waitTime = s_GetRealtimeSinceStartup() + seconds;
}
bool RealtimeWaitKeepWaiting(RealtimeWait* self)
{
    if (self == nullptr)
    {
        RaiseNullReference();
        return false;
    }
    return s_GetRealtimeSinceStartup() < self->waitTime;
}
} // namespace
} // namespace VirelEngine

void DeclareTimeClasses(OzmirtImage* image)
{
    using namespace ozmirt;
    using namespace VirelEngine;
    OzmirtClass* systemObject = CorlibClass("System", "Object");
    constexpr uint32_t kStaticClass = kOzmirtTypeAttrPublic | kOzmirtTypeAttrAbstract | kOzmirtTypeAttrSealed;
    if (OzmirtClass* time =
            DeclareClass(image, "VirelEngine", "Time", systemObject, kOzmirtObjectHeaderSize, kStaticClass))
    {
        AddStaticMethod<&GetClock<s_GetTime>>(time, "get_time");
        AddStaticMethod<&GetClock<s_GetTimeSinceLevelLoad>>(time, "get_timeSinceLevelLoad");
        AddStaticMethod<&GetClock<s_GetDeltaTime>>(time, "get_deltaTime");
        AddStaticMethod<&GetClock<s_GetUnscaledTime>>(time, "get_unscaledTime");
        AddStaticMethod<&GetClock<s_GetUnscaledDeltaTime>>(time, "get_unscaledDeltaTime");
        AddStaticMethod<&GetClock<s_GetTimeScale>>(time, "get_timeScale");
        AddStaticMethod<&SetTimeScale>(time, "set_timeScale");
        AddStaticMethod<&GetClock<s_GetRealtimeSinceStartup>>(time, "get_realtimeSinceStartup");
    }
    if (OzmirtClass* systemInfo =
            DeclareClass(image, "VirelEngine", "SystemInfo", systemObject, kOzmirtObjectHeaderSize, kStaticClass))
        AddStaticMethod<&GetOperatingSystemFamily>(systemInfo, "get_operatingSystemFamily");

    OzmirtClass* yield = YieldInstruction::s_Class;
    if (yield == nullptr)
        return;
    constexpr uint32_t kSealed = kOzmirtTypeAttrPublic | kOzmirtTypeAttrSealed;
    WaitForSeconds::s_Class =
        DeclareClass(image, "VirelEngine", "WaitForSeconds", yield, sizeof(WaitForSeconds), kSealed);
    if (WaitForSeconds::s_Class != nullptr)
    {
        AddField(WaitForSeconds::s_Class, "m_Seconds", TypeOf(CorlibClass("System", "Single")),
                 offsetof(WaitForSeconds, m_Seconds), kOzmirtFieldAttrPrivate);
        AddInstanceMethod<&ConstructWaitForSeconds>(WaitForSeconds::s_Class, ".ctor");
    }
    for (const char* name : {"WaitForEndOfFrame", "WaitForFixedUpdate"})
        if (OzmirtClass* klass = DeclareClass(image, "VirelEngine", name, yield, kOzmirtObjectHeaderSize, kSealed))
            AddInstanceMethod<&ConstructPlainYield>(klass, ".ctor");

    CustomYieldInstruction::s_Class =
        DeclareClass(image, "VirelEngine", "CustomYieldInstruction", systemObject, sizeof(CustomYieldInstruction),
                     kOzmirtTypeAttrPublic | kOzmirtTypeAttrAbstract);
    OzmirtClass* custom = CustomYieldInstruction::s_Class;
    if (custom == nullptr)
        return;
    const uint32_t interfaceMethod = kOzmirtMethodAttrPublic | kOzmirtMethodAttrVirtual;
    DeclareWaitingEnumerator<CustomYieldInstruction, &s_KeepWaiting>(custom, "get_keepWaiting");

    PollingYieldInstruction::s_Class =
        DeclareClass(image, "VirelEngine", "PollingYieldInstruction", systemObject, sizeof(PollingYieldInstruction),
                     kOzmirtTypeAttrPublic | kOzmirtTypeAttrAbstract);
    if (PollingYieldInstruction::s_Class != nullptr)
        DeclareWaitingEnumerator<PollingYieldInstruction, &s_IsPending>(PollingYieldInstruction::s_Class,
                                                                        "get_isPending");

    RealtimeWait::s_Class = DeclareClass(image, "VirelEngine", "RealtimeWait", custom, sizeof(RealtimeWait), kSealed);
    if (RealtimeWait::s_Class != nullptr)
    {
        AddField(RealtimeWait::s_Class, "waitTime", TypeOf(CorlibClass("System", "Single")),
                 offsetof(RealtimeWait, waitTime), kOzmirtFieldAttrPrivate);
        AddInstanceMethod<&ConstructRealtimeWait>(RealtimeWait::s_Class, ".ctor");
        AddInstanceMethod<&RealtimeWaitKeepWaiting>(RealtimeWait::s_Class, "get_keepWaiting", interfaceMethod);
    }
}
