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

    // Ranges outside either buffer are refused, logged.
    void CopyFromBuffer(MTLBuffer* source, size_t sourceOffset, MTLBuffer* destination, size_t destinationOffset,
                        size_t size);
    void FillBuffer(MTLBuffer* buffer, MTLRange range, uint8_t value);
};

// The bindings of a render or compute encoder: 31 buffer slots (with their offsets), 31 texture
// slots and 16 sampler slots per stage, kept for the draws and dispatches of the encoder (strong
// while the encoder lives).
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
};

// A render pass's encoder: it records the stages' bindings. Out-of-range slots are refused,
// logged.
class MTLRenderCommandEncoder : public MTLCommandEncoder
{
public:
    explicit MTLRenderCommandEncoder(MTLCommandBuffer* commandBuffer) : MTLCommandEncoder(commandBuffer) {}

    void SetVertexBuffer(MTLBuffer* buffer, size_t offset, uint32_t index);
    void SetFragmentBuffer(MTLBuffer* buffer, size_t offset, uint32_t index);
    void SetVertexTexture(MTLTexture* texture, uint32_t index);
    void SetFragmentTexture(MTLTexture* texture, uint32_t index);
    void SetVertexSamplerState(MTLSamplerState* sampler, uint32_t index);
    void SetFragmentSamplerState(MTLSamplerState* sampler, uint32_t index);
    const MTLStageBindings& GetVertexBindings() const { return m_Vertex; }
    const MTLStageBindings& GetFragmentBindings() const { return m_Fragment; }

private:
    MTLStageBindings m_Vertex;
    MTLStageBindings m_Fragment;
};

class MTLComputeCommandEncoder : public MTLCommandEncoder
{
public:
    explicit MTLComputeCommandEncoder(MTLCommandBuffer* commandBuffer) : MTLCommandEncoder(commandBuffer) {}

    void SetBuffer(MTLBuffer* buffer, size_t offset, uint32_t index);
    void SetTexture(MTLTexture* texture, uint32_t index);
    void SetSamplerState(MTLSamplerState* sampler, uint32_t index);
    const MTLStageBindings& GetBindings() const { return m_Bindings; }

private:
    MTLStageBindings m_Bindings;
};

class MTLDrawable : public MTLObject
{
public:
    // Called once the command buffer that presents it has completed, on the completion thread.
    virtual void Present() = 0;
};
