/*
 * Keeps a 2D texture's pixels in a reference-counted CPU block and brings them to the device.
 * Where the device takes their size they go up as they are; otherwise a copy scaled to a device
 * size goes under the main id and a padded copy under the secondary id. Pixels come from
 * InitTexture, from the stored form, or from a resource file through the upload queue;
 * PlanDeviceCopies makes the size decision for direct and queued uploads alike. m_Uploaded and
 * m_PaddedCopyUploaded record which ids hold data, and binding, settings and deletion follow them.
 * UploadTexture releases the block of a non-readable texture, so pixels must be written before
 * Apply.
 */
#include "Runtime/Textures/Texture2D.h"

#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceSharedRecords.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/ImageOperations.h"
#include "Runtime/GfxDevice/TextureDecompression.h"
#include "Runtime/Objects/TypeRegistry.h"
#include "Runtime/Serialize/BinaryReadTransfer.h"
#include "Runtime/Serialize/BinaryWriteTransfer.h"
#include "Runtime/Serialize/CheckedReadTransfer.h"
#include "Runtime/Serialize/RemapTransfer.h"
#include "Runtime/Serialize/TypeTreeTransfer.h"
#include "Runtime/Textures/AsyncUploadQueue.h"
#include "Runtime/Textures/Cubemap.h"
#include "Runtime/Textures/RenderTexture.h"
#include "Runtime/Textures/BlockTexture.h"
#include "Runtime/Textures/TexturePixelData.h"

#include <algorithm>
#include <climits>
#include <cstring>

VIREL_IMPLEMENT_OBJECT_CLASS(Texture2D, "", Texture2D::kPersistentTypeID)

namespace
{
// The type tree, the reader and the remap pass declare this same number; a change of the stored
// fields needs a new one and a branch for the old layout in TransferReadImage.
constexpr int32_t kTexture2DVersion = 2;
constexpr uint32_t kHideInEditor = 16;
constexpr uint32_t kNotEditable = 1;
// UploadTexture passes this one for the main id of a readable texture; the padded copy goes up
// with the default flags in either case.
constexpr int kUploadFlagsReadable = 3;
constexpr int kUploadFlagsDefault = 1;
// The texel a texture that fits on no level of the device becomes (ARGB32: A, R, G, B).
constexpr uint8_t kFallbackTexel[4] = {255, 128, 128, 255};

// Clearing the lowest set bit leaves zero when there was just one: 8 & 7 is 0, while 12 & 11 is 8.
// Zero and negative values are refused first.
bool IsPowerOfTwo(int value)
{
    return value > 0 && (value & (value - 1)) == 0;
}

// Rounds up: 5 gives 8, 8 stays 8, and zero or less gives 0. Doubling stops at 2^30, because one
// more shift would overflow a signed int, so larger values come back as 2^30.
int NextPowerOfTwo(int value)
{
    if (value <= 0)
        return 0;
    int result = 1;
    while (result < value && result < (1 << 30))
        result <<= 1;
    return result;
}

// Counts shifts from -1 until no bit is left: 1 gives 0, 256 and 300 both give 8, and 0 gives -1.
int FloorLog2(int value)
{
    int result = -1;
    while (value > 0)
    {
        value >>= 1;
        ++result;
    }
    return result;
}

// The source level whose size best fits a target of width x height.
int BestFittingLevel(int sourceWidth, int sourceHeight, int mipCount, int width, int height)
{
    // Each difference of logarithms is the number of halvings that side needs, and the larger one
    // wins. A 256 x 64 source for a 64 x 64 target gives max(0, 8 - 6, 6 - 6) = 2, the 64 x 16
    // level. The 0 covers targets larger than the source, and the level count caps the result.
    const int fit =
        std::max({0, FloorLog2(sourceWidth) - FloorLog2(width), FloorLog2(sourceHeight) - FloorLog2(height)});
    return std::min(std::max(mipCount - 1, 0), fit);
}

// Halves rounding down but stays at one texel or more: a side of 5 gives 5, 2, 1, 1. Levels from
// 31 on skip the shift, since shifting an int by 32 or more is undefined.
int LevelSide(int side, int level)
{
    return std::max(1, level < 31 ? side >> level : 0);
}

// A view of the block (written through only by callers that own it unshared).
TextureImageChain ChainOf(const TexturePixelData& data)
{
    // Sources and targets share one chain type with a writable pointer, hence the const_cast. The
    // view takes no reference, so the block must outlive it.
    TextureImageChain chain;
    chain.data = const_cast<uint8_t*>(data.GetImageData());
    chain.bytesPerImage = data.GetBytesPerImage();
    chain.width = data.GetWidth();
    chain.height = data.GetHeight();
    chain.mipCount = data.GetMipCount();
    chain.imageCount = data.GetImageCount();
    chain.format = data.GetFormat();
    return chain;
}

// How many whole levels of the image (from level 0) its bytes per image hold, at most mipCount.
int LevelsPresent(const TexturePixelData& data, int mipCount)
{
    // The block's own level count is replaced before measuring, so the bytes decide and the
    // argument is just the ceiling.
    TextureImageChain chain = ChainOf(data);
    chain.mipCount = mipCount;
    return chain.LevelsHeld();
}

// Writes the fallback colour over a whole CPU image (a stand-in for pixels that cannot be made).
void FillWithFallbackColor(const ImageRef& image)
{
    // The fallback texel is kept as A, R, G, B and the colour takes R, G, B, A, so index 0 is
    // passed last.
    const ColorRGBA32 color(kFallbackTexel[1], kFallbackTexel[2], kFallbackTexel[3], kFallbackTexel[0]);
    image.ClearImage(color, 3);
}

} // namespace

// Images lie bytesPerImage apart, each with its levels from the largest down, so a level starts
// after the sizes of those above it: level 1 of a 4 x 4 RGBA32 image starts at byte 64. Returns
// false for an index out of range.
bool TextureImageChain::GetLevel(int image, int mip, uint8_t*& levelData, int& levelWidth, int& levelHeight) const
{
    if (data == nullptr || image < 0 || image >= imageCount || mip < 0 || mip >= mipCount || mip > 30)
        return false;
    const size_t start = TotalMipLevelsByteSize(width, height, format, mip);
    levelWidth = LevelSide(width, mip);
    levelHeight = LevelSide(height, mip);
    // mipCount may claim more levels than the bytes hold, so the end of the level is checked too.
    // On this failure the width and height are already overwritten while levelData is untouched.
    if (start + ComputeTextureLevelSize(levelWidth, levelHeight, format) > bytesPerImage)
        return false;
    levelData = data + bytesPerImage * size_t(image) + start;
    return true;
}

// Adds level sizes from the top and stops at the first that would pass bytesPerImage, so a partly
// present level is not counted. A 4 x 4 RGBA32 chain needs 64 + 16 + 4 = 84 bytes; with 80 it
// holds two levels.
int TextureImageChain::LevelsHeld() const
{
    size_t used = 0;
    int levels = 0;
    for (; levels < mipCount && levels < 31; ++levels)
    {
        used += ComputeMipLevelSize(width, height, format, levels);
        if (used > bytesPerImage)
            break;
    }
    return levels;
}

