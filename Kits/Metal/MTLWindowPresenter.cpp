/*
 * Puts finished textures into an X window one frame at a time. Creation builds the surface, the
 * command objects and a first swapchain; if a step fails, the half-built presenter goes to the
 * destructor, which releases the handles that are not null. Each present settles the format,
 * acquires an image, submits a scaled copy, queues the presentation and waits for the copy's
 * fence. A null swapchain is the signal to make one, so a change of format or size is handled by
 * dropping the old one. The device's queue lock covers queue calls, s_DisplayLock the shared X
 * connections, and the two are not held together.
 */
#include "Kits/Metal/MTLWindowPresenter.h"

#include "Kits/Metal/MTLDevice.h"
#include "Kits/Metal/MTLTexture.h"
#include "Kits/Metal/VulkanContext.h"
#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Log/LogAssert.h"

#include <X11/Xlib.h>
#include <vulkan/vulkan_xlib.h>

#include <cstring>
#include <mutex>
#include <vector>

// The handles start null, which lets the destructor tell what was made when creation stops
// halfway. One command buffer, one acquire semaphore and one fence are enough because a present
// waits for its copy to finish before it returns.
struct MTLWindowPresenter::State
{
    MTLStrong<MTLDevice> device;
    VulkanContext* vulkan = nullptr;
    Display* display = nullptr;
    // Belongs to the caller; the presenter does not destroy it.
    Window window = 0;
    VkSurfaceKHR surface = VK_NULL_HANDLE;
    VkSwapchainKHR swapchain = VK_NULL_HANDLE;
    // The format of the current swapchain, or of the next one while there is none.
    VkFormat format = VK_FORMAT_UNDEFINED;
    // Read once at creation and searched again by each present to pick the format for its texture.
    std::vector<VkSurfaceFormatKHR> formats;
    // The size the swapchain was made with, and so the size the copy scales to.
    VkExtent2D extent = {0, 0};
    VkPresentModeKHR presentMode = VK_PRESENT_MODE_FIFO_KHR;
    std::vector<VkImage> images;
    // One per swapchain image: the present of an image waits for the copy into it.
    std::vector<VkSemaphore> copied;
    // Signalled when the acquired image may be written; the copy waits for it.
    VkSemaphore acquired = VK_NULL_HANDLE;
    // Signalled when the copy has run. Present resets it after waiting, so that it is unsignalled
    // for the next submit.
    VkFence done = VK_NULL_HANDLE;
    VkCommandPool pool = VK_NULL_HANDLE;
    VkCommandBuffer commands = VK_NULL_HANDLE;
};

