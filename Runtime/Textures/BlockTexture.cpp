/*
 * Holds the pixels of textures made of several images (array layers, cube faces or one volume) in
 * one contiguous block and moves them between serialized data, memory and the device. Reading
 * checks the stored fields against the computed mip-chain sizes before it allocates; a refused
 * texture ends with default fields and no pixels. After loading, the texture is uploaded through
 * the asynchronous queue from its stream data, or directly with UploadTexture. FinishUpload drops
 * the block of a texture that is not readable, so code needing pixels asks HasWholeBlock first.
 * m_Fields, m_DataSize and m_Block change together, and m_Uploaded tells whether there is a device
 * texture to delete.
 */
#include "Runtime/Textures/BlockTexture.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/ImageOperations.h"
#include "Runtime/GfxDevice/ImageRef.h"
#include "Runtime/GfxDevice/TextureDecompression.h"
#include "Runtime/Serialize/BinaryReadTransfer.h"
#include "Runtime/Serialize/BinaryWriteTransfer.h"
#include "Runtime/Serialize/CheckedReadTransfer.h"
#include "Runtime/Serialize/TypeTreeTransfer.h"
#include "Runtime/Textures/AsyncUploadQueue.h"
#include "Runtime/Textures/CubemapArray.h"
#include "Runtime/Textures/Texture2D.h"
#include "Runtime/Textures/Texture2DArray.h"
#include "Runtime/Textures/Texture3D.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <type_traits>

namespace
{
constexpr size_t kBlockAlignment = 32;
} // namespace

// The new memory is obtained before the old block goes, so a failed allocation leaves the old
// block as it was. A negative fill leaves the bytes uninitialized; a size of 0 still allocates one
// byte but is recorded as 0.
bool TextureBlock::Allocate(size_t size, int fill)
{
    uint8_t* data =
        static_cast<uint8_t*>(VIREL_MALLOC_ALIGNED(kMemTexture, std::max<size_t>(size, 1), kBlockAlignment));
    if (data == nullptr)
        return false;
    if (fill >= 0)
        std::memset(data, fill, size);
    Free();
    m_Data = data;
    m_Size = size;
    return true;
}

void TextureBlock::Free()
{
    if (m_Data != nullptr)
        VIREL_FREE(kMemTexture, m_Data);
    m_Data = nullptr;
    m_Size = 0;
}

// Sums the levels of one image; a volume's depth halves along with its sides. A 4 x 4 x 4 volume
// at 4 bytes per texel with 3 levels takes 64*4 + 16*2 + 4*1 = 292 bytes. Without the volume flag,
// depth must still be at least 1 but does not multiply anything.
uint64_t MipChainBytes(int width, int height, int depth, bool volume, TextureFormat format, int levels)
{
    if (width < 1 || height < 1 || depth < 1)
        return 0;
    uint64_t total = 0;
    // The cap of 32 keeps the shifts below the width of an int, whatever level count is passed.
    for (int level = 0; level < levels && level < 32; ++level)
    {
        const int w = std::max(1, width >> level);
        const int h = std::max(1, height >> level);
        const uint64_t slices = volume ? uint64_t(std::max(1, depth >> level)) : 1u;
        total += uint64_t(ComputeTextureLevelSize(w, h, format)) * slices;
    }
    return total;
}

// Answers null when the sizes agree, otherwise the reason as a phrase for the log message. A
// negative storedSize skips the comparison with the stored size.
const char* CheckStoredTextureBlock(uint64_t perImage, uint64_t images, uint64_t spare, int64_t storedSize,
                                    uint64_t blockSize)
{
    uint64_t total = 0;
    // Spare is tested against the limit before it is subtracted from it; otherwise the unsigned
    // subtraction could wrap and let an oversized total through.
    if (__builtin_mul_overflow(perImage, images, &total) || spare > uint64_t(INT32_MAX) ||
        total > uint64_t(INT32_MAX) - spare)
        return "its images do not fit in memory";
    // A size of 0 with no block is a texture stored without pixels (dropped after an upload).
    if (storedSize >= 0 && uint64_t(storedSize) != total && !(storedSize == 0 && blockSize == 0))
        return "its data size does not match its size, format and mips";
    // An empty block passes even with a non-zero stored size: the pixels may lie in the stream
    // data instead.
    if (blockSize != 0 && blockSize != total)
        return "its image data does not hold its images";
    return nullptr;
}

