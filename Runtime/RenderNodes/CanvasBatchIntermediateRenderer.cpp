/*
 * Draws UI canvas batches through render nodes that keep working after the renderer has let go of
 * its buffers. Create takes a block from the shared pool, links the renderer to the buffers' owner
 * and puts it into a camera's list or the global one; AddSubBatch then appends draw ranges.
 * FillRenderNode copies that state into scratch memory with references of its own, so the draw and
 * cleanup callbacks work from the copy and never touch the renderer. The pool must exist before
 * the first Create and stay until the last renderer is deleted, because operator delete hands
 * blocks back through it.
 */
#include "Runtime/RenderNodes/CanvasBatchIntermediateRenderer.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Allocator/PoolAllocator.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/ScopedGfxBuffer.h"
#include "Runtime/GfxDevice/ShaderPropertySheet.h"
#include "Runtime/RenderNodes/RenderNode.h"
#include "Runtime/RenderNodes/RenderNodeQueue.h"
#include "Runtime/RenderNodes/SceneRendererRegistry.h"

#include <new>

namespace
{
constexpr int kCanvasBatchRendererType = 11;
constexpr uint32_t kPoolBubbleSize = 65536;
constexpr int32_t kPoolAlignment = 16;

// Null before CreateCanvasBatchRendererPool and again after DestroyCanvasBatchRendererPool; Create
// tests it to refuse work outside that span.
PoolAllocator* s_Pool = nullptr;

void Retain(ThreadSharedObject* object)
{
    if (object != nullptr)
        object->AddRef();
}

// Clearing the pointer turns a second release into a no-op, which matters because the owner's
// notice and the destructor both release the same members.
template <typename T> void ReleaseAndClear(T*& object)
{
    if (object != nullptr)
        object->Release();
    object = nullptr;
}

typedef CanvasBatchIntermediateRenderer::SubBatch SubBatch;

// The sub-batches start at the first byte past the record, so this holds only for a record carved
// with room for them, as FillRenderNode does.
SubBatch* SubBatchesOf(CanvasBatchNodeData& data)
{
    return reinterpret_cast<SubBatch*>(&data + 1);
}

void DrawCanvasBatchNode(const RenderNode& node, uint32_t /*subMeshIndex*/, uint32_t channelMask)
{
    CanvasBatchNodeData& data = *static_cast<CanvasBatchNodeData*>(node.customData);
    // Create accepts null buffers, so a node can arrive here with nothing to draw from.
    if (data.vertexBuffer == nullptr || data.indexBuffer == nullptr)
        return;
    GfxDevice& device = GetGfxDevice();
    const GfxVertexStream stream = {data.vertexBuffer->GetBuffer(), uint32_t(data.vertexStride)};
    const SubBatch* subBatches = SubBatchesOf(data);
    for (uint32_t i = 0; i < data.subBatchCount; ++i)
    {
        // Each sub-batch needs a draw call of its own because its sheet is applied between draws;
        // a null sheet applies nothing.
        if (subBatches[i].properties != nullptr)
            device.ApplyShaderProperties(*subBatches[i].properties);
        device.DrawBuffers(data.indexBuffer->GetBuffer(), &stream, 1, &subBatches[i].range, 1, data.vertexDeclaration,
                           channelMask);
    }
}

// Drops the references FillRenderNode took. The block itself lies in the scratch pages and is not
// freed here. The zeroed count and cleared pointers make a repeated cleanup harmless.
void CleanupCanvasBatchNode(RenderNode& node)
{
    CanvasBatchNodeData* data = static_cast<CanvasBatchNodeData*>(node.customData);
    if (data == nullptr)
        return;
    SubBatch* subBatches = SubBatchesOf(*data);
    for (uint32_t i = 0; i < data->subBatchCount; ++i)
        ReleaseAndClear(subBatches[i].properties);
    data->subBatchCount = 0;
    ReleaseAndClear(data->vertexBuffer);
    ReleaseAndClear(data->indexBuffer);
}
} // namespace

void CanvasAssetUser::LinkTo(CanvasAssetUserList& owner)
{
    // Leaving the old list also resets m_Previous to null, which the new head needs. With A, B in
    // the list, linking C gives C, A, B.
    Unlink();
    m_Owner = &owner;
    m_Next = owner.m_First;
    if (m_Next != nullptr)
        m_Next->m_Previous = this;
    owner.m_First = this;
}

void CanvasAssetUser::Unlink()
{
    if (m_Owner == nullptr)
        return;
    // A user without a predecessor is the head, so the owner's first pointer has to move on
    // instead.
    if (m_Previous != nullptr)
        m_Previous->m_Next = m_Next;
    else
        m_Owner->m_First = m_Next;
    if (m_Next != nullptr)
        m_Next->m_Previous = m_Previous;
    m_Owner = nullptr;
    m_Previous = nullptr;
    m_Next = nullptr;
}

CanvasAssetUserList::~CanvasAssetUserList()
{
    // Unlink moves m_First to the next user, so the loop ends once the list is empty.
    while (m_First != nullptr)
        m_First->Unlink();
}

void CanvasAssetUserList::ReleaseGPUResources()
{
    // The next link is read after the call, so a user must stay alive and linked while it releases
    // its resources.
    for (CanvasAssetUser* user = m_First; user != nullptr; user = user->m_Next)
        user->ReleaseGPUResources();
}

CanvasBatchIntermediateRenderer::CanvasBatchIntermediateRenderer()
    : IntermediateRenderer(kCanvasBatchRendererType), m_SubBatches(kMemDynamicArray)
{
}

