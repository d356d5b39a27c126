#pragma once
// For the kit's encoders only: the descriptor a pipeline's binding reads from one of a stage's
// slots (MTLStageBindings), for the push-descriptor set of a draw or dispatch.

#include "Kits/Metal/MTLCommandEncoder.h"
#include "Kits/Metal/MTLFunction.h"

#include <vulkan/vulkan.h>

struct VulkanContext;

enum MTLSlotKind
{
    kMTLSlotBuffer,
    kMTLSlotTexture,
    kMTLSlotSampler,
};

// The write of one element of a pipeline's binding, of the binding's type.
VkWriteDescriptorSet DescriptorWriteOf(const MTLFunctionBinding& binding, uint32_t element);

// Fills the write (its binding, element and type already set) from the slot: a buffer as a
// uniform or storage buffer from its offset to its end (a uniform one no longer than the
// device's range), a texture sampled or, for an image the pipeline writes, through its storage
// view, a sampler. Null when written, else why the slot cannot serve the binding.
const char* WriteSlotDescriptor(const VulkanContext& vulkan, const MTLStageBindings& stage, MTLSlotKind kind,
                                uint32_t index, VkWriteDescriptorSet& write, VkDescriptorBufferInfo& buffer,
                                VkDescriptorImageInfo& image);
