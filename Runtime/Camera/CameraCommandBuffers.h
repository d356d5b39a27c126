#pragma once
// What command-buffer execution has the cameras do: the clip-plane values after a matrix change
// and the blits (the built-in targets it reads from the camera's record). Installed and removed by the camera
// library's start-up records. Main thread.

void InstallCommandBufferCameraHooks();
void RemoveCommandBufferCameraHooks();
