#pragma once
// MTLBuffer: a buffer in shared memory: a Vulkan buffer in host-visible, coherent memory, mapped
// for its whole life, so Contents is the CPU's pointer to the bytes the GPU reads and writes.
// What the CPU writes is seen by command buffers committed afterwards; what the GPU writes is
// seen once its command buffer has completed.

#include "Kits/Metal/MTLObject.h"

#include <cstddef>
#include <string>

class MTLDevice;
struct VkBuffer_T;

class MTLBuffer : public MTLObject
{
public:
    // Null, logged, when the memory cannot be had. Bytes (when given) are copied in.
    static MTLBuffer* Create(MTLDevice* device, const void* bytes, size_t length, uint32_t options);

    void* Contents() const { return m_Contents; }
    size_t GetLength() const { return m_Length; }
    MTLDevice* GetDevice() const { return m_Device; }
    VkBuffer_T* GetVulkanBuffer() const { return m_Buffer; }
    void SetLabel(const char* label) { m_Label = label != nullptr ? label : ""; }
    const char* GetLabel() const { return m_Label.c_str(); }

private:
    MTLBuffer(MTLDevice* device, size_t length);
    ~MTLBuffer() override;

    MTLDevice* m_Device;
    size_t m_Length;
    VkBuffer_T* m_Buffer = nullptr;
    void* m_Memory = nullptr;
    void* m_Contents = nullptr;
    std::string m_Label;
};
