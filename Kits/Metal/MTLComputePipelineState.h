#pragma once
// Compute pipeline states: Vulkan compute pipelines of a kernel function (MTLFunction.h), laid
// out as render pipelines are (MTLRenderPipelineState.h): one push-descriptor set 0 of the
// bindings the kernel uses. A threadgroup holds at most as many threads as Vulkan's compute
// work groups (lavapipe's 1024). A function of another stage, one whose bindings do not fit
// or one Vulkan refuses answers null with an error object. Made by
// MTLDevice::NewComputePipelineState; immutable; any thread.

#include "Kits/Metal/MTLFunction.h"
#include "Kits/Metal/MTLObject.h"

#include <string>

class MTLCompileError;
class MTLDevice;
struct VkPipeline_T;
struct VkPipelineLayout_T;
struct VkDescriptorSetLayout_T;

class MTLComputePipelineDescriptor : public MTLObject
{
public:
    MTLStrong<MTLFunction> computeFunction;
    std::string label;
};

class MTLComputePipelineState : public MTLObject
{
public:
    // Null with an error (owned by the caller) when it cannot be made.
    static MTLComputePipelineState* Create(MTLDevice* device, const MTLComputePipelineDescriptor& descriptor,
                                           MTLCompileError** error);

    uint32_t GetMaxTotalThreadsPerThreadgroup() const { return m_MaxThreads; }
    MTLFunction* GetFunction() const { return m_Function.Get(); }
    const char* GetLabel() const { return m_Label.c_str(); }
    const std::vector<MTLFunctionBinding>& GetBindings() const { return m_Bindings; }
    VkPipeline_T* GetVulkanPipeline() const { return m_Pipeline; }
    VkPipelineLayout_T* GetVulkanPipelineLayout() const { return m_Layout; }

private:
    explicit MTLComputePipelineState(MTLDevice* device);
    ~MTLComputePipelineState() override;

    MTLDevice* m_Device;
    MTLStrong<MTLFunction> m_Function;
    std::string m_Label;
    uint32_t m_MaxThreads = 0;
    std::vector<MTLFunctionBinding> m_Bindings;
    VkDescriptorSetLayout_T* m_SetLayout = nullptr;
    VkPipelineLayout_T* m_Layout = nullptr;
    VkPipeline_T* m_Pipeline = nullptr;
};