void SwapTexturePixelUnits(int format, uint8_t* pixels, size_t size)
{
    // The packed 16-bit formats swap as whole 2-byte texels, the float format per 4-byte channel.
    // Formats that get 0 here are left as they are.
    const size_t unit = format == kTexFormatARGB4444 || format == kTexFormatRGB565 || format == kTexFormatRGBA4444 ? 2
                        : format == kTexFormatARGBFloat                                                            ? 4
                                                                                                                   : 0;
    if (unit != 0 && pixels != nullptr)
        SwapBytesOfUnits(pixels, size, unit);
}

bool CopyTextureLevelInto(ImageRef& destination, const uint8_t* pixels, int width, int height, TextureFormat format,
                          int blitMode)
{
    ImageBuffer decoded;
    ImageRef source(width, height, RowBytesForFormat(width, format), format, const_cast<uint8_t*>(pixels));
    if (IsBlockCompressedTextureFormat(format))
    {
        // Block formats decode in whole 4 x 4 blocks, so the buffer's sides round up to multiples
        // of 4: a 5 x 3 level decodes into 8 x 4. The clip below cuts the source back to the real
        // size.
        decoded.Reformat(((width + 3) / 4) * 4, ((height + 3) / 4) * 4, kTexFormatRGBA32, true);
        if (!DecodeCompressedImage(format, kTexFormatRGBA32, width, height, pixels, decoded.width, decoded.height,
                                   decoded.data))
            return false;
        source = decoded.ClipImage(0, 0, width, height);
    }
    CopyImageConverting(destination, source, blitMode);
    // A plain copy may leave part of a larger destination uncovered, so its edges are padded from
    // the area the source filled.
    if (blitMode == kImageCopyPlain)
        PadImageEdges(destination, std::min(width, destination.width), std::min(height, destination.height));
    return true;
}

BlockTexture::BlockTexture(MemoryLabel label, ObjectCreationMode mode, const Kind& kind)
    : Super(label, mode), m_Kind(kind)
{
}

BlockTexture::~BlockTexture() = default;

void BlockTexture::MainThreadCleanup()
{
    // A queued upload must end first: the queue could otherwise still be working for this texture
    // after its handle and pixels are gone.
    FinishPendingAsyncUpload();
    DeleteGPUTexture();
    m_Block.Free();
    m_DataSize = 0;
    Super::MainThreadCleanup();
}

void BlockTexture::Reset()
{
    Super::Reset();
    m_TextureSettings = GLTextureSettings();
}

void BlockTexture::AwakeFromLoad(AwakeFromLoadMode mode)
{
    Super::AwakeFromLoad(mode);
    // Made by code without a block yet: there is nothing to upload.
    if ((mode & ~kInstantiateOrCreateFromCodeAwakeFromLoad) == 0 && m_Block.Empty())
        return;
    // An upload queued by AwakeFromLoadThreaded is completed here; only when there was none to
    // complete are the pixels uploaded directly.
    if (!CompleteAsyncUpload())
        UploadTexture();
}

void BlockTexture::AwakeFromLoadThreaded()
{
    Super::AwakeFromLoadThreaded();
    QueueAsyncUpload(0, GetMipmapCount());
}

// Fills the request from the fields, or answers false after logging when there is nothing valid to
// upload. The whole mip chain is requested, whatever number of levels the caller wants skipped.
bool BlockTexture::PrepareAsyncUpload(AsyncUploadTextureRequest& request, int /*levelsToSkip*/)
{
    const uint64_t perImage = BytesPerImage(m_Fields);
    const uint64_t whole = perImage * ImageCount(m_Fields);
    if (m_Fields.width <= 0 || whole == 0)
    {
        ErrorStringObjectMsg(GetInstanceID(), "%s has no size or format for its stream data; nothing is uploaded",
                             m_Kind.name);
        return false;
    }
    // A stream longer than needed is accepted; the request then covers only the bytes computed
    // here.
    if (whole > m_StreamData.size)
    {
        ErrorStringObjectMsg(GetInstanceID(),
                             "%s's stream data is smaller than its size and format need; nothing is uploaded",
                             m_Kind.name);
        return false;
    }
    request.format = m_Fields.format;
    request.uploadWidth = m_Fields.width;
    request.uploadHeight = m_Fields.height;
    request.depth = GetDepth();
    request.cubemapCount = m_Kind.dimension == kTexDimCubeArray ? m_Fields.depth : 0;
    request.byteSize = whole;
    // All layers or faces are read as one image, and sliceSize gives the step between them. Six
    // layers of 84 bytes make one read of 504 bytes.
    request.bytesPerImage = request.sliceSize = perImage;
    request.imageCount = 1;
    request.mipCount = GetMipmapCount();
    // Set before the queue has run, so that DeleteGPUTexture will delete the texture the queue
    // makes.
    m_Uploaded = true;
    return true;
}

