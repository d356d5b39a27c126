#include "Classes/ShellLibrary.h"

#include "Kits/GLES/GLESLibrary.h"
#include "Kits/QuartzCore/QuartzCoreLibrary.h"
#include "Kits/UIKit/UIKitLibrary.h"
#include "Runtime/Core/Startup/LibraryRegistration.h"
#include "Runtime/GI/GILibrary.h"
#include "Runtime/iOS/IOSLibrary.h"

void RegisterShellLibrary()
{
    static bool s_Registered = false;
    // Every scene file holds lightmap settings.
    RegisterLibraryOnce(s_Registered, {&RegisterGLESLibrary, &RegisterQuartzCoreLibrary, &RegisterUIKitLibrary,
                                       &RegisterIOSLibrary, &RegisterGILibrary});
}
