/*
 * Hands RegisterLibraryOnce one ordered list, the core and serialize libraries ahead of this
 * library's own records, with a flag that outlives each call.
 */
#include "Runtime/Objects/ObjectsLibrary.h"

#include "Runtime/Core/CoreLibrary.h"
#include "Runtime/Core/Startup/LibraryRegistration.h"
#include "Runtime/Serialize/SerializeLibrary.h"

void RegisterObjectsLibrary()
{
    static bool s_Registered = false;
    RegisterLibraryOnce(s_Registered, {&RegisterCoreLibrary, &RegisterSerializeLibrary, &RegisterBootOptionsRecords,
                                       &RegisterMessageDispatchRecords, &RegisterObjectRuntimeRecords});
}
