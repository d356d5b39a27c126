/*
 * Turns mesh references into cached mesh pointers and builds render nodes from them.
 * UpdateCachedMesh is the step that resolves the references; the bounds and the node building read
 * only the cached pointers, so a changed reference takes effect once it has run. Mesh change
 * messages come back through the handlers registered in InitializeClass and refresh the bounds or
 * drop the pointers. Node building has one shared walk for jobs and the main thread, where a job
 * defers what needs an upload or a material load, and FillRenderNode builds a single node outside
 * that walk.
 */
#include "Runtime/Renderers/MeshRenderer.h"

#include "Runtime/Meshes/MeshBatching.h"
#include "Runtime/Meshes/MeshDrawing.h"
#include "Runtime/Meshes/MeshFilter.h"
#include "Runtime/Meshes/PreparedMeshBuffers.h"
#include "Runtime/Objects/MessageDispatch.h"
#include "Runtime/Objects/TypeRegistry.h"
#include "Runtime/RenderNodes/RenderNodeCallbacks.h"
#include "Runtime/RenderNodes/RenderNodeQueue.h"
#include "Runtime/Serialize/BinaryReadTransfer.h"
#include "Runtime/Serialize/BinaryWriteTransfer.h"
#include "Runtime/Serialize/CheckedReadTransfer.h"
#include "Runtime/Serialize/RemapTransfer.h"
#include "Runtime/Serialize/TypeTreeTransfer.h"

#include <algorithm>
#include <new>

VIREL_IMPLEMENT_OBJECT_CLASS(MeshRenderer, "", MeshRenderer::kPersistentTypeID)
VIREL_IMPLEMENT_SERIALIZE(MeshRenderer)

MeshRenderer::MeshRenderer(MemoryLabel label, ObjectCreationMode mode) : Super(kRendererType, label, mode)
{
    // Each link carries its renderer, and both are set before UpdateCachedMesh can put a link on a
    // mesh's list.
    m_MeshUser.owner = this;
    m_AdditionalStreamsUser.owner = this;
    UpdateLocalAABB();
}

MeshRenderer::~MeshRenderer()
{
    m_MeshUser.Unlink();
    m_AdditionalStreamsUser.Unlink();
}

void MeshRenderer::MainThreadCleanup()
{
    // The links leave the meshes' lists before the base class cleans up; the destructor unlinks
    // again, which does nothing to a link already off its list.
    m_MeshUser.Unlink();
    m_AdditionalStreamsUser.Unlink();
    Super::MainThreadCleanup();
}

void MeshRenderer::AwakeFromLoad(AwakeFromLoadMode mode)
{
    Super::AwakeFromLoad(mode);
    // Runs after the base class has finished loading, since the local bounds depend on the
    // static-batch range as well as on the mesh.
    UpdateCachedMesh();
}

void MeshRenderer::SetMeshId(int32_t instanceId)
{
    m_MeshReference = PPtr<Mesh>(instanceId);
    UpdateCachedMesh();
}

void MeshRenderer::SetAdditionalVertexStreams(int32_t instanceId)
{
    m_AdditionalVertexStreams = PPtr<Mesh>(instanceId);
    UpdateCachedMesh();
}

int32_t MeshRenderer::GetStaticBatchMeshID() const
{
    return m_CachedMesh != nullptr && m_StaticBatchInfo.subMeshCount != 0 ? m_CachedMesh->GetInstanceID() : 0;
}

namespace
{
// Moves the user link to the mesh's list (off every list for none).
void RelinkUser(MeshUserNode& link, Mesh* mesh)
{
    link.Unlink();
    if (mesh != nullptr)
        mesh->AddUser(link);
}
} // namespace

void MeshRenderer::UpdateCachedMesh()
{
    Mesh* mesh = m_MeshReference.Get();
    if (mesh != m_CachedMesh)
    {
        // The range indexes the sub-meshes of the old mesh, so it goes when that mesh is replaced
        // or lost. With no cached mesh before, as on the first resolve after loading, the range is
        // kept because it belongs to the mesh now arriving.
        if (m_CachedMesh != nullptr)
            ClearStaticBatchInfo();
        m_CachedMesh = mesh;
        RelinkUser(m_MeshUser, mesh);
    }
    Mesh* additional = m_AdditionalVertexStreams.Get();
    if (additional != m_CachedAdditionalStreamsMesh)
    {
        m_CachedAdditionalStreamsMesh = additional;
        RelinkUser(m_AdditionalStreamsUser, additional);
    }
    // Done even when both pointers are unchanged, so a call also picks up changed mesh bounds or a
    // changed batch range.
    UpdateLocalAABB();
}