// Fills both device copies from one source, image by image. PlanDeviceCopies gives the two copies
// equal sizes and level counts, so the padded chain's count drives the loop for both. A null
// scaled chain means that just the padded copy is wanted.
void ConvertImagesForDevice(const TextureImageChain& source, const TextureImageChain* scaled,
                            const TextureImageChain& padded, const char* textureName)
{
    const TextureFormat format = source.format;
    const bool compressed = IsBlockCompressedTextureFormat(format);
    // Counts the levels whose bytes are really there, because both copies may be asked for more
    // levels than the source has.
    const int sourceMips = source.LevelsHeld();
    // The loops just set these flags and the messages follow after them, so a texture with many
    // levels and images logs each problem once.
    bool undecodable = false;
    bool unpaddable = false;
    for (int image = 0; image < source.imageCount; ++image)
    {
        for (int level = 0; level < padded.mipCount; ++level)
        {
            uint8_t* targetData = nullptr;
            int tw = 0, th = 0;
            uint8_t* data = nullptr;
            int w = 0, h = 0;
            // The source level is chosen by size, not by number, since rounding up shifts the
            // match. For 100 x 100 scaled to 128 x 128, target levels 0 and 1 (128 and 64) both
            // read source level 0, and target level 2 (32) reads level 1 (50).
            if (scaled != nullptr && scaled->GetLevel(image, level, targetData, tw, th) &&
                source.GetLevel(image, BestFittingLevel(source.width, source.height, sourceMips, tw, th), data, w, h))
            {
                const ImageRef target(tw, th, RowBytesForFormat(tw, scaled->format), scaled->format, targetData);
                if (!compressed)
                    CopyImageConverting(target, ImageRef(w, h, RowBytesForFormat(w, format), format, data),
                                        kImageCopyBilinear);
                else
                {
                    // The decode buffer's sides are rounded up to multiples of four: a 10 x 6
                    // level is decoded into 12 x 8. The clip back to 10 x 6 keeps the extra texels
                    // out of the scaled result.
                    ImageBuffer decoded(((w + 3) / 4) * 4, ((h + 3) / 4) * 4, kTexFormatRGBA32);
                    if (DecodeCompressedImage(format, kTexFormatRGBA32, w, h, data, decoded.width, decoded.height,
                                              decoded.data))
                        CopyImageConverting(target, decoded.ClipImage(0, 0, w, h), kImageCopyBilinear);
                    else
                    {
                        FillWithFallbackColor(target);
                        undecodable = true;
                    }
                }
            }
            // The padded copy keeps the texel scale: level n of the source in the corner of level n.
            const int from = std::min(level, sourceMips - 1);
            // Past the source's last level that level is used again. When the source does not hold
            // even level 0, from is -1 and the padded level stays as its block was made.
            if (from < 0 || !source.GetLevel(image, from, data, w, h) ||
                !padded.GetLevel(image, level, targetData, tw, th))
                continue;
            if (compressed)
            {
                // The padding copies rows of whole blocks: a level that holds fewer bytes than that
                // (or a destination that does) is left blank rather than read or written past.
                if (PaddedCompressedImageSize(format, w, h) <= ComputeTextureLevelSize(w, h, format) &&
                    PaddedCompressedImageSize(format, tw, th) <= ComputeTextureLevelSize(tw, th, format))
                    PadCompressedImage(format, data, w, h, targetData, tw, th, true);
                else
                {
                    std::memset(targetData, 0, ComputeTextureLevelSize(tw, th, format));
                    unpaddable = true;
                }
            }
            else
            {
                // Source and target share the format here, so texels go to the corner at their own
                // scale without resampling.
                const ImageRef corner(tw, th, RowBytesForFormat(tw, format), format, targetData);
                CopyImageAtOffset(corner, 0, 0, ImageRef(w, h, RowBytesForFormat(w, format), format, data));
                // The used area is clamped to the target, because a source level used again can be
                // larger than the small target level it goes into.
                PadImageEdges(corner, std::min(w, tw), std::min(h, th));
            }
        }
    }
    if (unpaddable)
        ErrorStringMsg("Texture '%s' has levels of format %d whose blocks cannot be padded to the device's size: "
                       "its padded copy is left blank there.",
                       textureName, int(format));
    if (undecodable)
        ErrorStringMsg("Texture '%s' has pixels of format %d that cannot be decoded here: its converted copy shows "
                       "the fallback colour.",
                       textureName, int(format));
}

// Tests ranges of the enumeration, so the answer depends on the order of the format codes: a
// format placed inside one of these ranges counts as compressed.
bool IsBlockCompressedTextureFormat(int format)
{
    return (format >= kTexFormatDXT1 && format <= kTexFormatDXT5) ||
           (format >= kTexFormatBC6H && format <= kTexFormatATC_RGBA8) ||
           (format >= kTexFormatEAC_R && format <= kTexFormatASTC_RGBA_12x12);
}

// Gives the multiple that TextureSizeForDevice rounds each side up to. A result of 1 does not mean
// uncompressed: the larger ASTC formats count as compressed above but keep their sizes here.
int GetTextureSizeRoundingBlock(int format)
{
    const bool fourByFour = (format >= kTexFormatDXT1 && format <= kTexFormatDXT5) ||
                            (format >= kTexFormatBC6H && format <= kTexFormatDXT5Crunched) ||
                            (format >= kTexFormatETC_RGB4 && format <= kTexFormatATC_RGBA8) ||
                            (format >= kTexFormatEAC_R && format <= kTexFormatETC2_RGBA8);
    return fourByFour ? 4 : 1;
}

// InitTexture and the check on stored sizes both ask here, so textures made in code and textures
// read from a file start from the same list of formats. Codes in the gaps between the ranges are
// refused.
bool IsCreatableTextureFormat(int format)
{
    return (format >= kTexFormatAlpha8 && format <= kTexFormatBC5) ||
           (format >= kTexFormatPVRTC_RGB2 && format <= kTexFormatATC_RGBA8) ||
           (format >= kTexFormatEAC_R && format <= kTexFormatR8);
}

// Rounds up to whole blocks first, then to a power of two where the device needs one. With blocks
// of four, 10 becomes 12, and 16 when a power of two is needed; zero or less gives 0.
int TextureSizeForDevice(int size, bool hasMips, int format)
{
    const GraphicsCaps& caps = GetGraphicsCaps();
    const int block = GetTextureSizeRoundingBlock(format);
    int s = size <= 0 ? 0 : ((size + block - 1) / block) * block;
    // Compressed formats can need powers of two where plain ones do not, so this runs before the
    // general rule, which would let an image without mips through at support level 1.
    if (IsBlockCompressedTextureFormat(format) && caps.npotSupport <= 1 && caps.compressedTexturesNeedPowerOfTwo)
        s = NextPowerOfTwo(s);
    // Support is graded: 0 takes powers of two alone, 1 takes other sizes without mips, and 2
    // takes them with mips as well.
    const bool npotAllowed = hasMips ? caps.npotSupport == 2 : caps.npotSupport > 0;
    return npotAllowed ? s : NextPowerOfTwo(s);
}

Texture2D::Texture2D(MemoryLabel label, ObjectCreationMode mode) : Super(label, mode)
{
    // The second id is reserved here, before it is known whether a padded copy will be needed, so
    // an upload can use it at once. Without a device it comes straight from the id counter.
    m_SecondaryTexID = IsGfxDevicePresent() ? GetGfxDevice().CreateTextureID() : GfxDevice::NextTextureID();
}

Texture2D::~Texture2D()
{
    // Normally gone with the cleanup; an object destroyed without it still frees its block.
    ReleasePixelData();
}

void Texture2D::MainThreadCleanup()
{
    // The order matters: a pending streamed upload finishes while its target ids still exist, then
    // the device copies are deleted, then the ids are given back. The base runs last because it
    // gives up the main id, which DeleteGPUTextures still needs.
    FinishPendingAsyncUpload();
    DeleteGPUTextures();
    ReleasePixelData();
    if (m_SecondaryTexID.IsValid())
    {
        UnregisterTextureID(m_SecondaryTexID);
        if (IsGfxDevicePresent())
            GetGfxDevice().FreeTextureID(m_SecondaryTexID);
        // Cleared so that a second cleanup does not give the same id back twice.
        m_SecondaryTexID = TextureHandle();
    }
    Super::MainThreadCleanup();
}

void Texture2D::Reset()
{
    Super::Reset();
    m_TextureSettings = GLTextureSettings();
}

// Counts the object alone, without the pixel block or the device copies.
int64_t Texture2D::GetRuntimeMemorySize() const
{
    return static_cast<int64_t>(sizeof(Texture2D));
}

// Gives up this texture's reference; the pixels live on while something else holds the block.
// Clearing the pointer makes repeated calls harmless, which the destructor needs after a normal
// cleanup.
void Texture2D::ReleasePixelData()
{
    if (m_PixelData != nullptr)
        m_PixelData->Release();
    m_PixelData = nullptr;
}

