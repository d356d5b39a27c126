/*
 * Builds and replaces the textures held in a render surface's slots. Creation starts by filling a
 * descriptor from the surface, which also makes the main texture if that slot is empty; the same
 * descriptor, with its pixel format or sample count changed, then serves for the stencil and
 * resolve textures. New textures arrive with one reference, which is given up once the slot has
 * been set. The secondary slots are cleared before they are refilled, so nothing stays from an
 * earlier depth format or sample count.
 */
#include "Runtime/GfxDevice/metal/MetalSurfaceTextures.h"

#include "Kits/Metal/MTLDescriptors.h"
#include "Kits/Metal/MTLDevice.h"
#include "Kits/Metal/MTLTexture.h"
#include "Runtime/GfxDevice/GfxFormat.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/metal/GfxDeviceMetal.h"
#include "Runtime/GfxDevice/metal/MetalRenderSurfaces.h"
#include "Runtime/GfxDevice/metal/MetalTextures.h"

#include <algorithm>
#include <string>

namespace
{
// By render texture format: the linear pixel format and its sRGB twin (the same when none).
const uint16_t kColorFormats[28][2] = {
    {80, 81},   {0, 0},     {115, 115}, {0, 0},   {40, 40},   {42, 42}, {41, 41},   {70, 71},   {90, 90},   {92, 92},
    {110, 110}, {125, 125}, {105, 105}, {65, 65}, {55, 55},   {25, 25}, {10, 11},   {123, 123}, {103, 103}, {53, 53},
    {80, 81},   {0, 0},     {92, 92},   {60, 60}, {113, 113}, {30, 31}, {552, 553}, {554, 555},
};

enum
{
    // The depth format number that asks for a separate stencil texture; other numbers get depth
    // alone.
    kDepthWithStencil = 2,
};

// Copies field by field so the resolve texture's changes stay off the caller's descriptor, which
// depth creation goes on to use for stencil. A field newly set on the main descriptor needs a line
// here to reach resolve textures.
void CopyDescriptor(const MTLTextureDescriptor& from, MTLTextureDescriptor& to)
{
    to.textureType = from.textureType;
    to.pixelFormat = from.pixelFormat;
    to.width = from.width;
    to.height = from.height;
    to.depth = from.depth;
    to.mipmapLevelCount = from.mipmapLevelCount;
    to.arrayLength = from.arrayLength;
    to.sampleCount = from.sampleCount;
    to.storageMode = from.storageMode;
    to.usage = from.usage;
}

// Puts a texture the device just made (one reference, the caller's) into a surface slot.
void AdoptTexture(MTLTexture*& slot, MTLTexture* made)
{
    // The slot is set before the release, so the texture is not dropped in between. A null texture
    // empties the slot.
    SetMetalSurfaceTexture(slot, made);
    if (made != nullptr)
        made->Release();
}

// Gives null without a device, which callers treat like a texture that could not be made.
MTLTexture* NewTexture(const MTLTextureDescriptor& descriptor)
{
    MTLDevice* device = GetMetalDevice();
    return device != nullptr ? device->NewTexture(&descriptor) : nullptr;
}

// Either texture may be null after a failed creation, and an empty source label leaves the
// target's label alone.
void CopyLabel(MTLTexture* to, const MTLTexture* from)
{
    if (to != nullptr && from != nullptr && from->GetLabel()[0] != '\0')
        to->SetLabel(from->GetLabel());
}

bool Usable(const RenderSurfaceMetal* surface)
{
    return surface != nullptr && (surface->flags & kSurfaceCreateBackingFailed) == 0;
}
} // namespace

// Column 0 is linear and column 1 sRGB: format 0 gives 80 or 81, while format 2 gives 115 both
// ways. A row of zeros yields pixel format 0, Metal's Invalid.
MTLPixelFormat GetMetalRenderTexturePixelFormat(int renderTextureFormat, bool sRGB)
{
    if (renderTextureFormat < 0 || renderTextureFormat >= 28)
        return MTLPixelFormatInvalid;
    return MTLPixelFormat(kColorFormats[renderTextureFormat][sRGB ? 1 : 0]);
}

int GetMetalReadbackImageFormat(MTLPixelFormat format)
{
    switch (format)
    {
    case MTLPixelFormatRGBA8Unorm:
    case MTLPixelFormatRGBA8Unorm_sRGB:
        return kTexFormatRGBA32;
    case MTLPixelFormatRGBA16Float:
        return kTexFormatRGBAHalf;
    case MTLPixelFormatRGBA32Float:
        return kTexFormatRGBAFloat;
    default:
        // Formats not listed are read back as BGRA32, so this function has no failure value,
        // unlike the CPU format lookup below.
        return kTexFormatBGRA32;
    }
}

