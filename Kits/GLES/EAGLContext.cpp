#include "Kits/GLES/EAGLContext.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Log/LogAssert.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <cstring>

namespace
{
EGLDisplay s_Display = EGL_NO_DISPLAY;
bool s_DisplayTried = false;
thread_local EAGLContext* t_Current = nullptr;

bool HasExtension(const char* list, const char* name)
{
    if (list == nullptr)
        return false;
    const size_t length = std::strlen(name);
    for (const char* at = std::strstr(list, name); at != nullptr; at = std::strstr(at + 1, name))
    {
        if ((at == list || at[-1] == ' ') && (at[length] == ' ' || at[length] == '\0'))
            return true;
    }
    return false;
}

EGLDisplay GetDisplay()
{
    if (s_DisplayTried)
        return s_Display;
    s_DisplayTried = true;
    const char* clientExtensions = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    if (!HasExtension(clientExtensions, "EGL_MESA_platform_surfaceless"))
    {
        ErrorString("OpenGL ES: EGL offers no surfaceless platform (EGL_MESA_platform_surfaceless).");
        return s_Display;
    }
    typedef EGLDisplay (*GetPlatformDisplay)(EGLenum, void*, const EGLint*);
    const GetPlatformDisplay getDisplay =
        reinterpret_cast<GetPlatformDisplay>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    EGLDisplay display = getDisplay != nullptr ? getDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr)
                                               : EGL_NO_DISPLAY;
    EGLint major = 0;
    EGLint minor = 0;
    if (display == EGL_NO_DISPLAY || !eglInitialize(display, &major, &minor))
    {
        ErrorStringMsg("OpenGL ES: the surfaceless EGL display did not start (EGL error 0x%x).", eglGetError());
        return s_Display;
    }
    if (!eglBindAPI(EGL_OPENGL_ES_API))
    {
        ErrorStringMsg("OpenGL ES: EGL does not serve OpenGL ES (EGL error 0x%x).", eglGetError());
        eglTerminate(display);
        return s_Display;
    }
    s_Display = display;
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
    const EGLint renderable = api == kAPIOpenGLES3 ? EGL_OPENGL_ES3_BIT : EGL_OPENGL_ES2_BIT;
    const EGLint configAttributes[] = {EGL_RENDERABLE_TYPE, renderable, EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_NONE};
    EGLConfig config = nullptr;
    EGLint configCount = 0;
    if (!eglChooseConfig(display, configAttributes, &config, 1, &configCount) || configCount < 1)
        return nullptr;
    const EGLint contextAttributes[] = {EGL_CONTEXT_MAJOR_VERSION, api, EGL_NONE};
    EGLContext share = shareGroup != nullptr ? static_cast<EGLContext>(shareGroup->m_Context) : EGL_NO_CONTEXT;
    EGLContext context = eglCreateContext(display, config, share, contextAttributes);
    if (context == EGL_NO_CONTEXT)
        return nullptr;
    return VIREL_NEW(EAGLContext, kMemGfxDevice)(api, context);
}

void EAGLContext::Destroy(EAGLContext* context)
{
    if (context == nullptr)
        return;
    if (t_Current == context)
        SetCurrent(nullptr);
    eglDestroyContext(s_Display, static_cast<EGLContext>(context->m_Context));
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