bool BlockTexture::IsReloadable() const
{
    return !m_Block.Empty() || CanReloadFromDisk();
}

void BlockTexture::UnloadFromGfxDevice(bool force)
{
    // UploadToGfxDevice does nothing while m_DataDiscarded is set, so a texture unloaded in that
    // state would not come back; only force overrides this.
    if (m_DataDiscarded && !force)
        return;
    DeleteGPUTexture();
}

void BlockTexture::UploadToGfxDevice()
{
    if (m_DataDiscarded)
        return;
    if (!ReloadFromDiskKeepingSettings(!m_Block.Empty(), m_IsReadable))
        UploadTexture();
}

// Extracts the top level of the first image, which lies at the start of the block; the level and
// image arguments have no effect. Fails once FinishUpload has dropped the pixels.
bool BlockTexture::ExtractImage(ImageRef& destination, int blitMode, bool /*chooseLevel*/, int /*image*/)
{
    if (!HasWholeBlock())
        return false;
    return CopyTextureLevelInto(destination, m_Block.Data(), m_Fields.width, m_Fields.height,
                                static_cast<TextureFormat>(m_Fields.format), blitMode);
}

void BlockTexture::Apply(bool updateMipmaps)
{
    if (updateMipmaps)
        RebuildMipMap();
    UploadTexture();
}

uint64_t BlockTexture::BytesPerImage(const BlockTextureFields& fields) const
{
    const bool volume = m_Kind.dimension == kTexDim3D;
    return MipChainBytes(fields.width, fields.height, volume ? fields.depth : 1, volume,
                         static_cast<TextureFormat>(fields.format), fields.mipCount);
}

// A volume counts as one image because BytesPerImage already includes its depth. A cube array's
// depth counts cubes, so depth 2 gives 12 faces. Negative depths become 0 before the unsigned
// conversion.
uint64_t BlockTexture::ImageCount(const BlockTextureFields& fields) const
{
    const uint64_t depth = uint64_t(std::max(0, fields.depth));
    if (m_Kind.dimension == kTexDim3D)
        return 1;
    return m_Kind.dimension == kTexDimCubeArray ? depth * 6u : depth;
}

bool BlockTexture::HasWholeBlock() const
{
    const uint64_t whole = BytesPerImage(m_Fields) * ImageCount(m_Fields);
    return !m_Block.Empty() && m_DataSize != 0 && m_DataSize == whole && m_Block.Size() >= whole;
}

// Allocation comes first, so on failure the fields, the pixels and the device texture stay
// unchanged. Width and height must be at least 1, since the texel size divides by them. The data
// size leaves out the spare bytes, though the block holds them.
bool BlockTexture::ReplaceBlock(const BlockTextureFields& fields)
{
    const uint64_t images = BytesPerImage(fields) * ImageCount(fields);
    if (!m_Block.Allocate(size_t(images + SpareBytes(fields.format)), m_Kind.fill))
        return false;
    DeleteGPUTexture();
    m_Fields = fields;
    m_Fields.dataSize = uint32_t(images);
    m_DataSize = uint32_t(images);
    SetMipCount(fields.mipCount);
    SetTexelSize(1.0f / float(fields.width), 1.0f / float(fields.height));
    return true;
}

void BlockTexture::FinishUpload()
{
    RegisterTextureID(GetStoredTextureID(), this);
    ApplySettings();
    GetGfxDevice().SetTextureDebugName(GetStoredTextureID(), GetName());
    m_Uploaded = true;
    if (!m_IsReadable)
    {
        m_Block.Free();
        m_DataSize = 0;
    }
}

