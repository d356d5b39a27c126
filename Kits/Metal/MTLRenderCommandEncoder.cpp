/*
 * Records a Metal-style render pass into a Vulkan command buffer with dynamic rendering. Begin
 * turns the pass descriptor into attachments, starts rendering and sets Metal's default state; the
 * setters then record dynamic state or remember bindings, and each draw goes through PrepareDraw,
 * which checks and pushes what the pipeline reads. A PassState keeps what is needed to interrupt
 * rendering and start it again when a draw samples a colour attachment of its own pass. OnEnd
 * closes rendering and copies a paired depth and stencil image back to its separate textures.
 * Objects the GPU uses are handed to the command buffer, which holds them until it completes.
 */
#include "Kits/Metal/MTLBuffer.h"
#include "Kits/Metal/MTLCommandEncoder.h"
#include "Kits/Metal/MTLCommandQueue.h"
#include "Kits/Metal/MTLDepthStencilState.h"
#include "Kits/Metal/MTLDescriptors.h"
#include "Kits/Metal/MTLDevice.h"
#include "Kits/Metal/MTLRenderPipelineState.h"
#include "Kits/Metal/MTLSamplerState.h"
#include "Kits/Metal/MTLStageDescriptors.h"
#include "Kits/Metal/MTLTexture.h"
#include "Kits/Metal/VulkanContext.h"
#include "Runtime/Core/Containers/StlContainers.h"
#include "Runtime/Core/Log/LogAssert.h"

#include <algorithm>

namespace
{
// The image views of one pass, destroyed once the command buffer that draws with them is done.
class PassImageViews : public MTLObject
{
public:
    // The device is needed again in the destructor, so it must outlive the command buffer that
    // holds this object.
    explicit PassImageViews(VkDevice device) : m_Device(device) {}
    // Takes over the view: the caller must not destroy it.
    void Add(VkImageView view) { m_Views.push_back(view); }

private:
    // Private, so the object can only go through Release, when the last holder lets go.
    ~PassImageViews() override
    {
        for (VkImageView view : m_Views)
            vkDestroyImageView(m_Device, view, nullptr);
    }
    VkDevice m_Device;
    core::vector<VkImageView> m_Views;
};

// Size of a mip level, never below one: 300 at level 3 gives 37, and 5 at level 3 shifts to 0 and
// becomes 1. Levels of 32 and more are caught first, since shifting a 32-bit value that far is
// undefined.
uint32_t LevelSize(uint32_t size, uint32_t level)
{
    const uint32_t shifted = level < 32 ? size >> level : 0;
    return shifted > 0 ? shifted : 1;
}

// Anything other than load and clear leaves the contents undefined at the start.
VkAttachmentLoadOp LoadOp(MTLLoadAction action)
{
    switch (action)
    {
    case MTLLoadActionLoad:
        return VK_ATTACHMENT_LOAD_OP_LOAD;
    case MTLLoadActionClear:
        return VK_ATTACHMENT_LOAD_OP_CLEAR;
    default:
        return VK_ATTACHMENT_LOAD_OP_DONT_CARE;
    }
}

// An unknown store action counts as a store, which keeps the contents rather than losing them.
bool Stores(MTLStoreAction action)
{
    return action == MTLStoreActionStore || action == MTLStoreActionStoreAndMultisampleResolve ||
           action == MTLStoreActionUnknown;
}

// Storing and resolving are independent: the combined action answers true here and in Stores.
bool Resolves(MTLStoreAction action)
{
    return action == MTLStoreActionMultisampleResolve || action == MTLStoreActionStoreAndMultisampleResolve;
}

// Indexed by the MTLPrimitiveType value, so the order must follow that enum. PrepareDraw refuses
// values past the triangle strip before it looks here.
const VkPrimitiveTopology kTopologies[] = {
    VK_PRIMITIVE_TOPOLOGY_POINT_LIST,    VK_PRIMITIVE_TOPOLOGY_LINE_LIST,      VK_PRIMITIVE_TOPOLOGY_LINE_STRIP,
    VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST, VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP,
};

// The slot a binding number of the kit's source form names (MTLLibrary.h): its stage's
// bindings, what kind of slot and which.
enum SlotKind
{
    kSlotBuffer,
    kSlotTexture,
    kSlotSampler,
    kSlotAttachment,
    kSlotNone,
};
// Numbers from 100 up belong to the fragment stage, and the rest of the number picks the range.
// Binding 133 is fragment, local 33, so texture slot 1; binding 182 is fragment colour attachment
// 2, while 82 is no slot, because only fragments read attachments. Numbers between the ranges,
// such as 31 or 63, also give kSlotNone and leave the index untouched.
SlotKind SlotOf(uint32_t binding, bool* fragment, uint32_t* index)
{
    *fragment = binding >= 100;
    const uint32_t local = *fragment ? binding - 100 : binding;
    if (local < 31)
    {
        *index = local;
        return kSlotBuffer;
    }
    if (local >= 32 && local < 63)
    {
        *index = local - 32;
        return kSlotTexture;
    }
    if (local >= 64 && local < 80)
    {
        *index = local - 64;
        return kSlotSampler;
    }
    if (*fragment && local >= 80 && local < 80 + MTLRenderPassDescriptor::kColorAttachments)
    {
        *index = local - 80;
        return kSlotAttachment;
    }
    return kSlotNone;
}
} // namespace

// One aspect of a separate depth or stencil texture copied into or out of the combined image a
// pass draws into, through a staging buffer (Vulkan copies depth and stencil aspects only
// between images of the same format, but to and from buffers for any).
struct AspectCopy
{
    // A strong reference, because store copies wait in the PassState until OnEnd.
    MTLStrong<MTLTexture> texture; // the separate one
    VkImageAspectFlags aspect;
    // The same level and layer are used on both sides of the copy.
    uint32_t level, layer;
};

// Made by Begin and deleted with the encoder.
struct MTLRenderCommandEncoder::PassState
{
    VulkanContext* vulkan = nullptr;
    VkCommandBuffer commands = VK_NULL_HANDLE;
    MTLStrong<MTLTexture> pair; // the combined depth-stencil image, when the pass pairs
    // Filled by Begin and carried out by OnEnd, once rendering has ended.
    core::vector<AspectCopy> storeCopies;
    MTLStrong<MTLDepthStencilState> depthStencil;
    // Remembered because encoding a depth-stencil state takes the reference along; a new state
    // must not lose the value set earlier.
    uint32_t stencilReference = 0;
    // What rendering begins with again after a fragment read of a colour attachment: the
    // attachments as first begun, the colour textures, and which colours are left out so that
    // the draws reading them sample what the pass drew before.
    VkRenderingInfo rendering = {};
    // Copies of their own: the array that the saved rendering info points at is local to Begin and
    // gone when it returns.
    VkRenderingAttachmentInfo colors[MTLRenderPassDescriptor::kColorAttachments] = {};
    VkRenderingAttachmentInfo depth = {};
    VkRenderingAttachmentInfo stencil = {};
    MTLStrong<MTLTexture> colorTextures[MTLRenderPassDescriptor::kColorAttachments];
    // One bit for each colour index currently left out; zero while rendering runs as first begun.
    uint32_t detached = 0;
    // True when any attachment is memoryless. Such contents do not survive an interruption, so
    // DetachColours then refuses.
    bool memoryless = false;
    // Made at the first attachment read, so passes without one create no sampler.
    MTLStrong<MTLSamplerState> inputSampler;
};

