#pragma once
// MetalFinalBlit: draws one level and slice of a texture over one level and slice of another,
// sampled with linear filtering clamped to the edge, for copies a blit encoder cannot make
// because the two pixel formats differ, and for showing a texture on the display. The
// destination must be a colour-renderable single-sample texture; the source a single-sample
// texture the GPU can sample. Rows keep their order (the source's top row lands on the
// destination's top row); levels of equal sizes are copied texel for texel, each texel converted
// into the destination's format. Fitted, the source keeps its aspect ratio, centred, the rest of
// the destination cleared to opaque black. Rows keep their order unless the draw flips them.
//
// Used on the thread that owns the device. The pipeline is made again only when the
// destination's pixel format changes; a program or pipeline that cannot be made is logged and
// the draw refused.

#include "Kits/Metal/MTLObject.h"
#include "Kits/Metal/MTLTypes.h"
#include "Runtime/GfxDevice/GfxDeviceTypes.h"

class MTLBuffer;
class MTLLibrary;
class MTLVertexDescriptor;
class MTLRenderPipelineState;
class MTLSamplerState;
class MTLTexture;
class MetalCommandContext;
class MTLCommandQueue;

class MetalFinalBlit
{
public:
    MetalFinalBlit();
    ~MetalFinalBlit();
    MetalFinalBlit(const MetalFinalBlit&) = delete;
    MetalFinalBlit& operator=(const MetalFinalBlit&) = delete;

    // Whether the blitter can draw into the destination (the program and the pipeline for its
    // pixel format made).
    bool Prepare(MTLTexture* destination);
    // Ends the open render encoder, draws the source over the destination in a pass of its own
    // on the context's command buffer (made on the queue when none is current) and ends it.
    // False, with nothing drawn, when the textures do not qualify or Prepare fails.
    // Flipped, the source's top row lands on the destination's bottom one.
    bool Draw(MetalCommandContext& commands, MTLCommandQueue* queue, MTLTexture* source, MTLTexture* destination,
              bool flipRows = false)
    {
        return Draw(commands, queue, source, 0, 0, destination, 0, 0, false, flipRows);
    }
    // One slice and level into one slice and level; a source level, slice or type other than a
    // 2D texture's first is drawn through a view of it, which needs views of chosen levels
    // (logged and skipped without them).
    bool Draw(MetalCommandContext& commands, MTLCommandQueue* queue, MTLTexture* source, uint32_t sourceSlice,
              uint32_t sourceLevel, MTLTexture* destination, uint32_t destinationSlice, uint32_t destinationLevel,
              bool fit, bool flipRows = false);
    // The display blit: the texture of the handle (its resolve texture when it has one) fitted
    // into the destination last prepared; false when either is missing.
    bool DrawFromHandle(MetalCommandContext& commands, MTLCommandQueue* queue, TextureHandle texture);

    // The largest rectangle of the source's aspect ratio centred in a destination of
    // destinationWidth x destinationHeight (x, y from the top left).
    static RectInt FitRect(int sourceWidth, int sourceHeight, int destinationWidth, int destinationHeight);

private:
    MTLStrong<MTLLibrary> m_Library;
    MTLStrong<MTLBuffer> m_VertexBuffer;
    MTLStrong<MTLBuffer> m_FlippedVertexBuffer;
    MTLStrong<MTLBuffer> m_IndexBuffer;
    MTLStrong<MTLVertexDescriptor> m_VertexDescriptor;
    MTLStrong<MTLRenderPipelineState> m_Pipeline;
    MTLStrong<MTLSamplerState> m_Sampler;
    MTLStrong<MTLTexture> m_Destination;
    MTLPixelFormat m_PipelineFormat = MTLPixelFormatInvalid;
    bool m_ReportedLibrary = false;
};
