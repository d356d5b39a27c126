/*
 * Lists the core library's registration ahead of the kit's own, guarded by one static flag.
 */
#include "Kits/ozmirt/OzmirtLibrary.h"

#include "Runtime/Core/CoreLibrary.h"
#include "Runtime/Core/Startup/LibraryRegistration.h"

void RegisterOzmirtLibrary()
{
    static bool s_Registered = false;
    RegisterLibraryOnce(s_Registered, {&RegisterCoreLibrary, &RegisterOzmirtKitRecords});
}