void BlockTexture::DeleteGPUTexture()
{
    if (!m_Uploaded)
        return;
    if (IsGfxDevicePresent())
        GetGfxDevice().DeleteTexture(GetStoredTextureID());
    // Cleared even when no device is present, so a later call does not try the deletion again.
    m_Uploaded = false;
}

bool BlockTexture::CheckInRange(const char* what, int value, int max) const
{
    if (value >= 1 && value <= max)
        return true;
    ErrorStringObjectMsg(GetInstanceID(), "%s has out of range %s (got %i max supported %i)", m_Kind.name, what, value,
                         max);
    return false;
}

void BlockTexture::RebuildImageMips(uint8_t* pixels, int width, int height, int depth, TextureFormat format, int levels)
{
    const bool volume = depth > 1;
    const int chain = MipLevelCountForSize(width, height, depth);
    if (levels >= chain)
    {
        CreateMipMaps(pixels, width, height, depth, format);
        return;
    }
    // The chain builder writes every level down to 1 x 1.
    dynamic_array<uint8_t> scratch(kMemTempAlloc);
    // With fewer levels than the full chain, building in place would write past this image into
    // the next one. An 8 x 8 image at 4 bytes per texel keeping 2 of its 4 levels builds 340 bytes
    // in scratch and copies back 320. If scratch cannot be allocated, the old mips stay.
    if (!scratch.resize_uninitialized(size_t(MipChainBytes(width, height, depth, volume, format, chain))))
        return;
    std::memcpy(scratch.data(), pixels, size_t(MipChainBytes(width, height, depth, volume, format, 1)));
    CreateMipMaps(scratch.data(), width, height, depth, format);
    std::memcpy(pixels, scratch.data(), size_t(MipChainBytes(width, height, depth, volume, format, levels)));
}

void BlockTexture::LogRefused(const char* why, const BlockTextureFields& fields, int64_t blockSize) const
{
    char message[320];
    std::snprintf(message, sizeof(message),
                  "%s '%s' is refused: %s (%d x %d x %d, format %d, %d mips, data size %u, %lld bytes); it keeps no "
                  "pixels.",
                  m_Kind.name, GetName(), why, int(fields.width), int(fields.height), int(fields.depth),
                  int(fields.format), int(fields.mipCount), unsigned(fields.dataSize),
                  static_cast<long long>(blockSize));
    ErrorStringObject(message, GetInstanceID());
}

// Answers null for acceptable fields, including a wholly empty texture, otherwise the reason for
// refusal. The sides are checked before the mip count and byte sizes are worked out from them.
const char* BlockTexture::CheckStored(const BlockTextureFields& s, int64_t blockSize) const
{
    if (s.width == 0 && s.height == 0 && s.depth == 0 && s.dataSize == 0 && blockSize == 0)
        return nullptr;
    if (!IsCreatableTextureFormat(s.format))
        return "its format code is not one a texture takes";
    // Depth has the side limit only for volumes; for arrays it is a layer count, bounded by the
    // total byte size checked last.
    if (s.width < 1 || s.height < 1 || s.depth < 1 || s.width > m_Kind.maxStoredSide ||
        s.height > m_Kind.maxStoredSide || (m_Kind.dimension == kTexDim3D && s.depth > m_Kind.maxStoredSide))
        return "its size is out of range";
    const int chain = MipLevelCountForSize(s.width, s.height, m_Kind.dimension == kTexDim3D ? s.depth : 1);
    if (s.mipCount < 1 || s.mipCount > chain)
        return "its mip count does not fit its size";
    return CheckStoredTextureBlock(BytesPerImage(s), ImageCount(s), SpareBytes(s.format), int64_t(s.dataSize),
                                   uint64_t(blockSize));
}

template <typename TransferFunction> void BlockTexture::TransferImageDataWrite(TransferFunction& transfer)
{
    // A texture whose block was dropped writes a length of 0, which CheckStoredTextureBlock
    // accepts on reading. Length, payload and stream reference must keep the same order in the
    // write, type tree and read functions.
    const uint32_t size = m_Block.Empty() ? 0u : m_DataSize;
    transfer.TransferTypelessData(size);
    transfer.TransferTypelessDataPayload(size, m_Block.Data());
    transfer.TransferStreamingInfo(m_StreamData, "m_StreamData");
}

