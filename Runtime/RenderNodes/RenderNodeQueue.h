#pragma once
// RenderNodeQueue: the nodes of one culling pass in one dense array, and the page allocator
// ("RenderNodeQueue") from which per-node data (material lists, per-type draw data) is carved,
// so that nodes are filled from jobs without general allocation and released all at once.
// The nodes in use are the renderer nodes followed by the projector nodes.
//
// Release (and the destructor) runs every node's cleanup callback in order, drops the node's
// property-sheet and material references, frees the node storage, then every page.
//
// Threads: made, resized and released by the thread that owns it once no job writes it; node
// preparation jobs write disjoint ranges of nodes, each carving from its own scratch buffer.

#include "Runtime/Core/Allocator/PageAllocator.h"
#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/RenderNodes/RenderNode.h"

#include <cstddef>
#include <cstdint>

class RenderNodeQueue
{
public:
    explicit RenderNodeQueue(MemoryLabel label);
    ~RenderNodeQueue();
    RenderNodeQueue(const RenderNodeQueue&) = delete;
    RenderNodeQueue& operator=(const RenderNodeQueue&) = delete;

    void Release();

    dynamic_array<RenderNode>& GetNodes() { return m_Nodes; }
    const dynamic_array<RenderNode>& GetNodes() const { return m_Nodes; }
    RenderNode& GetNode(size_t index) { return m_Nodes[index]; }
    const RenderNode& GetNode(size_t index) const { return m_Nodes[index]; }
    size_t GetNodeArraySize() const { return m_Nodes.size(); }
    // Grows the capacity to exactly count when short of it, then sets the size.
    bool ResizeNodes(size_t count);

    uint32_t GetRendererNodeCount() const { return m_RendererNodeCount; }
    void SetRendererNodeCount(uint32_t count) { m_RendererNodeCount = count; }
    uint32_t GetProjectorNodeCount() const { return m_ProjectorNodeCount; }
    void SetProjectorNodeCount(uint32_t count) { m_ProjectorNodeCount = count; }
    uint32_t GetSizeInUse() const { return m_RendererNodeCount + m_ProjectorNodeCount; }

    PageAllocator& GetAllocator() { return m_Allocator; }
    MemoryLabel GetLabel() const { return m_Nodes.get_memory_label(); }

private:
    dynamic_array<RenderNode> m_Nodes;
    PageAllocator m_Allocator;
    uint32_t m_RendererNodeCount = 0;
    uint32_t m_ProjectorNodeCount = 0;
};

// Drops what one node holds: its cleanup callback, its property-sheet reference and its
// material references; the node is left without them.
void ReleaseRenderNode(RenderNode& node);

// Carves size bytes (rounded up to 8) from the scratch buffer, starting a page of at least
// 32 KB (or size when larger) when the current one lacks room. Null once the allocator has no
// page left; the scratch buffer is then left without a page (data null), which is how the node
// preparation knows to report the nodes it dropped.
void* CarveRenderNodeData(PageScratchBuffer& scratch, size_t size);