// The block's own format wins while there is one, and the stored code answers after the block is
// released. The code -1, set for refused pixels, reads as ARGB32.
TextureFormat Texture2D::FormatOrDefault() const
{
    if (m_PixelData != nullptr)
        return m_PixelData->GetFormat();
    return m_TextureFormat >= 0 ? static_cast<TextureFormat>(m_TextureFormat) : kTexFormatARGB32;
}

// Reads the stored sides, so it runs after they are set; a side of 0 makes it false.
// PlanDeviceCopies and ApplySettings use the result.
void Texture2D::UpdatePowerOfTwo()
{
    m_DataIsPowerOfTwo = IsPowerOfTwo(m_Width) && IsPowerOfTwo(m_Height);
}

// The two flags work together: the first makes the next upload release the CPU block, and the
// second records that the GPU copy cannot be made again, which IsReloadable and the unload and
// upload calls respect.
void Texture2D::MarkNonReadable()
{
    m_IsReadable = false;
    m_DataDiscarded = true;
}

// Shaders get the padded copy while there is one; the scaled copy stays under the stored id.
TextureHandle Texture2D::GetTextureID() const
{
    return m_PaddedCopyUploaded ? m_SecondaryTexID : GetStoredTextureID();
}

// While the padded copy binds, a texel is measured by the texture's own sides and not the
// device's: a texture 100 wide padded to 128 gives 0.01. A side of 0 gives 1 instead of a division
// by zero.
Vector2f Texture2D::GetTexelSize() const
{
    if (m_PaddedCopyUploaded)
        return Vector2f(m_Width > 0 ? 1.0f / float(m_Width) : 1.0f, m_Height > 0 ? 1.0f / float(m_Height) : 1.0f);
    return GetStoredTexelSize();
}

// Answers for this texture and not for the device alone. At support level 1 a texture without mips
// is taken and one with mips is not, and a compressed one is refused if the device wants powers of
// two for those formats.
bool Texture2D::IsNonPowerOfTwoSupported() const
{
    const GraphicsCaps& caps = GetGraphicsCaps();
    if (caps.npotSupport == 0)
        return false;
    if (caps.npotSupport == 1 && caps.compressedTexturesNeedPowerOfTwo &&
        IsBlockCompressedTextureFormat(FormatOrDefault()))
        return false;
    return HasMipMap() ? caps.npotSupport == 2 : caps.npotSupport > 0;
}

bool Texture2D::IsReloadable() const
{
    // Discarded data overrules the rest, even while a CPU block still exists.
    if (m_DataDiscarded)
        return false;
    return m_PixelData != nullptr || m_IsReadable || CanReloadFromDisk();
}

const uint8_t* Texture2D::GetRawImageData() const
{
    return m_PixelData != nullptr ? m_PixelData->GetImageData() : nullptr;
}

// The pointer is read after unsharing because that may replace the block. A pointer taken earlier
// from GetRawImageData may then belong to a block that other holders keep.
uint8_t* Texture2D::GetRawImageDataForWrite()
{
    UnshareImageData();
    return m_PixelData != nullptr ? m_PixelData->GetImageData() : nullptr;
}

size_t Texture2D::GetRawImageDataSize() const
{
    return m_PixelData != nullptr ? m_PixelData->GetImageDataSize() : 0;
}

// Copies on write: a block with a single holder is used as it is. The clone is made before the
// shared reference is dropped, so a failed copy leaves the texture with its pixels.
void Texture2D::UnshareImageData()
{
    if (m_PixelData == nullptr || m_PixelData->IsUnique())
        return;
    TexturePixelData* copy = m_PixelData->Clone();
    if (copy == nullptr)
    {
        ErrorStringObject("Texture pixels could not be copied for writing", GetInstanceID());
        return;
    }
    m_PixelData->Release();
    m_PixelData = copy;
}

// Runs its checks before it changes the object, so a texture refused by them keeps its former
// pixels and device copies. A failed allocation comes later, when those are gone. Nothing is
// uploaded here; Apply does that.
bool Texture2D::InitTexture(int width, int height, TextureFormat format, int flags, int imageCount, int mipCount,
                            intptr_t nativeTexture)
{
    // The cast turns a negative side into a very large number, so one comparison refuses both ends
    // of the range. A side of 0 passes.
    if (static_cast<unsigned>(width) > unsigned(kMaxTextureSize) ||
        static_cast<unsigned>(height) > unsigned(kMaxTextureSize))
    {
        ErrorStringObject("Texture has out of range width / height", GetInstanceID());
        return false;
    }
    if (!IsCreatableTextureFormat(format))
    {
        ErrorStringObject("TextureFormat is invalid!", GetInstanceID());
        return false;
    }
    if (format >= kTexFormatRHalf && format <= kTexFormatRGB9e5Float &&
        !GetGraphicsCaps().supportsTextureFormat[format])
    {
        char message[96];
        std::snprintf(message, sizeof(message), "TextureFormat %d is not supported on this platform",
                      static_cast<int>(format));
        ErrorStringObject(message, GetInstanceID());
        return false;
    }
    const bool mipmaps = (flags & kMipmapMask) != 0;
    // The longest chain is measured at the device's size, which can have more levels than the
    // texture's own: 100 texels rounded up to 128 give 8 levels instead of 7.
    const int fullChain =
        MipLevelCountForSize(TextureSizeForDevice(width, true, format), TextureSizeForDevice(height, true, format), 1);
    // The level count the pixels hold: the requested count when it is a real chain length, the
    // whole chain for -1, one level without mipmaps. Pixels and count always agree, so nothing
    // later reads levels the block does not have.
    int levels = 1;
    // For a 16 x 16 texture, whose chain has 5 levels, -1 gives 5, 3 gives 3, and 9 is out of
    // range and gives 1.
    if (mipmaps)
        levels = mipCount == -1 ? fullChain : (mipCount >= 1 && mipCount <= fullChain ? mipCount : 1);
    const size_t imageSize = TotalMipLevelsByteSize(width, height, format, levels);
    // The products are formed in 64 bits so that a large image count cannot wrap round. The total
    // must fit a signed 32-bit size both with and without the block's padding.
    if (imageCount < 0 ||
        static_cast<uint64_t>(imageSize) * static_cast<uint64_t>(imageCount) > static_cast<uint64_t>(INT32_MAX) ||
        static_cast<uint64_t>(imageSize) * static_cast<uint64_t>(imageCount) + TexturePixelData::PaddingBytes(format) >
            static_cast<uint64_t>(INT32_MAX))
        return false;
    // The caller's device texture is tied to this texture's main id. Setting kNoCPUData means no
    // block is made, and DeleteGPUTextures later reads the same flag to undo the registration.
    if (nativeTexture != 0)
    {
        if (IsGfxDevicePresent())
            GetGfxDevice().RegisterNativeTexture(GetStoredTextureID(), reinterpret_cast<void*>(nativeTexture),
                                                 kTexDim2D);
        flags |= kNoCPUData;
    }
    return InitTextureInternal(width, height, format, imageSize, imageCount, levels, flags);
}

