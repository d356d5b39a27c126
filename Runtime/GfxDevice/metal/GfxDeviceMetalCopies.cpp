// Texture copies, mip generation, depth resolves, discards, debug labels and the plugin texture
// update of the Metal device. A copy between textures of one pixel format (or into a view of
// the destination in the source's format) is one blit encoder over every slice and level it
// takes; between other formats each slice and level is drawn by the final blit. Copies end the
// open pass: it opens again on the same targets, keeping what they hold, at the next draw.
#include "Runtime/GfxDevice/metal/GfxDeviceMetal.h"

#include "Kits/Metal/MTLCommandEncoder.h"
#include "Kits/Metal/MTLTexture.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Math/ColorUtility.h"
#include "Runtime/GfxDevice/GfxFormat.h"
#include "Runtime/GfxDevice/metal/GfxDeviceMetalHooks.h"
#include "Runtime/GfxDevice/metal/MetalSurfaceTextures.h"
#include "Runtime/GfxDevice/metal/MetalTextures.h"

#include <algorithm>
#include <string>

namespace
{
// Halves the size once per level but not below least: 10 at level 2 is 2, or 4 with a least of 4.
// Shifting a 32-bit value by 32 or more is undefined, so such levels count as 0 and give least.
uint32_t LevelExtent(uint32_t size, uint32_t level, uint32_t least)
{
    return std::max(level < 32 ? size >> level : 0u, least);
}

std::string ResolvedLabel(const MTLTexture* texture)
{
    return std::string(texture->GetLabel()) + " resolved";
}

// The slices and levels of an element or region copy; false for a negative one.
bool ElementRange(int sourceElement, int sourceMip, int destinationElement, int destinationMip, MetalCopyRange* range)
{
    // Tested before the casts, because -1 would turn into slice or level 4294967295. On false the
    // range is left untouched.
    if (sourceElement < 0 || sourceMip < 0 || destinationElement < 0 || destinationMip < 0)
        return false;
    range->firstSlice = uint32_t(sourceElement);
    range->firstLevel = uint32_t(sourceMip);
    range->destinationSlice = uint32_t(destinationElement);
    range->destinationLevel = uint32_t(destinationMip);
    return true;
}

// A multisampled texture named "Main" is labelled "Main MSAA", a single-sampled one just "Main". A
// null texture is accepted, so callers need not test for a missing stencil; prefix and name must
// not be null.
void LabelSurfaceTexture(MTLTexture* texture, const char* prefix, const char* name)
{
    if (texture == nullptr)
        return;
    const std::string label = std::string(prefix) + name + (texture->GetSampleCount() > 1 ? " MSAA" : "");
    texture->SetLabel(label.c_str());
}
} // namespace

