/*
 * Builds and frees the OpenGL ES framebuffers of a display surface, wraps them as engine render
 * surfaces and carries a finished frame to the screen. InitRenderingGLES runs first, as it fills
 * the capabilities and entry points the rest read. A surface is then built in the order system,
 * target, depth, engine, because each step uses formats or names left in the surface by earlier
 * ones. At frame end PreparePresentGLES resolves and copies, then PresentSurfaceGLES shows the
 * result. The build, release and present functions enter the surface's context through
 * EAGLContextScope, which restores the previous one.
 */
#include "Classes/Virel/GlesHelper.h"

#include "Classes/RenderPluginDelegate.h"
#include "Classes/Virel/DisplayManager.h"
#include "Classes/VirelAppController.h"
#include "Kits/Foundation/FoundationLog.h"
#include "Kits/GLES/EAGLContext.h"
#include "Kits/GLES/GLESProcAddress.h"
#include "Kits/QuartzCore/CAEAGLLayer.h"
#include "Runtime/iOS/RenderingSurfaceBridge.h"

#include <GLES3/gl3.h>
#include <GLES2/gl2ext.h>

namespace
{
// All false until InitRenderingGLES runs; a surface built before that gets no multisampling and a
// depth buffer without stencil.
GlesSurfaceCaps s_Caps = {};
// Raised on entry to each build, so a depth build that stops early because of noDepthStencil is
// counted too.
GlesSurfaceBuildCounts s_Builds = {};

typedef void (*RenderbufferStorageMultisampleFunc)(GLenum, GLsizei, GLenum, GLsizei, GLsizei);
typedef void (*ResolveMultisampleFunc)();
typedef void (*DiscardFramebufferFunc)(GLenum, GLsizei, const GLenum*);
// Used for surfaces whose context is not ES 3, since ES 3 has core functions for the same work.
// They can be null, so the callers test them.
RenderbufferStorageMultisampleFunc s_StorageMultisampleAPPLE = nullptr;
ResolveMultisampleFunc s_ResolveMultisampleAPPLE = nullptr;
DiscardFramebufferFunc s_DiscardFramebufferEXT = nullptr;

// Asks the surface's own context, not its api field; a surface without a context counts as not ES
// 3.
bool IsES3(const VirelDisplaySurfaceGLES& surface)
{
    return surface.context != nullptr && surface.context->GetAPI() == EAGLContext::kAPIOpenGLES3;
}

// With multisampling available, a sample count of 4 gives true and 0 or 1 gives false. The colour
// and depth builds both ask this, so their sample counts agree; a framebuffer with mixed counts
// would be incomplete.
bool Multisampled(const VirelDisplaySurfaceGLES& surface)
{
    return s_Caps.msaaAvailable && surface.sampleCount > 1;
}

// Allocates for the renderbuffer that is bound at the time, at target size, so callers bind theirs
// first.
void StorageMultisample(const VirelDisplaySurfaceGLES& surface, GLenum format)
{
    if (IsES3(surface))
        glRenderbufferStorageMultisample(GL_RENDERBUFFER, surface.sampleCount, format, GLsizei(surface.targetWidth),
                                         GLsizei(surface.targetHeight));
    // Whenever the multisample extension exists, so that no framebuffer is left without
    // storage (the discard extension has nothing to do with it).
    else if (s_StorageMultisampleAPPLE != nullptr)
        s_StorageMultisampleAPPLE(GL_RENDERBUFFER, surface.sampleCount, format, GLsizei(surface.targetWidth),
                                  GLsizei(surface.targetHeight));
}

// Tells the driver that the attachments' contents need not be kept, which spares a tile-based GPU
// from writing them to memory. It is an optimisation, so doing nothing without the extension
// leaves the picture unchanged.
void Discard(const VirelDisplaySurfaceGLES& surface, GLenum target, GLsizei count, const GLenum* attachments)
{
    if (IsES3(surface))
        glInvalidateFramebuffer(target, count, attachments);
    else if (s_DiscardFramebufferEXT != nullptr)
        s_DiscardFramebufferEXT(target, count, attachments);
}

RenderSurfaceDescription Description(uint32_t width, uint32_t height, int32_t samples)
{
    return RenderSurfaceDescription{int32_t(width), int32_t(height), 1, samples, 1};
}
} // namespace

