#include "Runtime/Camera/CameraLibrary.h"

#include "Runtime/Core/CoreLibrary.h"
#include "Runtime/Core/Startup/LibraryRegistration.h"
#include "Runtime/GfxDevice/GfxDeviceLibrary.h"
#include "Runtime/Meshes/MeshesLibrary.h"

void RegisterCameraLibrary()
{
    static bool s_Registered = false;
    RegisterLibraryOnce(s_Registered, {&RegisterCoreLibrary, &RegisterGfxDeviceLibrary, &RegisterMeshesLibrary});
}
