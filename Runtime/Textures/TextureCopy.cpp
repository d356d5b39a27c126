/*
 * Checks a requested texture copy, makes it in the CPU pixels where both sides have them, then
 * issues it to the graphics device. The forms that name an element go through ValidateElements
 * first, because the offset and shift arithmetic after it relies on indexes in range.
 * GetTextureElementData then finds the element's bytes, LevelOf places the mip level inside them,
 * and the level is copied by memcpy or, for a rectangle, through image views. The whole-texture
 * form instead compares the shapes of the two textures and copies their blocks in one go.
 */
#include "Runtime/Textures/TextureCopy.h"

#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/GfxDevice/GfxFormat.h"
#include "Runtime/GfxDevice/ImageOperations.h"
#include "Runtime/GfxDevice/ImageRef.h"
#include "Runtime/Textures/Texture2D.h"
#include "Runtime/Textures/Texture2DArray.h"
#include "Runtime/Textures/Texture3D.h"
#include "Runtime/Textures/TexturePixelData.h"

#include <algorithm>
#include <cstring>

// As macros, these expand __FILE__ and __LINE__ where they are used, so the log points at the
// check that failed and not at a shared helper.
#define CopyError(instanceId, ...) LogMessageFormat(kLogModeError, (instanceId), __FILE__, __LINE__, __VA_ARGS__)
#define CopyWarning(instanceId, ...) LogMessageFormat(kLogModeWarning, (instanceId), __FILE__, __LINE__, __VA_ARGS__)