const GlesSurfaceCaps& GetGlesSurfaceCaps()
{
    return s_Caps;
}

const GlesSurfaceBuildCounts& GetGlesSurfaceBuildCounts()
{
    return s_Builds;
}

// Fills the capabilities and looks up the extension functions for the selected API, which has to
// be 2 or 3.
void InitRenderingGLES()
{
    const int api = VirelSelectedRenderingAPI();
    NSAssert(api == 2 || api == 3, "%s", "api == apiOpenGLES2 || api == apiOpenGLES3");
    // Extension queries need a current context; the scope puts the earlier one back on return.
    EAGLContextScope scope(VirelGetMainEAGLContext());
    // ES 3 has all three features in its core, so no extension is asked for.
    if (api == 3)
        s_Caps = GlesSurfaceCaps{true, true, true};
    else
        s_Caps = GlesSurfaceCaps{HasGLESExtension("GL_EXT_discard_framebuffer"),
                                 HasGLESExtension("GL_APPLE_framebuffer_multisample"),
                                 HasGLESExtension("GL_OES_packed_depth_stencil")};
    s_StorageMultisampleAPPLE = reinterpret_cast<RenderbufferStorageMultisampleFunc>(
        GetGLESProcAddress("glRenderbufferStorageMultisampleAPPLE", "GL_APPLE_framebuffer_multisample"));
    s_ResolveMultisampleAPPLE = reinterpret_cast<ResolveMultisampleFunc>(
        GetGLESProcAddress("glResolveMultisampleFramebufferAPPLE", "GL_APPLE_framebuffer_multisample"));
    s_DiscardFramebufferEXT = reinterpret_cast<DiscardFramebufferFunc>(
        GetGLESProcAddress("glDiscardFramebufferEXT", "GL_EXT_discard_framebuffer"));
    // The extension may be listed while its function is not found. A multisampled buffer would
    // then get no storage, so ES 2 falls back to single-sampled buffers.
    if (api == 2 && s_StorageMultisampleAPPLE == nullptr)
        s_Caps.msaaAvailable = false;
}

// A given context decides the API of the new one, because sharing needs the same version; the api
// argument counts only when there is no context to share with.
EAGLContext* MakeSharedEAGLContext(EAGLContext* context, int api)
{
    return context != nullptr ? EAGLContext::Create(context->GetAPI(), context) : EAGLContext::Create(api);
}

void SetCurrentContextEAGL(EAGLContext* context)
{
    EAGLContext::SetCurrent(context);
}

EAGLContext* GetCurrentContextEAGL()
{
    return EAGLContext::GetCurrent();
}

EAGLContextScope::EAGLContextScope(EAGLContext* context)
{
    Enter(context);
}

// A surface whose api is 4 enters no context, and the destructor then has nothing to restore.
EAGLContextScope::EAGLContextScope(const VirelDisplaySurfaceGLES& surface)
{
    if (surface.api != 4)
        Enter(surface.context);
}

// When the wanted context is already current, nothing is switched or restored. This makes nested
// scopes cheap, as when a build function calls its release function on the same surface.
void EAGLContextScope::Enter(EAGLContext* context)
{
    m_Previous = EAGLContext::GetCurrent();
    if (m_Previous == context)
        return;
    m_Switched = true;
    EAGLContext::SetCurrent(context);
    SetGLESContextFromShell(context);
}

// Mirrors Enter: both the current context and the engine's side are set back, so the two do not
// drift apart.
EAGLContextScope::~EAGLContextScope()
{
    if (!m_Switched)
        return;
    EAGLContext::SetCurrent(m_Previous);
    SetGLESContextFromShell(m_Previous);
}

