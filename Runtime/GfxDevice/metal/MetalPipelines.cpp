/*
 * Builds pipeline states and keeps them for reuse. The render cache and CreateMetalRenderPipeline
 * do not call each other: a caller asks Find, on a miss builds the state and hands the result to
 * Insert, null included, so that a failure is not built again at each draw. The compute cache does
 * both steps inside Get. Both caches are keyed by addresses, so a program's or function's entries
 * have to be taken out when it goes away.
 */
#include "Runtime/GfxDevice/metal/MetalPipelines.h"

#include "Kits/Metal/MTLDevice.h"
#include "Kits/Metal/MTLLibrary.h"
#include "Runtime/Core/Hash/CityHash.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/GfxDevice/metal/GpuProgramMetal.h"
#include "Runtime/GfxDevice/metal/MetalBuffers.h"
#include "Runtime/GfxDevice/metal/MetalStateCaches.h"
#include "Runtime/GfxDevice/metal/MetalStateTables.h"
#include "Runtime/GfxDevice/metal/MetalTextures.h"

#include <string>

// Packs the fields side by side. With the default stream, first buffer 2, channels 0x0B and format
// 3 the word is 1 | 2 << 1 | 0x0B << 6 | 3 << 14 = 0xC2C5. Larger values are cut to their field:
// format index 256 would become 0 and share its key with format 0.
uint32_t MakeMetalPipelineLayoutWord(bool defaultStream, uint32_t firstBufferIndex, uint32_t channelMask,
                                     uint32_t formatIndex)
{
    return (defaultStream ? uint32_t(kMetalLayoutDefaultStream) : 0u) |
           ((firstBufferIndex & 31u) << kMetalLayoutFirstBufferShift) |
           ((channelMask & 0xFFu) << kMetalLayoutChannelShift) | ((formatIndex & 0xFFu) << kMetalLayoutFormatShift);
}

MetalRenderPipelineKey MakeMetalRenderPipelineKey(const GpuProgramMetal* vertexProgram,
                                                  const GpuProgramMetal* fragmentProgram,
                                                  const VertexDeclarationMetal* declaration,
                                                  const CachedBlendState* blendState)
{
    MetalRenderPipelineKey key;
    // Keys are hashed and compared as raw bytes, so the fields not set below, layout and strides,
    // must start from a known value.
    std::memset(&key, 0, sizeof(key));
    key.vertexProgram = vertexProgram;
    key.fragmentProgram = fragmentProgram;
    key.vertexDeclaration = declaration;
    key.blendState = blendState;
    key.inputRemap = kMetalIdentityRemapWord;
    key.outputRemap = kMetalIdentityRemapWord;
    return key;
}

uint32_t MetalRenderPipelineKeyHash::operator()(const MetalRenderPipelineKey& key) const
{
    return uint32_t(CityHash64(&key, sizeof(key)));
}

namespace
{
// No real key has these forms: both program pointers of a real key are set and aligned.
MetalRenderPipelineKey MarkerKey(uint8_t fill)
{
    MetalRenderPipelineKey key;
    std::memset(&key, fill, sizeof(key));
    return key;
}
} // namespace

MetalRenderPipelineCache::MetalRenderPipelineCache()
    : m_Pipelines(MarkerKey(0x00), MarkerKey(0xFF), kMemGfxDevice, kProbingGrowHalfLoadShrinkFifth)
{
}

// On a miss *state is left as it was, so callers have to test the result and not the pointer.
bool MetalRenderPipelineCache::Find(const MetalRenderPipelineKey& key, MTLRenderPipelineState** state) const
{
    MTLRenderPipelineState* const* found = m_Pipelines.Find(key);
    if (found == nullptr)
        return false;
    *state = *found;
    return true;
}

