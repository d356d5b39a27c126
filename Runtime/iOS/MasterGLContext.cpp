#include "Runtime/iOS/MasterGLContext.h"

#include "Kits/GLES/EAGLContext.h"
#include "Runtime/Core/Startup/RuntimeInitializeAndCleanup.h"
#include "Runtime/GfxDevice/opengles/GLPlatformServices.h"
#include "Runtime/iOS/ShellSlots.h"

#include <unistd.h>

namespace
{
int s_SelectedAPI = kRenderingAPINone;
EAGLContext* s_MasterContext = nullptr;
int s_PhysicalMemoryMB = -1;

// The device generation is the shell's to give; without it the GL layer takes generation 0.
// Asked through the slot at each query, so the order of installation does not matter.
int GetShellDeviceGeneration()
{
    const ShellSlots& slots = GetShellSlots();
    return slots.getDeviceGeneration != nullptr ? slots.getDeviceGeneration() : 0;
}

void InstallServices(void*)
{
    const GLPlatformServices services = {&GetPhysicalMemoryMB, &GetShellDeviceGeneration};
    InstallGLPlatformServices(&services);
}

void RemoveServices(void*)
{
    InstallGLPlatformServices(nullptr);
    ReleaseMasterGLContextObjects();
}
} // namespace

int GetSelectedRenderingAPI()
{
    if (s_SelectedAPI != kRenderingAPINone)
        return s_SelectedAPI;
    if (GetShellSlots().selectedRenderingApi != nullptr)
        return GetShellSlots().selectedRenderingApi();
    return kRenderingAPIOpenGLES3;
}

void SelectRenderingAPI(int api)
{
    s_SelectedAPI = api;
}

EAGLContext* GetCurrentEAGLContext()
{
    return EAGLContext::GetCurrent();
}

bool AcquireMasterGLContext()
{
    if (s_MasterContext == nullptr)
    {
        const int api = GetSelectedRenderingAPI();
        if (api == kRenderingAPIOpenGLES2 || api == kRenderingAPIOpenGLES3)
            s_MasterContext = EAGLContext::Create(api);
    }
    if (s_MasterContext == nullptr)
        return false;
    return EAGLContext::SetCurrent(s_MasterContext);
}

bool MakeMasterGLContextCurrent()
{
    if (s_MasterContext == nullptr)
        AcquireMasterGLContext();
    else
        EAGLContext::SetCurrent(s_MasterContext);
    return true;
}

void ClearCurrentGLContext()
{
    EAGLContext::SetCurrent(nullptr);
}

void ReleaseMasterGLContextObjects()
{
    EAGLContext::Destroy(s_MasterContext);
    s_MasterContext = nullptr;
}

EAGLContext* GetMasterGLContext()
{
    return s_MasterContext;
}

bool QueryGLContextLost(bool& lost)
{
    lost = false;
    return true;
}

bool IsGLDeviceUsable()
{
    return true;
}

int GetPhysicalMemoryMB()
{
    if (s_PhysicalMemoryMB < 0)
    {
        const long pages = sysconf(_SC_PHYS_PAGES);
        const long pageSize = sysconf(_SC_PAGESIZE);
        s_PhysicalMemoryMB =
            pages > 0 && pageSize > 0 ? static_cast<int>((static_cast<long long>(pages) * pageSize) >> 20) : 0;
    }
    return s_PhysicalMemoryMB;
}

void RegisterMasterGLContextRecords()
{
    RegisterRuntimeInitializeAndCleanup::Register(&InstallServices, &RemoveServices, 0);
}
