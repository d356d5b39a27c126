#include "Runtime/Camera/CameraRenderManager.h"

#include "Runtime/Shaders/GrabTextures.h"
#include "Runtime/Textures/RenderTexture.h"

Camera* CameraRenderManager::GetCurrentCamera()
{
    return nullptr;
}

void InstallCameraGrabHooks()
{
    GetGrabCameraHooks().getCurrentCamera = &CameraRenderManager::GetCurrentCamera;
    GetRenderTextureCameraHooks().getCurrentCamera = &CameraRenderManager::GetCurrentCamera;
}

void RemoveCameraGrabHooks()
{
    GrabCameraHooks& hooks = GetGrabCameraHooks();
    if (hooks.getCurrentCamera == &CameraRenderManager::GetCurrentCamera)
        hooks.getCurrentCamera = nullptr;
    RenderTextureCameraHooks& textureHooks = GetRenderTextureCameraHooks();
    if (textureHooks.getCurrentCamera == &CameraRenderManager::GetCurrentCamera)
        textureHooks.getCurrentCamera = nullptr;
}
