/*
 * Hands the registration helper a process-wide flag and the core library's register function.
 */
#include "Kits/Substance/SubstanceLibrary.h"

#include "Runtime/Core/CoreLibrary.h"
#include "Runtime/Core/Startup/LibraryRegistration.h"

void RegisterSubstanceLibrary()
{
    static bool s_Registered = false;
    RegisterLibraryOnce(s_Registered, {&RegisterCoreLibrary});
}
