/*
 * Builds a cube on the Texture2D code by fixing the shape to six square images and storing the
 * cube dimension. Pixels reach the device in one of two ways: straight from the pixel block, or
 * through a request for the asynchronous queue. Each way makes its own check of the shape before
 * the device is involved, and each sets clamped wrapping. The transfer methods add the source list
 * after the base fields, and the two reads finish by testing what was loaded.
 */
#include "Runtime/Textures/Cubemap.h"

#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxFormat.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/Objects/TypeRegistry.h"
#include "Runtime/Serialize/BinaryReadTransfer.h"
#include "Runtime/Serialize/BinaryWriteTransfer.h"
#include "Runtime/Serialize/CheckedReadTransfer.h"
#include "Runtime/Serialize/RemapTransfer.h"
#include "Runtime/Serialize/TypeTreeTransfer.h"
#include "Runtime/Textures/AsyncUploadQueue.h"
#include "Runtime/Textures/TexturePixelData.h"

#include <algorithm>

VIREL_IMPLEMENT_OBJECT_CLASS(Cubemap, "", Cubemap::kPersistentTypeID)

namespace
{
constexpr uint32_t kCubeUploadFlags = 1;
constexpr int kWrapClamp = 1;
constexpr const char* kNotSixSquareFaces = "GetGPUWidth() != GetGPUHeight() || GetImageCount() != 6";

// value & (value - 1) clears the lowest set bit, so only a single-bit value gives zero: 64 & 63 is
// 0, while 96 & 95 is 64. The first test keeps out zero and negative sides.
bool IsPowerOfTwo(int value)
{
    return value > 0 && (value & (value - 1)) == 0;
}
} // namespace

// The source list starts as six default references, one per face, though a read may leave it with
// another length. The dimension is stored after the base constructor has run.
Cubemap::Cubemap(MemoryLabel label, ObjectCreationMode mode) : Super(label, mode), m_SourceTextures(label)
{
    m_SourceTextures.resize_initialized(kFaceCount, PPtr<Texture2D>());
    SetStoredDimension(kTexDimCube);
}

Cubemap::~Cubemap() = default;

bool Cubemap::InitTexture(int width, int height, TextureFormat format, int flags, int imageCount, int mipCount,
                          intptr_t nativeTexture)
{
    (void)imageCount;
    // The comparison relies on the support levels being ordered by number. A 100 by 100 cube needs
    // level 1 with one mip and level 2 with seven, while a 128 by 128 cube never asks.
    if (!IsPowerOfTwo(width) || !IsPowerOfTwo(height))
    {
        // -1 (the whole chain) counts as no mips here, as the device's own check does.
        const int needed = mipCount > 1 ? 2 : 1;
        if (static_cast<int>(GetGraphicsCaps().npotSupport) < needed)
        {
            ErrorStringObject("NPOT Cubemaps are not supported", GetInstanceID());
            return false;
        }
    }
    // Powers of two can still differ, so 64 by 32 passes the test above and is refused here. Both
    // refusals return before the base call, so the texture keeps what it had.
    if (width != height)
    {
        ErrorStringObject("Cubemap faces must be square", GetInstanceID());
        return false;
    }
    // The caller's image count is replaced by six. The cube dimension is stored after the base
    // call whatever that returned, so a failed call leaves it set too.
    const bool made = Super::InitTexture(width, width, format, flags, kFaceCount, mipCount, nativeTexture);
    SetStoredDimension(kTexDimCube);
    return made;
}

// Tests both the size meant for the device and the size of the block itself. It is false when
// there is no pixel block, which is why the streamed path can't use it and tests the stored sizes
// instead.
bool Cubemap::HasSixSquareFaces() const
{
    const TexturePixelData* data = GetTexturePixelData();
    return GetGPUWidth() == GetGPUHeight() && data != nullptr && data->GetImageCount() == kFaceCount &&
           data->GetWidth() == data->GetHeight();
}

void Cubemap::UploadTexture()
{
    if (!HasSixSquareFaces())
    {
        // The cube upload reads six faces' bytes whatever the block holds, so it is not called.
        ErrorString(kNotSixSquareFaces);
        return;
    }
    // The block is known to exist here, because the check above fails without one. Having no pixel
    // array or no device is no error, so nothing is logged.
    if (!GetTexturePixelData()->HasArray() || !IsGfxDevicePresent())
        return;
    // The block is fetched after this call and not kept from the tests above, so the upload uses
    // the right one even if unsharing puts another in its place.
    UnshareImageData();
    TexturePixelData& data = *GetMutablePixelData();
    GfxDevice& device = GetGfxDevice();
    const size_t faceBytes = data.GetBytesPerImage();
    const int colorSpace = GetActiveTextureColorSpace();
    const GfxFormat format = GetGfxFormatForTextureFormat(data.GetFormat(), colorSpace == 1);
    // Takes the smaller of the two counts so that no level is read that the block lacks, and at
    // least one: a texture of 8 levels over a block of 5 uploads 5.
    const int mipCount = std::max(1, std::min(GetMipmapCount(), data.GetMipCount()));
    // This extra reference belongs to the device, which gives it up through
    // ReleaseSharedTextureData. It keeps the pixels alive for the upload even when the texture
    // drops its own hold at the end of this method.
    data.AddRef();
    device.UploadTextureCube(GetStoredTextureID(), data.GetImageData(), static_cast<int>(faceBytes * kFaceCount),
                             static_cast<int>(faceBytes), data.GetWidth(), format, mipCount, kCubeUploadFlags,
                             colorSpace);
    device.ReleaseSharedTextureData(&data);
    RegisterTextureID(GetStoredTextureID(), this);
    // Cube faces meet at their edges: repeating would sample the opposite side of a face.
    GLTextureSettings& settings = GetSettings();
    settings.m_WrapU = settings.m_WrapV = settings.m_WrapW = kWrapClamp;
    ApplySettings();
    MarkUploaded();
    device.SetTextureDebugName(GetStoredTextureID(), GetName());
    if (!GetIsReadable())
        ReleasePixelData();
}

