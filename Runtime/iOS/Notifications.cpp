/*
 * Makes and frees notification objects and the records that own them. The create functions copy
 * texts under kMemUtility, while a notification is handed to its record as a bare pointer. The
 * release functions empty a record, and the destroy functions release first and then free the
 * record itself.
 */
#include "Runtime/iOS/Notifications.h"

#include "Runtime/Core/Allocator/Allocation.h"

namespace
{
// Takes the pointer by reference so that the record's own field becomes null and no stale pointer
// stays behind.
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

LocalNotificationRecord* CreateLocalNotificationRecord(PlatformNotification* notification)
{
    LocalNotificationRecord* record = VIREL_NEW(LocalNotificationRecord, kMemUtility)();
    // Only the pointer is stored. The caller must not free the notification or give it to a second
    // record, which would free it twice.
    record->notification = notification;
    return record;
}

void DestroyLocalNotificationRecord(LocalNotificationRecord* record)
{
    if (record == nullptr)
        return;
    // The record holds a plain pointer, so deleting the record alone would leak the notification.
    ReleaseLocalNotification(*record);
    VIREL_DELETE(record, kMemUtility);
}

RemoteNotificationRecord* CreateRemoteNotificationRecord(PlatformNotification* userInfo, const core::string& alertBody,
                                                         const core::string& soundName)
{
    RemoteNotificationRecord* record = VIREL_NEW(RemoteNotificationRecord, kMemUtility)();
    record->userInfo = userInfo;
    record->alertBody = core::string(alertBody, kMemUtility);
    record->soundName = core::string(soundName, kMemUtility);
    return record;
}

void DestroyRemoteNotificationRecord(RemoteNotificationRecord* record)
{
    if (record == nullptr)
        return;
    ReleaseRemoteNotification(*record);
    VIREL_DELETE(record, kMemUtility);
}
