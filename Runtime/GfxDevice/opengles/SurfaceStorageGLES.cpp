/*
 * Makes, shares and frees the GL storage behind render surfaces, and copies their pixels by
 * resolve, grab and CPU readback. Storage is either a texture reached through its record or
 * renderbuffers, with one atomic counter that aliases share and whose last release deletes the GL
 * objects. Back-buffer surfaces carry a counter too, but describe storage that already exists. The
 * copying functions apply the framebuffer manager's pending changes before they look up
 * framebuffers, because the active target is often their source. GL work goes through the global
 * gGLApi, which must be set beforehand.
 */
#include "Runtime/GfxDevice/opengles/SurfaceStorageGLES.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Core/Containers/String.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/GfxDevice/ConvertImage.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxTextureParams.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/opengles/FrameBufferGLES.h"
#include "Runtime/GfxDevice/opengles/GLTextureRecord.h"
#include "Runtime/GfxDevice/opengles/TextureFormatsGLES.h"

#include <cstring>

namespace
{
const uint32_t kRandomWriteRequirement = 0x8000;

// Formats with a depth or stencil part count neither colour nor alpha channels.
uint32_t ColorChannels(GfxFormat format)
{
    return IsDepthFormat(format) || IsStencilFormat(format) ? 0 : GetColorComponentCount(format);
}

uint32_t AlphaChannels(GfxFormat format)
{
    return IsDepthFormat(format) || IsStencilFormat(format) ? 0 : GetAlphaComponentCount(format);
}

// GrabRegion compares this for its source and destination. Its copy and blit paths need the two to
// agree unless the formats are equal, and its drawing path needs a source for which this is true.
bool IsNormalized(GfxFormat format)
{
    return !IsUnnormalizedFormat(format);
}

// A surface that says no format is read as RGBA8.
GfxFormat ReadFormatOf(const RenderSurfaceGLES* surface)
{
    return surface != nullptr && surface->format != kGfxFormatNone ? surface->format : kGfxFormatRGBA8_UNorm;
}

// With a device maximum of 4, a request for 8 gives 4 and a request for 0 gives 1. A maximum of 0
// sets no upper limit.
int ClampedSamples(int samples)
{
    const int maximum = static_cast<int>(GetGraphicsCaps().maxSamples);
    if (samples < 1)
        return 1;
    return maximum > 0 && samples > maximum ? maximum : samples;
}

// These targets take their storage through GL's 3D calls, so CreateSurfaceStorage checks that one
// of those entry points exists before it allocates. A plain cube map is not among them, since its
// faces are 2D images.
bool IsLayered(GLenum target)
{
    return target == GL_TEXTURE_3D || target == GL_TEXTURE_2D_ARRAY || target == GL_TEXTURE_CUBE_MAP_ARRAY;
}

// A shader writes a texture through an image only when the device writes the format randomly
// and the storage is immutable.
bool CanWriteRandomly(const GLApi& api, GfxFormat format)
{
    const GraphicsCaps& caps = GetGraphicsCaps();
    if ((caps.shaderCapabilityBits & kRandomWriteRequirement) == 0 ||
        (api.GetFormatDesc(format).flags & kGLFormatFlagImmutableStorage) == 0)
        return false;
    // Images take the sRGB 8-bit rows through a linear view of their storage.
    GfxFormat written = format;
    if (format == kGfxFormatRGBA8_SRGB)
        written = kGfxFormatRGBA8_UNorm;
    else if (format == kGfxFormatRGB8_SRGB)
        written = kGfxFormatRGB8_UNorm;
    return (caps.formatUsageBits[written] & kGfxFormatUsageRandomWrite) != 0;
}

// Gives a surface its storage in one of two ways: a valid texture id without a colour renderbuffer
// leads to the texture of that id's record, anything else to renderbuffers. Format, counter and
// clamped sample count are set before the first check that can fail, so a surface refused here
// still owns a counter and has to be released.
bool CreateSurfaceStorage(RenderSurfaceGLES& surface, GfxFormat format, bool depthSurface)
{
    GLApi& api = *gGLApi;
    const GraphicsCaps& caps = GetGraphicsCaps();
    surface.format = format;
    // A counter already present is kept, because aliases may be counted on it.
    if (surface.storage == nullptr)
        surface.storage = VIREL_NEW(std::atomic<uint32_t>, kMemGfxDevice)(1u);
    surface.samples = ClampedSamples(surface.samples);

    GLTextureRecord* record = nullptr;
    if (surface.textureID.IsValid() && surface.colorBuffer == 0)
    {
        record = GetOrCreateGLTextureRecord(surface.textureID);
        if (record != nullptr)
            EnsureGLTextureName(*record, surface.dim);
    }
    // Success without storage: the texture record and its name may have been made by now, but no
    // GL memory is allocated.
    if ((surface.flags & kSurfaceCreateNoStorage) != 0)
        return true;

    const GLFormatDesc& row = api.GetFormatDesc(format);
    if (row.internalFormat == 0)
    {
        ErrorStringMsg("GLES: no render surface storage for graphics format %u", static_cast<unsigned>(format));
        return false;
    }
    if (surface.width <= 0 || surface.height <= 0)
    {
        ErrorStringMsg("GLES: cannot make storage for a %d x %d render surface", surface.width, surface.height);
        return false;
    }

    if (record != nullptr && record->name != 0)
    {
        const GLenum target = record->target;
        if (IsLayered(target) && api.gl.glTexStorage3D == nullptr && api.gl.glTexImage3D == nullptr)
        {
            ErrorStringMsg("GLES: layered render surfaces need OpenGL ES 3 (%s)", GetGfxFormatName(format).c_str());
            return false;
        }
        api.BindTextureToUnit(0, record->name, target);
        record->internalFormat = row.internalFormat;
        record->format = format;
        if ((surface.flags & kSurfaceCreateRandomWrite) != 0 && !CanWriteRandomly(api, format))
        {
            ErrorStringMsg("GLES: %s render textures cannot be written randomly on this device; the surface gets "
                           "storage for rendering only",
                           GetGfxFormatName(format).c_str());
        }
        // GL counts a cube array in layer-faces, so a depth of 4 is allocated as 24 layers while
        // the record keeps 4. A plain cube map is recorded with depth 6.
        const int depth = surface.depth > 0 ? surface.depth : 1;
        const int layers = target == GL_TEXTURE_CUBE_MAP_ARRAY ? depth * 6 : depth;
        // Depth takes part in the mip count only for 3D textures, because array layers do not
        // become fewer from level to level.
        const int mips = (surface.flags & kSurfaceCreateMipmap) != 0
                             ? MipLevelCountForSize(surface.width, surface.height, target == GL_TEXTURE_3D ? depth : 1)
                             : 1;
        // The allocator's answer, not the count asked for, goes into the record and decides below
        // whether sampling uses mipmaps.
        const int levels = api.AllocateTexture(record->name, target, format, mips, surface.samples, surface.width,
                                               surface.height, layers);
        record->width = static_cast<uint32_t>(surface.width);
        record->height = static_cast<uint32_t>(surface.height);
        record->depth = target == GL_TEXTURE_CUBE_MAP ? 6u : static_cast<uint32_t>(depth);
        record->mipCount = static_cast<uint32_t>(levels);
        // GL's default minification filter reads mipmaps, and a mutable texture without its full
        // chain is incomplete under it. The sampling state is therefore set from the levels that
        // were made.
        if (target == GL_TEXTURE_2D)
        {
            GfxTextureParams sampling;
            sampling.filter = kTexFilterBilinear;
            sampling.wrapU = sampling.wrapV = sampling.wrapW = kTexWrapClamp;
            sampling.hasMipmaps = levels > 1;
            api.ApplySamplerState(target, sampling, 1);
        }
        // A shadow sampler needs the comparison mode on the texture; without it the lookup is
        // undefined. With GL_LEQUAL the lookup passes where the reference is less than or equal to
        // the stored depth.
        if (depthSurface && (surface.flags & kSurfaceCreateShadowMap) != 0 && surface.samples < 2 &&
            (caps.hasShadowSamplers || api.GetContextLevel() >= kGLLevelES30))
        {
            api.gl.glTexParameteri(target, GL_TEXTURE_COMPARE_MODE, GL_COMPARE_REF_TO_TEXTURE);
            api.gl.glTexParameteri(target, GL_TEXTURE_COMPARE_FUNC, GL_LEQUAL);
        }
        return true;
    }

    // For a depth surface this field holds the depth renderbuffer. A name already present is kept,
    // so calling again on the same surface does not make a second buffer.
    if (surface.colorBuffer == 0)
        surface.colorBuffer = api.CreateRenderbuffer(surface.samples, format, surface.width, surface.height);
    // Without packed depth-stencil the stencil part needs a renderbuffer of its own. It takes the
    // same size and sample count as the first, since attachments that differ in samples leave a
    // framebuffer incomplete.
    if (!caps.adrenoES2DepthWorkaround && !caps.hasPackedDepthStencil &&
        (IsDepthFormat(format) || IsStencilFormat(format)) && surface.stencilBuffer == 0)
        surface.stencilBuffer =
            api.CreateRenderbuffer(surface.samples, kGfxFormatS8_UInt, surface.width, surface.height);
    return surface.colorBuffer != 0;
}

// All zero bytes are the empty state: null counter, no renderbuffers, no flags. Nothing is freed
// here, so a counter the surface still owns must be deleted or released first or its pointer is
// lost.
void ClearSurface(RenderSurfaceGLES& surface)
{
    std::memset(static_cast<void*>(&surface), 0, sizeof(surface));
}

// A single-sampled copy of the source to read from, with a texture of its own so that the
// blitter can draw it.
void MakeResolveTarget(GfxDevice& device, const RenderSurfaceGLES& source, GfxFormat format, RenderSurfaceGLES& out)
{
    ClearSurface(out);
    // A valid id together with a zero colorBuffer sends CreateSurfaceStorage down the texture
    // path, which is what lets GrabRegion draw the copy afterwards.
    out.textureID = device.CreateTextureID();
    out.width = source.width;
    out.height = source.height;
    out.depth = 1;
    out.samples = 1;
    out.dim = kTexDim2D;
    out.colorSurface = 1;
    CreateColorSurfaceStorage(out, format);
}

// The id is copied out before the surface is destroyed and freed only afterwards, so it cannot be
// handed out again while the old surface still uses it.
void ReleaseResolveTarget(FramebufferManagerGLES& manager, GfxDevice& device, RenderSurfaceGLES& surface)
{
    const TextureHandle texture = surface.textureID;
    GLContextTable none;
    manager.DestroySurface(&surface, none);
    if (texture.IsValid())
        device.FreeTextureID(texture);
}

// Answers the caller's surface, or a newly allocated one when it is null. The device's record size
// is checked first, because the cast would otherwise let writes run past a smaller allocation. The
// answer can be null, and the callers test for it.
RenderSurfaceGLES* SurfaceOrNew(GfxDevice& device, RenderSurfaceGLES* surface, bool color)
{
    if (surface != nullptr)
        return surface;
    const int size = device.GetRenderSurfaceRecordSize(color);
    if (size < static_cast<int>(sizeof(RenderSurfaceGLES)))
    {
        ErrorStringMsg("GLES: render surface records of %d bytes cannot hold a back-buffer surface (%d bytes)", size,
                       static_cast<int>(sizeof(RenderSurfaceGLES)));
        return nullptr;
    }
    return static_cast<RenderSurfaceGLES*>(device.AllocRenderSurface(color));
}
} // namespace

