#pragma once
// The descriptor classes of the kit: plain records of what a new object is made with, made by
// name through the framework bundle (MTLRuntime.h) or directly.

#include "Kits/Metal/MTLObject.h"
#include "Kits/Metal/MTLTexture.h"
#include "Kits/Metal/MTLTypes.h"

#include <string>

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

enum MTLLoadAction
{
    MTLLoadActionDontCare = 0,
    MTLLoadActionLoad = 1,
    MTLLoadActionClear = 2,
};

enum MTLStoreAction
{
    MTLStoreActionDontCare = 0,
    MTLStoreActionStore = 1,
    MTLStoreActionMultisampleResolve = 2,
    MTLStoreActionStoreAndMultisampleResolve = 3,
    MTLStoreActionUnknown = 4,
};

struct MTLClearColor
{
    double red, green, blue, alpha;
};

// One attachment of a render pass: the texture's level, slice (array element or cube face) and
// depth plane (of a 3D texture) drawn into, what the pass starts with and what it keeps, and the
// single-sample texture a multisampled attachment resolves into.
struct MTLRenderPassAttachmentDescriptor
{
    MTLStrong<MTLTexture> texture;
    uint32_t level = 0;
    uint32_t slice = 0;
    uint32_t depthPlane = 0;
    MTLLoadAction loadAction = MTLLoadActionDontCare;
    MTLStoreAction storeAction = MTLStoreActionDontCare;
    MTLStrong<MTLTexture> resolveTexture;
    uint32_t resolveLevel = 0;
    uint32_t resolveSlice = 0;
    uint32_t resolveDepthPlane = 0;
};

struct MTLRenderPassColorAttachmentDescriptor : MTLRenderPassAttachmentDescriptor
{
    MTLRenderPassColorAttachmentDescriptor() { storeAction = MTLStoreActionStore; }
    MTLClearColor clearColor = {0.0, 0.0, 0.0, 1.0};
};

struct MTLRenderPassDepthAttachmentDescriptor : MTLRenderPassAttachmentDescriptor
{
    double clearDepth = 1.0;
};

struct MTLRenderPassStencilAttachmentDescriptor : MTLRenderPassAttachmentDescriptor
{
    uint32_t clearStencil = 0;
};

// What a render pass draws into; its encoder begins the pass with it (MTLCommandEncoder.h).
class MTLRenderPassDescriptor : public MTLObject
{
public:
    enum
    {
        kColorAttachments = 8,
    };
    MTLRenderPassColorAttachmentDescriptor colorAttachments[kColorAttachments];
    MTLRenderPassDepthAttachmentDescriptor depthAttachment;
    MTLRenderPassStencilAttachmentDescriptor stencilAttachment;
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
