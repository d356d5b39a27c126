#include "Kits/GLES/EAGLContext.h"

#include "Kits/GLES/GLESProcAddress.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Log/LogAssert.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <dlfcn.h>
#include <link.h>

#include <atomic>
#include <cstring>

namespace
{
EGLDisplay s_Display = EGL_NO_DISPLAY;
bool s_DisplayTried = false;
bool s_Configless = false;
std::atomic<int> s_LiveContexts{0};
thread_local EAGLContext* t_Current = nullptr;

typedef EGLDisplay (*GetPlatformDisplayFunc)(EGLenum, void*, const EGLint*);

// Mesa's software device on the device platform, or no display when EGL offers none.
EGLDisplay OpenSoftwareDevice(GetPlatformDisplayFunc getDisplay)
{
    typedef EGLBoolean (*QueryDevicesFunc)(EGLint, EGLDeviceEXT*, EGLint*);
    typedef const char* (*QueryDeviceStringFunc)(EGLDeviceEXT, EGLint);
    const QueryDevicesFunc queryDevices = reinterpret_cast<QueryDevicesFunc>(eglGetProcAddress("eglQueryDevicesEXT"));
    const QueryDeviceStringFunc queryString =
        reinterpret_cast<QueryDeviceStringFunc>(eglGetProcAddress("eglQueryDeviceStringEXT"));
    if (queryDevices == nullptr || queryString == nullptr)
        return EGL_NO_DISPLAY;
    EGLDeviceEXT devices[16];
    EGLint count = 0;
    if (!queryDevices(16, devices, &count))
        return EGL_NO_DISPLAY;
    for (EGLint i = 0; i < count; ++i)
    {
        if (ExtensionListHas(queryString(devices[i], EGL_EXTENSIONS), "EGL_MESA_device_software"))
            return getDisplay(EGL_PLATFORM_DEVICE_EXT, devices[i], nullptr);
    }
    return EGL_NO_DISPLAY;
}

// Mesa unloads its driver when the last display goes, and with it the globals through which the
// driver still reaches blocks it never frees (one per process): keeping the driver mapped keeps
// those blocks what they are, reachable data of a loaded library, rather than leaks.
int PinDriverModule(dl_phdr_info* info, size_t, void*)
{
    if (info->dlpi_name != nullptr && std::strstr(info->dlpi_name, "/dri/") != nullptr)
        dlopen(info->dlpi_name, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
    return 0;
}

EGLDisplay GetDisplay()
{
    if (s_DisplayTried)
        return s_Display;
    s_DisplayTried = true;
    const char* clientExtensions = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    const GetPlatformDisplayFunc getDisplay =
        reinterpret_cast<GetPlatformDisplayFunc>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    const bool devicePlatform = ExtensionListHas(clientExtensions, "EGL_EXT_platform_device");
    const bool surfaceless = ExtensionListHas(clientExtensions, "EGL_MESA_platform_surfaceless");
    if (getDisplay == nullptr || (!devicePlatform && !surfaceless))
    {
        ErrorString("OpenGL ES: EGL offers no headless platform (EGL_EXT_platform_device or "
                    "EGL_MESA_platform_surfaceless).");
        return s_Display;
    }
    EGLDisplay display = devicePlatform ? OpenSoftwareDevice(getDisplay) : EGL_NO_DISPLAY;
    EGLint major = 0;
    EGLint minor = 0;
    if (display != EGL_NO_DISPLAY && !eglInitialize(display, &major, &minor))
        display = EGL_NO_DISPLAY;
    if (display == EGL_NO_DISPLAY && surfaceless)
    {
        display = getDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
        if (display != EGL_NO_DISPLAY && !eglInitialize(display, &major, &minor))
            display = EGL_NO_DISPLAY;
    }
    if (display == EGL_NO_DISPLAY)
    {
        ErrorStringMsg("OpenGL ES: the headless EGL display did not start (EGL error 0x%x).", eglGetError());
        return s_Display;
    }
    if (!eglBindAPI(EGL_OPENGL_ES_API))
    {
        // The display stays initialised: terminating it would unload the driver.
        ErrorStringMsg("OpenGL ES: EGL does not serve OpenGL ES (EGL error 0x%x).", eglGetError());
        return s_Display;
    }
    s_Display = display;
    s_Configless = ExtensionListHas(eglQueryString(display, EGL_EXTENSIONS), "EGL_KHR_no_config_context");
    return s_Display;
}
} // namespace

EAGLContext* EAGLContext::Create(int api, EAGLContext* shareGroup)
{
    if (api != kAPIOpenGLES2 && api != kAPIOpenGLES3)
        return nullptr;
    EGLDisplay display = GetDisplay();
    if (display == EGL_NO_DISPLAY)
        return nullptr;
    EGLConfig config = EGL_NO_CONFIG_KHR;
    if (!s_Configless)
    {
        const EGLint renderable = api == kAPIOpenGLES3 ? EGL_OPENGL_ES3_BIT : EGL_OPENGL_ES2_BIT;
        const EGLint configAttributes[] = {EGL_RENDERABLE_TYPE, renderable, EGL_SURFACE_TYPE, EGL_PBUFFER_BIT,
                                           EGL_NONE};
        EGLint configCount = 0;
        if (!eglChooseConfig(display, configAttributes, &config, 1, &configCount) || configCount < 1)
            return nullptr;
    }
    const EGLint contextAttributes[] = {EGL_CONTEXT_MAJOR_VERSION, api, EGL_NONE};
    EGLContext share = shareGroup != nullptr ? static_cast<EGLContext>(shareGroup->m_Context) : EGL_NO_CONTEXT;
    EGLContext context = eglCreateContext(display, config, share, contextAttributes);
    if (context == EGL_NO_CONTEXT)
        return nullptr;
    s_LiveContexts.fetch_add(1, std::memory_order_relaxed);
    return VIREL_NEW(EAGLContext, kMemGfxDevice)(api, context);
}

void EAGLContext::Destroy(EAGLContext* context)
{
    if (context == nullptr)
        return;
    if (t_Current == context)
        SetCurrent(nullptr);
    eglDestroyContext(s_Display, static_cast<EGLContext>(context->m_Context));
    s_LiveContexts.fetch_sub(1, std::memory_order_relaxed);
    VIREL_DELETE(context, kMemGfxDevice);
}

bool EAGLContext::SetCurrent(EAGLContext* context)
{
    if (context == nullptr)
    {
        if (s_Display != EGL_NO_DISPLAY)
            eglMakeCurrent(s_Display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        t_Current = nullptr;
        return true;
    }
    if (!eglMakeCurrent(s_Display, EGL_NO_SURFACE, EGL_NO_SURFACE, static_cast<EGLContext>(context->m_Context)))
        return false;
    t_Current = context;
    return true;
}

EAGLContext* EAGLContext::GetCurrent()
{
    return t_Current;
}

void EAGLContext::CloseDisplay()
{
    // A context still alive may be drawn with on another thread: the display stays for it.
    if (!s_DisplayTried || s_LiveContexts.load(std::memory_order_relaxed) != 0)
        return;
    if (s_Display != EGL_NO_DISPLAY)
    {
        t_Current = nullptr;
        eglMakeCurrent(s_Display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        dl_iterate_phdr(&PinDriverModule, nullptr);
        eglTerminate(s_Display);
    }
    // The calling thread's EGL state goes too; other threads release theirs as they end.
    eglReleaseThread();
    s_Display = EGL_NO_DISPLAY;
    s_DisplayTried = false;
    s_Configless = false;
}

EAGLContextHandle EAGLContext::GetCurrentHandle()
{
    return t_Current != nullptr ? reinterpret_cast<uintptr_t>(t_Current) : kNoContextHandle;
}
