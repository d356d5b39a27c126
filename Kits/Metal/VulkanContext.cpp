/*
 * Brings up Vulkan on a CPU device for the Metal kit and offers the memory, buffer and one-off
 * command helpers built on it. Create goes from instance to physical device, queue family,
 * features and extensions, then logical device, and fills a context only once all of that has
 * worked; Destroy takes it down in reverse. What the device lacks is recorded in the context's
 * flags, so that later code can choose another way. The single queue is shared, and RunImmediate
 * takes its lock to submit.
 */
#include "Kits/Metal/VulkanContext.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Log/GraphicsValidation.h"
#include "Runtime/Core/Log/LogAssert.h"

#include <dlfcn.h>

#include <cstring>
#include <vector>

// Accepts VK_SUCCESS alone, so positive codes such as VK_INCOMPLETE or VK_TIMEOUT are logged as
// failures too. The enumeration calls below, for which a partial list is good enough, test for
// negative results instead.
bool VulkanSucceeded(VkResult result, const char* what)
{
    if (result == VK_SUCCESS)
        return true;
    ErrorStringMsg("Metal: %s failed (VkResult %d)", what, int(result));
    return false;
}

// Orders all earlier commands before all later ones and makes earlier memory writes visible to
// later reads and writes. Earlier reads need no access bit, since waiting for them is enough. It
// is a global memory barrier, so it changes no image layouts.
void VulkanFullBarrier(VkCommandBuffer commands)
{
    VkMemoryBarrier barrier = VulkanInfo<VkMemoryBarrier>(VK_STRUCTURE_TYPE_MEMORY_BARRIER);
    barrier.srcAccessMask = VK_ACCESS_MEMORY_WRITE_BIT;
    barrier.dstAccessMask = VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT;
    vkCmdPipelineBarrier(commands, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, 1,
                         &barrier, 0, nullptr, 0, nullptr);
}

