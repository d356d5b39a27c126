/*
 * Turns the engine's texture uploads into Metal textures kept under their handles, and connects
 * those textures to the encoders. Creating uploads split the graphics format into texture format
 * and colour space, work out the byte counts and pass both to CreateMetalTexture with a dimension
 * code; partial updates go to UploadTextureRegion instead. Native textures from outside are
 * registered under a handle in the same way and dropped by the same unregister call as deleted
 * ones. Bindings are recorded in m_TextureBindings, which a new render encoder needs applied again
 * before it draws.
 */
#include "Runtime/GfxDevice/metal/GfxDeviceMetal.h"

#include "Kits/Metal/MTLCommandEncoder.h"
#include "Kits/Metal/MTLTexture.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/GfxDevice/GfxFormat.h"
#include "Runtime/GfxDevice/metal/GfxDeviceMetalHooks.h"
#include "Runtime/GfxDevice/metal/MetalTextures.h"

namespace
{
// A negative size becomes 0. Cast directly, -1 would turn into the largest size_t and pass for a
// huge amount of data.
size_t Bytes(int size)
{
    return size > 0 ? size_t(size) : 0;
}

// The engine format and colour space of a graphics format.
void Split(int gfxFormat, int* textureFormat, int* colorSpace)
{
    const GfxFormat format = static_cast<GfxFormat>(gfxFormat);
    *textureFormat = GetTextureFormatOfGfxFormat(format);
    *colorSpace = IsSRGBFormat(format) ? 1 : 0;
}
} // namespace

// A null pointer removes the handle's registration, so callers can use this one entry both to set
// and to clear.
void GfxDeviceMetal::RegisterNativeTexture(TextureHandle texture, void* nativeTexture, int)
{
    if (nativeTexture == nullptr)
        UnregisterMetalTexture(texture);
    else
        RegisterMetalTexture(texture, static_cast<MTLTexture*>(nativeTexture));
}

void GfxDeviceMetal::UnregisterNativeTexture(TextureHandle texture)
{
    UnregisterMetalTexture(texture);
}

// A texture with no width or height is skipped, and its handle gets no Metal texture from this
// call.
void GfxDeviceMetal::UploadTexture2D(TextureHandle texture, int dimension, const uint8_t* data, int dataSize, int width,
                                     int height, int format, int mipCount, uint32_t, int)
{
    if (width == 0 || height == 0)
        return;
    int textureFormat, colorSpace;
    Split(format, &textureFormat, &colorSpace);
    CreateMetalTexture(texture, dimension == 2 ? 2 : dimension, textureFormat, data, Bytes(dataSize), 0, width, height,
                       1, mipCount, colorSpace);
}

// Changes a rectangle of one mip level of a texture created earlier. The format describes the
// incoming data, split just as at creation.
void GfxDeviceMetal::UploadTextureSubData2D(TextureHandle texture, const uint8_t* data, int dataSize, int mipLevel,
                                            int x, int y, int width, int height, int format)
{
    int textureFormat, colorSpace;
    Split(format, &textureFormat, &colorSpace);
    UploadTextureRegion(texture, data, Bytes(dataSize), mipLevel, x, y, width, height, textureFormat, colorSpace == 1);
}

void GfxDeviceMetal::UploadTextureCube(TextureHandle texture, const uint8_t* data, int dataSize, int faceDataSize,
                                       int size, int format, int mipCount, uint32_t, int)
{
    int textureFormat, colorSpace;
    Split(format, &textureFormat, &colorSpace);
    // The size of one face's data is passed beside the total, so that the start of each face can
    // be found in the one block.
    CreateMetalTexture(texture, 4, textureFormat, data, Bytes(dataSize), Bytes(faceDataSize), size, size, 1, mipCount,
                       colorSpace);
}

void GfxDeviceMetal::UploadTexture3D(TextureHandle texture, const uint8_t* data, int dataSize, int width, int height,
                                     int depth, int format, int mipCount, uint32_t)
{
    int textureFormat, colorSpace;
    Split(format, &textureFormat, &colorSpace);
    // Volumes are always linear.
    CreateMetalTexture(texture, 3, textureFormat, data, Bytes(dataSize), 0, width, height, depth, mipCount, 0);
}

void GfxDeviceMetal::DeleteTexture(TextureHandle texture)
{
    UnregisterMetalTexture(texture);
}

void GfxDeviceMetal::UploadTexture2DArray(TextureHandle texture, const uint8_t* data, int elementSize, int width,
                                          int height, int elementCount, int format, int mipCount, uint32_t)
{
    int textureFormat, colorSpace;
    Split(format, &textureFormat, &colorSpace);
    // Both factors are widened before multiplying: 64 elements of 40000000 bytes make 2560000000,
    // which is more than an int holds.
    const size_t size = Bytes(elementSize) * Bytes(elementCount);
    CreateMetalTexture(texture, 5, textureFormat, data, size, Bytes(elementSize), width, height, elementCount, mipCount,
                       colorSpace);
}

void GfxDeviceMetal::UploadTextureCubeArray(TextureHandle texture, const uint8_t* data, int elementSize, int size,
                                            int cubeCount, int format, int mipCount, uint32_t)
{
    int textureFormat, colorSpace;
    Split(format, &textureFormat, &colorSpace);
    // elementSize is one face's levels; each cube has six faces.
    const size_t bytes = Bytes(elementSize) * Bytes(cubeCount) * 6;
    // The depth argument is the number of cubes, not of faces, while the byte count covers the
    // faces: 2 cubes with 1024 bytes a face give 12288 bytes.
    CreateMetalTexture(texture, 6, textureFormat, data, bytes, Bytes(elementSize), size, size, cubeCount, mipCount,
                       colorSpace);
}

void* GfxDeviceMetal::GetNativeTexturePointer(TextureHandle texture)
{
    return GetNativeTexture(texture);
}

void GfxDeviceMetal::SetTextureParams(TextureHandle texture, const GfxTextureParams& params)
{
    SetTextureSamplerState(texture, params);
}

// Passes on whichever encoders the command context holds at the moment, render and compute, and
// leaves the choice by stage to the binding table.
void GfxDeviceMetal::SetTextures(int shaderStage, int count, const GfxTextureBinding* textures)
{
    if (textures == nullptr)
        return;
    for (int i = 0; i < count; ++i)
        m_TextureBindings.BindTexture(shaderStage, textures[i].textureUnit, textures[i].samplerUnit,
                                      textures[i].texture, m_Commands.GetRenderEncoder(),
                                      m_Commands.GetComputeEncoder());
}

// The command buffer has to exist before an encoder can be opened on it. A new Metal encoder
// starts with nothing bound, so without the reapply, textures set during an earlier pass would be
// missing from the draws of this one.
MTLRenderCommandEncoder* GfxDeviceMetal::BeginRenderEncoder(const MTLRenderPassDescriptor* descriptor)
{
    m_Commands.EnsureCommandBuffer(GetMainDisplayCommandQueue());
    MTLRenderCommandEncoder* encoder = m_Commands.BeginRenderEncoder(descriptor);
    m_TextureBindings.ReapplyTextureBindings(encoder);
    return encoder;
}
