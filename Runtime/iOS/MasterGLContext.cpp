/*
 * Holds the master and display contexts and the blitter used for presenting, and answers the
 * graphics device's questions about API, version and memory. A start-up record has InstallServices
 * pass functions from here to the GL layer and the device as pointers, and has RemoveServices
 * withdraw them and then release the contexts. Shell slots are read at the moment of the call,
 * with a fallback when a slot is empty. AcquireMasterGLContext sets the contexts,
 * MakeMasterGLContextCurrent selects them again later, and ReleaseMasterGLContextObjects clears
 * them so that acquiring can start over.
 */
#include "Runtime/iOS/MasterGLContext.h"

#include "Kits/GLES/EAGLContext.h"
#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Startup/RuntimeInitializeAndCleanup.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceHooks.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/opengles/GLApi.h"
#include "Runtime/GfxDevice/opengles/GLBlitter.h"
#include "Runtime/GfxDevice/opengles/GLCapabilities.h"
#include "Runtime/GfxDevice/opengles/GLPlatformServices.h"
#include "Runtime/GfxDevice/opengles/GfxDeviceGLES.h"
#include "Runtime/iOS/PlatformQueries.h"
#include "Runtime/iOS/RenderingSurfaceBridge.h"
#include "Runtime/iOS/ScreenManager.h"
#include "Runtime/iOS/ShellSlots.h"

#include <cstdio>
#include <cstring>
#include <sys/sysinfo.h>