// The three texture copies all end here. Origins and sizes are given at the range's first level
// and halved for each further one. False means the pair was not valid, the range did not fit, or
// the encoder or a draw failed.
bool GfxDeviceMetal::CopyTextureRange(const MetalTextureCopyPair& pair, const MetalCopyRange& range)
{
    if (!pair.valid)
        return false;
    MTLTexture* source = pair.source.Get();
    MTLTexture* destination = pair.destination.Get();
    const uint32_t sliceEnd = range.firstSlice + range.sliceCount;
    const uint32_t levelEnd = range.firstLevel + range.levelCount;
    const uint32_t destinationSlices = destination->GetSliceCount();
    const uint32_t destinationLevels = destination->GetMipmapLevelCount();
    // The ends are exclusive: in a source of 6 slices, first slice 4 with a count of 2 ends at 6
    // and fits, while a count of 3 ends at 7 and is refused. Empty ranges are refused too.
    if (range.sliceCount == 0 || range.levelCount == 0 || sliceEnd > source->GetSliceCount() ||
        levelEnd > source->GetMipmapLevelCount() || range.destinationSlice + range.sliceCount > destinationSlices ||
        range.destinationLevel + range.levelCount > destinationLevels)
    {
        ErrorStringMsg("Metal: cannot copy slices %u..%u, levels %u..%u of a texture of %u slices and %u levels into "
                       "slice %u, level %u of one of %u slices and %u levels",
                       range.firstSlice, sliceEnd, range.firstLevel, levelEnd, source->GetSliceCount(),
                       source->GetMipmapLevelCount(), range.destinationSlice, range.destinationLevel, destinationSlices,
                       destinationLevels);
        return false;
    }
    // Done only after the range has passed its checks, so a refused copy does not break up the
    // open pass.
    EndRenderPass(true);
    // The pass that reopens on these targets has to load them; a clear or discard still recorded
    // from before would wipe what was drawn so far.
    ResetTargetLoadActions();
    m_Commands.EnsureCommandBuffer(GetMainDisplayCommandQueue());
    if (pair.directCopy)
    {
        MTLBlitCommandEncoder* blit = m_Commands.NewBlitEncoder();
        if (blit == nullptr)
            return false;
        for (uint32_t i = 0; i < range.sliceCount; ++i)
            for (uint32_t j = 0; j < range.levelCount; ++j)
            {
                // The shifts use j, the distance from the first level, not the level number,
                // because the range's values already belong to the first level: x = 64 there is 32
                // one level on.
                const uint32_t level = range.firstLevel + j;
                const MTLOrigin from = {range.x >> j, range.y >> j, range.z >> j};
                const MTLOrigin to = {range.destinationX >> j, range.destinationY >> j, range.destinationZ >> j};
                // Small levels still take a whole block: a width of 16 with a block width of 4
                // gives 16, 8, 4 and then 4 again, not 2. The block width also serves for the
                // height; depth goes down to 1.
                const MTLSize size = {LevelExtent(range.width, j, pair.blockWidth),
                                      LevelExtent(range.height, j, pair.blockWidth), LevelExtent(range.depth, j, 1)};
                blit->CopyFromTexture(source, range.firstSlice + i, level, from, size, destination,
                                      range.destinationSlice + i, range.destinationLevel + j, to);
            }
        m_Commands.EndBlitComputeEncoder();
        return true;
    }
    // Other formats are drawn: every slice and level whole, the origins and sizes unused.
    for (uint32_t i = 0; i < range.sliceCount; ++i)
        for (uint32_t j = 0; j < range.levelCount; ++j)
            if (!m_FinalBlit.Draw(m_Commands, GetMainDisplayCommandQueue(), source, range.firstSlice + i,
                                  range.firstLevel + j, destination, range.destinationSlice + i,
                                  range.destinationLevel + j, false))
            {
                // The first slice or level that cannot be drawn stops the copy; those drawn before
                // it stay in the destination.
                ErrorStringMsg("Metal: cannot copy a texture of pixel format %d into one of pixel format %d",
                               int(source->GetPixelFormat()), int(destination->GetPixelFormat()));
                return false;
            }
    return true;
}

// Takes every slice and level the pair was prepared with, from origin zero; fields not set here
// keep the defaults of MetalCopyRange.
void GfxDeviceMetal::CopyTexture(TextureHandle source, TextureHandle destination)
{
    const MetalTextureCopyPair pair = PrepareTextureCopyPair(source, destination, false);
    if (!pair.valid)
        return;
    const MTLTexture* texture = pair.source.Get();
    MetalCopyRange range;
    range.sliceCount = pair.sliceCount;
    range.levelCount = pair.mipCount;
    range.width = texture->GetWidth();
    range.height = texture->GetHeight();
    // Only a 3D texture has depth within a slice; for arrays and cubes the layers are counted by
    // sliceCount, so the depth is 1.
    range.depth = texture->GetTextureType() == MTLTextureType3D ? texture->GetDepth() : 1;
    CopyTextureRange(pair, range);
}

// Copies one level of one element whole. The unnamed arguments have no effect.
void GfxDeviceMetal::CopyTextureElement(TextureHandle source, int sourceElement, int sourceMip, int,
                                        TextureHandle destination, int destinationElement, int destinationMip, int)
{
    const MetalTextureCopyPair pair = PrepareTextureCopyPair(source, destination, false);
    if (!pair.valid)
        return;
    const MTLTexture* texture = pair.source.Get();
    MetalCopyRange range;
    if (!ElementRange(sourceElement, sourceMip, destinationElement, destinationMip, &range))
    {
        ErrorStringMsg("Metal: cannot copy element %d, level %d into element %d, level %d", sourceElement, sourceMip,
                       destinationElement, destinationMip);
        return;
    }
    // The size is that of the chosen source level, not of the top one: a 256-wide texture at level
    // 3 copies 32 texels, and a level smaller than a compressed block copies one block.
    const uint32_t block = uint32_t(GetMetalPixelFormatBlockWidth(texture->GetPixelFormat()));
    range.width = LevelExtent(texture->GetWidth(), range.firstLevel, block);
    range.height = LevelExtent(texture->GetHeight(), range.firstLevel, block);
    CopyTextureRange(pair, range);
}

