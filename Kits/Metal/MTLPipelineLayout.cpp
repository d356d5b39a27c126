/*
 * Turns the resource bindings that shader functions report into the Vulkan layouts a pipeline is
 * built with. AddFunctionBindings runs once per function and merges its bindings into one list,
 * which CreatePipelineLayout then sorts, checks against the device limit and makes into a set
 * layout and a pipeline layout. Failures come back as text beside a false or null result. The
 * Vulkan handles belong to the caller, who returns them through one of the two destroy functions.
 */
#include "Kits/Metal/MTLPipelineLayout.h"

#include "Kits/Metal/VulkanContext.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

// The text is cut at 191 characters plus the terminator, because vsnprintf never writes beyond the
// buffer it is given.
bool MTLPipelineFailure::Set(const char* format, ...)
{
    char buffer[192];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(buffer, sizeof(buffer), format, arguments);
    va_end(arguments);
    text = buffer;
    return false;
}

// On a conflict the list keeps what was added before it, so a caller that gets false should drop
// the list rather than go on with it.
bool AddFunctionBindings(const MTLFunction& function, VkShaderStageFlags stage,
                         std::vector<VkDescriptorSetLayoutBinding>* bindings, std::string* failure)
{
    for (const MTLFunctionBinding& used : function.GetBindings())
    {
        auto same = std::find_if(bindings->begin(), bindings->end(),
                                 [&](const VkDescriptorSetLayoutBinding& b) { return b.binding == used.binding; });
        if (same == bindings->end())
        {
            // First use of this number: the entry starts visible to this stage alone, and later
            // functions widen it below.
            VkDescriptorSetLayoutBinding binding = {};
            binding.binding = used.binding;
            binding.descriptorType = VkDescriptorType(used.descriptorType);
            binding.descriptorCount = used.count;
            binding.stageFlags = stage;
            bindings->push_back(binding);
            continue;
        }
        if (same->descriptorType != VkDescriptorType(used.descriptorType) || same->descriptorCount != used.count)
        {
            char text[128];
            std::snprintf(text, sizeof(text), "binding %u is used as two different resources", used.binding);
            *failure = text;
            return false;
        }
        // The same resource seen from another stage needs no second entry, only that stage's
        // visibility bit.
        same->stageFlags |= stage;
    }
    return true;
}

// The bindings come by value, so sorting them leaves the caller's list in its order.
bool CreatePipelineLayout(const VulkanContext& vulkan, std::vector<VkDescriptorSetLayoutBinding> bindings,
                          MTLPipelineLayout* layout, std::string* failure)
{
    std::sort(bindings.begin(), bindings.end(),
              [](const VkDescriptorSetLayoutBinding& a, const VkDescriptorSetLayoutBinding& b)
              { return a.binding < b.binding; });
    // The limit counts descriptors, not bindings: one binding with a count of 4 and two single
    // ones make 6.
    uint32_t descriptors = 0;
    for (const VkDescriptorSetLayoutBinding& binding : bindings)
        descriptors += binding.descriptorCount;
    if (descriptors > vulkan.maxPushDescriptors)
    {
        char text[128];
        std::snprintf(text, sizeof(text), "the functions use %u descriptors; a pipeline binds at most %u", descriptors,
                      vulkan.maxPushDescriptors);
        *failure = text;
        return false;
    }
    VkDescriptorSetLayoutCreateInfo setInfo =
        VulkanInfo<VkDescriptorSetLayoutCreateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO);
    // A push set is written straight into the command buffer at each draw, so no descriptor pool
    // or set allocation goes with this layout.
    setInfo.flags = VK_DESCRIPTOR_SET_LAYOUT_CREATE_PUSH_DESCRIPTOR_BIT_KHR;
    setInfo.bindingCount = uint32_t(bindings.size());
    setInfo.pBindings = bindings.data();
    if (vkCreateDescriptorSetLayout(vulkan.device, &setInfo, nullptr, &layout->setLayout) != VK_SUCCESS)
    {
        *failure = "Vulkan refused the descriptor set layout";
        return false;
    }
    VkPipelineLayoutCreateInfo layoutInfo =
        VulkanInfo<VkPipelineLayoutCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO);
    layoutInfo.setLayoutCount = 1;
    layoutInfo.pSetLayouts = &layout->setLayout;
    if (vkCreatePipelineLayout(vulkan.device, &layoutInfo, nullptr, &layout->layout) != VK_SUCCESS)
    {
        *failure = "Vulkan refused the pipeline layout";
        // The set layout already exists at this point and would leak without this call.
        DestroyPipelineLayout(vulkan, layout);
        return false;
    }
    // Copied from the sorted list, which gives the ascending order the struct promises.
    for (const VkDescriptorSetLayoutBinding& binding : bindings)
        layout->bindings.push_back(
            MTLFunctionBinding{binding.binding, uint32_t(binding.descriptorType), binding.descriptorCount});
    return true;
}

// Null handles are skipped and both are cleared afterwards, so a half-built layout can be passed
// and a second call does nothing. The list of bindings is left alone.
void DestroyPipelineLayout(const VulkanContext& vulkan, MTLPipelineLayout* layout)
{
    if (layout->layout != VK_NULL_HANDLE)
        vkDestroyPipelineLayout(vulkan.device, layout->layout, nullptr);
    if (layout->setLayout != VK_NULL_HANDLE)
        vkDestroyDescriptorSetLayout(vulkan.device, layout->setLayout, nullptr);
    layout->layout = VK_NULL_HANDLE;
    layout->setLayout = VK_NULL_HANDLE;
}

void DestroyPipelineObjects(const VulkanContext& vulkan, VkPipeline pipeline, VkDescriptorSetLayout setLayout,
                            VkPipelineLayout pipelineLayout)
{
    if (pipeline != VK_NULL_HANDLE)
        vkDestroyPipeline(vulkan.device, pipeline, nullptr);
    // A temporary struct carries the two handles so that the destruction order stays in one place.
    MTLPipelineLayout layout;
    layout.setLayout = setLayout;
    layout.layout = pipelineLayout;
    DestroyPipelineLayout(vulkan, &layout);
}

// The caller owns the module and destroys it.
VkShaderModule CreateShaderModule(const VulkanContext& vulkan, const MTLFunction& function, std::string* failure)
{
    VkShaderModuleCreateInfo info = VulkanInfo<VkShaderModuleCreateInfo>(VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO);
    // Vulkan wants the size in bytes while the code is held in 32-bit words: 100 words give 400.
    info.codeSize = function.GetSpirv().size() * sizeof(uint32_t);
    info.pCode = function.GetSpirv().data();
    VkShaderModule module = VK_NULL_HANDLE;
    if (vkCreateShaderModule(vulkan.device, &info, nullptr, &module) != VK_SUCCESS)
    {
        *failure = std::string("Vulkan refused the code of function ") + function.GetName();
        return VK_NULL_HANDLE;
    }
    return module;
}