bool Texture2D::InitTextureInternal(int width, int height, TextureFormat format, size_t imageSize, int imageCount,
                                    int mipCount, int flags)
{
    // The old block goes either way. With kKeepGPUTexture the device copies and their marks
    // survive the change of size until something replaces or deletes them.
    if ((flags & kKeepGPUTexture) != 0)
        ReleasePixelData();
    else
    {
        ReleasePixelData();
        DeleteGPUTextures();
    }
    // Stored after the deletion above, which reads the former flags to learn whether a native
    // texture was registered.
    m_CreationFlags = flags;
    m_TextureDimension = kTexDim2D;
    m_Width = width;
    m_Height = height;
    m_TextureFormat = format;
    m_CompleteImageSize = imageSize;
    m_ImageCount = imageCount;
    const bool mipmaps = (flags & kMipmapMask) != 0;
    // UploadTexture later compares the block's size with these sides to decide whether the padded
    // copy goes up as well.
    m_GPUWidth = TextureSizeForDevice(width, mipmaps, format);
    m_GPUHeight = TextureSizeForDevice(height, mipmaps, format);
    SetMipCount(mipCount);
    if ((flags & kNoCPUData) == 0)
    {
        // The extra bit asks for a filled block. With kLeaveUnfilled the contents are undefined
        // until the caller writes them.
        const uint32_t allocation =
            (flags & kLeaveUnfilled) != 0 ? TexturePixelData::kAllocate : TexturePixelData::kAllocate | 1u;
        const MemoryLabel label = GetMemoryLabel() == kMemTextureCache ? kMemTextureCache : kMemTexture;
        m_PixelData =
            TexturePixelData::Create(label, width, height, format, imageSize, imageCount, mipCount, allocation);
        if (m_PixelData == nullptr)
        {
            ErrorStringObject("Texture pixels could not be allocated", GetInstanceID());
            return false;
        }
    }
    // An empty side takes 1, which avoids dividing by zero.
    SetTexelSize(m_GPUWidth > 0 ? 1.0f / float(m_GPUWidth) : 1.0f, m_GPUHeight > 0 ? 1.0f / float(m_GPUHeight) : 1.0f);
    UpdatePowerOfTwo();
    return true;
}

// Takes the image count from the present block, so there must be one. The new reference belongs to
// the caller, and a failed allocation gives null.
TexturePixelData* Texture2D::CreateConvertedPixelData(int width, int height, TextureFormat format, int mipCount) const
{
    const size_t bytes = TotalMipLevelsByteSize(width, height, format, mipCount);
    return TexturePixelData::Create(kMemTexture, width, height, format, bytes, m_PixelData->GetImageCount(), mipCount,
                                    TexturePixelData::kAllocate | 1u);
}

// Returns false with both layouts empty when the device takes the size as it is. Otherwise it
// fills in sizes and leaves the data pointers null, so the queue can plan before any bytes are
// read. With mips at support level 1, 100 x 60 becomes 128 x 64 with 8 levels.
bool Texture2D::PlanDeviceCopies(int width, int height, TextureFormat format, int images, TextureImageChain& scaled,
                                 TextureImageChain& padded) const
{
    scaled = padded = TextureImageChain();
    const int block = GetTextureSizeRoundingBlock(format);
    // Whole blocks are needed even where the device takes any size: a 10 x 10 DXT1 texture still
    // goes through copies of 12 x 12.
    if (width % block == 0 && height % block == 0 && (m_DataIsPowerOfTwo || IsNonPowerOfTwoSupported()))
        return false;
    const bool mips = HasMipMap();
    const int gpuWidth = TextureSizeForDevice(width, mips, format);
    const int gpuHeight = TextureSizeForDevice(height, mips, format);
    const int gpuMips = mips ? MipLevelCountForSize(gpuWidth, gpuHeight, 1) : 1;
    const auto layout = [&](TextureImageChain& chain, TextureFormat copyFormat)
    {
        chain.bytesPerImage = TotalMipLevelsByteSize(gpuWidth, gpuHeight, copyFormat, gpuMips);
        chain.width = gpuWidth;
        chain.height = gpuHeight;
        chain.mipCount = gpuMips;
        chain.imageCount = images;
        chain.format = copyFormat;
    };
    layout(padded, format);
    // Resampling needs single texels, so the scaled copy of a compressed source is RGBA32 while
    // the padded copy keeps the format. In padded-only mode the scaled layout stays empty, and its
    // image count of 0 tells callers that there is none.
    if (GetUsageMode() != kUsageModePaddedOnly)
        layout(scaled, IsBlockCompressedTextureFormat(format) ? kTexFormatRGBA32 : format);
    return true;
}

// Hands back two references for the caller to give up, or two nulls when the padded copy cannot be
// made.
void Texture2D::PrepareUploadImages(TexturePixelData*& main, TexturePixelData*& secondary)
{
    if (m_TextureDimension == 1)
        m_TextureDimension = kTexDim2D;
    TexturePixelData& source = *m_PixelData;
    TextureImageChain scaledLayout, paddedLayout;
    if (!PlanDeviceCopies(source.GetWidth(), source.GetHeight(), source.GetFormat(), source.GetImageCount(),
                          scaledLayout, paddedLayout))
    {
        // One reference for each result, so the caller releases both without asking whether they
        // are the same block.
        source.AddRef();
        source.AddRef();
        main = secondary = &source;
        SetTexelSize(1.0f / float(source.GetWidth()), 1.0f / float(source.GetHeight()));
        return;
    }
    const auto make = [&](const TextureImageChain& layout)
    {
        return layout.imageCount > 0
                   ? CreateConvertedPixelData(layout.width, layout.height, layout.format, layout.mipCount)
                   : nullptr;
    };
    TexturePixelData* scaled = make(scaledLayout);
    TexturePixelData* padded = make(paddedLayout);
    // The padded copy is needed in either mode, so without it the scaled copy is dropped too and
    // nothing goes up.
    if (padded == nullptr)
    {
        if (scaled != nullptr)
            scaled->Release();
        main = secondary = nullptr;
        return;
    }
    const TextureImageChain scaledChain = scaled != nullptr ? ChainOf(*scaled) : TextureImageChain();
    ConvertImagesForDevice(ChainOf(source), scaled != nullptr ? &scaledChain : nullptr, ChainOf(*padded), GetName());
    // In padded-only mode the main id shows the padded copy. The source takes the second place so
    // that there are still two references to release.
    if (scaled == nullptr)
    {
        main = padded;
        source.AddRef();
        secondary = &source;
    }
    else
    {
        main = scaled;
        secondary = padded;
    }
}

namespace
{
// Leaves out the levels the global limit asks for (the top level kept above 7 texels on each
// side) and those beyond the device's largest texture. False when even the last level is too
// large.
bool SkipMipsForLimit(const uint8_t*& data, size_t& size, int& width, int& height, TextureFormat format, int mipCount,
                      int limit, int& skipped)
{
    // At least one level stays, and the limit is eased until both sides are above 7: a full 64 x
    // 64 chain with a limit of 4 leaves out 3 levels and starts at 8 x 8.
    int n = std::min(limit, mipCount - 1);
    while (n > 0 && ((width >> n) <= 7 || (height >> n) <= 7))
        --n;
    skipped = 0;
    // Moves the pointer, the remaining size and both sides on together, since they are the
    // caller's variables. The minimum keeps the unsigned size from wrapping if fewer bytes remain
    // than the level needs.
    const auto skip = [&]()
    {
        const size_t level = ComputeTextureLevelSize(width, height, format);
        data += std::min(level, size);
        size -= std::min(level, size);
        width = std::max(1, width / 2);
        height = std::max(1, height / 2);
        ++skipped;
    };
    for (int i = 0; i < n; ++i)
        skip();
    const uint32_t reported = GetGraphicsCaps().maxTextureSize;
    // A reported limit of 0, or one that does not fit an int, is replaced by the engine's own
    // maximum.
    const int largest = reported != 0 && reported <= uint32_t(INT32_MAX) ? int(reported) : Texture2D::kMaxTextureSize;
    // The 7-texel rule does not apply here, since the device's limit cannot be eased. A 4096 x
    // 4096 texture with a single level on a device limited to 2048 has nothing to skip and fails.
    while (skipped < mipCount - 1 && (width > largest || height > largest))
        skip();
    return width <= largest && height <= largest;
}

} // namespace

