/*
 * Checks a whole-texture upload, picks a format the device can take and sends the levels to GL
 * through GLApi, converting them on the CPU where the format had to be replaced. UploadTexture
 * prepares a record's GL name and binding, then hands over to UploadTextureLevels, which runs
 * CheckTextureUpload before it touches GL, allocates storage where the target or the format row
 * needs it, and walks the caller's data level by level. UploadTextureRegion2D is a separate path
 * with its own checks, and expects a texture that already has storage. A level count of 0 means
 * the upload was refused.
 */
#include "Runtime/GfxDevice/opengles/TextureUploadGLES.h"

#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Core/Containers/String.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Log/LogMessageOnce.h"
#include "Runtime/GfxDevice/ConvertImage.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/opengles/GLApi.h"
#include "Runtime/GfxDevice/opengles/GLTextureRecord.h"
#include "Runtime/GfxDevice/opengles/TextureFormatsGLES.h"

#include <cstring>

namespace
{
// Limits taken while the device has not reported its own.
const int kDefaultMaxTextureSize = 16384;
const int kDefaultMaxArrayLayers = 2048;

// Zero means the device has reported nothing, and a value above the int range would not survive
// the cast, so both take the fallback.
int Limit(uint32_t reported, int fallback)
{
    return reported != 0 && reported <= 0x7fffffffu ? static_cast<int>(reported) : fallback;
}

// Covers size bytes of texels of the format with the fallback colour (R 128, G 128, B 255,
// A 255), or with zeros where the colour has no texel of that format.
void FillWithFallbackColor(GfxFormat format, uint8_t* destination, size_t size)
{
    static const uint8_t kColor[4] = {128, 128, 255, 255};
    // A compressed block is not a single texel, so compressed formats get size 0 here and go to
    // the zero fill below.
    const uint32_t texelBytes = IsCompressedFormat(format) ? 0 : GetBlockSize(format);
    uint8_t texel[16] = {};
    // The colour is converted once, as a 1 x 1 x 1 image. The 16-byte buffer bounds the texel
    // sizes this can serve; larger ones are zeroed too.
    if (texelBytes == 0 || texelBytes > sizeof(texel) ||
        !ConvertImage(kGfxFormatRGBA8_UNorm, kColor, format, texel, 0, 1, 1, 1))
    {
        std::memset(destination, 0, size);
        return;
    }
    for (size_t at = 0; at + texelBytes <= size; at += texelBytes)
        std::memcpy(destination + at, texel, texelBytes);
}
} // namespace

// Sums the levels with the same halving that ForEachUploadLevel uses to walk them; if the two
// differed, the size check would no longer cover the bytes read. An array counts one slice here,
// because UploadLevelDepth answers 1 for anything but a volume. For 8 x 8 RGBA8 with 4 levels the
// sum is 256 + 64 + 16 + 4 = 340 bytes.
size_t ComputeUploadSliceSize(GfxFormat format, int dimension, int width, int height, int depth, int mipCount)
{
    if (width <= 0 || height <= 0 || depth <= 0 || mipCount <= 0)
        return 0;
    size_t total = 0;
    for (int level = 0; level < mipCount && level < 32; ++level)
    {
        // A positive int shifted right by 31 is already 0, so from level 31 on the side is taken
        // as 1 without shifting.
        const int w = level < 31 && (width >> level) > 1 ? width >> level : 1;
        const int h = level < 31 && (height >> level) > 1 ? height >> level : 1;
        total += ComputeGfxVolumeSize(w, h, UploadLevelDepth(dimension, depth, level), format);
    }
    return total;
}

