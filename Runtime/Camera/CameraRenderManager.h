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
};

// Points the shaders' grab-pass camera hook and the render textures' at the manager, or takes
// them away.
void InstallCameraGrabHooks();
void RemoveCameraGrabHooks();
