#pragma once
// The Metal device's pipeline caches. A render pipeline is known by a 48-byte key of what Metal
// bakes into it: the two programs, the vertex declaration, the blend state handle, the current
// subpass's attachment remap words, a layout word (default vertex stream, first vertex buffer
// index, the channels the vertex program reads, the render-pass format index) and the vertex
// streams' strides. The cache maps keys to retained states, a state that failed to build kept
// as null so that its draws are skipped without a new message; only destroying a program takes
// its pipelines out. Compute pipelines are kept per kernel function.
//
// One of each, in the device; used on the thread that owns it, without locks.

#include "Kits/Metal/MTLComputePipelineState.h"
#include "Kits/Metal/MTLObject.h"
#include "Kits/Metal/MTLRenderPipelineState.h"
#include "Runtime/Core/Containers/ProbingHashMap.h"
#include "Runtime/Core/Containers/StlContainers.h"
#include "Runtime/GfxDevice/GfxDeviceTypes.h"

#include <cstdint>
#include <cstring>

class GpuProgramMetal;
class MTLDevice;
class VertexDeclarationMetal;
struct MetalRenderPassFormat;

// The remap word of a subpass that does not move its attachments, and of draws outside native
// render passes.
const uint32_t kMetalIdentityRemapWord = 0x01234567u;

struct MetalRenderPipelineKey
{
    const GpuProgramMetal* vertexProgram;
    const GpuProgramMetal* fragmentProgram;
    const VertexDeclarationMetal* vertexDeclaration; // null for draws without vertex buffers
    const CachedBlendState* blendState;
    uint32_t inputRemap;
    uint32_t outputRemap;
    uint32_t layout; // MakeMetalPipelineLayoutWord
    uint8_t strides[4];

    bool operator==(const MetalRenderPipelineKey& other) const { return std::memcmp(this, &other, sizeof(*this)) == 0; }
};
static_assert(sizeof(MetalRenderPipelineKey) == 48, "the render-pipeline key is 48 bytes without padding");

enum
{
    kMetalLayoutDefaultStream = 1u << 0,
    kMetalLayoutFirstBufferShift = 1,
    kMetalLayoutChannelShift = 6,
    kMetalLayoutFormatShift = 14,
    kMetalDefaultStream = 4, // the stream of channels a mesh lacks
};

// Bit 0 the default stream is read; bits 1-5 the first vertex buffer index; bits 6-13 the
// channels the vertex program reads; bits 14-21 the render-pass format index.
uint32_t MakeMetalPipelineLayoutWord(bool defaultStream, uint32_t firstBufferIndex, uint32_t channelMask,
                                     uint32_t formatIndex);

// A key of the programs, declaration and blend state, the identity remapping and no layout or
// strides; callers fill in the rest.
MetalRenderPipelineKey MakeMetalRenderPipelineKey(const GpuProgramMetal* vertexProgram,
                                                  const GpuProgramMetal* fragmentProgram,
                                                  const VertexDeclarationMetal* declaration,
                                                  const CachedBlendState* blendState);

struct MetalRenderPipelineKeyHash
{
    uint32_t operator()(const MetalRenderPipelineKey& key) const;
};

class MetalRenderPipelineCache
{
public:
    MetalRenderPipelineCache();
    ~MetalRenderPipelineCache() { Release(); }
    MetalRenderPipelineCache(const MetalRenderPipelineCache&) = delete;
    MetalRenderPipelineCache& operator=(const MetalRenderPipelineCache&) = delete;

    // Whether the key is cached, with its state (which may be null).
    bool Find(const MetalRenderPipelineKey& key, MTLRenderPipelineState** state) const;
    // Keeps a reference to the state (null included).
    void Insert(const MetalRenderPipelineKey& key, MTLRenderPipelineState* state);
    // Takes out every pipeline either of whose programs is the program.
    void Purge(const GpuProgramMetal* program);
    size_t GetCount() const { return m_Pipelines.Size(); }
    size_t GetBucketCount() const { return m_Pipelines.BucketCount(); }
    void Release();

private:
    ProbingHashMap<MetalRenderPipelineKey, MTLRenderPipelineState*, MetalRenderPipelineKeyHash> m_Pipelines;
};

// Makes the pipeline of the key for the targets' formats and the key's blend descriptor (null
// without a blend state): blending only where a target's entry is not pass-through and its
// format blends (else "Metal: Blending not supported for format %d" and the target stays
// unblended), channels the vertex program reads from the declaration or the default stream,
// strides from the key. Null, with the error printed, when Metal refuses it; null, without
// another message, when a program has no function for the key (its compile printed why).
MTLRenderPipelineState* CreateMetalRenderPipeline(MTLDevice* device, const MetalRenderPipelineKey& key,
                                                  const MetalRenderPassFormat& format, const BlendStateDesc* blend);

class MetalComputePipelineCache
{
public:
    ~MetalComputePipelineCache() { Release(); }

    // The function's pipeline, made on the first request; a failure is kept as null and
    // printed once.
    MTLComputePipelineState* Get(MTLDevice* device, MTLFunction* function);
    // Forgets the function's pipeline (its kernel's program is gone).
    void Forget(MTLFunction* function);
    // Forgets every entry of the pipeline.
    void ForgetPipeline(const MTLComputePipelineState* state);
    size_t GetCount() const { return m_Pipelines.size(); }
    void Release();

private:
    struct Entry
    {
        MTLStrong<MTLFunction> function;
        MTLStrong<MTLComputePipelineState> state;
    };
    core::map<MTLFunction*, Entry, std::less<MTLFunction*>, kMemGfxDevice> m_Pipelines;
};
