#include "Runtime/iOS/RenderingSurfaceBridge.h"

#include "Kits/GLES/EAGLContext.h"
#include "Kits/GLES/GLESProcAddress.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Core/Utilities/CommandLineSwitches.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/TextureHandleTable.h"
#include "Runtime/GfxDevice/opengles/FrameBufferGLES.h"
#include "Runtime/GfxDevice/opengles/GLApi.h"
#include "Runtime/GfxDevice/opengles/GLBlitter.h"
#include "Runtime/GfxDevice/opengles/GLTextureRecord.h"
#include "Runtime/GfxDevice/opengles/RenderSurfaceGLES.h"
#include "Runtime/GfxDevice/opengles/SurfaceStorageGLES.h"
#include "Runtime/GfxDevice/metal/GfxDeviceMetalHooks.h"
#include "Runtime/GfxDevice/metal/MetalRenderSurfaces.h"
#include "Runtime/Player/PlayerSettings.h"
#include "Runtime/iOS/LowerResBlitTexture.h"
#include "Runtime/iOS/MasterGLContext.h"
#include "Runtime/iOS/PlatformMetal.h"
#include "Runtime/iOS/ScreenManager.h"
#include "Runtime/iOS/ShellEntry.h"
#include "Runtime/iOS/ShellSlots.h"

#include <GLES3/gl3.h>

#include <cstring>

namespace
{
CurrentFramebufferManagerSource s_FramebufferManagerSource = nullptr;

bool IsGLESApi(int api)
{
    return api == 2 || api == 3;
}

bool HasSurfaceDevice()
{
    const int api = GetShellRenderingApi();
    return IsGfxDevicePresent() && (IsGLESApi(api) || api == 4);
}

bool CurrentContextIsES3()
{
    const EAGLContext* context = EAGLContext::GetCurrent();
    return context != nullptr && context->GetAPI() == EAGLContext::kAPIOpenGLES3;
}

// Whether the device's surface records carry the OpenGL ES part: an OpenGL ES interface and a
// device whose records are large enough for it.
bool DeviceHasGLESRecords()
{
    if (!IsGfxDevicePresent() || !IsGLESApi(GetShellRenderingApi()))
        return false;
    GfxDevice& device = GetRealGfxDevice();
    const int size = int(sizeof(RenderSurfaceGLES));
    return device.GetRenderSurfaceRecordSize(true) >= size && device.GetRenderSurfaceRecordSize(false) >= size;
}

FramebufferManagerGLES* CurrentFramebufferManager()
{
    if (s_FramebufferManagerSource == nullptr || gGLApi == nullptr || !DeviceHasGLESRecords())
        return nullptr;
    return s_FramebufferManagerSource();
}

RenderTargetSetup SetupOf(RenderSurfaceBase* color, RenderSurfaceBase* depth)
{
    RenderTargetSetup setup = {};
    setup.color[0] = color;
    setup.depth = depth;
    setup.colorCount = 1;
    setup.cubemapFace = -1;
    setup.depthSlice = -1;
    return setup;
}

BackBufferDescriptionGLES BackBufferDescription(const RenderSurfaceDescription& desc)
{
    return BackBufferDescriptionGLES{desc.width, desc.height, false};
}

// The record's texture id goes back to the device, and the texture record the bridge entered
// for it leaves the device's tables (the texture itself is the shell's).
void FreeSurfaceTexture(RenderSurfaceBase& surface, bool glesRecord)
{
    if (!surface.textureID.IsValid())
        return;
    if (glesRecord && TextureHandleTable::IsCreated())
        EraseGLTextureRecord(surface.textureID);
    if (IsMetalDeviceActive())
        PlatformResetDisplaySurface(&surface);
    GetRealGfxDevice().FreeTextureID(surface.textureID);
    surface.textureID = TextureHandle();
}

// A Metal record of the lower-resolution blit texture: its id leaves the Metal device's texture
// map with it.
struct LowerResMetalRecord
{
    TextureHandle handle;
};

void ReleaseLowerResMetalRecord(void* record)
{
    LowerResMetalRecord* metal = static_cast<LowerResMetalRecord*>(record);
    if (IsMetalDeviceActive())
        GetRealGfxDevice().UnregisterNativeTexture(metal->handle);
    VIREL_DELETE(metal, kMemGfxDevice);
}

// Points the lower-resolution blit texture at the Metal source's texture (its resolve texture
// when it has one); false when the source has none.
bool ShowMetalSourceThroughLowerResTexture(LowerResBlitTexture& texture, RenderSurfaceBase& source)
{
    const TextureHandle id = texture.EnsureTextureID();
    const RenderSurfaceMetal& metal = *MetalSurface(&source);
    MTLTexture* shown = metal.resolveTexture != nullptr ? metal.resolveTexture : metal.texture;
    if (!id.IsValid() || shown == nullptr)
        return false;
    if (texture.GetNativeRecord() == nullptr)
    {
        LowerResMetalRecord* record = VIREL_NEW(LowerResMetalRecord, kMemGfxDevice)();
        record->handle = id;
        texture.AdoptNativeRecord(record, &ReleaseLowerResMetalRecord);
    }
    GetRealGfxDevice().RegisterNativeTexture(id, shown, 2);
    return true;
}

// The storage counter of a GL record describes the shell's buffers: it goes with the record,
// the buffers stay the shell's.
void DropShellStorage(RenderSurfaceGLES& surface)
{
    if (surface.storage != nullptr)
        VIREL_DELETE(surface.storage, kMemGfxDevice);
    surface.storage = nullptr;
    surface.colorBuffer = 0;
    surface.stencilBuffer = 0;
}

void ReleaseLowerResNativeRecord(void* record)
{
    VIREL_DELETE(static_cast<GLTextureRecord*>(record), kMemGfxDevice);
}

// Points the lower-resolution blit texture at the source's GL texture: its own native record,
// made on first use and entered in the device-texture table under its texture id.
bool ShowSourceThroughLowerResTexture(LowerResBlitTexture& texture, const RenderSurfaceBase& source)
{
    const TextureHandle id = texture.EnsureTextureID();
    if (!id.IsValid() || !TextureHandleTable::IsCreated())
        return false;
    GLTextureRecord* native = static_cast<GLTextureRecord*>(texture.GetNativeRecord());
    if (native == nullptr || TextureHandleTable::FindDeviceTexture(id) != native)
    {
        native = VIREL_NEW(GLTextureRecord, kMemGfxDevice)();
        native->target = GL_TEXTURE_2D;
        texture.AdoptNativeRecord(native, &ReleaseLowerResNativeRecord);
        TextureHandleTable::SetDeviceTexture(id, native);
    }
    const GLTextureRecord* shown = source.textureID.IsValid() ? FindGLTextureRecord(source.textureID) : nullptr;
    native->name = shown != nullptr ? shown->name : 0;
    native->width = uint32_t(source.width);
    native->height = uint32_t(source.height);
    return native->name != 0;
}
} // namespace