// Makes the framebuffer whose colour buffer is the layer's own drawable. The colour format set
// here is used later by the multisample buffer and the engine surfaces, so this step precedes
// them.
void BuildSystemFramebufferGLES(VirelDisplaySurfaceGLES* surface)
{
    EAGLContextScope scope(*surface);
    ReleaseSystemFramebufferGLES(surface);
    ++s_Builds.system;
    if (surface->layer != nullptr)
    {
        // The layer's properties take effect when storage is allocated from it, so they are set
        // before that call.
        surface->layer->SetOpaque(true);
        surface->layer->SetDrawableProperties(false);
    }
    surface->colorFormat = GL_RGBA8_OES;
    glGenRenderbuffers(1, &surface->systemColorRenderbuffer);
    glBindRenderbuffer(GL_RENDERBUFFER, surface->systemColorRenderbuffer);
    // Storage comes from the layer and not from glRenderbufferStorage; this is what makes the
    // buffer presentable. It applies to the renderbuffer bound just above.
    if (surface->context != nullptr)
        surface->context->RenderbufferStorageFromDrawable(GL_RENDERBUFFER, surface->layer);
    glGenFramebuffers(1, &surface->systemFramebuffer);
    BindGLESFramebufferFromShell(0, surface->systemFramebuffer);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, surface->systemColorRenderbuffer);
}

void ReleaseSystemFramebufferGLES(VirelDisplaySurfaceGLES* surface)
{
    EAGLContextScope scope(*surface);
    glBindRenderbuffer(GL_RENDERBUFFER, 0);
    BindGLESFramebufferFromShell(0, 0);
    if (surface->systemColorRenderbuffer != 0)
    {
        glBindRenderbuffer(GL_RENDERBUFFER, surface->systemColorRenderbuffer);
        // A null drawable detaches the buffer from the layer before the name is deleted; the call
        // acts on the bound renderbuffer, hence the bind before it.
        if (surface->context != nullptr)
            surface->context->RenderbufferStorageFromDrawable(GL_RENDERBUFFER, nullptr);
        glBindRenderbuffer(GL_RENDERBUFFER, 0);
        glDeleteRenderbuffers(1, &surface->systemColorRenderbuffer);
        surface->systemColorRenderbuffer = 0;
    }
    // With neither a target nor a multisample framebuffer, the depth buffer is attached to the
    // system framebuffer and goes with it, so BuildDepthBufferGLES has to run again afterwards.
    // Otherwise it belongs to one of the other two and stays.
    if (surface->targetFramebuffer == 0 && surface->msaaFramebuffer == 0 && surface->depthRenderbuffer != 0)
    {
        glDeleteRenderbuffers(1, &surface->depthRenderbuffer);
        surface->depthRenderbuffer = 0;
    }
    if (surface->systemFramebuffer != 0)
        glDeleteFramebuffers(1, &surface->systemFramebuffer);
    surface->systemFramebuffer = 0;
}

// Makes up to two offscreen framebuffers: a texture when the render size differs from the screen,
// and a multisampled one when samples are wanted. With neither, the engine draws straight into the
// system framebuffer.
void BuildTargetFramebufferGLES(VirelDisplaySurfaceGLES* surface)
{
    EAGLContextScope scope(*surface);
    ReleaseTargetFramebufferGLES(surface);
    ++s_Builds.target;
    // No CoreVideo texture cache here: a target is a plain texture.
    if (surface->targetWidth != surface->systemWidth || surface->targetHeight != surface->systemHeight ||
        surface->useCVCache != 0)
    {
        glGenTextures(1, &surface->targetColorTexture);
        // The engine's own texture binding is saved here and put back after the set-up.
        GLint previous = 0;
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
        glBindTexture(GL_TEXTURE_2D, surface->targetColorTexture);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        // The default minifying filter expects mipmaps; with only level 0 defined, the texture
        // would be incomplete without this.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        // ES 2 also demands clamping for textures whose sides are not powers of two, such as 1280
        // by 720.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, GLsizei(surface->targetWidth), GLsizei(surface->targetHeight), 0,
                     GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        glGenFramebuffers(1, &surface->targetFramebuffer);
        BindGLESFramebufferFromShell(0, surface->targetFramebuffer);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, surface->targetColorTexture, 0);
        glBindTexture(GL_TEXTURE_2D, GLuint(previous));
    }
    if (Multisampled(*surface))
    {
        glGenRenderbuffers(1, &surface->msaaColorRenderbuffer);
        glBindRenderbuffer(GL_RENDERBUFFER, surface->msaaColorRenderbuffer);
        glGenFramebuffers(1, &surface->msaaFramebuffer);
        BindGLESFramebufferFromShell(0, surface->msaaFramebuffer);
        StorageMultisample(*surface, surface->colorFormat);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER,
                                  surface->msaaColorRenderbuffer);
    }
}