void MeshRenderer::UpdateLocalAABB()
{
    AABB bounds(Vector3f(0.0f, 0.0f, 0.0f), Vector3f(0.0f, 0.0f, 0.0f));
    // Without a mesh, or with a range that starts past its last sub-mesh, the zero bounds set
    // above stand. A count of 0 means not statically batched and takes the whole mesh's bounds.
    if (m_CachedMesh != nullptr)
    {
        const size_t first = m_StaticBatchInfo.firstSubMesh;
        const size_t count = m_StaticBatchInfo.subMeshCount;
        const size_t available = m_CachedMesh->GetSubMeshCount();
        if (count == 0)
            bounds = m_CachedMesh->GetBounds();
        else if (count == 1 && first < available)
            bounds = m_CachedMesh->GetSubMesh(first).localAABB;
        else if (first < available)
        {
            // A range reaching past the mesh's sub-meshes (a stale batch) is cut to them.
            const size_t end = std::min(first + count, available);
            // Starts empty and grows by each sub-mesh box. With first 2, count 5 and 4 sub-meshes,
            // end is 4 and sub-meshes 2 and 3 are joined; first is below available here, so at
            // least one box goes in.
            MinMaxAABB range;
            for (size_t i = first; i < end; ++i)
                range.Encapsulate(MinMaxAABB(m_CachedMesh->GetSubMesh(i).localAABB));
            bounds = AABB(range.GetCenter(), range.GetExtent());
        }
    }
    SetLocalAABB(bounds);
}

namespace
{
// Node draw flags of mesh nodes.
constexpr uint32_t kMeshNodeDraw = 1u << 0;
constexpr uint32_t kMeshNodeNotStaticBatched = 1u << 1;

bool HasPendingUploads(const Mesh* mesh)
{
    // A missing mesh has nothing pending, so callers can pass the optional additional-streams mesh
    // unchecked.
    return mesh != nullptr && (mesh->GetFlags() & (kMeshVerticesDirty | kMeshIndicesDirty)) != 0;
}

// The mesh part of a node whose basics and materials are filled: the batching key, the prepared
// buffers carved from the scratch pages, the draw flags and the mesh callbacks. False, with
// nothing added, when no page is left.
bool FinishMeshNode(const MeshRenderer& renderer, RenderNode& node, PageScratchBuffer& scratch)
{
    // The memory is carved before the node is touched, so a failure leaves no mesh data or
    // callbacks on it. The caller must still release the node, whose basics and materials are
    // already filled.
    void* memory = CarveRenderNodeData(scratch, sizeof(PreparedMeshBuffers));
    if (memory == nullptr)
        return false;
    const Mesh& mesh = *renderer.GetCachedMesh();
    PreparedMeshBuffers* prepared = new (memory) PreparedMeshBuffers();
    prepared->Init(mesh, renderer.GetCachedAdditionalStreamsMesh(), renderer.GetInstanceID());
    node.batchingKey = mesh.GetMeshID();
    node.customData = prepared;
    // The count comes from the node's settings, so the basics must be filled first. An unbatched
    // node gets both bits, value 3; a batched one gets only the draw bit, value 1.
    node.drawFlags = kMeshNodeDraw | (node.settings.subMeshCount == 0 ? kMeshNodeNotStaticBatched : 0u);
    node.renderCallback = &DrawMeshRenderNode;
    node.batchDrawCallback = &MeshRendererBatchDraw;
    node.cleanupCallback = &CleanupMeshRenderNode;
    return true;
}

void AddMeshRenderNodes(RenderNodeFillContext& context, bool inJob)
{
    // Position moves past each renderer handled or skipped, while nodeIndex moves only when a node
    // is complete, so finished nodes stay contiguous. Returning on another renderer type leaves
    // position at that node.
    for (; context.position < context.end; ++context.position)
    {
        const SceneNode& scene = context.CurrentSceneNode();
        // A renderer pending removal may be destroyed already: the walk passes over its node.
        if (scene.renderer == nullptr || (scene.flags & SceneNode::kPendingRemovalBit) != 0 ||
            scene.renderer->GetRendererType() != MeshRenderer::kRendererType)
            return;
        const MeshRenderer& renderer = static_cast<const MeshRenderer&>(*scene.renderer);
        Mesh* mesh = renderer.GetCachedMesh();
        if (mesh == nullptr)
            continue;
        Mesh* additional = renderer.GetCachedAdditionalStreamsMesh();
        // Uploading belongs to the main thread, so the job hands the whole renderer over before
        // writing anything into a node.
        if (inJob && (HasPendingUploads(mesh) || HasPendingUploads(additional)))
        {
            context.DeferNode();
            continue;
        }
        if (!inJob)
        {
            // The uploads come before FinishMeshNode, so the prepared buffers are set up from
            // meshes with no changes waiting.
            mesh->UploadIfDirty();
            if (additional != nullptr)
                additional->UploadIfDirty();
        }

        // The slot is filled in place but not yet claimed; if a later step fails, the next
        // renderer reuses it.
        RenderNode& node = context.nodes[context.nodeIndex];
        BaseRenderer::FillRenderNodeBasics(renderer, node, context.LODFadeOf(scene));
        if (context.NeedsProbeData())
            BaseRenderer::FillRenderNodeProbes(renderer, node);
        const bool materials = inJob ? BaseRenderer::FillRenderNodeMaterialsNoLoad(renderer, context.scratch, node)
                                     : BaseRenderer::FillRenderNodeMaterials(renderer, context.scratch, node);
        if (materials && FinishMeshNode(renderer, node, context.scratch))
        {
            ++context.nodeIndex;
            continue;
        }
        // Undoes the partly filled node so that the slot can be reused. If the materials succeeded
        // but the mesh part found no page, the renderer gets no node and is not deferred.
        ReleaseRenderNode(node);
        // Materials that are not loaded yet are the main thread's; without pages nothing helps.
        if (inJob && !materials && context.scratch.data != nullptr)
            context.DeferNode();
    }
}
} // namespace

