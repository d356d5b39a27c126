#pragma once
// MeshRenderer: the renderer of the mesh its game object's MeshFilter names (renderer type 1).
// The filter pushes its mesh reference in; the renderer keeps the resolved mesh and the mesh of
// "m_AdditionalVertexStreams" (whose streams are appended when drawing), sits in both meshes'
// user lists to hear of their changes, and takes its local bounds from the mesh, or from the
// sub-meshes of its static-batch range (the part of that range outside the mesh is ignored).
// A missing or deleted mesh leaves it with no cached mesh and zero bounds.
// Render nodes: a visible mesh renderer's node holds a PreparedMeshBuffers of its meshes (carved
// from the node queue's pages) and the mesh draw, batch-draw and cleanup callbacks. The node
// callbacks of renderer type 1 (registered at class initialisation) build them for runs of mesh
// renderers: in jobs a renderer whose meshes have uploads pending or whose materials are not
// loaded is left to the main thread, which uploads and loads first. A renderer without a mesh, or
// pending removal from the scene, gets no node.
// Stored form: the Renderer part, then "m_AdditionalVertexStreams" (PPtr<Mesh>). Main thread,
// except the transform updates and the node building in jobs.

#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Renderers/Renderer.h"

struct RenderNodeFillContext;

class MeshRenderer : public Renderer
{
    VIREL_DECLARE_OBJECT_CLASS(MeshRenderer, Renderer)
    VIREL_DECLARE_SERIALIZE(MeshRenderer)
    static constexpr int32_t kPersistentTypeID = 23;
    static constexpr int kRendererType = 1;

    MeshRenderer(MemoryLabel label, ObjectCreationMode mode);
    ~MeshRenderer() override;

    // Registers the mesh renderers' transform updates, node callbacks and mesh change handlers.
    static void InitializeClass();

    void MainThreadCleanup() override;
    void AwakeFromLoad(AwakeFromLoadMode mode) override;

    int32_t GetMeshId() const { return m_MeshReference.GetInstanceID(); }
    // Used by components that drive a mesh renderer themselves, and by the mesh filter.
    void SetMeshId(int32_t instanceId);
    int32_t GetAdditionalVertexStreamsId() const { return m_AdditionalVertexStreams.GetInstanceID(); }
    void SetAdditionalVertexStreams(int32_t instanceId);
    // The additional-streams mesh while the renderer is statically batched, else 0.
    int32_t GetAdditionalVertexStreamsMeshID() const override;
    Mesh* GetCachedMesh() const { return m_CachedMesh; }
    Mesh* GetCachedAdditionalStreamsMesh() const { return m_CachedAdditionalStreamsMesh; }
    // The cached mesh's id while statically batched, else 0.
    int32_t GetStaticBatchMeshID() const override;
    // This renderer's node alone (main thread): -1 without a cached mesh; a mesh with pending
    // changes is uploaded first.
    int32_t FillRenderNode(const RenderNodeFillArgs& args) override;

    // The node callbacks of renderer type 1, for the run of mesh renderers at the context's
    // position.
    static void AddRenderNodes(RenderNodeFillContext& context, void* perThreadData);
    static void AddRenderNodesJob(RenderNodeFillContext& context, void* perThreadData);

    // Resolves both mesh references and follows them with the user links and the local bounds;
    // a new mesh replacing an old one drops the static-batch range.
    void UpdateCachedMesh();
    void UpdateLocalAABB();
    // "OnDidModifyMeshDelete": both cached meshes are dropped.
    void OnMeshDeleted();

    template <typename TransferFunction> void Transfer(TransferFunction& transfer)
    {
        Super::Transfer(transfer);
        transfer.Transfer(m_AdditionalVertexStreams, "m_AdditionalVertexStreams", 0x1);
    }

private:
    Mesh* m_CachedMesh = nullptr;
    Mesh* m_CachedAdditionalStreamsMesh = nullptr;
    MeshUserNode m_MeshUser;
    MeshUserNode m_AdditionalStreamsUser;
    PPtr<Mesh> m_MeshReference;
    PPtr<Mesh> m_AdditionalVertexStreams;
};