namespace
{
// Copies one aspect of a level and layer between a separate texture and the combined pair.
void CopyAspect(MTLCommandBuffer* buffer, const VulkanContext& vulkan, const AspectCopy& copy, MTLTexture* pair,
                bool intoPair)
{
    MTLTexture* texture = copy.texture.Get();
    const uint32_t width = LevelSize(texture->GetWidth(), copy.level);
    const uint32_t height = LevelSize(texture->GetHeight(), copy.level);
    // Vulkan's buffer copies use four bytes a texel for the depth aspect and one for stencil. A
    // 1024 x 768 level therefore needs 3,145,728 bytes for depth and 786,432 for stencil.
    const size_t texel = copy.aspect == VK_IMAGE_ASPECT_DEPTH_BIT ? 4 : 1;
    MTLBuffer* staging = MTLBuffer::Create(buffer->GetDevice(), nullptr, size_t(width) * height * texel, 0);
    // Without a staging buffer the copy is skipped and the destination keeps what it had.
    if (staging == nullptr)
        return;
    // The zeroed row length and image height mean tightly packed rows, which matches the staging
    // size computed above. One region serves both copies, as the two images share level, layer and
    // extent.
    VkBufferImageCopy region = {};
    region.imageSubresource = {copy.aspect, copy.level, copy.layer, 1};
    region.imageExtent = {width, height, 1};
    VkCommandBuffer commands = buffer->GetVulkanCommands();
    // The direction only swaps source and destination: into the pair for a load, out of it for a
    // store.
    VkImage from = intoPair ? texture->GetVulkanImage() : pair->GetVulkanImage();
    VkImage to = intoPair ? pair->GetVulkanImage() : texture->GetVulkanImage();
    vkCmdCopyImageToBuffer(commands, from, VK_IMAGE_LAYOUT_GENERAL, staging->GetVulkanBuffer(), 1, &region);
    // The second copy reads what the first wrote, so the write must be finished and visible before
    // it.
    VulkanFullBarrier(commands);
    vkCmdCopyBufferToImage(commands, staging->GetVulkanBuffer(), to, VK_IMAGE_LAYOUT_GENERAL, 1, &region);
    // Makes the result visible to whatever follows, be it the pass that loads it or later
    // commands.
    VulkanFullBarrier(commands);
    // The command buffer takes hold of the staging buffer before the creating reference is
    // dropped; the other order would destroy it while recorded commands still name it.
    buffer->KeepUntilCompleted(staging);
    staging->Release();
    (void)vulkan;
}
} // namespace

MTLRenderCommandEncoder::MTLRenderCommandEncoder(MTLCommandBuffer* commandBuffer,
                                                 const MTLRenderPassDescriptor* descriptor)
    : MTLCommandEncoder(commandBuffer)
{
    // Without a descriptor no pass is begun and OnEnd has nothing to close.
    if (descriptor != nullptr)
        Begin(*descriptor);
}

MTLRenderCommandEncoder::~MTLRenderCommandEncoder()
{
    // Drops only the encoder's own references. What the recorded commands use is held by the
    // command buffer.
    delete m_Pass;
}