void SetCurrentFramebufferManagerSource(CurrentFramebufferManagerSource source)
{
    s_FramebufferManagerSource = source;
}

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

bool IsColorGamutSupported(int gamut)
{
    if (gamut == 0)
        return true;
    if (gamut != 3)
        return false;
    const ShellSlots& slots = GetShellSlots();
    const bool model = slots.deviceSupportsWideColor != nullptr && slots.deviceSupportsWideColor();
    return model && GetGraphicsCaps().supportsWideColor;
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
    const bool gles = DeviceHasGLESRecords();
    if (IsGfxDevicePresent())
        FreeSurfaceTexture(*surface, gles);
    if (gles)
    {
        RenderSurfaceGLES& record = static_cast<RenderSurfaceGLES&>(*surface);
        DropShellStorage(record);
        InitBackBufferSurface(record, color, BackBufferDescription(desc));
    }
    else
    {
        // A Metal record over nothing holds no texture of an earlier use.
        if (IsMetalDeviceActive())
            PlatformResetDisplaySurface(surface);
        *surface = RenderSurfaceBase{};
        surface->width = desc.width;
        surface->height = desc.height;
        surface->depth = 1;
        surface->samples = 1;
        surface->flags = kSurfaceCreateBackingFailed;
        surface->dim = 2;
        surface->colorSurface = color ? 1 : 0;
    }
    surface->backBuffer = desc.backBuffer != 0 ? 1 : 0;
    return surface;
}

RenderSurfaceBase* CreateGLESSurfaceFromRenderbuffer(RenderSurfaceBase* surface, bool color, uint32_t texture,
                                                     uint32_t renderbuffer, uint32_t format,
                                                     const RenderSurfaceDescription& desc)
{
    if (surface == nullptr)
        surface = InitExternalSurface(nullptr, color, desc);
    if (surface == nullptr)
        return nullptr;
    if (!DeviceHasGLESRecords())
    {
        // A device without GL records keeps the size alone.
        surface->width = desc.width;
        surface->height = desc.height;
        surface->samples = desc.samples > 1 ? desc.samples : 1;
        return surface;
    }
    RenderSurfaceGLES& record = static_cast<RenderSurfaceGLES&>(*surface);
    TextureHandle handle = record.textureID;
    if ((texture != 0 || handle.IsValid()) && !handle.IsValid())
        handle = GetRealGfxDevice().CreateTextureID();
    DropShellStorage(record);
    DescribeBackBufferSurface(record, color, handle, desc.samples, texture, renderbuffer, desc.width, desc.height,
                              format, 0, BackBufferDescription(desc));
    // A record that held a texture and now stands for a renderbuffer keeps its id, which must
    // no longer lead to the old texture.
    if (handle.IsValid() && texture == 0 && TextureHandleTable::IsCreated())
    {
        GLTextureRecord none;
        none.name = 0;
        none.width = uint32_t(desc.width);
        none.height = uint32_t(desc.height);
        none.internalFormat = format;
        RegisterGLTextureRecordCopy(handle, none);
    }
    record.backBuffer = desc.backBuffer != 0 ? 1 : 0;
    return surface;
}

