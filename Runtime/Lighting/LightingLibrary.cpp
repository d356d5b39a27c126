#include "Runtime/Lighting/LightingLibrary.h"

#include "Runtime/Camera/CameraLibrary.h"
#include "Runtime/Core/Startup/LibraryRegistration.h"

void RegisterLightingLibrary()
{
    static bool s_Registered = false;
    RegisterLibraryOnce(s_Registered, {&RegisterCameraLibrary});
}
