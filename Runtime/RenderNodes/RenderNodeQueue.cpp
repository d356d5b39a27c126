/*
 * Gives the queue its release order and hands out the memory that nodes point into. Release walks
 * the whole node array, not the renderer and projector counts, so each slot must hold fields that
 * ReleaseRenderNode can read. Carved data has no free of its own: it lives until the queue frees
 * its pages.
 */
#include "Runtime/RenderNodes/RenderNodeQueue.h"

#include "Runtime/GfxDevice/ShaderPropertySheet.h"
#include "Runtime/Materials/Material.h"

namespace
{
constexpr size_t kCarveAlignment = 8;
}

RenderNodeQueue::RenderNodeQueue(MemoryLabel label) : m_Nodes(label), m_Allocator("RenderNodeQueue", label) {}

RenderNodeQueue::~RenderNodeQueue()
{
    Release();
}

void RenderNodeQueue::Release()
{
    for (size_t i = 0; i < m_Nodes.size(); ++i)
        ReleaseRenderNode(m_Nodes[i]);
    // The pages go after the node loop because carved material lists are still read while the
    // nodes drop their references.
    m_Nodes.release_storage();
    m_Allocator.ReleaseAll();
    m_RendererNodeCount = 0;
    m_ProjectorNodeCount = 0;
}

bool RenderNodeQueue::ResizeNodes(size_t count)
{
    if (count > m_Nodes.capacity() && !m_Nodes.reserve(count))
        return false;
    return m_Nodes.resize_uninitialized(count);
}

void ReleaseRenderNode(RenderNode& node)
{
    // The callback runs first, while the node still has its properties and materials. Clearing the
    // fields afterwards means a second call finds nothing left to drop.
    if (node.cleanupCallback != nullptr)
        node.cleanupCallback(node);
    node.cleanupCallback = nullptr;
    if (node.settings.customProperties != nullptr)
        node.settings.customProperties->Release();
    node.settings.customProperties = nullptr;
    if (node.materialCount > 0 && node.materials != nullptr)
    {
        for (int32_t i = 0; i < node.materialCount; ++i)
        {
            if (node.materials[i].sharedData != nullptr)
                node.materials[i].sharedData->Release();
        }
    }
    node.materials = nullptr;
    node.materialCount = 0;
}

void* CarveRenderNodeData(PageScratchBuffer& scratch, size_t size)
{
    // Rounds up to a multiple of 8, so 20 bytes take 24 and the next item starts aligned.
    const size_t rounded = (size + kCarveAlignment - 1) & ~(kCarveAlignment - 1);
    if (scratch.data == nullptr || scratch.used + rounded > scratch.capacity)
    {
        // A full allocator would only repeat its error for every renderer that asks.
        if (scratch.allocator == nullptr || scratch.allocator->GetPageCount() >= PageAllocator::kMaxPages)
        {
            scratch.data = nullptr;
            scratch.used = scratch.capacity = 0;
            return nullptr;
        }
        // A request of 40000 bytes gets a page of its own size. Whatever was left of the previous
        // page is not used again.
        const size_t pageSize = rounded > PageAllocator::kDefaultPageSize ? rounded : PageAllocator::kDefaultPageSize;
        if (pageSize > UINT32_MAX)
            return nullptr;
        scratch.StartNewPage(static_cast<uint32_t>(pageSize));
        if (scratch.data == nullptr)
            return nullptr;
    }
    void* item = static_cast<uint8_t*>(scratch.data) + scratch.used;
    scratch.used += static_cast<uint32_t>(rounded);
    return item;
}