void GfxDeviceMetal::CopyTextureRegion(TextureHandle source, int sourceElement, int sourceMip, int, int sourceX,
                                       int sourceY, int width, int height, TextureHandle destination,
                                       int destinationElement, int destinationMip, int, int destinationX,
                                       int destinationY)
{
    // A region may land in a view of the destination in the source's format.
    const MetalTextureCopyPair pair = PrepareTextureCopyPair(source, destination, true);
    if (!pair.valid)
        return;
    MetalCopyRange range;
    // Negative positions and empty sizes are refused here, before the casts below would turn them
    // into huge unsigned values.
    if (!ElementRange(sourceElement, sourceMip, destinationElement, destinationMip, &range) || sourceX < 0 ||
        sourceY < 0 || destinationX < 0 || destinationY < 0 || width <= 0 || height <= 0)
    {
        ErrorStringMsg("Metal: cannot copy a %d x %d region at (%d, %d) of element %d, level %d to (%d, %d) of "
                       "element %d, level %d",
                       width, height, sourceX, sourceY, sourceElement, sourceMip, destinationX, destinationY,
                       destinationElement, destinationMip);
        return;
    }
    // Coordinates count texels of the chosen level: sourceX 8 at level 2 is texel 8 of that level,
    // since CopyTextureRange shifts only by the distance from the first level.
    range.x = uint32_t(sourceX);
    range.y = uint32_t(sourceY);
    range.destinationX = uint32_t(destinationX);
    range.destinationY = uint32_t(destinationY);
    range.width = uint32_t(width);
    range.height = uint32_t(height);
    CopyTextureRange(pair, range);
}

void GfxDeviceMetal::GenerateMips(RenderSurfaceBase* color)
{
    RenderSurfaceMetal* surface = MetalSurface(color);
    // Metal's mip generation needs a texture with more than one level, so a surface not flagged as
    // mipmapped is left out, and without ending the pass.
    if (surface == nullptr || surface->texture == nullptr || (surface->flags & kSurfaceMipmapped) == 0)
        return;
    EndRenderPass(true);
    ResetTargetLoadActions();
    m_Commands.EnsureCommandBuffer(GetMainDisplayCommandQueue());
    if (MTLBlitCommandEncoder* blit = m_Commands.NewBlitEncoder())
    {
        blit->GenerateMipmaps(surface->texture);
        m_Commands.EndBlitComputeEncoder();
    }
}

// The source is the depth surface currently set on the device; the first argument is ignored.
// Slice 0, level 0 is copied at the current surface's size, so the destination must be at least
// that large and of a format a blit can copy to.
void GfxDeviceMetal::ResolveDepthIntoTexture(RenderSurfaceBase*, RenderSurfaceBase* depth)
{
    RenderSurfaceMetal* current = MetalSurface(m_Setup.depth);
    RenderSurfaceMetal* destination = MetalSurface(depth);
    // Copying a surface onto itself is left out along with missing textures, before the pass is
    // disturbed.
    if (current == nullptr || destination == nullptr || current->texture == nullptr ||
        destination->texture == nullptr || current == destination)
        return;
    // What the pass has rendered is in the depth texture only once the pass has ended and stored
    // it.
    EndRenderPass(true);
    ResetTargetLoadActions();
    m_Commands.EnsureCommandBuffer(GetMainDisplayCommandQueue());
    if (MTLBlitCommandEncoder* blit = m_Commands.NewBlitEncoder())
    {
        // The surface keeps its size as signed numbers; a negative one becomes 0 here and not a
        // huge extent.
        blit->CopyFromTexture(current->texture, 0, 0, MTLOrigin{0, 0, 0},
                              MTLSize{uint32_t(std::max(current->width, 0)), uint32_t(std::max(current->height, 0)), 1},
                              destination->texture, 0, 0, MTLOrigin{0, 0, 0});
        m_Commands.EndBlitComputeEncoder();
    }
}