namespace
{
// The CPU pixels of one element and their format.
struct ElementData
{
    // Borrowed from the texture, not owned. Null means there are no CPU pixels to copy, and the
    // callers test this before they use the other two fields.
    uint8_t* data = nullptr;
    size_t size = 0; // bytes from data to the end of the texture's block
    // Has a meaning only when data is set. Level offsets and sizes are computed from it.
    TextureFormat format = kTexFormatNone;
};

// The element's pixels where the texture keeps them; none for render textures and cube-map
// arrays, and none for an element the block does not reach (a cube made with fewer images than
// faces), so that the copy never reads or writes past the block.
ElementData GetTextureElementData(Texture& texture, int element)
{
    ElementData result;
    if (Texture2D* flat = dynamic_cast<Texture2D*>(&texture))
    {
        // Must come before the two reads below: unsharing can replace the block with a private
        // copy, and pointers taken earlier would then refer to the old one, which a device upload
        // may still be reading.
        flat->UnshareImageData();
        const TexturePixelData* pixels = flat->GetTexturePixelData();
        uint8_t* bytes = flat->GetRawImageDataForWrite();
        // Keeps the subtraction for the size below from wrapping: an element past the last image
        // would give an offset beyond the block's end.
        if (pixels == nullptr || bytes == nullptr || element >= pixels->GetImageCount())
            return result;
        // Images lie one after the other, so with 1024 bytes per image element 2 starts at byte
        // 2048. The size then counts up to the end of the block, later images included.
        const size_t offset = size_t(element) * pixels->GetBytesPerImage();
        result.data = bytes + offset;
        result.size = flat->GetRawImageDataSize() - offset;
        result.format = flat->GetTextureFormat();
    }
    else if (Texture2DArray* array = dynamic_cast<Texture2DArray*>(&texture))
    {
        // The product is taken in 64 bits, so a large array cannot wrap to a small offset that
        // would pass the bounds test below.
        const uint64_t offset = uint64_t(element) * array->GetSliceSize();
        if (array->GetImageData() == nullptr || offset >= array->GetDataSize())
            return result;
        result.data = array->GetImageData() + offset;
        result.size = size_t(array->GetDataSize() - offset);
        result.format = TextureFormat(array->GetFormat());
    }
    else if (Texture3D* volume = dynamic_cast<Texture3D*>(&texture))
    {
        if (volume->GetImageData() == nullptr)
            return result;
        result.data = volume->GetImageData();
        result.size = volume->GetDataSize();
        result.format = TextureFormat(volume->GetFormat());
    }
    return result;
}

// The whole CPU block of a texture kind that keeps one; every image of a cube map, as the device
// copies every face.
bool GetWholeTextureData(Texture& texture, uint8_t*& data, size_t& size)
{
    // Cleared first, so a texture kind without a block leaves null and 0 behind along with the
    // false result.
    data = nullptr;
    size = 0;
    if (Texture2D* flat = dynamic_cast<Texture2D*>(&texture))
    {
        data = flat->GetRawImageDataForWrite();
        size = flat->GetRawImageDataSize();
        return true;
    }
    if (dynamic_cast<Texture2DArray*>(&texture) != nullptr || dynamic_cast<Texture3D*>(&texture) != nullptr)
    {
        // Both kinds tested above are handled through their common BlockTexture base, whose data
        // pointer and size cover the complete block.
        BlockTexture& block = static_cast<BlockTexture&>(texture);
        data = block.GetImageData();
        size = block.GetDataSize();
        return true;
    }
    return false;
}

// True when both textures are of the same one of the three kinds that keep CPU pixels. The casts
// accept derived classes too. Any other kind gives false, which leaves the copy to the device
// alone.
bool SameFamily(Texture& a, Texture& b)
{
    if (dynamic_cast<Texture2D*>(&a) != nullptr)
        return dynamic_cast<Texture2D*>(&b) != nullptr;
    if (dynamic_cast<Texture2DArray*>(&a) != nullptr)
        return dynamic_cast<Texture2DArray*>(&b) != nullptr;
    if (dynamic_cast<Texture3D*>(&a) != nullptr)
        return dynamic_cast<Texture3D*>(&b) != nullptr;
    return false;
}

// A side halves per level, rounding down, and stops at 1: 5 at mip 1 gives 2, and 4 at mip 3 gives
// 0, raised to 1. The mip must already be checked against the mip count, as a negative or very
// large shift is undefined.
int LevelSide(int side, int mip)
{
    return std::max(side >> mip, 1);
}

// The level's place in an element's pixels. The CPU pixels are laid out at the data size (the
// device's copy may be padded to a larger one), so the offsets come from the data size.
struct LevelSpan
{
    // Bytes of the levels before this one, counted from the start of the element. For an 8 x 8
    // image at 4 bytes per pixel, mip 2 starts at 256 + 64 = 320 and takes 16 bytes.
    size_t offset;
    size_t size;
};

// The format is passed in by the caller, from ElementData, so that the span matches the pixels it
// will be applied to.
LevelSpan LevelOf(const Texture& texture, TextureFormat format, int mip)
{
    const int width = texture.GetDataWidth();
    const int height = texture.GetDataHeight();
    return {TotalMipLevelsByteSize(width, height, format, mip), ComputeMipLevelSize(width, height, format, mip)};
}

// The source is tested first, so with two null textures the message names the source. The callers
// dereference both pointers right after this.
bool CheckNotNull(const Texture* src, const Texture* dst)
{
    if (src == nullptr)
    {
        ErrorString("Graphics.CopyTexture called with null source texture");
        return false;
    }
    if (dst == nullptr)
    {
        ErrorString("Graphics.CopyTexture called with null destination texture");
        return false;
    }
    return true;
}

// Tests nulls, then mip levels, then elements, source before destination each time, and last
// whether both sides are the same place. Callers may use the indexes for shifts and offsets
// without testing them again.
bool ValidateElements(const Texture* src, int srcElement, int srcMip, const Texture* dst, int dstElement, int dstMip)
{
    if (!CheckNotNull(src, dst))
        return false;
    const int srcId = src->GetInstanceID();
    const int dstId = dst->GetInstanceID();
    if (srcMip < 0 || srcMip >= src->GetMipmapCount())
    {
        CopyError(srcId, "Graphics.CopyTexture called with invalid source mip level (got %i, have %i mips)", srcMip,
                  src->GetMipmapCount());
        return false;
    }
    if (dstMip < 0 || dstMip >= dst->GetMipmapCount())
    {
        CopyError(dstId, "Graphics.CopyTexture called with invalid destination mip level (got %i, have %i mips)",
                  dstMip, dst->GetMipmapCount());
        return false;
    }
    if (srcElement < 0 || srcElement >= src->GetDepth())
    {
        CopyError(srcId,
                  "Graphics.CopyTexture called with invalid source element index (got %i, have %i elements/layers)",
                  srcElement, src->GetDepth());
        return false;
    }
    if (dstElement < 0 || dstElement >= dst->GetDepth())
    {
        CopyError(
            dstId,
            "Graphics.CopyTexture called with invalid destination element index (got %i, have %i elements/layers)",
            dstElement, dst->GetDepth());
        return false;
    }
    // Compares device texture ids, not object pointers. One texture may be both source and
    // destination as long as the element or the mip differs, such as element 0 copied to element
    // 1.
    if (srcElement == dstElement && srcMip == dstMip && src->GetTextureID() == dst->GetTextureID())
    {
        CopyError(srcId,
                  "Graphics.CopyTexture called with identical source and destination element (srcElement %i, "
                  "srcMip %i, dstElement %i, dstMip %i).",
                  srcElement, srcMip, dstElement, dstMip);
        return false;
    }
    return true;
}

// The CPU side of the region copy: each level viewed as an image and the clipped rectangles
// copied between them.
void CopyRegionPixels(Texture& src, int srcElement, int srcMip, int srcX, int srcY, int srcWidth, int srcHeight,
                      Texture& dst, int dstElement, int dstMip, int dstX, int dstY)
{
    const ElementData from = GetTextureElementData(src, srcElement);
    const ElementData to = GetTextureElementData(dst, dstElement);
    // Not an error: without CPU pixels on both sides there is nothing to keep in step, and the
    // caller goes on to the device copy.
    if (from.data == nullptr || to.data == nullptr)
        return;
    // Compressed pixels are stored in blocks, so a rectangle cannot be addressed by pixel and row.
    // The return skips the CPU side alone; the caller still goes on to the device.
    if (IsBlockCompressedTextureFormat(from.format))
    {
        CopyWarning(src.GetInstanceID(),
                    "Graphics.CopyTexture with a region will not copy readable texture data for compressed formats "
                    "(source texture format %i)",
                    int(from.format));
        return;
    }
    if (IsBlockCompressedTextureFormat(to.format))
    {
        CopyWarning(dst.GetInstanceID(),
                    "Graphics.CopyTexture with a region will not copy readable texture data for compressed formats "
                    "(destination texture format %i)",
                    int(to.format));
        return;
    }
    // The two formats may differ here, unlike in the memcpy paths, so each side's span is worked
    // out from its own format.
    const LevelSpan fromLevel = LevelOf(src, from.format, srcMip);
    const LevelSpan toLevel = LevelOf(dst, to.format, dstMip);
    // Tests the end of the level against the bytes left in the block. An offset of 256 and a size
    // of 64 need 320 bytes, so with 300 left nothing is copied.
    if (fromLevel.offset + fromLevel.size > from.size || toLevel.offset + toLevel.size > to.size)
        return;
    const int fromWidth = LevelSide(src.GetDataWidth(), srcMip);
    const int toWidth = LevelSide(dst.GetDataWidth(), dstMip);
    // The views own no memory; they lay width, height and packed row size over the texture's
    // bytes. The row size comes from the level's width, not the width of mip 0.
    const ImageRef fromImage(fromWidth, LevelSide(src.GetDataHeight(), srcMip),
                             RowBytesForFormat(fromWidth, from.format), from.format, from.data + fromLevel.offset);
    const ImageRef toImage(toWidth, LevelSide(dst.GetDataHeight(), dstMip), RowBytesForFormat(toWidth, to.format),
                           to.format, to.data + toLevel.offset);
    // Both rectangles use the source's width and height. The caller has already checked that they
    // fit both levels, so clipping cuts nothing off and the two views keep the same size.
    CopyImageConverting(toImage.ClipImage(dstX, dstY, srcWidth, srcHeight),
                        fromImage.ClipImage(srcX, srcY, srcWidth, srcHeight), 0);
}
} // namespace

