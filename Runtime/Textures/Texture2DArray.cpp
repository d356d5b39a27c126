/*
 * Checks requests for a stack of 2D slices, then uploads, mip-builds and serializes the block that
 * BlockTexture holds for it. InitTexture tests a request against the device limits and gathers it
 * in a local field set, which it hands to ReplaceBlock as its last step. UploadTexture and
 * RebuildMipMap read the layout from m_Fields, work on m_Block and return early without a whole
 * block. Neither calls the other, so rebuilt mips reach the device only with a later upload.
 */
#include "Runtime/Textures/Texture2DArray.h"

#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/Objects/TypeRegistry.h"
#include "Runtime/Serialize/BinaryReadTransfer.h"
#include "Runtime/Serialize/BinaryWriteTransfer.h"
#include "Runtime/Serialize/CheckedReadTransfer.h"
#include "Runtime/Serialize/RemapTransfer.h"
#include "Runtime/Serialize/TypeTreeTransfer.h"
#include "Runtime/Textures/Texture2D.h"

#include <climits>

VIREL_IMPLEMENT_OBJECT_CLASS(Texture2DArray, "", Texture2DArray::kPersistentTypeID)

namespace
{
constexpr uint32_t kHideInEditor = 16;
// The side limit given here is a fixed one, while InitTexture checks new textures against the
// limits the device reports.
const BlockTexture::Kind kArrayKind = {"Texture2DArray", kTexDim2DArray, 0xFF, Texture2D::kMaxTextureSize};
} // namespace

Texture2DArray::Texture2DArray(MemoryLabel label, ObjectCreationMode mode) : Super(label, mode, kArrayKind) {}

Texture2DArray::~Texture2DArray() = default;

bool Texture2DArray::InitTexture(int width, int height, int depth, TextureFormat format, bool mipmap)
{
    const GraphicsCaps& caps = GetGraphicsCaps();
    if (!caps.hasTexture2DArrays)
    {
        ErrorStringObjectMsg(GetInstanceID(), "Texture2DArray is not supported on this platform/GPU");
        return false;
    }
    if (!IsCreatableTextureFormat(format))
    {
        ErrorStringObjectMsg(GetInstanceID(), "Invalid texture format (%i) for Texture2DArray", int(format));
        return false;
    }
    // The device limits are unsigned, so they are capped before the conversion to int; a larger
    // value could turn negative and make every size fail the range checks.
    const int maxSize = int(std::min<uint32_t>(caps.maxTextureSize, INT32_MAX));
    const int maxSlices = int(std::min<uint32_t>(caps.maxTextureArraySlices, INT32_MAX));
    if (!CheckInRange("width", width, maxSize) || !CheckInRange("height", height, maxSize) ||
        !CheckInRange("depth", depth, maxSlices))
        return false;
    BlockTextureFields fields;
    fields.width = width;
    fields.height = height;
    fields.depth = depth;
    fields.format = format;
    // Depth goes in as 1 because slices are never halved: the slice count must not lengthen the
    // chain.
    fields.mipCount = mipmap ? MipLevelCountForSize(width, height, 1) : 1;
    // The product is taken in 64 bits, as it can pass 32. With 16 MiB per slice, 127 slices fit,
    // while 128 make exactly 2^31 bytes and are refused.
    if (BytesPerImage(fields) * uint64_t(depth) > uint64_t(INT32_MAX))
    {
        ErrorStringObjectMsg(GetInstanceID(), "Texture2DArray is too large; only support up to 2GB sizes");
        return false;
    }
    return ReplaceBlock(fields);
}

void Texture2DArray::UploadTexture()
{
    if (!GetGraphicsCaps().hasTexture2DArrays || !HasWholeBlock() || !IsGfxDevicePresent())
        return;
    const GfxFormat format =
        GetGfxFormatForTextureFormat(static_cast<TextureFormat>(m_Fields.format), GetActiveTextureColorSpace() == 1);
    // The size passed is that of one slice with its mips, not of the whole block as for Texture3D.
    GetGfxDevice().UploadTexture2DArray(GetStoredTextureID(), m_Block.Data(), int(GetSliceSize()), m_Fields.width,
                                        m_Fields.height, m_Fields.depth, format, GetMipmapCount(), 0);
    FinishUpload();
}

void Texture2DArray::RebuildMipMap()
{
    if (GetMipmapCount() <= 1 || !HasWholeBlock())
        return;
    const TextureFormat format = static_cast<TextureFormat>(m_Fields.format);
    if (IsBlockCompressedTextureFormat(format))
    {
        ErrorStringObjectMsg(GetInstanceID(), "Rebuilding mipmaps of compressed 2DArray textures is not supported");
        return;
    }
    const uint64_t slice = GetSliceSize();
    // Slices lie GetSliceSize() bytes apart, mips included: with 84 bytes per slice, slice 2
    // starts at byte 168. Each call gets a depth of 1, so texels of neighbouring slices are not
    // mixed.
    for (int i = 0; i < m_Fields.depth; ++i)
        RebuildImageMips(m_Block.Data() + slice * uint64_t(i), m_Fields.width, m_Fields.height, 1, format,
                         GetMipmapCount());
}

// The order of these calls is the stored layout, so moving one breaks existing data. Sizes and
// colour space go through the caller's variables, but m_TextureSettings and m_IsReadable are read
// straight into the members.
template <typename TransferFunction>
void Texture2DArray::TransferFields(TransferFunction& transfer, BlockTextureFields& fields, int32_t& colorSpace)
{
    Super::Transfer(transfer);
    transfer.Transfer(fields.width, "m_Width", kHideInEditor);
    transfer.Transfer(fields.height, "m_Height", kHideInEditor);
    transfer.Transfer(fields.depth, "m_Depth", kHideInEditor);
    transfer.Transfer(fields.format, "m_Format");
    transfer.Transfer(fields.mipCount, "m_MipCount", kHideInEditor);
    transfer.Transfer(fields.dataSize, "m_DataSize", kHideInEditor);
    transfer.Transfer(m_TextureSettings, "m_TextureSettings");
    transfer.Transfer(colorSpace, "m_ColorSpace");
    transfer.Transfer(m_IsReadable, "m_IsReadable");
    transfer.Align();
}

VIREL_IMPLEMENT_BLOCK_TEXTURE_TRANSFERS(Texture2DArray)

Texture2DArray* CreateTexture2DArrayObject(AwakeFromLoadMode mode, MemoryLabel label)
{
    return CreateBlockTextureObject<Texture2DArray>(mode, label);
}