// Only records the load action on the surface: no pass is ended and nothing is encoded. The
// pointer is passed by reference but not changed.
void GfxDeviceMetal::DiscardContents(RenderSurfaceBase*& surface)
{
    if (surface != nullptr)
        surface->loadAction = 2;
}

void GfxDeviceMetal::SetTextureDebugName(TextureHandle texture, const char* name)
{
    const MetalTextureRecord* record = FindTextureRecord(texture);
    if (record == nullptr || !record->texture || name == nullptr)
        return;
    // The texture is labelled before its resolve texture because the second label is built from
    // the first: "Main MSAA" leads to "Main MSAA resolved".
    LabelSurfaceTexture(record->texture.Get(), "", name);
    if (record->resolveTexture)
        record->resolveTexture->SetLabel(ResolvedLabel(record->texture.Get()).c_str());
}

void GfxDeviceMetal::SetRenderSurfaceDebugName(RenderSurfaceBase* surface, const char* name)
{
    RenderSurfaceMetal* metal = MetalSurface(surface);
    // The flags are read through surface only after the null test on metal, and a surface whose
    // backing could not be created has no textures to label.
    if (metal == nullptr || name == nullptr || (surface->flags & kSurfaceCreateBackingFailed) != 0)
        return;
    LabelSurfaceTexture(metal->texture, "", name);
    // A colour surface is done after its resolve texture; the stencil and depth resolve textures
    // below belong to depth surfaces.
    if (surface->colorSurface != 0)
    {
        if (metal->resolveTexture != nullptr && metal->texture != nullptr)
            metal->resolveTexture->SetLabel(ResolvedLabel(metal->texture).c_str());
        return;
    }
    LabelSurfaceTexture(metal->stencilTexture, "", name);
    // Both pointers are tested because ResolvedLabel reads the label of the source texture.
    if (metal->depthResolveTexture != nullptr && metal->texture != nullptr)
        metal->depthResolveTexture->SetLabel(ResolvedLabel(metal->texture).c_str());
    if (metal->stencilResolveTexture != nullptr && metal->stencilTexture != nullptr)
        metal->stencilResolveTexture->SetLabel(ResolvedLabel(metal->stencilTexture).c_str());
}

// The callback runs twice, around the upload: at begin it may point texData at its pixels, and at
// end it learns that they are no longer needed. The pixels must stay valid between the two calls.
void GfxDeviceMetal::IssuePluginCustomTextureUpdate(GfxPluginEventFunc callback, GfxPluginTextureUpdateParams& params)
{
    if (callback == nullptr)
        return;
    // Holds its own reference, so the texture stays alive even if the callback causes the record
    // to be dropped.
    MTLStrong<MTLTexture> texture;
    if (const MetalTextureRecord* record = FindTextureRecord(params.textureID))
        texture = record->texture;
    if (!texture)
        return;
    // Zero means the pixel format has no CPU image format: the callback is then told 0 bytes per
    // pixel and nothing is uploaded, though both calls still happen.
    const int format = GetMetalCpuImageFormat(texture->GetPixelFormat());
    params.format = uint32_t(format);
    params.width = texture->GetWidth();
    params.height = texture->GetHeight();
    params.bpp = format != 0 ? uint32_t(RowBytesForFormat(1, TextureFormat(format))) : 0;
    // Cleared before the call, so a pointer found afterwards was put there by the callback and not
    // left over from the caller.
    params.texData = nullptr;
    callback(kGfxPluginTextureUpdateBegin, &params);
    if (params.texData != nullptr && format != 0)
    {
        // The size is read from the texture again and not from params, which the callback could
        // have altered. texData must hold the whole top level, as many bytes as
        // ComputeTextureLevelSize gives.
        const int width = int(texture->GetWidth()), height = int(texture->GetHeight());
        UploadTextureRegion(params.textureID, static_cast<const uint8_t*>(params.texData),
                            ComputeTextureLevelSize(width, height, TextureFormat(format)), 0, 0, 0, width, height,
                            format, GetActiveColorSpace() != 1);
    }
    // Called even when nothing was uploaded, so whatever the callback set up at begin can be
    // released.
    callback(kGfxPluginTextureUpdateEnd, &params);
}
