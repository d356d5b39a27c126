/*
 * Gathers the start-up registrations of the iOS layer and of the libraries under it into one call.
 * RegisterIOSLibrary hands a list of registration functions to RegisterLibraryOnce, together with
 * a flag that lasts between calls. The layer's own command line switches go in through the same
 * list, so they are registered with everything else and not by a static initializer.
 */
#include "Runtime/iOS/IOSLibrary.h"

#include "Kits/AVFoundation/AVFoundationLibrary.h"
#include "Kits/Foundation/FoundationLibrary.h"
#include "Kits/GameKit/GameKitLibrary.h"
#include "Kits/UIKit/UIKitLibrary.h"
#include "Runtime/GfxDevice/GfxDeviceLibrary.h"
#include "Runtime/Materials/MaterialsLibrary.h"
#include "Runtime/Core/Startup/LibraryRegistration.h"
#include "Runtime/Core/Utilities/CommandLineSwitches.h"
#include "Runtime/Player/PlayerLibrary.h"
#include "Runtime/Shaders/ShadersLibrary.h"
#include "Runtime/Text/TextLibrary.h"
#include "Runtime/Textures/TexturesLibrary.h"
#include "Runtime/iOS/AVFoundationMediaLoader.h"
#include "Runtime/iOS/MasterGLContext.h"
#include "Runtime/iOS/PlatformMetal.h"
#include "Runtime/iOS/PresentGLESFrame.h"

namespace
{
// Read by the shell's entry, its OpenGL ES surface and its frame presentation.
const CommandLineSwitch kIOSSwitches[] = {
    {"metal", nullptr, "Puts Metal first among the graphics interfaces the data names."},
    {"no-extensions", nullptr, "Reports no OpenGL ES extension as present."},
    {"frame-png", "<file>", "Writes each presented OpenGL ES frame to the PNG file."},
    {"frames-png", "<folder>", "Keeps the frames the player asks for as numbered PNG files in the folder."},
};

// The table has static storage, so its entries stay valid after this returns. Switches with a null
// second field, such as metal, name no value, while frame-png and frames-png name the file or
// folder they take.
void RegisterIOSSwitches()
{
    RegisterCommandLineSwitches(kIOSSwitches);
}
} // namespace

void RegisterIOSLibrary()
{
    static bool s_Registered = false;
    // Libraries and the layer's own records are mixed, with a library placed ahead of the records
    // that build on it: GameKit before the Game Center records, GfxDevice before the GL context
    // and device hook records, AVFoundation before the video records. Put a new entry after the
    // library it relies on.
    RegisterLibraryOnce(s_Registered, {&RegisterFoundationLibrary,
                                       &RegisterIOSSwitches,
                                       &RegisterUIKitLibrary,
                                       &RegisterPlayerLibrary,
                                       &RegisterGfxDeviceLibrary,
                                       &RegisterDeferredApplicationEventsRecords,
                                       &RegisterPlatformKeyboardRecords,
                                       &RegisterCrashReportRecords,
                                       &RegisterOpenURLRecords,
                                       &RegisterPreferencesRecords,
                                       &RegisterPlatformQueriesRecords,
                                       &RegisterMasterGLContextRecords,
                                       &RegisterGameKitLibrary,
                                       &RegisterTexturesLibrary,
                                       &RegisterShadersLibrary,
                                       &RegisterMaterialsLibrary,
                                       &RegisterTextLibrary,
                                       &RegisterGameCenterRecords,
                                       &RegisterScreenManagerRecords,
                                       &RegisterShellEntryRecords,
                                       &RegisterGLESDeviceHookRecords,
                                       &RegisterMetalDeviceHookRecords,
                                       &RegisterAVFoundationLibrary,
                                       &RegisterVideoRecords});
}