bool CreateColorSurfaceStorage(RenderSurfaceGLES& surface, int format)
{
    return CreateSurfaceStorage(surface, static_cast<GfxFormat>(format), false);
}

bool CreateDepthSurfaceStorage(RenderSurfaceGLES& surface, int format)
{
    if (format == kGfxFormatNone)
    {
        // A target without depth: the surface is counted like any other and has no GL storage.
        surface.format = kGfxFormatNone;
        if (surface.storage == nullptr)
            surface.storage = VIREL_NEW(std::atomic<uint32_t>, kMemGfxDevice)(1u);
        return true;
    }
    return CreateSurfaceStorage(surface, static_cast<GfxFormat>(format), true);
}

// Turns a copied surface into a counted alias. The copy must already carry the source's counter
// pointer, which is raised by one here; a null counter means there is nothing to share. An alias
// with a texture id of its own also gets a copy of the source's record, so that both ids lead to
// the same GL texture. With equal ids the record is already the right one.
void AliasSurfaceStorage(RenderSurfaceGLES& alias, TextureHandle sourceTexture)
{
    if (alias.storage != nullptr)
        alias.storage->fetch_add(1, std::memory_order_acq_rel);
    if (!sourceTexture.IsValid() || !alias.textureID.IsValid() || alias.textureID == sourceTexture)
        return;
    if (const GLTextureRecord* source = FindGLTextureRecord(sourceTexture))
        RegisterGLTextureRecordCopy(alias.textureID, *source);
}