int32_t MeshRenderer::FillRenderNode(const RenderNodeFillArgs& args)
{
    if (m_CachedMesh == nullptr || args.scratch == nullptr)
        return -1;
    m_CachedMesh->UploadIfDirty();
    if (m_CachedAdditionalStreamsMesh != nullptr)
        m_CachedAdditionalStreamsMesh->UploadIfDirty();
    // The base class claims the node and fills its basics and materials; only the mesh part is
    // added here. A failure there is passed on as -1.
    const int32_t index = BaseRenderer::FillRenderNode(args);
    if (index == -1)
        return -1;
    RenderNode& node = args.nodes[index];
    if (!FinishMeshNode(*this, node, *args.scratch))
    {
        ReleaseRenderNode(node);
        return -1;
    }
    return index;
}

void MeshRenderer::AddRenderNodes(RenderNodeFillContext& context, void*)
{
    AddMeshRenderNodes(context, false);
}

void MeshRenderer::AddRenderNodesJob(RenderNodeFillContext& context, void*)
{
    AddMeshRenderNodes(context, true);
}

void MeshRenderer::OnMeshDeleted()
{
    // Both pointers go, whichever mesh was deleted, so neither can dangle. The references
    // themselves stay, and a later UpdateCachedMesh resolves them again. The bounds come last, as
    // they must see the cleared mesh and fall to zero.
    m_CachedMesh = nullptr;
    m_CachedAdditionalStreamsMesh = nullptr;
    m_MeshUser.Unlink();
    m_AdditionalStreamsUser.Unlink();
    UpdateLocalAABB();
}

namespace
{
void UpdateLocalAABBHandler(Virel::Component* receiver, int32_t, MessageData&)
{
    // The cast holds because the handler is registered for the MeshRenderer type.
    static_cast<MeshRenderer*>(receiver)->UpdateLocalAABB();
}

void MeshDeletedHandler(Virel::Component* receiver, int32_t, MessageData&)
{
    static_cast<MeshRenderer*>(receiver)->OnMeshDeleted();
}

// The mesh filter's way into the game object's first mesh renderer.
void SetRendererMesh(GameObject& gameObject, int32_t meshInstanceId)
{
    MeshRenderer* renderer = gameObject.QueryComponent<MeshRenderer>();
    // Comparing ids first spares a renderer that already has this mesh a new resolve and bounds
    // update.
    if (renderer != nullptr && renderer->GetMeshId() != meshInstanceId)
        renderer->SetMeshId(meshInstanceId);
}
} // namespace

void MeshRenderer::InitializeClass()
{
    if (MessageDispatchTable* table = GetMessageDispatchTable())
    {
        // Changed bounds and changed mesh data both end in the same bounds refresh; only deletion
        // drops the cached pointers.
        table->RegisterHandler(GetTypeStatic(), kDidModifyMeshBounds, &UpdateLocalAABBHandler);
        table->RegisterHandler(GetTypeStatic(), kDidModifyMesh, &UpdateLocalAABBHandler);
        table->RegisterHandler(GetTypeStatic(), kDidModifyMeshDelete, &MeshDeletedHandler);
    }
    SetMeshFilterRendererSlot(&SetRendererMesh);
    RegisterRenderNodeCallbacks(kRendererType, &MeshRenderer::AddRenderNodes, &MeshRenderer::AddRenderNodesJob);
    if (RendererTypeUpdater* updater = GetRendererTypeUpdater())
        updater->RegisterType(kRendererType, &UpdateRendererTransformsOf<MeshRenderer>, &CreateRendererTransformJobData,
                              &CreateSingleRendererTransformJobData, &ReleaseRendererTransformJobData);
}

void RegisterRendererClasses(TypeRegistry& registry)
{
    TypeCallbacks callbacks;
    callbacks.initializer = &Renderer::InitializeClass;
    callbacks.postInitializer = &Renderer::PostInitializeClass;
    callbacks.cleanup = &Renderer::CleanupClass;
    // The base class is registered before MeshRenderer, which derives from it.
    Renderer::RegisterClassType(registry, callbacks);
    RegisterMessage(kBecameVisible);
    RegisterMessage(kBecameInvisible);
    RegisterMessage(kWillRenderObject);
    TypeCallbacks meshCallbacks;
    meshCallbacks.initializer = &MeshRenderer::InitializeClass;
    MeshRenderer::RegisterClassType(registry, meshCallbacks);
}

int32_t MeshRenderer::GetAdditionalVertexStreamsMeshID() const
{
    // Answers from the reference's id, so unlike GetStaticBatchMeshID it does not need the mesh to
    // be resolved.
    return m_StaticBatchInfo.subMeshCount != 0 ? m_AdditionalVertexStreams.GetInstanceID() : 0;
}
