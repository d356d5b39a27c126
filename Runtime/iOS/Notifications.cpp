#include "Runtime/iOS/Notifications.h"

#include "Runtime/Core/Allocator/Allocation.h"

namespace
{
void FreeNotification(PlatformNotification*& notification)
{
    VIREL_DELETE(notification, kMemUtility);
    notification = nullptr;
}
} // namespace

PlatformNotification* CreatePlatformNotification(const core::string& alertBody, const core::string& soundName)
{
    PlatformNotification* notification = VIREL_NEW(PlatformNotification, kMemUtility)();
    notification->alertBody = core::string(alertBody, kMemUtility);
    notification->soundName = core::string(soundName, kMemUtility);
    return notification;
}

void ReleaseLocalNotification(LocalNotificationRecord& record)
{
    FreeNotification(record.notification);
}

void ReleaseRemoteNotification(RemoteNotificationRecord& record)
{
    FreeNotification(record.userInfo);
    record.alertBody.release_storage();
    record.soundName.release_storage();
}
