#include "Runtime/Camera/CameraLibrary.h"

#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/CameraRenderManager.h"
#include "Runtime/Core/CoreLibrary.h"
#include "Runtime/Core/Startup/LibraryRegistration.h"
#include "Runtime/Core/Startup/RuntimeInitializeAndCleanup.h"
#include "Runtime/GfxDevice/GfxDeviceLibrary.h"
#include "Runtime/Meshes/MeshesLibrary.h"
#include "Runtime/Player/PlayerStartup.h"
#include "Runtime/Renderers/RenderersLibrary.h"
#include "Runtime/Shaders/ShadersLibrary.h"

namespace
{
// Grab passes ask which camera is being rendered.
void InstallCameraGrabHooksRecord(void*)
{
    InstallCameraGrabHooks();
}

void RemoveCameraGrabHooksRecord(void*)
{
    RemoveCameraGrabHooks();
}

void RegisterCameraGrabHookRecords()
{
    RegisterRuntimeInitializeAndCleanup::Register(&InstallCameraGrabHooksRecord, &RemoveCameraGrabHooksRecord, 0);
}

void CreateAllCamerasRecord(void*)
{
    Camera::CreateAllCamerasList();
}

void DestroyAllCamerasRecord(void*)
{
    Camera::DestroyAllCamerasList();
}

void RegisterCameraClassRecords()
{
    RegisterRuntimeInitializeAndCleanup::Register(&CreateAllCamerasRecord, &DestroyAllCamerasRecord, 0);
    AddEngineClassRegistration(&RegisterCameraClasses);
}
} // namespace

void RegisterCameraLibrary()
{
    static bool s_Registered = false;
    RegisterLibraryOnce(s_Registered, {&RegisterCoreLibrary, &RegisterGfxDeviceLibrary, &RegisterShadersLibrary,
                                       &RegisterMeshesLibrary, &RegisterRenderersLibrary,
                                       &RegisterCameraGrabHookRecords, &RegisterCameraClassRecords});
}
