#pragma once
// What command-buffer execution needs of the cameras: the current camera's built-in targets, the
// clip-plane values after a matrix change and the blits. Installed and removed by the camera
// library's start-up records. Main thread.

void InstallCommandBufferCameraHooks();
void RemoveCommandBufferCameraHooks();
