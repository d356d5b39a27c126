// The OpenGL ES device's textures and render surfaces: uploads through the texture upload path,
// texture bindings and sampler settings, surface storage, the render targets of the current
// context's frame-buffer manager, resolves, grabs and the mip chains regenerated when a surface
// stops being rendered to.

#include "Runtime/GfxDevice/opengles/GfxDeviceGLES.h"

#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/GfxDevice/GfxTextureParams.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/opengles/GLTextureRecord.h"
#include "Runtime/GfxDevice/opengles/TextureUploadGLES.h"

#include <algorithm>

namespace
{
RenderSurfaceGLES* AsSurface(RenderSurfaceBase* surface)
{
    return static_cast<RenderSurfaceGLES*>(surface);
}

const RenderTargetSetup& CurrentTargets(FramebufferManagerGLES& manager)
{
    return manager.IsApplyPending() ? manager.GetPendingSetup() : manager.GetActiveSetup();
}

// The texture's record with a GL name of the target, made when the id has none yet.
GLTextureRecord* TextureForUpload(GLApi& api, TextureHandle texture, GLenum target)
{
    if (texture == 0)
        return nullptr;
    GLTextureRecord* record = GetOrCreateGLTextureRecord(texture);
    if (record == nullptr)
        return nullptr;
    if (record->name != 0 && record->name != kGLNoName && record->target != target)
        api.DeleteTexture(record->name);
    if (record->name == 0 || record->name == kGLNoName)
        record->name = api.GenTextureName();
    record->target = target;
    return record;
}

void Upload(GLApi& api, TextureHandle texture, GLenum target, const TextureUploadDesc& desc)
{
    GLTextureRecord* record = TextureForUpload(api, texture, target);
    if (record == nullptr)
        return;
    GfxFormat uploaded = desc.format;
    const int levels = UploadTextureLevels(api, record->name, target, desc, &uploaded);
    record->format = static_cast<uint32_t>(uploaded);
    record->width = static_cast<uint32_t>(desc.width);
    record->height = static_cast<uint32_t>(desc.height);
    record->depth = desc.dimension == 4 ? 6u : static_cast<uint32_t>(desc.depth);
    record->mipCount = static_cast<uint32_t>(levels > 0 ? levels : 1);
}
} // namespace

// Textures.

void GfxDeviceGLES::UploadTexture2D(TextureHandle texture, int dimension, const uint8_t* data, int dataSize, int width,
                                    int height, int format, int mipCount, uint32_t uploadFlags, int colorSpace)
{
    (void)dimension, (void)uploadFlags, (void)colorSpace;
    TextureUploadDesc desc;
    desc.format = static_cast<GfxFormat>(format);
    desc.dimension = 2;
    desc.width = width;
    desc.height = height;
    desc.mipCount = mipCount;
    desc.data = data;
    desc.dataSize = dataSize > 0 ? static_cast<size_t>(dataSize) : 0;
    Upload(m_Api, texture, GL_TEXTURE_2D, desc);
}

void GfxDeviceGLES::UploadTextureSubData2D(TextureHandle texture, const uint8_t* data, int dataSize, int mipLevel,
                                           int x, int y, int width, int height, int format)
{
    const GLTextureRecord* record = FindGLTextureRecord(texture);
    if (record == nullptr || data == nullptr || dataSize <= 0 || width <= 0 || height <= 0)
        return;
    if (ComputeGfxVolumeSize(width, height, 1, static_cast<GfxFormat>(format)) > static_cast<size_t>(dataSize))
    {
        ErrorStringMsg("UploadTextureSubData2D: %d bytes are too few for a %d x %d region", dataSize, width, height);
        return;
    }
    m_Api.UploadTextureSubImage(record->name, record->target, static_cast<GfxFormat>(format), mipLevel, x, y, 0, width,
                                height, 1, static_cast<size_t>(dataSize), data);
}