void ReleaseSurfaceStorage(RenderSurfaceGLES& surface, FramebufferDeviceGLES& device)
{
    if (surface.storage == nullptr)
        return;
    // fetch_sub answers the value before the subtraction, so 1 marks the last holder. With a
    // surface and one alias the counter is 2: the first release sees 2 and drops only its own
    // texture record, the second sees 1 and frees everything. The acquire-release order lets the
    // last holder see what the others wrote before they let go.
    if (surface.storage->fetch_sub(1, std::memory_order_acq_rel) == 1)
    {
        VIREL_DELETE(surface.storage, kMemGfxDevice);
        if (surface.textureID.IsValid())
            device.DeleteTexture(surface.textureID);
        gGLApi->DeleteRenderbuffer(surface.colorBuffer);
        gGLApi->DeleteRenderbuffer(surface.stencilBuffer);
    }
    else
    {
        EraseGLTextureRecord(surface.textureID);
    }
    // With the counter nulled, releasing the same surface again returns at once instead of
    // lowering a counter that may be gone.
    surface.storage = nullptr;
    surface.colorBuffer = 0;
    surface.stencilBuffer = 0;
}

void InitBackBufferSurface(RenderSurfaceGLES& surface, bool color, const BackBufferDescriptionGLES& description)
{
    // A surface described again keeps no counter of its earlier description.
    if (surface.storage != nullptr)
        VIREL_DELETE(surface.storage, kMemGfxDevice);
    // This must follow the deletion above, since clearing wipes the counter's pointer.
    ClearSurface(surface);
    surface.colorSurface = color ? 1 : 0;
    surface.width = description.width;
    surface.height = description.height;
    surface.samples = 1;
    // The flag makes HasStorage answer false, while the counter set below still lets the surface
    // be aliased and released like the others.
    surface.flags = kSurfaceCreateNoStorage;
    surface.dim = kTexDim2D;
    surface.storage = VIREL_NEW(std::atomic<uint32_t>, kMemGfxDevice)(1u);
}

