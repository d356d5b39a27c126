#pragma once
// The native halves of the scripts' local and remote notification objects. A local record
// holds the platform's notification object; a remote record holds the notification's user
// information object and two texts of its own. The release functions free what the record
// holds and clear its references; the record itself stays the caller's (or is freed with it by the
// destroy functions). Main thread only: a
// collector's finalizer hands releases over to the main thread first.

#include "Runtime/Core/Containers/String.h"

// The platform's notification object: on Linux a labelled copy of what a notification says.
struct PlatformNotification
{
    core::string alertBody;
    core::string soundName;
};

struct LocalNotificationRecord
{
    PlatformNotification* notification;
};

struct RemoteNotificationRecord
{
    PlatformNotification* userInfo;
    core::string alertBody;
    core::string soundName;
};

PlatformNotification* CreatePlatformNotification(const core::string& alertBody, const core::string& soundName);
void ReleaseLocalNotification(LocalNotificationRecord& record);
void ReleaseRemoteNotification(RemoteNotificationRecord& record);

// Records a script's notification object owns; the record takes the notification over.
// Destroying one releases what it holds, then frees it; null does nothing.
LocalNotificationRecord* CreateLocalNotificationRecord(PlatformNotification* notification);
void DestroyLocalNotificationRecord(LocalNotificationRecord* record);
RemoteNotificationRecord* CreateRemoteNotificationRecord(PlatformNotification* userInfo, const core::string& alertBody,
                                                         const core::string& soundName);
void DestroyRemoteNotificationRecord(RemoteNotificationRecord* record);
