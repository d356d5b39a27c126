/*
 * Passes RegisterLibraryOnce a flag that outlives the call and the core's registration function.
 */
#include "Kits/Enlighten/EnlightenLibrary.h"

#include "Runtime/Core/CoreLibrary.h"
#include "Runtime/Core/Startup/LibraryRegistration.h"

void RegisterEnlightenLibrary()
{
    static bool s_Registered = false;
    RegisterLibraryOnce(s_Registered, {&RegisterCoreLibrary});
}
