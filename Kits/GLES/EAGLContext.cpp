#include "Kits/GLES/EAGLContext.h"

#include "Kits/GLES/GLESProcAddress.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Log/LogAssert.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <dlfcn.h>
#include <link.h>

#include <GLES3/gl3.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace
{
EGLDisplay s_Display = EGL_NO_DISPLAY;
bool s_DisplayTried = false;
bool s_Configless = false;
bool s_WantWindowDisplay = false;
bool s_WindowDisplay = false;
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
    if (s_WantWindowDisplay && getDisplay != nullptr)
    {
        const char* why = nullptr;
        EGLint failure = EGL_SUCCESS;
        if (!ExtensionListHas(clientExtensions, "EGL_KHR_platform_x11") &&
            !ExtensionListHas(clientExtensions, "EGL_EXT_platform_x11"))
            why = "EGL has no X11 platform";
        else
        {
            // The window's frames rasterise on the CPU as headless ones do, so that they are the
            // same frames even where the X server has a GPU driver.
            setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0);
            EGLDisplay display = getDisplay(EGL_PLATFORM_X11_KHR, EGL_DEFAULT_DISPLAY, nullptr);
            EGLint major = 0;
            EGLint minor = 0;
            if (display == EGL_NO_DISPLAY || !eglInitialize(display, &major, &minor))
            {
                failure = eglGetError();
                why = "EGL did not open the X display";
            }
            else if (!eglBindAPI(EGL_OPENGL_ES_API))
            {
                failure = eglGetError();
                why = "EGL does not serve OpenGL ES on the X display";
            }
            else
            {
                s_Display = display;
                s_WindowDisplay = true;
                s_Configless = ExtensionListHas(eglQueryString(display, EGL_EXTENSIONS), "EGL_KHR_no_config_context");
                return s_Display;
            }
        }
        ErrorStringMsg("OpenGL ES: frames are copied into the window, not drawn into it: %s (EGL error 0x%x).", why,
                       failure);
    }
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
        const EGLint surfaces = s_WindowDisplay ? EGL_PBUFFER_BIT | EGL_WINDOW_BIT : EGL_PBUFFER_BIT;
        const EGLint configAttributes[] = {EGL_RENDERABLE_TYPE, renderable, EGL_SURFACE_TYPE, surfaces, EGL_NONE};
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
    if (context->m_WindowSurface != nullptr)
        eglDestroySurface(s_Display, static_cast<EGLSurface>(context->m_WindowSurface));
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
    // A context that draws into a window is current with its surface, so that presenting needs
    // no switch.
    EGLSurface surface =
        context->m_WindowSurface != nullptr ? static_cast<EGLSurface>(context->m_WindowSurface) : EGL_NO_SURFACE;
    if (!eglMakeCurrent(s_Display, surface, surface, static_cast<EGLContext>(context->m_Context)))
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
    s_WantWindowDisplay = false;
    s_WindowDisplay = false;
}

void EAGLContext::PreferWindowDisplay()
{
    if (!s_DisplayTried)
        s_WantWindowDisplay = true;
}

bool EAGLContext::DrawsIntoWindows()
{
    return s_WindowDisplay;
}

void EAGLContext::DropWindowSurface()
{
    if (m_WindowSurface == nullptr)
        return;
    if (eglGetCurrentSurface(EGL_DRAW) == static_cast<EGLSurface>(m_WindowSurface))
        eglMakeCurrent(s_Display, EGL_NO_SURFACE, EGL_NO_SURFACE, static_cast<EGLContext>(m_Context));
    eglDestroySurface(s_Display, static_cast<EGLSurface>(m_WindowSurface));
    m_WindowSurface = nullptr;
    m_SurfaceWindow = 0;
}

