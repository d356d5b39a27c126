#include "Kits/Metal/MTLComputePipelineState.h"

#include "Kits/Metal/MTLDevice.h"
#include "Kits/Metal/MTLLibrary.h"
#include "Kits/Metal/MTLPipelineLayout.h"
#include "Kits/Metal/VulkanContext.h"

MTLComputePipelineState::MTLComputePipelineState(MTLDevice* device) : m_Device(device)
{
    m_Device->Retain();
}

MTLComputePipelineState::~MTLComputePipelineState()
{
    DestroyPipelineObjects(*m_Device->GetVulkan(), m_Pipeline, m_SetLayout, m_Layout);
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
    bool ok = true;
    if (!d.computeFunction)
        ok = failure.Set("no compute function");
    else if (d.computeFunction->GetFunctionType() != MTLFunctionTypeKernel)
        ok = failure.Set("the compute function is of stage %u", unsigned(d.computeFunction->GetFunctionType()));
    if (ok)
    {
        const uint32_t* size = d.computeFunction->GetReflection().threadgroupSize;
        const uint64_t threads = uint64_t(size[0]) * size[1] * size[2];
        if (threads > vulkan.properties.limits.maxComputeWorkGroupInvocations)
            ok = failure.Set("the kernel's threadgroup of %llu threads is more than %u", (unsigned long long)threads,
                             vulkan.properties.limits.maxComputeWorkGroupInvocations);
    }
    if (ok)
        ok = AddFunctionBindings(*d.computeFunction.Get(), VK_SHADER_STAGE_COMPUTE_BIT, &bindings, &failure.text) &&
             CreatePipelineLayout(vulkan, bindings, &layout, &failure.text);
    VkShaderModule module = VK_NULL_HANDLE;
    if (ok)
    {
        module = CreateShaderModule(vulkan, *d.computeFunction.Get(), &failure.text);
        ok = module != VK_NULL_HANDLE;
    }
    VkPipeline pipeline = VK_NULL_HANDLE;
    if (ok)
    {
        VkComputePipelineCreateInfo info =
            VulkanInfo<VkComputePipelineCreateInfo>(VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO);
        info.stage = VulkanInfo<VkPipelineShaderStageCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO);
        info.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
        info.stage.module = module;
        info.stage.pName = "main";
        info.layout = layout.layout;
        const VkResult result = vkCreateComputePipelines(vulkan.device, VK_NULL_HANDLE, 1, &info, nullptr, &pipeline);
        if (result != VK_SUCCESS)
            ok = failure.Set("Vulkan refused the pipeline (VkResult %d)", int(result));
    }
    if (module != VK_NULL_HANDLE)
        vkDestroyShaderModule(vulkan.device, module, nullptr);
    if (!ok)
    {
        DestroyPipelineLayout(vulkan, &layout);
        if (error != nullptr)
            *error =
                new MTLCompileError(MTLLibraryErrorCompileFailure, "Compute pipeline creation failed", failure.text);
        return nullptr;
    }
    MTLComputePipelineState* state = new MTLComputePipelineState(device);
    state->m_Function = d.computeFunction;
    state->m_Label = d.label;
    state->m_MaxThreads = vulkan.properties.limits.maxComputeWorkGroupInvocations;
    state->m_Bindings = layout.bindings;
    state->m_SetLayout = layout.setLayout;
    state->m_Layout = layout.layout;
    state->m_Pipeline = pipeline;
    return state;
}
