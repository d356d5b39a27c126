/*
 * Records compute dispatches into a command buffer's Vulkan commands. The encoder holds a counted
 * reference to the current pipeline state, while its binding tables hold the buffers, textures and
 * samplers. Both dispatch calls check their own arguments, then go through PrepareDispatch, which
 * turns the pipeline's binding list into pushed descriptors and gives the command buffer the
 * objects it must keep. A pipeline has to be set before a dispatch, and a refused dispatch is not
 * recorded.
 */
#include "Kits/Metal/MTLBuffer.h"
#include "Kits/Metal/MTLCommandEncoder.h"
#include "Kits/Metal/MTLCommandQueue.h"
#include "Kits/Metal/MTLComputePipelineState.h"
#include "Kits/Metal/MTLDevice.h"
#include "Kits/Metal/MTLSamplerState.h"
#include "Kits/Metal/MTLStageDescriptors.h"
#include "Kits/Metal/MTLTexture.h"
#include "Kits/Metal/VulkanContext.h"
#include "Runtime/Core/Log/LogAssert.h"

#include <algorithm>

MTLComputeCommandEncoder::MTLComputeCommandEncoder(MTLCommandBuffer* commandBuffer) : MTLCommandEncoder(commandBuffer)
{
}

MTLComputeCommandEncoder::~MTLComputeCommandEncoder()
{
    // Gives back the reference taken in SetComputePipelineState; recorded dispatches keep the
    // pipeline through KeepUntilCompleted.
    if (m_Pipeline != nullptr)
        m_Pipeline->Release();
}

void MTLComputeCommandEncoder::SetComputePipelineState(MTLComputePipelineState* state)
{
    m_CommandBuffer->GetDevice()->GetCallLog().Add("setComputePipelineState:");
    if (!IsOpen("setComputePipelineState:"))
        return;
    // Retain comes before release for the case of setting the same state twice: if the encoder
    // held the last reference, the reverse order would destroy the state before storing it. Null
    // is accepted and makes the next dispatch refuse.
    if (state != nullptr)
        state->Retain();
    if (m_Pipeline != nullptr)
        m_Pipeline->Release();
    m_Pipeline = state;
}

MTLComputePipelineState* MTLComputeCommandEncoder::GetComputePipelineState() const
{
    return m_Pipeline;
}

// True means the pipeline, its descriptors and a barrier are recorded and the caller may add its
// dispatch. All bindings are resolved before the first vkCmd call, so a refusal leaves nothing
// half bound.
bool MTLComputeCommandEncoder::PrepareDispatch(MTLSize threadsPerThreadgroup, const char* call)
{
    if (!IsOpen(call))
        return false;
    const char* refusal = nullptr;
    // The binding number tried last, for the error message; it stays 0 when the pipeline itself is
    // the reason.
    uint32_t missing = 0;
    VkPipeline pipeline = VK_NULL_HANDLE;
    if (m_Pipeline == nullptr)
        refusal = "no compute pipeline state is set";
    else
    {
        const uint32_t size[3] = {threadsPerThreadgroup.width, threadsPerThreadgroup.height,
                                  threadsPerThreadgroup.depth};
        pipeline = m_Pipeline->GetVulkanPipeline(size);
        if (pipeline == VK_NULL_HANDLE)
            refusal = "the threadgroup is empty, larger than the device runs or its pipeline was refused";
    }
    const VulkanContext& vulkan = *m_CommandBuffer->GetDevice()->GetVulkan();
    VkWriteDescriptorSet writes[64];
    VkDescriptorBufferInfo buffers[64];
    VkDescriptorImageInfo images[64];
    uint32_t writeCount = 0;
    // The refusal test has to come first, since m_Pipeline may be null once there is a refusal.
    for (size_t b = 0; refusal == nullptr && b < m_Pipeline->GetBindings().size(); ++b)
    {
        const MTLFunctionBinding& binding = m_Pipeline->GetBindings()[b];
        for (uint32_t element = 0; element < binding.count && refusal == nullptr; ++element)
        {
            // An array takes consecutive numbers: binding 32 with count 3 covers 32, 33 and 34,
            // which are textures 0, 1 and 2.
            const uint32_t number = binding.binding + element;
            missing = number;
            VkWriteDescriptorSet& write = writes[writeCount];
            write = DescriptorWriteOf(binding, element);
            // The kit's numbers: buffers 0-30, textures 32-62, samplers 64-79.
            const MTLSlotKind kind = number < 32 ? kMTLSlotBuffer : number < 64 ? kMTLSlotTexture : kMTLSlotSampler;
            const uint32_t index = kind == kMTLSlotBuffer    ? number
                                   : kind == kMTLSlotTexture ? number - 32
                                                             : number - 64;
            refusal =
                WriteSlotDescriptor(vulkan, m_Bindings, kind, index, write, buffers[writeCount], images[writeCount]);
            if (refusal != nullptr)
                break;
            // Refusing as the 64th write is filled keeps the index inside all three arrays, so at
            // most 63 descriptors are pushed.
            if (++writeCount == sizeof(writes) / sizeof(writes[0]))
                refusal = "the pipeline binds too many resources";
        }
    }
    if (refusal != nullptr)
    {
        ErrorStringMsg("Metal: %s skipped: %s (binding %u)", call, refusal, missing);
        return false;
    }
    VkCommandBuffer commands = m_CommandBuffer->GetVulkanCommands();
    vkCmdBindPipeline(commands, VK_PIPELINE_BIND_POINT_COMPUTE, pipeline);
    if (writeCount > 0 && vulkan.cmdPushDescriptorSet != nullptr)
        vulkan.cmdPushDescriptorSet(commands, VK_PIPELINE_BIND_POINT_COMPUTE, m_Pipeline->GetVulkanPipelineLayout(), 0,
                                    writeCount, writes);
    // What the dispatch reads and writes stays alive until the command buffer is done.
    m_CommandBuffer->KeepUntilCompleted(m_Pipeline);
    for (MTLStrong<MTLBuffer>& buffer : m_Bindings.buffers)
        if (buffer)
            m_CommandBuffer->KeepUntilCompleted(buffer.Get());
    for (MTLStrong<MTLTexture>& texture : m_Bindings.textures)
        if (texture)
            m_CommandBuffer->KeepUntilCompleted(texture.Get());
    for (MTLStrong<MTLSamplerState>& sampler : m_Bindings.samplers)
        if (sampler)
            m_CommandBuffer->KeepUntilCompleted(sampler.Get());
    VulkanFullBarrier(commands);
    return true;
}

