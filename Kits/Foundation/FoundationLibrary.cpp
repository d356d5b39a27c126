#include "Kits/Foundation/FoundationLibrary.h"

#include "Runtime/Core/CoreLibrary.h"
#include "Runtime/Core/Startup/LibraryRegistration.h"

void RegisterFoundationLibrary()
{
    static bool s_Registered = false;
    RegisterLibraryOnce(s_Registered, {&RegisterCoreLibrary, &RegisterUserDefaultsRecords, &RegisterBundleRecords,
                                       &RegisterNotificationCenterRecords, &RegisterMainQueueRecords,
                                       &RegisterDispatchRecords, &RegisterWWWConnectionRecords});
}
