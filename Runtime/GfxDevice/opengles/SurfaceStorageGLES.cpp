#include "Runtime/GfxDevice/opengles/SurfaceStorageGLES.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/opengles/FrameBufferGLES.h"
#include "Runtime/GfxDevice/opengles/GLTextureRecord.h"

#include <cstring>

namespace
{
// The surface formats the GL layer makes storage for, until the format table of the texture
// layer serves them.
struct SurfaceFormatRow
{
    int32_t format;
    uint32_t internalFormat;
    uint32_t pixelFormat;
    uint32_t type;
    uint8_t depth, stencil, hdr;
    uint8_t colorChannels, alphaChannels;
};
const SurfaceFormatRow kSurfaceFormats[] = {
    {kSurfaceFormatRGBA8SRGB, GL_SRGB8_ALPHA8, GL_RGBA, GL_UNSIGNED_BYTE, 0, 0, 0, 3, 1},
    {kSurfaceFormatRGBA8, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, 0, 0, 0, 3, 1},
    {kSurfaceFormatRGBA16Float, GL_RGBA16F, GL_RGBA, GL_HALF_FLOAT, 0, 0, 1, 3, 1},
    {kSurfaceFormatRGBA32Float, GL_RGBA32F, GL_RGBA, GL_FLOAT, 0, 0, 1, 3, 1},
    {kSurfaceFormatD16, GL_DEPTH_COMPONENT16, GL_DEPTH_COMPONENT, GL_UNSIGNED_SHORT, 1, 0, 0, 0, 0},
    {kSurfaceFormatD24, GL_DEPTH_COMPONENT24, GL_DEPTH_COMPONENT, GL_UNSIGNED_INT, 1, 0, 0, 0, 0},
    {kSurfaceFormatD24S8, GL_DEPTH24_STENCIL8, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8, 1, 1, 0, 0, 0},
    {kSurfaceFormatD32Float, GL_DEPTH_COMPONENT32F, GL_DEPTH_COMPONENT, GL_FLOAT, 1, 0, 0, 0, 0},
    {kSurfaceFormatD32FloatS8, GL_DEPTH32F_STENCIL8, GL_DEPTH_STENCIL, GL_FLOAT_32_UNSIGNED_INT_24_8_REV, 1, 1, 0, 0, 0},
    {kSurfaceFormatS8, GL_STENCIL_INDEX8, GL_STENCIL_INDEX8, GL_UNSIGNED_BYTE, 0, 1, 0, 0, 0},
};

const SurfaceFormatRow* FindRow(int format)
{
    for (const SurfaceFormatRow& row : kSurfaceFormats)
    {
        if (row.format == format)
            return &row;
    }
    return nullptr;
}

bool IsNormalized(int format)
{
    const SurfaceFormatRow* row = FindRow(format);
    return row == nullptr || (!row->hdr && !row->depth && !row->stencil);
}

GLenum TargetOfDimension(int dimension)
{
    switch (dimension)
    {
    case kTexDim3D:
        return GL_TEXTURE_3D;
    case kTexDimCube:
        return GL_TEXTURE_CUBE_MAP;
    case kTexDim2DArray:
        return GL_TEXTURE_2D_ARRAY;
    case kTexDimCubeArray:
        return GL_TEXTURE_CUBE_MAP_ARRAY;
    default:
        return GL_TEXTURE_2D;
    }
}

int FullMipCount(int width, int height, int depth)
{
    int size = width > height ? width : height;
    size = size > depth ? size : depth;
    int count = 1;
    while (size > 1)
    {
        size >>= 1;
        ++count;
    }
    return count;
}

int ClampedSamples(int samples)
{
    const int maximum = static_cast<int>(GetGraphicsCaps().maxSamples);
    if (samples < 1)
        return 1;
    return maximum > 0 && samples > maximum ? maximum : samples;
}

// Storage for the surface's texture: immutable where the context has it, else per level.
bool AllocateSurfaceTexture(GLTextureRecord& record, const SurfaceFormatRow& row, int mips, int width, int height,
                            int depth)
{
    GLApi& api = *gGLApi;
    const GLEntryPoints& gl = api.gl;
    const GLenum target = record.target;
    const bool layered = target == GL_TEXTURE_3D || target == GL_TEXTURE_2D_ARRAY || target == GL_TEXTURE_CUBE_MAP_ARRAY;
    if (api.GetContextLevel() >= kGLLevelES30 && gl.glTexStorage2D != nullptr)
    {
        if (layered)
            gl.glTexStorage3D(target, mips, row.internalFormat, width, height, target == GL_TEXTURE_CUBE_MAP_ARRAY ? depth * 6 : depth);
        else
            gl.glTexStorage2D(target, mips, row.internalFormat, width, height);
        return true;
    }
    if (layered)
    {
        ErrorStringMsg("GLES: layered render surfaces need OpenGL ES 3 (graphics format %d)", row.format);
        return false;
    }
    // OpenGL ES 2 takes unsized formats: the pixel format stands for the internal one.
    const int faces = target == GL_TEXTURE_CUBE_MAP ? 6 : 1;
    for (int face = 0; face < faces; ++face)
    {
        const GLenum imageTarget = faces == 6 ? GLenum(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face) : target;
        for (int level = 0; level < mips; ++level)
        {
            const int w = width >> level > 0 ? width >> level : 1;
            const int h = height >> level > 0 ? height >> level : 1;
            gl.glTexImage2D(imageTarget, level, static_cast<GLint>(row.pixelFormat), w, h, 0, row.pixelFormat, row.type,
                            nullptr);
        }
    }
    return true;
}

bool CreateSurfaceStorage(RenderSurfaceGLES& surface, int format, bool depthSurface)
{
    GLApi& api = *gGLApi;
    const GraphicsCaps& caps = GetGraphicsCaps();
    surface.format = format;
    if (surface.storage == nullptr)
        surface.storage = VIREL_NEW(std::atomic<uint32_t>, kMemGfxDevice)(1u);
    surface.samples = ClampedSamples(surface.samples);

    GLTextureRecord* record = nullptr;
    if (surface.textureID != 0 && surface.colorBuffer == 0)
    {
        record = GetOrCreateGLTextureRecord(surface.textureID);
        if (record != nullptr && record->name == 0)
        {
            api.gl.glGenTextures(1, &record->name);
            record->target = TargetOfDimension(surface.dim);
        }
    }
    if ((surface.flags & kSurfaceCreateNoStorage) != 0)
        return true;

    const SurfaceFormatRow* row = FindRow(format);
    if (row == nullptr)
    {
        ErrorStringMsg("GLES: no render surface storage for graphics format %d", format);
        return false;
    }
    if (surface.width <= 0 || surface.height <= 0)
    {
        ErrorStringMsg("GLES: cannot make storage for a %d x %d render surface", surface.width, surface.height);
        return false;
    }

    if (record != nullptr && record->name != 0)
    {
        api.BindTextureToUnit(0, record->name, record->target);
        record->internalFormat = row->internalFormat;
        record->format = static_cast<uint32_t>(format);
        const int depth = surface.depth > 0 ? surface.depth : 1;
        const int mips = (surface.flags & kSurfaceCreateMipmap) != 0 ? FullMipCount(surface.width, surface.height, 1) : 1;
        if (!AllocateSurfaceTexture(*record, *row, mips, surface.width, surface.height, depth))
            return false;
        record->width = static_cast<uint32_t>(surface.width);
        record->height = static_cast<uint32_t>(surface.height);
        record->depth = record->target == GL_TEXTURE_CUBE_MAP ? 6u : static_cast<uint32_t>(depth);
        record->mipCount = static_cast<uint32_t>(mips);
        if (surface.dim == kTexDim2D || surface.dim == 0)
        {
            const GLenum minFilter = mips > 1 ? GLenum(GL_LINEAR_MIPMAP_NEAREST) : GLenum(GL_LINEAR);
            api.gl.glTexParameteri(record->target, GL_TEXTURE_MIN_FILTER, static_cast<GLint>(minFilter));
            api.gl.glTexParameteri(record->target, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
            api.gl.glTexParameteri(record->target, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
            api.gl.glTexParameteri(record->target, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        }
        if (depthSurface && (surface.flags & kSurfaceCreateShadowMap) != 0 && surface.samples < 2 &&
            api.GetContextLevel() >= kGLLevelES30)
        {
            api.gl.glTexParameteri(record->target, GL_TEXTURE_COMPARE_MODE, GL_COMPARE_REF_TO_TEXTURE);
            api.gl.glTexParameteri(record->target, GL_TEXTURE_COMPARE_FUNC, GL_LEQUAL);
        }
        return true;
    }

    if (surface.colorBuffer == 0)
        surface.colorBuffer = api.CreateRenderbuffer(surface.samples, format, surface.width, surface.height);
    if (!caps.adrenoES2DepthWorkaround && !caps.hasPackedDepthStencil && (row->depth || row->stencil) &&
        surface.stencilBuffer == 0)
        surface.stencilBuffer = api.CreateRenderbuffer(surface.samples, kSurfaceFormatS8, surface.width, surface.height);
    return surface.colorBuffer != 0;
}

void ClearSurface(RenderSurfaceGLES& surface)
{
    std::memset(static_cast<void*>(&surface), 0, sizeof(surface));
}
} // namespace

bool SurfaceFormatHasDepth(int format)
{
    const SurfaceFormatRow* row = FindRow(format);
    return row != nullptr && row->depth != 0;
}

bool SurfaceFormatHasStencil(int format)
{
    const SurfaceFormatRow* row = FindRow(format);
    return row != nullptr && row->stencil != 0;
}

bool SurfaceFormatIsHDR(int format)
{
    const SurfaceFormatRow* row = FindRow(format);
    return row != nullptr && row->hdr != 0;
}

uint32_t SurfaceInternalFormat(int format)
{
    const SurfaceFormatRow* row = FindRow(format);
    return row != nullptr ? row->internalFormat : 0;
}

int SurfaceFormatFromInternalFormat(uint32_t internalFormat)
{
    for (const SurfaceFormatRow& row : kSurfaceFormats)
    {
        if (row.internalFormat == internalFormat)
            return row.format;
    }
    return kSurfaceFormatNone;
}

bool CreateColorSurfaceStorage(RenderSurfaceGLES& surface, int format)
{
    return CreateSurfaceStorage(surface, format, false);
}

bool CreateDepthSurfaceStorage(RenderSurfaceGLES& surface, int format)
{
    return CreateSurfaceStorage(surface, format, true);
}

void AliasSurfaceStorage(RenderSurfaceGLES& alias, TextureHandle sourceTexture)
{
    if (alias.storage != nullptr)
        alias.storage->fetch_add(1, std::memory_order_acq_rel);
    if (sourceTexture == 0 || alias.textureID == 0 || alias.textureID == sourceTexture)
        return;
    if (const GLTextureRecord* source = FindGLTextureRecord(sourceTexture))
        RegisterGLTextureRecordCopy(alias.textureID, *source);
}

void ReleaseSurfaceStorage(RenderSurfaceGLES& surface, FramebufferDeviceGLES& device)
{
    if (surface.storage == nullptr)
        return;
    if (surface.storage->fetch_sub(1, std::memory_order_acq_rel) == 1)
    {
        VIREL_DELETE(surface.storage, kMemGfxDevice);
        if (surface.textureID != 0)
            device.DeleteTexture(surface.textureID);
        gGLApi->DeleteRenderbuffer(surface.colorBuffer);
        gGLApi->DeleteRenderbuffer(surface.stencilBuffer);
    }
    else
    {
        EraseGLTextureRecord(surface.textureID);
    }
    surface.storage = nullptr;
    surface.colorBuffer = 0;
    surface.stencilBuffer = 0;
}

void InitBackBufferSurface(RenderSurfaceGLES& surface, bool color, const BackBufferDescriptionGLES& description)
{
    ClearSurface(surface);
    surface.colorSurface = color ? 1 : 0;
    surface.width = description.width;
    surface.height = description.height;
    surface.samples = 1;
    surface.flags = kSurfaceCreateNoStorage;
    surface.dim = kTexDim2D;
    surface.storage = VIREL_NEW(std::atomic<uint32_t>, kMemGfxDevice)(1u);
}

void DescribeBackBufferSurface(RenderSurfaceGLES& surface, bool color, TextureHandle texture, int samples,
                               uint32_t textureName, uint32_t renderbuffer, int width, int height,
                               uint32_t internalFormat, uint32_t flags, const BackBufferDescriptionGLES& description)
{
    if (surface.storage != nullptr)
        VIREL_DELETE(surface.storage, kMemGfxDevice);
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
    surface.format = SurfaceFormatFromInternalFormat(internalFormat);
    surface.colorBuffer = renderbuffer;
    if ((flags & kSurfaceCreateMemoryless) != 0 && description.storeActionSwitch)
    {
        surface.loadAction = kSurfaceLoadDontCare;
        surface.storeAction = kSurfaceStoreDiscard;
    }
    surface.storage = VIREL_NEW(std::atomic<uint32_t>, kMemGfxDevice)(1u);
    if (texture != 0 && textureName != 0)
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
    out.color = api.CreateRenderbuffer(1, kSurfaceFormatRGBA8, width, height);
    out.depthStencil = api.CreateRenderbuffer(1, kSurfaceFormatD24S8, width, height);
    const GLContextBoundName framebuffer = api.CreateFramebuffer();
    out.framebuffer = framebuffer.name;
    const GLContextBoundName saved = api.GetFramebufferBinding(0);
    api.BindFramebuffer(0, framebuffer);
    const GLenum target = GetGraphicsCaps().framebufferAttachTarget != 0 ? GetGraphicsCaps().framebufferAttachTarget
                                                                         : GLenum(GL_FRAMEBUFFER);
    api.gl.glFramebufferRenderbuffer(target, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, out.color);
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
    manager.SetDefaultFramebuffer(framebuffer, color, depth);
    const BackBufferDescriptionGLES description = {width, height, false};
    DescribeBackBufferSurface(*color, true, 0, 1, 0, out.color, width, height, GL_RGBA8, 0, description);
    DescribeBackBufferSurface(*depth, false, 0, 1, 0, out.depthStencil, width, height, GL_DEPTH24_STENCIL8, 0,
                              description);
    // The surfaces now name their renderbuffers: the default setup is keyed again with them.
    manager.SetDefaultSurfaces(*color, *depth, framebuffer);
    return true;
}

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

bool NeedsResolve(const RenderSurfaceGLES* source, const RenderSurfaceGLES* destination)
{
    const GraphicsCaps& caps = GetGraphicsCaps();
    if (!caps.hasMultisampleFramebuffer || caps.hasMultisampleRenderToTexture || source == nullptr)
        return false;
    if (caps.hasBlitFramebuffer && destination != nullptr &&
        SurfaceFormatIsHDR(source->format) != SurfaceFormatIsHDR(destination->format))
        return true;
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
    manager.ApplyPending();
    const GLContextBoundName from = manager.GetColorFramebuffer(&source);
    const GLContextBoundName to = manager.GetColorFramebuffer(&destination);
    if (api.GetContextLevel() == kGLLevelES20 && source.samples > 1 && api.gl.glResolveMultisampleFramebufferAPPLE != nullptr)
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

void GrabRegion(FramebufferManagerGLES& manager, GfxDevice& device, RenderSurfaceGLES& destination, int x, int y,
                int width, int height)
{
    GLApi& api = *gGLApi;
    const GraphicsCaps& caps = GetGraphicsCaps();
    GLTextureRecord* record = FindGLTextureRecord(destination.textureID);
    if (record == nullptr || record->name == 0 || width <= 0 || height <= 0 || x < 0 || y < 0)
    {
        ErrorStringMsg("GLES: cannot grab a %d x %d region at (%d, %d) into texture %u", width, height, x, y,
                       destination.textureID);
        return;
    }
    manager.ApplyPending();
    RenderSurfaceGLES* source = static_cast<RenderSurfaceGLES*>(manager.GetActiveSetup().color[0]);
    const GLContextBoundName savedDraw = api.GetFramebufferBinding(0);
    const GLContextBoundName savedRead = api.GetFramebufferBinding(1);
    GLContextBoundName readFrom = savedDraw;
    api.BindFramebuffer(1, readFrom);

    RenderSurfaceGLES temporary;
    std::memset(static_cast<void*>(&temporary), 0, sizeof(temporary));
    const bool haveTemporary = source != nullptr && NeedsResolve(source, &destination);
    if (haveTemporary)
    {
        const SurfaceFormatRow* sourceRow = FindRow(source->format);
        const SurfaceFormatRow* destinationRow = FindRow(destination.format);
        const bool whole = x == 0 && y == 0 && width == destination.width && height == destination.height;
        const bool enoughChannels = sourceRow != nullptr && destinationRow != nullptr &&
                                    sourceRow->colorChannels >= destinationRow->colorChannels &&
                                    sourceRow->alphaChannels >= destinationRow->alphaChannels;
        // Straight into the destination only where the two rectangles coincide: a resolve
        // cannot move pixels.
        if (x == 0 && y == 0 && ((whole && source->format == destination.format) || enoughChannels))
        {
            api.ResolveFramebuffer(readFrom, kGLReadUnchanged, manager.GetColorFramebuffer(&destination), width, height,
                                   kGLBlitColor);
            api.BindFramebuffer(1, savedRead);
            api.BindFramebuffer(0, savedDraw);
            return;
        }
        temporary.width = source->width;
        temporary.height = source->height;
        temporary.samples = 1;
        temporary.dim = kTexDim2D;
        temporary.colorSurface = 1;
        CreateColorSurfaceStorage(temporary, source->format != 0 ? source->format : kSurfaceFormatRGBA8);
        const GLContextBoundName resolved = manager.GetColorFramebuffer(&temporary);
        api.ResolveFramebuffer(readFrom, kGLReadUnchanged, resolved, source->width, source->height, kGLBlitColor);
        readFrom = resolved;
        api.BindFramebuffer(1, readFrom);
        source = &temporary;
    }

    const int sourceFormat = source != nullptr ? source->format : kSurfaceFormatRGBA8;
    const GLTextureRecord* sourceTexture = source != nullptr ? FindGLTextureRecord(source->textureID) : nullptr;
    const SurfaceFormatRow* sourceRow = FindRow(sourceFormat);
    const SurfaceFormatRow* destinationRow = FindRow(destination.format);
    const bool sameNormalization = IsNormalized(sourceFormat) == IsNormalized(destination.format);
    const bool channelsFit = sourceRow != nullptr && destinationRow != nullptr && !sourceRow->hdr &&
                             (sourceRow->colorChannels != 0 || sourceRow->alphaChannels != 0) &&
                             sourceRow->colorChannels >= destinationRow->colorChannels &&
                             sourceRow->alphaChannels >= destinationRow->alphaChannels;
    if (sourceTexture != nullptr && sourceTexture->name != 0 && IsNormalized(sourceFormat))
    {
        api.BindFramebuffer(0, manager.GetColorFramebuffer(&destination));
        GLBlitter& blitter = manager.GetBlitter();
        blitter.BlitRegion(device, source->width, source->height, source->textureID, x, y, width, height,
                           {0, 0, width, height});
    }
    else if (sourceFormat == destination.format ||
             (sameNormalization && (IsGLDesktopLevel(api.GetContextLevel()) || channelsFit)))
    {
        api.BindTextureToUnit(0, record->name, GL_TEXTURE_2D);
        api.gl.glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, x, y, width, height);
    }
    else if (caps.hasBlitFramebuffer && sameNormalization)
    {
        const int sourceRect[4] = {x, y, width, height};
        const int destinationRect[4] = {0, 0, width, height};
        api.BlitFramebuffer(readFrom, kGLReadUnchanged, manager.GetColorFramebuffer(&destination),
                            {0, kGLNoContextGiven}, sourceRect, destinationRect, kGLBlitColor);
    }
    else
    {
        dynamic_array<uint8_t> pixels(kMemTempAlloc);
        pixels.resize_uninitialized(static_cast<size_t>(width) * static_cast<size_t>(height) * 4u);
        api.gl.glReadPixels(x, y, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        api.BindTextureToUnit(0, record->name, GL_TEXTURE_2D);
        api.gl.glTexImage2D(GL_TEXTURE_2D, 0, api.GetContextLevel() == kGLLevelES20 ? GL_RGBA : GL_RGBA8, width,
                            height, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        record->format = kSurfaceFormatRGBA8;
        record->internalFormat = GL_RGBA8;
        record->width = static_cast<uint32_t>(width);
        record->height = static_cast<uint32_t>(height);
        record->mipCount = 1;
    }

    api.BindFramebuffer(1, savedRead);
    api.BindFramebuffer(0, savedDraw);
    if (haveTemporary)
    {
        GLContextTable none;
        manager.DestroySurface(&temporary, none);
    }
}

bool ReadbackRegion(FramebufferManagerGLES& manager, const ReadbackImageGLES& image, int x, int y, int width,
                    int height, int destinationX, int destinationY)
{
    const bool floatImage = image.format == kSurfaceFormatRGBA32Float;
    const size_t pixelBytes = floatImage ? 16u : 4u;
    if (image.pixels == nullptr || (!floatImage && image.format != kSurfaceFormatRGBA8))
    {
        ErrorStringMsg("GLES: cannot read pixels back into an image of format %d", image.format);
        return false;
    }
    if (width <= 0 || height <= 0 || x < 0 || y < 0 || destinationX < 0 || destinationY < 0 ||
        destinationX > image.width - width || destinationY > image.height - height ||
        image.rowBytes < static_cast<size_t>(image.width) * pixelBytes)
    {
        ErrorStringMsg("GLES: a %d x %d readback at (%d, %d) does not fit a %d x %d image", width, height, destinationX,
                       destinationY, image.width, image.height);
        return false;
    }
    GLApi& api = *gGLApi;
    manager.ApplyPending();
    RenderSurfaceGLES* source = static_cast<RenderSurfaceGLES*>(manager.GetActiveSetup().color[0]);
    if (source != nullptr && source->format == kSurfaceFormatNone)
        source->format = kSurfaceFormatRGBA8;
    const GLContextBoundName savedRead = api.GetFramebufferBinding(1);
    GLContextBoundName readFrom = api.GetFramebufferBinding(0);

    RenderSurfaceGLES temporary;
    std::memset(static_cast<void*>(&temporary), 0, sizeof(temporary));
    const bool haveTemporary = source != nullptr && NeedsResolve(source, nullptr);
    if (haveTemporary)
    {
        temporary.width = source->width;
        temporary.height = source->height;
        temporary.samples = 1;
        temporary.dim = kTexDim2D;
        temporary.colorSurface = 1;
        CreateColorSurfaceStorage(temporary, source->format);
        const GLContextBoundName resolved = manager.GetColorFramebuffer(&temporary);
        api.ResolveFramebuffer(readFrom, kGLReadUnchanged, resolved, source->width, source->height, kGLBlitColor);
        readFrom = resolved;
    }
    api.BindFramebuffer(1, readFrom);

    const bool hdrSource = source != nullptr && SurfaceFormatIsHDR(source->format);
    uint8_t* first = static_cast<uint8_t*>(image.pixels) + static_cast<size_t>(destinationY) * image.rowBytes +
                     static_cast<size_t>(destinationX) * pixelBytes;
    if (floatImage == hdrSource && image.rowBytes == static_cast<size_t>(image.width) * pixelBytes && destinationX == 0 &&
        width == image.width)
    {
        api.gl.glReadPixels(x, y, width, height, GL_RGBA, floatImage ? GLenum(GL_FLOAT) : GLenum(GL_UNSIGNED_BYTE), first);
    }
    else
    {
        // Read as the target stores it, then convert row by row into the caller's rows.
        const size_t readPixelBytes = hdrSource ? 16u : 4u;
        dynamic_array<uint8_t> read(kMemTempAlloc);
        read.resize_uninitialized(static_cast<size_t>(width) * static_cast<size_t>(height) * readPixelBytes);
        api.gl.glReadPixels(x, y, width, height, GL_RGBA, hdrSource ? GLenum(GL_FLOAT) : GLenum(GL_UNSIGNED_BYTE),
                            read.data());
        for (int row = 0; row < height; ++row)
        {
            const uint8_t* from = read.data() + static_cast<size_t>(row) * static_cast<size_t>(width) * readPixelBytes;
            uint8_t* to = first + static_cast<size_t>(row) * image.rowBytes;
            if (floatImage == hdrSource)
            {
                std::memcpy(to, from, static_cast<size_t>(width) * pixelBytes);
                continue;
            }
            for (int column = 0; column < width * 4; ++column)
            {
                if (floatImage)
                {
                    const float value = static_cast<float>(from[column]) / 255.0f;
                    std::memcpy(to + column * 4, &value, sizeof(value));
                }
                else
                {
                    float value = 0.0f;
                    std::memcpy(&value, from + column * 4, sizeof(value));
                    value = value < 0.0f ? 0.0f : (value > 1.0f ? 1.0f : value);
                    to[column] = static_cast<uint8_t>(value * 255.0f + 0.5f);
                }
            }
        }
    }
    api.BindFramebuffer(1, savedRead);
    if (haveTemporary)
    {
        GLContextTable none;
        manager.DestroySurface(&temporary, none);
    }
    return true;
}
