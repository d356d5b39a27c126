/*
 * Registers this kit through RegisterLibraryOnce, handing it the core, Foundation and QuartzCore
 * registrations and a flag that lasts between calls.
 */
#include "Kits/UIKit/UIKitLibrary.h"

#include "Kits/Foundation/FoundationLibrary.h"
#include "Kits/QuartzCore/QuartzCoreLibrary.h"
#include "Runtime/Core/CoreLibrary.h"
#include "Runtime/Core/Startup/LibraryRegistration.h"

void RegisterUIKitLibrary()
{
    static bool s_Registered = false;
    RegisterLibraryOnce(s_Registered, {&RegisterCoreLibrary, &RegisterFoundationLibrary, &RegisterQuartzCoreLibrary});
}