void GfxDeviceGLES::UploadTextureCube(TextureHandle texture, const uint8_t* data, int dataSize, int faceDataSize,
                                      int size, int format, int mipCount, uint32_t uploadFlags, int colorSpace)
{
    (void)uploadFlags, (void)colorSpace;
    TextureUploadDesc desc;
    desc.format = static_cast<GfxFormat>(format);
    desc.dimension = 4;
    desc.width = desc.height = size;
    desc.mipCount = mipCount;
    desc.data = data;
    desc.dataSize = dataSize > 0 ? static_cast<size_t>(dataSize) : 0;
    desc.bytesPerSlice = faceDataSize > 0 ? static_cast<size_t>(faceDataSize) : 0;
    Upload(m_Api, texture, GL_TEXTURE_CUBE_MAP, desc);
}

void GfxDeviceGLES::UploadTexture3D(TextureHandle texture, const uint8_t* data, int dataSize, int width, int height,
                                    int depth, int format, int mipCount, uint32_t uploadFlags)
{
    (void)uploadFlags;
    TextureUploadDesc desc;
    desc.format = static_cast<GfxFormat>(format);
    desc.dimension = 3;
    desc.width = width;
    desc.height = height;
    desc.depth = depth;
    desc.mipCount = mipCount;
    desc.data = data;
    desc.dataSize = dataSize > 0 ? static_cast<size_t>(dataSize) : 0;
    Upload(m_Api, texture, GL_TEXTURE_3D, desc);
}

void GfxDeviceGLES::DeleteTexture(TextureHandle texture)
{
    FramebufferDeviceGLES::DeleteTexture(texture);
}

void GfxDeviceGLES::SetTextures(int shaderStage, int count, const GfxTextureBinding* textures)
{
    (void)shaderStage;
    if (textures == nullptr)
        return;
    for (int i = 0; i < count; ++i)
    {
        const GfxTextureBinding& binding = textures[i];
        if (binding.textureUnit < 0 || binding.textureUnit >= GLApi::kMaxTextureUnits)
            continue;
        const GLTextureRecord* record = FindGLTextureRecord(binding.texture);
        if (record != nullptr)
            m_Api.BindTextureToUnit(static_cast<uint32_t>(binding.textureUnit), record->name, record->target);
        else
            m_Api.BindTextureToUnit(static_cast<uint32_t>(binding.textureUnit), 0, GL_TEXTURE_2D);
    }
}

void GfxDeviceGLES::SetTextureParams(TextureHandle texture, const GfxTextureParams& params)
{
    const GLTextureRecord* record = FindGLTextureRecord(texture);
    if (record == nullptr)
        return;
    // The last unit is the device's own for work on textures.
    m_Api.BindTextureToUnit(GLApi::kMaxTextureUnits - 1, record->name, record->target);
    m_Api.ApplySamplerState(record->target, params, 1);
}

// Render surfaces.

int GfxDeviceGLES::GetRenderSurfaceRecordSize(bool color)
{
    (void)color;
    return static_cast<int>(sizeof(RenderSurfaceGLES));
}

bool GfxDeviceGLES::CreateColorSurfaceBacking(RenderSurfaceBase* surface, int colorFormat)
{
    return surface != nullptr && CreateColorSurfaceStorage(*AsSurface(surface), colorFormat);
}

bool GfxDeviceGLES::CreateDepthSurfaceBacking(RenderSurfaceBase* surface, int depthFormat)
{
    return surface != nullptr && CreateDepthSurfaceStorage(*AsSurface(surface), depthFormat);
}

void GfxDeviceGLES::DestroyRenderSurfaceBacking(RenderSurfaceBase* surface)
{
    if (surface == nullptr)
        return;
    RemoveMipRegeneration(surface);
    Framebuffers().DestroySurface(surface, *m_Contexts);
}

void GfxDeviceGLES::AliasRenderSurface(RenderSurfaceBase* copy, TextureHandle sourceTexture)
{
    if (copy != nullptr)
        AliasSurfaceStorage(*AsSurface(copy), sourceTexture);
}

bool GfxDeviceGLES::IsRenderTargetSizeSupported(int width, int height)
{
    const uint32_t limit = GetGraphicsCaps().maxRenderbufferSize;
    if (width < 0 || static_cast<uint32_t>(width) > limit)
        return false;
    return height >= 0 && static_cast<uint32_t>(height) <= limit;
}

