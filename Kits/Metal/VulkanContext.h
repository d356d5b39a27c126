#pragma once
// The Vulkan side of one Metal device, for the kit's own sources only: the instance, the CPU
// device (lavapipe) with one queue of graphics, compute and transfer work, and the helpers the
// kit's objects share. The queue is used under its lock (Vulkan wants queue calls serialised).
// Immediate work (texture uploads and read-backs, which Metal does synchronously) goes through
// RunImmediate: recorded into a command buffer of its own, submitted and waited for.

#include <vulkan/vulkan.h>

#include <functional>
#include <mutex>

struct VulkanContext
{
    VkInstance instance = VK_NULL_HANDLE;
    // Where graphics validation is on and the Khronos layer installed, the instance runs under it
    // and this hands its messages on (GraphicsValidation.h); null elsewhere.
    VkDebugUtilsMessengerEXT messenger = VK_NULL_HANDLE;
    VkPhysicalDevice physicalDevice = VK_NULL_HANDLE;
    VkDevice device = VK_NULL_HANDLE;
    uint32_t queueFamily = 0;
    VkQueue queue = VK_NULL_HANDLE;
    VkPhysicalDeviceProperties properties = {};
    VkPhysicalDeviceFeatures features = {};
    VkPhysicalDeviceMemoryProperties memory = {};
    bool mirrorClampToEdge = false;
    // Pipelines bind through one push-descriptor set of at most this many descriptors; 0 where
    // the device cannot push descriptors.
    uint32_t maxPushDescriptors = 0;
    // Whether a draw may set a topology of another class than its pipeline's (points, lines and
    // triangles through one pipeline, as Metal draws them).
    bool anyTopology = false;
    // Whether draws may switch between filled and wireframe triangles (VK_DYNAMIC_STATE_POLYGON_MODE_EXT).
    bool dynamicPolygonMode = false;
    // The extension commands render encoders use (null where the extension is missing).
    PFN_vkCmdPushDescriptorSetKHR cmdPushDescriptorSet = nullptr;
    PFN_vkCmdSetPolygonModeEXT cmdSetPolygonMode = nullptr;
    // Whether the instance can make surfaces of X windows (VK_KHR_surface, VK_KHR_xlib_surface)
    // and the device swapchains of them (VK_KHR_swapchain): both are enabled where offered.
    bool windowSurfaces = false;
    bool swapchains = false;
    std::mutex queueLock;

    // Whether the instance runs under the validation layer.
    bool Validated() const { return messenger != VK_NULL_HANDLE; }

    // Null, logged, when no Vulkan 1.3 CPU device can be had.
    static VulkanContext* Create();
    static void Destroy(VulkanContext* context);

    // The index of a memory type among the allowed bits with the wanted properties; -1 when none.
    int FindMemoryType(uint32_t allowedTypes, VkMemoryPropertyFlags wanted) const;
    // Host-visible, coherent memory for the requirements, mapped when map is set; false, logged,
    // when it cannot be had.
    bool AllocateHostMemory(const VkMemoryRequirements& requirements, VkDeviceMemory* memory, void** mapped) const;
    bool AllocateDeviceMemory(const VkMemoryRequirements& requirements, VkDeviceMemory* memory) const;
    // A buffer of the size in host memory, mapped; false when it cannot be made.
    bool CreateHostBuffer(VkDeviceSize size, VkBufferUsageFlags usage, VkBuffer* buffer, VkDeviceMemory* memory,
                          void** mapped) const;
    // Records the commands, submits them and waits until they have run. False, logged, on a
    // Vulkan failure.
    bool RunImmediate(const std::function<void(VkCommandBuffer)>& record);
};

// A Vulkan record of the type, zero but for its structure type.
template <typename T> T VulkanInfo(VkStructureType type)
{
    T info = {};
    info.sType = type;
    return info;
}

// Logs "Metal: <what> failed (VkResult n)" and answers whether the result was VK_SUCCESS.
bool VulkanSucceeded(VkResult result, const char* what);

// Everything written before is visible to everything after: encoders and their commands follow
// one another on a command buffer as Metal's do, each seeing the last one's results.
void VulkanFullBarrier(VkCommandBuffer commands);
