#pragma once
// Encoders write one command buffer's work. One encoder is open on a buffer at a time; its
// EndEncoding closes it (a second call does nothing). Encoders are borrowed from their command
// buffer, which keeps them until it is destroyed. MTLDrawable is what a command buffer can
// present when it completes (the layer kits provide them).

#include "Kits/Metal/MTLBuffer.h"
#include "Kits/Metal/MTLObject.h"
#include "Kits/Metal/MTLSamplerState.h"
#include "Kits/Metal/MTLTexture.h"
#include "Kits/Metal/MTLTypes.h"

#include <string>

class MTLCommandBuffer;
class MTLTexture;

class MTLCommandEncoder : public MTLObject
{
public:
    void EndEncoding();
    bool IsEnded() const { return m_Ended; }
    MTLCommandBuffer* GetCommandBuffer() const { return m_CommandBuffer; }
    void SetLabel(const char* label) { m_Label = label; }
    const char* GetLabel() const { return m_Label.c_str(); }

protected:
    explicit MTLCommandEncoder(MTLCommandBuffer* commandBuffer) : m_CommandBuffer(commandBuffer) {}
    // Whether commands may still be written; logs the refused call otherwise.
    bool IsOpen(const char* call) const;
    virtual void OnEnd() {}

    MTLCommandBuffer* m_CommandBuffer;
    bool m_Ended = false;
    std::string m_Label;
};

class MTLBlitCommandEncoder : public MTLCommandEncoder
{
public:
    explicit MTLBlitCommandEncoder(MTLCommandBuffer* commandBuffer) : MTLCommandEncoder(commandBuffer) {}

    // A region of one level and slice into a texture of the same pixel format and sample count
    // (either may be a view, its levels and slices counted from the view's first); regions
    // reaching outside either level are refused, logged.
    void CopyFromTexture(MTLTexture* source, uint32_t sourceSlice, uint32_t sourceLevel, MTLOrigin sourceOrigin,
                         MTLSize sourceSize, MTLTexture* destination, uint32_t destinationSlice,
                         uint32_t destinationLevel, MTLOrigin destinationOrigin);

    // Ranges outside either buffer are refused, logged.
    void CopyFromBuffer(MTLBuffer* source, size_t sourceOffset, MTLBuffer* destination, size_t destinationOffset,
                        size_t size);
    void FillBuffer(MTLBuffer* buffer, MTLRange range, uint8_t value);
    // Every level below the first made from the one above it, with linear filtering, in every
    // slice; a texture the kit converts or cannot filter is refused, logged.
    void GenerateMipmaps(MTLTexture* texture);
};

// The bindings of a render or compute encoder: 31 buffer slots (with their offsets), 31 texture
// slots and 16 sampler slots per stage, kept for the draws and dispatches of the encoder (strong
// while the encoder lives). A slot set since the last draw is marked, so a draw keeps what it
// uses alive until its command buffer completes.
struct MTLStageBindings
{
    enum
    {
        kBufferSlots = 31,
        kTextureSlots = 31,
        kSamplerSlots = 16,
    };
    MTLStrong<MTLBuffer> buffers[kBufferSlots];
    size_t bufferOffsets[kBufferSlots] = {};
    MTLStrong<MTLTexture> textures[kTextureSlots];
    MTLStrong<MTLSamplerState> samplers[kSamplerSlots];
    bool changed = false;
};

class MTLDepthStencilState;
class MTLRenderPassDescriptor;
class MTLRenderPipelineState;

// A render pass's encoder. Made with a pass descriptor, it begins the pass at once (Vulkan
// dynamic rendering): attachments load, clear or start undefined as their load actions say, and
// at EndEncoding they are stored, resolved into their resolve textures or dropped as their store
// actions say, so a pass without draws still clears. Without a descriptor (or without any
// attachment) it only records bindings, and its draws are refused.
//
// Metal's conventions hold: clip space has y up and depth 0 to 1, the viewport and scissor are in
// pixels from the attachment's top left, and front faces wind clockwise unless set otherwise, in
// the y-up clip space. Draws take the pipeline's bindings from the stages' slots (buffers,
// textures, samplers) and its vertex buffers from the vertex stage's buffer slots; a draw whose
// pipeline reads an empty slot is skipped, logged once per encoder. Indices are 16 or 32 bits.
//
// A Depth32Float depth texture with a separate Stencil8 stencil texture is drawn through the
// depth texture's combined twin (MTLTexture::GetDepthStencilPair): each aspect is copied in
// where its load action is Load and back out where its store action stores. Memoryless
// attachments neither load nor store (asking to is logged and ignored). Out-of-range slots are
// refused, logged.
//
// A fragment function may read colour attachment c of the pass where its fragment lies, as
// a combined sampler at fragment binding 180 + c (read with texelFetch at gl_FragCoord): Vulkan
// here cannot read an attachment inside rendering, so before such a draw rendering ends and
// begins again (every attachment loaded) without the colours read, which the draw then samples;
// a later draw that reads none begins again with all of them. The pass's attachments must store
// (none memoryless or don't-care), else the draw is refused.
class MTLRenderCommandEncoder : public MTLCommandEncoder
{
public:
    MTLRenderCommandEncoder(MTLCommandBuffer* commandBuffer, const MTLRenderPassDescriptor* descriptor);
    ~MTLRenderCommandEncoder() override;