// The order matters: sizes are known to be positive and within limits before mip and byte counts
// are derived from them. The first failure logs its reason and ends the check.
bool CheckTextureUpload(const TextureUploadDesc& desc, const GraphicsCaps& caps)
{
    if (!IsValidGfxFormat(desc.format) || desc.format == kGfxFormatNone || GetBlockSize(desc.format) == 0)
    {
        ErrorStringMsg("Texture upload refused: unknown graphics format %u.", static_cast<unsigned>(desc.format));
        return false;
    }
    const core::string name = GetGfxFormatName(desc.format);
    if (desc.dimension < 2 || desc.dimension > 6)
    {
        ErrorStringMsg("Texture upload refused: unknown texture dimension %d.", desc.dimension);
        return false;
    }
    const bool cube = desc.dimension == 4 || desc.dimension == 6;
    const int maxSize =
        cube ? Limit(caps.maxCubeMapSize, kDefaultMaxTextureSize) : Limit(caps.maxTextureSize, kDefaultMaxTextureSize);
    // Depth counts slices or whole cubes, so for cube arrays the layer limit is divided by the six
    // faces: 2048 layers allow 341 cubes. 2D textures and cube maps keep a maximum of 1.
    int maxDepth = 1;
    if (desc.dimension == 3)
        maxDepth = maxSize;
    else if (desc.dimension == 5 || desc.dimension == 6)
        maxDepth = Limit(caps.maxTextureArrayLayers, kDefaultMaxArrayLayers) / (desc.dimension == 6 ? 6 : 1);
    if (desc.width < 1 || desc.height < 1 || desc.depth < 1 || desc.width > maxSize || desc.height > maxSize ||
        desc.depth > maxDepth)
    {
        ErrorStringMsg("Texture upload refused: a %s texture of %d x %d x %d is beyond the limits (%d x %d x %d).",
                       name.c_str(), desc.width, desc.height, desc.depth, maxSize, maxSize, maxDepth);
        return false;
    }
    if (cube && desc.width != desc.height)
    {
        ErrorStringMsg("Texture upload refused: cube map faces of %d x %d are not square.", desc.width, desc.height);
        return false;
    }
    // Of the depths, just a volume's shrinks with the mips, so the slices of an array must not
    // lengthen the allowed chain.
    const int maxMips = MipLevelCountForSize(desc.width, desc.height, desc.dimension == 3 ? desc.depth : 1);
    if (desc.mipCount < 1 || desc.mipCount > maxMips)
    {
        ErrorStringMsg("Texture upload refused: %d mip levels for a %d x %d x %d texture (at most %d).", desc.mipCount,
                       desc.width, desc.height, desc.depth, maxMips);
        return false;
    }
    // Without data there are no bytes to measure, and the upload goes on as a plain allocation.
    if (desc.data == nullptr)
        return true;
    const size_t slice =
        ComputeUploadSliceSize(desc.format, desc.dimension, desc.width, desc.height, desc.depth, desc.mipCount);
    // A caller's stride may exceed the levels' size and leave padding between slices; a smaller
    // one would make slices overlap and is refused below.
    const size_t stride = desc.bytesPerSlice != 0 ? desc.bytesPerSlice : slice;
    const size_t faces = static_cast<size_t>(UploadFaceCount(desc.dimension, desc.depth));
    if (stride < slice)
    {
        ErrorStringMsg("Texture upload refused: faces or slices %zu bytes apart hold %s levels of %zu bytes.", stride,
                       name.c_str(), slice);
        return false;
    }
    // (faces - 1) * stride + slice, without wrapping.
    const size_t limit = static_cast<size_t>(-1);
    // Testing for more than one face first keeps the divisor from being zero.
    if (faces > 1 && stride > (limit - slice) / (faces - 1))
    {
        ErrorStringMsg("Texture upload refused: %zu faces or slices of %zu bytes do not fit in memory.", faces, stride);
        return false;
    }
    // The last slice needs its levels but no padding after them. Six cube faces of 340 bytes
    // placed 512 apart need 5 * 512 + 340 = 2900 bytes.
    const size_t needed = (faces - 1) * stride + slice;
    if (desc.dataSize < needed)
    {
        ErrorStringMsg("Texture upload refused: %zu bytes of data for %s levels that need %zu.", desc.dataSize,
                       name.c_str(), needed);
        return false;
    }
    return true;
}

