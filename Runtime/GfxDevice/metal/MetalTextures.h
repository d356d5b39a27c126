#pragma once
// The Metal device's textures: the engine's texture formats in Metal pixel formats (with the CPU
// conversion or software decoding a format needs first), the device record a texture id
// resolves to, and the creation and upload of 2D, cube, 3D, 2D-array and cube-array textures
// with their mip levels.
//
// Records come from a pool of blocks of 255 and are found through the texture-id table (its
// reader lock for look-ups, its writer lock to insert and erase), so the platform layer and
// other threads may look textures up; a freed record is taken again only once the frame it was
// freed in has completed; creation, uploads and the pool belong to the thread
// that owns the device. Bad uploads (a size the data does not hold, a format without a Metal
// pixel format) are logged and change nothing.

#include "Kits/Metal/MTLObject.h"
#include "Kits/Metal/MTLTexture.h"
#include "Kits/Metal/MTLTypes.h"
#include "Runtime/GfxDevice/GfxDeviceTypes.h"

#include <cstddef>
#include <cstdint>

struct GfxTextureParams;

// The sampling settings of a texture, compared bytewise.
struct MetalSamplerKey
{
    uint32_t reserved;
    uint8_t filter;              // 0 point, 1 bilinear, 2 trilinear
    uint8_t wrapU, wrapV, wrapW; // 0 repeat, 1 clamp, 2 mirror, 3 mirror once
    uint8_t anisotropy;          // 0: not set
    uint8_t flags;               // bit 0: comparison sampling
    uint8_t padding[2];
};
static_assert(sizeof(MetalSamplerKey) == 12, "the sampler key is 12 bytes");
enum
{
    kMetalSamplerCompare = 1,
};

struct MetalTextureRecord
{
    TextureHandle handle;
    MTLStrong<MTLTexture> texture;
    MTLStrong<MTLTexture> resolveTexture;
    MetalSamplerKey sampler;
};

// The pixel format of an engine texture format (sRGB or linear) and the format the CPU data
// must be in for it; Invalid for a format Metal has no pixel format for.
MTLPixelFormat GetMetalPixelFormat(int textureFormat, bool sRGB, int* uploadFormat);
// The block width of a pixel format (1 for uncompressed formats).
int GetMetalPixelFormatBlockWidth(MTLPixelFormat format);
bool IsMetalColorRenderableFormat(MTLPixelFormat format);
bool IsMetalBlendableFormat(MTLPixelFormat format);

MetalTextureRecord* FindTextureRecord(TextureHandle texture);
// Replaces the texture of an existing record (dropping its resolve texture), or makes one.
MetalTextureRecord* RegisterMetalTexture(TextureHandle handle, MTLTexture* texture);
void SetResolveTexture(TextureHandle handle, MTLTexture* texture);
// Drops the record and its textures; nothing for an id without one.
void UnregisterMetalTexture(TextureHandle handle);
MTLTexture* GetNativeTexture(TextureHandle handle);
void SetTextureSamplerState(TextureHandle handle, const GfxTextureParams& params);
// Records still held (tests).
int GetMetalTextureRecordCount();
// Unregisters every record (the device's end).
void UnregisterAllMetalTextures();

// Dimension 2 2D, 3 volume, 4 cube, 5 2D array, 6 cube array; depth is a volume's depth, an
// array's slices or a cube array's cubes. Slices (faces, elements) start sliceStride bytes
// apart, each holding its levels one after another. colorSpace 1 is sRGB.
void CreateMetalTexture(TextureHandle handle, int dimension, int textureFormat, const uint8_t* data, size_t dataSize,
                        size_t sliceStride, int width, int height, int depth, int mipCount, int colorSpace);
// The mip levels a texture of the format gets: levels smaller than the format's least block
// are not made.
int MetalMipCount(int dimension, int uploadFormat, int width, int height, int depth, int mipCount);
// One region of a level of a 2D texture, rows tightly packed in the format.
void UploadTextureRegion(TextureHandle handle, const uint8_t* data, size_t dataSize, int mipLevel, int x, int y,
                         int width, int height, int textureFormat, bool sRGB);

// What a texture copy works on: the source, the destination or a view of it in the source's
// format, and what the copy may do.
struct MetalTextureCopyPair
{
    MTLStrong<MTLTexture> source;
    MTLStrong<MTLTexture> destination;
    uint32_t sliceCount;
    uint32_t mipCount;
    uint32_t blockWidth;
    bool directCopy;
    bool valid;
};
MetalTextureCopyPair PrepareTextureCopyPair(TextureHandle source, TextureHandle destination, bool forceView);

// Decodes the compressed formats lavapipe cannot sample for the Metal kit, through the engine's
// software decoders (installed at device creation).
bool DecodeMetalTextureBlocks(MTLPixelFormat format, const void* blocks, size_t size, uint32_t width, uint32_t height,
                              uint8_t* rgba);