CanvasBatchIntermediateRenderer::~CanvasBatchIntermediateRenderer()
{
    ReleaseGPUResources();
    // The base destructor calls Unlink again, which then returns at the null owner.
    Unlink();
}

void CanvasBatchIntermediateRenderer::operator delete(void* block)
{
    if (s_Pool != nullptr)
        s_Pool->Deallocate(block);
}

CanvasBatchIntermediateRenderer*
CanvasBatchIntermediateRenderer::Create(CanvasAssetUserList& owner, ScopedGfxBuffer* vertexBuffer,
                                        VertexDeclaration* vertexDeclaration, int32_t vertexStride,
                                        ScopedGfxBuffer* indexBuffer, const Matrix4x4f& worldMatrix,
                                        uint16_t sortTieBreak, const AABB& localBounds, int32_t materialInstanceId,
                                        int32_t layer, int castShadows, bool receiveShadows, int32_t cameraInstanceId)
{
    IntermediateRenderers* list = nullptr;
    if (cameraInstanceId == 0)
        list = &GetSceneRendererRegistry().GetIntermediateRenderers();
    else if (PerCameraIntermediateRenderers* perCamera = GetPerCameraIntermediateRenderers())
        list = perCamera->GetOrCreate(cameraInstanceId);
    // The list is checked before a block is taken, so no block is used up for a renderer that no
    // list would own.
    void* block = s_Pool != nullptr && list != nullptr ? s_Pool->AllocateBlock() : nullptr;
    if (block == nullptr)
    {
        ErrorString("A canvas batch renderer could not be made");
        return nullptr;
    }
    CanvasBatchIntermediateRenderer* renderer = new (block) CanvasBatchIntermediateRenderer();
    renderer->LinkTo(owner);
    renderer->m_SortTieBreak = sortTieBreak;
    Retain(vertexBuffer);
    Retain(indexBuffer);
    renderer->m_VertexBuffer = vertexBuffer;
    renderer->m_IndexBuffer = indexBuffer;
    renderer->m_VertexStride = vertexStride;
    // Unlike the buffers, the declaration is kept without a reference, so it has to outlive the
    // renderer and its nodes.
    renderer->m_VertexDeclaration = vertexDeclaration;
    renderer->Initialize(worldMatrix, localBounds, materialInstanceId, layer, SceneNode::kDefaultSceneMask, castShadows,
                         receiveShadows);
    list->Add(renderer);
    return renderer;
}

CanvasBatchIntermediateRenderer::SubBatch& CanvasBatchIntermediateRenderer::AddSubBatch(const GfxDrawRange& range,
                                                                                        ShaderPropertySheet* properties)
{
    Retain(properties);
    m_SubBatches.push_back(SubBatch{range, properties});
    // The returned reference holds only until the list next grows or is released.
    return m_SubBatches.back();
}

void CanvasBatchIntermediateRenderer::ReleaseGPUResources()
{
    for (SubBatch& subBatch : m_SubBatches)
        ReleaseAndClear(subBatch.properties);
    ReleaseAndClear(m_VertexBuffer);
    ReleaseAndClear(m_IndexBuffer);
    m_SubBatches.release_storage();
}

int32_t CanvasBatchIntermediateRenderer::FillRenderNode(const RenderNodeFillArgs& args)
{
    // Tested before the base class makes a node, so there is nothing to undo. A renderer whose
    // resources were released has no sub-batches and ends here.
    if (m_SubBatches.empty() || args.scratch == nullptr)
        return -1;
    const int32_t index = IntermediateRenderer::FillRenderNode(args);
    if (index == -1)
        return -1;
    RenderNode& node = args.nodes[index];
    static_assert(sizeof(CanvasBatchNodeData) % alignof(SubBatch) == 0, "the sub-batches follow the record");
    // One block holds the record and the array: three sub-batches take sizeof(CanvasBatchNodeData)
    // + 3 * sizeof(SubBatch) bytes.
    void* block =
        CarveRenderNodeData(*args.scratch, sizeof(CanvasBatchNodeData) + m_SubBatches.size() * sizeof(SubBatch));
    if (block == nullptr)
    {
        // Out of pages (logged by the carving): no node, nothing held.
        ReleaseRenderNode(node);
        return -1;
    }
    CanvasBatchNodeData* data = static_cast<CanvasBatchNodeData*>(block);
    Retain(m_VertexBuffer);
    Retain(m_IndexBuffer);
    *data = CanvasBatchNodeData{m_VertexBuffer,      m_IndexBuffer,  m_VertexStride,
                                m_VertexDeclaration, m_SortTieBreak, uint32_t(m_SubBatches.size())};
    SubBatch* copies = SubBatchesOf(*data);
    for (size_t i = 0; i < m_SubBatches.size(); ++i)
    {
        // The node's own reference keeps the sheet alive even if the renderer releases its
        // resources before the node is drawn.
        Retain(m_SubBatches[i].properties);
        copies[i] = m_SubBatches[i];
    }
    // Set only once the record is complete, so the cleanup cannot meet a half-filled block.
    node.customData = data;
    node.renderCallback = &DrawCanvasBatchNode;
    node.cleanupCallback = &CleanupCanvasBatchNode;
    return index;
}

void CreateCanvasBatchRendererPool()
{
    if (s_Pool == nullptr)
        s_Pool = VIREL_NEW(PoolAllocator, kMemPoolAlloc)(kMemPoolAlloc, "CanvasBatchIntermediateRenderer",
                                                         uint32_t(sizeof(CanvasBatchIntermediateRenderer)),
                                                         kPoolBubbleSize, kPoolAlignment);
}

void DestroyCanvasBatchRendererPool()
{
    VIREL_DELETE(s_Pool, kMemPoolAlloc);
    s_Pool = nullptr;
}
