/*
 * Translates a Metal sampler descriptor into one Vulkan sampler. Create copies the descriptor into
 * a new object, clamps the copy's anisotropy, fills the Vulkan structure and stores the handle
 * once Vulkan has accepted it. The object holds a reference to the device, so the device is still
 * there when the destructor gives the handle back.
 */
#include "Kits/Metal/MTLSamplerState.h"

#include "Kits/Metal/MTLDevice.h"
#include "Kits/Metal/VulkanContext.h"

namespace
{
// Mirror-clamp mirrors once where the device has it, else repeats mirrored.
VkSamplerAddressMode AddressMode(MTLSamplerAddressMode mode, bool mirrorClamp)
{
    switch (mode)
    {
    case MTLSamplerAddressModeMirrorClampToEdge:
        return mirrorClamp ? VK_SAMPLER_ADDRESS_MODE_MIRROR_CLAMP_TO_EDGE : VK_SAMPLER_ADDRESS_MODE_MIRRORED_REPEAT;
    case MTLSamplerAddressModeRepeat:
        return VK_SAMPLER_ADDRESS_MODE_REPEAT;
    case MTLSamplerAddressModeMirrorRepeat:
        return VK_SAMPLER_ADDRESS_MODE_MIRRORED_REPEAT;
    // Clamp-to-zero has no mode of its own in Vulkan: it is clamp-to-border together with the
    // transparent black border colour that Create sets.
    case MTLSamplerAddressModeClampToZero:
        return VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER;
    default:
        return VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    }
}
} // namespace

MTLSamplerState::MTLSamplerState(MTLDevice* device, const MTLSamplerDescriptor& descriptor)
    : m_Device(device), m_Descriptor(descriptor)
{
    m_Device->Retain();
}

MTLSamplerState::~MTLSamplerState()
{
    if (m_Sampler != nullptr)
        vkDestroySampler(m_Device->GetVulkan()->device, m_Sampler, nullptr);
    // Released last, because destroying the sampler needs the device.
    m_Device->Release();
}

MTLSamplerState* MTLSamplerState::Create(MTLDevice* device, const MTLSamplerDescriptor& d)
{
    MTLSamplerState* sampler = new MTLSamplerState(device, d);
    // The clamp changes the kept copy, so GetDescriptor reports the value used: 0 becomes 1 and 64
    // becomes 16.
    if (sampler->m_Descriptor.maxAnisotropy < 1)
        sampler->m_Descriptor.maxAnisotropy = 1;
    if (sampler->m_Descriptor.maxAnisotropy > 16)
        sampler->m_Descriptor.maxAnisotropy = 16;
    const VulkanContext& vulkan = *device->GetVulkan();
    VkSamplerCreateInfo info = VulkanInfo<VkSamplerCreateInfo>(VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO);
    info.magFilter = d.magFilter == MTLSamplerMinMagFilterLinear ? VK_FILTER_LINEAR : VK_FILTER_NEAREST;
    info.minFilter = d.minFilter == MTLSamplerMinMagFilterLinear ? VK_FILTER_LINEAR : VK_FILTER_NEAREST;
    info.mipmapMode =
        d.mipFilter == MTLSamplerMipFilterLinear ? VK_SAMPLER_MIPMAP_MODE_LINEAR : VK_SAMPLER_MIPMAP_MODE_NEAREST;
    info.addressModeU = AddressMode(d.sAddressMode, vulkan.mirrorClampToEdge);
    info.addressModeV = AddressMode(d.tAddressMode, vulkan.mirrorClampToEdge);
    info.addressModeW = AddressMode(d.rAddressMode, vulkan.mirrorClampToEdge);
    const uint32_t anisotropy = sampler->m_Descriptor.maxAnisotropy;
    // A value of 1 means no anisotropy, and Vulkan forbids enabling it where the device feature is
    // off.
    info.anisotropyEnable = anisotropy > 1 && vulkan.features.samplerAnisotropy ? VK_TRUE : VK_FALSE;
    info.maxAnisotropy = float(anisotropy);
    info.compareEnable = d.compareFunction != MTLCompareFunctionNever ? VK_TRUE : VK_FALSE;
    info.compareOp = VkCompareOp(d.compareFunction); // Metal and Vulkan number them alike
    info.minLod = 0.0f;
    // Not mipmapped samples the first level only.
    info.maxLod = d.mipFilter == MTLSamplerMipFilterNotMipmapped ? 0.0f : VK_LOD_CLAMP_NONE;
    info.borderColor = VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK;
    VkSampler handle = VK_NULL_HANDLE;
    if (!VulkanSucceeded(vkCreateSampler(vulkan.device, &info, nullptr, &handle), "vkCreateSampler"))
    {
        // The handle is still null here, so the destructor skips it and just drops the device
        // reference.
        sampler->Release();
        return nullptr;
    }
    sampler->m_Sampler = handle;
    return sampler;
}
