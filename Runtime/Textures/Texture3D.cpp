/*
 * Creates, uploads, mip-builds and serializes volume textures held in one block by BlockTexture.
 * InitTexture turns a request down at the first check it fails, and only a request that passes
 * them all reaches ReplaceBlock. UploadTexture and RebuildMipMap then treat the block as a single
 * volume, where the array texture works slice by slice. TransferFields also accepts the older
 * stored layout and derives its mip count from the sides.
 */
#include "Runtime/Textures/Texture3D.h"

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
#include <type_traits>

VIREL_IMPLEMENT_OBJECT_CLASS(Texture3D, "", Texture3D::kPersistentTypeID)

namespace
{
constexpr int32_t kTexture3DVersion = 2;
constexpr uint32_t kHideInEditor = 16;
const BlockTexture::Kind kVolumeKind = {"Texture3D", kTexDim3D, 0xCD, Texture3D::kMaxSide};

// Clearing the lowest set bit of a power of two leaves 0: 8 & 7 is 0, but 12 & 11 is 8. Zero and
// negative values are turned down first, since 0 would pass the bit test.
bool IsPowerOfTwo(int value)
{
    return value > 0 && (value & (value - 1)) == 0;
}
} // namespace

Texture3D::Texture3D(MemoryLabel label, ObjectCreationMode mode) : Super(label, mode, kVolumeKind) {}

Texture3D::~Texture3D() = default;

// The spare room is one texel of the format, 4 bytes for RGBA32. Block formats have no size for a
// single texel, so they get none.
uint64_t Texture3D::SpareBytes(int format) const
{
    return IsBlockCompressedTextureFormat(format) ? 0u : uint64_t(BytesPerPixelForFormat(TextureFormat(format)));
}

bool Texture3D::InitTexture(int width, int height, int depth, TextureFormat format, bool mipmap)
{
    const uint32_t npot = GetGraphicsCaps().npotSupport;
    // Mips need support level 2, while without mips any level above 0 will do. At level 1 a
    // 32x32x20 volume is accepted without mips and refused with them.
    const bool npotAllowed = mipmap ? npot == 2 : npot > 0;
    // Where powers of two are required, a side of 0 or less already fails here and gets this
    // message instead of the range message further down.
    if (!npotAllowed && (!IsPowerOfTwo(width) || !IsPowerOfTwo(height) || !IsPowerOfTwo(depth)))
    {
        ErrorStringObjectMsg(GetInstanceID(), "NPOT Texture3D is not supported (%dx%dx%d)", width, height, depth);
        return false;
    }
    if (!IsCreatableTextureFormat(format))
    {
        ErrorStringObjectMsg(GetInstanceID(), "Invalid texture format (%d) for Texture3D", int(format));
        return false;
    }
    if (IsBlockCompressedTextureFormat(format))
    {
        ErrorStringObjectMsg(GetInstanceID(), "Texture3D does not support compressed formats (format %d)", int(format));
        return false;
    }
    // A side of 0 or less would make a texture of no texels: refused with the same message.
    if (width < 1 || height < 1 || depth < 1 || width > kMaxSide || height > kMaxSide || depth > kMaxSide)
    {
        ErrorStringObjectMsg(GetInstanceID(),
                             "Texture3D has out of range width / height / depth (%dx%dx%d, max allowed %d)", width,
                             height, depth, kMaxSide);
        return false;
    }
    BlockTextureFields fields;
    fields.width = width;
    fields.height = height;
    fields.depth = depth;
    fields.format = format;
    // Depth counts here, unlike in an array texture: a 16x16x64 volume has a full chain of 7
    // levels, as 64 takes six halvings to reach 1.
    fields.mipCount = mipmap ? MipLevelCountForSize(width, height, depth) : 1;
    // Sides within kMaxSide can still be far too large together, so the size is compared in 64
    // bits. At 4 bytes per texel, 1024x1024x512 is exactly 2^31 bytes and is refused even without
    // mips.
    if (BytesPerImage(fields) >= uint64_t(1) << 31)
    {
        ErrorStringObjectMsg(GetInstanceID(), "Texture3D (%dx%dx%d) is too large, currently up to 2GB is allowed",
                             width, height, depth);
        return false;
    }
    return ReplaceBlock(fields);
}

void Texture3D::UploadTexture()
{
    if (!GetGraphicsCaps().has3DTextures || !HasWholeBlock() || !IsGfxDevicePresent())
        return;
    // Volumes hold linear data (lookup tables, attenuation): never the sRGB format.
    const GfxFormat format = GetGfxFormatForTextureFormat(static_cast<TextureFormat>(m_Fields.format), false);
    GetGfxDevice().UploadTexture3D(GetStoredTextureID(), m_Block.Data(), int(m_DataSize), m_Fields.width,
                                   m_Fields.height, m_Fields.depth, format, GetMipmapCount(), 0);
    FinishUpload();
}

void Texture3D::RebuildMipMap()
{
    if (GetMipmapCount() <= 1 || !HasWholeBlock())
        return;
    const TextureFormat format = static_cast<TextureFormat>(m_Fields.format);
    if (IsBlockCompressedTextureFormat(format))
    {
        ErrorStringObjectMsg(GetInstanceID(), "Rebuilding mipmaps of compressed textures is not supported");
        return;
    }
    // One call with the true depth covers the whole block, so the levels shrink in depth as well.
    RebuildImageMips(m_Block.Data(), m_Fields.width, m_Fields.height, m_Fields.depth, format, GetMipmapCount());
}

template <typename TransferFunction>
void Texture3D::TransferFields(TransferFunction& transfer, BlockTextureFields& fields, int32_t& /*colorSpace*/)
{
    Super::Transfer(transfer);
    // The version is declared before the fields, ahead of the IsOldVersion question below.
    transfer.SetVersion(kTexture3DVersion);
    transfer.Transfer(fields.width, "m_Width", kHideInEditor);
    transfer.Transfer(fields.height, "m_Height", kHideInEditor);
    transfer.Transfer(fields.depth, "m_Depth", kHideInEditor);
    transfer.Transfer(fields.format, "m_Format");
    bool versionOne = false;
    // Only CheckedReadTransfer is asked about old versions. For the other transfer types the call
    // is not even compiled, and they use the current layout.
    if constexpr (std::is_same<TransferFunction, CheckedReadTransfer>::value)
        versionOne = transfer.IsOldVersion(1);
    if (versionOne)
    {
        // Version 1 stored only whether there are mips: then the whole volume chain.
        bool mipMap = false;
        transfer.Transfer(mipMap, "m_MipMap");
        // Needs the three sides already read, so they must stay ahead of this branch in the order.
        fields.mipCount = mipMap ? MipLevelCountForSize(fields.width, fields.height, fields.depth) : 1;
    }
    else
        transfer.Transfer(fields.mipCount, "m_MipCount", kHideInEditor);
    transfer.Align();
    transfer.Transfer(fields.dataSize, "m_DataSize", kHideInEditor);
    transfer.Transfer(m_TextureSettings, "m_TextureSettings");
    transfer.Transfer(m_IsReadable, "m_IsReadable");
    // The bool before it takes less than an aligned unit, so what follows starts on an aligned
    // position again.
    transfer.Align();
}

VIREL_IMPLEMENT_BLOCK_TEXTURE_TRANSFERS(Texture3D)

Texture3D* CreateTexture3DObject(AwakeFromLoadMode mode, MemoryLabel label)
{
    return CreateBlockTextureObject<Texture3D>(mode, label);
}