// Frees the texture and multisample objects but leaves the depth renderbuffer to
// ReleaseDepthBufferGLES.
void ReleaseTargetFramebufferGLES(VirelDisplaySurfaceGLES* surface)
{
    EAGLContextScope scope(*surface);
    if (surface->targetColorTexture != 0)
        glDeleteTextures(1, &surface->targetColorTexture);
    surface->targetColorTexture = 0;
    // Both framebuffer bindings are cleared before the deletes, so neither still refers to a
    // deleted name.
    BindGLESFramebufferFromShell(0, 0);
    BindGLESFramebufferFromShell(1, 0);
    surface->cvTexture = surface->cvPixelBuffer = surface->cvTextureCache = nullptr;
    if (surface->targetFramebuffer != 0)
        glDeleteFramebuffers(1, &surface->targetFramebuffer);
    if (surface->msaaColorRenderbuffer != 0)
        glDeleteRenderbuffers(1, &surface->msaaColorRenderbuffer);
    if (surface->msaaFramebuffer != 0)
        glDeleteFramebuffers(1, &surface->msaaFramebuffer);
    // Zero means absent: the depth, engine and present steps choose their path by testing these
    // names.
    surface->targetFramebuffer = surface->msaaColorRenderbuffer = surface->msaaFramebuffer = 0;
}

void BuildDepthBufferGLES(VirelDisplaySurfaceGLES* surface)
{
    EAGLContextScope scope(*surface);
    ReleaseDepthBufferGLES(surface);
    ++s_Builds.depth;
    // Leaves depthRenderbuffer at 0, which BuildEngineSurfacesGLES reads as a surface without a
    // depth buffer.
    if (surface->noDepthStencil != 0)
        return;
    surface->depthFormat = s_Caps.packedDepthStencilAvailable ? GL_DEPTH24_STENCIL8_OES : GL_DEPTH_COMPONENT24_OES;
    glGenRenderbuffers(1, &surface->depthRenderbuffer);
    glBindRenderbuffer(GL_RENDERBUFFER, surface->depthRenderbuffer);
    if (!Multisampled(*surface))
        glRenderbufferStorage(GL_RENDERBUFFER, surface->depthFormat, GLsizei(surface->targetWidth),
                              GLsizei(surface->targetHeight));
    else
        StorageMultisample(*surface, surface->depthFormat);
    // Depth goes to the framebuffer the engine draws into: the multisampled one if present, else
    // the target, else the system one. BuildEngineSurfacesGLES makes the same choice, and the two
    // have to agree.
    const uint32_t framebuffer = surface->msaaFramebuffer != 0     ? surface->msaaFramebuffer
                                 : surface->targetFramebuffer != 0 ? surface->targetFramebuffer
                                                                   : surface->systemFramebuffer;
    BindGLESFramebufferFromShell(0, framebuffer);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, surface->depthRenderbuffer);
    // The packed buffer holds both depth and stencil, so one renderbuffer is attached twice; the
    // plain depth format has no stencil to attach.
    if (s_Caps.packedDepthStencilAvailable)
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_STENCIL_ATTACHMENT, GL_RENDERBUFFER, surface->depthRenderbuffer);
}

void ReleaseDepthBufferGLES(VirelDisplaySurfaceGLES* surface)
{
    EAGLContextScope scope(*surface);
    if (surface->depthRenderbuffer != 0)
        glDeleteRenderbuffers(1, &surface->depthRenderbuffer);
    surface->depthRenderbuffer = 0;
}

