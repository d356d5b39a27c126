#pragma once
// For the kit's pipeline sources only: the one push-descriptor set 0 of a pipeline, from the
// bindings its functions use, and the shader modules of functions.

#include "Kits/Metal/MTLFunction.h"

#include <vulkan/vulkan.h>

#include <string>
#include <vector>

struct VulkanContext;

// Why a pipeline could not be made.
struct MTLPipelineFailure
{
    std::string text;
    // Keeps the formatted text; answers false, for the caller's failed step.
    bool Set(const char* format, ...) __attribute__((format(printf, 2, 3)));
};

struct MTLPipelineLayout
{
    std::vector<MTLFunctionBinding> bindings; // ascending
    VkDescriptorSetLayout setLayout = VK_NULL_HANDLE;
    VkPipelineLayout layout = VK_NULL_HANDLE;
};

// Adds a function's bindings for its stage; false with the failure when a binding is already
// there with another type or count.
bool AddFunctionBindings(const MTLFunction& function, VkShaderStageFlags stage,
                         std::vector<VkDescriptorSetLayoutBinding>* bindings, std::string* failure);
// The set layout and pipeline layout of the bindings; false with the failure when they hold
// more descriptors than a push set takes or Vulkan refuses them.
bool CreatePipelineLayout(const VulkanContext& vulkan, std::vector<VkDescriptorSetLayoutBinding> bindings,
                          MTLPipelineLayout* layout, std::string* failure);
void DestroyPipelineLayout(const VulkanContext& vulkan, MTLPipelineLayout* layout);
// What a pipeline state object holds: its pipeline (if made) and its layout's two objects.
void DestroyPipelineObjects(const VulkanContext& vulkan, VkPipeline pipeline, VkDescriptorSetLayout setLayout,
                            VkPipelineLayout pipelineLayout);
// VK_NULL_HANDLE with the failure when Vulkan refuses the module.
VkShaderModule CreateShaderModule(const VulkanContext& vulkan, const MTLFunction& function, std::string* failure);
