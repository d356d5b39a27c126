// VirelEngine.Time and VirelEngine.SystemInfo over their internal calls, the yield instructions
// of Time.h, and VirelEngine.CustomYieldInstruction, an enumerator the scheduler steps once a
// frame while its keepWaiting is true, with RealtimeWait, which waits for seconds of real time
// whatever the time scale, and VirelEngine.PollingYieldInstruction, the same over its isPending.
#include "Managed/VirelEngine/Time.h"

#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Managed/VirelEngine/CoreModule.h"
#include "Managed/VirelEngine/InternalCall.h"
#include "Managed/VirelEngine/RuntimeChecks.h"

#include <cstddef>

namespace VirelEngine
{
namespace
{
// Each object pairs a native signature with the managed name of the call. The two must agree by
// hand: set_timeScale(System.Single) is void(float), and a getter takes nothing.
const InternalCall<float()> s_GetTime("VirelEngine.Time::get_time()");
const InternalCall<float()> s_GetTimeSinceLevelLoad("VirelEngine.Time::get_timeSinceLevelLoad()");
const InternalCall<float()> s_GetDeltaTime("VirelEngine.Time::get_deltaTime()");
const InternalCall<float()> s_GetUnscaledTime("VirelEngine.Time::get_unscaledTime()");
const InternalCall<float()> s_GetUnscaledDeltaTime("VirelEngine.Time::get_unscaledDeltaTime()");
const InternalCall<float()> s_GetTimeScale("VirelEngine.Time::get_timeScale()");
const InternalCall<void(float)> s_SetTimeScale("VirelEngine.Time::set_timeScale(System.Single)");
const InternalCall<float()> s_GetRealtimeSinceStartup("VirelEngine.Time::get_realtimeSinceStartup()");
const InternalCall<int32_t()> s_GetOperatingSystemFamily("VirelEngine.SystemInfo::get_operatingSystemFamily()");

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
// Filled in by DeclareWaitingEnumerator. The templates take this variable's address, which is a
// compile-time constant, and read the method through it when they run, since the method does not
// exist until the class is declared.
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
    // A deadline on the realtime clock, not a duration.
    float waitTime;
    static OzmirtClass* s_Class;
};
OzmirtClass* RealtimeWait::s_Class = nullptr;

// Their constructors run only the system object's.
template <typename Self> void WaitingConstruct(Self*) {}
// The scheduler's step: keep waiting while the subclass says so.
template <typename Self, OzmirtMethod** Waiting> bool WaitingMoveNext(Self* self)
{
    // Called on null, the step raises the managed exception and reports that there is nothing more
    // to wait for.
    if (self == nullptr)
    {
        RaiseNullReference();
        return false;
    }
    // *Waiting is the abstract getter, which has no body. The lookup by the object's own class
    // finds the override, so for a RealtimeWait this reaches RealtimeWaitKeepWaiting.
    OzmirtMethod* waiting = ozmirt_object_get_virtual_method(&self->header, *Waiting);
    OzmirtObject* result = ozmirt::CallManaged(waiting, self, nullptr);
    // The getter's bool comes back boxed and has to be unboxed. A null result counts as false and
    // ends the wait.
    return result != nullptr && *static_cast<const bool*>(ozmirt_object_unbox(result));
}
template <typename Self> OzmirtObject* WaitingCurrent(Self*)
{
    return nullptr;
}
template <typename Self> void WaitingReset(Self*) {}

// Declares the enumerator members of a waiting class whose abstract boolean is `waitingName`.
template <typename Self, OzmirtMethod** Waiting>
void DeclareWaitingEnumerator(OzmirtClass* klass, const char* waitingName)
{
    using namespace ozmirt;
    // The getter, get_Current, MoveNext and Reset are all public and virtual, as implementing
    // IEnumerator and overriding in a subclass require.
    const uint32_t interfaceMethod = kOzmirtMethodAttrPublic | kOzmirtMethodAttrVirtual;
    AddInterface(klass, CorlibClass("System.Collections", "IEnumerator"));
    // The constructor is protected because the class is abstract. The getter declared next has a
    // null body and is stored in *Waiting, which must be set before MoveNext can run.
    AddInstanceMethod<&WaitingConstruct<Self>>(klass, ".ctor", kOzmirtMethodAttrFamily);
    *Waiting = AddMethod(klass, waitingName, TypeOf(CorlibClass("System", "Boolean")), {},
                         interfaceMethod | kOzmirtMethodAttrAbstract, nullptr);
    AddInstanceMethodTyped<&WaitingCurrent<Self>>(klass, "get_Current", TypeOf(CorlibClass("System", "Object")), {},
                                                  interfaceMethod);
    // Instantiated per class with its own getter slot, so the two waiting classes share the code
    // but not the method they ask.
    AddInstanceMethod<&WaitingMoveNext<Self, Waiting>>(klass, "MoveNext", interfaceMethod);
    AddInstanceMethod<&WaitingReset<Self>>(klass, "Reset", interfaceMethod);
}

// Turns the duration into a deadline: 2.5 seconds asked for at 12.0 on the realtime clock stores
// 14.5.
void ConstructRealtimeWait(RealtimeWait* self, float seconds)
{
    // The cast stands for the call to the parent's constructor. Both structs begin with the object
    // header, and the function called has an empty body.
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
    // The comparison is strict, so the wait ends as soon as the clock reaches the deadline. With a
    // deadline of 14.5, a step at 14.4 keeps waiting and one at 14.5 does not. A wait of zero or
    // negative seconds is over at its first step.
    return s_GetRealtimeSinceStartup() < self->waitTime;
}
} // namespace