// Works on one image's bytes. Levels are left out before the device call, so the device sees a
// shorter chain with a smaller top level.
void UploadTexture2DData(GfxDevice& device, TextureHandle texture, const uint8_t* data, size_t size, int width,
                         int height, int mipCount, TextureFormat format, uint32_t uploadFlags, int usageMode,
                         int colorSpace, int limit)
{
    int skipped = 0;
    if (!SkipMipsForLimit(data, size, width, height, format, mipCount, limit, skipped))
    {
        // No level fits, so a single texel goes up and the id still has an image to bind. It is
        // sent as linear whatever the texture's colour space.
        device.UploadTexture2D(texture, kTexDim2D, kFallbackTexel, sizeof(kFallbackTexel), 1, 1,
                               GetGfxFormatForTextureFormat(kTexFormatARGB32, false), 1, uploadFlags, usageMode);
        return;
    }
    const GfxFormat gfxFormat = GetGfxFormatForTextureFormat(format, colorSpace == 1);
    device.UploadTexture2D(texture, kTexDim2D, data, static_cast<int>(size), width, height, gfxFormat,
                           mipCount - skipped, uploadFlags, usageMode);
}

// Sends one block to one id, then registers the id and applies the sampler settings. Both device
// copies pass through here, so the sizes and format come from the image and not from the texture's
// members.
void Texture2D::UploadImage(TexturePixelData& image, TextureHandle texture, uint32_t uploadFlags)
{
    GfxDevice& device = GetGfxDevice();
    int mipCount = std::min(GetMipmapCount(), image.GetMipCount());
    const GfxRendererType renderer = device.GetRenderer();
    const bool gl =
        renderer == kGfxRendererOpenGLES20 || renderer == kGfxRendererOpenGLES3x || renderer == kGfxRendererOpenGLCore;
    // A texture with mips asks here for the whole chain down to 1 x 1, whatever level count it
    // stores.
    if (gl && !GetGraphicsCaps().hasTextureStorage)
        mipCount = HasMipMap() ? MipLevelCountForSize(image.GetWidth(), image.GetHeight(), 1) : 1;
    // Without immutable storage the chain asked for may be longer than the image holds: only the
    // levels whose bytes are there are sent, so the device never reads past the block.
    mipCount = std::max(1, std::min(mipCount, LevelsPresent(image, image.GetMipCount())));
    UploadTexture2DData(device, texture, image.GetImageData(), image.GetBytesPerImage(), image.GetWidth(),
                        image.GetHeight(), mipCount, image.GetFormat(), uploadFlags, GetUsageMode(),
                        GetActiveTextureColorSpace(), GetGlobalMipmapLimit());
    RegisterTextureID(texture, this);
    // Power of two is judged by the image sent: a 100-wide texture padded to 128 counts as one
    // here although its own size does not.
    ApplySettingsToID(texture, mipCount > 1, !IsPowerOfTwo(image.GetWidth()) || !IsPowerOfTwo(image.GetHeight()));
}

void Texture2D::UploadTexture()
{
    if (m_PixelData == nullptr)
    {
        ErrorStringObject("No texture data available to upload", GetInstanceID());
        return;
    }
    // An empty texture, a block without bytes or a missing device is no error; the block stays for
    // a later call.
    if (m_PixelData->GetWidth() == 0 || m_PixelData->GetHeight() == 0 || !m_PixelData->HasArray() ||
        !IsGfxDevicePresent())
        return;
    TexturePixelData* main = nullptr;
    TexturePixelData* secondary = nullptr;
    PrepareUploadImages(main, secondary);
    if (main == nullptr || secondary == nullptr)
    {
        ErrorStringObject("Texture pixels could not be prepared for the device", GetInstanceID());
        if (main != nullptr)
            main->Release();
        if (secondary != nullptr)
            secondary->Release();
        return;
    }
    // The main id shows the padded copy in this mode, so the device size and texel size follow
    // that copy.
    if (GetUsageMode() == kUsageModePaddedOnly)
    {
        m_GPUWidth = main->GetWidth();
        m_GPUHeight = main->GetHeight();
        SetTexelSize(1.0f / float(m_GPUWidth), 1.0f / float(m_GPUHeight));
    }
    GfxDevice& device = GetGfxDevice();
    UploadImage(*main, GetStoredTextureID(), m_IsReadable ? kUploadFlagsReadable : kUploadFlagsDefault);
    m_Uploaded = true;
    // A block that was sent is given back through the device; one that was not sent is released
    // directly below.
    device.ReleaseSharedTextureData(main);
    // When the source already has the device's size, the main copy matches it and a second one
    // would add nothing.
    if (GetUsageMode() == kUsageModePaddedOnly ||
        (m_PixelData->GetWidth() == m_GPUWidth && m_PixelData->GetHeight() == m_GPUHeight))
        secondary->Release();
    else
    {
        m_PaddedCopyUploaded = true;
        UploadImage(*secondary, m_SecondaryTexID, kUploadFlagsDefault);
        device.ReleaseSharedTextureData(secondary);
    }
    device.SetTextureDebugName(GetStoredTextureID(), GetName());
    // Comes last because the size comparison above still reads the block. Afterwards a
    // non-readable texture has no CPU pixels, and another upload would just log an error.
    if (!m_IsReadable)
        ReleasePixelData();
}

void Texture2D::ApplyRebuildingMips()
{
    // The rebuild must come first: the upload sends the lower levels as they stand in the block
    // and may release it.
    RebuildMipMap();
    UploadTexture();
}

void Texture2D::ApplyKeepingMips()
{
    UploadTexture();
}

void Texture2D::Apply(bool updateMipmaps, bool makeNoLongerReadable)
{
    // Marked before the upload, which reads m_IsReadable to choose its flags and to decide whether
    // the block goes.
    if (makeNoLongerReadable)
        MarkNonReadable();
    // Compressed textures keep the mips they have, since RebuildMipMap refuses them.
    if (IsBlockCompressedTextureFormat(FormatOrDefault()) || !updateMipmaps)
        ApplyKeepingMips();
    else
        ApplyRebuildingMips();
}

// Rewrites the lower levels of each image from its level 0, so edits made directly to a lower
// level are lost.
void Texture2D::RebuildMipMap()
{
    if ((m_CreationFlags & kMipmapMask) == 0 && GetMipmapCount() <= 1)
        return;
    if (m_PixelData == nullptr || !m_PixelData->HasArray())
        return;
    const TextureFormat format = m_PixelData->GetFormat();
    if (IsBlockCompressedTextureFormat(format))
    {
        ErrorStringObject("Rebuilding mipmaps of compressed textures is not supported", GetInstanceID());
        return;
    }
    // Must come before any pointer into the block is taken, because it may put another block in
    // its place.
    UnshareImageData();
    TexturePixelData& data = *m_PixelData;
    const int width = data.GetWidth();
    const int height = data.GetHeight();
    const int levels = LevelsPresent(data, data.GetMipCount());
    const int chain = MipLevelCountForSize(width, height, 1);
    // The bytes copied back from a scratch chain. A 4 x 4 RGBA32 image with two levels keeps 80 of
    // the 84 bytes that its full chain takes.
    const size_t held = TotalMipLevelsByteSize(width, height, format, levels);
    for (int image = 0; image < data.GetImageCount(); ++image)
    {
        uint8_t* pixels = data.GetImageData() + data.GetBytesPerImage() * size_t(image);
        if (levels >= chain)
        {
            CreateMipMaps(pixels, width, height, 1, format);
            continue;
        }
        // The chain builder writes every level down to 1 x 1: a block with fewer levels builds in
        // a scratch chain and keeps the levels it has room for.
        dynamic_array<uint8_t> scratch(kMemTempAlloc);
        // If the scratch chain cannot be had, this image and those after it keep their old lower
        // levels.
        if (!scratch.resize_uninitialized(ComputeFullMipChainSize(width, height, format)))
            return;
        // Just level 0 is needed as input; the chain builder writes the rest of the scratch.
        std::memcpy(scratch.data(), pixels, ComputeTextureLevelSize(width, height, format));
        CreateMipMaps(scratch.data(), width, height, 1, format);
        std::memcpy(pixels, scratch.data(), held);
    }
}

void Texture2D::AwakeFromLoad(AwakeFromLoadMode mode)
{
    Super::AwakeFromLoad(mode);
    // With this bit set the base class has run, but neither the streamed nor the direct upload
    // happens here.
    if ((mode & 0x20) != 0)
        return;
    // The order of the two tests matters: CompleteAsyncUpload releases the block of a texture with
    // a stream path, so the pointer must be read after it.
    if (!CompleteAsyncUpload() && m_PixelData != nullptr)
        UploadTexture();
}