// The map holds plain pointers, so references are counted by hand: one is taken for each stored
// state and given back when its entry is replaced, purged or released. The caller keeps its own.
void MetalRenderPipelineCache::Insert(const MetalRenderPipelineKey& key, MTLRenderPipelineState* state)
{
    if (MTLRenderPipelineState** old = m_Pipelines.Find(key))
    {
        if (*old != nullptr)
            (*old)->Release();
        m_Pipelines.Erase(key);
    }
    if (state != nullptr)
        state->Retain();
    // If the map could not take the entry, the reference just taken is given back, or it would
    // leak.
    if (!m_Pipelines.Set(key, state) && state != nullptr)
        state->Release();
}

// Must run when a program is destroyed: a later program could be allocated at the same address,
// and its key would then find the old program's pipeline.
void MetalRenderPipelineCache::Purge(const GpuProgramMetal* program)
{
    if (program == nullptr)
        return;
    // Matching keys are copied out first and erased after the walk, so the map does not change
    // while ForEach runs over it.
    core::vector<MetalRenderPipelineKey, kMemTempAlloc> doomed;
    m_Pipelines.ForEach(
        [&](const MetalRenderPipelineKey& key, MTLRenderPipelineState*)
        {
            if (key.vertexProgram == program || key.fragmentProgram == program)
                doomed.push_back(key);
        });
    for (const MetalRenderPipelineKey& key : doomed)
    {
        MTLRenderPipelineState** state = m_Pipelines.Find(key);
        if (state != nullptr && *state != nullptr)
            (*state)->Release();
        m_Pipelines.Erase(key);
    }
}

void MetalRenderPipelineCache::Release()
{
    m_Pipelines.ForEach(
        [](const MetalRenderPipelineKey&, MTLRenderPipelineState* state)
        {
            if (state != nullptr)
                state->Release();
        });
    m_Pipelines.Clear();
}

namespace
{
// The write mask is part of the test because it is only set on the blending path: a target with
// mask 7 and otherwise these values must not be skipped.
bool IsPassThrough(const BlendTargetDesc& target)
{
    return target.srcBlend == 1 && target.dstBlend == 0 && target.srcBlendAlpha == 1 && target.dstBlendAlpha == 0 &&
           target.blendOp == 0 && target.blendOpAlpha == 0 && target.writeMask == 15;
}

// Channels a mesh lacks read (1, 1, 1, 1) from the device's default stream.
const ChannelInfo kDefaultChannel = {kMetalDefaultStream, 0, 0, 4};

// Turns the key's channel mask into vertex attributes and buffer layouts. Stream s is bound at
// buffer firstBuffer + s: with a first buffer of 2, a channel in stream 1 reads buffer 3 with
// strides[1], and a channel the mesh lacks reads buffer 2 + 4 = 6.
void SetVertexDescriptor(MTLVertexDescriptor& vertex, const MetalRenderPipelineKey& key, const MTLFunction* function)
{
    const uint32_t mask = (key.layout >> kMetalLayoutChannelShift) & 0xFFu;
    const uint32_t firstBuffer = (key.layout >> kMetalLayoutFirstBufferShift) & 31u;
    const uint32_t read = function != nullptr ? function->GetReflection().inputLocations : 0u;
    bool streamUsed[kMetalDefaultStream + 1] = {};
    for (uint32_t i = 0; i < 8 && (mask >> i) != 0; ++i)
    {
        if ((mask & (1u << i)) == 0)
            continue;
        // Without a declaration the dimension is 0, so each channel in the mask falls back to the
        // default stream.
        ChannelInfo channel =
            key.vertexDeclaration != nullptr ? key.vertexDeclaration->GetLayout().channels[i] : ChannelInfo{0, 0, 0, 0};
        if (channel.dimension == 0)
            channel = kDefaultChannel;
        // Channel i is the vertex function's attribute i; one it does not read is left out.
        if ((read & (1u << i)) == 0 || channel.stream > kMetalDefaultStream)
            continue;
        MTLVertexAttributeDescriptor& attribute = vertex.attributes[i];
        attribute.format = GetMetalVertexFormat(channel.format, channel.dimension);
        attribute.offset = channel.offset;
        attribute.bufferIndex = firstBuffer + channel.stream;
        streamUsed[channel.stream] = true;
    }
    // The first buffer can be as high as 31, so the sum may pass the end of the layouts array and
    // is checked before it is used as an index.
    for (uint32_t stream = 0; stream < kMetalDefaultStream; ++stream)
        if (streamUsed[stream] && key.strides[stream] != 0 &&
            firstBuffer + stream < MTLVertexDescriptor::kMaxBufferLayouts)
            vertex.layouts[firstBuffer + stream] =
                MTLVertexBufferLayoutDescriptor{key.strides[stream], MTLVertexStepFunctionPerVertex, 1};
    // The default stream holds a single 16-byte value. The constant step function with rate 0
    // gives that same value to each vertex.
    if (streamUsed[kMetalDefaultStream] && firstBuffer + kMetalDefaultStream < MTLVertexDescriptor::kMaxBufferLayouts)
        vertex.layouts[firstBuffer + kMetalDefaultStream] =
            MTLVertexBufferLayoutDescriptor{16, MTLVertexStepFunctionConstant, 0};
}

std::string ErrorText(const MTLCompileError* error, bool description)
{
    if (error == nullptr)
        return description ? "<unknown>" : "";
    return description ? error->localizedDescription : error->localizedFailureReason;
}
} // namespace

