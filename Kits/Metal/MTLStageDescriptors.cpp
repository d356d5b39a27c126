/*
 * Turns what a stage has bound into Vulkan descriptor writes. An encoder first gets a write from
 * DescriptorWriteOf, then WriteSlotDescriptor checks the slot against the write's type and points
 * the write at the caller's buffer or image structure. Those structures must therefore stay alive
 * and unmoved until the write has been used.
 */
#include "Kits/Metal/MTLStageDescriptors.h"

#include "Kits/Metal/MTLBuffer.h"
#include "Kits/Metal/MTLSamplerState.h"
#include "Kits/Metal/MTLTexture.h"
#include "Kits/Metal/VulkanContext.h"

#include <algorithm>

VkWriteDescriptorSet DescriptorWriteOf(const MTLFunctionBinding& binding, uint32_t element)
{
    VkWriteDescriptorSet write = VulkanInfo<VkWriteDescriptorSet>(VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET);
    write.dstBinding = binding.binding;
    write.dstArrayElement = element;
    write.descriptorCount = 1;
    write.descriptorType = VkDescriptorType(binding.descriptorType);
    return write;
}

const char* WriteSlotDescriptor(const VulkanContext& vulkan, const MTLStageBindings& stage, MTLSlotKind kind,
                                uint32_t index, VkWriteDescriptorSet& write, VkDescriptorBufferInfo& buffer,
                                VkDescriptorImageInfo& image)
{
    const VkDescriptorType type = write.descriptorType;
    if (kind == kMTLSlotBuffer && index < MTLStageBindings::kBufferSlots && stage.buffers[index] &&
        (type == VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER || type == VK_DESCRIPTOR_TYPE_STORAGE_BUFFER))
    {
        MTLBuffer* bound = stage.buffers[index].Get();
        const size_t offset = stage.bufferOffsets[index];
        // An offset equal to the length is refused too, since it leaves a range of 0, which Vulkan
        // does not take; a larger one would wrap the subtraction below.
        if (offset >= bound->GetLength())
            return "a buffer is bound past its end";
        VkDeviceSize range = bound->GetLength() - offset;
        // With 100000 bytes, offset 4096 and a limit of 65536, a uniform buffer gets 65536 bytes
        // and a storage buffer 95904.
        if (type == VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER)
            range = std::min<VkDeviceSize>(range, vulkan.properties.limits.maxUniformBufferRange);
        buffer = {bound->GetVulkanBuffer(), offset, range};
        write.pBufferInfo = &buffer;
        return nullptr;
    }
    if (kind == kMTLSlotTexture && index < MTLStageBindings::kTextureSlots && stage.textures[index] &&
        (type == VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE || type == VK_DESCRIPTOR_TYPE_STORAGE_IMAGE))
    {
        MTLTexture* texture = stage.textures[index].Get();
        const bool storage = type == VK_DESCRIPTOR_TYPE_STORAGE_IMAGE;
        VkImageView view = storage ? texture->GetStorageView() : texture->GetSampledView();
        if (view == VK_NULL_HANDLE)
            return storage ? "a bound texture cannot be written" : "a bound texture cannot be sampled";
        // The general layout is the one MTLTexture::Create leaves its images in.
        image = {VK_NULL_HANDLE, view, VK_IMAGE_LAYOUT_GENERAL};
        write.pImageInfo = &image;
        return nullptr;
    }
    if (kind == kMTLSlotSampler && index < MTLStageBindings::kSamplerSlots && stage.samplers[index] &&
        type == VK_DESCRIPTOR_TYPE_SAMPLER)
    {
        image = {stage.samplers[index]->GetVulkanSampler(), VK_NULL_HANDLE, VK_IMAGE_LAYOUT_GENERAL};
        write.pImageInfo = &image;
        return nullptr;
    }
    // Also reached when the index is out of range or the descriptor type does not suit the kind of
    // slot.
    return "the pipeline reads an empty slot";
}
