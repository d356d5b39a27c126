#pragma once
// CameraRenderManager: which camera is being rendered. The layers below the cameras (grab passes
// in the shaders) ask through the hooks it installs at start-up. No camera renders yet, so the
// answer is always null until the cameras exist and set it around their rendering.
//
// Threads: main thread.

class Camera;

class CameraRenderManager
{
public:
    static Camera* GetCurrentCamera();

    // An enabled camera joins the lists, a disabled one leaves them.
    void AddCamera(Camera* camera);
    void RemoveCamera(Camera* camera);
};

// The one manager; null while it does not exist.
CameraRenderManager* GetCameraRenderManager();

// Points the shaders' grab-pass camera hook and the render textures' at the manager, or takes
// them away.
void InstallCameraGrabHooks();
void RemoveCameraGrabHooks();