namespace
{
// The presenters' connections to X servers, one a server name, opened by the first presenter that
// reaches it and kept for the life of the process: the driver's window-system code keeps what it
// learnt of a connection by its address, so a connection closed and another opened at the same
// address would be taken for the old one. Their Xlib calls go under the lock.
std::mutex s_DisplayLock;
// Plain records, never destroyed, so that a connection stays reachable to the end.
struct KeptDisplay
{
    char name[128];
    Display* display;
};
// Limits the number of different server names, not of presenters: presenters on one server share
// an entry.
const int kKeptDisplays = 8;
KeptDisplay s_Displays[kKeptDisplays];
int s_KeptDisplayCount = 0;

// Looks up the connection by the name DISPLAY gives now and opens it on first use. The lock is
// held throughout, so two threads cannot both open and record the same server. A failed open
// leaves no entry, and a later presenter tries again.
Display* PresentersDisplay()
{
    const char* name = XDisplayName(nullptr);
    std::lock_guard<std::mutex> lock(s_DisplayLock);
    for (int i = 0; i < s_KeptDisplayCount; ++i)
        if (std::strcmp(s_Displays[i].name, name) == 0)
            return s_Displays[i].display;
    // A full table or a name that does not fit ends in null instead of an unrecorded connection.
    // The length test keeps room for the terminator: 127 characters fit in the 128 bytes and 128
    // do not, which is what allows the strcpy below.
    if (s_KeptDisplayCount == kKeptDisplays || std::strlen(name) >= sizeof(s_Displays[0].name))
        return nullptr;
    Display* display = XOpenDisplay(nullptr);
    if (display != nullptr)
    {
        KeptDisplay& kept = s_Displays[s_KeptDisplayCount++];
        std::strcpy(kept.name, name);
        kept.display = display;
    }
    return display;
}

// Leaves the swapchain null, which Present takes as the order to make a new one; surface, format
// and present mode stay. It also works when there is no swapchain, and on a half-filled semaphore
// list, because Vulkan ignores the destruction of a null handle. The images belong to the
// swapchain, so their handles are just forgotten.
void DestroySwapchain(MTLWindowPresenter::State& state)
{
    VkDevice device = state.vulkan->device;
    for (VkSemaphore semaphore : state.copied)
        vkDestroySemaphore(device, semaphore, nullptr);
    state.copied.clear();
    state.images.clear();
    if (state.swapchain != VK_NULL_HANDLE)
        vkDestroySwapchainKHR(device, state.swapchain, nullptr);
    state.swapchain = VK_NULL_HANDLE;
}

// The swapchain at the window's present size; false, logged with why, when it cannot be made.
bool MakeSwapchain(MTLWindowPresenter::State& state)
{
    VulkanContext& vulkan = *state.vulkan;
    VkSurfaceCapabilitiesKHR capabilities;
    if (!VulkanSucceeded(vkGetPhysicalDeviceSurfaceCapabilitiesKHR(vulkan.physicalDevice, state.surface, &capabilities),
                         "vkGetPhysicalDeviceSurfaceCapabilitiesKHR"))
        return false;
    // The frame is written by a transfer, so the surface's images have to accept that usage.
    if ((capabilities.supportedUsageFlags & VK_IMAGE_USAGE_TRANSFER_DST_BIT) == 0)
    {
        ErrorString("Metal: the window's surface takes no copies into its images; frames are copied into the window");
        return false;
    }
    VkExtent2D extent = capabilities.currentExtent;
    // This value is Vulkan's way of saying that the swapchain decides the size, so the window is
    // asked for it. The attributes start zeroed, and a width or height that is not positive
    // becomes 1.
    if (extent.width == UINT32_MAX)
    {
        XWindowAttributes attributes = {};
        {
            std::lock_guard<std::mutex> lock(s_DisplayLock);
            XGetWindowAttributes(state.display, state.window, &attributes);
        }
        extent.width = uint32_t(attributes.width > 0 ? attributes.width : 1);
        extent.height = uint32_t(attributes.height > 0 ? attributes.height : 1);
    }
    // Vulkan does not allow a swapchain without area, and a surface can report zero, for instance
    // for a minimised window.
    if (extent.width == 0 || extent.height == 0)
    {
        ErrorString("Metal: the window has no area to present into; frames are copied into the window");
        return false;
    }
    // One image above the minimum makes it less likely that acquiring waits for an image the
    // display still holds. A maximum of 0 means no limit: minimum 2 and maximum 0 give 3 images,
    // while minimum 3 and maximum 3 stay at 3.
    uint32_t imageCount = capabilities.minImageCount + 1;
    if (capabilities.maxImageCount != 0 && imageCount > capabilities.maxImageCount)
        imageCount = capabilities.maxImageCount;

    VkSwapchainCreateInfoKHR info = VulkanInfo<VkSwapchainCreateInfoKHR>(VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR);
    info.surface = state.surface;
    info.minImageCount = imageCount;
    info.imageFormat = state.format;
    // Matches the filter in ReadFormats, which keeps only formats offered with this colour space.
    info.imageColorSpace = VK_COLOR_SPACE_SRGB_NONLINEAR_KHR;
    info.imageExtent = extent;
    info.imageArrayLayers = 1;
    info.imageUsage = VK_IMAGE_USAGE_TRANSFER_DST_BIT;
    info.imageSharingMode = VK_SHARING_MODE_EXCLUSIVE;
    info.preTransform = (capabilities.supportedTransforms & VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR) != 0
                            ? VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR
                            : capabilities.currentTransform;
    info.compositeAlpha = (capabilities.supportedCompositeAlpha & VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR) != 0
                              ? VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR
                              : VK_COMPOSITE_ALPHA_INHERIT_BIT_KHR;
    info.presentMode = state.presentMode;
    info.clipped = VK_TRUE;
    info.oldSwapchain = state.swapchain;
    VkSwapchainKHR swapchain = VK_NULL_HANDLE;
    const bool made =
        VulkanSucceeded(vkCreateSwapchainKHR(vulkan.device, &info, nullptr, &swapchain), "vkCreateSwapchainKHR");
    // Runs whether or not the creation succeeded, because a swapchain handed over as oldSwapchain
    // is retired either way and gives out no new images. It has to come before the new handle is
    // stored, or it would destroy the new swapchain.
    DestroySwapchain(state);
    if (!made)
        return false;
    state.swapchain = swapchain;
    state.extent = extent;
    uint32_t count = 0;
    // The driver may make more images than the minimum asked for, so the real count is read back;
    // it sizes both lists.
    vkGetSwapchainImagesKHR(vulkan.device, swapchain, &count, nullptr);
    state.images.resize(count);
    vkGetSwapchainImagesKHR(vulkan.device, swapchain, &count, state.images.data());
    // Filled with null first, so that DestroySwapchain can go through the whole list even if a
    // creation below fails partway.
    state.copied.resize(count, VK_NULL_HANDLE);
    VkSemaphoreCreateInfo semaphoreInfo = VulkanInfo<VkSemaphoreCreateInfo>(VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO);
    for (VkSemaphore& semaphore : state.copied)
        if (!VulkanSucceeded(vkCreateSemaphore(vulkan.device, &semaphoreInfo, nullptr, &semaphore),
                             "vkCreateSemaphore"))
            return false;
    return true;
}

// The surface's sRGB-space formats; false when it offers none.
bool ReadFormats(const VulkanContext& vulkan, VkSurfaceKHR surface, std::vector<VkSurfaceFormatKHR>& formats)
{
    uint32_t count = 0;
    if (vkGetPhysicalDeviceSurfaceFormatsKHR(vulkan.physicalDevice, surface, &count, nullptr) != VK_SUCCESS ||
        count == 0)
        return false;
    std::vector<VkSurfaceFormatKHR> offered(count);
    // Only negative results are errors. VK_INCOMPLETE is positive and means the list was cut
    // short; count then holds the number written, and the loop reads no further.
    if (vkGetPhysicalDeviceSurfaceFormatsKHR(vulkan.physicalDevice, surface, &count, offered.data()) < 0)
        return false;
    formats.clear();
    for (uint32_t i = 0; i < count; ++i)
        if (offered[i].colorSpace == VK_COLOR_SPACE_SRGB_NONLINEAR_KHR)
            formats.push_back(offered[i]);
    return !formats.empty();
}

// The swapchain's format for a texture: the texture's own where offered, so that the copy keeps
// its bytes (an sRGB frame is not decoded on the way), else plain BGRA8, else the first offered.
VkFormat ChooseFormat(const std::vector<VkSurfaceFormatKHR>& formats, VkFormat texture)
{
    for (const VkSurfaceFormatKHR& format : formats)
        if (format.format == texture)
            return texture;
    for (const VkSurfaceFormatKHR& format : formats)
        if (format.format == VK_FORMAT_B8G8R8A8_UNORM)
            return format.format;
    // Needs a list that is not empty, which ReadFormats ensures, since Create gives up when it
    // answers false. Where the texture's format is not offered, the blit converts: an RGBA8
    // texture on a surface offering BGRA8 has its channels reordered.
    return formats.front().format;
}

// Presents without waiting for the display's refresh where the surface can: the engine paces
// its own frames.
VkPresentModeKHR ChoosePresentMode(const VulkanContext& vulkan, VkSurfaceKHR surface)
{
    uint32_t count = 0;
    vkGetPhysicalDeviceSurfacePresentModesKHR(vulkan.physicalDevice, surface, &count, nullptr);
    std::vector<VkPresentModeKHR> modes(count);
    if (count > 0)
        vkGetPhysicalDeviceSurfacePresentModesKHR(vulkan.physicalDevice, surface, &count, modes.data());
    for (VkPresentModeKHR mode : modes)
        if (mode == VK_PRESENT_MODE_IMMEDIATE_KHR)
            return mode;
    // Needs no search, as Vulkan requires every surface that can be presented to to support FIFO.
    return VK_PRESENT_MODE_FIFO_KHR;
}

// Moves the first mip level and layer of a colour image from one layout to another. An access mask
// of 0 means there is nothing to make available or visible on that side, as before the copy's
// first write or ahead of the presentation, which a semaphore orders.
void ImageBarrier(VkCommandBuffer commands, VkImage image, VkImageLayout from, VkImageLayout to,
                  VkAccessFlags fromAccess, VkAccessFlags toAccess)
{
    VkImageMemoryBarrier barrier = VulkanInfo<VkImageMemoryBarrier>(VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER);
    barrier.srcAccessMask = fromAccess;
    barrier.dstAccessMask = toAccess;
    barrier.oldLayout = from;
    barrier.newLayout = to;
    barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.image = image;
    barrier.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    // The broad source stage includes the transfer stage at which the submit waits for the acquire
    // semaphore. The first layout change therefore cannot run before the image has been handed
    // over.
    vkCmdPipelineBarrier(commands, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, 0,
                         nullptr, 0, nullptr, 1, &barrier);
}
} // namespace

