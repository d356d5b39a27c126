#pragma once
// MTLSamplerState: an immutable sampler made from a sampler descriptor (a Vulkan sampler):
// filters, mip filter, address modes, anisotropy (up to 16) and the compare function (Never
// samples without comparison). Made by MTLDevice::NewSamplerState; any thread.

#include "Kits/Metal/MTLDescriptors.h"
#include "Kits/Metal/MTLObject.h"

class MTLDevice;
struct VkSampler_T;

class MTLSamplerState : public MTLObject
{
public:
    // Null, logged, when Vulkan refuses the sampler.
    static MTLSamplerState* Create(MTLDevice* device, const MTLSamplerDescriptor& descriptor);

    const char* GetLabel() const { return m_Descriptor.label.c_str(); }
    // What it was made with.
    const MTLSamplerSettings& GetDescriptor() const { return m_Descriptor; }
    VkSampler_T* GetVulkanSampler() const { return m_Sampler; }

private:
    MTLSamplerState(MTLDevice* device, const MTLSamplerDescriptor& descriptor);
    ~MTLSamplerState() override;

    MTLDevice* m_Device;
    MTLSamplerSettings m_Descriptor;
    VkSampler_T* m_Sampler = nullptr;
};