// The state comes back with the reference its creation gave it. MetalRenderPipelineCache::Insert
// takes another, so the caller still has to release this one.
MTLRenderPipelineState* CreateMetalRenderPipeline(MTLDevice* device, const MetalRenderPipelineKey& key,
                                                  const MetalRenderPassFormat& format, const BlendStateDesc* blend)
{
    if (device == nullptr || key.vertexProgram == nullptr || key.fragmentProgram == nullptr)
        return nullptr;
    GpuProgramMetal* vertexProgram = const_cast<GpuProgramMetal*>(key.vertexProgram);
    GpuProgramMetal* fragmentProgram = const_cast<GpuProgramMetal*>(key.fragmentProgram);
    MTLStrong<MTLRenderPipelineDescriptor> descriptor =
        MTLStrong<MTLRenderPipelineDescriptor>::Adopt(new MTLRenderPipelineDescriptor());
    descriptor->depthAttachmentPixelFormat = MTLPixelFormat(format.depthFormat);
    descriptor->stencilAttachmentPixelFormat = MTLPixelFormat(format.stencilFormat);
    descriptor->sampleCount = format.sampleCount;
    // Alpha to coverage turns alpha into a sample mask, so it is left off for single-sample
    // targets.
    descriptor->alphaToCoverageEnabled = format.sampleCount >= 2 && blend != nullptr && blend->alphaToMask != 0;

    for (int i = 0; i < format.colorCount && i < 8; ++i)
    {
        MTLRenderPipelineColorAttachmentDescriptor& color = descriptor->colorAttachments[i];
        color.pixelFormat = MTLPixelFormat(format.colorFormats[i]);
        if (color.pixelFormat == MTLPixelFormatInvalid || blend == nullptr)
            continue;
        // Without separate blending, entry 0 applies to all the targets.
        const BlendTargetDesc& target = blend->renderTargets[blend->separateMRTBlend != 0 ? i : 0];
        if (IsPassThrough(target))
            continue;
        if (!IsMetalBlendableFormat(color.pixelFormat))
        {
            PrintConsole("Metal: Blending not supported for format %d\n", int(color.pixelFormat));
            continue;
        }
        color.blendingEnabled = true;
        color.rgbBlendOperation = GetMetalBlendOperation(target.blendOp);
        color.alphaBlendOperation = GetMetalBlendOperation(target.blendOpAlpha);
        color.sourceRGBBlendFactor = GetMetalBlendFactor(target.srcBlend);
        color.destinationRGBBlendFactor = GetMetalBlendFactor(target.dstBlend);
        color.sourceAlphaBlendFactor = GetMetalBlendFactor(target.srcBlendAlpha);
        color.destinationAlphaBlendFactor = GetMetalBlendFactor(target.dstBlendAlpha);
        color.writeMask = target.writeMask & MTLColorWriteMaskAll; // the engine's mask bits are Metal's
    }

    descriptor->vertexFunction = vertexProgram->GetFunction(kMetalNoRemap);
    // The output remap goes in the high 32 bits and the input remap in the low ones: two identity
    // words give 0x0123456701234567. Only the fragment function reads and writes attachments, so
    // the vertex function takes no remap.
    descriptor->fragmentFunction =
        fragmentProgram->GetFunction((uint64_t(key.outputRemap) << 32) | uint64_t(key.inputRemap));
    // A program without its function has printed why; Metal would make a pipeline that
    // rasterises without colour, which no draw of the engine wants.
    if (!descriptor->vertexFunction || !descriptor->fragmentFunction)
        return nullptr;
    if (fragmentProgram->GetLabel()[0] != '\0')
        descriptor->label = fragmentProgram->GetLabel();
    MTLStrong<MTLVertexDescriptor> vertex = MTLStrong<MTLVertexDescriptor>::Adopt(new MTLVertexDescriptor());
    SetVertexDescriptor(*vertex.Get(), key, descriptor->vertexFunction.Get());
    descriptor->vertexDescriptor = vertex;

    MTLCompileError* error = nullptr;
    MTLRenderPipelineState* state = device->NewRenderPipelineState(descriptor.Get(), &error);
    // Either sign of trouble is printed, and ErrorText copes with a null error. A state that came
    // together with an error is still returned.
    if (error != nullptr || state == nullptr)
    {
        const std::string text = std::string("Metal: Error creating pipeline state (") + vertexProgram->GetLabel() +
                                 "): " + ErrorText(error, true) + "\n" + ErrorText(error, false);
        PrintConsole("%s", text.c_str());
    }
    if (error != nullptr)
        error->Release();
    return state;
}