// The order matters: attachments are gathered and measured, depth and stencil loads are copied
// while rendering has not begun, then rendering starts, and only after that can the default state
// be recorded.
void MTLRenderCommandEncoder::Begin(const MTLRenderPassDescriptor& d)
{
    VulkanContext& vulkan = *m_CommandBuffer->GetDevice()->GetVulkan();
    VkCommandBuffer commands = m_CommandBuffer->GetVulkanCommands();
    // The raw pointer stays usable after the Release because the command buffer now holds the
    // object. Views are added to it as they are made, so early returns leak none.
    PassImageViews* views = new PassImageViews(vulkan.device);
    m_CommandBuffer->KeepUntilCompleted(views);
    views->Release();

    // UINT32_MAX stands for no attachment measured yet and is tested again before rendering
    // begins.
    uint32_t width = UINT32_MAX;
    uint32_t height = UINT32_MAX;
    uint32_t samples = 0;
    // The render area is the smallest attachment in each direction. Level 1 of a 1024 x 1024
    // texture (512 x 512) beside an 800 x 600 one gives 512 x 512.
    auto measure = [&](const MTLRenderPassAttachmentDescriptor& a)
    {
        width = std::min(width, LevelSize(a.texture->GetWidth(), a.level));
        height = std::min(height, LevelSize(a.texture->GetHeight(), a.level));
        samples = std::max(samples, a.texture->GetSampleCount());
    };
    // What a memoryless attachment cannot do is dropped.
    auto loadOp = [&](const MTLRenderPassAttachmentDescriptor& a, const char* what)
    {
        if (a.texture->GetStorageMode() == MTLStorageModeMemoryless && a.loadAction == MTLLoadActionLoad)
        {
            ErrorStringMsg("Metal: the memoryless %s attachment cannot load; it starts undefined", what);
            return VK_ATTACHMENT_LOAD_OP_DONT_CARE;
        }
        return LoadOp(a.loadAction);
    };
    // The store action is looked at first, so a memoryless attachment that asks for no store is
    // accepted without a message.
    auto storeOp = [&](const MTLRenderPassAttachmentDescriptor& a, const char* what)
    {
        if (!Stores(a.storeAction))
            return VK_ATTACHMENT_STORE_OP_DONT_CARE;
        if (a.texture->GetStorageMode() == MTLStorageModeMemoryless)
        {
            ErrorStringMsg("Metal: the memoryless %s attachment cannot store; its contents are dropped", what);
            return VK_ATTACHMENT_STORE_OP_DONT_CARE;
        }
        return VK_ATTACHMENT_STORE_OP_STORE;
    };
    // Each early return leaves the resolve fields zeroed, which Vulkan reads as no resolve; the
    // attachment is still drawn into.
    auto resolve = [&](const MTLRenderPassAttachmentDescriptor& a, VkRenderingAttachmentInfo* info,
                       VkResolveModeFlagBits mode, uint32_t aspects)
    {
        if (!Resolves(a.storeAction))
            return;
        if (!a.resolveTexture || a.texture->GetSampleCount() < 2)
        {
            ErrorString("Metal: a resolve store action without a resolve texture or samples to resolve is ignored");
            return;
        }
        VkImageView view =
            a.resolveTexture->NewAttachmentView(a.resolveLevel, a.resolveSlice, a.resolveDepthPlane, aspects);
        if (view == VK_NULL_HANDLE)
            return;
        views->Add(view);
        // The resolve texture is written when rendering ends, so it must live as long as the
        // attachment itself.
        m_CommandBuffer->KeepUntilCompleted(a.resolveTexture.Get());
        info->resolveMode = mode;
        info->resolveImageView = view;
        info->resolveImageLayout = VK_IMAGE_LAYOUT_GENERAL;
    };

    VkRenderingAttachmentInfo colors[MTLRenderPassDescriptor::kColorAttachments];
    MTLTexture* colourTextures[MTLRenderPassDescriptor::kColorAttachments] = {};
    uint32_t colorCount = 0;
    for (uint32_t i = 0; i < MTLRenderPassDescriptor::kColorAttachments; ++i)
    {
        const MTLRenderPassColorAttachmentDescriptor& a = d.colorAttachments[i];
        // Every entry is initialised, even without a texture, because unused slots below the
        // highest used one are still passed to Vulkan. The null view marks them as unused.
        colors[i] = VulkanInfo<VkRenderingAttachmentInfo>(VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO);
        // Images are used in the general layout throughout, for drawing, copying and sampling, so
        // switching between those takes a barrier but no layout transition.
        colors[i].imageLayout = VK_IMAGE_LAYOUT_GENERAL;
        if (!a.texture)
            continue;
        VkImageView view = a.texture->NewAttachmentView(a.level, a.slice, a.depthPlane, VK_IMAGE_ASPECT_COLOR_BIT);
        if (view == VK_NULL_HANDLE)
            continue;
        views->Add(view);
        m_CommandBuffer->KeepUntilCompleted(a.texture.Get());
        measure(a);
        // The highest used index plus one, not the number of textures: attachments 0 and 2 give 3,
        // with slot 1 passed empty. This keeps shader output locations equal to Metal's indices.
        colorCount = i + 1;
        colors[i].imageView = view;
        colors[i].loadOp = loadOp(a, "colour");
        colors[i].storeOp = storeOp(a, "colour");
        colourTextures[i] = a.texture.Get();
        colors[i].clearValue.color = {
            {float(a.clearColor.red), float(a.clearColor.green), float(a.clearColor.blue), float(a.clearColor.alpha)}};
        // Colour samples are averaged; depth and stencil below take sample zero instead.
        resolve(a, &colors[i], VK_RESOLVE_MODE_AVERAGE_BIT, VK_IMAGE_ASPECT_COLOR_BIT);
    }

    m_Pass = new PassState();
    m_Pass->vulkan = &vulkan;
    m_Pass->commands = commands;
    VkRenderingAttachmentInfo depth =
        VulkanInfo<VkRenderingAttachmentInfo>(VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO);
    // Copied while only the structure type is set, so both start as empty attachments.
    VkRenderingAttachmentInfo stencil = depth;
    depth.imageLayout = stencil.imageLayout = VK_IMAGE_LAYOUT_GENERAL;
    MTLTexture* depthTexture = d.depthAttachment.texture.Get();
    MTLTexture* stencilTexture = d.stencilAttachment.texture.Get();
    // One combined texture given for both aspects is not separate and takes the plain path below.
    const bool separate = depthTexture != nullptr && stencilTexture != nullptr && depthTexture != stencilTexture;
    // Earlier work in the command buffer must finish before the attachments are loaded, cleared or
    // copied from.
    VulkanFullBarrier(commands);
    if (separate)
    {
        // Both aspects into the depth texture's combined twin, each loaded from and stored to its
        // own texture as the actions ask.
        MTLTexture* pair = depthTexture->GetDepthStencilPair(stencilTexture);
        // Vulkan copies between images and buffers only for single-sample images, so a
        // multisampled pair cannot pass through staging.
        const bool single = depthTexture->GetSampleCount() == 1;
        // One view of the pair serves both aspects, so they must agree on level and slice.
        if (pair != nullptr && d.depthAttachment.level == d.stencilAttachment.level &&
            d.depthAttachment.slice == d.stencilAttachment.slice)
        {
            m_Pass->pair.Set(pair);
            // All three stay alive with the command buffer: the pair is drawn into, and the two
            // separate textures are the ends of the copies.
            m_CommandBuffer->KeepUntilCompleted(pair);
            m_CommandBuffer->KeepUntilCompleted(depthTexture);
            m_CommandBuffer->KeepUntilCompleted(stencilTexture);
            const uint32_t level = d.depthAttachment.level;
            const uint32_t layer = d.depthAttachment.slice;
            const MTLRenderPassAttachmentDescriptor* planes[2] = {&d.depthAttachment, &d.stencilAttachment};
            const VkImageAspectFlags aspects[2] = {VK_IMAGE_ASPECT_DEPTH_BIT, VK_IMAGE_ASPECT_STENCIL_BIT};
            for (int plane = 0; plane < 2; ++plane)
            {
                const AspectCopy copy = {planes[plane]->texture, aspects[plane], level, layer};
                const bool loads = planes[plane]->loadAction == MTLLoadActionLoad;
                const bool stores = Stores(planes[plane]->storeAction);
                if ((loads || stores) && !single)
                {
                    ErrorString("Metal: a multisampled depth and stencil pair neither loads nor stores");
                    continue;
                }
                // Recorded at once, because copies are not allowed inside rendering. The load
                // operation set below then picks these contents up from the pair.
                if (loads && planes[plane]->texture->GetStorageMode() != MTLStorageModeMemoryless)
                    CopyAspect(m_CommandBuffer, vulkan, copy, pair, true);
                // Only noted here; the pair holds the final contents only after the last draw.
                if (stores && planes[plane]->texture->GetStorageMode() != MTLStorageModeMemoryless)
                    m_Pass->storeCopies.push_back(copy);
            }
            VkImageView view =
                pair->NewAttachmentView(level, layer, 0, VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT);
            if (view != VK_NULL_HANDLE)
            {
                views->Add(view);
                // Only the depth attachment is measured, as the pair is obtained from the depth
                // texture.
                measure(d.depthAttachment);
                depth.imageView = stencil.imageView = view;
                // The pair's contents are copied out above, so the pass itself keeps them.
                depth.loadOp = loadOp(d.depthAttachment, "depth");
                // A clear or don't-care action applies to each aspect separately, although both
                // share one view.
                stencil.loadOp = loadOp(d.stencilAttachment, "stencil");
                // OnEnd copies out of the pair after rendering has ended, so the pair must be
                // stored whatever the store actions say. It also lets DetachColours interrupt the
                // pass.
                depth.storeOp = stencil.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
                if (Resolves(d.depthAttachment.storeAction) || Resolves(d.stencilAttachment.storeAction))
                    ErrorString("Metal: a separate depth and stencil pair is not resolved");
            }
        }
        else if (pair != nullptr)
            ErrorString("Metal: separate depth and stencil attachments draw into the same level and slice");
    }
    else
    {
        const MTLRenderPassAttachmentDescriptor* planes[2] = {&d.depthAttachment, &d.stencilAttachment};
        VkRenderingAttachmentInfo* infos[2] = {&depth, &stencil};
        const char* names[2] = {"depth", "stencil"};
        // Holds the view made for the depth plane so that the stencil plane can reuse it.
        VkImageView shared = VK_NULL_HANDLE;
        for (int plane = 0; plane < 2; ++plane)
        {
            const MTLRenderPassAttachmentDescriptor& a = *planes[plane];
            if (!a.texture)
                continue;
            const uint32_t aspects = a.texture->GetVulkanAspects();
            const VkImageAspectFlags wanted = plane == 0 ? VK_IMAGE_ASPECT_DEPTH_BIT : VK_IMAGE_ASPECT_STENCIL_BIT;
            // A texture without the wanted aspect is left out, and the pass goes on without that
            // attachment.
            if ((aspects & wanted) == 0)
            {
                ErrorStringMsg("Metal: the %s attachment's texture has no %s", names[plane], names[plane]);
                continue;
            }
            // One combined texture as both attachments is drawn through one view.
            VkImageView view = plane == 1 && depthTexture == stencilTexture ? shared : VK_NULL_HANDLE;
            // Also reached for a shared texture when the depth plane made no view.
            if (view == VK_NULL_HANDLE)
            {
                // The view takes in all aspects the texture has, not just the wanted one, which is
                // what makes it fit both attachments.
                view = a.texture->NewAttachmentView(a.level, a.slice, a.depthPlane, aspects);
                if (view == VK_NULL_HANDLE)
                    continue;
                views->Add(view);
            }
            shared = view;
            m_CommandBuffer->KeepUntilCompleted(a.texture.Get());
            measure(a);
            infos[plane]->imageView = view;
            infos[plane]->loadOp = loadOp(a, names[plane]);
            infos[plane]->storeOp = storeOp(a, names[plane]);
            // Sample zero is taken because averaging depth blends unrelated surfaces and stencil
            // values have no meaningful average.
            resolve(a, infos[plane], VK_RESOLVE_MODE_SAMPLE_ZERO_BIT, aspects);
        }
    }
    // Set whether or not there is a texture; the values are used only with a clear load operation.
    depth.clearValue.depthStencil.depth = float(d.depthAttachment.clearDepth);
    stencil.clearValue.depthStencil.stencil = d.stencilAttachment.clearStencil;

    MTLCallLog& log = m_CommandBuffer->GetDevice()->GetCallLog();
    // Guards only the detailed entries, which take a loop to produce; the summary after them is
    // added either way.
    if (log.IsRecording())
    {
        // What the pass was asked for, attachment by attachment, in Metal's numbers.
        for (uint32_t i = 0; i < colorCount; ++i)
        {
            const MTLRenderPassColorAttachmentDescriptor& a = d.colorAttachments[i];
            if (a.texture)
                log.Add("colorAttachment %u load %d store %d level %u slice %u plane %u samples %u resolve %d clear %g "
                        "%g %g %g",
                        i, int(a.loadAction), int(a.storeAction), a.level, a.slice, a.depthPlane,
                        a.texture->GetSampleCount(), a.resolveTexture ? 1 : 0, a.clearColor.red, a.clearColor.green,
                        a.clearColor.blue, a.clearColor.alpha);
        }
        if (d.depthAttachment.texture)
            log.Add("depthAttachment load %d store %d format %u clear %g", int(d.depthAttachment.loadAction),
                    int(d.depthAttachment.storeAction), unsigned(d.depthAttachment.texture->GetPixelFormat()),
                    d.depthAttachment.clearDepth);
        if (d.stencilAttachment.texture)
            log.Add("stencilAttachment load %d store %d format %u clear %u", int(d.stencilAttachment.loadAction),
                    int(d.stencilAttachment.storeAction), unsigned(d.stencilAttachment.texture->GetPixelFormat()),
                    d.stencilAttachment.clearStencil);
    }
    // The unset markers are shown as plain numbers: no size becomes 0 x 0 and no sample count
    // becomes 1.
    log.Add("beginRendering %u x %u colours %u depth %d stencil %d samples %u", width == UINT32_MAX ? 0 : width,
            height == UINT32_MAX ? 0 : height, colorCount, depth.imageView != VK_NULL_HANDLE ? 1 : 0,
            stencil.imageView != VK_NULL_HANDLE ? 1 : 0, samples == 0 ? 1 : samples);
    // m_Rendering has not been set, so the setters record no state and draws are refused, while
    // OnEnd still has the PassState to finish with.
    if (width == UINT32_MAX)
        return; // nothing to draw into: a pass of bindings only
    // Kept for SetScissorRect, which clamps against them.
    m_Width = width;
    m_Height = height;
    m_SampleCount = samples;
    VkRenderingInfo rendering = VulkanInfo<VkRenderingInfo>(VK_STRUCTURE_TYPE_RENDERING_INFO);
    rendering.renderArea = {{0, 0}, {width, height}};
    rendering.layerCount = 1;
    rendering.colorAttachmentCount = colorCount;
    rendering.pColorAttachments = colors;
    // A null pointer tells Vulkan the aspect is absent.
    rendering.pDepthAttachment = depth.imageView != VK_NULL_HANDLE ? &depth : nullptr;
    rendering.pStencilAttachment = stencil.imageView != VK_NULL_HANDLE ? &stencil : nullptr;
    vkCmdBeginRendering(commands, &rendering);
    // Must be set before the default state below, since each setter returns early without it.
    m_Rendering = true;
    // The attachment pointers inside this copy refer to locals of this function. They must be
    // replaced before the struct is used again, as DetachColours does.
    m_Pass->rendering = rendering;
    for (uint32_t i = 0; i < colorCount; ++i)
    {
        m_Pass->colors[i] = colors[i];
        // PrepareDraw finds the texture to sample here when a fragment function reads colour i.
        m_Pass->colorTextures[i].Set(colourTextures[i]);
        if (colourTextures[i] != nullptr && colourTextures[i]->GetStorageMode() == MTLStorageModeMemoryless)
            m_Pass->memoryless = true;
    }
    m_Pass->depth = depth;
    m_Pass->stencil = stencil;
    for (MTLTexture* texture : {depthTexture, stencilTexture})
        if (texture != nullptr && texture->GetStorageMode() == MTLStorageModeMemoryless)
            m_Pass->memoryless = true;

    // Metal's defaults for a new encoder: the whole attachment, no culling, clockwise front
    // faces, no bias, filled triangles, depth and stencil tests that always pass and write nothing.
    SetViewport(MTLViewport{0.0, 0.0, double(width), double(height), 0.0, 1.0});
    // Relies on m_Width and m_Height being set above, as the rectangle is clamped to them.
    SetScissorRect(MTLScissorRect{0, 0, width, height});
    SetCullMode(MTLCullModeNone);
    SetFrontFacingWinding(MTLWindingClockwise);
    SetDepthBias(0.0f, 0.0f, 0.0f);
    SetTriangleFillMode(MTLTriangleFillModeFill);
    // Encoded directly rather than through SetDepthStencilState, so no such call appears in the
    // log. Set retains the state, and the Release then drops the reference from Create, leaving
    // the PassState as owner.
    MTLDepthStencilDescriptor always;
    MTLDepthStencilState* state = MTLDepthStencilState::Create(always);
    m_Pass->depthStencil.Set(state);
    state->Release();
    m_Pass->depthStencil->EncodeInto(commands, 0);
}