void DestroyExternalSurface(RenderSurfaceBase* surface)
{
    if (surface == nullptr || !IsGfxDevicePresent())
        return;
    const bool gles = DeviceHasGLESRecords();
    FreeSurfaceTexture(*surface, gles);
    if (gles)
        DropShellStorage(static_cast<RenderSurfaceGLES&>(*surface));
    GetRealGfxDevice().DeallocRenderSurface(surface);
}

RenderSurfaceBase* CreateMetalSurfaceFromTexture(RenderSurfaceBase* surface, bool color, MTLTexture* texture,
                                                 const RenderSurfaceDescription& desc)
{
    return PlatformCreateDisplaySurfaces(surface, color, texture, desc);
}

RenderSurfaceBase* SetMetalColorSurface(RenderSurfaceBase* surface, MTLTexture* color, MTLTexture* resolve,
                                        const RenderSurfaceDescription& desc, void* displaySurface)
{
    surface = CreateMetalSurfaceFromTexture(surface, true, color, desc);
    if (surface == nullptr)
        return nullptr;
    SetMetalSurfaceTexture(MetalSurface(surface)->resolveTexture, resolve);
    MetalSurface(surface)->displaySurface = displaySurface;
    return surface;
}

RenderSurfaceBase* SetMetalDepthSurface(RenderSurfaceBase* surface, MTLTexture* depth, MTLTexture* stencil,
                                        const RenderSurfaceDescription& desc)
{
    surface = CreateMetalSurfaceFromTexture(surface, false, depth, desc);
    if (surface == nullptr)
        return nullptr;
    SetMetalSurfaceTexture(MetalSurface(surface)->stencilTexture, stencil);
    return surface;
}

void RegisterGLESFramebufferFromShell(RenderSurfaceBase* color, RenderSurfaceBase* depth, uint32_t framebuffer)
{
    FramebufferManagerGLES* manager = CurrentFramebufferManager();
    if (manager == nullptr || color == nullptr)
        return;
    manager->RegisterFramebuffer(SetupOf(color, depth), GLContextBoundName{framebuffer, gGLApi->GetCurrentContext()});
}

void OnMainDisplaySurfaceRecreated(RenderSurfaceBase* color, RenderSurfaceBase* depth)
{
    if (IsGfxDevicePresent() && color != nullptr && depth != nullptr)
    {
        GfxDevice& device = GetRealGfxDevice();
        // Only the Metal device runs on a thread of its own; the OpenGL ES device is the main
        // thread's, and taking it would switch the context under the caller. It is taken from
        // the render thread through the main-thread device, which waits until the render thread
        // has let it go (the real device's own ownership calls do nothing): the back-buffer
        // records are rewritten below while the render thread would otherwise still read them.
        const bool acquire = GetShellRenderingApi() == 4 && !IsRealGfxDeviceThread();
        GfxDevice& owner = GetGfxDevice();
        if (acquire)
            owner.AcquireThreadOwnership();
        const RenderTargetSetup setup = SetupOf(color, depth);
        if (FramebufferManagerGLES* manager = CurrentFramebufferManager())
        {
            const GLContextBoundName framebuffer = manager->GetFramebuffer(setup);
            RenderSurfaceGLES* defaultColor = nullptr;
            RenderSurfaceGLES* defaultDepth = nullptr;
            manager->SetDefaultFramebuffer(framebuffer, defaultColor, defaultDepth);
            manager->SetDefaultSurfaces(static_cast<const RenderSurfaceGLES&>(*color),
                                        static_cast<const RenderSurfaceGLES&>(*depth), framebuffer);
        }
        device.SetBackBufferSurfaces(color, depth);
        if (&owner != &device)
        {
            // The main-thread device in front of the render thread keeps back-buffer records of
            // its own; once they know the size it asks them, not the real ones, which the render
            // thread rewrites at every frame start.
            RenderSurfaceBase* records[2] = {owner.GetBackBufferColorSurface(), owner.GetBackBufferDepthSurface()};
            const RenderSurfaceBase* sources[2] = {color, depth};
            for (int i = 0; i < 2; ++i)
            {
                if (records[i] == nullptr)
                    continue;
                records[i]->width = sources[i]->width;
                records[i]->height = sources[i]->height;
            }
        }
        SetIOSScreenSizeFromSurface(color->width, color->height);
        device.SetRenderTargets(setup);
        if (acquire)
            owner.ReleaseThreadOwnership();
        return;
    }
    if (color != nullptr)
        SetIOSScreenSizeFromSurface(color->width, color->height);
}

