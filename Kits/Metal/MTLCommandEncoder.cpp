/*
 * Turns Metal encoder calls into Vulkan commands or stored bindings. Blit calls check their ranges
 * and record straight into the command buffer, which then keeps the resources alive until the GPU
 * is done. The render and compute setters shown record no commands: they fill slot tables for
 * their stage. Calls are also written to the device's log, and an encoder that has ended refuses
 * further work with an error.
 */
#include "Kits/Metal/MTLCommandEncoder.h"

#include "Kits/Metal/MTLBuffer.h"
#include "Kits/Metal/MTLCommandQueue.h"
#include "Kits/Metal/MTLDevice.h"
#include "Kits/Metal/MTLSamplerState.h"
#include "Kits/Metal/VulkanContext.h"
#include "Runtime/Core/Log/LogAssert.h"

#include <cstring>

// Only the first call has any effect. OnEnd runs while the encoder still counts as open, and the
// command buffer is told last, when the encoder already refuses calls.
void MTLCommandEncoder::EndEncoding()
{
    if (m_Ended)
        return;
    m_CommandBuffer->GetDevice()->GetCallLog().Add("endEncoding");
    OnEnd();
    m_Ended = true;
    m_CommandBuffer->EncoderEnded(this);
}

// The guard at the head of the encoding calls; the given name goes into the error so that the
// offending call can be found.
bool MTLCommandEncoder::IsOpen(const char* call) const
{
    if (!m_Ended)
        return true;
    ErrorStringMsg("Metal: %s on an encoder that has ended encoding", call);
    return false;
}

void MTLBlitCommandEncoder::CopyFromBuffer(MTLBuffer* source, size_t sourceOffset, MTLBuffer* destination,
                                           size_t destinationOffset, size_t size)
{
    if (!IsOpen("copyFromBuffer:"))
        return;
    m_CommandBuffer->GetDevice()->GetCallLog().Add(
        "copyFromBuffer:sourceOffset:toBuffer:destinationOffset:size: %zu %zu %zu", sourceOffset, destinationOffset,
        size);
    // The size is compared with the room left after the offset, because offset + size could wrap
    // around. With length 16 and offset 8, a size of 10 exceeds the remaining 8 and is refused.
    // The offset must be tested first, or the subtraction itself could wrap.
    if (source == nullptr || destination == nullptr || sourceOffset > source->GetLength() ||
        size > source->GetLength() - sourceOffset || destinationOffset > destination->GetLength() ||
        size > destination->GetLength() - destinationOffset)
    {
        ErrorString("Metal: copyFromBuffer: range outside its buffers; nothing copied");
        return;
    }
    // Vulkan does not allow an empty copy region, so a valid request for nothing ends here.
    if (size == 0)
        return;
    VkBufferCopy region = {sourceOffset, destinationOffset, size};
    vkCmdCopyBuffer(m_CommandBuffer->GetVulkanCommands(), source->GetVulkanBuffer(), destination->GetVulkanBuffer(), 1,
                    &region);
    // The copy runs after this call returns, so the command buffer holds both buffers in case the
    // caller releases them.
    m_CommandBuffer->KeepUntilCompleted(source);
    m_CommandBuffer->KeepUntilCompleted(destination);
}

void MTLBlitCommandEncoder::FillBuffer(MTLBuffer* buffer, MTLRange range, uint8_t value)
{
    if (!IsOpen("fillBuffer:"))
        return;
    m_CommandBuffer->GetDevice()->GetCallLog().Add("fillBuffer:range:value: %llu %llu %u",
                                                   (unsigned long long)range.location, (unsigned long long)range.length,
                                                   unsigned(value));
    // The same order as in CopyFromBuffer: the location is checked first so that the subtraction
    // cannot wrap.
    if (buffer == nullptr || range.location > buffer->GetLength() ||
        range.length > buffer->GetLength() - range.location)
    {
        ErrorString("Metal: fillBuffer: range outside its buffer; nothing filled");
        return;
    }
    if (range.length == 0)
        return;
    // vkCmdFillBuffer writes whole words at word offsets; other ranges go through a staged copy.
    const uint32_t word = uint32_t(value) * 0x01010101u;
    // Location 4 with length 8 is filled directly; location 2 with length 4 is not, although its
    // length is whole words.
    if (range.location % 4 == 0 && range.length % 4 == 0)
    {
        vkCmdFillBuffer(m_CommandBuffer->GetVulkanCommands(), buffer->GetVulkanBuffer(), range.location, range.length,
                        word);
        m_CommandBuffer->KeepUntilCompleted(buffer);
        return;
    }
    MTLBuffer* staging = MTLBuffer::Create(buffer->GetDevice(), nullptr, range.length, 0);
    if (staging == nullptr)
        return;
    // The staging bytes are written by the CPU now, before the command buffer can be committed,
    // and the GPU copies them later.
    std::memset(staging->Contents(), value, range.length);
    VkBufferCopy region = {0, range.location, range.length};
    vkCmdCopyBuffer(m_CommandBuffer->GetVulkanCommands(), staging->GetVulkanBuffer(), buffer->GetVulkanBuffer(), 1,
                    &region);
    m_CommandBuffer->KeepUntilCompleted(staging);
    m_CommandBuffer->KeepUntilCompleted(buffer);
    // Gives up the reference from Create. This has to follow KeepUntilCompleted, which is what
    // keeps the staging buffer alive for the GPU.
    staging->Release();
}