// Restarts rendering so that exactly the colours in the mask are left out. False means the pass
// cannot be interrupted without losing contents; nothing has been recorded then and rendering goes
// on as it was.
bool MTLRenderCommandEncoder::DetachColours(uint32_t detached)
{
    PassState& pass = *m_Pass;
    // The usual case: consecutive draws with the same reads cost no restart.
    if (detached == pass.detached)
        return true;
    // Rendering ends and begins again: what is not stored at the end would be lost to the
    // draws after it.
    if (pass.memoryless)
        return false;
    // Every attached colour must be stored, since the restart loads them all back. One with a
    // don't-care store operation would return undefined.
    for (uint32_t i = 0; i < pass.rendering.colorAttachmentCount; ++i)
        if (pass.colors[i].imageView != VK_NULL_HANDLE && pass.colors[i].storeOp != VK_ATTACHMENT_STORE_OP_STORE)
            return false;
    for (const VkRenderingAttachmentInfo* info : {&pass.depth, &pass.stencil})
        if (info->imageView != VK_NULL_HANDLE && info->storeOp != VK_ATTACHMENT_STORE_OP_STORE)
            return false;
    vkCmdEndRendering(pass.commands);
    // Makes the colours drawn so far visible to the sampling that follows.
    VulkanFullBarrier(pass.commands);
    VkRenderingAttachmentInfo colors[MTLRenderPassDescriptor::kColorAttachments];
    for (uint32_t i = 0; i < pass.rendering.colorAttachmentCount; ++i)
    {
        // Starts from the attachments as first begun, so a colour left out earlier comes back when
        // its bit is no longer set.
        colors[i] = pass.colors[i];
        // A clear belongs to the first begin only; repeating it would wipe the draws made so far.
        colors[i].loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
        // A colour left out is drawn into by nothing: the draws read it.
        if ((detached & (1u << i)) != 0)
        {
            colors[i].imageView = VK_NULL_HANDLE;
            // A colour without a view has nothing to resolve; its resolve took place when the
            // rendering it was attached to ended.
            colors[i].resolveMode = VK_RESOLVE_MODE_NONE;
            colors[i].resolveImageView = VK_NULL_HANDLE;
        }
    }
    VkRenderingAttachmentInfo depth = pass.depth;
    VkRenderingAttachmentInfo stencil = pass.stencil;
    // Depth and stencil stay attached and continue from their stored contents.
    depth.loadOp = stencil.loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
    VkRenderingInfo rendering = pass.rendering;
    // Replaces the stale pointers of the saved info with arrays that live until
    // vkCmdBeginRendering has read them.
    rendering.pColorAttachments = colors;
    rendering.pDepthAttachment = depth.imageView != VK_NULL_HANDLE ? &depth : nullptr;
    rendering.pStencilAttachment = stencil.imageView != VK_NULL_HANDLE ? &stencil : nullptr;
    vkCmdBeginRendering(pass.commands, &rendering);
    pass.detached = detached;
    m_CommandBuffer->GetDevice()->GetCallLog().Add("beginRendering again, colours read %#x", detached);
    return true;
}