    void SetVertexBuffer(MTLBuffer* buffer, size_t offset, uint32_t index);
    void SetFragmentBuffer(MTLBuffer* buffer, size_t offset, uint32_t index);
    void SetVertexTexture(MTLTexture* texture, uint32_t index);
    void SetFragmentTexture(MTLTexture* texture, uint32_t index);
    void SetVertexSamplerState(MTLSamplerState* sampler, uint32_t index);
    void SetFragmentSamplerState(MTLSamplerState* sampler, uint32_t index);
    const MTLStageBindings& GetVertexBindings() const { return m_Vertex; }
    const MTLStageBindings& GetFragmentBindings() const { return m_Fragment; }

    void SetRenderPipelineState(MTLRenderPipelineState* state);
    void SetDepthStencilState(MTLDepthStencilState* state);
    void SetStencilReferenceValue(uint32_t value);
    void SetCullMode(MTLCullMode mode);
    void SetFrontFacingWinding(MTLWinding winding);
    void SetDepthBias(float depthBias, float slopeScale, float clamp);
    void SetTriangleFillMode(MTLTriangleFillMode mode);
    void SetViewport(const MTLViewport& viewport);
    // Clipped to the pass's attachments.
    void SetScissorRect(const MTLScissorRect& rect);

    void DrawPrimitives(MTLPrimitiveType type, uint32_t vertexStart, uint32_t vertexCount, uint32_t instanceCount = 1,
                        uint32_t baseInstance = 0);
    void DrawIndexedPrimitives(MTLPrimitiveType type, uint32_t indexCount, MTLIndexType indexType,
                               MTLBuffer* indexBuffer, size_t indexBufferOffset, uint32_t instanceCount = 1,
                               int32_t baseVertex = 0, uint32_t baseInstance = 0);
    // The arguments as Metal lays them out: {vertex count, instance count, vertex start, base
    // instance}, indexed {index count, instance count, index start, base vertex, base instance}.
    void DrawPrimitivesIndirect(MTLPrimitiveType type, MTLBuffer* indirectBuffer, size_t indirectBufferOffset);
    void DrawIndexedPrimitivesIndirect(MTLPrimitiveType type, MTLIndexType indexType, MTLBuffer* indexBuffer,
                                       size_t indexBufferOffset, MTLBuffer* indirectBuffer,
                                       size_t indirectBufferOffset);

    // The pass: whether it renders, its size in pixels and its sample count.
    bool IsRendering() const { return m_Rendering; }
    uint32_t GetWidth() const { return m_Width; }
    uint32_t GetHeight() const { return m_Height; }
    uint32_t GetSampleCount() const { return m_SampleCount; }

private:
    struct PassState;
    void OnEnd() override;
    void Begin(const MTLRenderPassDescriptor& descriptor);
    // Binds the pipeline's resources and vertex buffers; false, logged, when the draw cannot run.
    bool PrepareDraw(MTLPrimitiveType type, const char* call);
    // Ends rendering and begins it again, every attachment loaded, without the colours of the
    // mask (none left out again when it is 0); true at once when those are already left out.
    // False when an attachment of the pass would not keep its contents across the break.
    bool DetachColours(uint32_t detached);

    MTLStageBindings m_Vertex;
    MTLStageBindings m_Fragment;
    MTLStrong<MTLRenderPipelineState> m_Pipeline;
    PassState* m_Pass = nullptr;
    bool m_Rendering = false;
    bool m_LoggedRefusal = false;
    uint32_t m_Width = 0;
    uint32_t m_Height = 0;
    uint32_t m_SampleCount = 1;
};

class MTLComputePipelineState;

// A compute pass's encoder. A dispatch runs the pipeline set last with the resources in the
// slots it reads: a buffer slot as a uniform or storage buffer from its offset to its end, a
// texture slot sampled or, for a kernel's image, written through the texture's storage view
// (MTLTexture::GetStorageView), a sampler slot. Every dispatch sees what was written before it
// on the command buffer, and what it writes is seen after it. A dispatch without a pipeline, one
// whose pipeline reads an empty slot, or whose threadgroup cannot run, is skipped, logged.
// Indirect arguments are three 32-bit group counts at a 4-byte aligned offset inside the buffer.
class MTLComputeCommandEncoder : public MTLCommandEncoder
{
public:
    explicit MTLComputeCommandEncoder(MTLCommandBuffer* commandBuffer);
    ~MTLComputeCommandEncoder() override;

    void SetBuffer(MTLBuffer* buffer, size_t offset, uint32_t index);
    void SetTexture(MTLTexture* texture, uint32_t index);
    void SetSamplerState(MTLSamplerState* sampler, uint32_t index);
    const MTLStageBindings& GetBindings() const { return m_Bindings; }

    void SetComputePipelineState(MTLComputePipelineState* state);
    MTLComputePipelineState* GetComputePipelineState() const;
    void DispatchThreadgroups(MTLSize threadgroups, MTLSize threadsPerThreadgroup);
    void DispatchThreadgroupsWithIndirectBuffer(MTLBuffer* indirectBuffer, size_t indirectBufferOffset,
                                                MTLSize threadsPerThreadgroup);

private:
    // Binds the pipeline of the size and the resources it reads; false, logged, when it cannot.
    bool PrepareDispatch(MTLSize threadsPerThreadgroup, const char* call);

    MTLStageBindings m_Bindings;
    MTLComputePipelineState* m_Pipeline = nullptr; // retained
};

class MTLDrawable : public MTLObject
{
public:
    // Called once the command buffer that presents it has completed, on the completion thread.
    virtual void Present() = 0;
    // Called instead when that command buffer failed, or was let go without being committed:
    // the drawable is never shown.
    virtual void NotPresented() {}
};