namespace
{
// The Vulkan loader unloads its drivers when the last instance goes; keeping lavapipe's
// library loaded for the life of the process lets the leak checker still name what leaked
// inside it, and spares reloading it for every device.
void KeepLavapipeLoaded()
{
    static bool s_Loaded = false;
    if (s_Loaded)
        return;
    // Set before the attempt, so a failed load is warned about once and not tried again. The
    // failure does not stop the device from being made.
    s_Loaded = true;
    // RTLD_NODELETE keeps the library mapped even after its handles are closed, which is why the
    // handle need not be stored.
    if (dlopen("libvulkan_lvp.so", RTLD_NOW | RTLD_NODELETE) == nullptr)
        WarningStringMsg("Metal: lavapipe's library could not be kept loaded (%s)", dlerror());
}

// Create passes the address of this pointer as a list of one layer name, so it has to be an object
// that outlives the call.
const char* const kValidationLayer = "VK_LAYER_KHRONOS_validation";
// Named here rather than through vulkan_xlib.h, which would bring Xlib into every source.
const char* const kXlibSurfaceExtension = "VK_KHR_xlib_surface";

// Whether the Khronos validation layer is installed and offers the messenger extension.
bool HasValidationLayer()
{
    uint32_t count = 0;
    if (vkEnumerateInstanceLayerProperties(&count, nullptr) != VK_SUCCESS)
        return false;
    std::vector<VkLayerProperties> layers(count);
    // A layer list that grew between the two calls gives VK_INCOMPLETE, which is positive and
    // passes; count then holds the number actually written, and the loop goes by that.
    if (vkEnumerateInstanceLayerProperties(&count, layers.data()) < 0)
        return false;
    bool found = false;
    for (uint32_t i = 0; i < count && !found; ++i)
        found = std::strcmp(layers[i].layerName, kValidationLayer) == 0;
    if (!found)
        return false;
    // Asks for the extensions the layer itself provides, which a query without a layer name need
    // not list.
    if (vkEnumerateInstanceExtensionProperties(kValidationLayer, &count, nullptr) != VK_SUCCESS)
        return false;
    std::vector<VkExtensionProperties> extensions(count);
    if (vkEnumerateInstanceExtensionProperties(kValidationLayer, &count, extensions.data()) < 0)
        return false;
    for (uint32_t i = 0; i < count; ++i)
        if (std::strcmp(extensions[i].extensionName, VK_EXT_DEBUG_UTILS_EXTENSION_NAME) == 0)
            return true;
    return false;
}

// Passing no layer name limits the answer to what the loader and the drivers offer by themselves.
bool HasInstanceExtension(const char* name)
{
    uint32_t count = 0;
    if (vkEnumerateInstanceExtensionProperties(nullptr, &count, nullptr) != VK_SUCCESS)
        return false;
    std::vector<VkExtensionProperties> extensions(count);
    if (vkEnumerateInstanceExtensionProperties(nullptr, &count, extensions.data()) < 0)
        return false;
    for (uint32_t i = 0; i < count; ++i)
        if (std::strcmp(extensions[i].extensionName, name) == 0)
            return true;
    return false;
}

VKAPI_ATTR VkBool32 VKAPI_CALL ForwardValidationMessage(VkDebugUtilsMessageSeverityFlagBitsEXT,
                                                        VkDebugUtilsMessageTypeFlagsEXT,
                                                        const VkDebugUtilsMessengerCallbackDataEXT* data, void*)
{
    // Warnings and errors are reported alike, as severity and type are ignored here. What gets
    // this far is limited by the masks in ValidationMessengerInfo.
    ReportGraphicsValidationMessage("Vulkan", data != nullptr ? data->pMessage : nullptr);
    // The call goes on as it would without the layer.
    return VK_FALSE;
}

// The same record serves twice in Create: chained to the instance, where it covers
// vkCreateInstance and vkDestroyInstance, and for the messenger that covers the time between.
// Informational and verbose messages are left out.
VkDebugUtilsMessengerCreateInfoEXT ValidationMessengerInfo()
{
    VkDebugUtilsMessengerCreateInfoEXT info =
        VulkanInfo<VkDebugUtilsMessengerCreateInfoEXT>(VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT);
    info.messageSeverity =
        VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT;
    info.messageType = VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT;
    info.pfnUserCallback = &ForwardValidationMessage;
    return info;
}

// The messenger is a child of the instance and must go first. Its destroy function belongs to an
// extension, so it is looked up through the instance. A null messenger, as when validation is off,
// is skipped.
void DestroyInstance(VkInstance instance, VkDebugUtilsMessengerEXT messenger)
{
    if (messenger != VK_NULL_HANDLE)
    {
        auto destroyMessenger = reinterpret_cast<PFN_vkDestroyDebugUtilsMessengerEXT>(
            vkGetInstanceProcAddr(instance, "vkDestroyDebugUtilsMessengerEXT"));
        if (destroyMessenger != nullptr)
            destroyMessenger(instance, messenger, nullptr);
    }
    vkDestroyInstance(instance, nullptr);
}

VkPhysicalDevice FindCPUDevice(VkInstance instance)
{
    uint32_t count = 0;
    if (vkEnumeratePhysicalDevices(instance, &count, nullptr) != VK_SUCCESS || count == 0)
        return VK_NULL_HANDLE;
    VkPhysicalDevice devices[16];
    // Looks at no more than 16 devices. With more present, the second call returns VK_INCOMPLETE,
    // which is positive and so not taken as a failure.
    count = count > 16 ? 16 : count;
    if (vkEnumeratePhysicalDevices(instance, &count, devices) < 0)
        return VK_NULL_HANDLE;
    for (uint32_t i = 0; i < count; ++i)
    {
        VkPhysicalDeviceProperties properties;
        vkGetPhysicalDeviceProperties(devices[i], &properties);
        // The version is checked per device because an instance made for 1.3 can still list
        // devices that support less, and Create enables 1.3 features. The first match wins.
        if (properties.deviceType == VK_PHYSICAL_DEVICE_TYPE_CPU && properties.apiVersion >= VK_API_VERSION_1_3)
            return devices[i];
    }
    return VK_NULL_HANDLE;
}
bool HasDeviceExtension(VkPhysicalDevice physical, const char* name)
{
    uint32_t count = 0;
    if (vkEnumerateDeviceExtensionProperties(physical, nullptr, &count, nullptr) != VK_SUCCESS)
        return false;
    std::vector<VkExtensionProperties> extensions(count);
    if (vkEnumerateDeviceExtensionProperties(physical, nullptr, &count, extensions.data()) < 0)
        return false;
    for (uint32_t i = 0; i < count; ++i)
        if (std::strcmp(extensions[i].extensionName, name) == 0)
            return true;
    return false;
}
} // namespace

