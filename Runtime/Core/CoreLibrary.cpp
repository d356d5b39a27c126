/*
 * Hands the core units' record functions to RegisterLibraryOnce as one list, together with a flag
 * that keeps its value between calls.
 */
#include "Runtime/Core/CoreLibrary.h"

#include "Runtime/Core/Startup/LibraryRegistration.h"

void RegisterCoreLibrary()
{
    static bool s_Registered = false;
    RegisterLibraryOnce(s_Registered,
                        {&RegisterLogMessageOnceRecords, &RegisterGlobalRandomRecords, &RegisterHalfTableRecords,
                         &RegisterCommonStringPoolRecords, &RegisterEngineVersionRecords, &RegisterPoolAllocatorRecords,
                         &RegisterPluginInterfaceRegistryRecords, &RegisterVRDevicePluginListRecords});
}