void Texture2D::AwakeFromLoadThreaded()
{
    Super::AwakeFromLoadThreaded();
    // AwakeFromLoad later finishes what is queued here.
    QueueAsyncUpload(1, 0);
}

// Without a stream path it returns false at once and leaves the block for AwakeFromLoad to send.
// The secondary id is registered here because a streamed upload does not pass through UploadImage,
// which does that for direct ones.
bool Texture2D::CompleteAsyncUpload()
{
    if (m_StreamData.path.empty())
        return false;
    // Streamed pixels that went up as scaled and padded copies have no CPU block to tell by.
    if ((m_PaddedCopyUploaded || (m_PixelData != nullptr && (m_PixelData->GetWidth() != m_GPUWidth ||
                                                             m_PixelData->GetHeight() != m_GPUHeight))) &&
        GetUsageMode() != kUsageModePaddedOnly)
        RegisterTextureID(m_SecondaryTexID, this);
    const bool handled = Super::CompleteAsyncUpload();
    // Released whatever the base returned, so a texture with a stream path has no block left for
    // AwakeFromLoad to upload.
    ReleasePixelData();
    return handled;
}

bool Texture2D::PrepareAsyncUpload(AsyncUploadTextureRequest& request, int levelsToSkip)
{
    const TextureFormat format = FormatOrDefault();
    // Sizes are taken from the members, since a streamed texture may have no CPU block to ask. A
    // refused texture has format -1 and stops here.
    if (m_TextureFormat < 0 || m_Width <= 0 || m_Height <= 0)
    {
        ErrorStringObject("Texture has no size or format for its stream data; nothing is uploaded", GetInstanceID());
        return false;
    }
    int width = m_Width;
    int height = m_Height;
    int mipCount = std::max(1, GetMipmapCount());
    uint64_t offset = m_StreamData.offset;
    // Skipped top levels are left in the file: the read starts past them.
    for (int i = 0; i < levelsToSkip && mipCount > 1 && m_TextureDimension != kTexDimCube; ++i)
    {
        // For an 8 x 8 RGBA32 texture with one level skipped, the offset moves on by 256 bytes and
        // the upload starts at 4 x 4.
        offset += ComputeTextureLevelSize(width, height, format);
        width = std::max(1, width / 2);
        height = std::max(1, height / 2);
        --mipCount;
    }
    uint64_t bytes = 0;
    for (int level = 0; level < (HasMipMap() ? mipCount : 1); ++level)
        bytes += ComputeTextureLevelSize(LevelSide(width, level), LevelSide(height, level), format);
    const int images = std::max(1, m_ImageCount);
    const uint64_t streamEnd = uint64_t(m_StreamData.offset) + m_StreamData.size;
    // The offset already includes the skipped levels, so they count against the stream's size as
    // well. The sum is made in 64 bits so that it cannot wrap at 32.
    if (bytes == 0 || offset + bytes * uint64_t(images) > streamEnd)
    {
        ErrorStringObject("Texture's stream data is smaller than its size and format need; nothing is uploaded",
                          GetInstanceID());
        return false;
    }
    request.format = format;
    request.fileOffset = offset;
    request.uploadWidth = width;
    request.uploadHeight = height;
    request.mipCount = HasMipMap() ? mipCount : 1;
    request.byteSize = request.bytesPerImage = bytes;
    request.imageCount = images;
    request.convert = false;
    // Set before the queue has done its work, so a later DeleteGPUTextures covers the texture the
    // queue fills.
    m_Uploaded = true;
    // Where the device takes other sizes the queue converts the bytes read into the scaled and
    // padded copies a direct upload makes (laid out here, filled on a job).
    if (!PlanDeviceCopies(width, height, format, images, request.scaled, request.padded))
    {
        // Uses the full sides and not the reduced ones left after skipping, so the texel size does
        // not change with the global mip limit.
        SetTexelSize(1.0f / float(m_Width), 1.0f / float(m_Height));
        return true;
    }
    request.convert = true;
    const int gpuWidth = request.padded.width;
    const int gpuHeight = request.padded.height;
    // There is no scaled layout in this mode: the padded copy goes under the main id, so the
    // device size follows it.
    if (GetUsageMode() == kUsageModePaddedOnly)
    {
        m_GPUWidth = gpuWidth;
        m_GPUHeight = gpuHeight;
        SetTexelSize(1.0f / float(gpuWidth), 1.0f / float(gpuHeight));
    }
    else if (gpuWidth != width || gpuHeight != height)
    {
        // The scaled copy goes to the main id and the padded one to the secondary. From here on
        // GetTextureID answers with the secondary id.
        request.uploadSecondary = true;
        request.secondaryTexture = m_SecondaryTexID;
        m_PaddedCopyUploaded = true;
    }
    return true;
}

void Texture2D::ApplySettings()
{
    // May change the stored filter mode itself, so it runs before the settings are sent to either
    // id.
    m_TextureSettings.InvalidateForTextureFormat(FormatOrDefault());
    ApplySettingsToID(GetStoredTextureID(), HasMipMap(), !m_DataIsPowerOfTwo);
    if (m_PaddedCopyUploaded)
        ApplySettingsToID(GetTextureID(), HasMipMap(), !m_DataIsPowerOfTwo);
}

void Texture2D::DeleteGPUTextures()
{
    const bool device = IsGfxDevicePresent();
    // A native texture's registration is undone first, while the creation flags still describe the
    // texture being removed.
    if ((m_CreationFlags & kNoCPUData) != 0 && GetStoredTextureID().IsValid() && device)
        GetGfxDevice().UnregisterNativeTexture(GetStoredTextureID());
    if (m_PaddedCopyUploaded)
    {
        // GetTextureID gives the secondary id just while the flag is set, so the flag is cleared
        // after this call. It is cleared without a device too.
        if (device)
            GetGfxDevice().DeleteTexture(GetTextureID());
        m_PaddedCopyUploaded = false;
    }
    if (m_Uploaded)
    {
        if (device)
            GetGfxDevice().DeleteTexture(GetStoredTextureID());
        m_Uploaded = false;
    }
}

void Texture2D::UnloadFromGfxDevice(bool force)
{
    // The device may hold the one remaining copy of discarded data, so it is dropped only when
    // forced.
    if (m_DataDiscarded && !force)
        return;
    DeleteGPUTextures();
}

void Texture2D::UploadToGfxDevice()
{
    if (m_DataDiscarded)
        return;
    // The CPU block is sent when reading from the file is declined, so the pixels go up by one
    // path and not both.
    if (!ReloadFromDiskKeepingSettings(m_PixelData != nullptr, m_IsReadable))
        UploadTexture();
}

// Reads the CPU block and never the device, so it fails once a non-readable texture has been
// uploaded. Without chooseLevel it takes level 0; with it, the choice is limited to levels whose
// bytes are present.
bool Texture2D::ExtractImage(ImageRef& destination, int blitMode, bool chooseLevel, int image)
{
    if (m_PixelData == nullptr)
    {
        ErrorStringObject("Texture is not accessible.", GetInstanceID());
        return false;
    }
    TexturePixelData& data = *m_PixelData;
    const int level = chooseLevel
                          ? BestFittingLevel(data.GetWidth(), data.GetHeight(), LevelsPresent(data, data.GetMipCount()),
                                             destination.width, destination.height)
                          : 0;
    uint8_t* pixels = nullptr;
    int width = 0, height = 0;
    if (!data.GetLevel(image, level, pixels, width, height))
        return false;
    return CopyTextureLevelInto(destination, pixels, width, height, data.GetFormat(), blitMode);
}

// The stored form.