bool CopyTexture(Texture* src, Texture* dst)
{
    if (!CheckNotNull(src, dst))
        return false;
    const int srcId = src->GetInstanceID();
    if (src->GetDimension() != dst->GetDimension())
    {
        CopyError(srcId, "Graphics.CopyTexture called with mismatching texture types (src=%i dst=%i)",
                  src->GetDimension(), dst->GetDimension());
        return false;
    }
    // The data sizes are compared rather than the device's, which may be padded, because the CPU
    // blocks are laid out by them.
    if (src->GetDataWidth() != dst->GetDataWidth() || src->GetDataHeight() != dst->GetDataHeight() ||
        src->GetDepth() != dst->GetDepth())
    {
        CopyError(srcId, "Graphics.CopyTexture called with mismatching texture sizes (src %ix%ix%i dst %ix%ix%i)",
                  src->GetDataWidth(), src->GetDataHeight(), src->GetDepth(), dst->GetDataWidth(), dst->GetDataHeight(),
                  dst->GetDepth());
        return false;
    }
    if (src->GetMipmapCount() != dst->GetMipmapCount())
    {
        CopyError(srcId, "Graphics.CopyTexture called with mismatching mip counts (src %i dst %i)",
                  src->GetMipmapCount(), dst->GetMipmapCount());
        return false;
    }
    if (src->GetTextureID() == dst->GetTextureID())
    {
        ErrorStringObject(
            "Graphics.CopyTexture(Texture, Texture) called with identical source and destination texture.", srcId);
        return false;
    }
    uint8_t* from = nullptr;
    uint8_t* to = nullptr;
    size_t fromSize = 0;
    size_t toSize = 0;
    // The order matters: SameFamily rejects unlike or blockless kinds before the pointers are
    // fetched. If either side has no pixels, the size check is skipped too and the device copy
    // follows directly.
    if (SameFamily(*src, *dst) && GetWholeTextureData(*src, from, fromSize) && GetWholeTextureData(*dst, to, toSize) &&
        from != nullptr && to != nullptr)
    {
        // Formats are compared by byte count alone. Two different formats with equal sizes pass,
        // and their bytes are copied as they are, without conversion.
        if (fromSize != toSize)
        {
            CopyError(srcId,
                      "Graphics.CopyTexture called with mismatching texture data sizes, perhaps formats are "
                      "incompatible? (srcsize=%i dstsize=%i)",
                      int(fromSize), int(toSize));
            return false;
        }
        // Comes after the last check, so a refused copy leaves the destination's pixels as they
        // were.
        std::memcpy(to, from, fromSize);
    }
    GetGfxDevice().CopyTexture(src->GetTextureID(), dst->GetTextureID());
    return true;
}

