/*
 * Registers this library once per process, handing over the core library's registration with it.
 */
#include "Kits/Metal/MetalLibrary.h"

#include "Runtime/Core/CoreLibrary.h"
#include "Runtime/Core/Startup/LibraryRegistration.h"

void RegisterMetalLibrary()
{
    // Function-local so that repeated calls share one flag, which RegisterLibraryOnce takes to
    // tell a first call from a later one.
    static bool s_Registered = false;
    RegisterLibraryOnce(s_Registered, {&RegisterCoreLibrary});
}