// Returns null after logging when there is no instance, CPU device, fitting queue or logical
// device, and each such exit destroys what was made before it. Missing validation, window surfaces
// or optional extensions do not stop it. The result is to be given to Destroy.
VulkanContext* VulkanContext::Create()
{
    KeepLavapipeLoaded();
    VkApplicationInfo application = VulkanInfo<VkApplicationInfo>(VK_STRUCTURE_TYPE_APPLICATION_INFO);
    application.pApplicationName = "Virel";
    application.apiVersion = VK_API_VERSION_1_3;
    VkInstanceCreateInfo instanceInfo = VulkanInfo<VkInstanceCreateInfo>(VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO);
    instanceInfo.pApplicationInfo = &application;
    // Where validation is asked for and its layer is installed, the instance runs under it, its
    // own creation and destruction included (the chained messenger record).
    const bool validate = IsGraphicsValidationOn() && HasValidationLayer();
    // Room for the most that can be added below: debug utils and the two surface extensions. A
    // further extension needs a larger array.
    const char* instanceExtensions[3];
    uint32_t instanceExtensionCount = 0;
    VkDebugUtilsMessengerCreateInfoEXT messengerInfo = ValidationMessengerInfo();
    if (validate)
    {
        instanceInfo.enabledLayerCount = 1;
        instanceInfo.ppEnabledLayerNames = &kValidationLayer;
        instanceExtensions[instanceExtensionCount++] = VK_EXT_DEBUG_UTILS_EXTENSION_NAME;
        // The chain points at a local, which must stay alive through vkCreateInstance and is used
        // again for the messenger.
        instanceInfo.pNext = &messengerInfo;
    }
    // A layer given a window presents its drawables there through a surface of the window.
    const bool windowSurfaces =
        HasInstanceExtension(VK_KHR_SURFACE_EXTENSION_NAME) && HasInstanceExtension(kXlibSurfaceExtension);
    // The two extensions go together, since the Xlib one builds on VK_KHR_surface. Without both,
    // the device is still made but cannot present to windows.
    if (windowSurfaces)
    {
        instanceExtensions[instanceExtensionCount++] = VK_KHR_SURFACE_EXTENSION_NAME;
        instanceExtensions[instanceExtensionCount++] = kXlibSurfaceExtension;
    }
    instanceInfo.enabledExtensionCount = instanceExtensionCount;
    instanceInfo.ppEnabledExtensionNames = instanceExtensions;
    VkInstance instance = VK_NULL_HANDLE;
    if (vkCreateInstance(&instanceInfo, nullptr, &instance) != VK_SUCCESS)
    {
        ErrorString("Metal: no Vulkan 1.3 instance can be made; there is no Metal device");
        return nullptr;
    }
    VkDebugUtilsMessengerEXT messenger = VK_NULL_HANDLE;
    if (validate)
    {
        auto createMessenger = reinterpret_cast<PFN_vkCreateDebugUtilsMessengerEXT>(
            vkGetInstanceProcAddr(instance, "vkCreateDebugUtilsMessengerEXT"));
        // Failing to make the messenger is not fatal: the handle goes back to null, which
        // DestroyInstance understands, and the context is made without it.
        if (createMessenger == nullptr ||
            !VulkanSucceeded(createMessenger(instance, &messengerInfo, nullptr, &messenger),
                             "vkCreateDebugUtilsMessengerEXT"))
            messenger = VK_NULL_HANDLE;
    }
    VkPhysicalDevice physical = FindCPUDevice(instance);
    if (physical == VK_NULL_HANDLE)
    {
        ErrorString("Metal: Vulkan offers no CPU device (lavapipe); there is no Metal device");
        DestroyInstance(instance, messenger);
        return nullptr;
    }

    uint32_t familyCount = 0;
    vkGetPhysicalDeviceQueueFamilyProperties(physical, &familyCount, nullptr);
    VkQueueFamilyProperties families[16];
    familyCount = familyCount > 16 ? 16 : familyCount;
    vkGetPhysicalDeviceQueueFamilyProperties(physical, &familyCount, families);
    const VkQueueFlags wanted = VK_QUEUE_GRAPHICS_BIT | VK_QUEUE_COMPUTE_BIT;
    // familyCount stands for "none found", as valid indices lie below it. With 3 families, a
    // result of 3 after the loop means that no family has both graphics and compute.
    uint32_t family = familyCount;
    for (uint32_t i = 0; i < familyCount && family == familyCount; ++i)
        if ((families[i].queueFlags & wanted) == wanted)
            family = i;
    if (family == familyCount)
    {
        ErrorString("Metal: the CPU device has no graphics queue; there is no Metal device");
        DestroyInstance(instance, messenger);
        return nullptr;
    }

    VkPhysicalDeviceFeatures available;
    vkGetPhysicalDeviceFeatures(physical, &available);
    // Asking for a feature the device lacks makes vkCreateDevice fail, so each one is copied from
    // what is available. Features not named here stay off even where the device has them.
    VkPhysicalDeviceFeatures enabled = {};
    enabled.samplerAnisotropy = available.samplerAnisotropy;
    enabled.textureCompressionBC = available.textureCompressionBC;
    enabled.imageCubeArray = available.imageCubeArray;
    // A Metal pipeline blends each colour attachment as its own descriptor says.
    enabled.independentBlend = available.independentBlend;
    // Wireframe draws fill their triangles as lines.
    enabled.fillModeNonSolid = available.fillModeNonSolid;
    // Mirror-clamp addressing is a Vulkan 1.2 feature the sampler states use where it exists.
    VkPhysicalDeviceVulkan12Features available12 =
        VulkanInfo<VkPhysicalDeviceVulkan12Features>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES);
    VkPhysicalDeviceExtendedDynamicState3FeaturesEXT available3 =
        VulkanInfo<VkPhysicalDeviceExtendedDynamicState3FeaturesEXT>(
            VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_EXTENDED_DYNAMIC_STATE_3_FEATURES_EXT);
    VkPhysicalDeviceFeatures2 query =
        VulkanInfo<VkPhysicalDeviceFeatures2>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2);
    query.pNext = &available12;
    // The extension's record may be chained only where the device knows the extension.
    if (HasDeviceExtension(physical, VK_EXT_EXTENDED_DYNAMIC_STATE_3_EXTENSION_NAME))
        available12.pNext = &available3;
    vkGetPhysicalDeviceFeatures2(physical, &query);
    available12.pNext = nullptr;
    VkPhysicalDeviceVulkan12Features features12 =
        VulkanInfo<VkPhysicalDeviceVulkan12Features>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES);
    // A fresh record is used, and not the queried one, so that mirror clamping is the only 1.2
    // feature turned on and not everything the device reports.
    features12.samplerMirrorClampToEdge = available12.samplerMirrorClampToEdge;
    VkPhysicalDeviceVulkan13Features features13 =
        VulkanInfo<VkPhysicalDeviceVulkan13Features>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES);
    features13.pNext = &features12;
    // A render encoder switches between filled and wireframe triangles without a new pipeline.
    VkPhysicalDeviceExtendedDynamicState3FeaturesEXT features3 =
        VulkanInfo<VkPhysicalDeviceExtendedDynamicState3FeaturesEXT>(
            VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_EXTENDED_DYNAMIC_STATE_3_FEATURES_EXT);
    // Needs both features: the extension allows the polygon mode to be set while recording, and
    // fillModeNonSolid allows that mode to be lines.
    features3.extendedDynamicState3PolygonMode =
        available3.extendedDynamicState3PolygonMode == VK_TRUE && enabled.fillModeNonSolid == VK_TRUE ? VK_TRUE
                                                                                                      : VK_FALSE;
    // Vulkan 1.3 requires its devices to support this and synchronization2, and FindCPUDevice
    // accepts nothing older, so neither is queried first.
    features13.dynamicRendering = VK_TRUE;
    features13.synchronization2 = VK_TRUE;
    // Kernels whose threadgroup size is given at dispatch declare it through constants
    // (LocalSizeId), which Vulkan allows only with maintenance4; every 1.3 device has it.
    features13.maintenance4 = VK_TRUE;

    // Metal binds resources by index at draw time; pushed descriptors do the same.
    const bool pushDescriptors = HasDeviceExtension(physical, VK_KHR_PUSH_DESCRIPTOR_EXTENSION_NAME);
    // A Metal pipeline draws any topology; Vulkan lets a draw leave its pipeline's topology class
    // only where this extension says the device allows it.
    const bool anyTopology = HasDeviceExtension(physical, VK_EXT_EXTENDED_DYNAMIC_STATE_3_EXTENSION_NAME);
    // Presenting needs both halves, the surface extensions on the instance and the swapchain
    // extension on the device.
    const bool swapchains = windowSurfaces && HasDeviceExtension(physical, VK_KHR_SWAPCHAIN_EXTENSION_NAME);
    const char* extensions[3];
    uint32_t extensionCount = 0;
    if (swapchains)
        extensions[extensionCount++] = VK_KHR_SWAPCHAIN_EXTENSION_NAME;
    if (pushDescriptors)
        extensions[extensionCount++] = VK_KHR_PUSH_DESCRIPTOR_EXTENSION_NAME;
    if (anyTopology)
    {
        extensions[extensionCount++] = VK_EXT_EXTENDED_DYNAMIC_STATE_3_EXTENSION_NAME;
        // Completes the chain features13, features12, features3. The last link is added only along
        // with its extension, since a feature record for an extension that is not enabled does not
        // belong in the chain.
        features12.pNext = &features3;
    }

    const float priority = 1.0f;
    VkDeviceQueueCreateInfo queueInfo = VulkanInfo<VkDeviceQueueCreateInfo>(VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO);
    queueInfo.queueFamilyIndex = family;
    queueInfo.queueCount = 1;
    queueInfo.pQueuePriorities = &priority;
    VkDeviceCreateInfo deviceInfo = VulkanInfo<VkDeviceCreateInfo>(VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO);
    deviceInfo.pNext = &features13;
    deviceInfo.queueCreateInfoCount = 1;
    deviceInfo.pQueueCreateInfos = &queueInfo;
    // The 1.0 features travel here and the newer ones through pNext. Vulkan forbids using this
    // pointer together with a VkPhysicalDeviceFeatures2 in the chain, so a change must keep to one
    // of the two ways.
    deviceInfo.pEnabledFeatures = &enabled;
    deviceInfo.enabledExtensionCount = extensionCount;
    deviceInfo.ppEnabledExtensionNames = extensions;
    VkDevice device = VK_NULL_HANDLE;
    if (!VulkanSucceeded(vkCreateDevice(physical, &deviceInfo, nullptr, &device), "vkCreateDevice"))
    {
        DestroyInstance(instance, messenger);
        return nullptr;
    }

    // Allocated only after the last step that can fail, so the exits above have no context to
    // free.
    VulkanContext* context = VIREL_NEW(VulkanContext, kMemGfxDevice)();
    context->instance = instance;
    context->messenger = messenger;
    context->physicalDevice = physical;
    context->device = device;
    context->queueFamily = family;
    context->windowSurfaces = windowSurfaces;
    context->swapchains = swapchains;
    vkGetDeviceQueue(device, family, 0, &context->queue);
    vkGetPhysicalDeviceProperties(physical, &context->properties);
    // Holds what was enabled and not what the device offers, so later code can rely on a set flag
    // being usable.
    context->features = enabled;
    context->mirrorClampToEdge = features12.samplerMirrorClampToEdge == VK_TRUE;
    vkGetPhysicalDeviceMemoryProperties(physical, &context->memory);
    VkPhysicalDevicePushDescriptorPropertiesKHR push = VulkanInfo<VkPhysicalDevicePushDescriptorPropertiesKHR>(
        VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PUSH_DESCRIPTOR_PROPERTIES_KHR);
    VkPhysicalDeviceExtendedDynamicState3PropertiesEXT dynamic3 =
        VulkanInfo<VkPhysicalDeviceExtendedDynamicState3PropertiesEXT>(
            VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_EXTENDED_DYNAMIC_STATE_3_PROPERTIES_EXT);
    VkPhysicalDeviceProperties2 properties =
        VulkanInfo<VkPhysicalDeviceProperties2>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2);
    properties.pNext = &push;
    if (anyTopology)
        push.pNext = &dynamic3;
    vkGetPhysicalDeviceProperties2(physical, &properties);
    // Having the extension is not enough: the device must also report that topology is
    // unrestricted. The property record is chained, and read here, only when the extension is
    // present.
    context->anyTopology = anyTopology && dynamic3.dynamicPrimitiveTopologyUnrestricted == VK_TRUE;
    context->dynamicPolygonMode = anyTopology && features3.extendedDynamicState3PolygonMode == VK_TRUE;
    if (pushDescriptors)
    {
        // The limit and the entry point are filled in only when the extension was enabled. The
        // function is looked up on the device because it belongs to an extension.
        context->maxPushDescriptors = push.maxPushDescriptors;
        context->cmdPushDescriptorSet =
            reinterpret_cast<PFN_vkCmdPushDescriptorSetKHR>(vkGetDeviceProcAddr(device, "vkCmdPushDescriptorSetKHR"));
    }
    if (context->dynamicPolygonMode)
        context->cmdSetPolygonMode =
            reinterpret_cast<PFN_vkCmdSetPolygonModeEXT>(vkGetDeviceProcAddr(device, "vkCmdSetPolygonModeEXT"));
    else
        WarningString("Metal: the CPU device cannot push descriptors; pipelines that bind resources cannot be made");
    return context;
}