// Linear and sRGB variants share a result because they differ in how texels are interpreted, not
// in their bytes.
int GetMetalCpuImageFormat(MTLPixelFormat format)
{
    switch (format)
    {
    case MTLPixelFormatRGBA8Unorm:
    case MTLPixelFormatRGBA8Unorm_sRGB:
        return kTexFormatRGBA32;
    case MTLPixelFormatBGRA8Unorm:
    case MTLPixelFormatBGRA8Unorm_sRGB:
        return kTexFormatBGRA32;
    case MTLPixelFormatRGBA16Float:
        return kTexFormatRGBAHalf;
    case MTLPixelFormatRGBA32Float:
        return kTexFormatRGBAFloat;
    case MTLPixelFormatRG16Float:
        return kTexFormatRGHalf;
    case MTLPixelFormatRG32Float:
        return kTexFormatRGFloat;
    case MTLPixelFormatR16Float:
        return kTexFormatRHalf;
    case MTLPixelFormatR32Float:
        return kTexFormatRFloat;
    case MTLPixelFormatR8Unorm:
        return kTexFormatR8;
    default:
        return 0;
    }
}

void MakeSurfaceTextureDescriptor(RenderSurfaceMetal* surface, MTLPixelFormat format, MTLTextureDescriptor& descriptor)
{
    // This changes the surface itself, not just the descriptor, so later code sees a 2D surface
    // too.
    if (!surface->colorSurface && surface->dim == kTexDim3D)
        surface->dim = kTexDim2D;
    // Zero or negative sample counts become 1.
    const uint32_t samples =
        (surface->metalFlags & kMetalSurfaceKeepContents) != 0 ? 1u : uint32_t(std::max(1, surface->samples));
    descriptor.arrayLength = 1;
    descriptor.depth = 1;
    switch (surface->dim)
    {
    case kTexDim3D:
        descriptor.textureType = MTLTextureType3D;
        descriptor.depth = uint32_t(std::max(1, surface->depth));
        break;
    case kTexDimCube:
        descriptor.textureType = MTLTextureTypeCube;
        break;
    case kTexDim2DArray:
        descriptor.textureType = MTLTextureType2DArray;
        descriptor.arrayLength = uint32_t(std::max(1, surface->depth));
        break;
    default:
        // Only the plain 2D case chooses a multisample type. A surface asking for 8 samples gets
        // that type here and a sample count of 4 below.
        descriptor.textureType = samples < 2 ? MTLTextureType2D : MTLTextureType2DMultisample;
        break;
    }
    descriptor.width = uint32_t(std::max(1, surface->width));
    descriptor.height = uint32_t(std::max(1, surface->height));
    descriptor.pixelFormat = format;
    // Sizes come from the descriptor, already raised to at least 1. Depth counts only for 3D
    // textures, since array layers do not shrink from one mip level to the next.
    descriptor.mipmapLevelCount =
        (surface->flags & kMetalSurfaceCreateMipmaps) != 0
            ? uint32_t(MipLevelCountForSize(int(descriptor.width), int(descriptor.height),
                                            surface->dim == kTexDim3D ? int(descriptor.depth) : 1))
            : 1u;
    descriptor.sampleCount = std::min(samples, 4u);
    const GraphicsCaps& caps = GetGraphicsCaps();
    if (caps.hasTextureUsage)
        descriptor.usage =
            MTLTextureUsageShaderRead | MTLTextureUsageRenderTarget |
            ((surface->flags & kMetalSurfaceCreateRandomWrite) != 0 ? uint32_t(MTLTextureUsageShaderWrite) : 0u);
    // A memoryless texture lives only inside its passes: it serves as a render target alone.
    if (caps.isOS10OrLater && (surface->flags & kSurfaceCreateMemoryless) != 0)
    {
        // Has to follow the general usage above, because it replaces the shader read and write
        // bits.
        descriptor.storageMode = MTLStorageModeMemoryless;
        descriptor.usage = MTLTextureUsageRenderTarget;
    }
    // A render texture format without a pixel format (depth-only targets) has no colour texture.
    if (surface->texture == nullptr && format != MTLPixelFormatInvalid)
    {
        // With a texture already in the slot the call only fills the descriptor, which lets
        // callers use it again for the secondary textures. The id is registered only when a
        // texture was really made.
        AdoptTexture(surface->texture, NewTexture(descriptor));
        if (surface->texture != nullptr && surface->textureID.IsValid())
            RegisterMetalTexture(surface->textureID, surface->texture);
    }
}

// Returns a texture whose one reference belongs to the caller; both create functions pass it
// straight to AdoptTexture.
MTLTexture* MakeResolveTexture(RenderSurfaceMetal* surface, const MTLTextureDescriptor& descriptor)
{
    MTLTextureDescriptor single;
    CopyDescriptor(descriptor, single);
    single.sampleCount = 1;
    single.textureType = MTLTextureType2D;
    if (single.storageMode == MTLStorageModeMemoryless)
    {
        // Resolved contents have to outlast the pass and be sampled afterwards, which memoryless
        // storage does not allow, so storage and usage are both replaced.
        single.storageMode = MTLStorageModePrivate;
        single.usage = MTLTextureUsageShaderRead | MTLTextureUsageRenderTarget;
    }
    MTLTexture* resolve = NewTexture(single);
    if (resolve == nullptr)
        return nullptr;
    // A main texture labelled "Shadow" gives "Shadow resolved". The stencil resolve texture takes
    // its name from the main texture too.
    if (surface->texture != nullptr && surface->texture->GetLabel()[0] != '\0')
        resolve->SetLabel((std::string(surface->texture->GetLabel()) + " resolved").c_str());
    if (surface->textureID.IsValid())
        SetResolveTexture(surface->textureID, resolve);
    return resolve;
}

