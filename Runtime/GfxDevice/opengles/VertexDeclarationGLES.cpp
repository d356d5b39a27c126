/*
 * Turns a vertex layout into GL attribute state at draw time. The cache merely wraps a layout in a
 * declaration object; the GL work happens in the setup function, which walks the eight channels in
 * ascending order and picks a buffer and stride for each from the draw's streams or the device's
 * default values. A bit mask of the locations it bound then decides which attributes are switched
 * off at the end.
 */
#include "Runtime/GfxDevice/opengles/VertexDeclarationGLES.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/opengles/BuffersGLES.h"
#include "Runtime/GfxDevice/opengles/GLApi.h"

#include <algorithm>

VertexDeclaration* VertexDeclarationCacheGLES::CreateVertexDecl(const VertexChannelLayout& layout)
{
    return VIREL_NEW(VertexDeclarationGLES, kMemGfxDevice)(layout);
}

void VertexDeclarationCacheGLES::DestroyVertexDecl(VertexDeclaration* declaration)
{
    // The label has to match the one CreateVertexDecl allocates with.
    VIREL_DELETE(declaration, kMemGfxDevice);
}

void SetupVertexAttributes(uint32_t channelMask, const VertexChannelLayout& layout, const GLVertexStreamSource* streams,
                           int streamCount, uint32_t baseVertex, int vertexCount, GfxDevice* device)
{
    GLApi& api = *gGLApi;
    const int maxAttributes =
        std::min<int>(static_cast<int>(GetGraphicsCaps().maxVertexAttributes), GLApi::kMaxVertexAttributes);
    uint32_t used = 0;
    int location = 0;
    for (int channel = 0; channel < 8; ++channel)
    {
        if ((channelMask & (1u << channel)) == 0)
            continue;
        // The location is taken before the skips below, so a channel that cannot be bound still
        // uses up its number and later channels keep theirs: mask 0xB puts channels 0, 1 and 3 at
        // locations 0, 1 and 2, even when channel 1 has dimension 0.
        const int at = location++;
        const ChannelInfo& info = layout.channels[channel];
        if (info.dimension == 0 || info.stream > streamCount)
            continue;
        if (info.format >= kGLVertexFormatCount)
        {
            ErrorStringMsg("Vertex channel %d has an unknown format %d; it is not bound.", channel, info.format);
            continue;
        }
        uint32_t buffer = 0;
        uint32_t stride = 0;
        if (info.stream == streamCount)
        {
            if (vertexCount == 0 || device == nullptr)
                continue;
            const bool normalOrTangent = channel == 1 || channel == 7;
            const DefaultVertexBuffer defaults = device->GetDefaultVertexBuffer(
                normalOrTangent ? kDefaultVertexBufferNormalTangent : kDefaultVertexBufferColorAndUV, vertexCount);
            const BufferGLES* gles = static_cast<const BufferGLES*>(defaults.buffer);
            if (gles != nullptr && gles->GetStorage() != nullptr)
                buffer = gles->GetStorage()->GetGLName();
            stride = static_cast<uint32_t>(defaults.stride);
        }
        else
        {
            buffer = streams[info.stream].buffer;
            stride = streams[info.stream].stride;
        }
        if (buffer == 0)
            continue;
        if (at >= maxAttributes)
        {
            PrintConsole("OpenGL warning: Trying to bind too many vertex attributes (got %i max is %i).\n", at,
                         maxAttributes);
            continue;
        }
        // The start is computed in 64 bits so that the product cannot wrap: offset 12, base vertex
        // 100 and stride 32 give byte 3212.
        api.SetVertexAttribute(static_cast<uint32_t>(at), buffer, static_cast<GLVertexFormat>(info.format),
                               info.dimension, stride, uint64_t(info.offset) + uint64_t(baseVertex) * stride);
        used |= 1u << at;
    }
    // Channels skipped above are missing from the mask too, so their locations do not go on
    // reading a buffer set by an earlier draw.
    for (int at = 1; at < maxAttributes; ++at)
        if ((used & (1u << at)) == 0)
            api.DisableVertexAttribute(static_cast<uint32_t>(at));
}