// Accepts null. The queue must be idle before the device goes, and the device must go before the
// instance it came from. Objects made from the device, such as buffers and memory, have to be
// destroyed by their owners beforehand.
void VulkanContext::Destroy(VulkanContext* context)
{
    if (context == nullptr)
        return;
    vkDeviceWaitIdle(context->device);
    vkDestroyDevice(context->device, nullptr);
    DestroyInstance(context->instance, context->messenger);
    VIREL_DELETE(context, kMemGfxDevice);
}

// Returns the first type that is allowed and has all the wanted flags, or -1. Bit i of
// allowedTypes stands for type i, so 0b1010 leaves types 1 and 3 to choose from. Wanted flags of 0
// accept any allowed type.
int VulkanContext::FindMemoryType(uint32_t allowedTypes, VkMemoryPropertyFlags wanted) const
{
    for (uint32_t i = 0; i < memory.memoryTypeCount; ++i)
        if ((allowedTypes & (1u << i)) != 0 && (memory.memoryTypes[i].propertyFlags & wanted) == wanted)
            return int(i);
    return -1;
}

// On success the caller owns the memory and must free it. Coherent memory is asked for so that CPU
// writes need no explicit flush. Pass null for mapped to leave the memory unmapped; otherwise the
// whole allocation stays mapped until it is unmapped or freed.
bool VulkanContext::AllocateHostMemory(const VkMemoryRequirements& requirements, VkDeviceMemory* result,
                                       void** mapped) const
{
    const int type = FindMemoryType(requirements.memoryTypeBits,
                                    VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
    if (type < 0)
    {
        ErrorString("Metal: no host-visible memory type");
        return false;
    }
    VkMemoryAllocateInfo info = VulkanInfo<VkMemoryAllocateInfo>(VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO);
    info.allocationSize = requirements.size;
    info.memoryTypeIndex = uint32_t(type);
    if (!VulkanSucceeded(vkAllocateMemory(device, &info, nullptr, result), "vkAllocateMemory"))
        return false;
    if (mapped != nullptr && !VulkanSucceeded(vkMapMemory(device, *result, 0, VK_WHOLE_SIZE, 0, mapped), "vkMapMemory"))
    {
        // Without a mapping the allocation is of no use to the caller, so it is given back and the
        // handle cleared, leaving nothing to free after a false result.
        vkFreeMemory(device, *result, nullptr);
        *result = VK_NULL_HANDLE;
        return false;
    }
    return true;
}

bool VulkanContext::AllocateDeviceMemory(const VkMemoryRequirements& requirements, VkDeviceMemory* result) const
{
    int type = FindMemoryType(requirements.memoryTypeBits, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
    // Device-local memory is a preference. Failing that, any type the requirements allow will do,
    // since this memory is not mapped here.
    if (type < 0)
        type = FindMemoryType(requirements.memoryTypeBits, 0);
    if (type < 0)
    {
        ErrorString("Metal: no memory type for a texture");
        return false;
    }
    VkMemoryAllocateInfo info = VulkanInfo<VkMemoryAllocateInfo>(VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO);
    info.allocationSize = requirements.size;
    info.memoryTypeIndex = uint32_t(type);
    return VulkanSucceeded(vkAllocateMemory(device, &info, nullptr, result), "vkAllocateMemory");
}

// Makes a buffer, gives it host memory of its own and binds the two. On success the caller owns
// both and must destroy the buffer and free the memory; if the memory cannot be had, the buffer is
// destroyed and its handle cleared.
bool VulkanContext::CreateHostBuffer(VkDeviceSize size, VkBufferUsageFlags usage, VkBuffer* buffer,
                                     VkDeviceMemory* memoryResult, void** mapped) const
{
    VkBufferCreateInfo info = VulkanInfo<VkBufferCreateInfo>(VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO);
    // Vulkan does not allow buffers of size zero, so an empty request gets one byte.
    info.size = size > 0 ? size : 1;
    info.usage = usage;
    info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    if (!VulkanSucceeded(vkCreateBuffer(device, &info, nullptr, buffer), "vkCreateBuffer"))
        return false;
    // The memory is sized by these requirements and not by size, as the driver may ask for more
    // because of padding or alignment.
    VkMemoryRequirements requirements;
    vkGetBufferMemoryRequirements(device, *buffer, &requirements);
    if (!AllocateHostMemory(requirements, memoryResult, mapped))
    {
        vkDestroyBuffer(device, *buffer, nullptr);
        *buffer = VK_NULL_HANDLE;
        return false;
    }
    // The allocation serves this buffer alone, so it can sit at offset 0, which meets any
    // alignment.
    vkBindBufferMemory(device, *buffer, *memoryResult, 0);
    return true;
}

// Records commands through the callback, submits them and blocks until they have finished, so what
// the callback refers to need only live until this returns. False means that a step failed and was
// logged; the callback is not run if no command buffer could be had.
bool VulkanContext::RunImmediate(const std::function<void(VkCommandBuffer)>& record)
{
    // A command pool may be used by only one thread at a time. Making one for each call lets
    // several threads record at once without a lock.
    VkCommandPoolCreateInfo poolInfo = VulkanInfo<VkCommandPoolCreateInfo>(VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO);
    poolInfo.flags = VK_COMMAND_POOL_CREATE_TRANSIENT_BIT;
    poolInfo.queueFamilyIndex = queueFamily;
    VkCommandPool pool = VK_NULL_HANDLE;
    if (!VulkanSucceeded(vkCreateCommandPool(device, &poolInfo, nullptr, &pool), "vkCreateCommandPool"))
        return false;
    VkCommandBufferAllocateInfo allocateInfo =
        VulkanInfo<VkCommandBufferAllocateInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO);
    allocateInfo.commandPool = pool;
    allocateInfo.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    allocateInfo.commandBufferCount = 1;
    VkCommandBuffer commands = VK_NULL_HANDLE;
    // From here ok carries the first failure forward: later steps are skipped, but control still
    // reaches the clean-up at the end.
    bool ok = VulkanSucceeded(vkAllocateCommandBuffers(device, &allocateInfo, &commands), "vkAllocateCommandBuffers");
    VkFence fence = VK_NULL_HANDLE;
    if (ok)
    {
        VkCommandBufferBeginInfo begin =
            VulkanInfo<VkCommandBufferBeginInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO);
        begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
        vkBeginCommandBuffer(commands, &begin);
        record(commands);
        ok = VulkanSucceeded(vkEndCommandBuffer(commands), "vkEndCommandBuffer");
    }
    if (ok)
    {
        VkFenceCreateInfo fenceInfo = VulkanInfo<VkFenceCreateInfo>(VK_STRUCTURE_TYPE_FENCE_CREATE_INFO);
        ok = VulkanSucceeded(vkCreateFence(device, &fenceInfo, nullptr, &fence), "vkCreateFence");
    }
    if (ok)
    {
        VkSubmitInfo submit = VulkanInfo<VkSubmitInfo>(VK_STRUCTURE_TYPE_SUBMIT_INFO);
        submit.commandBufferCount = 1;
        submit.pCommandBuffers = &commands;
        {
            // Vulkan wants access to a queue serialised by the caller. The lock covers the submit
            // alone, so neither a slow callback nor the wait below holds up other threads.
            std::lock_guard<std::mutex> lock(queueLock);
            ok = VulkanSucceeded(vkQueueSubmit(queue, 1, &submit, fence), "vkQueueSubmit");
        }
        // The wait has no practical time limit. It must come before the clean-up, because the
        // fence and the command buffer may not be destroyed while the queue still uses them.
        if (ok)
            ok = VulkanSucceeded(vkWaitForFences(device, 1, &fence, VK_TRUE, UINT64_MAX), "vkWaitForFences");
    }
    if (fence != VK_NULL_HANDLE)
        vkDestroyFence(device, fence, nullptr);
    // Destroying the pool frees its command buffer as well, so that needs no call of its own.
    vkDestroyCommandPool(device, pool, nullptr);
    return ok;
}