namespace
{
// kRenderingAPINone means no override, so GetSelectedRenderingAPI goes on to the shell's slot.
int s_SelectedAPI = kRenderingAPINone;
EAGLContext* s_MasterContext = nullptr;
// Whether the master context is the platform layer's own (no shell made one).
bool s_OwnsMasterContext = false;
// Null while the shell has reported no display context; GetDisplayGLContext then answers with the
// master context.
EAGLContext* s_DisplayContext = nullptr;
GLBlitter* s_PresentBlitter = nullptr;
int s_VersionNumber = 0;
// 0 stands for not yet known, so a query that found nothing is tried again at the next call.
int s_PhysicalMemoryMB = 0;

// The device generation is the shell's to give; without it the GL layer takes generation 0.
// Asked through the slot at each query, so the order of installation does not matter.
int GetShellDeviceGeneration()
{
    const ShellSlots& slots = GetShellSlots();
    return slots.getDeviceGeneration != nullptr ? slots.getDeviceGeneration() : 0;
}

// The texture stands for a surface of the device that goes: the next device makes a new one.
void ReleaseLowerResBlitTextureWithDevice()
{
    if (ScreenManager* screen = GetScreenManager())
        screen->ReleaseLowerResBlitTexture();
}

// A new device gets the blit texture at once, so the screen can draw at a lower resolution.
void CreateLowerResBlitTextureForDevice()
{
    if (ScreenManager* screen = GetScreenManager())
        screen->GetLowerResBlitTexture();
}

void NotifyGraphicsDeviceCreated()
{
    if (const ShellSlots& slots = GetShellSlots(); slots.gfxInited != nullptr)
        slots.gfxInited();
}

// Guards the downcast in DeviceFramebufferManager: a device with one of these three renderer
// values is treated as a GfxDeviceGLES.
bool IsGLESDevice(const GfxDevice& device)
{
    const int renderer = device.GetRenderer();
    return renderer == kGfxRendererOpenGLES20 || renderer == kGfxRendererOpenGLES3x ||
           renderer == kGfxRendererOpenGLCore;
}

// The OpenGL ES device's frame-buffer manager of the current context, for the rendering-surface
// bridge (none while another device, or none, exists).
FramebufferManagerGLES* DeviceFramebufferManager()
{
    // The presence test comes first so that GetRealGfxDevice is asked only when there is a device
    // to return.
    if (!IsRealGfxDevicePresent() || !IsGLESDevice(GetRealGfxDevice()))
        return nullptr;
    return static_cast<GfxDeviceGLES&>(GetRealGfxDevice()).GetCurrentFramebufferManager();
}

// The entries are positional and must keep the order of the struct's fields. The table is static
// because its address is handed out and compared again in RemoveServices.
const GfxDevicePlatformHooks kPlatformHooks = {&GetSelectedRenderingAPI, &GetPhysicalMemoryMB,
                                               &CreateLowerResBlitTextureForDevice, &NotifyGraphicsDeviceCreated,
                                               &ReleaseLowerResBlitTextureWithDevice};

void InstallServices(void*)
{
    const GLPlatformServices services = {&GetPhysicalMemoryMB, &GetShellDeviceGeneration};
    InstallGLPlatformServices(&services);
    SetGfxDevicePlatformHooks(&kPlatformHooks);
    SetCurrentFramebufferManagerSource(&DeviceFramebufferManager);
}

void RemoveServices(void*)
{
    SetCurrentFramebufferManagerSource(nullptr);
    // Hooks that someone else has installed in the meantime stay in place; only this table is
    // withdrawn.
    if (&GetGfxDevicePlatformHooks() == &kPlatformHooks)
        SetGfxDevicePlatformHooks(nullptr);
    InstallGLPlatformServices(nullptr);
    ReleaseMasterGLContextObjects();
}

EAGLContext* ShellMainContext()
{
    const ShellSlots& slots = GetShellSlots();
    return slots.getMainEAGLContext != nullptr ? slots.getMainEAGLContext() : nullptr;
}

EAGLContext* ShellDisplayContext()
{
    const ShellSlots& slots = GetShellSlots();
    return slots.getMainDisplayContext != nullptr ? slots.getMainDisplayContext() : nullptr;
}

// Destroys the context only when it was made here; a shell's context is merely dropped. Both
// fields are reset, so a second call does nothing.
void DestroyOwnMasterContext()
{
    if (s_OwnsMasterContext)
        EAGLContext::Destroy(s_MasterContext);
    s_MasterContext = nullptr;
    s_OwnsMasterContext = false;
}

void ForgetPresentBlitter()
{
    // The blitter object itself is kept, and GetPresentBlitter prepares it again in the new
    // context.
    if (s_PresentBlitter != nullptr)
        s_PresentBlitter->Forget();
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
    if (EAGLContext* shell = ShellMainContext())
    {
        // A context made here before the shell had one is freed before the shell's replaces it.
        // This also clears the ownership flag, so the shell's context is not destroyed later as if
        // it were owned.
        if (s_MasterContext != shell)
            DestroyOwnMasterContext();
        s_MasterContext = shell;
        // The shell builds the main display's surface in this call, so the display context is
        // asked for only afterwards.
        if (GetShellSlots().initMainDisplayRendering != nullptr)
            GetShellSlots().initMainDisplayRendering();
        s_DisplayContext = ShellDisplayContext();
    }
    else if (s_MasterContext == nullptr)
    {
        // Reached only when the shell gives no context and none is kept, so repeated acquiring
        // reuses the first one. For Metal nothing is created and the function answers false.
        const int api = GetSelectedRenderingAPI();
        if (api == kRenderingAPIOpenGLES2 || api == kRenderingAPIOpenGLES3)
        {
            s_MasterContext = EAGLContext::Create(api);
            s_OwnsMasterContext = s_MasterContext != nullptr;
        }
    }
    if (s_MasterContext == nullptr)
        return false;
    EAGLContext::SetCurrent(GetDisplayGLContext());
    // Cameras that follow the screen's aspect would recompute it here; the blitter of an
    // earlier device had its objects in a context that is gone.
    ForgetPresentBlitter();
    return true;
}

bool MakeMasterGLContextCurrent()
{
    if (s_MasterContext == nullptr)
    {
        // Acquiring already makes the display context current, so nothing more has to be set on
        // this path.
        AcquireMasterGLContext();
        return true;
    }
    // The display may have got its surface since the device started.
    for (int attempt = 0; attempt < 2 && s_DisplayContext == nullptr && ShellMainContext() != nullptr; ++attempt)
        s_DisplayContext = ShellDisplayContext();
    EAGLContext::SetCurrent(GetDisplayGLContext());
    return true;
}

void ClearCurrentGLContext()
{
    EAGLContext::SetCurrent(nullptr);
}

// The order matters: the blitter goes first, while a context may still be current to delete its GL
// objects in; then the own context is taken off the thread; only then is it destroyed. A second
// call finds the fields already cleared.
void ReleaseMasterGLContextObjects()
{
    if (s_PresentBlitter != nullptr)
    {
        // Its objects can only be deleted in a context that shares them.
        if (gGLApi != nullptr && EAGLContext::GetCurrent() != nullptr)
            s_PresentBlitter->Destroy();
        else
            s_PresentBlitter->Forget();
        VIREL_DELETE(s_PresentBlitter, kMemGfxDevice);
        s_PresentBlitter = nullptr;
    }
    // Only a context made here is taken off the thread; the shell's may stay current.
    if (s_OwnsMasterContext && EAGLContext::GetCurrent() == s_MasterContext)
        EAGLContext::SetCurrent(nullptr);
    DestroyOwnMasterContext();
    s_DisplayContext = nullptr;
}

EAGLContext* GetMasterGLContext()
{
    return s_MasterContext;
}

EAGLContext* GetDisplayGLContext()
{
    return s_DisplayContext != nullptr ? s_DisplayContext : s_MasterContext;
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

GLBlitter* GetPresentBlitter()
{
    if (gGLApi == nullptr)
        return nullptr;
    if (s_PresentBlitter == nullptr)
        s_PresentBlitter = VIREL_NEW(GLBlitter, kMemGfxDevice)();
    // The blitter is allocated once, but this runs at each call, so the conversion flag follows
    // the present colour space and device capabilities.
    s_PresentBlitter->Prepare(false, IsLinearColorSpace() && GetGraphicsCaps().hasSRGBTextures);
    return s_PresentBlitter;
}

int ParseVersionNumber(const char* version)
{
    int major = 0;
    int minor = 0;
    int patch = 0;
    // sscanf returns how many numbers it filled, so one is enough and the others keep 0: "8.1"
    // gives 80100. Text without a leading number gives 0, and empty text a negative result, both
    // below 1.
    if (version == nullptr || std::sscanf(version, "%d.%d.%d\n", &major, &minor, &patch) < 1)
        return 0;
    // Numbers compare like versions while minor and patch stay below 100.
    return major * 10000 + minor * 100 + patch;
}

int GetOSVersionNumber()
{
    if (s_VersionNumber == 0)
    {
        const int shell = ParseVersionNumber(GetSystemVersionForEngine().c_str());
        // Neither branch can store 0, so the text is parsed once until SetOSVersionNumber(0)
        // clears the value.
        s_VersionNumber = shell > 0 ? shell : kDefaultOSVersionNumber;
    }
    return s_VersionNumber;
}

void SetOSVersionNumber(int number)
{
    s_VersionNumber = number;
}

int PhysicalMemoryFromMeminfo(const char* text)
{
    if (text == nullptr)
        return 0;
    static const char* const kKeys[] = {"MemFree:", "Active:", "Inactive:"};
    unsigned long long kilobytes = 0;
    // Walks the text line by line and compares keys only at a line's start. "Inactive:" therefore
    // does not count as "Active:", and "Active(anon):" matches no key because its colon comes
    // later.
    for (const char* line = text; *line != '\0';)
    {
        for (const char* key : kKeys)
        {
            const size_t length = std::strlen(key);
            if (std::strncmp(line, key, length) == 0)
            {
                // A matching line without a readable number adds nothing to the sum.
                unsigned long long value = 0;
                if (std::sscanf(line + length, "%llu", &value) == 1)
                    kilobytes += value;
                break;
            }
        }
        const char* end = std::strchr(line, '\n');
        if (end == nullptr)
            break;
        line = end + 1;
    }
    // Rounds down: 1048576 + 524288 + 524288 kB is 2097152 kB, which gives 2048 MB. The next line
    // caps the result at the largest int.
    const unsigned long long megabytes = kilobytes / 1024ull;
    return megabytes > 0x7fffffffull ? 0x7fffffff : static_cast<int>(megabytes);
}

int GetPhysicalMemoryMB()
{
    if (s_PhysicalMemoryMB != 0)
        return s_PhysicalMemoryMB;
    struct sysinfo info;
    unsigned long long bytes = 0;
    // totalram counts blocks of mem_unit bytes, and a unit of 0 is taken as 1. Widening before the
    // multiplication avoids overflow where the field is 32 bits: 524288 blocks of 4096 bytes are
    // 2147483648 bytes, or 2048 MB.
    if (sysinfo(&info) == 0)
        bytes = static_cast<unsigned long long>(info.totalram) * (info.mem_unit != 0 ? info.mem_unit : 1u);
    if (bytes != 0)
    {
        const unsigned long long megabytes = bytes / 1048576ull;
        s_PhysicalMemoryMB = megabytes > 0x7fffffffull ? 0x7fffffff : static_cast<int>(megabytes);
        return s_PhysicalMemoryMB;
    }
    // The lines needed sit near the top of the file.
    if (FILE* file = std::fopen("/proc/meminfo", "r"))
    {
        // One byte is held back for the terminator that the string functions in the parser rely
        // on.
        char text[4096];
        const size_t read = std::fread(text, 1, sizeof(text) - 1, file);
        std::fclose(file);
        text[read] = '\0';
        s_PhysicalMemoryMB = PhysicalMemoryFromMeminfo(text);
    }
    return s_PhysicalMemoryMB;
}

int GetVideoMemoryMB()
{
    return static_cast<int>(VideoMemoryFromPhysical(GetPhysicalMemoryMB()));
}

void RegisterMasterGLContextRecords()
{
    RegisterRuntimeInitializeAndCleanup::Register(&InstallServices, &RemoveServices, 0);
}