MTLWindowPresenter* MTLWindowPresenter::Create(MTLDevice* device, unsigned long window)
{
    if (device == nullptr || window == 0)
        return nullptr;
    VulkanContext* vulkan = device->GetVulkan();
    if (!vulkan->swapchains)
    {
        ErrorString("Metal: the Vulkan driver offers no surfaces or swapchains of X windows; frames are copied into "
                    "the window");
        return nullptr;
    }
    Display* display = PresentersDisplay();
    if (display == nullptr)
    {
        ErrorStringMsg("Metal: the X server %s did not take a connection; frames are copied into the window",
                       XDisplayName(nullptr));
        return nullptr;
    }
    State* state = VIREL_NEW(State, kMemGfxDevice)();
    state->device.Set(device);
    state->vulkan = vulkan;
    state->display = display;
    state->window = Window(window);
    // Made before any Vulkan object, so that each failure below can go through Destroy and one
    // clean-up path.
    MTLWindowPresenter* presenter = VIREL_NEW(MTLWindowPresenter, kMemGfxDevice)(state);

    VkXlibSurfaceCreateInfoKHR surfaceInfo =
        VulkanInfo<VkXlibSurfaceCreateInfoKHR>(VK_STRUCTURE_TYPE_XLIB_SURFACE_CREATE_INFO_KHR);
    surfaceInfo.dpy = display;
    surfaceInfo.window = state->window;
    // An extension's function, looked up through the instance because the loader need not export
    // it; the lookup can give null, which is tested below.
    auto createSurface =
        reinterpret_cast<PFN_vkCreateXlibSurfaceKHR>(vkGetInstanceProcAddr(vulkan->instance, "vkCreateXlibSurfaceKHR"));
    VkBool32 supported = VK_FALSE;
    // Holds the first reason that applies. The chain stops there, so no later query runs on a
    // surface that was not made.
    const char* refusal = nullptr;
    if (createSurface == nullptr ||
        createSurface(vulkan->instance, &surfaceInfo, nullptr, &state->surface) != VK_SUCCESS)
        refusal = "no Vulkan surface can be made of the window";
    else if (vkGetPhysicalDeviceSurfaceSupportKHR(vulkan->physicalDevice, vulkan->queueFamily, state->surface,
                                                  &supported) != VK_SUCCESS ||
             supported != VK_TRUE)
        refusal = "the device's queue cannot present to the window's surface";
    else if (!ReadFormats(*vulkan, state->surface, state->formats))
        refusal = "the window's surface offers no sRGB format";
    if (refusal != nullptr)
    {
        ErrorStringMsg("Metal: %s; frames are copied into the window", refusal);
        Destroy(presenter);
        return nullptr;
    }
    state->presentMode = ChoosePresentMode(*vulkan, state->surface);

    VkCommandPoolCreateInfo poolInfo = VulkanInfo<VkCommandPoolCreateInfo>(VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO);
    // Present resets its command buffer by itself, which Vulkan allows only for buffers from a
    // pool with this flag.
    poolInfo.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
    poolInfo.queueFamilyIndex = vulkan->queueFamily;
    VkCommandBufferAllocateInfo allocateInfo =
        VulkanInfo<VkCommandBufferAllocateInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO);
    allocateInfo.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    allocateInfo.commandBufferCount = 1;
    VkSemaphoreCreateInfo semaphoreInfo = VulkanInfo<VkSemaphoreCreateInfo>(VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO);
    // Without the signalled flag, because Present submits with the fence before it waits on it.
    VkFenceCreateInfo fenceInfo = VulkanInfo<VkFenceCreateInfo>(VK_STRUCTURE_TYPE_FENCE_CREATE_INFO);
    // Each later step runs only while ok holds, so after the first failure the remaining handles
    // stay null and the destructor skips them.
    bool ok =
        VulkanSucceeded(vkCreateCommandPool(vulkan->device, &poolInfo, nullptr, &state->pool), "vkCreateCommandPool");
    // Set only now because the pool did not exist when the structure was filled.
    allocateInfo.commandPool = state->pool;
    ok = ok && VulkanSucceeded(vkAllocateCommandBuffers(vulkan->device, &allocateInfo, &state->commands),
                               "vkAllocateCommandBuffers");
    ok = ok && VulkanSucceeded(vkCreateSemaphore(vulkan->device, &semaphoreInfo, nullptr, &state->acquired),
                               "vkCreateSemaphore");
    ok = ok && VulkanSucceeded(vkCreateFence(vulkan->device, &fenceInfo, nullptr, &state->done), "vkCreateFence");
    // No texture is known yet, so plain BGRA8 is assumed; the first present switches if its
    // texture calls for another format.
    state->format = ChooseFormat(state->formats, VK_FORMAT_B8G8R8A8_UNORM);
    ok = ok && MakeSwapchain(*state);
    if (!ok)
    {
        ErrorString("Metal: no swapchain can be made of the window's surface; frames are copied into the window");
        Destroy(presenter);
        return nullptr;
    }
    return presenter;
}