// Works in stages: check, choose the format, decide whether the data can be sent, allocate, then
// convert and upload each level. AllocateTexture answers at least 1, which leaves 0 to mean
// refusal; a texture left without data still returns its level count.
int UploadTextureLevels(GLApi& api, uint32_t name, GLenum target, const TextureUploadDesc& desc,
                        GfxFormat* uploadFormatOut)
{
    // Cleared first, so that a refused call reports no format.
    if (uploadFormatOut != nullptr)
        *uploadFormatOut = kGfxFormatNone;
    const GraphicsCaps& caps = GetGraphicsCaps();
    if (!CheckTextureUpload(desc, caps))
        return 0;

    GfxFormat uploadFormat = GetNearestSampleableFormat(desc.format);
    if (uploadFormat == kGfxFormatNone)
    {
        // Nothing along the chain samples: GL may still take the format itself (depth formats).
        if (api.GetFormatDesc(desc.format).internalFormat == 0)
        {
            ErrorStringMsg("Texture upload refused: the device has no format for %s.",
                           GetGfxFormatName(desc.format).c_str());
            return 0;
        }
        uploadFormat = desc.format;
    }
    const bool converting = uploadFormat != desc.format;
    if (converting && IsCompressedFormat(desc.format))
        WarnFormatDecompression(desc.format);
    bool withData = desc.data != nullptr;
    // Data the device cannot take and no software decoder turns into what it can take is sent
    // in the fallback colour, so no level reaches GL unwritten.
    const bool undecodable = converting && withData && !CanConvertImage(desc.format, uploadFormat);
    if (undecodable)
    {
        const core::string message = GetGfxFormatName(desc.format) +
                                     " texture data cannot be decoded on this device; it is uploaded in the fallback "
                                     "colour.";
        LogMessageOnce(message.c_str(), kLogModeError);
    }
    const GLFormatDesc& row = api.GetFormatDesc(uploadFormat);
    // GL reads texels of its external format and type: data of another texel size would be
    // read short or past its end (24-bit depth goes to GL as 32-bit words).
    const uint32_t glBytes = GLTexelBytes(row);
    if (withData && !IsCompressedFormat(uploadFormat) && glBytes != GetBlockSize(uploadFormat))
    {
        ErrorStringMsg("%s texels of %u bytes are not what GL reads (%u bytes); the texture is left empty.",
                       GetGfxFormatName(uploadFormat).c_str(), GetBlockSize(uploadFormat), glBytes);
        // Clearing the flag turns the rest into a storage-only upload: the allocation below runs
        // and the function returns before it reads the data.
        withData = false;
    }
    if (uploadFormatOut != nullptr)
        *uploadFormatOut = uploadFormat;

    if (caps.hasTextureSwizzle && !converting)
    {
        uint32_t swizzle[4];
        GetFormatSamplingSwizzle(uploadFormat, swizzle);
        // The swizzle is a parameter of whichever texture is bound to the target, so the bind has
        // to come first.
        api.BindTexture(name, target);
        api.SetTextureSwizzle(target, swizzle[0], swizzle[1], swizzle[2], swizzle[3]);
    }

    const bool array = desc.dimension == 5 || desc.dimension == 6;
    int levels = desc.mipCount;
    // Arrays and immutable rows are filled by sub-image calls, which need existing storage, and
    // without data the allocation is the whole job. A 2D or cube texture with data on a mutable
    // row skips this, since UploadTextureImage then defines each level with a full image call.
    if (array || (row.flags & kGLFormatFlagImmutableStorage) != 0 || !withData)
    {
        // GL counts the layers of a cube array in faces, so 2 cubes become 12. The six faces of a
        // cube map are implied by its target.
        const int depth = desc.dimension == 6 ? desc.depth * 6 : desc.dimension == 4 ? 1 : desc.depth;
        levels = api.AllocateTexture(name, target, uploadFormat, desc.mipCount, 1, desc.width, desc.height, depth);
    }
    if (!withData)
        return levels;

    // Level 0 is the largest, so one buffer of its size serves each level in turn. GL has finished
    // with client memory when an upload call returns, which allows the reuse.
    dynamic_array<uint8_t> converted(kMemTempAlloc);
    if (converting)
        converted.resize_uninitialized(
            ComputeGfxVolumeSize(desc.width, desc.height, desc.dimension == 3 ? desc.depth : 1, uploadFormat));
    ForEachUploadLevel(desc,
                       [&](int face, int level, int w, int h, int d, const uint8_t* data, size_t size)
                       {
                           // AllocateTexture may have kept fewer levels than the data holds.
                           // Returning skips just this visit; the walk still advances past the
                           // level's bytes to reach the next face.
                           if (level >= levels)
                               return;
                           if (converting)
                           {
                               // The size passed in counts bytes of the source format, while GL
                               // checks the size of what is sent.
                               size = ComputeGfxVolumeSize(w, h, d, uploadFormat);
                               // A level whose conversion fails gets the fallback colour and does
                               // not stop the others.
                               if (undecodable ||
                                   !ConvertImage(desc.format, data, uploadFormat, converted.data(), 0, w, h, d))
                                   FillWithFallbackColor(uploadFormat, converted.data(), size);
                               data = converted.data();
                           }
                           api.UploadTextureImage(name, target, face, uploadFormat, level, w, h, d, size, data);
                       });
    return levels;
}