// Describes a back-buffer surface around a texture or renderbuffer the caller names; apart from
// the counter and a texture record, nothing is created. With the no-storage flag it falls back to
// the plain description of InitBackBufferSurface.
void DescribeBackBufferSurface(RenderSurfaceGLES& surface, bool color, TextureHandle texture, int samples,
                               uint32_t textureName, uint32_t renderbuffer, int width, int height,
                               uint32_t internalFormat, uint32_t flags, const BackBufferDescriptionGLES& description)
{
    if (surface.storage != nullptr)
        VIREL_DELETE(surface.storage, kMemGfxDevice);
    // InitBackBufferSurface deletes a counter that is not null, so a pointer left here would be
    // deleted twice.
    surface.storage = nullptr;
    if ((flags & kSurfaceCreateNoStorage) != 0)
    {
        InitBackBufferSurface(surface, color, description);
        return;
    }
    ClearSurface(surface);
    surface.colorSurface = color ? 1 : 0;
    surface.backBuffer = 1;
    surface.textureID = texture;
    surface.flags = flags;
    surface.samples = ClampedSamples(samples);
    surface.width = width;
    surface.height = height;
    surface.dim = kTexDim2D;
    // The caller gives only GL's internal format. The graphics format looked up from it is what
    // grabs and readbacks later use to choose their path.
    surface.format = gGLApi->GraphicsFormatFromInternalFormat(internalFormat);
    surface.colorBuffer = renderbuffer;
    // Memoryless contents do not outlive the pass, so there is nothing to load and nothing worth
    // storing.
    if ((flags & kSurfaceCreateMemoryless) != 0 && description.storeActionSwitch)
    {
        surface.loadAction = kSurfaceLoadDontCare;
        surface.storeAction = kSurfaceStoreDiscard;
    }
    surface.storage = VIREL_NEW(std::atomic<uint32_t>, kMemGfxDevice)(1u);
    // Registering a record under the id lets the lookups by texture id find a texture that was not
    // made here. Without both an id and a name the surface rests on its renderbuffer alone.
    if (texture.IsValid() && textureName != 0)
    {
        GLTextureRecord record;
        record.name = textureName;
        record.target = GL_TEXTURE_2D;
        record.format = static_cast<uint32_t>(surface.format);
        record.width = static_cast<uint32_t>(width);
        record.height = static_cast<uint32_t>(height);
        record.internalFormat = internalFormat;
        RegisterGLTextureRecordCopy(texture, record);
    }
}

// Callers must go on with the returned pointer, not the one they passed: a null surface is
// replaced by an allocated one, and null comes back when that cannot be done.
RenderSurfaceGLES* InitBackBufferSurface(GfxDevice& device, RenderSurfaceGLES* surface, bool color,
                                         const BackBufferDescriptionGLES& description)
{
    surface = SurfaceOrNew(device, surface, color);
    if (surface != nullptr)
        InitBackBufferSurface(*surface, color, description);
    return surface;
}

RenderSurfaceGLES* DescribeBackBufferSurface(GfxDevice& device, RenderSurfaceGLES* surface, bool color,
                                             TextureHandle texture, int samples, uint32_t textureName,
                                             uint32_t renderbuffer, int width, int height, uint32_t internalFormat,
                                             uint32_t flags, const BackBufferDescriptionGLES& description)
{
    surface = SurfaceOrNew(device, surface, color);
    if (surface != nullptr)
        DescribeBackBufferSurface(*surface, color, texture, samples, textureName, renderbuffer, width, height,
                                  internalFormat, flags, description);
    return surface;
}