// Wraps the GL names as the surfaces the engine renders with. It has to run again after a rebuild
// of the framebuffers, since it takes their names as they are now.
void BuildEngineSurfacesGLES(VirelDisplaySurfaceGLES* surface)
{
    EAGLContextScope scope(*surface);
    ++s_Builds.engine;
    const RenderSurfaceDescription target =
        Description(surface->targetWidth, surface->targetHeight, surface->sampleCount);
    const RenderSurfaceDescription system = Description(surface->systemWidth, surface->systemHeight, 1);
    // Starts from the direct case, drawing into the system framebuffer, and is overridden below
    // when there is an offscreen one. A target is described by its texture, so its renderbuffer
    // becomes 0.
    uint32_t framebuffer = surface->systemFramebuffer;
    uint32_t texture = 0;
    uint32_t renderbuffer = surface->systemColorRenderbuffer;
    if (surface->msaaFramebuffer != 0)
    {
        framebuffer = surface->msaaFramebuffer;
        renderbuffer = surface->msaaColorRenderbuffer;
    }
    else if (surface->targetFramebuffer != 0)
    {
        framebuffer = surface->targetFramebuffer;
        texture = surface->targetColorTexture;
        renderbuffer = 0;
    }
    surface->engineColorBuffer = CreateGLESSurfaceFromRenderbuffer(surface->engineColorBuffer, true, texture,
                                                                   renderbuffer, surface->colorFormat, target);
    surface->engineDepthBuffer =
        surface->depthRenderbuffer != 0
            ? CreateGLESSurfaceFromRenderbuffer(surface->engineDepthBuffer, false, 0, surface->depthRenderbuffer,
                                                surface->depthFormat, target)
            : InitExternalSurface(surface->engineDepthBuffer, false, target);
    RegisterGLESFramebufferFromShell(surface->engineColorBuffer, surface->engineDepthBuffer, framebuffer);
    // The system surfaces are made anew each time, and the old ones are dropped even when the
    // direct case below needs none.
    DestroyExternalSurface(surface->systemColorBuffer);
    DestroyExternalSurface(surface->systemDepthBuffer);
    DestroyExternalSurface(surface->resolvedColorBuffer);
    surface->systemColorBuffer = surface->systemDepthBuffer = surface->resolvedColorBuffer = nullptr;
    // The engine surfaces already stand for the system framebuffer here, so there is no second set
    // to make.
    if (surface->msaaFramebuffer == 0 && surface->targetFramebuffer == 0)
        return;
    surface->systemColorBuffer = CreateGLESSurfaceFromRenderbuffer(nullptr, true, 0, surface->systemColorRenderbuffer,
                                                                   surface->colorFormat, system);
    surface->systemDepthBuffer = InitExternalSurface(nullptr, false, system);
    RegisterGLESFramebufferFromShell(surface->systemColorBuffer, surface->systemDepthBuffer,
                                     surface->systemFramebuffer);
    // With both offscreen framebuffers, the samples are resolved into the target texture, and this
    // surface is what the present step copies from. With multisampling alone, the resolve goes
    // straight to the system framebuffer.
    if (surface->msaaFramebuffer != 0 && surface->targetFramebuffer != 0)
        surface->resolvedColorBuffer = CreateGLESSurfaceFromRenderbuffer(nullptr, true, surface->targetColorTexture, 0,
                                                                         surface->colorFormat, target);
}

void ReleaseEngineSurfacesGLES(VirelDisplaySurfaceGLES* surface)
{
    EAGLContextScope scope(*surface);
    for (RenderSurfaceBase** record :
         {&surface->engineColorBuffer, &surface->systemColorBuffer, &surface->engineDepthBuffer,
          &surface->systemDepthBuffer, &surface->resolvedColorBuffer})
    {
        // Nulling the fields keeps the next BuildEngineSurfacesGLES from handing destroyed records
        // back in.
        DestroyExternalSurface(*record);
        *record = nullptr;
    }
}

