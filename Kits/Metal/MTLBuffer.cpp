/*
 * Gives each Metal buffer a Vulkan buffer with its own mapped memory and frees both with the last
 * reference. The device is retained for that whole time, because the destructor needs its handle.
 */
#include "Kits/Metal/MTLBuffer.h"

#include "Kits/Metal/MTLDevice.h"
#include "Kits/Metal/VulkanContext.h"

#include <cstring>

MTLBuffer* MTLBuffer::Create(MTLDevice* device, const void* bytes, size_t length, uint32_t)
{
    MTLBuffer* buffer = new MTLBuffer(device, length);
    VkDeviceMemory memory = VK_NULL_HANDLE;
    // Metal does not ask at creation what a buffer is for, so every use the kit may put it to is
    // declared.
    const VkBufferUsageFlags usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT |
                                     VK_BUFFER_USAGE_VERTEX_BUFFER_BIT | VK_BUFFER_USAGE_INDEX_BUFFER_BIT |
                                     VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT | VK_BUFFER_USAGE_STORAGE_BUFFER_BIT |
                                     VK_BUFFER_USAGE_INDIRECT_BUFFER_BIT;
    if (!device->GetVulkan()->CreateHostBuffer(length, usage, &buffer->m_Buffer, &memory, &buffer->m_Contents))
    {
        // Runs the destructor, which skips handles that are still null.
        buffer->Release();
        return nullptr;
    }
    buffer->m_Memory = memory;
    if (bytes != nullptr && length > 0)
        std::memcpy(buffer->m_Contents, bytes, length);
    return buffer;
}

MTLBuffer::MTLBuffer(MTLDevice* device, size_t length) : m_Device(device), m_Length(length)
{
    m_Device->Retain();
}

MTLBuffer::~MTLBuffer()
{
    VkDevice device = m_Device->GetVulkan()->device;
    if (m_Buffer != nullptr)
        vkDestroyBuffer(device, m_Buffer, nullptr);
    if (m_Memory != nullptr)
        vkFreeMemory(device, static_cast<VkDeviceMemory>(m_Memory), nullptr);
    // Must come last, since the Vulkan handle above belongs to the device.
    m_Device->Release();
}