int UploadTexture(GLApi& api, GLTextureRecord& record, const TextureUploadDesc& desc)
{
    EnsureGLTextureName(record, desc.dimension);
    api.BindTextureToUnit(0, record.name, record.target);
    GfxFormat uploadFormat = kGfxFormatNone;
    const int levels = UploadTextureLevels(api, record.name, record.target, desc, &uploadFormat);
    if (levels == 0)
        return 0;
    // Taken from the upload's results and not from the request, because the format may have been
    // replaced and the chain shortened.
    record.format = uploadFormat;
    record.internalFormat = api.GetFormatDesc(uploadFormat).internalFormat;
    record.width = static_cast<uint32_t>(desc.width);
    record.height = static_cast<uint32_t>(desc.height);
    record.depth = static_cast<uint32_t>(desc.dimension == 4 ? 6 : desc.dimension == 6 ? desc.depth * 6 : desc.depth);
    record.mipCount = static_cast<uint32_t>(levels);
    return levels;
}

// The texture must already have this level, in the format the same lookup gave when it was made.
// GL also requires compressed regions to start on block boundaries.
bool UploadTextureRegion2D(GLApi& api, uint32_t name, GfxFormat format, const void* data, size_t dataSize, int level,
                           int x, int y, int width, int height)
{
    if (!IsValidGfxFormat(format) || format == kGfxFormatNone || GetBlockSize(format) == 0)
    {
        ErrorStringMsg("Texture region upload refused: unknown graphics format %u.", static_cast<unsigned>(format));
        return false;
    }
    const size_t needed = ComputeGfxImageSize(width, height, format);
    if (data == nullptr || width < 1 || height < 1 || x < 0 || y < 0 || level < 0 || level > 31 || dataSize < needed)
    {
        ErrorStringMsg("Texture region upload refused: %zu bytes for a %d x %d %s region at (%d, %d) of level %d.",
                       data != nullptr ? dataSize : size_t(0), width, height, GetGfxFormatName(format).c_str(), x, y,
                       level);
        return false;
    }
    api.BindTextureToUnit(0, name, GL_TEXTURE_2D);
    GfxFormat uploadFormat = GetNearestSampleableFormat(format);
    if (uploadFormat == kGfxFormatNone)
        uploadFormat = format;
    if (uploadFormat == format)
    {
        // Passing the computed size and not dataSize leaves extra bytes after the region unread,
        // and GL expects the exact size for compressed data.
        api.UploadTextureSubImage(name, GL_TEXTURE_2D, format, level, x, y, 0, width, height, 1, needed, data);
        return true;
    }
    dynamic_array<uint8_t> converted(kMemTempAlloc);
    converted.resize_uninitialized(ComputeGfxImageSize(width, height, uploadFormat));
    // There is no fallback colour here: a failed conversion leaves the region with its earlier
    // contents.
    if (!ConvertImage(format, data, uploadFormat, converted.data(), 0, width, height, 1))
        return false;
    api.UploadTextureSubImage(name, GL_TEXTURE_2D, uploadFormat, level, x, y, 0, width, height, 1, converted.size(),
                              converted.data());
    return true;
}