// Brings the finished picture into the system framebuffer: resolve the samples, copy the target
// texture if there is one, then discard what is no longer needed. It has to run before
// PresentSurfaceGLES.
void PreparePresentGLES(VirelDisplaySurfaceGLES* surface)
{
    EAGLContextScope scope(*surface);
    const GLenum depthStencil[2] = {GL_DEPTH_ATTACHMENT, GL_STENCIL_ATTACHMENT};
    if (Multisampled(*surface))
    {
        const uint32_t resolveInto =
            surface->targetFramebuffer != 0 ? surface->targetFramebuffer : surface->systemFramebuffer;
        BindGLESFramebufferFromShell(1, surface->msaaFramebuffer);
        BindGLESFramebufferFromShell(0, resolveInto);
        // Depth and stencil are done with once the frame is drawn; the colour stays because the
        // resolve reads it next.
        Discard(*surface, GL_READ_FRAMEBUFFER, 2, depthStencil);
        // A multisample resolve in ES 3 needs equal source and destination rectangles. The target
        // size also fits the system framebuffer here, as a differing size would have given a
        // target framebuffer.
        if (IsES3(*surface))
            glBlitFramebuffer(0, 0, GLint(surface->targetWidth), GLint(surface->targetHeight), 0, 0,
                              GLint(surface->targetWidth), GLint(surface->targetHeight), GL_COLOR_BUFFER_BIT,
                              GL_NEAREST);
        else if (s_ResolveMultisampleAPPLE != nullptr)
            s_ResolveMultisampleAPPLE();
    }
    // No module captures frames on this platform.
    if (RenderPluginDelegate* delegate = VirelRenderDelegateFor(RenderPluginDelegate::kFrameResolved))
        delegate->OnFrameResolved();
    // The source is the resolved texture when samples were resolved into it, else the engine's
    // colour surface, which then is the texture itself.
    if (surface->targetColorTexture != 0)
    {
        // The copy runs in the main display's context, where the engine keeps its framebuffers.
        EAGLContextScope main(MainDisplayContextGLES());
        NSAssert(surface->systemColorBuffer != nullptr && surface->systemDepthBuffer != nullptr, "%s",
                 "surface->systemColorBuffer != 0 && surface->systemDepthBuffer != 0");
        SetDisplayBackBufferForPresent(surface->resolvedColorBuffer != nullptr ? surface->resolvedColorBuffer
                                                                               : surface->engineColorBuffer,
                                       surface->systemColorBuffer, surface->systemDepthBuffer);
    }
    if (s_Caps.discardAvailable)
    {
        // The offscreen framebuffers lose their colour too, as it has been resolved or copied by
        // now. The system framebuffer loses depth and stencil alone, because its colour is about
        // to be shown.
        const GLenum all[3] = {GL_COLOR_ATTACHMENT0, GL_DEPTH_ATTACHMENT, GL_STENCIL_ATTACHMENT};
        if (surface->msaaFramebuffer != 0)
            Discard(*surface, GL_READ_FRAMEBUFFER, 3, all);
        if (surface->targetFramebuffer != 0)
        {
            BindGLESFramebufferFromShell(0, surface->targetFramebuffer);
            Discard(*surface, GL_FRAMEBUFFER, 3, all);
        }
        BindGLESFramebufferFromShell(0, surface->systemFramebuffer);
        Discard(*surface, GL_FRAMEBUFFER, 2, depthStencil);
    }
}

// Shows the system colour buffer; without a context or that buffer it does nothing.
// PresentRenderbuffer works on the bound renderbuffer, so the bind has to come right before it.
void PresentSurfaceGLES(VirelDisplaySurfaceGLES* surface)
{
    EAGLContextScope scope(*surface);
    if (surface->context == nullptr || surface->systemColorRenderbuffer == 0)
        return;
    glBindRenderbuffer(GL_RENDERBUFFER, surface->systemColorRenderbuffer);
    surface->context->PresentRenderbuffer(GL_RENDERBUFFER);
}

// Neither frame hook has work to do for GLES; the end-of-frame work is in the two present
// functions above.
void BeginFrameGLES(VirelDisplaySurfaceGLES*) {}

void FinishFrameGLES(VirelDisplaySurfaceGLES*) {}