// Builds a framebuffer from two renderbuffers, checks that it is complete, and only then makes it
// the manager's default. The draw binding is put back before the result is judged, so both
// outcomes leave it as it was. On an incomplete framebuffer the objects made so far are destroyed
// and out is zeroed again.
bool CreateHeadlessBackBuffer(FramebufferManagerGLES& manager, int width, int height, HeadlessBackBufferGLES& out)
{
    std::memset(&out, 0, sizeof(out));
    if (width <= 0 || height <= 0)
    {
        ErrorStringMsg("GLES: cannot make a %d x %d back buffer", width, height);
        return false;
    }
    GLApi& api = *gGLApi;
    out.width = width;
    out.height = height;
    out.color = api.CreateRenderbuffer(1, kGfxFormatRGBA8_UNorm, width, height);
    out.depthStencil = api.CreateRenderbuffer(1, kGfxFormatD24_UInt_S8_UInt, width, height);
    const GLContextBoundName framebuffer = api.CreateFramebuffer();
    out.framebuffer = framebuffer.name;
    const GLContextBoundName saved = api.GetFramebufferBinding(0);
    api.BindFramebuffer(0, framebuffer);
    const GLenum target = GetGraphicsCaps().framebufferAttachTarget != 0 ? GetGraphicsCaps().framebufferAttachTarget
                                                                         : GLenum(GL_FRAMEBUFFER);
    api.gl.glFramebufferRenderbuffer(target, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, out.color);
    // One packed renderbuffer serves both attachment points. Attaching it twice also works on
    // OpenGL ES 2, which has no combined depth-stencil point.
    api.gl.glFramebufferRenderbuffer(target, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, out.depthStencil);
    api.gl.glFramebufferRenderbuffer(target, GL_STENCIL_ATTACHMENT, GL_RENDERBUFFER, out.depthStencil);
    const GLenum status = api.gl.glCheckFramebufferStatus(target);
    api.BindFramebuffer(0, saved);
    if (status != GL_FRAMEBUFFER_COMPLETE)
    {
        ErrorStringMsg("GLES: the %d x %d back buffer is not complete (0x%x)", width, height, status);
        DestroyHeadlessBackBuffer(manager, out);
        return false;
    }

    RenderSurfaceGLES* color = nullptr;
    RenderSurfaceGLES* depth = nullptr;
    // This call supplies the two surfaces through its reference arguments, so it has to come
    // before the descriptions that write into them.
    manager.SetDefaultFramebuffer(framebuffer, color, depth);
    const BackBufferDescriptionGLES description = {width, height, false};
    DescribeBackBufferSurface(*color, true, TextureHandle(), 1, 0, out.color, width, height, GL_RGBA8, 0, description);
    DescribeBackBufferSurface(*depth, false, TextureHandle(), 1, 0, out.depthStencil, width, height,
                              GL_DEPTH24_STENCIL8, 0, description);
    // The surfaces now name their renderbuffers: the default setup is keyed again with them.
    manager.SetDefaultSurfaces(*color, *depth, framebuffer);
    return true;
}

// The manager forgets the framebuffer before GL deletes it, because GL may hand the same name out
// again and a remembered entry would then stand for a different object. If it was the default
// framebuffer, the default goes back to name 0 first. The final zeroing keeps a second call from
// deleting names that are no longer owned.
void DestroyHeadlessBackBuffer(FramebufferManagerGLES& manager, HeadlessBackBufferGLES& backBuffer)
{
    GLApi& api = *gGLApi;
    if (backBuffer.framebuffer != 0)
    {
        GLContextBoundName framebuffer = {backBuffer.framebuffer, api.GetCurrentContext()};
        manager.ForgetFramebuffer(framebuffer);
        if (manager.GetDefaultFramebuffer() == framebuffer)
        {
            RenderSurfaceGLES* color = nullptr;
            RenderSurfaceGLES* depth = nullptr;
            manager.SetDefaultFramebuffer({0, kGLNoContextGiven}, color, depth);
        }
        GLContextBoundName fallback = {0, kGLNoContextGiven};
        api.DeleteFramebuffer(framebuffer, fallback);
    }
    api.DeleteRenderbuffer(backBuffer.color);
    api.DeleteRenderbuffer(backBuffer.depthStencil);
    std::memset(&backBuffer, 0, sizeof(backBuffer));
}

// Tells whether the source must first be copied to a single-sampled surface. Where a float source
// meets a destination that is not float, or the reverse, the answer is yes even for one sample,
// provided the device can blit. A null destination, as ReadbackRegion passes, leaves only the
// sample counts to decide.
bool NeedsResolve(const RenderSurfaceGLES* source, const RenderSurfaceGLES* destination)
{
    const GraphicsCaps& caps = GetGraphicsCaps();
    if (!caps.hasMultisampleFramebuffer || caps.hasMultisampleRenderToTexture || source == nullptr)
        return false;
    if (caps.hasBlitFramebuffer && destination != nullptr &&
        SurfaceFormatIsHDR(source->format) != SurfaceFormatIsHDR(destination->format))
        return true;
    // A back buffer's real sample count is asked of GL. GL_SAMPLES describes the framebuffer bound
    // for drawing, so the answer holds only while the back buffer is bound there.
    if (source->backBuffer != 0)
        return gGLApi->GetInteger(GL_SAMPLES) > 0;
    return source->samples > 1;
}

void ResolveSurface(FramebufferManagerGLES& manager, RenderSurfaceGLES& destination, RenderSurfaceGLES& source)
{
    const GraphicsCaps& caps = GetGraphicsCaps();
    if (!caps.hasMultisampleFramebuffer || caps.hasMultisampleRenderToTexture)
        return;
    GLApi& api = *gGLApi;
    // Pending changes go in first, so that the bindings read afterwards belong to the current
    // setup.
    manager.ApplyPending();
    const GLContextBoundName from = manager.GetColorFramebuffer(&source);
    const GLContextBoundName to = manager.GetColorFramebuffer(&destination);
    // This extension call takes no arguments and resolves from the read binding into the draw
    // binding. Both are therefore set for it and put back after it.
    if (api.GetContextLevel() == kGLLevelES20 && source.samples > 1 &&
        api.gl.glResolveMultisampleFramebufferAPPLE != nullptr)
    {
        const GLContextBoundName savedDraw = api.GetFramebufferBinding(0);
        const GLContextBoundName savedRead = api.GetFramebufferBinding(1);
        api.BindFramebuffer(1, from);
        api.BindFramebuffer(0, to);
        api.gl.glResolveMultisampleFramebufferAPPLE();
        api.BindFramebuffer(1, savedRead);
        api.BindFramebuffer(0, savedDraw);
        return;
    }
    api.ResolveFramebuffer(from, kGLReadColor0, to, destination.width, destination.height, kGLBlitColor);
}

