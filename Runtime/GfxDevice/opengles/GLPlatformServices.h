#pragma once
// What the GL layer asks of the platform layer above it: the device's physical memory and its
// model generation. The platform layer installs its functions at start-up; a function left
// null answers 0 (no memory known, the oldest generation). Installed and read on the main
// thread.

struct GLPlatformServices
{
    int (*getPhysicalMemoryMB)();
    int (*getDeviceGeneration)();
};

// Copies the record; null empties it.
void InstallGLPlatformServices(const GLPlatformServices* services);
int GetGLPlatformPhysicalMemoryMB();
int GetGLPlatformDeviceGeneration();
