/*
 * Hands RegisterLibraryOnce an ordered list of registration functions, dependencies first, and a
 * static flag that keeps repeated calls from registering twice.
 */
#include "Runtime/Serialize/SerializeLibrary.h"

#include "Runtime/Core/CoreLibrary.h"
#include "Runtime/Core/Startup/LibraryRegistration.h"
#include "Runtime/Files/FilesLibrary.h"

void RegisterSerializeLibrary()
{
    static bool s_Registered = false;
    RegisterLibraryOnce(s_Registered, {&RegisterCoreLibrary, &RegisterFilesLibrary, &RegisterFieldConverterRecords,
                                       &RegisterFieldRenameRegistryRecords});
}