// Rendering must end before the copies, which Vulkan forbids inside it, and the barrier between
// them makes the drawn depth and stencil readable.
void MTLRenderCommandEncoder::OnEnd()
{
    if (m_Pass == nullptr)
        return;
    if (m_Rendering)
        vkCmdEndRendering(m_Pass->commands);
    VulkanFullBarrier(m_Pass->commands);
    for (const AspectCopy& copy : m_Pass->storeCopies)
        CopyAspect(m_CommandBuffer, *m_Pass->vulkan, copy, m_Pass->pair.Get(), false);
    // From here on the setters and draws see no rendering in progress.
    m_Rendering = false;
}

// The call is logged before any check, so refused calls show in the log too; the other setters do
// the same.
void MTLRenderCommandEncoder::SetRenderPipelineState(MTLRenderPipelineState* state)
{
    m_CommandBuffer->GetDevice()->GetCallLog().Add("setRenderPipelineState: %s",
                                                   state != nullptr ? state->GetLabel() : "");
    if (!IsOpen("setRenderPipelineState:"))
        return;
    // Null is stored as well and makes later draws refuse. The binding to Vulkan below needs an
    // active pass, the reference does not.
    m_Pipeline.Set(state);
    if (state == nullptr || !m_Rendering)
        return;
    m_CommandBuffer->KeepUntilCompleted(state);
    vkCmdBindPipeline(m_Pass->commands, VK_PIPELINE_BIND_POINT_GRAPHICS, state->GetVulkanPipeline());
}

// Null is ignored, and the state set before stays in force.
void MTLRenderCommandEncoder::SetDepthStencilState(MTLDepthStencilState* state)
{
    m_CommandBuffer->GetDevice()->GetCallLog().Add("setDepthStencilState: %s",
                                                   state != nullptr ? state->GetLabel() : "");
    if (!IsOpen("setDepthStencilState:") || !m_Rendering || state == nullptr)
        return;
    m_Pass->depthStencil.Set(state);
    // The reference value goes along, so a value set before this call survives the change of
    // state.
    state->EncodeInto(m_Pass->commands, m_Pass->stencilReference);
}

void MTLRenderCommandEncoder::SetStencilReferenceValue(uint32_t value)
{
    m_CommandBuffer->GetDevice()->GetCallLog().Add("setStencilReferenceValue: %u", value);
    if (!IsOpen("setStencilReferenceValue:") || !m_Rendering)
        return;
    // Kept for the next SetDepthStencilState, which encodes it again.
    m_Pass->stencilReference = value;
    vkCmdSetStencilReference(m_Pass->commands, VK_STENCIL_FACE_FRONT_AND_BACK, value);
}

void MTLRenderCommandEncoder::SetCullMode(MTLCullMode mode)
{
    m_CommandBuffer->GetDevice()->GetCallLog().Add("setCullMode: %d", int(mode));
    if (!IsOpen("setCullMode:") || !m_Rendering)
        return;
    // Any mode other than front and back culls nothing.
    const VkCullModeFlags cull =
        mode == MTLCullModeFront ? VK_CULL_MODE_FRONT_BIT : (mode == MTLCullModeBack ? VK_CULL_MODE_BACK_BIT : 0);
    vkCmdSetCullMode(m_Pass->commands, cull);
}

void MTLRenderCommandEncoder::SetFrontFacingWinding(MTLWinding winding)
{
    m_CommandBuffer->GetDevice()->GetCallLog().Add("setFrontFacingWinding: %d", int(winding));
    if (!IsOpen("setFrontFacingWinding:") || !m_Rendering)
        return;
    // The viewport flips y (clip space has y up), which keeps clip-space winding as Vulkan's.
    vkCmdSetFrontFace(m_Pass->commands, winding == MTLWindingCounterClockwise ? VK_FRONT_FACE_COUNTER_CLOCKWISE
                                                                              : VK_FRONT_FACE_CLOCKWISE);
}