void GfxDeviceGLES::ResolveColorSurface(RenderSurfaceBase* source, RenderSurfaceBase* destination)
{
    if (source != nullptr && destination != nullptr)
        ResolveSurface(Framebuffers(), *AsSurface(destination), *AsSurface(source));
}

void GfxDeviceGLES::ResolveDepthIntoTexture(RenderSurfaceBase* color, RenderSurfaceBase* depth)
{
    (void)color;
    if (depth != nullptr)
        ResolveDepth(Framebuffers(), *AsSurface(depth));
}

void GfxDeviceGLES::DiscardContents(RenderSurfaceBase*& surface)
{
    Framebuffers().DiscardContents(surface);
}

RenderSurfaceBase* GfxDeviceGLES::GetActiveRenderColorSurface(int index)
{
    if (index < 0 || index >= 8)
        return nullptr;
    return CurrentTargets(Framebuffers()).color[index];
}

RenderSurfaceBase* GfxDeviceGLES::GetActiveRenderDepthSurface()
{
    return CurrentTargets(Framebuffers()).depth;
}

int GfxDeviceGLES::GetActiveRenderTargetCount()
{
    return CurrentTargets(Framebuffers()).colorCount;
}

void GfxDeviceGLES::SetBackBufferSurfaces(RenderSurfaceBase* color, RenderSurfaceBase* depth)
{
    GfxDevice::SetBackBufferSurfaces(color, depth);
}

void GfxDeviceGLES::SetRenderTargetsImpl(const RenderTargetSetup& setup)
{
    FramebufferManagerGLES& manager = Framebuffers();
    const GLContextBoundName before =
        manager.IsApplyPending() ? manager.GetPendingFramebuffer() : manager.GetActiveFramebuffer();
    manager.SetRenderTargets(setup);
    if (manager.GetPendingFramebuffer() != before)
        ++GetFrameStats().m_Draw.renderTargetSwitches;
    bool linear = false;
    for (int i = 0; i < setup.colorCount && i < 8; ++i)
    {
        const RenderSurfaceBase* color = setup.color[i];
        if (color != nullptr && color->backBuffer == 0 && (color->flags & kSurfaceCreateSRGB) == 0)
            linear = true;
    }
    m_TargetIsLinear = linear ? 1 : 0;
    ReapplySRGBWrite();
}

void GfxDeviceGLES::GrabIntoRenderTexture(RenderSurfaceBase* color, RenderSurfaceBase* depth, int x, int y, int width,
                                          int height)
{
    (void)depth;
    if (color == nullptr)
        return;
    GrabRegion(Framebuffers(), *this, *AsSurface(color), x, y, width, height);
}

// The image record of the texture subsystem is not part of this engine yet: nothing can be
// read into one.
bool GfxDeviceGLES::ReadbackImage(ImageReference& image, int x, int y, int width, int height, int destinationX,
                                  int destinationY)
{
    (void)image, (void)x, (void)y, (void)width, (void)height, (void)destinationX, (void)destinationY;
    return false;
}

// Mip chains of surfaces rendered to.

void GfxDeviceGLES::AddMipRegeneration(RenderSurfaceBase* surface)
{
    if (surface != nullptr && std::find(m_MipRegenList.begin(), m_MipRegenList.end(), surface) == m_MipRegenList.end())
        m_MipRegenList.push_back(surface);
}

void GfxDeviceGLES::RemoveMipRegeneration(RenderSurfaceBase* surface)
{
    for (size_t i = 0; i < m_MipRegenList.size(); ++i)
    {
        if (m_MipRegenList[i] == surface)
        {
            m_MipRegenList.erase(m_MipRegenList.begin() + i);
            return;
        }
    }
}

void GfxDeviceGLES::RegeneratePendingMips()
{
    for (RenderSurfaceBase* surface : m_MipRegenList)
    {
        const GLTextureRecord* record = FindGLTextureRecord(surface->textureID);
        if (record != nullptr && record->name != 0 && record->name != kGLNoName)
            m_Api.GenerateMipmaps(record->name, record->target);
    }
    m_MipRegenList.clear();
}