void MTLWindowPresenter::Destroy(MTLWindowPresenter* presenter)
{
    if (presenter != nullptr)
        VIREL_DELETE(presenter, kMemGfxDevice);
}

// Also runs for a presenter whose creation failed, hence the null tests. The swapchain goes before
// the surface it was made from, as Vulkan demands, and destroying the pool frees its command
// buffer. State is deleted last because the handles are read from it until then.
MTLWindowPresenter::~MTLWindowPresenter()
{
    State& state = *m_State;
    VkDevice device = state.vulkan->device;
    {
        // A present still on the queue finishes before its swapchain goes.
        std::lock_guard<std::mutex> lock(state.vulkan->queueLock);
        vkQueueWaitIdle(state.vulkan->queue);
    }
    DestroySwapchain(state);
    if (state.surface != VK_NULL_HANDLE)
        vkDestroySurfaceKHR(state.vulkan->instance, state.surface, nullptr);
    if (state.done != VK_NULL_HANDLE)
        vkDestroyFence(device, state.done, nullptr);
    if (state.acquired != VK_NULL_HANDLE)
        vkDestroySemaphore(device, state.acquired, nullptr);
    if (state.pool != VK_NULL_HANDLE)
        vkDestroyCommandPool(device, state.pool, nullptr);
    VIREL_DELETE(m_State, kMemGfxDevice);
}