// These class pointers stay null until DeclareTimeClasses has run; Create depends on them.
OzmirtClass* WaitForSeconds::s_Class = nullptr;
OzmirtClass* WaitForEndOfFrame::s_Class = nullptr;
OzmirtClass* WaitForFixedUpdate::s_Class = nullptr;

float Time::GetTime()
{
    return s_GetTime();
}
float Time::GetTimeSinceLevelLoad()
{
    return s_GetTimeSinceLevelLoad();
}
float Time::GetDeltaTime()
{
    return s_GetDeltaTime();
}
float Time::GetUnscaledTime()
{
    return s_GetUnscaledTime();
}
float Time::GetUnscaledDeltaTime()
{
    return s_GetUnscaledDeltaTime();
}
float Time::GetTimeScale()
{
    return s_GetTimeScale();
}
void Time::SetTimeScale(float scale)
{
    s_SetTimeScale(scale);
}
float Time::GetRealtimeSinceStartup()
{
    return s_GetRealtimeSinceStartup();
}

int32_t SystemInfo::GetOperatingSystemFamily()
{
    return s_GetOperatingSystemFamily();
}

// The yield instructions' constructors run only YieldInstruction's, which does nothing.
void WaitForSeconds::Construct(WaitForSeconds* self, float seconds)
{
    self->m_Seconds = seconds;
}

WaitForSeconds* WaitForSeconds::Create(float seconds)
{
    // The native constructor is called directly on the new object, without going through the
    // managed .ctor. Callers must be ready for a null result.
    WaitForSeconds* wait = reinterpret_cast<WaitForSeconds*>(ozmirt_object_new(s_Class));
    if (wait != nullptr)
        Construct(wait, seconds);
    return wait;
}

void WaitForEndOfFrame::Construct(WaitForEndOfFrame*) {}

WaitForEndOfFrame* WaitForEndOfFrame::Create()
{
    return reinterpret_cast<WaitForEndOfFrame*>(ozmirt_object_new(s_Class));
}

void WaitForFixedUpdate::Construct(WaitForFixedUpdate*) {}
} // namespace VirelEngine