template <typename TransferFunction> void Texture2D::TransferFields(TransferFunction& transfer)
{
    // The type tree describes names, types and order, so placeholder values do here. The order
    // must match VirtualTransferWrite and TransferReadImage, or stored fields would be read from
    // the wrong place.
    int32_t width = 0, height = 0, imageSize = 0, format = 0, mipCount = 1, imageCount = 0;
    int32_t dimension = m_TextureDimension;
    int32_t usageMode = GetUsageMode();
    int32_t colorSpace = GetStoredColorSpace();
    Super::Transfer(transfer);
    transfer.SetVersion(kTexture2DVersion);
    transfer.Transfer(width, "m_Width", kHideInEditor);
    transfer.Transfer(height, "m_Height", kHideInEditor);
    transfer.Transfer(imageSize, "m_CompleteImageSize", kHideInEditor);
    transfer.Transfer(format, "m_TextureFormat", kNotEditable);
    transfer.Transfer(mipCount, "m_MipCount", kHideInEditor);
    transfer.Transfer(m_IsReadable, "m_IsReadable");
    // Brings the stream back to its alignment after the single-byte bool.
    transfer.Align();
    transfer.Transfer(imageCount, "m_ImageCount", kHideInEditor);
    transfer.Transfer(dimension, "m_TextureDimension", kNotEditable);
    transfer.Transfer(m_TextureSettings, "m_TextureSettings");
    transfer.Transfer(usageMode, "m_LightmapFormat");
    transfer.Transfer(colorSpace, "m_ColorSpace");
}

void Texture2D::VirtualTransferTypeTree(TypeTreeTransfer& transfer)
{
    TransferFields(transfer);
    transfer.TransferTypelessData("image data", 0);
    transfer.TransferTypelessDataPayload();
    transfer.TransferStreamingInfo(m_StreamData, "m_StreamData");
}

void Texture2D::VirtualTransferWrite(BinaryWriteTransfer& transfer)
{
    UnshareImageData();
    const TexturePixelData* data = m_PixelData;
    // Sizes come from the block and not from the members, so they agree with the bytes written
    // below. Without a block the values are zero sizes, one mip and no images, which
    // CheckStoredSizes takes as an empty texture.
    int32_t width = data != nullptr ? data->GetWidth() : 0;
    int32_t height = data != nullptr ? data->GetHeight() : 0;
    int32_t imageSize = data != nullptr ? int32_t(data->GetBytesPerImage()) : 0;
    int32_t format = data != nullptr ? int32_t(data->GetFormat()) : 0;
    int32_t mipCount = data != nullptr ? data->GetMipCount() : 1;
    int32_t imageCount = data != nullptr ? data->GetImageCount() : 0;
    int32_t dimension = m_TextureDimension;
    int32_t usageMode = GetUsageMode();
    int32_t colorSpace = GetStoredColorSpace();
    Super::Transfer(transfer);
    transfer.Transfer(width, "m_Width");
    transfer.Transfer(height, "m_Height");
    transfer.Transfer(imageSize, "m_CompleteImageSize");
    transfer.Transfer(format, "m_TextureFormat");
    transfer.Transfer(mipCount, "m_MipCount");
    transfer.Transfer(m_IsReadable, "m_IsReadable");
    transfer.Align();
    transfer.Transfer(imageCount, "m_ImageCount");
    transfer.Transfer(dimension, "m_TextureDimension");
    transfer.Transfer(m_TextureSettings, "m_TextureSettings");
    transfer.Transfer(usageMode, "m_LightmapFormat");
    transfer.Transfer(colorSpace, "m_ColorSpace");
    // Covers the data of all images, whereas m_CompleteImageSize above holds the size of one.
    const uint32_t size = data != nullptr ? uint32_t(data->GetImageDataSize()) : 0;
    transfer.TransferTypelessData(size);
    transfer.TransferTypelessDataPayload(size, data != nullptr ? data->GetImageData() : nullptr);
    transfer.TransferStreamingInfo(m_StreamData, "m_StreamData");
}

namespace
{
// What a stored texture says of itself, checked before any pixels are made.
struct StoredTexture2D
{
    int32_t width = 0;
    int32_t height = 0;
    int32_t imageSize = 0;
    int32_t format = 0;
    int32_t mipCount = 1;
    // Version 1 stored this flag in place of a level count; TransferReadImage turns it into one.
    bool mipMap = false; // version 1
    int32_t imageCount = 0;
    int32_t dimension = kTexDim2D;
    int32_t usageMode = 0;
    int32_t colorSpace = 0;
};

// Empty when the stored sizes agree with what width, height, format, mips and images need;
// else why not. The image data may also be absent (size 0: kept in a resource file or empty).
const char* CheckStoredSizes(const StoredTexture2D& s, int64_t dataSize)
{
    // Comes before the format check because a texture without a block is written with format 0,
    // which need not be a creatable one.
    if (s.width == 0 && s.height == 0 && s.imageCount == 0 && dataSize == 0)
        return nullptr;
    if (!IsCreatableTextureFormat(s.format))
        return "its format code is not one a texture takes";
    if (s.width < 0 || s.height < 0 || s.width > Texture2D::kMaxTextureSize || s.height > Texture2D::kMaxTextureSize)
        return "its size is out of range";
    if (s.imageCount < 0)
        return "its image count is negative";
    const int block = GetTextureSizeRoundingBlock(s.format);
    // The ceiling uses power-of-two sides whatever the device needs, so the same file is judged
    // alike on each device. A 100 x 100 texture may have up to 8 levels, the chain of 128.
    const int largestChain = MipLevelCountForSize(NextPowerOfTwo(((s.width + block - 1) / block) * block),
                                                  NextPowerOfTwo(((s.height + block - 1) / block) * block), 1);
    if (s.mipCount < 1 || s.mipCount > std::max(1, largestChain))
        return "its mip count does not fit its size";
    // Runs after the range checks, so the sizes multiplied here are already bounded.
    const uint64_t perImage =
        TotalMipLevelsByteSize(s.width, s.height, static_cast<TextureFormat>(s.format), s.mipCount);
    if (uint64_t(uint32_t(s.imageSize)) != perImage || s.imageSize < 0)
        return "its image size does not match its size, format and mips";
    return CheckStoredTextureBlock(perImage, uint64_t(s.imageCount),
                                   TexturePixelData::PaddingBytes(static_cast<TextureFormat>(s.format)), -1,
                                   uint64_t(dataSize));
}
} // namespace