namespace
{
// Halves the size once per level and never goes below 1: a size of 5 gives 2 at level 1 and 1 at
// levels 2 and 3.
uint32_t LevelExtent(uint32_t size, uint32_t level)
{
    return size >> level > 0 ? size >> level : 1;
}

// Whether the region lies inside the level and slice of the texture.
bool RegionInside(const MTLTexture& texture, uint32_t slice, uint32_t level, MTLOrigin origin, MTLSize size)
{
    // Also keeps the shifts below within the texture's real levels.
    if (level >= texture.GetMipmapLevelCount() || slice >= texture.GetSliceCount())
        return false;
    // The sums are made in 64 bits, so a huge origin plus a size cannot wrap around and appear to
    // fit.
    const uint64_t width = LevelExtent(texture.GetWidth(), level);
    const uint64_t height = LevelExtent(texture.GetHeight(), level);
    // Anything but a 3D texture is one texel deep, so a region with content must have z at 0 and a
    // depth of 1 there; slices are chosen by the slice argument.
    const uint64_t depth = texture.GetTextureType() == MTLTextureType3D ? LevelExtent(texture.GetDepth(), level) : 1;
    return uint64_t(origin.x) + size.width <= width && uint64_t(origin.y) + size.height <= height &&
           uint64_t(origin.z) + size.depth <= depth;
}

} // namespace

void MTLBlitCommandEncoder::CopyFromTexture(MTLTexture* source, uint32_t sourceSlice, uint32_t sourceLevel,
                                            MTLOrigin sourceOrigin, MTLSize sourceSize, MTLTexture* destination,
                                            uint32_t destinationSlice, uint32_t destinationLevel,
                                            MTLOrigin destinationOrigin)
{
    if (!IsOpen("copyFromTexture:"))
        return;
    m_CommandBuffer->GetDevice()->GetCallLog().Add(
        "copyFromTexture:sourceSlice:sourceLevel:sourceOrigin:sourceSize:toTexture:destinationSlice:"
        "destinationLevel:destinationOrigin: %u %u (%u %u %u) (%u %u %u) %u %u (%u %u %u)",
        sourceSlice, sourceLevel, sourceOrigin.x, sourceOrigin.y, sourceOrigin.z, sourceSize.width, sourceSize.height,
        sourceSize.depth, destinationSlice, destinationLevel, destinationOrigin.x, destinationOrigin.y,
        destinationOrigin.z);
    // Holds the first reason that applies. The null test has to lead the chain, since the later
    // tests read both textures.
    const char* refusal = nullptr;
    if (source == nullptr || destination == nullptr)
        refusal = "no texture";
    else if (source->GetPixelFormat() != destination->GetPixelFormat() ||
             source->GetSampleCount() != destination->GetSampleCount())
        refusal = "the pixel formats or sample counts differ";
    else if (source->GetStorageMode() == MTLStorageModeMemoryless ||
             destination->GetStorageMode() == MTLStorageModeMemoryless)
        refusal = "memoryless textures hold nothing outside a pass";
    else if (!RegionInside(*source, sourceSlice, sourceLevel, sourceOrigin, sourceSize) ||
             !RegionInside(*destination, destinationSlice, destinationLevel, destinationOrigin, sourceSize))
        refusal = "the region reaches outside a texture";
    if (refusal != nullptr)
    {
        ErrorStringMsg("Metal: copyFromTexture: refused: %s", refusal);
        return;
    }
    // As with buffers, Vulkan wants a non-empty extent; the region has been checked by now, so a
    // bad empty request is still reported.
    if (sourceSize.width == 0 || sourceSize.height == 0 || sourceSize.depth == 0)
        return;
    // One set of aspects serves both sides, because the pixel formats were found equal above.
    const VkImageAspectFlags aspects = source->GetVulkanAspects();
    const bool volume = source->GetTextureType() == MTLTextureType3D;
    VkImageCopy copy = {};
    // A view names a window of its parent's image: its levels and slices start further in.
    copy.srcSubresource = {aspects, source->GetParentRelativeLevel() + sourceLevel,
                           volume ? 0 : source->GetParentRelativeSlice() + sourceSlice, 1};
    copy.srcOffset = {int32_t(sourceOrigin.x), int32_t(sourceOrigin.y), int32_t(sourceOrigin.z)};
    copy.dstSubresource = {aspects, destination->GetParentRelativeLevel() + destinationLevel,
                           volume ? 0 : destination->GetParentRelativeSlice() + destinationSlice, 1};
    copy.dstOffset = {int32_t(destinationOrigin.x), int32_t(destinationOrigin.y), int32_t(destinationOrigin.z)};
    copy.extent = {sourceSize.width, sourceSize.height, sourceSize.depth};
    VkCommandBuffer commands = m_CommandBuffer->GetVulkanCommands();
    // Vulkan does not order a copy against neighbouring commands by itself, so one barrier
    // separates it from earlier work and the other from what follows. Both images are used in the
    // general layout, so no transition is recorded here.
    VulkanFullBarrier(commands);
    vkCmdCopyImage(commands, source->GetVulkanImage(), VK_IMAGE_LAYOUT_GENERAL, destination->GetVulkanImage(),
                   VK_IMAGE_LAYOUT_GENERAL, 1, &copy);
    VulkanFullBarrier(commands);
    m_CommandBuffer->KeepUntilCompleted(source);
    m_CommandBuffer->KeepUntilCompleted(destination);
}

