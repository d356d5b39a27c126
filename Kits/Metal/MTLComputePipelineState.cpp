/*
 * Builds Vulkan compute pipelines from a kernel function. Create checks the function, makes the
 * layout and one pipeline with the kernel's own threadgroup size, then hands all handles to the
 * new state. GetVulkanPipeline later makes further pipelines over the same layout, one for each
 * threadgroup size asked for, and caches them under a mutex. The state owns every one of these
 * until its destructor runs.
 */
#include "Kits/Metal/MTLComputePipelineState.h"

#include "Kits/Metal/MTLDevice.h"
#include "Kits/Metal/MTLLibrary.h"
#include "Kits/Metal/MTLPipelineLayout.h"
#include "Kits/Metal/VulkanContext.h"
#include "Runtime/Core/Log/LogAssert.h"

#include <cstdio>

MTLComputePipelineState::MTLComputePipelineState(MTLDevice* device) : m_Device(device)
{
    // The destructor needs the device's Vulkan context to destroy the pipelines, so the device
    // must outlive the state.
    m_Device->Retain();
}

namespace
{
// The kernel's pipeline over the layout, its threadgroup size given as specialisation constants
// 0-2 when sizes is not null; VK_NULL_HANDLE with the failure otherwise.
VkPipeline CreateKernelPipeline(const VulkanContext& vulkan, const MTLFunction& function, VkPipelineLayout layout,
                                const uint32_t* sizes, std::string* failure)
{
    VkShaderModule module = CreateShaderModule(vulkan, function, failure);
    if (module == VK_NULL_HANDLE)
        return VK_NULL_HANDLE;
    // Each entry is constant number, byte offset and size: constants 0, 1 and 2 read bytes 0, 4
    // and 8 of sizes, that is width, height and depth.
    const VkSpecializationMapEntry entries[3] = {{0, 0, 4}, {1, 4, 4}, {2, 8, 4}};
    VkSpecializationInfo specialization = {3, entries, 3 * sizeof(uint32_t), sizes};
    VkComputePipelineCreateInfo info =
        VulkanInfo<VkComputePipelineCreateInfo>(VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO);
    info.stage = VulkanInfo<VkPipelineShaderStageCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO);
    info.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
    info.stage.module = module;
    info.stage.pName = "main";
    // Without specialisation data the constants keep the defaults written in the shader.
    info.stage.pSpecializationInfo = sizes != nullptr ? &specialization : nullptr;
    info.layout = layout;
    VkPipeline pipeline = VK_NULL_HANDLE;
    const VkResult result = vkCreateComputePipelines(vulkan.device, VK_NULL_HANDLE, 1, &info, nullptr, &pipeline);
    // Vulkan needs the module only during pipeline creation, so it goes here on success and
    // failure alike.
    vkDestroyShaderModule(vulkan.device, module, nullptr);
    if (result != VK_SUCCESS)
    {
        char text[64];
        std::snprintf(text, sizeof(text), "Vulkan refused the pipeline (VkResult %d)", int(result));
        *failure = text;
        return VK_NULL_HANDLE;
    }
    return pipeline;
}
} // namespace

MTLComputePipelineState::~MTLComputePipelineState()
{
    for (auto& sized : m_Sized)
        vkDestroyPipeline(m_Device->GetVulkan()->device, sized.second, nullptr);
    DestroyPipelineObjects(*m_Device->GetVulkan(), m_Pipeline, m_SetLayout, m_Layout);
    // Comes last because the calls above still reach the Vulkan context through the device.
    m_Device->Release();
}

