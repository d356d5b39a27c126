#pragma once
// Compute pipeline states: Vulkan compute pipelines of a kernel function (MTLFunction.h), laid
// out as render pipelines are (MTLRenderPipelineState.h): one push-descriptor set 0 of the
// bindings the kernel uses. A threadgroup holds at most as many threads as Vulkan's compute
// work groups (lavapipe's 1024). A function of another stage, one whose bindings do not fit
// or one Vulkan refuses answers null with an error object. Made by
// MTLDevice::NewComputePipelineState; any thread.
//
// Metal gives the threadgroup size at each dispatch: a kernel that declares its size as
// specialisation constants 0, 1 and 2 ("layout(local_size_x_id = 0, local_size_y_id = 1,
// local_size_z_id = 2) in;") gets it there. The state keeps one Vulkan pipeline per size, made at
// the first dispatch of that size; a kernel with a fixed size runs with its own whatever the
// dispatch says.

#include "Kits/Metal/MTLFunction.h"
#include "Kits/Metal/MTLObject.h"

#include <map>
#include <mutex>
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
    // The pipeline of the kernel's own threadgroup size, and the one of a dispatch's size (made
    // on first use; null for an empty or too large size, and null, logged, when Vulkan refuses it).
    VkPipeline_T* GetVulkanPipeline() const { return m_Pipeline; }
    VkPipeline_T* GetVulkanPipeline(const uint32_t threadgroupSize[3]);
    size_t GetSizedPipelineCount() const;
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
    mutable std::mutex m_SizedLock;
    std::map<uint64_t, VkPipeline_T*> m_Sized; // by x | y << 21 | z << 42
};