void MTLRenderCommandEncoder::SetDepthBias(float depthBias, float slopeScale, float clamp)
{
    m_CommandBuffer->GetDevice()->GetCallLog().Add("setDepthBias:slopeScale:clamp: %g %g %g", double(depthBias),
                                                   double(slopeScale), double(clamp));
    if (!IsOpen("setDepthBias:") || !m_Rendering)
        return;
    // The clamp alone does not turn the bias on, since with both factors zero there is nothing to
    // clamp.
    const bool biased = depthBias != 0.0f || slopeScale != 0.0f;
    vkCmdSetDepthBiasEnable(m_Pass->commands, biased ? VK_TRUE : VK_FALSE);
    // Vulkan takes the clamp before the slope factor, the reverse of this method's parameters.
    vkCmdSetDepthBias(m_Pass->commands, depthBias, clamp, slopeScale);
}

void MTLRenderCommandEncoder::SetTriangleFillMode(MTLTriangleFillMode mode)
{
    m_CommandBuffer->GetDevice()->GetCallLog().Add("setTriangleFillMode: %d", int(mode));
    if (!IsOpen("setTriangleFillMode:") || !m_Rendering)
        return;
    // The function pointer is null where the device has no dynamic polygon mode. Filled triangles
    // then need no call, and only a request for lines is reported, once.
    if (m_Pass->vulkan->cmdSetPolygonMode != nullptr)
        m_Pass->vulkan->cmdSetPolygonMode(m_Pass->commands, mode == MTLTriangleFillModeLines ? VK_POLYGON_MODE_LINE
                                                                                             : VK_POLYGON_MODE_FILL);
    else if (mode == MTLTriangleFillModeLines && !m_LoggedRefusal)
    {
        ErrorString("Metal: this device draws no wireframe triangles");
        m_LoggedRefusal = true;
    }
}

// The negative height flips y. An 800 x 600 viewport at the origin becomes y 600 with height -600,
// so clip y of +1 lands at 600 / 2 - 300 = 0, the top row, and -1 lands at 600.
void MTLRenderCommandEncoder::SetViewport(const MTLViewport& v)
{
    m_CommandBuffer->GetDevice()->GetCallLog().Add("setViewport: %g %g %g %g %g %g", v.originX, v.originY, v.width,
                                                   v.height, v.znear, v.zfar);
    if (!IsOpen("setViewport:") || !m_Rendering)
        return;
    // Clip-space y up: the viewport runs from its bottom edge upwards.
    const VkViewport viewport = {
        float(v.originX), float(v.originY + v.height), float(v.width), -float(v.height), float(v.znear), float(v.zfar)};
    vkCmdSetViewport(m_Pass->commands, 0, 1, &viewport);
}

void MTLRenderCommandEncoder::SetScissorRect(const MTLScissorRect& r)
{
    m_CommandBuffer->GetDevice()->GetCallLog().Add("setScissorRect: %u %u %u %u", r.x, r.y, r.width, r.height);
    if (!IsOpen("setScissorRect:") || !m_Rendering)
        return;
    // The origin is clamped first so that the subtractions below cannot wrap. With a width of 800,
    // x 700 and width 200 keep 100 pixels, and x 900 becomes 800 with width 0.
    const uint32_t x = std::min(r.x, m_Width);
    const uint32_t y = std::min(r.y, m_Height);
    const VkRect2D scissor = {{int32_t(x), int32_t(y)},
                              {std::min(r.width, m_Width - x), std::min(r.height, m_Height - y)}};
    vkCmdSetScissor(m_Pass->commands, 0, 1, &scissor);
}

