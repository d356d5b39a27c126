/*
 * Keeps many equal cubes in one block and treats them as a flat run of faces, six per cube, for
 * sizes, mip building and upload. InitTexture checks the request against the device, then
 * describes the block in a set of fields and hands them to ReplaceBlock, inherited from
 * BlockTexture. Upload and mip rebuilding do nothing unless the whole block is there.
 */
#include "Runtime/Textures/CubemapArray.h"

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

VIREL_IMPLEMENT_OBJECT_CLASS(CubemapArray, "", CubemapArray::kPersistentTypeID)

namespace
{
constexpr uint32_t kHideInEditor = 16;
const BlockTexture::Kind kCubeArrayKind = {"TextureCubeArray", kTexDimCubeArray, 0xFF, Texture2D::kMaxTextureSize};
} // namespace

CubemapArray::CubemapArray(MemoryLabel label, ObjectCreationMode mode) : Super(label, mode, kCubeArrayKind) {}

CubemapArray::~CubemapArray() = default;

// Each check comes before ReplaceBlock, so a refused call leaves the old block in place.
bool CubemapArray::InitTexture(int width, int height, int cubemapCount, TextureFormat format, bool mipmap)
{
    const GraphicsCaps& caps = GetGraphicsCaps();
    if (!caps.hasCubemapArrays)
    {
        ErrorStringObjectMsg(GetInstanceID(), "TextureCubeArray is not supported on this platform/GPU");
        return false;
    }
    if (!IsCreatableTextureFormat(format))
    {
        ErrorStringObjectMsg(GetInstanceID(), "Invalid texture format (%i) for TextureCubeArray", int(format));
        return false;
    }
    // The device limits are unsigned, so they are capped at the largest int before the cast; a
    // larger one would otherwise turn negative and refuse every size.
    const int maxSize = int(std::min<uint32_t>(caps.maxCubemapSize, INT32_MAX));
    const int maxSlices = int(std::min<uint32_t>(caps.maxTextureArraySlices, INT32_MAX));
    // A cube takes six array slices, so a device with 2048 slices allows 2048 / 6 = 341 cubes.
    if (!CheckInRange("width", width, maxSize) || !CheckInRange("height", height, maxSize) ||
        !CheckInRange("cubemap count", cubemapCount, maxSlices / kFaceCount))
        return false;
    BlockTextureFields fields;
    fields.width = fields.height = width;
    fields.depth = cubemapCount;
    fields.format = format;
    fields.mipCount = mipmap ? MipLevelCountForSize(width, width, 1) : 1;
    // Multiplied in 64 bits, since the product may pass 32. With 1024 by 1024 faces of 4 bytes a
    // pixel and no mips, a face is 4 MB: 85 cubes make 2040 MB and pass, 86 make 2064 MB and are
    // refused.
    if (BytesPerImage(fields) * uint64_t(cubemapCount) * kFaceCount >= uint64_t(1) << 31)
    {
        ErrorStringObjectMsg(GetInstanceID(), "TextureCubeArray is too large; only support up to 2GB sizes");
        return false;
    }
    return ReplaceBlock(fields);
}

void CubemapArray::UploadTexture()
{
    // An unsupported device, an incomplete block or no device at all ends the upload without a
    // message.
    if (!GetGraphicsCaps().hasCubemapArrays || !HasWholeBlock() || !IsGfxDevicePresent())
        return;
    const GfxFormat format =
        GetGfxFormatForTextureFormat(static_cast<TextureFormat>(m_Fields.format), GetActiveTextureColorSpace() == 1);
    // For a block made by InitTexture the total is below 2 GB, so the size of one face fits an
    // int.
    GetGfxDevice().UploadTextureCubeArray(GetStoredTextureID(), m_Block.Data(), int(GetFaceSize()), m_Fields.width,
                                          m_Fields.depth, format, GetMipmapCount(), 0);
    FinishUpload();
}

void CubemapArray::RebuildMipMap()
{
    if (GetMipmapCount() <= 1 || !HasWholeBlock())
        return;
    const TextureFormat format = static_cast<TextureFormat>(m_Fields.format);
    if (IsBlockCompressedTextureFormat(format))
    {
        ErrorStringObjectMsg(GetInstanceID(),
                             "Rebuilding mipmaps of compressed CubemapArray textures is not supported");
        return;
    }
    const uint64_t face = GetFaceSize();
    // Faces lie one after another with their mips, so face 3 of cube 2 is index 15 and starts 15
    // face sizes into the block.
    for (int i = 0; i < m_Fields.depth * kFaceCount; ++i)
        RebuildImageMips(m_Block.Data() + face * uint64_t(i), m_Fields.width, m_Fields.width, 1, format,
                         GetMipmapCount());
}

// Sizes, format and colour space go through the arguments, while the texture settings and the
// readable flag are transferred straight to the members. The order of the calls is the stored
// layout.
template <typename TransferFunction>
void CubemapArray::TransferFields(TransferFunction& transfer, BlockTextureFields& fields, int32_t& colorSpace)
{
    Super::Transfer(transfer);
    transfer.Transfer(fields.width, "m_Width", kHideInEditor);
    transfer.Transfer(fields.depth, "m_CubemapCount", kHideInEditor);
    transfer.Transfer(fields.format, "m_Format");
    transfer.Transfer(fields.mipCount, "m_MipCount", kHideInEditor);
    transfer.Transfer(fields.dataSize, "m_DataSize", kHideInEditor);
    transfer.Transfer(m_TextureSettings, "m_TextureSettings");
    transfer.Transfer(colorSpace, "m_ColorSpace");
    transfer.Transfer(m_IsReadable, "m_IsReadable");
    transfer.Align();
    // Faces are square: the stored width is both sides.
    fields.height = fields.width;
}

VIREL_IMPLEMENT_BLOCK_TEXTURE_TRANSFERS(CubemapArray)

CubemapArray* CreateCubemapArrayObject(AwakeFromLoadMode mode, MemoryLabel label)
{
    return CreateBlockTextureObject<CubemapArray>(mode, label);
}
