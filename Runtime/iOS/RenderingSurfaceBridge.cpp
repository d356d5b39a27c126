#include "Runtime/iOS/RenderingSurfaceBridge.h"

#include "Kits/GLES/EAGLContext.h"
#include "Kits/GLES/GLESProcAddress.h"
#include "Runtime/Core/Utilities/CommandLine.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/opengles/GLApi.h"
#include "Runtime/Player/PlayerSettings.h"
#include "Runtime/iOS/LowerResBlitTexture.h"
#include "Runtime/iOS/ScreenManager.h"
#include "Runtime/iOS/ShellEntry.h"

#include <GLES3/gl3.h>

#include <cstring>

namespace
{
bool HasSurfaceDevice()
{
    const int api = GetShellRenderingApi();
    return IsGfxDevicePresent() && (api == 2 || api == 3 || api == 4);
}

bool CurrentContextIsES3()
{
    const EAGLContext* context = EAGLContext::GetCurrent();
    return context != nullptr && context->GetAPI() == EAGLContext::kAPIOpenGLES3;
}
} // namespace

int GetDisplayAntiAliasing(int fallback)
{
    // Quality settings do not exist yet: the fallback.
    const int samples = fallback;
    return samples < 0 ? 0 : samples > 4 ? 4 : samples;
}

void GetRequestedRenderingSize(int32_t& width, int32_t& height)
{
    width = -1;
    height = -1;
    const ScreenManager* screen = GetScreenManager();
    if (screen == nullptr)
        return;
    int32_t requestedWidth = -1;
    int32_t requestedHeight = -1;
    GetIOSRequestedResolution(requestedWidth, requestedHeight);
    width = requestedWidth > 0 ? requestedWidth : screen->GetWidth();
    height = requestedHeight > 0 ? requestedHeight : screen->GetHeight();
}

bool IsLinearColorSpace()
{
    const PlayerSettings* settings = GetPlayerSettings();
    return settings != nullptr && settings->m_ActiveColorSpace == 1;
}

bool UsesWideColorGamut()
{
    // The active gamut is sRGB until the colour-gamut choice exists.
    return false;
}

bool GetMetalFramebufferOnly()
{
    const PlayerSettings* settings = GetPlayerSettings();
    return settings != nullptr && settings->m_MetalFramebufferOnly;
}

bool GetDisableDepthAndStencilBuffers()
{
    const PlayerSettings* settings = GetPlayerSettings();
    return settings != nullptr && settings->m_DisableDepthAndStencilBuffers;
}

RenderSurfaceBase* InitExternalSurface(RenderSurfaceBase* surface, bool color, const RenderSurfaceDescription& desc)
{
    if (surface == nullptr)
    {
        if (!HasSurfaceDevice())
            return nullptr;
        surface = GetRealGfxDevice().AllocRenderSurface(color);
        if (surface == nullptr)
            return nullptr;
    }
    else if (surface->textureID != 0 && IsGfxDevicePresent())
        GetRealGfxDevice().FreeTextureID(surface->textureID);
    *surface = RenderSurfaceBase{};
    surface->width = desc.width;
    surface->height = desc.height;
    surface->depth = 1;
    surface->samples = 1;
    surface->flags = kSurfaceCreateBackingFailed;
    surface->dim = 2;
    surface->colorSurface = color ? 1 : 0;
    surface->backBuffer = desc.backBuffer != 0 ? 1 : 0;
    return surface;
}

RenderSurfaceBase* CreateGLESSurfaceFromRenderbuffer(RenderSurfaceBase* surface, bool color, uint32_t, uint32_t,
                                                     uint32_t, const RenderSurfaceDescription& desc)
{
    // The OpenGL ES device builds its records from the shell's renderbuffers once it exists;
    // until then the record carries the size alone.
    surface = InitExternalSurface(surface, color, desc);
    if (surface != nullptr)
        surface->samples = desc.samples > 1 ? desc.samples : 1;
    return surface;
}