// Works in three steps: rearranges the attachments if the pipeline reads colours of this pass,
// gathers the descriptors and vertex buffers, and records them only if nothing was refused. True
// means the caller may record its draw at once. A refusal in a later step does not undo a
// rendering restart made in the first.
bool MTLRenderCommandEncoder::PrepareDraw(MTLPrimitiveType type, const char* call)
{
    if (!IsOpen(call))
        return false;
    // Set to the first reason found; each later step runs only while it is null.
    const char* refusal = nullptr;
    // The binding or buffer slot being looked at, for the message only.
    uint32_t missing = 0;
    if (!m_Rendering)
        refusal = "the pass has no attachments";
    else if (!m_Pipeline)
        refusal = "no render pipeline state is set";
    else if (unsigned(type) > MTLPrimitiveTypeTriangleStrip)
        refusal = "unknown primitive type";
    // Each write points into the entry of the same index in buffers or images, so all three arrays
    // must stay in place until the descriptors are pushed.
    VkWriteDescriptorSet writes[64];
    VkDescriptorBufferInfo buffers[64];
    VkDescriptorImageInfo images[64];
    uint32_t writeCount = 0;
    const VulkanContext& vulkan = *m_Pass->vulkan;
    if (refusal == nullptr)
    {
        // One bit for each colour the pipeline samples. This has to be known before any descriptor
        // is gathered, because it decides how rendering runs.
        uint32_t reads = 0;
        for (const MTLFunctionBinding& binding : m_Pipeline->GetBindings())
            for (uint32_t element = 0; element < binding.count; ++element)
            {
                bool fragment = false;
                uint32_t index = 0;
                // An array binding covers consecutive slot numbers, so each element is looked up
                // on its own.
                if (SlotOf(binding.binding + element, &fragment, &index) == kSlotAttachment)
                    reads |= 1u << index;
            }
        // Once rendering was broken for a read, the colours the draw writes nothing to stay left
        // out too: drawing with a colour attached that the function has no output for is what
        // lavapipe cannot compile.
        uint32_t detach = reads;
        // With colours 0 to 2 attached, a function that reads 0 and writes 1 has reads 1 and
        // written 2; bits 0 and 2 are set and the mask becomes 5. If nothing is read and nothing
        // is left out, the mask stays 0 and rendering is untouched.
        if (reads != 0 || m_Pass->detached != 0)
        {
            const MTLFunction* fragment = m_Pipeline->GetDescriptor().fragmentFunction.Get();
            // Without a fragment function no colour counts as written.
            const uint32_t written = fragment != nullptr ? fragment->GetReflection().outputLocations : 0;
            for (uint32_t i = 0; i < m_Pass->rendering.colorAttachmentCount; ++i)
                if (m_Pass->colors[i].imageView != VK_NULL_HANDLE && (written & (1u << i)) == 0)
                    detach |= 1u << i;
        }
        if (!DetachColours(detach))
            refusal = "a colour attachment is read in a pass that does not keep its attachments";
    }
    if (refusal == nullptr)
    {
        for (const MTLFunctionBinding& binding : m_Pipeline->GetBindings())
        {
            for (uint32_t element = 0; element < binding.count && refusal == nullptr; ++element)
            {
                bool fragment = false;
                uint32_t index = 0;
                const SlotKind kind = SlotOf(binding.binding + element, &fragment, &index);
                // The stage chosen by the binding number supplies the buffer, texture or sampler
                // set by the caller.
                MTLStageBindings& stage = fragment ? m_Fragment : m_Vertex;
                VkWriteDescriptorSet& write = writes[writeCount];
                write = DescriptorWriteOf(binding, element);
                // Set before the checks, so that a refusal names the element that caused it.
                missing = binding.binding + element;
                if (kind == kSlotAttachment)
                {
                    // An index past the attachments of the pass gives null and ends in the refusal
                    // below.
                    MTLTexture* texture =
                        index < m_Pass->rendering.colorAttachmentCount ? m_Pass->colorTextures[index].Get() : nullptr;
                    // The read is an ordinary texture sample, so it needs a single-sample texture
                    // and a combined image and sampler descriptor.
                    VkImageView view = texture != nullptr && texture->GetSampleCount() == 1 &&
                                               write.descriptorType == VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER
                                           ? texture->GetSampledView()
                                           : VK_NULL_HANDLE;
                    if (view == VK_NULL_HANDLE)
                    {
                        refusal = "a colour attachment read is not a single-sample texture of the pass";
                        break;
                    }
                    if (!m_Pass->inputSampler)
                    {
                        MTLSamplerDescriptor nearest;
                        // Create hands over one reference and Set adds another; the Release below
                        // drops the first, leaving the PassState as owner. A null result is stored
                        // as null and refused further down.
                        m_Pass->inputSampler.Set(MTLSamplerState::Create(m_CommandBuffer->GetDevice(), nearest));
                        if (m_Pass->inputSampler)
                        {
                            m_Pass->inputSampler->Release();
                            m_CommandBuffer->KeepUntilCompleted(m_Pass->inputSampler.Get());
                        }
                    }
                    if (!m_Pass->inputSampler)
                    {
                        refusal = "no sampler for a colour attachment read";
                        break;
                    }
                    // The general layout matches the one the image was drawn in.
                    images[writeCount] = {m_Pass->inputSampler->GetVulkanSampler(), view, VK_IMAGE_LAYOUT_GENERAL};
                    write.pImageInfo = &images[writeCount];
                }
                else
                {
                    // A null answer means the descriptor was filled in; otherwise the text says
                    // why not and becomes the refusal.
                    refusal = kind == kSlotNone
                                  ? "the pipeline reads an empty slot"
                                  : WriteSlotDescriptor(vulkan, stage,
                                                        kind == kSlotBuffer    ? kMTLSlotBuffer
                                                        : kind == kSlotTexture ? kMTLSlotTexture
                                                                               : kMTLSlotSampler,
                                                        index, write, buffers[writeCount], images[writeCount]);
                    if (refusal != nullptr)
                        break;
                }
                // Refuses as soon as the count reaches 64, so at most 63 writes go through and the
                // next index never leaves the arrays.
                if (++writeCount == sizeof(writes) / sizeof(writes[0]))
                    refusal = "the pipeline binds too many resources";
            }
            if (refusal != nullptr)
                break;
        }
    }
    // The vertex buffers the pipeline's vertex descriptor reads.
    VkBuffer vertexBuffers[MTLVertexDescriptor::kMaxBufferLayouts];
    // Indexed by buffer slot; only entries whose bit is set in usedBuffers are filled and later
    // read.
    VkDeviceSize vertexOffsets[MTLVertexDescriptor::kMaxBufferLayouts];
    uint32_t usedBuffers = 0;
    if (refusal == nullptr && m_Pipeline->GetDescriptor().vertexDescriptor)
    {
        const MTLVertexDescriptor& vertex = *m_Pipeline->GetDescriptor().vertexDescriptor.Get();
        // Several attributes often share one interleaved buffer; the mask makes each slot count
        // once. Attributes with the invalid format are unused entries.
        for (const MTLVertexAttributeDescriptor& attribute : vertex.attributes)
            if (attribute.format != MTLVertexFormatInvalid && attribute.bufferIndex < MTLStageBindings::kBufferSlots)
                usedBuffers |= 1u << attribute.bufferIndex;
        for (uint32_t index = 0; index < MTLStageBindings::kBufferSlots && refusal == nullptr; ++index)
        {
            if ((usedBuffers & (1u << index)) == 0)
                continue;
            if (!m_Vertex.buffers[index])
            {
                refusal = "the pipeline reads vertices from an empty buffer slot";
                // For vertex buffers the message shows the slot number.
                missing = index;
                break;
            }
            vertexBuffers[index] = m_Vertex.buffers[index]->GetVulkanBuffer();
            vertexOffsets[index] = m_Vertex.bufferOffsets[index];
        }
    }
    if (refusal != nullptr)
    {
        // A refused draw tends to repeat, so only the first is logged; every one is still skipped.
        if (!m_LoggedRefusal)
            ErrorStringMsg("Metal: %s skipped: %s (binding %u)", call, refusal, missing);
        m_LoggedRefusal = true;
        return false;
    }

    VkCommandBuffer commands = m_Pass->commands;
    // Pushed anew for each draw, so the descriptors match the slots as they stand now.
    if (writeCount > 0 && vulkan.cmdPushDescriptorSet != nullptr)
        vulkan.cmdPushDescriptorSet(commands, VK_PIPELINE_BIND_POINT_GRAPHICS, m_Pipeline->GetVulkanPipelineLayout(), 0,
                                    writeCount, writes);
    // Bound one at a time because used slots can have gaps. The Vulkan binding number is Metal's
    // buffer slot.
    for (uint32_t index = 0; index < MTLStageBindings::kBufferSlots; ++index)
        if ((usedBuffers & (1u << index)) != 0)
            vkCmdBindVertexBuffers(commands, index, 1, &vertexBuffers[index], &vertexOffsets[index]);
    // The topology is a dynamic state here, as Metal names it with the draw and not in the
    // pipeline.
    vkCmdSetPrimitiveTopology(commands, kTopologies[type]);
    // What the draw reads stays alive until the command buffer is done.
    for (MTLStageBindings* stage : {&m_Vertex, &m_Fragment})
    {
        // Slots unchanged since the last draw are already held by the command buffer. A refused
        // draw returns earlier and leaves the flag set for the next one.
        if (!stage->changed)
            continue;
        stage->changed = false;
        for (MTLStrong<MTLBuffer>& buffer : stage->buffers)
            if (buffer)
                m_CommandBuffer->KeepUntilCompleted(buffer.Get());
        for (MTLStrong<MTLTexture>& texture : stage->textures)
            if (texture)
                m_CommandBuffer->KeepUntilCompleted(texture.Get());
        for (MTLStrong<MTLSamplerState>& sampler : stage->samplers)
            if (sampler)
                m_CommandBuffer->KeepUntilCompleted(sampler.Get());
    }
    return true;
}

