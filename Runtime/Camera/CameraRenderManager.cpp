#include "Runtime/Camera/CameraRenderManager.h"

#include "Runtime/Shaders/GrabTextures.h"
#include "Runtime/Textures/RenderTexture.h"

Camera* CameraRenderManager::GetCurrentCamera()
{
    return nullptr;
}

// The manager's lists do not exist yet, so there is no manager to join.
CameraRenderManager* GetCameraRenderManager()
{
    return nullptr;
}

void CameraRenderManager::AddCamera(Camera*) {}

void CameraRenderManager::RemoveCamera(Camera*) {}

size_t CameraRenderManager::GetCameraCount() const
{
    return 0;
}

void CameraRenderManager::CollectCameras(dynamic_array<Camera*>&) const {}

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