void MTLComputeCommandEncoder::DispatchThreadgroups(MTLSize threadgroups, MTLSize threadsPerThreadgroup)
{
    m_CommandBuffer->GetDevice()->GetCallLog().Add(
        "dispatchThreadgroups:threadsPerThreadgroup: %u %u %u %u %u %u", threadgroups.width, threadgroups.height,
        threadgroups.depth, threadsPerThreadgroup.width, threadsPerThreadgroup.height, threadsPerThreadgroup.depth);
    // A dispatch of no threadgroups ends here without an error, before the pipeline or the
    // bindings are looked at.
    if (threadgroups.width == 0 || threadgroups.height == 0 || threadgroups.depth == 0 ||
        !PrepareDispatch(threadsPerThreadgroup, "dispatchThreadgroups:"))
        return;
    VkCommandBuffer commands = m_CommandBuffer->GetVulkanCommands();
    vkCmdDispatch(commands, threadgroups.width, threadgroups.height, threadgroups.depth);
    VulkanFullBarrier(commands);
}

void MTLComputeCommandEncoder::DispatchThreadgroupsWithIndirectBuffer(MTLBuffer* indirectBuffer,
                                                                      size_t indirectBufferOffset,
                                                                      MTLSize threadsPerThreadgroup)
{
    m_CommandBuffer->GetDevice()->GetCallLog().Add(
        "dispatchThreadgroupsWithIndirectBuffer:indirectBufferOffset:threadsPerThreadgroup: %zu %u %u %u",
        indirectBufferOffset, threadsPerThreadgroup.width, threadsPerThreadgroup.height, threadsPerThreadgroup.depth);
    // The offset is compared with the length first because the subtraction is unsigned and would
    // wrap. The command is three 32-bit counts, 12 bytes: in a buffer of 16 bytes offset 4 passes
    // with 12 left, and offset 8 is refused with 8 left.
    if (indirectBuffer == nullptr || indirectBufferOffset % 4 != 0 ||
        indirectBufferOffset > indirectBuffer->GetLength() ||
        indirectBuffer->GetLength() - indirectBufferOffset < sizeof(VkDispatchIndirectCommand))
    {
        ErrorString("Metal: dispatchThreadgroupsWithIndirectBuffer: refused: the arguments lie outside their buffer "
                    "or off their alignment");
        return;
    }
    if (!PrepareDispatch(threadsPerThreadgroup, "dispatchThreadgroupsWithIndirectBuffer:"))
        return;
    // The argument buffer need not be in the binding tables, so PrepareDispatch does not keep it
    // alive.
    m_CommandBuffer->KeepUntilCompleted(indirectBuffer);
    VkCommandBuffer commands = m_CommandBuffer->GetVulkanCommands();
    vkCmdDispatchIndirect(commands, indirectBuffer->GetVulkanBuffer(), indirectBufferOffset);
    VulkanFullBarrier(commands);
}
