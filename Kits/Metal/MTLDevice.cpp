/*
 * Opens the Vulkan context and acts as the factory for the kit's objects. The constructor turns
 * the device's features and limits into two bit masks, which the support queries then only read.
 * Each New method logs its call and passes the work to the Create function of the class concerned.
 * A null descriptor is turned away before logging, because the log entry reads its fields.
 */
#include "Kits/Metal/MTLDevice.h"

#include "Kits/Metal/MTLBuffer.h"
#include "Kits/Metal/MTLCommandQueue.h"
#include "Kits/Metal/MTLComputePipelineState.h"
#include "Kits/Metal/MTLDepthStencilState.h"
#include "Kits/Metal/MTLDescriptors.h"
#include "Kits/Metal/MTLLibrary.h"
#include "Kits/Metal/MTLRenderPipelineState.h"
#include "Kits/Metal/MTLSamplerState.h"
#include "Kits/Metal/MTLTexture.h"
#include "Kits/Metal/VulkanContext.h"
#include "Runtime/Core/Allocator/Allocation.h"

namespace
{
// The feature sets whose features the kit gives over the Vulkan device. Family 1 is the base.
// Family 2 adds ASTC textures and eight colour attachments: the kit stores ASTC decoded, as it
// stores every compressed format lavapipe lacks, so only the attachments decide. Family 3 adds
// indirect draws from any instance and multisampled depth resolves; its second version adds the
// extended-range colour formats, which the kit has no storage for, so no later family 3 set is
// answered.
uint64_t FeatureSetsOf(const VulkanContext& vulkan)
{
    VkPhysicalDeviceFeatures features;
    vkGetPhysicalDeviceFeatures(vulkan.physicalDevice, &features);
    // Bit n of the mask stands for the feature set whose enum value is n, the form
    // SupportsFeatureSet tests.
    uint64_t sets = (1ull << MTLFeatureSet_iOS_GPUFamily1_v1) | (1ull << MTLFeatureSet_iOS_GPUFamily1_v2) |
                    (1ull << MTLFeatureSet_iOS_GPUFamily1_v3) | (1ull << MTLFeatureSet_iOS_GPUFamily1_v4);
    const bool family2 = vulkan.properties.limits.maxColorAttachments >= 8;
    if (family2)
        sets |= (1ull << MTLFeatureSet_iOS_GPUFamily2_v1) | (1ull << MTLFeatureSet_iOS_GPUFamily2_v2) |
                (1ull << MTLFeatureSet_iOS_GPUFamily2_v3) | (1ull << MTLFeatureSet_iOS_GPUFamily2_v4);
    // Family 3 also requires family 2, so a device with indirect first instances but fewer than
    // eight colour attachments gets neither.
    if (family2 && features.drawIndirectFirstInstance)
        sets |= 1ull << MTLFeatureSet_iOS_GPUFamily3_v1;
    return sets;
}

// The bit position is the sample count itself. If all three limits allow 1 and 4 samples, flags is
// 5 and the mask is 2 + 16 = 18.
uint64_t SampleCountsOf(const VulkanContext& vulkan)
{
    const VkPhysicalDeviceLimits& limits = vulkan.properties.limits;
    // A count is offered only if colour attachments, depth attachments and sampled colour images
    // all take it.
    const VkSampleCountFlags flags = limits.framebufferColorSampleCounts & limits.framebufferDepthSampleCounts &
                                     limits.sampledImageColorSampleCounts;
    uint64_t mask = 0;
    // Vulkan's sample count flags have the value of the count, so count serves as the flag. The
    // loop must stop before 64, as that shift would exceed the mask's width.
    for (int count = 1; count <= 32; count *= 2)
        if ((flags & VkSampleCountFlags(count)) != 0)
            mask |= 1ull << count;
    return mask;
}
} // namespace

// Null when no Vulkan context can be made. The device takes over the context and destroys it in
// its destructor.
MTLDevice* MTLCreateSystemDefaultDevice()
{
    VulkanContext* vulkan = VulkanContext::Create();
    if (vulkan == nullptr)
        return nullptr;
    return new MTLDevice(vulkan);
}