MTLComputePipelineState* MTLComputePipelineState::Create(MTLDevice* device, const MTLComputePipelineDescriptor& d,
                                                         MTLCompileError** error)
{
    if (error != nullptr)
        *error = nullptr;
    const VulkanContext& vulkan = *device->GetVulkan();
    MTLPipelineFailure failure;
    std::vector<VkDescriptorSetLayoutBinding> bindings;
    MTLPipelineLayout layout;
    // Each later step runs only while this holds, so the first failure's text is the one that
    // reaches the error object.
    bool ok = true;
    if (!d.computeFunction)
        ok = failure.Set("no compute function");
    else if (d.computeFunction->GetFunctionType() != MTLFunctionTypeKernel)
        ok = failure.Set("the compute function is of stage %u", unsigned(d.computeFunction->GetFunctionType()));
    if (ok)
    {
        const uint32_t* size = d.computeFunction->GetReflection().threadgroupSize;
        // Widened to 64 bits before multiplying: 2048 x 2048 x 1024 is 2^32, which would become 0
        // in 32 bits and pass the limit.
        const uint64_t threads = uint64_t(size[0]) * size[1] * size[2];
        if (threads > vulkan.properties.limits.maxComputeWorkGroupInvocations)
            ok = failure.Set("the kernel's threadgroup of %llu threads is more than %u", (unsigned long long)threads,
                             vulkan.properties.limits.maxComputeWorkGroupInvocations);
    }
    if (ok)
        ok = AddFunctionBindings(*d.computeFunction.Get(), VK_SHADER_STAGE_COMPUTE_BIT, &bindings, &failure.text) &&
             CreatePipelineLayout(vulkan, bindings, &layout, &failure.text);
    VkPipeline pipeline = VK_NULL_HANDLE;
    if (ok)
    {
        pipeline = CreateKernelPipeline(vulkan, *d.computeFunction.Get(), layout.layout, nullptr, &failure.text);
        ok = pipeline != VK_NULL_HANDLE;
    }
    if (!ok)
    {
        DestroyPipelineLayout(vulkan, &layout);
        if (error != nullptr)
            *error =
                new MTLCompileError(MTLLibraryErrorCompileFailure, "Compute pipeline creation failed", failure.text);
        return nullptr;
    }
    // From here the state owns the layout and pipeline handles; the failure path above must not
    // run on them any more.
    MTLComputePipelineState* state = new MTLComputePipelineState(device);
    // Kept for GetVulkanPipeline, which compiles the function again for each new size.
    state->m_Function = d.computeFunction;
    state->m_Label = d.label;
    state->m_MaxThreads = vulkan.properties.limits.maxComputeWorkGroupInvocations;
    state->m_Bindings = layout.bindings;
    state->m_SetLayout = layout.setLayout;
    state->m_Layout = layout.layout;
    state->m_Pipeline = pipeline;
    return state;
}

// The returned pipeline belongs to the state and must not be destroyed by the caller.
VkPipeline_T* MTLComputePipelineState::GetVulkanPipeline(const uint32_t threadgroupSize[3])
{
    const uint64_t threads = uint64_t(threadgroupSize[0]) * threadgroupSize[1] * threadgroupSize[2];
    // Sides below 2^21 keep their product below 2^63, so a product that wrapped cannot get
    // through, and each side fits its 21 bits of the key.
    if (threads == 0 || threads > m_MaxThreads || threadgroupSize[0] >= (1u << 21) ||
        threadgroupSize[1] >= (1u << 21) || threadgroupSize[2] >= (1u << 21))
        return nullptr;
    // A size of 8 x 8 x 1 gives 8 + 16777216 + 4398046511104 = 4398063288328; different sizes
    // cannot share a key.
    const uint64_t key =
        uint64_t(threadgroupSize[0]) | uint64_t(threadgroupSize[1]) << 21 | uint64_t(threadgroupSize[2]) << 42;
    // Held through the creation too, so two threads asking for the same new size make one pipeline
    // and the second finds it in the map.
    std::lock_guard<std::mutex> lock(m_SizedLock);
    auto found = m_Sized.find(key);
    if (found != m_Sized.end())
        return found->second;
    std::string failure;
    VkPipeline pipeline =
        CreateKernelPipeline(*m_Device->GetVulkan(), *m_Function.Get(), m_Layout, threadgroupSize, &failure);
    // A failure is not cached: the next dispatch of this size tries again and logs again.
    if (pipeline == VK_NULL_HANDLE)
    {
        ErrorStringMsg("Metal: the kernel's pipeline for %u x %u x %u threads cannot be made: %s", threadgroupSize[0],
                       threadgroupSize[1], threadgroupSize[2], failure.c_str());
        return nullptr;
    }
    m_Sized.emplace(key, pipeline);
    return pipeline;
}

size_t MTLComputePipelineState::GetSizedPipelineCount() const
{
    std::lock_guard<std::mutex> lock(m_SizedLock);
    return m_Sized.size();
}