bool CopyTexture(Texture* src, int srcElement, Texture* dst, int dstElement)
{
    // Mip 0 stands in for the full chain here; the loop below validates every level again with its
    // own index.
    if (!ValidateElements(src, srcElement, 0, dst, dstElement, 0))
        return false;
    // With equal counts one mip index is valid on both sides, which the loop depends on.
    if (src->GetMipmapCount() != dst->GetMipmapCount())
    {
        CopyError(src->GetInstanceID(), "Graphics.CopyTexture called with mismatching mip counts (src %i dst %i)",
                  src->GetMipmapCount(), dst->GetMipmapCount());
        return false;
    }
    // If the sides match at mip 0 they match at each later level as well, since both halve in the
    // same way.
    for (int mip = 0; mip < src->GetMipmapCount(); ++mip)
        if (!CopyTexture(src, srcElement, mip, dst, dstElement, mip))
            return false;
    return true;
}

bool CopyTexture(Texture* src, int srcElement, int srcMip, Texture* dst, int dstElement, int dstMip)
{
    if (!ValidateElements(src, srcElement, srcMip, dst, dstElement, dstMip))
        return false;
    const int srcId = src->GetInstanceID();
    const int srcWidth = LevelSide(src->GetDataWidth(), srcMip);
    const int srcHeight = LevelSide(src->GetDataHeight(), srcMip);
    const int dstWidth = LevelSide(dst->GetDataWidth(), dstMip);
    const int dstHeight = LevelSide(dst->GetDataHeight(), dstMip);
    // The sizes of the levels are compared, not those of the textures: mip 1 of a 256 x 256
    // texture may be copied into mip 0 of a 128 x 128 one.
    if (srcWidth != dstWidth || srcHeight != dstHeight)
    {
        CopyError(srcId, "Graphics.CopyTexture called with mismatching sizes (src %ix%i dst %ix%i)", srcWidth,
                  srcHeight, dstWidth, dstHeight);
        return false;
    }
    const ElementData from = GetTextureElementData(*src, srcElement);
    const ElementData to = GetTextureElementData(*dst, dstElement);
    if (from.data != nullptr && to.data != nullptr)
    {
        const LevelSpan fromLevel = LevelOf(*src, from.format, srcMip);
        const LevelSpan toLevel = LevelOf(*dst, to.format, dstMip);
        // Offsets may differ, as each side has its own mip chain, but memcpy needs one common
        // length.
        if (fromLevel.size != toLevel.size)
        {
            CopyError(srcId,
                      "Graphics.CopyTexture called with mismatching mip data sizes, perhaps formats are "
                      "incompatible? (srcsize=%i dstsize=%i)",
                      int(fromLevel.size), int(toLevel.size));
            return false;
        }
        // A level that reaches past its block is left out of the CPU copy, while the device copy
        // below still runs.
        if (fromLevel.offset + fromLevel.size <= from.size && toLevel.offset + toLevel.size <= to.size)
            std::memcpy(to.data + toLevel.offset, from.data + fromLevel.offset, fromLevel.size);
    }
    GetGfxDevice().CopyTextureElement(src->GetTextureID(), srcElement, srcMip, src->GetMipmapCount(),
                                      dst->GetTextureID(), dstElement, dstMip, dst->GetMipmapCount());
    return true;
}