// The source is not passed in: it is the framebuffer bound for drawing once pending changes are
// applied, so the depth to be resolved must be in the active setup. Without framebuffer blits the
// call does nothing.
void ResolveDepth(FramebufferManagerGLES& manager, RenderSurfaceGLES& depth)
{
    if (!GetGraphicsCaps().hasBlitFramebuffer)
        return;
    manager.ApplyPending();
    GLApi& api = *gGLApi;
    const GLContextBoundName from = api.GetFramebufferBinding(0);
    const GLContextBoundName to = manager.GetDepthFramebuffer(&depth);
    api.ResolveFramebuffer(from, kGLReadUnchanged, to, depth.width, depth.height, kGLBlitDepth);
}

// Copies a region of the active colour target to the origin of the destination's level 0. A source
// that needs it is resolved first, straight into the destination where that is possible and into a
// temporary otherwise. Then the first way that fits is taken: drawing the source's texture,
// glCopyTexSubImage2D, a framebuffer blit, or a readback through the CPU. Both framebuffer
// bindings are restored at the end of each path.
void GrabRegion(FramebufferManagerGLES& manager, GfxDevice& device, RenderSurfaceGLES& destination, int x, int y,
                int width, int height)
{
    GLApi& api = *gGLApi;
    const GraphicsCaps& caps = GetGraphicsCaps();
    GLTextureRecord* record = FindGLTextureRecord(destination.textureID);
    if (record == nullptr || record->name == 0 || width <= 0 || height <= 0 || x < 0 || y < 0)
    {
        ErrorStringMsg("GLES: cannot grab a %d x %d region at (%d, %d) into texture %u", width, height, x, y,
                       destination.textureID.m_ID);
        return;
    }
    manager.ApplyPending();
    RenderSurfaceGLES* source = static_cast<RenderSurfaceGLES*>(manager.GetActiveSetup().color[0]);
    const GLContextBoundName savedDraw = api.GetFramebufferBinding(0);
    const GLContextBoundName savedRead = api.GetFramebufferBinding(1);
    GLContextBoundName readFrom = savedDraw;
    // GL's copy and readback calls take their pixels from the read binding, so the active draw
    // framebuffer is bound there as well.
    api.BindFramebuffer(1, readFrom);
    const GfxFormat destinationFormat = ReadFormatOf(&destination);

    RenderSurfaceGLES temporary;
    ClearSurface(temporary);
    const bool haveTemporary = source != nullptr && NeedsResolve(source, &destination);
    if (haveTemporary)
    {
        const GfxFormat sourceFormat = ReadFormatOf(source);
        const bool whole = x == 0 && y == 0 && width == destination.width && height == destination.height;
        // An RGBA8 source covers an RGB8 destination, but not the other way round, because the
        // alpha channel would be missing.
        const bool enoughChannels = ColorChannels(sourceFormat) >= ColorChannels(destinationFormat) &&
                                    AlphaChannels(sourceFormat) >= AlphaChannels(destinationFormat);
        // Straight into the destination only where the two rectangles coincide: a resolve
        // cannot move pixels.
        if (x == 0 && y == 0 && ((whole && sourceFormat == destinationFormat) || enoughChannels))
        {
            api.ResolveFramebuffer(readFrom, kGLReadUnchanged, manager.GetColorFramebuffer(&destination), width, height,
                                   kGLBlitColor);
            api.BindFramebuffer(1, savedRead);
            api.BindFramebuffer(0, savedDraw);
            return;
        }
        // The back buffer's own format is the platform's: take the one its colour format code
        // and sRGB flag name.
        const GfxFormat resolvedFormat =
            source->backBuffer != 0
                ? GetGfxFormatForRenderTextureFormat(static_cast<RenderTextureFormat>(caps.defaultBackBufferFormatCode),
                                                     (source->flags & kSurfaceCreateSRGB) != 0)
                : sourceFormat;
        MakeResolveTarget(device, *source, resolvedFormat != kGfxFormatNone ? resolvedFormat : kGfxFormatRGBA8_UNorm,
                          temporary);
        const GLContextBoundName resolved = manager.GetColorFramebuffer(&temporary);
        // The whole source is resolved, not just the region, so x and y still point at the same
        // pixels in the temporary.
        api.ResolveFramebuffer(readFrom, kGLReadUnchanged, resolved, source->width, source->height, kGLBlitColor);
        // From here the temporary takes the source's place: its framebuffer is read, and its
        // format and texture id choose the path below.
        readFrom = resolved;
        api.BindFramebuffer(1, readFrom);
        source = &temporary;
    }

    const GfxFormat sourceFormat = ReadFormatOf(source);
    // A null source has no texture, and ReadFormatOf has already taken it as RGBA8, so it skips
    // the drawing path and is judged by format alone.
    const GLTextureRecord* sourceTexture = source != nullptr ? FindGLTextureRecord(source->textureID) : nullptr;
    const bool sameNormalization = IsNormalized(sourceFormat) == IsNormalized(destinationFormat);
    const uint32_t sourceColors = ColorChannels(sourceFormat);
    const uint32_t sourceAlphas = AlphaChannels(sourceFormat);
    // On OpenGL ES a framebuffer copy can drop channels but not add them. Float sources are kept
    // out, and so are depth and stencil formats, which count no channels at all. Desktop levels
    // and equal formats do not depend on this test.
    const bool channelsFit = !SurfaceFormatIsHDR(sourceFormat) && (sourceColors != 0 || sourceAlphas != 0) &&
                             sourceColors >= ColorChannels(destinationFormat) &&
                             sourceAlphas >= AlphaChannels(destinationFormat);
    if (sourceTexture != nullptr && sourceTexture->name != 0 && IsNormalized(sourceFormat))
    {
        // The destination becomes the draw target before the blit. The region is taken at (x, y)
        // of the source and lands at (0, 0).
        api.BindFramebuffer(0, manager.GetColorFramebuffer(&destination));
        GLBlitter& blitter = manager.GetBlitter();
        blitter.BlitRegion(device, source->width, source->height, source->textureID, x, y, width, height,
                           {0, 0, width, height});
    }
    else if (sourceFormat == destinationFormat ||
             (sameNormalization && (IsGLDesktopLevel(api.GetContextLevel()) || channelsFit)))
    {
        api.BindTextureToUnit(0, record->name, GL_TEXTURE_2D);
        api.gl.glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, x, y, width, height);
    }
    else if (caps.hasBlitFramebuffer && sameNormalization)
    {
        // Each rectangle is an origin and a size, not two corners. The sizes are equal, so the
        // blit moves pixels without scaling them.
        const int sourceRect[4] = {x, y, width, height};
        const int destinationRect[4] = {0, 0, width, height};
        api.BlitFramebuffer(readFrom, kGLReadUnchanged, manager.GetColorFramebuffer(&destination),
                            {0, kGLNoContextGiven}, sourceRect, destinationRect, kGLBlitColor);
    }
    else
    {
        // Through the CPU as RGBA8. GL reads a float target only as floats, so an HDR source is
        // read so and converted.
        const size_t texels = static_cast<size_t>(width) * static_cast<size_t>(height);
        dynamic_array<uint8_t> pixels(kMemTempAlloc);
        pixels.resize_initialized(texels * 4u, 0);
        if (SurfaceFormatIsHDR(sourceFormat))
        {
            dynamic_array<uint8_t> floats(kMemTempAlloc);
            // Four floats of 4 bytes make 16 bytes a texel: a 2 x 2 region takes 64 bytes here and
            // 16 after the conversion to RGBA8.
            floats.resize_initialized(texels * 16u, 0);
            api.gl.glReadPixels(x, y, width, height, GL_RGBA, GL_FLOAT, floats.data());
            ConvertImage(kGfxFormatRGBA32_SFloat, floats.data(), kGfxFormatRGBA8_UNorm, pixels.data(), 0, width, height,
                         1);
        }
        else
        {
            api.gl.glReadPixels(x, y, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        }
        // Without immutable storage the upload defines level 0 anew as RGBA8 at the region's size,
        // so the record has to follow it or later calls would use the old format and size. With
        // immutable storage the record stays as it is.
        const bool replacesLevel =
            (api.GetFormatDesc(kGfxFormatRGBA8_UNorm).flags & kGLFormatFlagImmutableStorage) == 0;
        api.UploadTextureImage(record->name, GL_TEXTURE_2D, 0, kGfxFormatRGBA8_UNorm, 0, width, height, 1,
                               pixels.size(), pixels.data());
        if (replacesLevel)
        {
            record->format = kGfxFormatRGBA8_UNorm;
            record->internalFormat = api.GetFormatDesc(kGfxFormatRGBA8_UNorm).internalFormat;
            record->width = static_cast<uint32_t>(width);
            record->height = static_cast<uint32_t>(height);
            record->mipCount = 1;
        }
    }

    // The saved bindings return before the temporary is released, so its framebuffer is not bound
    // while it is being destroyed.
    api.BindFramebuffer(1, savedRead);
    api.BindFramebuffer(0, savedDraw);
    if (haveTemporary)
        ReleaseResolveTarget(manager, device, temporary);
}

