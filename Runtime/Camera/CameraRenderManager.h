#pragma once
// CameraRenderManager: which camera is being rendered. The layers below the cameras (grab passes
// in the shaders) ask through the hooks it installs at start-up. No camera renders yet, so the
// answer is always null until the cameras exist and set it around their rendering.
//
// Threads: main thread.

#include "Runtime/Core/Containers/DynamicArray.h"

#include <cstddef>

class Camera;

class CameraRenderManager
{
public:
    static Camera* GetCurrentCamera();

    // An enabled camera joins the lists, a disabled one leaves them.
    void AddCamera(Camera* camera);
    void RemoveCamera(Camera* camera);
    // The listed cameras: their number, and the cameras appended in list order, the on-screen
    // ones first, then those that render into textures.
    size_t GetCameraCount() const;
    void CollectCameras(dynamic_array<Camera*>& out) const;
};

// The one manager; null while it does not exist.
CameraRenderManager* GetCameraRenderManager();

// Points the shaders' grab-pass camera hook and the render textures' at the manager, or takes
// them away.
void InstallCameraGrabHooks();
void RemoveCameraGrabHooks();