void DestroyExternalSurface(RenderSurfaceBase* surface)
{
    if (surface == nullptr || !IsGfxDevicePresent())
        return;
    if (surface->textureID != 0)
        GetRealGfxDevice().FreeTextureID(surface->textureID);
    GetRealGfxDevice().DeallocRenderSurface(surface);
}

void RegisterGLESFramebufferFromShell(RenderSurfaceBase*, RenderSurfaceBase*, uint32_t)
{
    // Kept by the OpenGL ES device's frame-buffer cache once it exists.
}

void OnMainDisplaySurfaceRecreated(RenderSurfaceBase* color, RenderSurfaceBase* depth)
{
    if (IsGfxDevicePresent() && color != nullptr && depth != nullptr)
        GetRealGfxDevice().SetBackBufferSurfaces(color, depth);
    if (color != nullptr)
        SetIOSScreenSizeFromSurface(color->width, color->height);
}

void SetDisplayBackBufferForPresent(RenderSurfaceBase* source, RenderSurfaceBase*, RenderSurfaceBase*)
{
    ScreenManager* screen = GetScreenManager();
    if (source == nullptr || screen == nullptr)
        return;
    LowerResBlitTexture* texture = screen->GetLowerResBlitTexture();
    if (texture == nullptr)
        return;
    texture->SetSurfaceSize(source->width, source->height, GetShellRenderingApi() == 4 ? -1.0f : 1.0f);
    // Drawing it over the system buffers is the OpenGL ES device's blit, once it exists.
}

void RestoreMainDisplayRenderTargets(RenderSurfaceBase* color, RenderSurfaceBase* depth)
{
    if (IsGfxDevicePresent() && color != nullptr && depth != nullptr)
        GetRealGfxDevice().SetBackBufferSurfaces(color, depth);
}

void ReleaseCamerasTargetingSurface(RenderSurfaceBase*, RenderSurfaceBase*)
{
    const int api = GetShellRenderingApi();
    if ((api == 2 || api == 3) && EAGLContext::GetCurrent() != nullptr)
        glFinish();
    // No camera exists yet to target a display's surfaces.
}

bool HasGLESExtension(const char* name)
{
    if (name == nullptr || HasCommandLineArgument("no-extensions") || EAGLContext::GetCurrent() == nullptr)
        return false;
    if (ExtensionListHas(reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS)), name))
        return true;
    if (!CurrentContextIsES3())
        return false;
    GLint count = 0;
    glGetIntegerv(GL_NUM_EXTENSIONS, &count);
    for (GLint i = 0; i < count; ++i)
    {
        const char* extension = reinterpret_cast<const char*>(glGetStringi(GL_EXTENSIONS, GLuint(i)));
        if (extension != nullptr && std::strcmp(extension, name) == 0)
            return true;
    }
    return false;
}

void BindGLESFramebufferFromShell(int index, uint32_t framebuffer)
{
    const EAGLContextHandle current = EAGLContext::GetCurrentHandle();
    if (gGLApi != nullptr && gGLApi->GetCurrentContext() == current)
    {
        gGLApi->BindFramebuffer(index, GLContextBoundName{framebuffer, current});
        return;
    }
    if (index == 1)
    {
        if (CurrentContextIsES3())
            glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer);
        return;
    }
    glBindFramebuffer(CurrentContextIsES3() ? GL_DRAW_FRAMEBUFFER : GL_FRAMEBUFFER, framebuffer);
}

bool SetGLESContextFromShell(EAGLContext* context)
{
    // No context is the marker handle, which the device refuses.
    const EAGLContextHandle handle = EAGLContextHandle(reinterpret_cast<uintptr_t>(context));
    if (context == nullptr || handle == kNoContextHandle)
        return false;
    if (gGLApi != nullptr)
        return gGLApi->SetCurrentContext(handle);
    return true;
}

void FinishRenderingFromShell()
{
    if (IsGfxDevicePresent())
        GetGfxDevice().FinishRendering();
}