bool MTLWindowPresenter::Present(MTLTexture* texture)
{
    State& state = *m_State;
    VulkanContext& vulkan = *state.vulkan;
    if (texture == nullptr || texture->GetDevice() != state.device.Get() || texture->IsStoredConverted() ||
        texture->GetVulkanAspects() != VK_IMAGE_ASPECT_COLOR_BIT)
    {
        ErrorString("Metal: a drawable's texture cannot be copied into the window");
        return false;
    }
    // Chosen afresh for each texture. If the swapchain is plain BGRA8 and an sRGB BGRA8 texture
    // arrives that the surface offers, the swapchain is dropped and the loop below makes an sRGB
    // one. If the surface does not offer it, the choice falls back to plain BGRA8 and the
    // swapchain stays.
    const VkFormat wanted = ChooseFormat(state.formats, VkFormat(texture->GetStorageFormat()));
    if (wanted != state.format)
    {
        state.format = wanted;
        DestroySwapchain(state);
    }
    uint32_t index = 0;
    // Starts as out of date only to let the loop begin. For a resized window the first pass
    // acquires nothing and drops the swapchain, and the second makes one and acquires from it. If
    // that is out of date as well, the loop ends and the test below logs it.
    VkResult acquired = VK_ERROR_OUT_OF_DATE_KHR;
    // A window that changed size wants a swapchain of its new size; one remake is tried.
    for (int attempt = 0; attempt < 2 && acquired == VK_ERROR_OUT_OF_DATE_KHR; ++attempt)
    {
        if (state.swapchain == VK_NULL_HANDLE && !MakeSwapchain(state))
            return false;
        acquired =
            vkAcquireNextImageKHR(vulkan.device, state.swapchain, UINT64_MAX, state.acquired, VK_NULL_HANDLE, &index);
        if (acquired == VK_ERROR_OUT_OF_DATE_KHR)
            DestroySwapchain(state);
    }
    // A suboptimal result has still acquired an image and will signal the semaphore, so the frame
    // goes on.
    if (acquired != VK_SUCCESS && acquired != VK_SUBOPTIMAL_KHR)
        return VulkanSucceeded(acquired, "vkAcquireNextImageKHR");

    VkImage target = state.images[index];
    VkImage source = texture->GetVulkanImage();
    VkCommandBuffer commands = state.commands;
    // Allowed because the previous present waited for its fence, so the buffer is no longer in use
    // by the queue.
    vkResetCommandBuffer(commands, 0);
    VkCommandBufferBeginInfo begin = VulkanInfo<VkCommandBufferBeginInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO);
    begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    vkBeginCommandBuffer(commands, &begin);
    // Starting from the undefined layout discards the image's old contents, which costs nothing
    // here since the blit covers the whole image.
    ImageBarrier(commands, target, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 0,
                 VK_ACCESS_TRANSFER_WRITE_BIT);
    // The kit keeps its textures in the general layout.
    VkImageBlit blit = {};
    // The first corners stay at zero from the initialiser and the second are the full sizes, so
    // the whole texture is stretched over the whole window without a flip. With a 1280 by 720
    // texture in a 2560 by 1440 window each texel fills two by two pixels; at equal sizes the copy
    // is one to one.
    blit.srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    blit.srcOffsets[1] = {int32_t(texture->GetWidth()), int32_t(texture->GetHeight()), 1};
    blit.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    blit.dstOffsets[1] = {int32_t(state.extent.width), int32_t(state.extent.height), 1};
    // A blit rather than a plain copy, since the two images may differ in size and format.
    vkCmdBlitImage(commands, source, VK_IMAGE_LAYOUT_GENERAL, target, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &blit,
                   VK_FILTER_NEAREST);
    ImageBarrier(commands, target, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR,
                 VK_ACCESS_TRANSFER_WRITE_BIT, 0);
    if (!VulkanSucceeded(vkEndCommandBuffer(commands), "vkEndCommandBuffer"))
        return false;

    // Only the transfer has to wait for the acquired image.
    const VkPipelineStageFlags waitStage = VK_PIPELINE_STAGE_TRANSFER_BIT;
    VkSubmitInfo submit = VulkanInfo<VkSubmitInfo>(VK_STRUCTURE_TYPE_SUBMIT_INFO);
    submit.waitSemaphoreCount = 1;
    submit.pWaitSemaphores = &state.acquired;
    submit.pWaitDstStageMask = &waitStage;
    submit.commandBufferCount = 1;
    submit.pCommandBuffers = &commands;
    submit.signalSemaphoreCount = 1;
    submit.pSignalSemaphores = &state.copied[index];
    VkPresentInfoKHR present = VulkanInfo<VkPresentInfoKHR>(VK_STRUCTURE_TYPE_PRESENT_INFO_KHR);
    present.waitSemaphoreCount = 1;
    // The semaphore this submit signals, picked by image index, so the image is not shown before
    // the copy into it has finished.
    present.pWaitSemaphores = &state.copied[index];
    present.swapchainCount = 1;
    present.pSwapchains = &state.swapchain;
    present.pImageIndices = &index;
    VkResult submitted;
    VkResult presented = VK_SUCCESS;
    {
        std::lock_guard<std::mutex> lock(vulkan.queueLock);
        // The submit goes first because the presentation waits for a semaphore it signals. If the
        // submit fails, presenting is skipped, as nothing would ever signal that semaphore.
        submitted = vkQueueSubmit(vulkan.queue, 1, &submit, state.done);
        if (submitted == VK_SUCCESS)
            presented = vkQueuePresentKHR(vulkan.queue, &present);
    }
    if (!VulkanSucceeded(submitted, "vkQueueSubmit"))
        return false;
    // The command buffer and the acquire semaphore serve the next present again.
    vkWaitForFences(vulkan.device, 1, &state.done, VK_TRUE, UINT64_MAX);
    vkResetFences(vulkan.device, 1, &state.done);
    if (presented == VK_ERROR_OUT_OF_DATE_KHR || presented == VK_SUBOPTIMAL_KHR)
    {
        // The frame may not have shown at the window's new size; the next one gets a new swapchain.
        std::lock_guard<std::mutex> lock(vulkan.queueLock);
        // The fence covers only the copy, so the queue is drained before the swapchain and its
        // semaphores are destroyed.
        vkQueueWaitIdle(vulkan.queue);
        DestroySwapchain(state);
        return presented == VK_SUBOPTIMAL_KHR;
    }
    if (!VulkanSucceeded(presented, "vkQueuePresentKHR"))
        return false;
    // Whoever reads the window back through another connection sees this frame.
    std::lock_guard<std::mutex> lock(s_DisplayLock);
    // Waits until the server has handled what was sent on this connection; False leaves any
    // received events in the queue. The lock is needed because other presenters may share the
    // connection.
    XSync(state.display, False);
    return true;
}
