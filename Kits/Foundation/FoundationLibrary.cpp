/*
 * Declares the "-bundle" switch and registers the kit's start-up records together with those of
 * the core library.
 */
#include "Kits/Foundation/FoundationLibrary.h"

#include "Runtime/Core/CoreLibrary.h"
#include "Runtime/Core/Startup/LibraryRegistration.h"
#include "Runtime/Core/Utilities/CommandLineSwitches.h"

namespace
{
// Read by the main bundle's look-up.
const CommandLineSwitch kFoundationSwitches[] = {
    {"bundle", "<folder>", "Takes the main bundle from the folder instead of the executable's."},
};

void RegisterFoundationSwitches()
{
    RegisterCommandLineSwitches(kFoundationSwitches);
}
} // namespace

void RegisterFoundationLibrary()
{
    // Static, so the flag keeps its value between calls and a repeated call can be recognised. The
    // core library comes first in the list because the kit's records build on it.
    static bool s_Registered = false;
    RegisterLibraryOnce(s_Registered,
                        {&RegisterCoreLibrary, &RegisterFoundationSwitches, &RegisterUserDefaultsRecords,
                         &RegisterBundleRecords, &RegisterNotificationCenterRecords, &RegisterMainQueueRecords,
                         &RegisterDispatchRecords, &RegisterWWWConnectionRecords});
}