// Reads the sizes into a local record and checks them before a block is made, so a bad size does
// not reach an allocation. The fields, the payload and the stream reference are read in stored
// order even when the texture is refused.
template <typename TransferFunction> void Texture2D::TransferReadImage(TransferFunction& transfer, bool checked)
{
    StoredTexture2D stored;
    Super::Transfer(transfer);
    transfer.SetVersion(kTexture2DVersion);
    transfer.Transfer(stored.width, "m_Width");
    transfer.Transfer(stored.height, "m_Height");
    transfer.Transfer(stored.imageSize, "m_CompleteImageSize");
    transfer.Transfer(stored.format, "m_TextureFormat");
    bool versionOne = false;
    // Only the checked reader can meet version 1; for the plain reader the flag stays false and
    // the current layout is assumed.
    if constexpr (std::is_same<TransferFunction, CheckedReadTransfer>::value)
        versionOne = transfer.IsOldVersion(1);
    if (versionOne)
        transfer.Transfer(stored.mipMap, "m_MipMap");
    else
        transfer.Transfer(stored.mipCount, "m_MipCount");
    transfer.Transfer(m_IsReadable, "m_IsReadable");
    transfer.Align();
    transfer.Transfer(stored.imageCount, "m_ImageCount");
    transfer.Transfer(stored.dimension, "m_TextureDimension");
    transfer.Transfer(m_TextureSettings, "m_TextureSettings");
    transfer.Transfer(stored.usageMode, "m_LightmapFormat");
    transfer.Transfer(stored.colorSpace, "m_ColorSpace");
    // The old flag says just that there are mips, so the count becomes the full chain at the
    // device's size: 7 levels for 64 x 64, or 1 without the flag. Width, height and format must
    // have been read by now.
    if (versionOne)
        stored.mipCount = stored.mipMap
                              ? MipLevelCountForSize(TextureSizeForDevice(stored.width, true, stored.format),
                                                     TextureSizeForDevice(stored.height, true, stored.format), 1)
                              : 1;

    int64_t dataSize = 0;
    if constexpr (std::is_same<TransferFunction, CheckedReadTransfer>::value)
    {
        int32_t size = 0;
        transfer.TransferTypelessData(size, "image data");
        dataSize = size;
    }
    else
    {
        uint32_t size = 0;
        transfer.TransferTypelessData(size);
        dataSize = size;
    }

    // The former pixels and device copies go before new values are stored, so a texture read over
    // an existing one does not mix the two.
    ReleasePixelData();
    DeleteGPUTextures();
    m_TextureDimension = stored.dimension;
    // These setters store without applying anything; the settings reach the device with the upload
    // after loading.
    SetStoredUsageMode(stored.usageMode);
    SetStoredColorSpaceNoDirty(stored.colorSpace);
    const char* refused = transfer.HasError() ? "its fields could not be read" : CheckStoredSizes(stored, dataSize);
    // An empty texture is cleared like a refused one, but without an error message.
    const bool empty = refused == nullptr && stored.width == 0 && stored.height == 0 && stored.imageCount == 0;
    if (refused != nullptr || empty)
    {
        m_Width = m_Height = m_GPUWidth = m_GPUHeight = m_ImageCount = 0;
        m_CompleteImageSize = 0;
        // The code -1 marks a refused texture, and PrepareAsyncUpload declines it. An empty one
        // keeps the format code it had.
        m_TextureFormat = refused != nullptr ? -1 : m_TextureFormat;
        SetMipCount(1);
        UpdatePowerOfTwo();
    }
    else
    {
        const TextureFormat format = static_cast<TextureFormat>(stored.format);
        m_Width = stored.width;
        m_Height = stored.height;
        m_TextureFormat = format;
        m_CompleteImageSize = size_t(stored.imageSize);
        m_ImageCount = stored.imageCount;
        const bool mips = stored.mipCount > 1;
        m_GPUWidth = TextureSizeForDevice(m_Width, mips, format);
        m_GPUHeight = TextureSizeForDevice(m_Height, mips, format);
        SetMipCount(stored.mipCount);
        // With no stored bytes and no CPU access wanted, the block is made without kAllocate and
        // carries just the description of the pixels.
        const bool allocate = dataSize != 0 || m_IsReadable;
        // Pixels not in the stored data (a readable texture kept elsewhere) start filled.
        const uint32_t flags = allocate ? (TexturePixelData::kAllocate | (dataSize == 0 ? 1u : 0u)) : 0u;
        const MemoryLabel label = GetMemoryLabel() == kMemTextureCache ? kMemTextureCache : kMemTexture;
        m_PixelData = TexturePixelData::Create(label, m_Width, m_Height, format, m_CompleteImageSize, m_ImageCount,
                                               stored.mipCount, flags);
        SetTexelSize(m_GPUWidth > 0 ? 1.0f / float(m_GPUWidth) : 1.0f,
                     m_GPUHeight > 0 ? 1.0f / float(m_GPUHeight) : 1.0f);
        UpdatePowerOfTwo();
    }
    // Null for a refused or empty texture. The payload call is still made with the stored size,
    // because the stream reference comes after those bytes.
    uint8_t* destination = m_PixelData != nullptr && dataSize != 0 ? m_PixelData->GetImageData() : nullptr;
    if constexpr (std::is_same<TransferFunction, CheckedReadTransfer>::value)
        transfer.TransferTypelessDataPayload(static_cast<int32_t>(dataSize), destination);
    else
        transfer.TransferTypelessDataPayload(static_cast<uint32_t>(dataSize), destination);
    transfer.TransferStreamingInfo(m_StreamData, "m_StreamData");
    // Reported after the last read, so the early return leaves no field behind in the stream.
    if (refused != nullptr)
    {
        char message[256];
        std::snprintf(message, sizeof(message),
                      "Texture '%s' is refused: %s (%d x %d, format %d, %d mips, %d images, %lld bytes); it keeps no "
                      "pixels.",
                      GetName(), refused, int(stored.width), int(stored.height), int(stored.format),
                      int(stored.mipCount), int(stored.imageCount), static_cast<long long>(dataSize));
        ErrorStringObject(message, GetInstanceID());
        return;
    }
    // The earlier test covered the fields; this one catches an error in the payload or the stream
    // reference, after the block was made.
    if (transfer.HasError())
    {
        ErrorStringObject("Texture data was cut short; the texture keeps no pixels.", GetInstanceID());
        ReleasePixelData();
        m_Width = m_Height = m_GPUWidth = m_GPUHeight = m_ImageCount = 0;
        return;
    }
    // The payload is raw bytes to the reader, so units wider than a byte are put into this
    // machine's order here, by format.
    if (checked && transfer.HasOtherByteOrder())
        SwapTexturePixelUnits(m_TextureFormat, destination, size_t(dataSize));
}

// Leaves the same state as a refused read. The message is built first, while the sizes and format
// it prints are still there.
void Texture2D::RefuseStoredPixels(const char* why)
{
    char message[256];
    std::snprintf(message, sizeof(message),
                  "Texture '%s' is refused: %s (%d x %d, format %d, %d mips, %d images); it keeps no pixels.",
                  GetName(), why, m_Width, m_Height, m_TextureFormat, GetMipmapCount(), m_ImageCount);
    ErrorStringObject(message, GetInstanceID());
    ReleasePixelData();
    m_Width = m_Height = m_GPUWidth = m_GPUHeight = m_ImageCount = 0;
    m_CompleteImageSize = 0;
    m_TextureFormat = -1;
    SetMipCount(1);
    UpdatePowerOfTwo();
}

void Texture2D::VirtualTransferRead(BinaryReadTransfer& transfer)
{
    TransferReadImage(transfer, false);
}

void Texture2D::VirtualTransferCheckedRead(CheckedReadTransfer& transfer)
{
    TransferReadImage(transfer, true);
}

void Texture2D::VirtualTransferRemap(RemapTransfer& transfer)
{
    // Nothing below the base names another object.
    Super::Transfer(transfer);
    transfer.SetVersion(kTexture2DVersion);
}

Texture2D* CreateTexture2DObject(AwakeFromLoadMode mode, MemoryLabel label)
{
    Texture2D* texture = Object::Produce<Texture2D>(0, label);
    if (texture == nullptr)
        return nullptr;
    // A new object has no stored form to read, so Reset gives it its defaults before it is woken.
    // It has no pixels until InitTexture is called.
    texture->Reset();
    texture->AwakeFromLoad(mode);
    return texture;
}

// The texture is made on the first call and remembered by instance id instead of by pointer, so
// one destroyed in the meantime is noticed and made again.
Texture2D* GetBuiltinWhiteTexture()
{
    static int32_t s_WhiteTexture = 0;
    if (s_WhiteTexture != 0)
    {
        Object* existing = Object::IDToPointer(s_WhiteTexture);
        if (existing != nullptr && existing->Is<Texture2D>())
            return static_cast<Texture2D*>(existing);
    }
    Texture2D* texture = CreateTexture2DObject(kInstantiateOrCreateFromCodeAwakeFromLoad, kMemTexture);
    if (texture == nullptr || !texture->InitTexture(4, 4, kTexFormatRGBA32, 0, 1))
        return nullptr;
    texture->SetName("White");
    texture->SetHideFlags(61);
    // Bytes of 255 are opaque white in RGBA32. They are written before Apply, which sends them to
    // the device.
    std::memset(texture->GetRawImageDataForWrite(), 255, texture->GetRawImageDataSize());
    texture->Apply(false, false);
    // Recorded only after success, so a failed attempt is tried again on the next call.
    s_WhiteTexture = texture->GetInstanceID();
    return texture;
}

void RegisterTextureClasses(TypeRegistry& registry)
{
    // Texture, the base of the other kinds, is registered before them.
    Texture::RegisterClassType(registry);
    Texture2D::RegisterClassType(registry);
    RegisterCubemapClass(registry);
    RegisterBlockTextureClasses(registry);
    RegisterRenderTextureClass(registry);
}
