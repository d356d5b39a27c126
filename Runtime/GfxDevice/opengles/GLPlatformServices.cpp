/*
 * Keeps one record of platform functions for the whole process; installing replaces both pointers
 * together, and until then both are null, so the two queries answer 0.
 */
#include "Runtime/GfxDevice/opengles/GLPlatformServices.h"

namespace
{
GLPlatformServices s_Services = {nullptr, nullptr};
}

void InstallGLPlatformServices(const GLPlatformServices* services)
{
    s_Services = services != nullptr ? *services : GLPlatformServices{nullptr, nullptr};
}

int GetGLPlatformPhysicalMemoryMB()
{
    return s_Services.getPhysicalMemoryMB != nullptr ? s_Services.getPhysicalMemoryMB() : 0;
}

int GetGLPlatformDeviceGeneration()
{
    return s_Services.getDeviceGeneration != nullptr ? s_Services.getDeviceGeneration() : 0;
}
