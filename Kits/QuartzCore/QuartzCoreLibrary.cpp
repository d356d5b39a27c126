/*
 * Registers the library through RegisterLibraryOnce, with a flag that lasts across calls and
 * RegisterCoreLibrary listed.
 */
#include "Kits/QuartzCore/QuartzCoreLibrary.h"

#include "Runtime/Core/CoreLibrary.h"
#include "Runtime/Core/Startup/LibraryRegistration.h"

void RegisterQuartzCoreLibrary()
{
    static bool s_Registered = false;
    RegisterLibraryOnce(s_Registered, {&RegisterCoreLibrary});
}