MTLPixelFormat CreateColorSurfaceTextures(RenderSurfaceMetal* surface, int renderTextureFormat)
{
    const MTLPixelFormat format =
        GetMetalRenderTexturePixelFormat(renderTextureFormat, (surface->flags & kMetalSurfaceCreateSRGB) != 0);
    if (!Usable(surface))
        return format;
    MTLTextureDescriptor descriptor;
    MakeSurfaceTextureDescriptor(surface, format, descriptor);
    // Cleared even when no new one follows, so a surface that went from 4 samples to 1 does not
    // keep its old resolve texture.
    SetMetalSurfaceTexture(surface->resolveTexture, nullptr);
    if (surface->samples > 1)
        AdoptTexture(surface->resolveTexture, MakeResolveTexture(surface, descriptor));
    return format;
}

void CreateDepthSurfaceTextures(RenderSurfaceMetal* surface, int depthFormat)
{
    const GraphicsCaps& caps = GetGraphicsCaps();
    if (Usable(surface))
    {
        MTLTextureDescriptor descriptor;
        MakeSurfaceTextureDescriptor(surface, MTLPixelFormatDepth32Float, descriptor);
        // All three go before any is made again: a surface changed from depth with stencil to
        // depth alone ends up without stencil textures.
        SetMetalSurfaceTexture(surface->stencilTexture, nullptr);
        SetMetalSurfaceTexture(surface->depthResolveTexture, nullptr);
        SetMetalSurfaceTexture(surface->stencilResolveTexture, nullptr);
        const bool resolves = surface->samples > 1 && caps.hasMSAADepthResolve;
        if (resolves)
            AdoptTexture(surface->depthResolveTexture, MakeResolveTexture(surface, descriptor));
        if (depthFormat == kDepthWithStencil)
        {
            // Size, samples, usage and storage carry over from the depth texture, so depth and
            // stencil match as attachments of one pass.
            descriptor.pixelFormat = MTLPixelFormatStencil8;
            AdoptTexture(surface->stencilTexture, NewTexture(descriptor));
            if (resolves)
                AdoptTexture(surface->stencilResolveTexture, MakeResolveTexture(surface, descriptor));
        }
    }
    // Runs outside the check above, so the depth format is recorded even for a surface whose
    // creation failed.
    if (!caps.hasMSAADepthResolve)
        CreateNonMsaaDepthTextures(surface, depthFormat);
}

void CreateNonMsaaDepthTextures(RenderSurfaceMetal* surface, int depthFormat)
{
    if (surface == nullptr)
        return;
    // Stored before the checks, so it is set whether or not textures follow.
    surface->depthFormat = depthFormat;
    if (!Usable(surface) || (surface->metalFlags & kMetalSurfaceKeepContents) == 0)
        return;
    // The keep-contents flag makes the descriptor single-sample; the main texture is kept.
    MTLTextureDescriptor descriptor;
    MakeSurfaceTextureDescriptor(surface, MTLPixelFormatDepth32Float, descriptor);
    // The depth resolve slot holds the texture rendered into here, not the target of a resolve. It
    // does not depend on the surface's sample count.
    AdoptTexture(surface->depthResolveTexture, NewTexture(descriptor));
    CopyLabel(surface->depthResolveTexture, surface->texture);
    // Cleared first, so a format without stencil leaves the slot empty.
    SetMetalSurfaceTexture(surface->stencilResolveTexture, nullptr);
    if (depthFormat == kDepthWithStencil)
    {
        descriptor.pixelFormat = MTLPixelFormatStencil8;
        AdoptTexture(surface->stencilResolveTexture, NewTexture(descriptor));
        CopyLabel(surface->stencilResolveTexture, surface->stencilTexture);
    }
}

// The downcast needs a surface that really is a RenderSurfaceMetal. Null stays null through the
// cast and is caught by the check.
MTLPixelFormat GetSurfacePixelFormat(const RenderSurfaceBase* surface)
{
    const RenderSurfaceMetal* metal = static_cast<const RenderSurfaceMetal*>(surface);
    if (!Usable(metal) || metal->texture == nullptr)
        return MTLPixelFormatInvalid;
    return metal->texture->GetPixelFormat();
}

// Tests the resolve texture itself and not the creation-failed flag. A colour surface with one
// sample has none after creation and gives Invalid.
MTLPixelFormat GetSurfaceResolvePixelFormat(const RenderSurfaceBase* surface)
{
    const RenderSurfaceMetal* metal = static_cast<const RenderSurfaceMetal*>(surface);
    if (metal == nullptr || !metal->colorSurface || metal->resolveTexture == nullptr)
        return MTLPixelFormatInvalid;
    return metal->resolveTexture->GetPixelFormat();
}
