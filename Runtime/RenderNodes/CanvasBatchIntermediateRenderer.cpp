#include "Runtime/RenderNodes/CanvasBatchIntermediateRenderer.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Allocator/PoolAllocator.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/GfxDevice/ScopedGfxBuffer.h"
#include "Runtime/GfxDevice/ShaderPropertySheet.h"
#include "Runtime/RenderNodes/SceneRendererRegistry.h"

#include <new>

namespace
{
constexpr int kCanvasBatchRendererType = 11;
constexpr uint32_t kPoolBubbleSize = 65536;
constexpr int32_t kPoolAlignment = 16;

PoolAllocator* s_Pool = nullptr;

void Retain(ThreadSharedObject* object)
{
    if (object != nullptr)
        object->AddRef();
}

template <typename T> void ReleaseAndClear(T*& object)
{
    if (object != nullptr)
        object->Release();
    object = nullptr;
}
} // namespace

void AssetUser::LinkTo(AssetUserList& owner)
{
    Unlink();
    m_Owner = &owner;
    m_Next = owner.m_First;
    if (m_Next != nullptr)
        m_Next->m_Previous = this;
    owner.m_First = this;
}

void AssetUser::Unlink()
{
    if (m_Owner == nullptr)
        return;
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

AssetUserList::~AssetUserList()
{
    while (m_First != nullptr)
        m_First->Unlink();
}

void AssetUserList::ReleaseGPUResources()
{
    for (AssetUser* user = m_First; user != nullptr; user = user->m_Next)
        user->ReleaseGPUResources();
}

CanvasBatchIntermediateRenderer::CanvasBatchIntermediateRenderer()
    : IntermediateRenderer(kCanvasBatchRendererType), m_SubBatches(kMemDynamicArray)
{
}

CanvasBatchIntermediateRenderer::~CanvasBatchIntermediateRenderer()
{
    ReleaseGPUResources();
    Unlink();
}

void CanvasBatchIntermediateRenderer::operator delete(void* block)
{
    if (s_Pool != nullptr)
        s_Pool->Deallocate(block);
}

CanvasBatchIntermediateRenderer* CanvasBatchIntermediateRenderer::Create(
    AssetUserList& owner, ScopedGfxBuffer* vertexBuffer, VertexDeclaration* vertexDeclaration, int32_t vertexStride,
    ScopedGfxBuffer* indexBuffer, const Matrix4x4f& worldMatrix, uint16_t sortTieBreak, const AABB& localBounds,
    int32_t materialInstanceId, int32_t layer, int castShadows, bool receiveShadows, int32_t cameraInstanceId)
{
    IntermediateRenderers* list = nullptr;
    if (cameraInstanceId == 0)
        list = &GetSceneRendererRegistry().GetIntermediateRenderers();
    else if (PerCameraIntermediateRenderers* perCamera = GetPerCameraIntermediateRenderers())
        list = perCamera->GetOrCreate(cameraInstanceId);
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
