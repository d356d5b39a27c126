#pragma once
// The descriptor classes of the kit: plain records of what a new object is made with, made by
// name through the framework bundle (MTLRuntime.h) or directly.

#include "Kits/Metal/MTLObject.h"
#include "Kits/Metal/MTLTypes.h"

#include <string>

class MTLTexture;

class MTLTextureDescriptor : public MTLObject
{
public:
    // A 2D texture of the format and size with one level, or every level down to 1 x 1.
    static MTLTextureDescriptor* Texture2DDescriptor(MTLPixelFormat format, uint32_t width, uint32_t height,
                                                     bool mipmapped);

    MTLTextureType textureType = MTLTextureType2D;
    MTLPixelFormat pixelFormat = MTLPixelFormatRGBA8Unorm;
    uint32_t width = 1;
    uint32_t height = 1;
    uint32_t depth = 1;
    uint32_t mipmapLevelCount = 1;
    uint32_t arrayLength = 1;
    uint32_t sampleCount = 1;
    MTLStorageMode storageMode = MTLStorageModeShared;
    uint32_t usage = MTLTextureUsageShaderRead;
};

// What a render pass draws into; its attachments are read by the pass's encoder.
class MTLRenderPassDescriptor : public MTLObject
{
public:
    enum
    {
        kColorAttachments = 8,
    };
    MTLTexture* colorAttachments[kColorAttachments] = {};
    MTLTexture* depthAttachment = nullptr;
    MTLTexture* stencilAttachment = nullptr;
};

// What a sampler is made with; the descriptor's fields, which the sampler keeps.
struct MTLSamplerSettings
{
    MTLSamplerMinMagFilter minFilter = MTLSamplerMinMagFilterNearest;
    MTLSamplerMinMagFilter magFilter = MTLSamplerMinMagFilterNearest;
    MTLSamplerMipFilter mipFilter = MTLSamplerMipFilterNotMipmapped;
    uint32_t maxAnisotropy = 1;
    MTLSamplerAddressMode sAddressMode = MTLSamplerAddressModeClampToEdge;
    MTLSamplerAddressMode tAddressMode = MTLSamplerAddressModeClampToEdge;
    MTLSamplerAddressMode rAddressMode = MTLSamplerAddressModeClampToEdge;
    // Never (Metal's default) samples without comparison.
    MTLCompareFunction compareFunction = MTLCompareFunctionNever;
    std::string label;
};

class MTLSamplerDescriptor : public MTLObject, public MTLSamplerSettings
{
};