bool EAGLContext::PresentFramebufferToWindow(unsigned framebuffer, int width, int height, unsigned long window)
{
    if (!s_WindowDisplay || window == 0 || m_WindowRefused || t_Current != this || width <= 0 || height <= 0)
        return false;
    const EGLContext context = static_cast<EGLContext>(m_Context);
    if (m_WindowSurface != nullptr && m_SurfaceWindow != window)
        DropWindowSurface();
    if (m_WindowSurface == nullptr)
    {
        const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
        const bool blits = version != nullptr && std::strncmp(version, "OpenGL ES 2", 11) != 0;
        // The first config whose surface the window takes: its visual must be the window's.
        EGLConfig configs[64];
        EGLint count = 0;
        const EGLint renderable = m_API == kAPIOpenGLES3 ? EGL_OPENGL_ES3_BIT : EGL_OPENGL_ES2_BIT;
        const EGLint attributes[] = {EGL_SURFACE_TYPE,
                                     EGL_WINDOW_BIT,
                                     EGL_RENDERABLE_TYPE,
                                     renderable,
                                     EGL_RED_SIZE,
                                     8,
                                     EGL_GREEN_SIZE,
                                     8,
                                     EGL_BLUE_SIZE,
                                     8,
                                     EGL_NONE};
        EGLSurface surface = EGL_NO_SURFACE;
        EGLint failure = EGL_SUCCESS;
        if (blits && eglChooseConfig(s_Display, attributes, configs, 64, &count))
            for (EGLint i = 0; i < count && surface == EGL_NO_SURFACE; ++i)
            {
                surface = eglCreateWindowSurface(s_Display, configs[i], EGLNativeWindowType(window), nullptr);
                failure = surface == EGL_NO_SURFACE ? eglGetError() : failure;
            }
        if (surface != EGL_NO_SURFACE && !eglMakeCurrent(s_Display, surface, surface, context))
        {
            failure = eglGetError();
            eglDestroySurface(s_Display, surface);
            eglMakeCurrent(s_Display, EGL_NO_SURFACE, EGL_NO_SURFACE, context);
            surface = EGL_NO_SURFACE;
        }
        if (surface == EGL_NO_SURFACE)
        {
            m_WindowRefused = true;
            if (!blits)
                ErrorString("OpenGL ES: frames are copied into the window, not drawn into it: an OpenGL ES 2 context "
                            "cannot blit its frame into the window's surface.");
            else
                ErrorStringMsg("OpenGL ES: frames are copied into the window, not drawn into it: EGL made no surface "
                               "of window 0x%lx (%d configs tried, EGL error 0x%x).",
                               window, int(count), failure);
            return false;
        }
        // Frames show as they are drawn: the benchmarks and the stepped runs wait for no display.
        eglSwapInterval(s_Display, 0);
        m_WindowSurface = surface;
        m_SurfaceWindow = window;
    }
    else if (eglGetCurrentSurface(EGL_DRAW) != static_cast<EGLSurface>(m_WindowSurface))
    {
        EGLSurface surface = static_cast<EGLSurface>(m_WindowSurface);
        if (!eglMakeCurrent(s_Display, surface, surface, context))
            return false;
    }
    EGLint windowWidth = 0;
    EGLint windowHeight = 0;
    EGLSurface surface = static_cast<EGLSurface>(m_WindowSurface);
    eglQuerySurface(s_Display, surface, EGL_WIDTH, &windowWidth);
    eglQuerySurface(s_Display, surface, EGL_HEIGHT, &windowHeight);
    GLint read = 0;
    GLint draw = 0;
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read);
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw);
    const GLboolean scissor = glIsEnabled(GL_SCISSOR_TEST);
    if (scissor)
        glDisable(GL_SCISSOR_TEST);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    const bool sameSize = windowWidth == width && windowHeight == height;
    glBlitFramebuffer(0, 0, width, height, 0, 0, windowWidth, windowHeight, GL_COLOR_BUFFER_BIT,
                      sameSize ? GL_NEAREST : GL_LINEAR);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(read));
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, GLuint(draw));
    if (scissor)
        glEnable(GL_SCISSOR_TEST);
    if (!eglSwapBuffers(s_Display, surface))
    {
        const EGLint failure = eglGetError();
        m_WindowRefused = true;
        DropWindowSurface();
        ErrorStringMsg("OpenGL ES: frames are copied into the window, not drawn into it: EGL could not swap the "
                       "window's buffers (EGL error 0x%x).",
                       failure);
        return false;
    }
    return true;
}

EAGLContextHandle EAGLContext::GetCurrentHandle()
{
    return t_Current != nullptr ? reinterpret_cast<uintptr_t>(t_Current) : kNoContextHandle;
}