bool CopyTexture(Texture* src, int srcElement, int srcMip, int srcX, int srcY, int srcWidth, int srcHeight,
                 Texture* dst, int dstElement, int dstMip, int dstX, int dstY)
{
    // The mip levels must be known to be in range before LevelSide shifts by them below.
    if (!ValidateElements(src, srcElement, srcMip, dst, dstElement, dstMip))
        return false;
    const int srcId = src->GetInstanceID();
    // With negatives refused first, the fit tests below need an upper bound only. A width or
    // height of zero is accepted.
    if (srcX < 0 || srcY < 0 || srcWidth < 0 || srcHeight < 0 || dstX < 0 || dstY < 0)
    {
        CopyError(srcId,
                  "Graphics.CopyTexture called with negative region coordinate or size (srcX %i, srcY %i, srcWidth "
                  "%i, srcHeight %i, dstX %i, dstY %i)",
                  srcX, srcY, srcWidth, srcHeight, dstX, dstY);
        return false;
    }
    // Sums in 64 bits: coordinates near the largest int must not wrap into a fit.
    const int srcLevelWidth = LevelSide(src->GetDataWidth(), srcMip);
    const int srcLevelHeight = LevelSide(src->GetDataHeight(), srcMip);
    // The end is exclusive: on a level 128 wide, srcX 100 with width 28 ends at 128 and fits,
    // while width 29 is refused.
    if (int64_t(srcX) + srcWidth > srcLevelWidth || int64_t(srcY) + srcHeight > srcLevelHeight)
    {
        CopyError(srcId,
                  "Graphics.CopyTexture called with region not fitting in source element (srcX %i, srcY %i, srcWidth "
                  "%i, srcHeight %i, srcMip %i)",
                  srcX, srcY, srcWidth, srcHeight, srcMip);
        return false;
    }
    // The destination rectangle has the source's size, since the copy does not scale.
    if (int64_t(dstX) + srcWidth > LevelSide(dst->GetDataWidth(), dstMip) ||
        int64_t(dstY) + srcHeight > LevelSide(dst->GetDataHeight(), dstMip))
    {
        CopyError(srcId,
                  "Graphics.CopyTexture called with region not fitting in destination element (dstX %i, dstY %i, "
                  "srcWidth %i, srcHeight %i, dstMip %i)",
                  dstX, dstY, srcWidth, srcHeight, dstMip);
        return false;
    }
    CopyRegionPixels(*src, srcElement, srcMip, srcX, srcY, srcWidth, srcHeight, *dst, dstElement, dstMip, dstX, dstY);
    if (!src->HasDepthFormat())
    {
        GetGfxDevice().CopyTextureRegion(src->GetTextureID(), srcElement, srcMip, src->GetMipmapCount(), srcX, srcY,
                                         srcWidth, srcHeight, dst->GetTextureID(), dstElement, dstMip,
                                         dst->GetMipmapCount(), dstX, dstY);
        return true;
    }
    // A depth surface can only be copied as a whole level.
    if (srcWidth == srcLevelWidth && srcHeight == srcLevelHeight && dstX == 0 && dstY == 0)
    {
        // srcX and srcY need no test of their own: with the full width and height, the fit check
        // above passes only when both are 0.
        GetGfxDevice().CopyTextureElement(src->GetTextureID(), srcElement, srcMip, src->GetMipmapCount(),
                                          dst->GetTextureID(), dstElement, dstMip, dst->GetMipmapCount());
        return true;
    }
    ErrorStringObject("Graphics.CopyTexture called with depth resource with region not fitting whole subresource",
                      srcId);
    return false;
}
