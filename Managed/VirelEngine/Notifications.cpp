// VirelEngine.iOS.LocalNotification and VirelEngine.iOS.RemoteNotification: handle classes over
// the platform's notification records (Runtime/iOS/Notifications.h). The native side makes them
// and fills their first field; their finalizers give the record back ("Destroy"), then run the
// base finalizer (HandleFinalizer.h). LocalNotification also carries the tick count (100
// nanoseconds since 0001-01-01) of 2001-01-01 00:00:00 UTC, the instant the platform counts its
// dates from.
#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Managed/VirelEngine/CoreModule.h"
#include "Managed/VirelEngine/HandleFinalizer.h"
#include "Managed/VirelEngine/InternalCall.h"

#include <cstddef>
#include <cstdint>

namespace VirelEngine
{
namespace
{
constexpr const char kNamespace[] = "VirelEngine.iOS";

struct NotificationHandle
{
    OzmirtObject header;
    // The native record; null when none.
    void* m_Ptr;
};

struct LocalNotificationStatics
{
    int64_t referenceDateTicks;
};

OzmirtClass* s_LocalClass = nullptr;
OzmirtClass* s_RemoteClass = nullptr;

const InternalCall<void(NotificationHandle*)> s_DestroyLocal("VirelEngine.iOS.LocalNotification::Destroy()");
const InternalCall<void(NotificationHandle*)> s_DestroyRemote("VirelEngine.iOS.RemoteNotification::Destroy()");

constexpr int64_t kTicksPerDay = 864000000000LL;

// Days from 0001-01-01 to the first of January of the year, in the proleptic Gregorian calendar.
constexpr int64_t DaysBeforeYear(int64_t year)
{
    const int64_t y = year - 1;
    return y * 365 + y / 4 - y / 100 + y / 400;
}
static_assert(DaysBeforeYear(2001) * kTicksPerDay == 631139040000000000LL, "2001-01-01 in ticks");

void InitializeLocalNotificationStatics()
{
    static_cast<LocalNotificationStatics*>(ozmirt_class_get_static_data(s_LocalClass))->referenceDateTicks =
        DaysBeforeYear(2001) * kTicksPerDay;
}

void FinalizeLocal(NotificationHandle* self)
{
    FinalizeHandle(&self->header, s_LocalClass, [self] { s_DestroyLocal(self); });
}
void FinalizeRemote(NotificationHandle* self)
{
    FinalizeHandle(&self->header, s_RemoteClass, [self] { s_DestroyRemote(self); });
}

OzmirtClass* DeclareHandle(OzmirtImage* image, const char* name)
{
    using namespace ozmirt;
    OzmirtClass* klass = DeclareClass(image, kNamespace, name, CorlibClass("System", "Object"),
                                      sizeof(NotificationHandle), kOzmirtTypeAttrPublic | kOzmirtTypeAttrSealed);
    if (klass != nullptr)
        AddField(klass, "m_Ptr", TypeOf(CorlibClass("System", "IntPtr")), offsetof(NotificationHandle, m_Ptr),
                 kOzmirtFieldAttrPrivate);
    return klass;
}
} // namespace
} // namespace VirelEngine

void DeclareNotificationClasses(OzmirtImage* image)
{
    using namespace ozmirt;
    using namespace VirelEngine;
    constexpr uint32_t kFinalizer = kOzmirtMethodAttrFamily | kOzmirtMethodAttrVirtual;
    s_LocalClass = DeclareHandle(image, "LocalNotification");
    if (s_LocalClass != nullptr)
    {
        SetStaticDataSize(s_LocalClass, int32_t(sizeof(LocalNotificationStatics)));
        AddField(s_LocalClass, "referenceDateTicks", TypeOf(CorlibClass("System", "Int64")),
                 offsetof(LocalNotificationStatics, referenceDateTicks),
                 kOzmirtFieldAttrPrivate | kOzmirtFieldAttrStatic);
        AddStaticMethod<&InitializeLocalNotificationStatics>(s_LocalClass, ".cctor", kOzmirtMethodAttrPrivate);
        AddInstanceMethod<&FinalizeLocal>(s_LocalClass, "Finalize", kFinalizer);
    }
    s_RemoteClass = DeclareHandle(image, "RemoteNotification");
    if (s_RemoteClass != nullptr)
        AddInstanceMethod<&FinalizeRemote>(s_RemoteClass, "Finalize", kFinalizer);
}
