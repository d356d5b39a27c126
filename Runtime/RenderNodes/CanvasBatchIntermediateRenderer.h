#pragma once
// CanvasBatchIntermediateRenderer: the one-frame renderer of one UI canvas batch drawn through a
// camera. It holds references on the batch's shared vertex and index buffers and its list of
// sub-batches (a draw range each, with an optional per-draw property sheet), and is a user of the
// batch data that owns those buffers: when the owner's buffers change it tells its users to let
// go of them. Renderer type 11; it is made from a pool (created with the registry at start-up)
// and destroyed with the list it was put in, its camera's or the global one.
//
// Its nodes are built by the renderer's own FillRenderNode, which the node preparation runs for
// renderer types without callbacks of their own.
//
// CanvasAssetUser: a user of an owner's GPU resources, in the owner's CanvasAssetUserList, told
// when they go.
//
// Main thread: creation, sub-batches, release and destruction.

#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/RenderNodes/IntermediateRenderer.h"

#include <cstdint>

class CanvasAssetUserList;
class ScopedGfxBuffer;
class ShaderPropertySheet;
class VertexDeclaration;

class CanvasAssetUser
{
public:
    CanvasAssetUser() = default;
    CanvasAssetUser(const CanvasAssetUser&) = delete;
    CanvasAssetUser& operator=(const CanvasAssetUser&) = delete;

    // The owner's resources are going: drop every reference on them.
    virtual void ReleaseGPUResources() = 0;

    // Joins the owner's list at its head, leaving a previous owner's first.
    void LinkTo(CanvasAssetUserList& owner);
    void Unlink();
    CanvasAssetUserList* GetOwner() const { return m_Owner; }

protected:
    // Leaves the owner's list.
    virtual ~CanvasAssetUser() { Unlink(); }

private:
    friend class CanvasAssetUserList;
    CanvasAssetUserList* m_Owner = nullptr;
    CanvasAssetUser* m_Previous = nullptr;
    CanvasAssetUser* m_Next = nullptr;
};

class CanvasAssetUserList
{
public:
    CanvasAssetUserList() = default;
    // The users stay, without an owner.
    ~CanvasAssetUserList();
    CanvasAssetUserList(const CanvasAssetUserList&) = delete;
    CanvasAssetUserList& operator=(const CanvasAssetUserList&) = delete;

    // Tells every user, head first, that the resources are going.
    void ReleaseGPUResources();
    CanvasAssetUser* GetFirst() const { return m_First; }

private:
    friend class CanvasAssetUser;
    CanvasAssetUser* m_First = nullptr;
};

// What a canvas batch node draws: the renderer's buffers (one reference each), its vertex
// layout, its sort tie-break (compared after the distance when nodes are sorted) and a copy of
// its sub-batches (one reference on each sheet), which follow the record in the same block.
struct CanvasBatchNodeData
{
    ScopedGfxBuffer* vertexBuffer;
    ScopedGfxBuffer* indexBuffer;
    int32_t vertexStride;
    VertexDeclaration* vertexDeclaration;
    uint16_t sortTieBreak;
    uint32_t subBatchCount;
};

class CanvasBatchIntermediateRenderer : public IntermediateRenderer, public CanvasAssetUser
{
public:
    struct SubBatch
    {
        GfxDrawRange range;
        ShaderPropertySheet* properties; // one reference held; null for none
    };

    // Makes the renderer from the pool, a user of the owner's buffers with a reference on each
    // buffer, placed by the matrix and bounds, and puts it into the camera's list (a camera
    // instance id), or into the global list for camera 0. Null, with an error logged, outside
    // the runtime's start-up and cleanup or when the pool has no room.
    static CanvasBatchIntermediateRenderer* Create(CanvasAssetUserList& owner, ScopedGfxBuffer* vertexBuffer,
                                                   VertexDeclaration* vertexDeclaration, int32_t vertexStride,
                                                   ScopedGfxBuffer* indexBuffer, const Matrix4x4f& worldMatrix,
                                                   uint16_t sortTieBreak, const AABB& localBounds,
                                                   int32_t materialInstanceId, int32_t layer, int castShadows,
                                                   bool receiveShadows, int32_t cameraInstanceId);

    // Appends a sub-batch, with a reference on the sheet (which may be null).
    SubBatch& AddSubBatch(const GfxDrawRange& range, ShaderPropertySheet* properties);

    // Drops the buffer and sheet references and the sub-batches; the renderer then draws
    // nothing.
    void ReleaseGPUResources() override;

    // No node without sub-batches (-1). Otherwise the node of any renderer, with its draw record
    // carved from the scratch pages: one more reference on each buffer and each sub-batch's
    // sheet, the stride, the declaration, the sort tie-break and a copy of the sub-batches; the
    // node draws them in order and its cleanup drops those references.
    int32_t FillRenderNode(const RenderNodeFillArgs& args) override;

    ScopedGfxBuffer* GetVertexBuffer() const { return m_VertexBuffer; }
    ScopedGfxBuffer* GetIndexBuffer() const { return m_IndexBuffer; }
    VertexDeclaration* GetVertexDeclaration() const { return m_VertexDeclaration; }
    int32_t GetVertexStride() const { return m_VertexStride; }
    uint16_t GetSortTieBreak() const { return m_SortTieBreak; }
    const dynamic_array<SubBatch>& GetSubBatches() const { return m_SubBatches; }

    // Pool storage: the list that destroys the renderer gives its block back.
    static void operator delete(void* block);

protected:
    // Releases what it holds and leaves its owner's list.
    ~CanvasBatchIntermediateRenderer() override;

private:
    CanvasBatchIntermediateRenderer();
    static void* operator new(size_t size, void* block) { return ::operator new(size, block); }

    ScopedGfxBuffer* m_VertexBuffer = nullptr;
    ScopedGfxBuffer* m_IndexBuffer = nullptr;
    int32_t m_VertexStride = 0;
    VertexDeclaration* m_VertexDeclaration = nullptr;
    uint16_t m_SortTieBreak = 0;
    dynamic_array<SubBatch> m_SubBatches;
};

// The runtime start-up record's steps for the renderers' pool (the scene renderer registry's
// record runs them: the pool is made first and goes last).
void CreateCanvasBatchRendererPool();
void DestroyCanvasBatchRendererPool();
