#pragma once
// MetalFinalBlit: draws the whole of one 2D texture over the whole of another, sampled with
// linear filtering clamped to the edge, for copies a blit encoder cannot make because the two
// pixel formats differ. The destination must be a colour-renderable single-sample texture; the
// source a single-sample texture the GPU can sample. Rows keep their order (the source's top row
// lands on the destination's top row) unless the draw flips them; textures of equal sizes are
// copied texel for texel, each texel converted into the destination's format.
//
// Used on the thread that owns the device. The pipeline is made again only when the
// destination's pixel format changes; a program or pipeline that cannot be made is logged and
// the draw refused.

#include "Kits/Metal/MTLObject.h"
#include "Kits/Metal/MTLTypes.h"

class MTLLibrary;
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
    // pixel format and row order made).
    bool Prepare(MTLTexture* destination, bool flipRows = false);
    // Ends the open render encoder, draws the source over the destination in a pass of its own
    // on the context's command buffer (made on the queue when none is current) and ends it.
    // False, with nothing drawn, when the textures do not qualify or Prepare fails.
    bool Draw(MetalCommandContext& commands, MTLCommandQueue* queue, MTLTexture* source, MTLTexture* destination,
              bool flipRows = false);

private:
    MTLStrong<MTLLibrary> m_Library;
    MTLStrong<MTLRenderPipelineState> m_Pipeline;
    MTLStrong<MTLSamplerState> m_Sampler;
    MTLPixelFormat m_PipelineFormat = MTLPixelFormatInvalid;
    bool m_PipelineFlipsRows = false;
    bool m_ReportedLibrary = false;
};