MTLDevice::MTLDevice(VulkanContext* vulkan) : m_Vulkan(vulkan), m_Name(vulkan->properties.deviceName)
{
    m_FeatureSets = FeatureSetsOf(*vulkan);
    m_SampleCounts = SampleCountsOf(*vulkan);
}

MTLDevice::~MTLDevice()
{
    VulkanContext::Destroy(m_Vulkan);
}

bool MTLDevice::SupportsFeatureSet(int featureSet) const
{
    // The range is checked first because shifting by a negative number or by 64 and more is
    // undefined.
    return featureSet >= 0 && featureSet < 64 && (m_FeatureSets & (1ull << featureSet)) != 0;
}

bool MTLDevice::SupportsTextureSampleCount(int count) const
{
    // Counts that are no power of two, such as 3, have no bit in the mask and answer false.
    return count > 0 && count < 64 && (m_SampleCounts & (1ull << count)) != 0;
}

bool MTLDevice::SupportsTextureType(MTLTextureType type) const
{
    // Cube arrays are the one type that depends on an optional Vulkan feature; any other type is
    // answered with true.
    return type != MTLTextureTypeCubeArray || m_Vulkan->features.imageCubeArray == VK_TRUE;
}

MTLCommandQueue* MTLDevice::NewCommandQueue()
{
    m_CallLog.Add("newCommandQueue");
    return MTLCommandQueue::Create(this);
}

MTLBuffer* MTLDevice::NewBuffer(size_t length, uint32_t options)
{
    // Logged before the creation, so the log also holds calls whose creation fails.
    m_CallLog.Add("newBufferWithLength:options: %zu", length);
    return MTLBuffer::Create(this, nullptr, length, options);
}

MTLBuffer* MTLDevice::NewBuffer(const void* bytes, size_t length, uint32_t options)
{
    m_CallLog.Add("newBufferWithBytes:length:options: %zu", length);
    return MTLBuffer::Create(this, bytes, length, options);
}

MTLTexture* MTLDevice::NewTexture(const MTLTextureDescriptor* descriptor)
{
    if (descriptor == nullptr)
        return nullptr;
    m_CallLog.Add("newTextureWithDescriptor: %d %u %u %u %u", int(descriptor->textureType),
                  unsigned(descriptor->pixelFormat), descriptor->width, descriptor->height,
                  descriptor->mipmapLevelCount);
    return MTLTexture::Create(this, *descriptor);
}

MTLSamplerState* MTLDevice::NewSamplerState(const MTLSamplerDescriptor* descriptor)
{
    if (descriptor == nullptr)
        return nullptr;
    m_CallLog.Add("newSamplerStateWithDescriptor: %s", descriptor->label.c_str());
    return MTLSamplerState::Create(this, *descriptor);
}

MTLDepthStencilState* MTLDevice::NewDepthStencilState(const MTLDepthStencilDescriptor* descriptor)
{
    if (descriptor == nullptr)
        return nullptr;
    m_CallLog.Add("newDepthStencilStateWithDescriptor: %s", descriptor->label.c_str());
    // Takes no device, since the state is only settings and makes no Vulkan object.
    return MTLDepthStencilState::Create(*descriptor);
}

MTLRenderPipelineState* MTLDevice::NewRenderPipelineState(const MTLRenderPipelineDescriptor* descriptor,
                                                          MTLCompileError** error)
{
    // Cleared before the descriptor is checked, so a caller never reads a stale pointer. A null
    // descriptor therefore returns null with no error object, and callers must test the error
    // before using it.
    if (error != nullptr)
        *error = nullptr;
    if (descriptor == nullptr)
        return nullptr;
    m_CallLog.Add("newRenderPipelineStateWithDescriptor:error: %s", descriptor->label.c_str());
    return MTLRenderPipelineState::Create(this, *descriptor, error);
}

MTLComputePipelineState* MTLDevice::NewComputePipelineState(const MTLComputePipelineDescriptor* descriptor,
                                                            MTLCompileError** error)
{
    // Follows the same order as NewRenderPipelineState: a null descriptor gives null and leaves
    // the error null too.
    if (error != nullptr)
        *error = nullptr;
    if (descriptor == nullptr)
        return nullptr;
    m_CallLog.Add("newComputePipelineStateWithDescriptor:options:reflection:error: %s", descriptor->label.c_str());
    return MTLComputePipelineState::Create(this, *descriptor, error);
}
