/*
 * Hands a run-once flag and an ordered list of registration functions to RegisterLibraryOnce, with
 * the core library ahead of this library's own units.
 */
#include "Runtime/Files/FilesLibrary.h"

#include "Runtime/Core/CoreLibrary.h"
#include "Runtime/Core/Startup/LibraryRegistration.h"

void RegisterFilesLibrary()
{
    static bool s_Registered = false;
    RegisterLibraryOnce(s_Registered, {&RegisterCoreLibrary, &RegisterAsyncReadManagerRecords,
                                       &RegisterRuntimeLifecycleCallbacksRecords, &RegisterFileSystemRecords,
                                       &RegisterFileCopyBufferRecords});
}