// The answer is borrowed: the cache owns the state, and the pointer is only good while the entry
// stays or the caller holds a reference of its own.
MTLComputePipelineState* MetalComputePipelineCache::Get(MTLDevice* device, MTLFunction* function)
{
    auto found = m_Pipelines.find(function);
    if (found != m_Pipelines.end())
        return found->second.state.Get();
    // Nothing is stored for a null device, so a later call with a device can still build the
    // pipeline.
    if (device == nullptr || function == nullptr)
        return nullptr;
    MTLStrong<MTLComputePipelineDescriptor> descriptor =
        MTLStrong<MTLComputePipelineDescriptor>::Adopt(new MTLComputePipelineDescriptor());
    descriptor->computeFunction = function;
    MTLCompileError* error = nullptr;
    Entry entry;
    // The entry holds a reference to the function, so the address used as its key cannot be reused
    // by another function while the entry exists.
    entry.function = function;
    entry.state = MTLStrong<MTLComputePipelineState>::Adopt(device->NewComputePipelineState(descriptor.Get(), &error));
    if (error != nullptr || !entry.state)
    {
        const std::string text = "Metal: Error creating compute pipeline state: " + ErrorText(error, true) + "\n" +
                                 ErrorText(error, false) + "\n";
        PrintConsole("%s", text.c_str());
    }
    if (error != nullptr)
        error->Release();
    MTLComputePipelineState* state = entry.state.Get();
    m_Pipelines.emplace(function, entry);
    return state;
}

void MetalComputePipelineCache::Forget(MTLFunction* function)
{
    m_Pipelines.erase(function);
}

// The map is keyed by function, so finding a pipeline means walking all of it. erase answers the
// next entry, which keeps the loop valid. A null state matches the failed entries, and those
// functions would be built again on their next request.
void MetalComputePipelineCache::ForgetPipeline(const MTLComputePipelineState* state)
{
    for (auto entry = m_Pipelines.begin(); entry != m_Pipelines.end();)
        entry = entry->second.state.Get() == state ? m_Pipelines.erase(entry) : std::next(entry);
}

void MetalComputePipelineCache::Release()
{
    m_Pipelines.clear();
}