// Declares parents before children and stores each class pointer for the code above. A class that
// cannot be declared is skipped, but a missing YieldInstruction or CustomYieldInstruction ends the
// function, and everything declared after that point is left out too.
void DeclareTimeClasses(OzmirtImage* image)
{
    using namespace ozmirt;
    using namespace VirelEngine;
    OzmirtClass* systemObject = CorlibClass("System", "Object");
    // Abstract and sealed together are how the metadata expresses a static class: it can be
    // neither instantiated nor derived from.
    constexpr uint32_t kStaticClass = kOzmirtTypeAttrPublic | kOzmirtTypeAttrAbstract | kOzmirtTypeAttrSealed;
    if (OzmirtClass* time =
            DeclareClass(image, "VirelEngine", "Time", systemObject, kOzmirtObjectHeaderSize, kStaticClass))
    {
        AddStaticMethod<&Time::GetTime>(time, "get_time");
        AddStaticMethod<&Time::GetTimeSinceLevelLoad>(time, "get_timeSinceLevelLoad");
        AddStaticMethod<&Time::GetDeltaTime>(time, "get_deltaTime");
        AddStaticMethod<&Time::GetUnscaledTime>(time, "get_unscaledTime");
        AddStaticMethod<&Time::GetUnscaledDeltaTime>(time, "get_unscaledDeltaTime");
        AddStaticMethod<&Time::GetTimeScale>(time, "get_timeScale");
        AddStaticMethod<&Time::SetTimeScale>(time, "set_timeScale");
        AddStaticMethod<&Time::GetRealtimeSinceStartup>(time, "get_realtimeSinceStartup");
    }
    if (OzmirtClass* systemInfo =
            DeclareClass(image, "VirelEngine", "SystemInfo", systemObject, kOzmirtObjectHeaderSize, kStaticClass))
        AddStaticMethod<&SystemInfo::GetOperatingSystemFamily>(systemInfo, "get_operatingSystemFamily");

    OzmirtClass* yield = YieldInstruction::s_Class;
    // The three wait classes need this parent. The return also skips the enumerator classes
    // further down, although those derive from System.Object.
    if (yield == nullptr)
        return;
    constexpr uint32_t kSealed = kOzmirtTypeAttrPublic | kOzmirtTypeAttrSealed;
    WaitForSeconds::s_Class =
        DeclareClass(image, "VirelEngine", "WaitForSeconds", yield, sizeof(WaitForSeconds), kSealed);
    if (WaitForSeconds::s_Class != nullptr)
    {
        // Registered at the same offset that the static_assert near the top pins to the first
        // place after the header.
        AddField(WaitForSeconds::s_Class, "m_Seconds", TypeOf(CorlibClass("System", "Single")),
                 offsetof(WaitForSeconds, m_Seconds), kOzmirtFieldAttrPrivate);
        AddInstanceMethod<&WaitForSeconds::Construct>(WaitForSeconds::s_Class, ".ctor");
    }
    WaitForEndOfFrame::s_Class =
        DeclareClass(image, "VirelEngine", "WaitForEndOfFrame", yield, sizeof(WaitForEndOfFrame), kSealed);
    if (WaitForEndOfFrame::s_Class != nullptr)
        AddInstanceMethod<&WaitForEndOfFrame::Construct>(WaitForEndOfFrame::s_Class, ".ctor");
    WaitForFixedUpdate::s_Class =
        DeclareClass(image, "VirelEngine", "WaitForFixedUpdate", yield, sizeof(WaitForFixedUpdate), kSealed);
    if (WaitForFixedUpdate::s_Class != nullptr)
        AddInstanceMethod<&WaitForFixedUpdate::Construct>(WaitForFixedUpdate::s_Class, ".ctor");

    // Abstract but not sealed, since it is meant to be derived from; RealtimeWait below takes it
    // as its parent.
    CustomYieldInstruction::s_Class =
        DeclareClass(image, "VirelEngine", "CustomYieldInstruction", systemObject, sizeof(CustomYieldInstruction),
                     kOzmirtTypeAttrPublic | kOzmirtTypeAttrAbstract);
    OzmirtClass* custom = CustomYieldInstruction::s_Class;
    if (custom == nullptr)
        return;
    const uint32_t interfaceMethod = kOzmirtMethodAttrPublic | kOzmirtMethodAttrVirtual;
    // Sets s_KeepWaiting, which MoveNext needs for this class and for its subclasses.
    DeclareWaitingEnumerator<CustomYieldInstruction, &s_KeepWaiting>(custom, "get_keepWaiting");

    PollingYieldInstruction::s_Class =
        DeclareClass(image, "VirelEngine", "PollingYieldInstruction", systemObject, sizeof(PollingYieldInstruction),
                     kOzmirtTypeAttrPublic | kOzmirtTypeAttrAbstract);
    if (PollingYieldInstruction::s_Class != nullptr)
        DeclareWaitingEnumerator<PollingYieldInstruction, &s_IsPending>(PollingYieldInstruction::s_Class,
                                                                        "get_isPending");

    // IEnumerator, MoveNext, get_Current and Reset come from the parent; this class adds its
    // deadline, a constructor and the getter.
    RealtimeWait::s_Class = DeclareClass(image, "VirelEngine", "RealtimeWait", custom, sizeof(RealtimeWait), kSealed);
    if (RealtimeWait::s_Class != nullptr)
    {
        AddField(RealtimeWait::s_Class, "waitTime", TypeOf(CorlibClass("System", "Single")),
                 offsetof(RealtimeWait, waitTime), kOzmirtFieldAttrPrivate);
        AddInstanceMethod<&ConstructRealtimeWait>(RealtimeWait::s_Class, ".ctor");
        // Has the name and the virtual flag of the parent's abstract getter, so the virtual lookup
        // in WaitingMoveNext lands on this method. A different name would leave the abstract one
        // without a body.
        AddInstanceMethod<&RealtimeWaitKeepWaiting>(RealtimeWait::s_Class, "get_keepWaiting", interfaceMethod);
    }
}