namespace
{
// Stores the object only when the index is in range and tells the caller whether it did; a refused
// index leaves every slot as it was.
template <typename T> bool SetSlot(MTLStrong<T>* slots, uint32_t count, T* object, uint32_t index, const char* call)
{
    if (index >= count)
    {
        ErrorStringMsg("Metal: %s index %u is beyond the %u slots", call, index, count);
        return false;
    }
    slots[index].Set(object);
    return true;
}

void SetBufferSlot(MTLStageBindings& bindings, MTLBuffer* buffer, size_t offset, uint32_t index, const char* call)
{
    // The offset is written only when the buffer was accepted, so the two arrays stay in step and
    // the offset array is never indexed out of range.
    if (SetSlot(bindings.buffers, MTLStageBindings::kBufferSlots, buffer, index, call))
        bindings.bufferOffsets[index] = offset;
}
} // namespace

void MTLRenderCommandEncoder::SetVertexBuffer(MTLBuffer* buffer, size_t offset, uint32_t index)
{
    // Unlike the blit calls, the setters log before they check for an ended encoder, so a refused
    // call still appears in the log.
    m_CommandBuffer->GetDevice()->GetCallLog().Add("setVertexBuffer:offset:atIndex: %zu %u", offset, index);
    // Marks the vertex bindings as touched; the flag goes up before the checks, so it does not
    // prove that a slot really changed.
    m_Vertex.changed = true;
    if (IsOpen("setVertexBuffer:"))
        SetBufferSlot(m_Vertex, buffer, offset, index, "setVertexBuffer:");
}

// Vertex and fragment bindings are separate tables, so the same index can hold a different buffer
// for each stage.
void MTLRenderCommandEncoder::SetFragmentBuffer(MTLBuffer* buffer, size_t offset, uint32_t index)
{
    m_CommandBuffer->GetDevice()->GetCallLog().Add("setFragmentBuffer:offset:atIndex: %zu %u", offset, index);
    m_Fragment.changed = true;
    if (IsOpen("setFragmentBuffer:"))
        SetBufferSlot(m_Fragment, buffer, offset, index, "setFragmentBuffer:");
}

void MTLComputeCommandEncoder::SetBuffer(MTLBuffer* buffer, size_t offset, uint32_t index)
{
    m_CommandBuffer->GetDevice()->GetCallLog().Add("setBuffer:offset:atIndex: %zu %u", offset, index);
    // Compute has a single table, and its setters raise no changed flag.
    if (IsOpen("setBuffer:"))
        SetBufferSlot(m_Bindings, buffer, offset, index, "setBuffer:");
}

void MTLRenderCommandEncoder::SetVertexTexture(MTLTexture* texture, uint32_t index)
{
    m_CommandBuffer->GetDevice()->GetCallLog().Add("setVertexTexture:atIndex: %u", index);
    m_Vertex.changed = true;
    // Textures have their own slots and limit, so texture index 0 and buffer index 0 do not
    // collide.
    if (IsOpen("setVertexTexture:"))
        SetSlot(m_Vertex.textures, MTLStageBindings::kTextureSlots, texture, index, "setVertexTexture:");
}

void MTLRenderCommandEncoder::SetFragmentTexture(MTLTexture* texture, uint32_t index)
{
    m_CommandBuffer->GetDevice()->GetCallLog().Add("setFragmentTexture:atIndex: %u", index);
    m_Fragment.changed = true;
    // Touches the fragment table alone; a texture needed by both stages has to be set on each.
    if (IsOpen("setFragmentTexture:"))
        SetSlot(m_Fragment.textures, MTLStageBindings::kTextureSlots, texture, index, "setFragmentTexture:");
}