// PrepareDraw must come right before the draw, as it records the state the draw uses.
void MTLRenderCommandEncoder::DrawPrimitives(MTLPrimitiveType type, uint32_t vertexStart, uint32_t vertexCount,
                                             uint32_t instanceCount, uint32_t baseInstance)
{
    m_CommandBuffer->GetDevice()->GetCallLog().Add("drawPrimitives:vertexStart:vertexCount:instanceCount: %d %u %u %u",
                                                   int(type), vertexStart, vertexCount, instanceCount);
    // Empty draws are dropped before PrepareDraw, so they neither log a refusal nor interrupt
    // rendering.
    if (vertexCount == 0 || instanceCount == 0 || !PrepareDraw(type, "drawPrimitives:"))
        return;
    vkCmdDraw(m_Pass->commands, vertexCount, instanceCount, vertexStart, baseInstance);
}

namespace
{
// Checks the offset before subtracting it, so the remainder cannot wrap, and divides instead of
// multiplying, so a large count cannot overflow. A 100-byte buffer at offset 40 has room for 60 /
// 2 = 30 short indices or 15 long ones.
bool IndexRangeFits(MTLBuffer* indexBuffer, MTLIndexType indexType, size_t offset, uint64_t count, const char* call)
{
    const size_t size = indexType == MTLIndexTypeUInt32 ? 4 : 2;
    if (indexBuffer != nullptr && offset % size == 0 && offset <= indexBuffer->GetLength() &&
        count <= (indexBuffer->GetLength() - offset) / size)
        return true;
    ErrorStringMsg("Metal: %s refused: the indices lie outside their buffer or off their alignment", call);
    return false;
}
} // namespace

// The cheap argument checks run first; PrepareDraw comes last because it records commands and may
// restart rendering.
void MTLRenderCommandEncoder::DrawIndexedPrimitives(MTLPrimitiveType type, uint32_t indexCount, MTLIndexType indexType,
                                                    MTLBuffer* indexBuffer, size_t indexBufferOffset,
                                                    uint32_t instanceCount, int32_t baseVertex, uint32_t baseInstance)
{
    m_CommandBuffer->GetDevice()->GetCallLog().Add(
        "drawIndexedPrimitives:indexCount:indexType:indexBuffer:indexBufferOffset:instanceCount: %d %u %d %zu %u",
        int(type), indexCount, int(indexType), indexBufferOffset, instanceCount);
    if (indexCount == 0 || instanceCount == 0 ||
        !IndexRangeFits(indexBuffer, indexType, indexBufferOffset, indexCount, "drawIndexedPrimitives:") ||
        !PrepareDraw(type, "drawIndexedPrimitives:"))
        return;
    m_CommandBuffer->KeepUntilCompleted(indexBuffer);
    // Bound from the start of the buffer, with the offset passed as a first index instead.
    vkCmdBindIndexBuffer(m_Pass->commands, indexBuffer->GetVulkanBuffer(), 0,
                         indexType == MTLIndexTypeUInt32 ? VK_INDEX_TYPE_UINT32 : VK_INDEX_TYPE_UINT16);
    // Exact, since IndexRangeFits has checked the alignment: offset 40 is short index 20 or long
    // index 10.
    const uint32_t first = uint32_t(indexBufferOffset / (indexType == MTLIndexTypeUInt32 ? 4 : 2));
    vkCmdDrawIndexed(m_Pass->commands, indexCount, instanceCount, first, baseVertex, baseInstance);
}

// The GPU reads the counts from the buffer, so only the place of the arguments can be checked
// here, not their values.
void MTLRenderCommandEncoder::DrawPrimitivesIndirect(MTLPrimitiveType type, MTLBuffer* indirectBuffer,
                                                     size_t indirectBufferOffset)
{
    m_CommandBuffer->GetDevice()->GetCallLog().Add("drawPrimitives:indirectBuffer:indirectBufferOffset: %d %zu",
                                                   int(type), indirectBufferOffset);
    // Vulkan requires a multiple of four. The length is compared before the subtraction, which
    // would otherwise wrap for an offset beyond the end.
    if (indirectBuffer == nullptr || indirectBufferOffset % 4 != 0 ||
        indirectBufferOffset > indirectBuffer->GetLength() ||
        indirectBuffer->GetLength() - indirectBufferOffset < sizeof(VkDrawIndirectCommand))
    {
        ErrorString("Metal: drawPrimitives:indirectBuffer: refused: the arguments lie outside their buffer");
        return;
    }
    if (!PrepareDraw(type, "drawPrimitives:indirectBuffer:"))
        return;
    // The GPU reads the arguments when it executes the draw, well after this call returns.
    m_CommandBuffer->KeepUntilCompleted(indirectBuffer);
    vkCmdDrawIndirect(m_Pass->commands, indirectBuffer->GetVulkanBuffer(), indirectBufferOffset, 1,
                      sizeof(VkDrawIndirectCommand));
}

void MTLRenderCommandEncoder::DrawIndexedPrimitivesIndirect(MTLPrimitiveType type, MTLIndexType indexType,
                                                            MTLBuffer* indexBuffer, size_t indexBufferOffset,
                                                            MTLBuffer* indirectBuffer, size_t indirectBufferOffset)
{
    m_CommandBuffer->GetDevice()->GetCallLog().Add(
        "drawIndexedPrimitives:indexType:indexBuffer:indexBufferOffset:indirectBuffer:indirectBufferOffset: %d %d %zu "
        "%zu",
        int(type), int(indexType), indexBufferOffset, indirectBufferOffset);
    // The indexed arguments take 20 bytes, so in a 64-byte buffer the last offset accepted is 44.
    if (indirectBuffer == nullptr || indirectBufferOffset % 4 != 0 ||
        indirectBufferOffset > indirectBuffer->GetLength() ||
        indirectBuffer->GetLength() - indirectBufferOffset < sizeof(VkDrawIndexedIndirectCommand))
    {
        ErrorString("Metal: drawIndexedPrimitives:indirectBuffer: refused: the arguments lie outside their buffer");
        return;
    }
    // The index count lies in the indirect buffer and is not known here, so zero is passed and
    // only the offset and its alignment are checked.
    if (!IndexRangeFits(indexBuffer, indexType, indexBufferOffset, 0, "drawIndexedPrimitives:indirectBuffer:") ||
        !PrepareDraw(type, "drawIndexedPrimitives:indirectBuffer:"))
        return;
    m_CommandBuffer->KeepUntilCompleted(indexBuffer);
    m_CommandBuffer->KeepUntilCompleted(indirectBuffer);
    // Here the offset goes into the binding, unlike in DrawIndexedPrimitives, because the first
    // index comes from the indirect arguments and counts from this point.
    vkCmdBindIndexBuffer(m_Pass->commands, indexBuffer->GetVulkanBuffer(), indexBufferOffset,
                         indexType == MTLIndexTypeUInt32 ? VK_INDEX_TYPE_UINT32 : VK_INDEX_TYPE_UINT16);
    vkCmdDrawIndexedIndirect(m_Pass->commands, indirectBuffer->GetVulkanBuffer(), indirectBufferOffset, 1,
                             sizeof(VkDrawIndexedIndirectCommand));
}
