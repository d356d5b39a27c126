/*
 * Registers the kit through one static flag, with the core library as its dependency.
 */
#include "Kits/PhysX/PhysXLibrary.h"

#include "Runtime/Core/CoreLibrary.h"
#include "Runtime/Core/Startup/LibraryRegistration.h"

void RegisterPhysXLibrary()
{
    static bool s_Registered = false;
    RegisterLibraryOnce(s_Registered, {&RegisterCoreLibrary});
}
