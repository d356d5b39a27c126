/*
 * Registers this library through a one-time flag, handing over the Core and Foundation
 * registration functions it builds on.
 */
#include "Kits/CoreMotion/CoreMotionLibrary.h"

#include "Kits/Foundation/FoundationLibrary.h"
#include "Runtime/Core/CoreLibrary.h"
#include "Runtime/Core/Startup/LibraryRegistration.h"

void RegisterCoreMotionLibrary()
{
    static bool s_Registered = false;
    RegisterLibraryOnce(s_Registered, {&RegisterCoreLibrary, &RegisterFoundationLibrary});
}
