#include "Runtime/Camera/CameraRenderManager.h"

#include "Runtime/Shaders/GrabTextures.h"

Camera* CameraRenderManager::GetCurrentCamera()
{
    return nullptr;
}

void InstallCameraGrabHooks()
{
    GetGrabCameraHooks().getCurrentCamera = &CameraRenderManager::GetCurrentCamera;
}

void RemoveCameraGrabHooks()
{
    GrabCameraHooks& hooks = GetGrabCameraHooks();
    if (hooks.getCurrentCamera == &CameraRenderManager::GetCurrentCamera)
        hooks.getCurrentCamera = nullptr;
}