template <typename TransferFunction> void BlockTexture::TransferImageDataTypeTree(TransferFunction& transfer)
{
    transfer.TransferTypelessData("image data", 0);
    transfer.TransferTypelessDataPayload();
    transfer.TransferStreamingInfo(m_StreamData, "m_StreamData");
}

template <typename TransferFunction>
void BlockTexture::TransferImageDataRead(TransferFunction& transfer, const BlockTextureFields& stored, int colorSpace)
{
    constexpr bool kChecked = std::is_same<TransferFunction, CheckedReadTransfer>::value;
    int64_t blockSize = 0;
    if constexpr (kChecked)
    {
        int32_t size = 0;
        transfer.TransferTypelessData(size, "image data");
        // Kept signed in 64 bits: a negative length turns into a huge unsigned value in
        // CheckStored, matches no image total and is refused.
        blockSize = size;
    }
    else
    {
        uint32_t size = 0;
        transfer.TransferTypelessData(size);
        blockSize = size;
    }

    m_Block.Free();
    DeleteGPUTexture();
    m_DataSize = 0;
    SetStoredColorSpaceNoDirty(colorSpace);
    const char* refused = transfer.HasError() ? "its fields could not be read" : CheckStored(stored, blockSize);
    m_Fields = refused != nullptr ? BlockTextureFields() : stored;
    SetMipCount(std::max(1, m_Fields.mipCount));
    if (refused == nullptr && m_Fields.width > 0)
    {
        // A texture that is not readable and has its pixels elsewhere keeps no block.
        if ((blockSize != 0 || m_IsReadable) &&
            m_Block.Allocate(size_t(blockSize) + size_t(SpareBytes(m_Fields.format)), m_Kind.fill))
            m_DataSize = uint32_t(blockSize);
        SetTexelSize(1.0f / float(m_Fields.width), 1.0f / float(m_Fields.height));
    }
    // Null when the fields were refused, the block is empty or its allocation failed. The payload
    // call is still made, because the stream reference follows the payload in the data.
    uint8_t* destination = !m_Block.Empty() && blockSize != 0 ? m_Block.Data() : nullptr;
    if constexpr (kChecked)
        transfer.TransferTypelessDataPayload(static_cast<int32_t>(blockSize), destination);
    else
        transfer.TransferTypelessDataPayload(static_cast<uint32_t>(blockSize), destination);
    transfer.TransferStreamingInfo(m_StreamData, "m_StreamData");
    if (refused != nullptr)
    {
        // Logs the fields as stored, since m_Fields has already been reset to defaults.
        LogRefused(refused, stored, blockSize);
        return;
    }
    // The payload or stream reference failed after the fields had passed, so the block may be only
    // partly filled and is dropped along with the fields.
    if (transfer.HasError())
    {
        char message[160];
        std::snprintf(message, sizeof(message), "%s data was cut short; the texture keeps no pixels.", m_Kind.name);
        ErrorStringObject(message, GetInstanceID());
        m_Block.Free();
        m_DataSize = 0;
        m_Fields = BlockTextureFields();
        SetMipCount(1);
        return;
    }
    // Swaps only the bytes read, not the spare ones behind them.
    if (kChecked && transfer.HasOtherByteOrder())
        SwapTexturePixelUnits(m_Fields.format, destination, size_t(blockSize));
}

// The template bodies live in this source file, so each transfer type used elsewhere needs an
// explicit instantiation here or it will not link.
template void BlockTexture::TransferImageDataWrite(BinaryWriteTransfer&);
template void BlockTexture::TransferImageDataTypeTree(TypeTreeTransfer&);
template void BlockTexture::TransferImageDataRead(BinaryReadTransfer&, const BlockTextureFields&, int);
template void BlockTexture::TransferImageDataRead(CheckedReadTransfer&, const BlockTextureFields&, int);

void RegisterBlockTextureClasses(TypeRegistry& registry)
{
    Texture2DArray::RegisterClassType(registry);
    Texture3D::RegisterClassType(registry);
    CubemapArray::RegisterClassType(registry);
}