// The shape and format tests come before the base call, so a cube they refuse leaves the request
// unfilled. After the base call the request is changed from separate images to one block.
bool Cubemap::PrepareAsyncUpload(AsyncUploadTextureRequest& request, int)
{
    // A streamed cube has no pixel block: its stored sizes must describe six square faces.
    if (GetGPUWidth() != GetGPUHeight() || GetImageCount() != kFaceCount || GetDataWidth() != GetDataHeight())
    {
        ErrorString(kNotSixSquareFaces);
        return false;
    }
    // The faces are the 2D texture's six images; no levels are skipped, and a cube has no scaled
    // or padded copies to be converted into.
    TextureImageChain scaled, padded;
    // A true answer means the faces would first have to be scaled or padded, which is refused for
    // a cube.
    if (PlanDeviceCopies(GetDataWidth(), GetDataHeight(), FormatOrDefault(), kFaceCount, scaled, padded))
    {
        ErrorStringObject("Cubemap faces of this size or format cannot go to this device as they are; nothing is "
                          "uploaded",
                          GetInstanceID());
        return false;
    }
    if (!Super::PrepareAsyncUpload(request, 0))
        return false;
    // Six faces count as one read: with 4096 bytes per image the request asks for 24576 bytes and
    // a single image.
    request.byteSize = request.bytesPerImage * kFaceCount;
    request.imageCount = 1;
    request.uploadWidth = request.uploadHeight = GetGPUWidth();
    GLTextureSettings& settings = GetSettings();
    settings.m_WrapU = settings.m_WrapV = settings.m_WrapW = kWrapClamp;
    // The request carries settings of its own beside the texture's, so both are clamped; changing
    // one alone would leave them disagreeing.
    request.settings.m_WrapU = request.settings.m_WrapV = request.settings.m_WrapW = kWrapClamp;
    return true;
}

void Cubemap::RebuildMipMap()
{
    if (!HasMipMap())
        return;
    if (IsBlockCompressedTextureFormat(FormatOrDefault()))
    {
        ErrorStringObject("Rebuilding mipmaps of compressed textures is not supported", GetInstanceID());
        return;
    }
    const TexturePixelData* data = GetTexturePixelData();
    // A missing pixel block is reported with the same message as a wrong face count.
    if (data == nullptr || data->GetImageCount() != kFaceCount)
    {
        ErrorStringObject("Cubemap must have 6 faces", GetInstanceID());
        return;
    }
    // Each face builds its chain in place, as the images of a Texture2D do.
    Super::RebuildMipMap();
}

// Runs at the end of both reads. A cube with no size and no images is a valid empty one and
// passes; otherwise the image count is tested first, then the sides of the stored size and of the
// block.
void Cubemap::CheckStoredFaces()
{
    SetStoredDimension(kTexDimCube);
    const TexturePixelData* data = GetTexturePixelData();
    if (GetDataWidth() == 0 && GetDataHeight() == 0 && GetImageCount() == 0)
        return;
    if (GetImageCount() != kFaceCount)
        RefuseStoredPixels("a cube map holds six faces");
    else if (GetDataWidth() != GetDataHeight() || (data != nullptr && data->GetWidth() != data->GetHeight()))
        RefuseStoredPixels("its faces are not square");
}

// Names, order and the closing alignment must stay the same in all five transfer methods, or
// stored data no longer matches its reader.
void Cubemap::VirtualTransferWrite(BinaryWriteTransfer& transfer)
{
    Super::VirtualTransferWrite(transfer);
    transfer.Transfer(m_SourceTextures, "m_SourceTextures");
    transfer.Align();
}

void Cubemap::VirtualTransferRead(BinaryReadTransfer& transfer)
{
    Super::VirtualTransferRead(transfer);
    transfer.Transfer(m_SourceTextures, "m_SourceTextures");
    transfer.Align();
    // Checked only after the source list and its padding have been read, so a refused cube still
    // consumes its whole record.
    CheckStoredFaces();
}

void Cubemap::VirtualTransferCheckedRead(CheckedReadTransfer& transfer)
{
    Super::VirtualTransferCheckedRead(transfer);
    transfer.Transfer(m_SourceTextures, "m_SourceTextures");
    transfer.Align();
    CheckStoredFaces();
}

void Cubemap::VirtualTransferRemap(RemapTransfer& transfer)
{
    Super::VirtualTransferRemap(transfer);
    transfer.Transfer(m_SourceTextures, "m_SourceTextures");
    transfer.Align();
}

void Cubemap::VirtualTransferTypeTree(TypeTreeTransfer& transfer)
{
    Super::VirtualTransferTypeTree(transfer);
    transfer.Transfer(m_SourceTextures, "m_SourceTextures");
    transfer.Align();
}

Cubemap* CreateCubemapObject(AwakeFromLoadMode mode, MemoryLabel label)
{
    Cubemap* cubemap = Object::Produce<Cubemap>(0, label);
    if (cubemap == nullptr)
        return nullptr;
    // Defaults are set before the after-load step, so that step sees a complete object.
    cubemap->Reset();
    cubemap->AwakeFromLoad(mode);
    return cubemap;
}

void RegisterCubemapClass(TypeRegistry& registry)
{
    Cubemap::RegisterClassType(registry);
}