void MTLRenderCommandEncoder::SetVertexSamplerState(MTLSamplerState* sampler, uint32_t index)
{
    m_CommandBuffer->GetDevice()->GetCallLog().Add("setVertexSamplerState:atIndex: %u", index);
    m_Vertex.changed = true;
    // Samplers are bound apart from textures, so one sampler can serve several textures.
    if (IsOpen("setVertexSamplerState:"))
        SetSlot(m_Vertex.samplers, MTLStageBindings::kSamplerSlots, sampler, index, "setVertexSamplerState:");
}

void MTLRenderCommandEncoder::SetFragmentSamplerState(MTLSamplerState* sampler, uint32_t index)
{
    m_CommandBuffer->GetDevice()->GetCallLog().Add("setFragmentSamplerState:atIndex: %u", index);
    m_Fragment.changed = true;
    if (IsOpen("setFragmentSamplerState:"))
        SetSlot(m_Fragment.samplers, MTLStageBindings::kSamplerSlots, sampler, index, "setFragmentSamplerState:");
}

void MTLComputeCommandEncoder::SetTexture(MTLTexture* texture, uint32_t index)
{
    m_CommandBuffer->GetDevice()->GetCallLog().Add("setTexture:atIndex: %u", index);
    if (IsOpen("setTexture:"))
        SetSlot(m_Bindings.textures, MTLStageBindings::kTextureSlots, texture, index, "setTexture:");
}

void MTLComputeCommandEncoder::SetSamplerState(MTLSamplerState* sampler, uint32_t index)
{
    m_CommandBuffer->GetDevice()->GetCallLog().Add("setSamplerState:atIndex: %u", index);
    if (IsOpen("setSamplerState:"))
        SetSlot(m_Bindings.samplers, MTLStageBindings::kSamplerSlots, sampler, index, "setSamplerState:");
}

// Builds each level from the one above it with a linear blit, so level 0 must hold its final
// contents before this is recorded.
void MTLBlitCommandEncoder::GenerateMipmaps(MTLTexture* texture)
{
    if (!IsOpen("generateMipmapsForTexture:"))
        return;
    // A null texture is logged with 0 levels, and the call is logged even when nothing is left to
    // do.
    m_CommandBuffer->GetDevice()->GetCallLog().Add("generateMipmapsForTexture: %u",
                                                   texture != nullptr ? texture->GetMipmapLevelCount() : 0u);
    if (texture == nullptr || texture->GetMipmapLevelCount() < 2)
        return;
    // Vulkan allows neither linear filtering of depth or stencil data nor blits of multisampled
    // images, so these are turned away before a command is recorded.
    if (texture->IsStoredConverted() || texture->GetVulkanAspects() != VK_IMAGE_ASPECT_COLOR_BIT ||
        texture->GetSampleCount() > 1)
    {
        ErrorString("Metal: generateMipmapsForTexture: refused for a texture the kit converts, a depth or stencil "
                    "texture or a multisampled one");
        return;
    }
    VkCommandBuffer commands = m_CommandBuffer->GetVulkanCommands();
    const uint32_t slices = texture->GetSliceCount();
    const bool volume = texture->GetTextureType() == MTLTextureType3D;
    VkImage image = texture->GetVulkanImage();
    for (uint32_t level = 1; level < texture->GetMipmapLevelCount(); ++level)
    {
        // Needed in every round: the level read now was written by the previous blit, which must
        // be complete first.
        VulkanFullBarrier(commands);
        auto size = [&](uint32_t extent, uint32_t l) { return int32_t(extent >> l > 0 ? extent >> l : 1); };
        VkImageBlit blit = {};
        // An array's slices are all blitted in one command as layers. A volume has one layer, and
        // its depth shrinks along with its width and height.
        blit.srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, level - 1, 0, volume ? 1 : slices};
        blit.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, level, 0, volume ? 1 : slices};
        // The first corner of each box stays at zero from the initialiser, so only the far corner
        // is set. An 8x4 texture goes to 4x2, then 2x1, then 1x1.
        blit.srcOffsets[1] = {size(texture->GetWidth(), level - 1), size(texture->GetHeight(), level - 1),
                              volume ? size(texture->GetDepth(), level - 1) : 1};
        blit.dstOffsets[1] = {size(texture->GetWidth(), level), size(texture->GetHeight(), level),
                              volume ? size(texture->GetDepth(), level) : 1};
        vkCmdBlitImage(commands, image, VK_IMAGE_LAYOUT_GENERAL, image, VK_IMAGE_LAYOUT_GENERAL, 1, &blit,
                       VK_FILTER_LINEAR);
    }
    // One reference covers all the blits, as they read and write the same image.
    m_CommandBuffer->KeepUntilCompleted(texture);
}
