/*
 * Hands the registration helper one ordered list, the core, ozmirt and objects libraries ahead of
 * this library's three units, with a flag that keeps its value between calls.
 */
#include "Runtime/Scripting/ScriptingLibrary.h"

#include "Kits/ozmirt/OzmirtLibrary.h"
#include "Runtime/Core/CoreLibrary.h"
#include "Runtime/Core/Startup/LibraryRegistration.h"
#include "Runtime/Objects/ObjectsLibrary.h"

void RegisterScriptingLibrary()
{
    static bool s_Registered = false;
    RegisterLibraryOnce(s_Registered, {&RegisterCoreLibrary, &RegisterOzmirtLibrary, &RegisterObjectsLibrary,
                                       &RegisterManagedWrapperRecords, &RegisterClassCacheRecords,
                                       &RegisterMethodLookupCacheRecords});
}