void SetDisplayBackBufferForPresent(RenderSurfaceBase* source, RenderSurfaceBase* systemColor,
                                    RenderSurfaceBase* systemDepth)
{
    ScreenManager* screen = GetScreenManager();
    if (source == nullptr || screen == nullptr || !IsGfxDevicePresent())
        return;
    LowerResBlitTexture* texture = screen->GetLowerResBlitTexture();
    if (texture == nullptr)
        return;
    GfxDevice& device = GetRealGfxDevice();
    RenderSurfaceBase* realSource = device.GetRealRenderSurface(source);
    RenderSurfaceBase* realColor = device.GetRealRenderSurface(systemColor);
    RenderSurfaceBase* realDepth = device.GetRealRenderSurface(systemDepth);
    if (realSource == nullptr || realColor == nullptr)
        return;
    texture->SetSurfaceSize(realSource->width, realSource->height, GetShellRenderingApi() == 4 ? -1.0f : 1.0f);
    if (IsMetalDeviceActive())
    {
        const bool shown = ShowMetalSourceThroughLowerResTexture(*texture, *realSource);
        device.SetRenderTargets(SetupOf(realColor, realDepth));
        // The screen's real texture: the display's drawable, taken now, else what the record
        // holds (a proxy texture when no drawable is free).
        RenderSurfaceMetal& system = *MetalSurface(realColor);
        MTLTexture* destination = nullptr;
        if (system.displaySurface != nullptr)
        {
            destination = AcquireNextDrawableTexture(system.displaySurface);
            system.displaySurface = nullptr;
        }
        if (destination == nullptr)
            destination = system.texture;
        if (shown)
            PlatformBlitToDisplay(texture->GetTextureID(), destination);
        return;
    }
    if (!DeviceHasGLESRecords())
        return;
    const bool shown = ShowSourceThroughLowerResTexture(*texture, *realSource);
    device.SetRenderTargets(SetupOf(realColor, realDepth));
    // Clearing applies the pending targets first.
    const float transparent[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    device.Clear(kGfxClearColor, transparent, 1.0f, 0);
    GLBlitter* blitter = GetPresentBlitter();
    if (!shown || blitter == nullptr)
        return;
    device.SetViewport(RectInt{0, 0, realColor->width, realColor->height});
    device.DisableScissor();
    blitter->BlitFullTexture(device, texture->GetTextureID());
}

void RestoreMainDisplayRenderTargets(RenderSurfaceBase* color, RenderSurfaceBase* depth)
{
    if (!IsGfxDevicePresent() || color == nullptr || depth == nullptr)
        return;
    if (FramebufferManagerGLES* manager = CurrentFramebufferManager())
    {
        manager->SetRenderTargets(SetupOf(color, depth));
        manager->ActivateSetup(FramebufferManagerGLES::kPendingSetup, false);
        return;
    }
    GetRealGfxDevice().SetRenderTargets(SetupOf(color, depth));
}

void ReleaseCamerasTargetingSurface(RenderSurfaceBase* color, RenderSurfaceBase* depth)
{
    const int api = GetShellRenderingApi();
    if ((api == 2 || api == 3) && EAGLContext::GetCurrent() != nullptr)
        glFinish();
    const dynamic_array<Camera*>* cameras = Camera::GetAllCameras();
    if (cameras == nullptr || (color == nullptr && depth == nullptr))
        return;
    // A copy: a camera sent back to the screen may change the list's order.
    const dynamic_array<Camera*> all(*cameras);
    for (Camera* camera : all)
    {
        bool targets = depth != nullptr && camera->GetTargetDepthBuffer() == depth;
        for (int i = 0; i < camera->GetTargetColorBufferCount() && !targets; ++i)
            targets = color != nullptr && camera->GetTargetColorBuffer(i) == color;
        if (targets)
            camera->SetTargetTexture(nullptr);
    }
}

bool HasGLESExtension(const char* name)
{
    if (name == nullptr || IsCommandLineSwitchSet("no-extensions") || EAGLContext::GetCurrent() == nullptr)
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
    // An OpenGL ES device keeps a record per context: the context becomes its current one.
    if (CurrentFramebufferManager() != nullptr)
        GetRealGfxDevice().SetDisplaySurface(reinterpret_cast<GfxDisplaySurface*>(static_cast<uintptr_t>(handle)));
    if (gGLApi != nullptr)
        return gGLApi->SetCurrentContext(handle);
    return true;
}

void FinishRenderingFromShell()
{
    if (IsGfxDevicePresent())
        GetGfxDevice().FinishRendering();
}