// Copies a region of the active colour target into the caller's memory, after resolving it when it
// is multisampled. All checks of the image and the rectangle come before any GL work, so a refused
// call changes neither the image nor the bindings.
bool ReadbackRegion(FramebufferManagerGLES& manager, const ReadbackImageGLES& image, int x, int y, int width,
                    int height, int destinationX, int destinationY)
{
    const GfxFormat imageFormat = GetGfxFormatForTextureFormat(image.format, false);
    const size_t pixelBytes = GetBlockSize(imageFormat);
    // Conversion from both read formats is required up front, because which one applies is known
    // only after the active target has been looked up.
    if (image.pixels == nullptr || imageFormat == kGfxFormatNone || IsCompressedFormat(imageFormat) ||
        !CanConvertImage(kGfxFormatRGBA8_UNorm, imageFormat) || !CanConvertImage(kGfxFormatRGBA32_SFloat, imageFormat))
    {
        ErrorStringMsg("GLES: cannot read pixels back into an image of texture format %d",
                       static_cast<int>(image.format));
        return false;
    }
    // Subtracting the region's size from the image's avoids the overflow that adding it to a large
    // offset could cause. A 40-wide region in a 100-wide image passes with destinationX up to 60.
    if (width <= 0 || height <= 0 || x < 0 || y < 0 || destinationX < 0 || destinationY < 0 || image.width < 0 ||
        image.height < 0 || destinationX > image.width - width || destinationY > image.height - height ||
        image.rowBytes < static_cast<size_t>(image.width) * pixelBytes)
    {
        ErrorStringMsg("GLES: a %d x %d readback at (%d, %d) does not fit a %d x %d image", width, height, destinationX,
                       destinationY, image.width, image.height);
        return false;
    }
    GLApi& api = *gGLApi;
    manager.ApplyPending();
    RenderSurfaceGLES* source = static_cast<RenderSurfaceGLES*>(manager.GetActiveSetup().color[0]);
    // Unlike ReadFormatOf, this writes the fallback into the surface itself, so later users of the
    // surface see RGBA8 too.
    if (source != nullptr && source->format == kGfxFormatNone)
        source->format = kGfxFormatRGBA8_UNorm;
    const GfxFormat surfaceFormat = ReadFormatOf(source);
    const GLContextBoundName savedRead = api.GetFramebufferBinding(1);
    GLContextBoundName readFrom = api.GetFramebufferBinding(0);

    RenderSurfaceGLES temporary;
    ClearSurface(temporary);
    const bool haveTemporary = source != nullptr && NeedsResolve(source, nullptr);
    if (haveTemporary)
    {
        temporary.width = source->width;
        temporary.height = source->height;
        temporary.samples = 1;
        temporary.dim = kTexDim2D;
        temporary.colorSurface = 1;
        // With no texture id set, the storage becomes a renderbuffer. That is enough for
        // glReadPixels, and it leaves no texture id to free at the end.
        CreateColorSurfaceStorage(temporary, surfaceFormat);
        const GLContextBoundName resolved = manager.GetColorFramebuffer(&temporary);
        api.ResolveFramebuffer(readFrom, kGLReadUnchanged, resolved, source->width, source->height, kGLBlitColor);
        readFrom = resolved;
    }
    api.BindFramebuffer(1, readFrom);

    // GL reads normalized targets as RGBA8 and float ones as RGBA floats.
    const bool hdrSource = SurfaceFormatIsHDR(surfaceFormat);
    const GfxFormat readFormat = hdrSource ? kGfxFormatRGBA32_SFloat : kGfxFormatRGBA8_UNorm;
    const GLenum readType = hdrSource ? GLenum(GL_FLOAT) : GLenum(GL_UNSIGNED_BYTE);
    // The address of the region's first pixel: for RGBA8 with 400 bytes a row, destination (3, 2)
    // lies at 2 * 400 + 3 * 4 = 812.
    uint8_t* first = static_cast<uint8_t*>(image.pixels) + static_cast<size_t>(destinationY) * image.rowBytes +
                     static_cast<size_t>(destinationX) * pixelBytes;
    const bool fourChannels = ColorChannels(imageFormat) + AlphaChannels(imageFormat) == 4;
    const bool sameLayout = imageFormat == surfaceFormat || (imageFormat == kGfxFormatRGBA32_SFloat && hdrSource);
    // A direct read is possible only when the caller's rows follow each other without a gap, as
    // glReadPixels is expected to write them. A 64-wide RGBA8 region needs rows of exactly 256
    // bytes. Given the checks above, that also means the region spans the image's full width and
    // destinationX is 0.
    const bool wholeRows = image.rowBytes == static_cast<size_t>(width) * pixelBytes;
    if (fourChannels && sameLayout && imageFormat == readFormat && wholeRows)
    {
        api.gl.glReadPixels(x, y, width, height, GL_RGBA, readType, first);
    }
    else
    {
        // Read as the target gives it, then convert into the caller's rows.
        dynamic_array<uint8_t> read(kMemTempAlloc);
        read.resize_initialized(static_cast<size_t>(width) * static_cast<size_t>(height) * GetBlockSize(readFormat), 0);
        api.gl.glReadPixels(x, y, width, height, GL_RGBA, readType, read.data());
        ConvertImage(readFormat, read.data(), imageFormat, first, image.rowBytes, width, height, 1);
    }
    api.BindFramebuffer(1, savedRead);
    if (haveTemporary)
    {
        GLContextTable none;
        manager.DestroySurface(&temporary, none);
    }
    return true;
}
